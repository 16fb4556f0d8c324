/*
 * Keeps the driver's render pin streams and client streams in two lists under the list lock,
 * counts how many run, and reports each change between none and some running to the audio engine
 * and the owner sink. A pin stream starts with its first submission and counts down its frames
 * ahead with each tick. SubmitRender writes its buffer once the tick has placed it at an output
 * position. For client streams the tick copies capture and places the output half. Configuration
 * changes, from ApplyConfiguration or a tick of another generation, unplace the affected streams
 * and tell their owners. The running lock is taken before a stream's lock, and ReportRunning is
 * called only with no spin lock held.
 */
#include "audio/StreamManager.h"

#include "core/LockGuards.h"
#include "core/PoolTags.h"

namespace {

// Stream objects are driver objects (kObjectPoolTag), zero-filled; the
// manager initialises their fields itself.
template <class T>
T* AllocateStream() {
    // Non-paged pool, since the tick reads these objects at DISPATCH_LEVEL.
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(T), kObjectPoolTag);
    if (block == nullptr) {
        return nullptr;
    }
    // Zero-filled, so for a PinStream Running, SubmissionPending and AheadCount start at zero.
    RtlZeroMemory(block, sizeof(T));
    return static_cast<T*>(block);
}

// The smaller of two frame counts compared as unsigned, so that a negative
// count never wins.
ULONG SmallerFrames(ULONG a, ULONG b) {
    // For example, a count of -1 passed in is 0xFFFFFFFF and loses to any real count.
    return a < b ? a : b;
}

}  // namespace

// Registers with the engine, copies its current configuration, and stores the copy under the
// configuration lock, which every read and write of m_Configuration here takes.
StreamManager::StreamManager(AudioEngine* engine) : m_Engine(engine) {
    KeInitializeSpinLock(&m_ListLock);
    KeInitializeSpinLock(&m_RunningLock);
    KeInitializeSpinLock(&m_ConfigurationLock);
    KeInitializeMutex(&m_ReportMutex, 0);
    m_Engine->SetStreamManager(this);
    DeviceConfiguration current;
    m_Engine->CopyConfiguration(&current);
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    m_Configuration = current;
}

// Clears the engine's pointer only while it still names this manager, so another manager
// registered meanwhile keeps its place.
StreamManager::~StreamManager() {
    if (m_Engine->GetStreamManager() == this) {
        m_Engine->SetStreamManager(nullptr);
    }
}

// ---- registration -------------------------------------------------------------

PinStream* StreamManager::RegisterPinStream(IStreamCallback* owner) {
    PinStream* stream = AllocateStream<PinStream>();
    if (stream == nullptr) {
        return nullptr;
    }
    // Generation starts unset and Position unplaced; the marker stays set until FreePinStream
    // zeroes the object.
    stream->Generation = kGenerationUnset;
    stream->Position = kPositionUnplaced;
    stream->Marker = kStreamMarker;
    KeInitializeSpinLock(&stream->Lock);
    stream->Owner = owner;
    QueuedSpinLockGuard list(&m_ListLock);
    // New streams go to the head of the list.
    stream->Next = m_Pins;
    m_Pins = stream;
    return stream;
}

ClientStreamBuffer* StreamManager::RegisterClientStream(IStreamCallback* owner) {
    ClientStreamBuffer* stream = AllocateStream<ClientStreamBuffer>();
    if (stream == nullptr) {
        return nullptr;
    }
    stream->InitClientStream(owner);
    stream->Position = kPositionUnplaced;
    stream->OutputBuffers = nullptr;
    stream->OutputChannels = 0;
    stream->OutputFlags = 0;
    stream->OutputState = kOutputNone;
    // Every client stream registered here has an output half, which the tick places.
    stream->HasOutput = 1;
    AddCaptureStream(stream);
    return stream;
}

void StreamManager::AddCaptureStream(ClientStreamBuffer* stream) {
    QueuedSpinLockGuard list(&m_ListLock);
    stream->Next = m_Clients;
    m_Clients = stream;
}

