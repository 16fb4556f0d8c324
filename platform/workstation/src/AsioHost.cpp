/*
 * Implements a workstation-style ASIO host. The constructor installs static callbacks and
 * registers the object in a process-wide pointer; each callback reaches the registered host
 * through it. Process, run on the driver's thread, records the switch under the lock, appends each
 * input half and fills each output half with the loop signal, then calls outputReady outside the
 * lock and only then counts the switch and wakes waiters. Readers copy state out under the same
 * lock. RunDeterministic steps the simulated machine's clock and waits until the switches implied
 * by the driver's sample position have been handled.
 */
#include "workstation/AsioHost.h"

#include <chrono>
#include <cstring>

#include "workstation/LoopSignal.h"
#include "workstation/MachineDll.h"

namespace workstation {

namespace {

// The host the callbacks reach; the last one constructed, or the last to create buffers, wins.
std::atomic<AsioHost*> g_Host{nullptr};

uint64_t Join(unsigned long hi, unsigned long lo) {
    // For example, hi 1 and lo 5 give 4294967301.
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

AsioHost::AsioHost(IASIO& driver, HostOptions options) : m_Driver(driver), m_Options(options), m_Callbacks() {
    m_Callbacks.bufferSwitch = &AsioHost::OnBufferSwitch;
    m_Callbacks.sampleRateDidChange = &AsioHost::OnSampleRateChanged;
    m_Callbacks.asioMessage = &AsioHost::OnMessage;
    m_Callbacks.bufferSwitchTimeInfo = &AsioHost::OnBufferSwitchTimeInfo;
    g_Host = this;
}

AsioHost::~AsioHost() {
    AsioHost* self = this;
    // Clears the registration only if it is still this host, so a newer host stays registered.
    g_Host.compare_exchange_strong(self, nullptr);
}

uint64_t AsioHost::NowNanoseconds() {
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    // The product is taken in double, where counter times 1e9 cannot overflow as a 64-bit product
    // could.
    return static_cast<uint64_t>(static_cast<double>(counter.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart));
}

ASIOError AsioHost::CreateBuffers(long inputs, long outputs, long bufferSize) {
    g_Host = this;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Infos.clear();
        for (long c = 0; c < inputs; ++c) {
            // Inputs come first, in channel order, and Process counts them in that order to index
            // m_Captured.
            m_Infos.push_back({1, c, {nullptr, nullptr}});
        }
        for (long c = 0; c < outputs; ++c) {
            m_Infos.push_back({0, c, {nullptr, nullptr}});
        }
        m_Captured.assign(static_cast<size_t>(inputs), std::vector<int32_t>());
        m_BufferSize = bufferSize;
        m_Frame = 0;
    }
    // Called without holding the lock, because a driver that calls back during createBuffers
    // enters Process or OnMessage, which take it. The driver writes the buffer pointers into
    // m_Infos, so m_Infos must not change while buffers exist.
    return m_Driver.createBuffers(m_Infos.data(), static_cast<long>(m_Infos.size()), bufferSize, &m_Callbacks);
}

void AsioHost::Reserve(uint64_t frames) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // A buffer size of 0 counts as 1 so the division below cannot fail. For example, 48000 frames
    // at 256 reserve 251 records and 64384 samples per input.
    const uint64_t buffer = m_BufferSize > 0 ? static_cast<uint64_t>(m_BufferSize) : 1;
    m_Records.reserve(static_cast<size_t>(frames / buffer + 64));
    m_Messages.reserve(64);
    for (std::vector<int32_t>& captured : m_Captured) {
        captured.reserve(static_cast<size_t>(frames + 64 * buffer));
    }
}

ASIOError AsioHost::DisposeBuffers() {
    return m_Driver.disposeBuffers();
}

bool AsioHost::WaitForSwitches(uint32_t count, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> guard(m_Lock);
    // Process counts the switch under this lock before notifying, so the wait cannot miss a
    // wake-up; false means the time ran out first.
    return m_Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_Switches.load() >= count; });
}

bool AsioHost::WaitForMessages(size_t count, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> guard(m_Lock);
    return m_Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_Messages.size() >= count; });
}

std::vector<SwitchRecord> AsioHost::SwitchRecords() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Records;
}

std::vector<long> AsioHost::Messages() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Messages;
}

uint32_t AsioHost::ResetRequests() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    uint32_t count = 0;
    for (long selector : m_Messages) {
        count += selector == kAsioResetRequest ? 1 : 0;
    }
    return count;
}

std::vector<int32_t> AsioHost::Captured(uint32_t inputIndex) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    // An index past the created inputs gives an empty vector.
    return inputIndex < m_Captured.size() ? m_Captured[inputIndex] : std::vector<int32_t>();
}

