// The stream of the driver object: the host's double buffers, start and stop,
// the streaming thread's work each period, and the driver's status turned into
// host messages.
#include "Driver/TesselASIO.h"

#include <mmsystem.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Streaming/StatusMessages.h"

namespace sorrel {

namespace {

constexpr DWORD kThreadReadyMs = 2000;
constexpr DWORD kThreadEndMs = 1000;
// disposeBuffers' wait for host callbacks under way on other threads: long
// enough for any callback that returns, bounded so that a host whose callback
// waits on the disposing thread (a reset handler sending to its UI thread) is
// not deadlocked forever.
constexpr DWORD kCallbackEndMs = 5000;
constexpr double kTwoTo32 = 4294967296.0;

void SplitWords(uint64_t value, unsigned long* hi, unsigned long* lo) {
    *hi = static_cast<unsigned long>(value >> 32);
    *lo = static_cast<unsigned long>(value & 0xFFFFFFFFu);
}

// The host's time stamps are nanoseconds, high word first.
ASIOTimeStamp StampFromNanoseconds(double nanoseconds) {
    ASIOTimeStamp stamp;
    const double hi = static_cast<double>(static_cast<uint64_t>(nanoseconds / kTwoTo32));
    stamp.hi = static_cast<unsigned long>(hi);
    stamp.lo = static_cast<unsigned long>(nanoseconds - hi * kTwoTo32);
    return stamp;
}

double CounterNanoseconds(uint64_t counter) {
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) {
        return 0;
    }
    return static_cast<double>(counter) * 1e9 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

ASIOError TesselASIO::createBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                                    ASIOCallbacks* callbacks) {
    std::lock_guard<std::recursive_mutex> guard(m_StreamLock);
    const DeviceHandle::Use master(Master());
    if (master.IsClosed()) {
        return ASE_HWMalfunction;
    }
    if (!m_Initialised) {
        return ASE_NotPresent;
    }
    if (bufferInfos == nullptr || numChannels <= 0 || bufferSize <= 0 || callbacks == nullptr) {
        return ASE_InvalidParameter;
    }
    // Every record is checked before anything changes: a channel out of range,
    // more than the direction has, or one asked for twice (only its last buffer
    // would ever be served).
    bool taken[2][kMaxChannels] = {};
    long counts[2] = {};
    for (long i = 0; i < numChannels; ++i) {
        const ASIOBufferInfo& info = bufferInfos[i];
        const int direction = info.isInput != 0 ? 1 : 0;
        const long total = direction == 1 ? m_TotalInputs : m_TotalOutputs;
        if (info.channelNum < 0 || info.channelNum >= total || ++counts[direction] > total ||
            taken[direction][info.channelNum]) {
            return ASE_InvalidParameter;
        }
        taken[direction][info.channelNum] = true;
    }
    // A second set without disposing of the first: the first goes, nothing leaks.
    // (The host's own thread, with the stream's lock held: a host call under way
    // elsewhere is waited for only as long as the streaming thread is.) The
    // disposal ends the streaming thread; it is waited for once.
    if (m_CreatedInputs != 0 || m_CreatedOutputs != 0 || m_HostCalls.Current() != nullptr) {
        DisposeBuffers(kThreadEndMs);
    } else if (m_Stream.HasThread()) {
        EndStreamingThread();
    }
    // A streaming thread that could not be ended may still be in the host's
    // callback, and writes the time information after it: nothing here changes
    // under it (start refuses so too).
    if (m_Stream.HasThread()) {
        return ASE_HWMalfunction;
    }
    m_CreatedInputs = 0;
    m_CreatedOutputs = 0;
    m_BufferSize = static_cast<int32_t>(bufferSize);

    for (InterfaceRecord& record : m_Records) {
        const DeviceHandle::Use device(record.m_Handle);
        if (record.m_Enabled != 0 && !m_Client.SetBufferSize(device.Get(), static_cast<uint32_t>(bufferSize))) {
            return ASE_InvalidParameter;
        }
    }
    for (InterfaceRecord& record : m_Records) {
        const DeviceHandle::Use device(record.m_Handle);
        uint32_t frames = 0;
        if (record.m_Enabled != 0 &&
            (!m_Client.GetBufferSize(device.Get(), &frames) || frames != static_cast<uint32_t>(bufferSize))) {
            return ASE_InvalidParameter;
        }
    }

    const size_t blockBytes = static_cast<size_t>(bufferSize) * 8;
    bool failed = false;
    for (long i = 0; i < numChannels; ++i) {
        ASIOBufferInfo& info = bufferInfos[i];
        const bool input = info.isInput != 0;
        int32_t& count = input ? m_CreatedInputs : m_CreatedOutputs;
        void** blocks = input ? m_InputBlocks : m_OutputBlocks;
        int32_t* channels = input ? m_CreatedInputChannels : m_CreatedOutputChannels;
        void* block = std::calloc(1, blockBytes);
        channels[count] = static_cast<int32_t>(info.channelNum);
        blocks[count] = block;
        info.buffers[0] = block;
        info.buffers[1] = block != nullptr ? static_cast<char*>(block) + blockBytes / 2 : nullptr;
        failed = failed || block == nullptr;
        ++count;
    }
    if (failed) {
        DisposeBuffers(kThreadEndMs);
        return ASE_NoMemory;
    }

    m_HostCalls.Register(callbacks);
    m_Time = ASIOTime();
    {
        std::lock_guard<std::mutex> hold(m_TimeChangeLock);
        m_TimeChanges = 0;
        m_TimeRate = m_CurrentRate;
    }
    m_TimeInfoMode = callbacks->asioMessage != nullptr &&
                     callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0 &&
                     callbacks->bufferSwitchTimeInfo != nullptr;
    if (m_TimeInfoMode) {
        m_Time.timeInfo.speed = 1.0;
        m_Time.timeInfo.sampleRate = m_CurrentRate;
        m_Time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        m_Time.timeCode.speed = 1.0;
        m_Time.timeCode.flags = kTcValid | kTcRunning;
    }

    // Half pairs by ASIO channel number, then each device's share in slot order.
    void* inputHalves[kMaxChannels][2] = {};
    void* outputHalves[kMaxChannels][2] = {};
    for (int32_t i = 0; i < m_CreatedInputs; ++i) {
        inputHalves[m_CreatedInputChannels[i]][0] = m_InputBlocks[i];
        inputHalves[m_CreatedInputChannels[i]][1] = static_cast<char*>(m_InputBlocks[i]) + blockBytes / 2;
    }
    for (int32_t i = 0; i < m_CreatedOutputs; ++i) {
        outputHalves[m_CreatedOutputChannels[i]][0] = m_OutputBlocks[i];
        outputHalves[m_CreatedOutputChannels[i]][1] = static_cast<char*>(m_OutputBlocks[i]) + blockBytes / 2;
    }
    uint32_t inputOffset = 0;
    uint32_t outputOffset = 0;
    for (InterfaceRecord& record : m_Records) {
        if (record.m_Enabled == 0) {
            continue;
        }
        BufferBlock in = {};
        BufferBlock out = {};
        in.m_BytesPerHalf = out.m_BytesPerHalf = static_cast<uint32_t>(blockBytes / 2);
        for (uint32_t c = 0; c < record.m_Description.InputChannels; ++c) {
            in.m_Halves[c][0] = inputHalves[inputOffset + c][0];
            in.m_Halves[c][1] = inputHalves[inputOffset + c][1];
        }
        for (uint32_t c = 0; c < record.m_Description.OutputChannels; ++c) {
            out.m_Halves[c][0] = outputHalves[outputOffset + c][0];
            out.m_Halves[c][1] = outputHalves[outputOffset + c][1];
        }
        inputOffset += record.m_Description.InputChannels;
        outputOffset += record.m_Description.OutputChannels;
        const DeviceHandle::Use device(record.m_Handle);
        m_Client.SetBuffers(device.Get(), Direction::kInput, in);
        m_Client.SetBuffers(device.Get(), Direction::kOutput, out);
    }
    return ASE_OK;
}

// No host callback begins once it returns, and none is under way on another
// thread unless it outlasted the wait: the host may free its callbacks. The wait
// is made before the stream's lock is taken, so a callback under way may still
// start or stop the stream.
ASIOError TesselASIO::disposeBuffers() {
    return DisposeBuffers(kCallbackEndMs);
}

ASIOError TesselASIO::DisposeBuffers(DWORD callbackWaitMs) {
    if (!m_HostCalls.Unregister(callbackWaitMs)) {
        OutputDebugStringA("Sorrel: a host callback under way on another thread ends after the buffers' disposal\n");
    }
    std::lock_guard<std::recursive_mutex> guard(m_StreamLock);
    stop();
    const int32_t inputs = m_CreatedInputs;
    const int32_t outputs = m_CreatedOutputs;
    m_CreatedInputs = 0;
    m_CreatedOutputs = 0;
    for (InterfaceRecord& record : m_Records) {
        if (record.m_Enabled != 0) {
            const DeviceHandle::Use device(record.m_Handle);
            m_Client.ReleaseBuffers(device.Get(), Direction::kInput);
            m_Client.ReleaseBuffers(device.Get(), Direction::kOutput);
        }
    }
    // A streaming thread that could not be ended may still be in the host's
    // callback, on these very buffers: they go once it has ended.
    const bool threadLeft = m_Stream.HasThread();
    for (void** blocks : {m_InputBlocks, m_OutputBlocks}) {
        const int32_t count = blocks == m_InputBlocks ? inputs : outputs;
        for (int32_t i = 0; i < count; ++i) {
            if (threadLeft) {
                m_RetiredBlocks.push_back(blocks[i]);
            } else {
                std::free(blocks[i]);
            }
            blocks[i] = nullptr;
        }
    }
    return ASE_OK;
}

void TesselASIO::FreeRetiredBlocks() {
    for (void* block : m_RetiredBlocks) {
        std::free(block);
    }
    m_RetiredBlocks.clear();
}

ASIOError TesselASIO::start() {
    std::lock_guard<std::recursive_mutex> guard(m_StreamLock);
    const DeviceHandle::Use master(Master());
    if (master.IsClosed()) {
        return ASE_HWMalfunction;
    }
    if (!m_Initialised || m_HostCalls.Current() == nullptr) {
        return ASE_NotPresent;
    }
    // Already running: a second pair of events would be refused by the driver
    // and end the stream.
    if (m_Running) {
        return ASE_OK;
    }
    {
        std::lock_guard<std::mutex> hold(m_PositionLock);
        m_SampleCounter = 0;
    }
    m_StatusReads = 0;
    m_ReadyOwed = 0;
    // A thread left over from a stop that could not end it must end first.
    if (m_Stream.HasThread() && !EndStreamingThread()) {
        return ASE_HWMalfunction;
    }
    m_Running = false;
    if (!m_Stream.CreateEvents()) {
        return ASE_HWMalfunction;
    }
    m_Client.SetEvents(master.Get(), m_Stream.Event(0), m_Stream.Event(1));
    if (!m_Stream.Start(*this, kThreadReadyMs, this)) {
        m_Client.ReleaseEvents(master.Get());
        m_Stream.Stop(kThreadEndMs);
        return ASE_HWMalfunction;
    }
    m_Running = true;
    m_LastStatus = 0;
    if (!m_Client.Start(master.Get())) {
        m_Running = false;
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError TesselASIO::stop() {
    std::lock_guard<std::recursive_mutex> guard(m_StreamLock);
    m_Running = false;
    bool closed = false;
    {
        const DeviceHandle::Use master(Master());
        closed = master.IsClosed();
        if (!closed) {
            m_Client.Stop(master.Get());
            if (!m_Stream.HasEvents()) {
                return ASE_OK;
            }
            m_Client.ReleaseEvents(master.Get());
        }
    }
    // The device gone or not, the thread must not outlive the stream.
    const bool ended = EndStreamingThread();
    return closed || !ended ? ASE_HWMalfunction : ASE_OK;
}

bool TesselASIO::EndStreamingThread() {
    if (m_Stream.Stop(kThreadEndMs)) {
        FreeRetiredBlocks();
        return true;
    }
    OutputDebugStringA("Sorrel: the streaming thread did not end; its events and handle are kept\n");
    return false;
}

ASIOError TesselASIO::outputReady() {
    m_OutputReadyUsed = true;
    if (m_Running && m_HostCalls.Current() != nullptr) {
        ReportOutputReady();
    }
    return ASE_OK;
}

// The host's outputReady and, until the host has called it once, the streaming
// thread after each switch: the first to come reports the half, the other
// finds nothing owed (on the first period both come, from two threads).
void TesselASIO::ReportOutputReady() {
    const uint32_t owed = m_ReadyOwed.exchange(0);
    if (owed != 0) {
        StatusPoll(owed - 1);
    }
}

void TesselASIO::OnThreadReady() {
    CTLSTREAMING_POSITION position = {};
    const DeviceHandle::Use master(Master());
    m_Client.GetPosition(master.Get(), &position);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    m_LastCounter = static_cast<uint64_t>(counter.QuadPart);
}

bool TesselASIO::IsStreamRunning() const {
    return m_Running;
}

void TesselASIO::OnHalfSignalled(uint32_t handled) {
    CTLSTREAMING_POSITION position = {};
    {
        const DeviceHandle::Use master(Master());
        if (m_Client.GetPosition(master.Get(), &position)) {
            m_LastDriverPosition = position.Position;
        }
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    m_LastCounter = static_cast<uint64_t>(counter.QuadPart);
    // The driver signals the half it starts on: the other one is complete.
    BufferSwitchStep(1 - handled);
}

void TesselASIO::BufferSwitchStep(uint32_t half) {
    ASIOCallbacks* callbacks = m_HostCalls.Current();
    if (m_Running && callbacks != nullptr) {
        m_ReadyOwed = half + 1;
        const ASIOTimeStamp now = StampFromNanoseconds(static_cast<double>(timeGetTime()) * 1e6);
        uint64_t position;
        {
            std::lock_guard<std::mutex> hold(m_PositionLock);
            m_SystemTime = now;
            position = m_SampleCounter += static_cast<uint64_t>(m_BufferSize);
        }
        if (m_PositionFromDriver == 0) {
            SplitWords(position, &m_Time.timeInfo.samplePosition.hi, &m_Time.timeInfo.samplePosition.lo);
            m_Time.timeInfo.systemTime = now;
        } else {
            SplitWords(m_LastDriverPosition, &m_Time.timeInfo.samplePosition.hi, &m_Time.timeInfo.samplePosition.lo);
            m_Time.timeInfo.systemTime = StampFromNanoseconds(CounterNanoseconds(m_LastCounter));
        }
        m_Time.timeCode.timeCodeSamples = m_Time.timeInfo.samplePosition;
        if (m_TimeInfoMode) {
            TakeTimeChanges();
            callbacks->bufferSwitchTimeInfo(&m_Time, static_cast<long>(half), 1);
            m_Time.timeInfo.flags &= ~static_cast<unsigned long>(kSampleRateChanged | kClockSourceChanged);
        } else if (callbacks->bufferSwitch != nullptr) {
            callbacks->bufferSwitch(static_cast<long>(half), 1);
        }
    }
    if (!m_OutputReadyUsed && m_Running && m_HostCalls.Current() != nullptr) {
        ReportOutputReady();
    }
}

// On a host's thread, any time: the streaming thread must not clear with the
// flags of a switch already under way a change that it has not told yet.
void TesselASIO::TellTimeChange(unsigned long flag, const double* rate) {
    std::lock_guard<std::mutex> hold(m_TimeChangeLock);
    m_TimeChanges |= flag;
    if (rate != nullptr) {
        m_TimeRate = *rate;
    }
}

void TesselASIO::TakeTimeChanges() {
    std::lock_guard<std::mutex> hold(m_TimeChangeLock);
    m_Time.timeInfo.flags |= m_TimeChanges;
    m_Time.timeInfo.sampleRate = m_TimeRate;
    m_TimeChanges = 0;
}

void TesselASIO::StatusPoll(uint32_t half) {
    uint32_t status = 0;
    {
        const DeviceHandle::Use master(Master());
        if (master.IsClosed() || !m_Running) {
            return;
        }
        if (m_Client.OutputReady(master.Get(), half)) {
            m_LastStatus = 0;
            return;
        }
        if (!m_Client.GetStatus(master.Get(), &status)) {
            return;
        }
    }
    ++m_StatusReads;
    // A status is told once: of two threads that read the same new status, the
    // one that records it first tells it.
    uint32_t last = m_LastStatus;
    if (status == last || !m_LastStatus.compare_exchange_strong(last, status)) {
        return;
    }
    const StatusMessages messages = MessagesForStatus(status, m_ExtendedMode, m_ExtendedStatus);
    for (uint32_t i = 0; i < messages.m_Count; ++i) {
        m_HostCalls.Message(messages.m_Selectors[i], 0, nullptr, nullptr);
    }
}

}  // namespace sorrel