// Stops the stream first, outside the list lock, because StopPinStream ends in ReportRunning,
// which needs no spin lock held. Returns false when the stream is not listed; either way only
// FreePinStream frees the memory.
bool StreamManager::DetachPinStream(PinStream* stream) {
    StopPinStream(stream);
    QueuedSpinLockGuard list(&m_ListLock);
    for (PinStream** link = &m_Pins; *link != nullptr; link = &(*link)->Next) {
        if (*link == stream) {
            *link = stream->Next;
            return true;
        }
    }
    return false;
}

void StreamManager::FreePinStream(PinStream* stream) {
    // Zeroing clears Marker and every other field before the block goes back to the pool.
    RtlZeroMemory(stream, sizeof(PinStream));
    ExFreePoolWithTag(stream, kObjectPoolTag);
}

void StreamManager::UnregisterClientStream(ClientStreamBuffer* stream) {
    if (stream == nullptr) {
        return;
    }
    // Stopped before any lock is taken, since stopping reports the running count.
    SetClientStreamRunning(stream, false);
    {
        // Under the list lock too, so a tick, which walks the list under it, never sees the output
        // fields half cleared.
        QueuedSpinLockGuard list(&m_ListLock);
        QueuedSpinLockGuard lock(&stream->Lock);
        stream->Position = 0;
        stream->OutputBuffers = nullptr;
        stream->OutputChannels = 0;
        stream->OutputFlags = 0;
    }
    // Unlinked before teardown and free, so no later tick can reach freed memory.
    UnlinkClient(stream);
    FreeClient(stream);
}

void StreamManager::UnlinkClient(ClientStreamBuffer* stream) {
    QueuedSpinLockGuard list(&m_ListLock);
    for (ClientStreamBuffer** link = &m_Clients; *link != nullptr; link = &(*link)->Next) {
        if (*link == stream) {
            *link = stream->Next;
            return;
        }
    }
}

void StreamManager::FreeClient(ClientStreamBuffer* stream) {
    stream->TeardownClientStream();
    ExFreePoolWithTag(stream, kObjectPoolTag);
}

// ---- running ------------------------------------------------------------------

void StreamManager::CountStarted() {
    // In this file both counters change only under the running lock.
    ++m_RunningCount;
}

void StreamManager::CountStopped() {
    --m_RunningCount;
}

// wait true waits with no timeout; false passes a zero timeout, so a held mutex returns a timeout
// status at once and gives false.
bool StreamManager::TryAcquireReportMutex(bool wait) {
    LARGE_INTEGER noWait;
    noWait.QuadPart = 0;
    return KeWaitForSingleObject(&m_ReportMutex, Executive, KernelMode, FALSE, wait ? nullptr : &noWait) ==
           STATUS_SUCCESS;
}

// With no spin lock of the manager held. Reports are made one at a time and
// each reads the count itself, so the last one made tells the count as it
// ends, whichever thread changed it last. At DISPATCH_LEVEL the mutex cannot
// be waited for: a report that finds it held leaves its change to the holder,
// which looks at the count again once it has let go.
void StreamManager::ReportRunning(bool askAgain) {
    // Only at PASSIVE_LEVEL may the first attempt wait.
    const bool passive = KeGetCurrentIrql() == PASSIVE_LEVEL;
    for (;;) {
        if (!TryAcquireReportMutex(passive)) {
            // Flags the report for the holder, then tries once more, because the holder may have
            // let go between the two attempts without seeing the flag.
            InterlockedExchange(&m_ReportPending, 1);
            if (!TryAcquireReportMutex(false)) {
                return;
            }
        }
        // Cleared before the count is read, so a change during this report sets it again and
        // causes another pass.
        InterlockedExchange(&m_ReportPending, 0);
        ReportRunningLocked(askAgain);
        // The repeated start request belongs to the caller's own change, so later passes do not
        // repeat it.
        askAgain = false;
        KeReleaseMutex(&m_ReportMutex, FALSE);
        // A compare-exchange of 0 with 0 reads the flag atomically without changing it.
        if (InterlockedCompareExchange(&m_ReportPending, 0, 0) == 0) {
            return;
        }
    }
}

