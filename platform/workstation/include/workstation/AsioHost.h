#pragma once
// A workstation's side of an ASIO driver: it creates buffers, starts and stops,
// and on every buffer switch plays the loop signal into each output it created
// and records each input it created, as a workstation's audio engine would.
// It notes what the driver tells it (switches with their halves, times and
// positions, messages) and answers the driver's questions.
//
// ASIO callbacks carry no context: one host at a time is the driver's host.
#include <windows.h>

#include <asio/Asio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace workstation {

struct HostOptions {
    bool m_TimeInfo = true;         // take bufferSwitchTimeInfo (answer kAsioSupportsTimeInfo)
    bool m_CallOutputReady = true;  // call outputReady after each period
};

struct SwitchRecord {
    long m_Half;
    uint64_t m_HostNanoseconds;  // the host's clock when the switch arrived
    uint64_t m_SamplePosition;   // from the time information (0 without it)
    uint64_t m_SystemTime;       // from the time information (0 without it)
};

class AsioHost {
public:
    AsioHost(IASIO& driver, HostOptions options = HostOptions());
    ~AsioHost();
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    IASIO& Driver() { return m_Driver; }

    // The first `inputs` and `outputs` channels at `bufferSize` frames.
    ASIOError CreateBuffers(long inputs, long outputs, long bufferSize);
    ASIOError DisposeBuffers();
    // Makes room to record `frames` frames of every created input and their
    // switches, so that recording allocates nothing while the stream runs.
    void Reserve(uint64_t frames);
    long BufferSize() const { return m_BufferSize; }
    const std::vector<ASIOBufferInfo>& Buffers() const { return m_Infos; }

    uint32_t Switches() const { return m_Switches.load(); }
    // Waits in real time until at least `count` switches have been handled.
    bool WaitForSwitches(uint32_t count, DWORD timeoutMs) const;
    std::vector<SwitchRecord> SwitchRecords() const;
    std::vector<long> Messages() const;  // asioMessage selectors, in order
    // Waits in real time until at least `count` messages have come.
    bool WaitForMessages(size_t count, DWORD timeoutMs) const;
    uint32_t ResetRequests() const;
    std::vector<int32_t> Captured(uint32_t inputIndex) const;  // by position in the created inputs
    uint64_t FramesPlayed() const;
    // Forgets what was recorded (the signal starts again at frame 0).
    void ClearRecords();

    // The driver's host clock, nanoseconds.
    static uint64_t NowNanoseconds();

private:
    static void OnBufferSwitch(long half, ASIOBool direct);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, long half, ASIOBool direct);
    static void OnSampleRateChanged(ASIOSampleRate rate);
    static long OnMessage(long selector, long value, void* message, double* opt);
    void Process(long half, const ASIOTime* time);

    IASIO& m_Driver;
    HostOptions m_Options;
    ASIOCallbacks m_Callbacks;
    long m_BufferSize = 0;
    std::vector<ASIOBufferInfo> m_Infos;
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;  // a switch handled, a message noted
    std::atomic<uint32_t> m_Switches{0};
    std::vector<SwitchRecord> m_Records;
    std::vector<long> m_Messages;
    std::vector<std::vector<int32_t>> m_Captured;
    uint64_t m_Frame = 0;
};

// Deterministic machine: moves time on in 1 ms steps for `milliseconds`, and
// after each step lets the driver's streaming thread handle every half the
// driver completed, as known from the driver's position (the driver must give
// positions: 'Dg03'; the stream started). False when a half is not handled
// within a few seconds.
class MachineDll;
bool RunDeterministic(MachineDll& machine, AsioHost& host, uint32_t milliseconds);

}  // namespace workstation