uint64_t AsioHost::FramesPlayed() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Frame;
}

void AsioHost::ClearRecords() {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Records.clear();
    m_Messages.clear();
    for (auto& captured : m_Captured) {
        captured.clear();
    }
    m_Frame = 0;
    // Resetting m_Frame makes the next output half start the signal again at frame 0.
    m_Switches = 0;
}

void AsioHost::Process(long half, const ASIOTime* time) {
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        SwitchRecord record = {half, NowNanoseconds(), 0, 0};
        if (time != nullptr) {
            record.m_SamplePosition = Join(time->timeInfo.samplePosition.hi, time->timeInfo.samplePosition.lo);
            record.m_SystemTime = Join(time->timeInfo.systemTime.hi, time->timeInfo.systemTime.lo);
        }
        m_Records.push_back(record);
        const size_t frames = static_cast<size_t>(m_BufferSize);
        uint32_t input = 0;
        for (const ASIOBufferInfo& info : m_Infos) {
            // A half other than 0 or 1 leaves every buffer unused.
            void* buffer = half == 0 || half == 1 ? info.buffers[half] : nullptr;
            if (buffer == nullptr) {
                // An input with no buffer still moves the index on, so later inputs keep their
                // place in m_Captured.
                input += info.isInput != 0 ? 1 : 0;
                continue;
            }
            int32_t* samples = static_cast<int32_t*>(buffer);
            if (info.isInput != 0) {
                m_Captured[input].insert(m_Captured[input].end(), samples, samples + frames);
                ++input;
            } else {
                for (size_t i = 0; i < frames; ++i) {
                    // Each sample is the signal at its absolute frame, so consecutive halves
                    // continue the signal without a break.
                    samples[i] = LoopSample(m_Frame + i, static_cast<uint32_t>(info.channelNum));
                }
            }
        }
        // Moves on once per switch, not once per channel.
        m_Frame += frames;
    }
    if (m_Options.m_CallOutputReady) {
        // Called outside the lock, in case the driver calls back from outputReady.
        m_Driver.outputReady();
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Counted only after outputReady, so a released waiter sees the whole period finished.
        ++m_Switches;
    }
    m_Changed.notify_all();
}

void AsioHost::OnBufferSwitch(long half, ASIOBool) {
    if (AsioHost* host = g_Host.load()) {
        host->Process(half, nullptr);
    }
}

ASIOTime* AsioHost::OnBufferSwitchTimeInfo(ASIOTime* time, long half, ASIOBool) {
    if (AsioHost* host = g_Host.load()) {
        host->Process(half, time);
    }
    // Returning null hands no time information back to the driver.
    return nullptr;
}

void AsioHost::OnSampleRateChanged(ASIOSampleRate) {}

long AsioHost::OnMessage(long selector, long value, void*, double*) {
    AsioHost* host = g_Host.load();
    if (host == nullptr) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(host->m_Lock);
        // Every selector is noted before it is answered, including the ones answered with 0.
        host->m_Messages.push_back(selector);
    }
    host->m_Changed.notify_all();
    switch (selector) {
        case kAsioSelectorSupported:
            // Claims exactly the three selectors answered below.
            return value == kAsioResetRequest || value == kAsioEngineVersion || value == kAsioSupportsTimeInfo ? 1 : 0;
        case kAsioEngineVersion:
            return 2;
        case kAsioResetRequest:
            return 1;
        case kAsioSupportsTimeInfo:
            // The driver uses time-info switches only when this answers 1, so HostOptions chooses
            // which callback arrives.
            return host->m_Options.m_TimeInfo ? 1 : 0;
        default:
            return 0;
    }
}

bool RunDeterministic(MachineDll& machine, AsioHost& host, uint32_t milliseconds) {
    constexpr uint64_t kStep = 10000;  // 1 ms in 100-ns units
    for (uint32_t ms = 0; ms < milliseconds; ++ms) {
        if (machine.AdvanceTime(kStep) != 0) {
            return false;
        }
        ASIOSamples position = {};
        ASIOTimeStamp stamp = {};
        if (host.Driver().getSamplePosition(&position, &stamp) != ASE_OK) {
            return false;
        }
        const uint64_t frames = Join(position.hi, position.lo);
        // The driver hands out the first half as the stream starts, then one per completed half.
        const uint64_t halves = host.BufferSize() > 0 ? frames / static_cast<uint64_t>(host.BufferSize()) + 1 : 0;
        // Up to 5 seconds of real time per 1 ms step, since the driver's thread runs on its own
        // schedule.
        if (!host.WaitForSwitches(static_cast<uint32_t>(halves), 5000)) {
            return false;
        }
    }
    return true;
}

}  // namespace workstation