// Under the report mutex.
void StreamManager::ReportRunningLocked(bool askAgain) {
    const bool running = GetRunningCount() > 0;
    // Only a change between none running and some running reaches the engine and the owner sink;
    // m_ReportedRunning holds the last state reported.
    if (running != m_ReportedRunning) {
        m_ReportedRunning = running;
        m_Engine->RequestStreaming(running ? kStreamingRequestStart : kStreamingRequestStop);
        if (m_OwnerSink != nullptr) {
            m_OwnerSink->OnRunningChanged(running);
        }
    } else if (running && askAgain) {
        // A further client stream asks again: the USB engine may have stopped
        // on its own meanwhile.
        m_Engine->RequestStreaming(kStreamingRequestAgain);
    }
}

// Returns kAlreadyInState if not running. The pending submission, ahead count and position are
// cleared under the running and stream locks, so a tick sees either the running stream or the
// cleared one.
HRESULT StreamManager::StopPinStream(PinStream* stream) {
    {
        QueuedSpinLockGuard running(&m_RunningLock);
        QueuedSpinLockGuard lock(&stream->Lock);
        if (!stream->Running) {
            return kAlreadyInState;
        }
        stream->SubmissionPending = 0;
        stream->AheadCount = 0;
        stream->Position = kPositionUnplaced;
        stream->SetRunning(false);
        CountStopped();
    }
    ReportRunning(false);
    return S_OK;
}

HRESULT StreamManager::SetClientStreamRunning(ClientStreamBuffer* stream, bool run) {
    // Read before the spin locks are taken: GetMinimumBufferFrames calls the engine and takes the
    // configuration lock.
    const ULONG minimum = run ? GetMinimumBufferFrames() : 0;
    {
        QueuedSpinLockGuard running(&m_RunningLock);
        QueuedSpinLockGuard lock(&stream->Lock);
        if ((stream->Running != 0) == run) {
            return kAlreadyInState;
        }
        if (run) {
            // A buffer shorter than the current rate's minimum is refused; with no minimum table
            // the minimum is 0 and any size passes.
            if (stream->Frames < minimum) {
                return E_FAIL;
            }
            stream->SetRunning(true);
            CountStarted();
        } else {
            stream->SetRunning(false);
            stream->ResetLocked();
            CountStopped();
        }
    }
    // A start also asks the engine again even when other streams already run.
    ReportRunning(run);
    return S_OK;
}

bool StreamManager::IsAnyStreamRunning() {
    return GetRunningCount() > 0;
}

// Takes the running lock, so it must not be called with that lock held.
LONG StreamManager::GetRunningCount() {
    QueuedSpinLockGuard running(&m_RunningLock);
    return m_RunningCount;
}

HRESULT StreamManager::SubmitPinStream(PinStream* stream) {
    // A first submission sets AheadCount to minus the minimum; for example, 480 gives -480, so the
    // write is tried at once. Each finished buffer adds its Frames, and each tick subtracts its
    // frames.
    const LONG minimum = static_cast<LONG>(GetMinimumBufferFrames());
    bool started = false;
    {
        QueuedSpinLockGuard running(&m_RunningLock);
        QueuedSpinLockGuard lock(&stream->Lock);
        // Only one submission may wait at a time.
        if (stream->SubmissionPending) {
            return E_FAIL;
        }
        if (!stream->Running) {
            stream->Position = kPositionUnplaced;
            stream->AheadCount = -minimum;
            stream->SetRunning(true);
            CountStarted();
            started = true;
        }
    }
    if (started) {
        ReportRunning(false);
    }
    LONG ahead;
    {
        QueuedSpinLockGuard lock(&stream->Lock);
        ahead = stream->AheadCount;
    }
    // While the stream is ahead by more than 0 frames the buffer waits for ticks; otherwise it is
    // written now unless the engine leaves it pending.
    if (ahead <= 0) {
        // SubmitRender reports a late write to the owner itself.
        HRESULT result = SubmitRender(stream);
        if (result != E_PENDING) {
            return result;
        }
    }
    QueuedSpinLockGuard lock(&stream->Lock);
    // A tick writes the pending submission once the stream is placed and no longer ahead, then
    // completes its period.
    stream->SubmissionPending = 1;
    return E_PENDING;
}

