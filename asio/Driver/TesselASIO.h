#pragma once
// The ASIO driver object: up to four Selkies driven as one ASIO device. It finds
// the devices through the device-parameter library, looks up each one's
// control-filter path in the registry, opens the control filters and from then on
// speaks to the devices only through control-filter requests. One device, the
// master, carries the rate, streaming and position requests; the others follow
// its rate and buffer size and add their channels.
//
// Created through COM; answers ASIO codes and throws nothing.
#include <windows.h>

#include <asio/Asio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Binding/QLN_DeviceInterface.h"
#include "Client/ControlFilterClient.h"
#include "Client/DeviceHandle.h"
#include "Com/UnknownBase.h"
#include "Driver/HostCallbacks.h"
#include "Driver/MonitorSwitches.h"
#include "Service/DeferredCallQueue.h"
#include "Service/NotificationThread.h"
#include "Streaming/StreamingThread.h"
#include "System/DriverRegistry.h"

namespace sorrel {

// The class identifier, also the interface identifier of IASIO.
extern const CLSID kAsioClassId;

constexpr uint32_t kMaxDevices = 4;
constexpr uint32_t kMaxChannels = kMaxDevices * kDeviceChannels;  // per direction

// One device slot. The notification thread closes it while the host's threads
// and the streaming thread send requests on it: each request holds a use of the
// handle, and the enabled flag is atomic.
struct InterfaceRecord {
    DeviceHandle m_Handle;            // the control filter
    std::atomic<uint32_t> m_Enabled;  // open and with at least one channel
    CTLDEVICE_DESCRIPTION m_Description;
    char m_Path[kPathBytes];               // LastPath
    QLN_DeviceInterface<char>* m_Library;  // holds the device's identifier once connected; null if out of memory
};

// Where an ASIO channel lives.
struct ChannelMapEntry {
    HANDLE m_Device;
    uint32_t m_Slot;
    uint32_t m_Index;  // within its device
};

class TesselASIO final : public IASIO,
                         public UnknownBase,
                         private IHalfHandler,
                         private IDeviceEventHandler,
                         private IThreadOwner,
                         private IMonitorSender {
public:
    // The class table's create function: the object, or null without memory. A
    // driver object whose hardware could not be opened is still created; init
    // reports it.
    static INonDelegatingUnknown* Create(IUnknown* outer, HRESULT* result);

    // Opens the devices at once. `io` and `form` are the device I/O and the
    // request form (the process's own unless a test chooses).
    TesselASIO(IUnknown* outer, IDeviceIo& io, RequestForm form);

    // IUnknown of IASIO: forwarded to the outer unknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // The class identifier gives IASIO; anything else as UnknownBase.
    HRESULT STDMETHODCALLTYPE NDQueryInterface(REFIID iid, void** object) override;
    // Ends the stream and the threads and closes the devices at once; the
    // memory (and what a thread still running may touch) goes with the last
    // of the COM life and the object's own threads. A release on one of those
    // threads, or one that stops waiting for a thread stuck in a host's
    // callback, returns without waiting for it.
    void* DeletingDestructor(unsigned int flags) override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    long getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(long* numInputChannels, long* numOutputChannels) override;
    ASIOError getLatencies(long* inputLatency, long* outputLatency) override;
    ASIOError getBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, long* numSources) override;
    ASIOError setClockSource(long reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(long selector, void* opt) override;
    ASIOError outputReady() override;

    // For tests and the operations that follow: what the object found.
    bool IsOpened() const { return m_Opened != 0; }
    uint32_t FoundDeviceCount() const { return m_FoundDevices; }
    const InterfaceRecord& Record(uint32_t slot) const { return m_Records[slot]; }
    uint32_t MasterIndex() const { return m_MasterIndex; }
    uint32_t PreferredBufferSize() const { return m_PreferredBufferSize; }
    const ChannelMapEntry& InputChannel(uint32_t channel) const { return m_InputMap[channel]; }
    const ChannelMapEntry& OutputChannel(uint32_t channel) const { return m_OutputMap[channel]; }
    const ControlFilterClient& Client() const { return m_Client; }

    // Closes every control filter (any thread, any number of times): at once,
    // or as a request under way on it ends.
    void CloseDevices();

private:
    ~TesselASIO();

    // The object's holders: its COM life and each of its threads that runs.
    void HoldForThread() override;
    void ReleaseFromThread() override;
    void LetGo();
    void Shutdown();
    void FreeRetiredBlocks();

    bool ProbeDevice();
    void EnumerateDevices();
    uint32_t OpenDevices();
    void SendMonitorSwitch(MonitorSwitch which, bool on) override;

    // The stream and its thread (TesselASIO_Stream.cpp).
    void OnThreadReady() override;
    bool IsStreamRunning() const override;
    void OnHalfSignalled(uint32_t handled) override;
    void BufferSwitchStep(uint32_t half);
    void TellTimeChange(unsigned long flag, const double* rate);
    void TakeTimeChanges();
    void ReportOutputReady();
    void StatusPoll(uint32_t half);
    bool EndStreamingThread();
    // disposeBuffers waiting at most `callbackWaitMs` for host calls under way.
    ASIOError DisposeBuffers(DWORD callbackWaitMs);
    // Device events and deferred calls (TesselASIO_Services.cpp).
    bool StartNotificationThread();
    void EndThreads();
    void OnDeviceEvent() override;
    void SetMonitorEnableDeferred(bool on);
    static intptr_t MonitorEnableWorker(void* self, intptr_t on, intptr_t, intptr_t);
    // The extension selectors of future (TesselASIO_Future.cpp).
    ASIOError SetInputMonitor(const ASIOInputMonitor* monitor);
    ASIOError SetMonitorGainAt(long inputPosition, double leftDb, double rightDb);
    ASIOError ReadRateAndClock(void* option);
    ASIOError DeviceSummary(void* option);
    ASIOError ChannelName(void* option);

    DeviceHandle& Master() { return m_Records[m_MasterIndex].m_Handle; }

    ControlFilterClient m_Client;
    uint32_t m_PreferredBufferSize;
    HostCallbacks m_HostCalls;  // read and called on every thread of the object
    uint32_t m_FoundDevices;
    InterfaceRecord m_Records[kMaxDevices];
    int32_t m_TotalInputs;
    int32_t m_TotalOutputs;
    std::atomic<bool> m_Running;
    uint32_t m_MasterIndex;
    ChannelMapEntry m_InputMap[kMaxChannels];
    ChannelMapEntry m_OutputMap[kMaxChannels];
    double m_CurrentRate;
    CTLSTREAMING_CLOCK_SOURCES m_ClockSources;
    std::atomic<uint32_t> m_PositionFromDriver;
    uint32_t m_CurrentClockSource;
    uint32_t m_Opened;
    MonitorSwitches m_Monitor;
    ASIOTime m_Time;  // the streaming thread's while it streams
    // Rate and clock-source changes from the host's threads, for the next
    // time-information switch to tell (and then clear).
    std::mutex m_TimeChangeLock;
    unsigned long m_TimeChanges;
    double m_TimeRate;
    // The last switch's position and time, read together by the host's threads
    // (two 64-bit words: a plain read can mix two switches, or tear on 32-bit).
    std::mutex m_PositionLock;
    ASIOTimeStamp m_SystemTime;
    uint64_t m_SampleCounter;
    int32_t m_CreatedInputChannels[kMaxChannels];
    int32_t m_CreatedOutputChannels[kMaxChannels];
    int32_t m_BufferSize;
    int32_t m_CreatedInputs;
    int32_t m_CreatedOutputs;
    std::atomic<bool> m_Initialised;  // also cleared by the notification thread
    bool m_TimeInfoMode;
    char m_ErrorMessage[128];

    // Host blocks by position of creation, beside the channel numbers above.
    void* m_InputBlocks[kMaxChannels];
    void* m_OutputBlocks[kMaxChannels];
    // start, stop, createBuffers, disposeBuffers and the restart of a rate
    // change come from the host's threads and the notification thread.
    std::recursive_mutex m_StreamLock;
    StreamingThread m_Stream;
    std::atomic<bool> m_OutputReadyUsed;
    // 1 + the half whose output-ready report is still owed, 0 when none: the
    // host's outputReady and the streaming thread's own report take it, and
    // only one of them sends it.
    std::atomic<uint32_t> m_ReadyOwed;
    uint64_t m_LastDriverPosition;
    uint64_t m_LastCounter;
    std::atomic<uint32_t> m_LastStatus;  // from outputReady and the streaming thread
    std::atomic<uint32_t> m_StatusReads;
    std::atomic<bool> m_ExtendedMode;
    std::atomic<uint32_t> m_ExtendedStatus;
    NotificationThread m_Notification;
    DeferredCallQueue m_Deferred;
    // Host blocks disposed of while the streaming thread could not be ended:
    // freed once it has.
    std::vector<void*> m_RetiredBlocks;
    volatile LONG m_Holds;
    unsigned int m_DeleteFlags;
};

}  // namespace sorrel