HRESULT StreamManager::SubmitRender(PinStream* stream) {
    return SubmitRender(stream, false);
}

// The stream lock is held across the engine's write: once StopPinStream has
// returned, the owner may release the buffer, so no tick may still read it.
// From the tick (`fromTick`) only the submission the tick found pending and
// placed is written; E_FAIL when the stream stopped (or started again) since.
HRESULT StreamManager::SubmitRender(PinStream* stream, bool fromTick) {
    HRESULT result = E_PENDING;
    {
        QueuedSpinLockGuard lock(&stream->Lock);
        if (!stream->Running || (fromTick && (!stream->SubmissionPending || stream->Position == kPositionUnplaced))) {
            return E_FAIL;
        }
        LONG position = stream->Position;
        // An unplaced stream keeps E_PENDING and is not written.
        if (position != kPositionUnplaced) {
            // 0 channels is passed for one buffer per channel; the engine may move the position,
            // which is stored back.
            result = m_Engine->WriteRender(stream->Generation, &position, stream->Buffers, stream->Frames,
                                           stream->SampleBytes, stream->Interleaved ? stream->Channels : 0,
                                           stream->FirstChannel);
            stream->Position = position;
        }
        // Any final result, success or failure, counts the buffer: AheadCount grows by its Frames
        // and nothing stays pending.
        if (result != E_PENDING) {
            stream->AheadCount += static_cast<LONG>(stream->Frames);
            stream->SubmissionPending = 0;
        }
    }
    if (result == E_PENDING) {
        // Not placed yet, or set up for another configuration: the engine
        // must stream for a tick to place it.
        m_Engine->RequestStreaming(kStreamingRequestAgain);
        return E_PENDING;
    }
    // Too late or too early: either way the buffer is released unwritten,
    // and the owner hears of it.
    if (result == kRenderTooLate || result == kRenderTooEarly) {
        // Called after the stream lock is released.
        stream->Owner->OnStatus(stream, kStreamStatusNotPlaced);
    }
    return result;
}

void StreamManager::SetAheadCount(PinStream* stream, LONG value) {
    QueuedSpinLockGuard lock(&stream->Lock);
    stream->AheadCount = value;
}

// ---- configuration and rate -----------------------------------------------------

ULONG StreamManager::SelectRate(ULONG rateIndex) {
    ULONG generation = 0;
    ULONG currentIndex = 0;
    const ULONG rate = m_Engine->GetRateState(&generation, &currentIndex);
    // While any stream runs, the rate is kept and the current one is returned; otherwise the
    // engine selects rateIndex.
    if (IsAnyStreamRunning()) {
        return rate;
    }
    return m_Engine->SelectRateIndex(&generation, rateIndex);
}

ULONG StreamManager::GetMinimumBufferFrames() {
    ULONG generation = 0;
    ULONG rateIndex = 0;
    m_Engine->GetRateState(&generation, &rateIndex);
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    // No table, or a rate index at or past RateCount, gives 0: no minimum.
    if (m_Configuration.MinimumBufferFrames == nullptr || rateIndex >= m_Configuration.RateCount) {
        return 0;
    }
    return m_Configuration.MinimumBufferFrames[rateIndex];
}

void StreamManager::GetConfiguration(DeviceConfiguration* configuration) {
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    *configuration = m_Configuration;
}

void StreamManager::ApplyConfiguration(const DeviceConfiguration& configuration) {
    {
        QueuedSpinLockGuard guard(&m_ConfigurationLock);
        // Stored first, so ticks of the new generation pass Tick's generation check.
        m_Configuration = configuration;
    }
    const ULONG generation = configuration.Generation;
    // Owners are called with the list lock held but not the stream lock, so they must not register
    // or unregister streams.
    QueuedSpinLockGuard list(&m_ListLock);
    for (PinStream* stream = m_Pins; stream != nullptr; stream = stream->Next) {
        bool changed = false;
        {
            QueuedSpinLockGuard lock(&stream->Lock);
            // Only running streams set up for another generation are unplaced; a pin stream also
            // loses its ahead count.
            if (stream->Running && stream->Generation != generation) {
                stream->Position = kPositionUnplaced;
                stream->AheadCount = 0;
                changed = true;
            }
        }
        if (changed) {
            stream->Owner->OnConfigurationChange(stream, generation);
        }
    }
    for (ClientStreamBuffer* stream = m_Clients; stream != nullptr; stream = stream->Next) {
        bool changed = false;
        {
            QueuedSpinLockGuard lock(&stream->Lock);
            if (stream->Running && stream->Generation != generation) {
                stream->Position = kPositionUnplaced;
                changed = true;
            }
        }
        if (changed) {
            stream->Owner->OnConfigurationChange(stream, generation);
        }
    }
}

void StreamManager::NotifyRateChange(ULONG generation, ULONG rate) {
    if (m_OwnerSink != nullptr) {
        m_OwnerSink->OnRateApplied(generation, rate);
    }
}

// ---- the period tick ---------------------------------------------------------------

LONG StreamManager::Tick(ULONG generation, PVOID* captureBuffers, ULONG frames, ULONG outputPosition, ULONG flags) {
    DeviceConfiguration configuration;
    GetConfiguration(&configuration);
    {
        QueuedSpinLockGuard running(&m_RunningLock);
        // When nothing runs, or the tick's generation is not the stored one, no stream is touched.
        if (m_RunningCount == 0 || generation != configuration.Generation) {
            return kNoStreamRunning;
        }
    }
    ULONG unused = 0;
    // result starts at GetRateState's return value; streams can lower it through SmallerFrames or
    // set it to 1, and it is returned as the tick's answer.
    ULONG result = m_Engine->GetRateState(&unused, &unused);

    QueuedSpinLockGuard list(&m_ListLock);
    for (PinStream* stream = m_Pins; stream != nullptr; stream = stream->Next) {
        TickPinStream(stream, generation, frames, outputPosition, flags, &result);
    }
    for (ClientStreamBuffer* stream = m_Clients; stream != nullptr; stream = stream->Next) {
        bool stale = false;
        {
            // Held for the client's whole tick; continue leaves the block and so releases it.
            QueuedSpinLockGuard running(&m_RunningLock);
            if (!stream->Running) {
                continue;
            }
            if (stream->Generation != generation) {
                stream->Position = kPositionUnplaced;
                stale = true;
            } else {
                TickClientStream(stream, generation, captureBuffers, frames, outputPosition, flags, configuration,
                                 &result);
            }
        }
        // Without the running lock: an owner answers a configuration change
        // by stopping its stream, which takes that lock.
        if (stale) {
            stream->Owner->OnConfigurationChange(stream, generation);
        }
    }
    return static_cast<LONG>(result);
}

void StreamManager::TickPinStream(PinStream* stream, ULONG generation, ULONG frames, ULONG outputPosition, ULONG flags,
                                  ULONG* result) {
    LONG ahead = 0;
    bool stale = false;
    {
        // A pin stops its stream under this lock.
        QueuedSpinLockGuard lock(&stream->Lock);
        if (!stream->Running) {
            return;
        }
        // Each tick counts its frames off. For example, a 480-frame write from 0 leaves 480; ticks
        // of 160 frames bring it to 320, 160 and 0, and at 0 the pending submission is written.
        stream->AheadCount -= static_cast<LONG>(frames);
        if (stream->Generation != generation) {
            stream->Position = kPositionUnplaced;
            stream->AheadCount = 0;
            stale = true;
        } else if (flags & kStreamStatusRestart) {
            stream->RestartRequested = 1;
            return;
        } else if (!stream->SubmissionPending) {
            return;
        } else {
            // A pending submission on an unplaced stream takes this tick's output position, and
            // result drops to 1.
            if (stream->Position == kPositionUnplaced) {
                stream->Position = static_cast<LONG>(outputPosition);
                *result = 1;
            }
            ahead = stream->AheadCount;
        }
    }
    if (stale) {
        stream->Owner->OnConfigurationChange(stream, generation);
        return;
    }
    // Still ahead: result is lowered to the frames left ahead.
    if (ahead > 0) {
        *result = SmallerFrames(*result, static_cast<ULONG>(ahead));
        return;
    }
    // SubmitRender reports a late write to the owner itself. A stream
    // stopped meanwhile has its buffer back already; one the engine left
    // pending stays so for a later tick, which completes its period.
    const HRESULT submitted = SubmitRender(stream, true);
    // E_FAIL means stopped or restarted since; E_PENDING leaves the submission for a later tick.
    if (submitted == E_FAIL || submitted == E_PENDING) {
        return;
    }
    // Any other result, written or released as too late or too early, completes the period.
    stream->Owner->OnPeriodComplete(stream);
}

// Writes the client's output half at its position. Called under the list and
// running locks, without the stream's lock (the engine takes its
// configuration lock).
void StreamManager::PlaceOutput(ClientStreamBuffer* stream, ULONG generation) {
    HRESULT written =
        m_Engine->WriteRender(generation, &stream->Position, stream->OutputBuffers, stream->Frames, stream->SampleBytes,
                              stream->Interleaved ? stream->Channels : 0, stream->FirstChannel);
    // Marked placed even when the write failed; the failure goes to the owner as
    // kStreamStatusNotPlaced.
    stream->OutputState = kOutputPlaced;
    if (written < 0) {
        stream->Owner->OnStatus(stream, kStreamStatusNotPlaced);
    }
}

void StreamManager::TickClientStream(ClientStreamBuffer* stream, ULONG generation, PVOID* captureBuffers, ULONG frames,
                                     ULONG outputPosition, ULONG flags, const DeviceConfiguration& configuration,
                                     ULONG* result) {
    // The first tick after an output stream becomes unplaced only takes the output position;
    // capture is copied from the next tick on.
    if (stream->HasOutput && stream->Position == kPositionUnplaced) {
        stream->Position = static_cast<LONG>(outputPosition);
    } else {
        if (flags != 0) {
            stream->Owner->OnStatus(stream, flags);
        }
        if (stream->HasOutput) {
            ULONG missing;
            {
                QueuedSpinLockGuard lock(&stream->Lock);
                // Frames still missing until FilledCount reaches Frames; for example, Frames 480
                // and FilledCount 400 leave 80, and a tick of 160 frames makes the output due.
                missing = stream->FilledCount < stream->Frames ? stream->Frames - stream->FilledCount : 0;
            }
            // When due and not yet placed, a ready output is written; otherwise the position skips
            // the output's Frames and the owner gets kStreamStatusNotPlaced.
            if (frames >= missing && stream->OutputState < kOutputPlaced) {
                if (stream->OutputState == kOutputReady) {
                    PlaceOutput(stream, generation);
                } else {
                    stream->Position = m_Engine->AdvancePosition(stream->Position, static_cast<LONG>(stream->Frames));
                    stream->Owner->OnStatus(stream, kStreamStatusNotPlaced);
                }
            }
        }
        // Both channel totals include the extra input channels.
        stream->CopyCapture(captureBuffers, configuration.InputSampleFormat,
                            configuration.InputChannels + configuration.InputExtraChannels,
                            configuration.InputChannelsPerBuffer + configuration.InputExtraChannelsPerBuffer, frames);
        ULONG needed;
        {
            QueuedSpinLockGuard lock(&stream->Lock);
            // The frames the stream still needs lower result.
            needed = stream->FramesNeededLocked();
        }
        *result = SmallerFrames(*result, needed);
    }
    // After the tick's work a ready output is placed at once; with none ready, result is set to 1.
    if (stream->Running && stream->HasOutput) {
        if (stream->OutputState == kOutputReady) {
            PlaceOutput(stream, generation);
        } else if (stream->OutputState == kOutputNone) {
            *result = 1;
        }
    }
}
