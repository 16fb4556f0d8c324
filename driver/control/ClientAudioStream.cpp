/*
 * Runs one client's low-latency stream over buffer halves that the client registers.
 * RegisterInputBuffers and RegisterOutputBuffers lock and map each channel's two halves; once both
 * sets are in, MarkRegistered registers a stream object with the stream manager and configures it.
 * StartClientStream primes the halves and starts the stream object. From then on the tick calls
 * OnPeriodComplete, which advances the position and switches halves, or sub-blocks within a half
 * when the buffer size is a fraction of it; it then hands over the current pointers and sets the
 * new half's event. The client reports filled output through OutputReady. Releases stop the stream
 * object before freeing anything the tick reads.
 */
#include "control/ClientAudioStream.h"

#include "control/ControlFilter.h"
#include "control/ControlHost.h"
#include "control/ControlRequest.h"
#include "core/DriverSettings.h"

namespace {

// Bytes a sample. Each mapped buffer holds one channel, so a half of 1024 bytes holds 256 frames,
// and sub-block offsets step four bytes a frame.
constexpr ULONG kSampleBytes = 4;

}  // namespace

ClientAudioStream::ClientAudioStream(ControlHost* host) : m_Host(host) {
    InitializeListHead(&m_WaitQueue);
    KeInitializeSpinLock(&m_WaitLock);
    // Marks the configuration as never read, so the first reported generation does not match it.
    m_Configuration.Generation = kGenerationUnset;
}

// Releases nothing itself: locked pages, the stream object and event references are let go in
// Teardown.
ClientAudioStream::~ClientAudioStream() = default;

// ---- configuration and subdivision --------------------------------------------------

bool ClientAudioStream::ReadConsistentConfiguration(DeviceConfiguration* configuration, ULONG* rateIndex) {
    // Fails without a model. Otherwise it succeeds only when the rate index read with the
    // configuration falls inside its rate table and a per-rate minimum table exists, so callers
    // may index MinimumBufferFrames with it.
    DeviceModel* model = m_Host != nullptr ? m_Host->GetModel() : nullptr;
    if (model == nullptr) {
        return false;
    }
    ULONG generation = 0;
    *rateIndex = ReadConsistentRateIndex(model, configuration, &generation);
    return *rateIndex < configuration->RateCount && configuration->MinimumBufferFrames != nullptr;
}

ULONG ClientAudioStream::EffectiveBufferSize() const {
    // An unbound instance, or one whose own size is still 0, uses DefaultBufferSize.
    return IsBound() && m_BufferSize != 0 ? m_BufferSize : DefaultBufferSize;
}

// Counts how many sub-blocks split m_BufferSize so that none exceeds the device's margin, halving
// the size and doubling the factor until it fits. With a margin of 64 and a size of 256, the
// factor goes to 2 and then 4 (256, 128, 64). A margin of 0, or a size not above it, leaves the
// factor at 1.
void ClientAudioStream::UpdateSubdivision() {
    const ULONG block = m_Configuration.MarginFrames;
    ULONG size = m_BufferSize;
    m_Factor = 1;
    if (block != 0 && block < size) {
        do {
            m_Factor *= 2;
            size /= 2;
        } while (size > block);
    }
    // Starts on the last sub-block, so the next period's increment wraps to sub-block 0 of the
    // other half.
    m_SubBlockIndex = m_Factor - 1;
}

PVOID* ClientAudioStream::OutputPointers() {
    // With sub-blocks, the stream object gets the sub-block table. Otherwise it gets the 20
    // contiguous output pointers of the current half in m_Mapped.
    return m_Factor > 1 ? &m_SubBlocks[kClientChannels] : &m_Mapped[kOutputBase + kClientChannels * m_CurrentHalf];
}

PVOID* ClientAudioStream::InputPointers() {
    // Input sub-block pointers fill the first 20 entries of m_SubBlocks; output pointers fill the
    // next 20.
    return m_Factor > 1 ? &m_SubBlocks[0] : &m_Mapped[kInputBase + kClientChannels * m_CurrentHalf];
}

void ClientAudioStream::UpdateSubBlockPointers() {
    // Each sub-block is m_FramesPerHalf / m_Factor frames. With 256 frames a half, a factor of 4
    // and sub-block 2, the offset is 64 * 2 * 4 = 512 bytes into each channel's half.
    const SIZE_T offset = SIZE_T(m_FramesPerHalf / m_Factor) * m_SubBlockIndex * kSampleBytes;
    for (ULONG c = 0; c < kClientChannels; ++c) {
        PVOID input = m_Mapped[kInputBase + kClientChannels * m_CurrentHalf + c];
        PVOID output = m_Mapped[kOutputBase + kClientChannels * m_CurrentHalf + c];
        // An unmapped channel stays null rather than becoming an offset from null.
        m_SubBlocks[c] = input != nullptr ? static_cast<PUCHAR>(input) + offset : nullptr;
        m_SubBlocks[kClientChannels + c] = output != nullptr ? static_cast<PUCHAR>(output) + offset : nullptr;
    }
}

// Passive level, while the stream object is stopped. The stream object moves
// no more frames than a registered half holds, whatever the buffer size.
void ClientAudioStream::ConfigureStreamObject() {
    StreamManager* manager = m_Host->GetStreamManager();
    if (m_Stream == nullptr || manager == nullptr) {
        return;
    }
    // Read first, since the margin it holds decides the subdivision below.
    manager->GetConfiguration(&m_Configuration);
    UpdateSubdivision();
    ULONG frames = EffectiveBufferSize();
    // When subdividing, the stream object moves one sub-block a period. Otherwise it moves the
    // effective size clipped to the registered half; for example, 512 frames asked over 256-frame
    // halves gives 256.
    if (m_Factor > 1) {
        frames = m_FramesPerHalf / m_Factor;
    } else if (frames > m_FramesPerHalf) {
        frames = m_FramesPerHalf;
    }
    // The pointer tables hold 20 channels a direction.
    if (m_Configuration.InputChannels > kClientChannels || m_Configuration.OutputChannels > kClientChannels) {
        frames = 0;
    }
    // Configured only when the manager's maximum admits the chosen frame count.
    if (m_Configuration.MaximumBufferFrames >= frames) {
        m_Stream->ConfigureClientStream(m_Configuration, frames, kSampleBytes, 0, 0);
    }
}

// ---- the tick's callbacks (DISPATCH_LEVEL) ----------------------------------------------

void ClientAudioStream::OnPeriodComplete(StreamHeader* stream) {
    // Callbacks for any other stream object are ignored, as are callbacks arriving after this one
    // was unregistered.
    if (stream != m_Stream || m_Stream == nullptr) {
        return;
    }
    // Grows by each period's frames, so with sub-blocks it moves in sub-block steps.
    InterlockedExchangeAdd64(&m_Position, m_Stream->Frames);
    bool halfComplete = false;
    // Without subdivision, every period completes a half. With a factor of 4, only every fourth
    // period does, when the index wraps from 3 to 0.
    if (m_Factor <= 1) {
        m_CurrentHalf = 1 - m_CurrentHalf;
        halfComplete = true;
    } else {
        if (++m_SubBlockIndex >= m_Factor) {
            m_SubBlockIndex = 0;
            m_CurrentHalf = 1 - m_CurrentHalf;
            halfComplete = true;
        }
        UpdateSubBlockPointers();
    }
    const LONG half = m_CurrentHalf;
    // The ready flag is cleared only on the half's last sub-block, so every sub-block of that half
    // still carries the client's output.
    if (m_OutputReady[half] != 0) {
        m_Stream->OutputBuffers = OutputPointers();
        InterlockedExchange(&m_Stream->OutputState, kOutputReady);
        if (m_Factor <= 1 || m_SubBlockIndex == m_Factor - 1) {
            InterlockedExchange(&m_OutputReady[half], 0);
        }
    } else {
        InterlockedExchange(&m_Stream->OutputState, kOutputNone);
    }
    // Input goes to the current half, or to its current sub-block.
    m_Stream->SetBuffer(InputPointers(), 0);
    // Events are set per completed half, never per sub-block.
    if (halfComplete) {
        // SetEvents may store an event beside the tick.
        if (PRKEVENT event = ReadPointerAcquire(&m_EventObjects[half])) {
            KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        }
    }
}

// From the tick or the manager's ApplyConfiguration at DISPATCH_LEVEL, and
// from MarkRegistered at passive level. A running stream is stopped; the
// stream object is configured at passive level only (here or at the next
// start), since configuring reallocates its ring.
void ClientAudioStream::OnConfigurationChange(StreamHeader* stream, ULONG generation) {
    // An equal generation means nothing changed; MarkRegistered passes one past the stored value
    // to force a configuration.
    if (stream != m_Stream || m_Stream == nullptr || generation == m_Configuration.Generation) {
        return;
    }
    if (IsRunning()) {
        StopRunning();
        if (m_Host != nullptr) {
            m_Host->GenerateControlEvent(&KSPROPSETID_CtlDevice);
        }
    }
    // At DISPATCH_LEVEL the new configuration waits for StartClientStream, which configures the
    // stream object again.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        ConfigureStreamObject();
    }
}

void ClientAudioStream::OnStatus(StreamHeader*, ULONG flags) {
    // A restart request is kept out of the status word. It waits in m_RestartPending until the
    // client's next OutputReady for half 1 restarts the stream; the remaining bits are ORed into
    // the status.
    if (flags & CTLSTREAMING_STATUS_RESTART) {
        InterlockedExchange(&m_RestartPending, 1);
        flags &= ~CTLSTREAMING_STATUS_RESTART;
    }
    if (flags != 0) {
        AddStatus(flags);
    }
}

void ClientAudioStream::AddStatus(ULONG bits) {
    // Bits accumulate until TakeStatus clears them, and while any is set, OutputReady reports
    // failure.
    InterlockedOr(&m_Status, static_cast<LONG>(bits));
}

ULONG ClientAudioStream::TakeStatus() {
    return static_cast<ULONG>(InterlockedExchange(&m_Status, 0));
}

// ---- registration ------------------------------------------------------------------------

NTSTATUS ClientAudioStream::RegisterBuffers(const CTLSTREAMING_BUFFERS& block, KPROCESSOR_MODE mode, ULONG mdlBase,
                                            ULONG mappedBase) {
    // Frames a half is the smaller of the input and output registrations. The first registration
    // sets it, later ones can only lower it, and MarkUnregistered resets it once neither set
    // remains.
    const ULONG bytes = block.BytesPerHalf;
    const ULONG frames = bytes / kSampleBytes;
    if (m_FramesPerHalf == 0 || frames < m_FramesPerHalf) {
        m_FramesPerHalf = frames;
    }
    for (ULONG c = 0; c < kClientChannels; ++c) {
        for (ULONG h = 0; h < kHalves; ++h) {
            const ULONG64 address = block.Slots[c].Half[h];
            // A zero address leaves that channel's half unregistered. A slot whose allocation,
            // probe or mapping fails is also left null and the loop continues; the call reports
            // success either way.
            if (address == 0) {
                continue;
            }
            PMDL mdl =
                IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address)), bytes, FALSE, FALSE, nullptr);
            if (mdl == nullptr) {
                continue;
            }
            if (!NT_SUCCESS(MmProbeAndLockPages(mdl, mode, IoWriteAccess))) {
                IoFreeMdl(mdl);
                continue;
            }
            PVOID mapped = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
            if (mapped == nullptr) {
                MmUnlockPages(mdl);
                IoFreeMdl(mdl);
                continue;
            }
            // MDLs are channel-major (2c + h) while mapped pointers are half-major (20h + c), so
            // each half's channel pointers lie contiguous for the stream object.
            m_Mdls[mdlBase + 2 * c + h] = mdl;
            m_Mapped[mappedBase + kClientChannels * h + c] = mapped;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS ClientAudioStream::RegisterInputBuffers(const CTLSTREAMING_BUFFERS& block, KPROCESSOR_MODE mode) {
    // A second input registration is refused while any input MDL remains.
    for (ULONG i = 0; i < 2 * kClientChannels; ++i) {
        if (m_Mdls[i] != nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    RegisterBuffers(block, mode, 0, kInputBase);
    MarkRegistered(InputBuffers);
    return STATUS_SUCCESS;
}

NTSTATUS ClientAudioStream::RegisterOutputBuffers(const CTLSTREAMING_BUFFERS& block, KPROCESSOR_MODE mode) {
    // While any output MDL remains, the existing registration is kept and success is reported
    // without registering again.
    for (ULONG i = 2 * kClientChannels; i < 4 * kClientChannels; ++i) {
        if (m_Mdls[i] != nullptr) {
            return STATUS_SUCCESS;
        }
    }
    RegisterBuffers(block, mode, 2 * kClientChannels, kOutputBase);
    MarkRegistered(OutputBuffers);
    return STATUS_SUCCESS;
}

void ClientAudioStream::ReleaseBuffers(ULONG mdlBase, ULONG mappedBase) {
    // No tick may write into or read from the halves once they go.
    StopRunning();
    for (ULONG c = 0; c < kClientChannels; ++c) {
        for (ULONG h = 0; h < kHalves; ++h) {
            // The pointer is cleared before its pages are unlocked.
            m_Mapped[mappedBase + kClientChannels * h + c] = nullptr;
            PMDL& mdl = m_Mdls[mdlBase + 2 * c + h];
            if (mdl != nullptr) {
                MmUnlockPages(mdl);
                IoFreeMdl(mdl);
                mdl = nullptr;
            }
        }
    }
}

NTSTATUS ClientAudioStream::ReleaseInputBuffers() {
    ReleaseBuffers(0, kInputBase);
    MarkUnregistered(InputBuffers);
    return STATUS_SUCCESS;
}

NTSTATUS ClientAudioStream::ReleaseOutputBuffers() {
    ReleaseBuffers(2 * kClientChannels, kOutputBase);
    MarkUnregistered(OutputBuffers);
    return STATUS_SUCCESS;
}

NTSTATUS ClientAudioStream::SetEvents(ULONG64 half0, ULONG64 half1) {
    // Only the first pair of handles is taken. A later call reports success and changes nothing
    // until ReleaseEvents clears the handles.
    if (m_EventHandles[0] != 0 || m_EventHandles[1] != 0) {
        return STATUS_SUCCESS;
    }
    const ULONG64 handles[kHalves] = {half0, half1};
    for (ULONG h = 0; h < kHalves; ++h) {
        // Recorded even if referencing fails below; a zero handle leaves that half without an
        // event.
        m_EventHandles[h] = handles[h];
        if (handles[h] == 0) {
            continue;
        }
        PVOID object = nullptr;
        if (NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handles[h])),
                                                 EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr))) {
            // Published with a full barrier, pairing with the tick's ReadPointerAcquire.
            InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_EventObjects[h]), object);
        }
    }
    MarkRegistered(Events);
    return STATUS_SUCCESS;
}

NTSTATUS ClientAudioStream::ReleaseEvents() {
    // No tick may set an event once its reference is gone.
    StopRunning();
    for (ULONG h = 0; h < kHalves; ++h) {
        // Each object is swapped out before it is dereferenced, so no later read of the slot finds
        // it.
        PVOID object = InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_EventObjects[h]), nullptr);
        if (object != nullptr) {
            ObDereferenceObject(object);
        }
        m_EventHandles[h] = 0;
    }
    MarkUnregistered(Events);
    return STATUS_SUCCESS;
}

void ClientAudioStream::MarkRegistered(ULONG bits) {
    m_Registered |= bits;
    // The stream object is registered once both buffer sets are in; events are optional. Passing
    // the stored generation plus one makes OnConfigurationChange treat it as new, so at passive
    // level the object is configured at once.
    const ULONG both = InputBuffers | OutputBuffers;
    StreamManager* manager = m_Host != nullptr ? m_Host->GetStreamManager() : nullptr;
    if ((m_Registered & both) == both && m_Stream == nullptr && manager != nullptr) {
        m_Stream = manager->RegisterClientStream(this);
        if (m_Stream != nullptr) {
            OnConfigurationChange(m_Stream, m_Configuration.Generation + 1);
        }
    }
}

void ClientAudioStream::MarkUnregistered(ULONG bits) {
    const ULONG both = InputBuffers | OutputBuffers;
    const bool hadBoth = (m_Registered & both) == both;
    m_Registered &= ~bits;
    // Reset only when both sets are gone, so re-registering one set stays bounded by the other.
    if ((m_Registered & both) == 0) {
        m_FramesPerHalf = 0;
    }
    // Losing either set after both were in stops the stream object and unregisters it.
    if (hadBoth && (m_Registered & both) != both && m_Stream != nullptr) {
        StopRunning();
        m_Host->GetStreamManager()->UnregisterClientStream(m_Stream);
        m_Stream = nullptr;
    }
}

// ---- running -------------------------------------------------------------------------------

void ClientAudioStream::StopRunning() {
    StreamManager* manager = m_Host != nullptr ? m_Host->GetStreamManager() : nullptr;
    if (m_Stream != nullptr && manager != nullptr) {
        manager->SetClientStreamRunning(m_Stream, false);
    }
    // Cleared even without a stream object or manager.
    InterlockedExchange(&m_StreamRunning, 0);
}

bool ClientAudioStream::CanStream() {
    return m_Host != nullptr && m_Host->IsPnpStarted() && m_Host->IsDeviceStarted() && m_Stream != nullptr;
}

NTSTATUS ClientAudioStream::StartClientStream() {
    if (!CanStream()) {
        return STATUS_UNSUCCESSFUL;
    }
    // A start primes the halves anew; a stream that runs is stopped first,
    // since priming beside the tick would race it.
    StopRunning();
    // Old status bits and signalled events do not carry into this run.
    InterlockedExchange(&m_Status, 0);
    for (PRKEVENT event : m_EventObjects) {
        if (event != nullptr) {
            KeResetEvent(event);
        }
    }
    ConfigureStreamObject();
    UpdateSubdivision();
    // Priming starts with half 0 current, half 1 flagged ready and the index on the last
    // sub-block. OnPeriodComplete below then switches to half 1, hands over its output, clears its
    // flag and sets its event.
    m_CurrentHalf = 0;
    m_OutputReady[0] = 0;
    m_OutputReady[1] = 1;
    m_SubBlockIndex = m_Factor - 1;
    if (m_Factor > 1) {
        UpdateSubBlockPointers();
    }
    OnPeriodComplete(m_Stream);
    // The priming call added a period to the position; it restarts at 0.
    InterlockedExchange64(&m_Position, 0);
    StreamManager* manager = m_Host->GetStreamManager();
    // Runs only if the configured period reaches the manager's minimum and the manager accepts the
    // start. Otherwise success is still returned with the stream stopped.
    if (m_Stream->Frames >= manager->GetMinimumBufferFrames() && manager->SetClientStreamRunning(m_Stream, true) >= 0) {
        InterlockedExchange(&m_StreamRunning, 1);
    }
    m_Host->GenerateControlEvent(&KSPROPSETID_CtlDevice);
    return STATUS_SUCCESS;
}

NTSTATUS ClientAudioStream::StopClientStream() {
    if (!CanStream()) {
        return STATUS_UNSUCCESSFUL;
    }
    StopRunning();
    m_Host->GenerateControlEvent(&KSPROPSETID_CtlDevice);
    return STATUS_SUCCESS;
}

NTSTATUS ClientAudioStream::OutputReady(ULONG half) {
    if (m_Host == nullptr || !m_Host->IsPnpStarted() || half >= kHalves || m_Stream == nullptr || !IsRunning()) {
        return STATUS_UNSUCCESSFUL;
    }
    // Polling turns a lost lock or a rate mismatch into status bits, which make this report and
    // later ones fail until TakeStatus clears them.
    if (DeviceModel* model = m_Host->GetModel()) {
        const ULONG clock = model->PollClockState();
        if (clock == ClockNotLocked) {
            AddStatus(CTLSTREAMING_STATUS_CLOCK_LOST);
        } else if (clock == ClockLockedAtOtherRate) {
            AddStatus(CTLSTREAMING_STATUS_RATE_MISMATCH);
        }
    }
    // Read before marking, so a refused report still has its half marked ready.
    const bool refused = ReadAcquire(&m_Status) != 0;
    // The check and the mark under the running lock: a tick that switched
    // halves between them would have the other half's output placed.
    if (StreamManager* manager = m_Host->GetStreamManager()) {
        manager->WithClientStreamRunning(m_Stream, [this, half] { MarkOutputReadyLocked(half); });
    }
    // A pending restart is acted on only at a report for half 1, and the exchange lets just one
    // report take it.
    if (half == 1 && InterlockedCompareExchange(&m_RestartPending, 0, 1) == 1) {
        StopClientStream();
        StartClientStream();
    }
    return refused ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

void ClientAudioStream::MarkOutputReadyLocked(ULONG half) {
    // A half already flagged stays as it is.
    if (m_OutputReady[half] != 0) {
        return;
    }
    // Reported late: the engine is on that half already and has no output for it.
    if (static_cast<LONG>(half) == m_CurrentHalf && m_Stream->OutputState != kOutputReady) {
        m_Stream->OutputBuffers = OutputPointers();
        InterlockedExchange(&m_Stream->OutputState, kOutputReady);
    } else {
        // Otherwise the tick places the output when that half next becomes current.
        InterlockedExchange(&m_OutputReady[half], 1);
    }
}

ULONG64 ClientAudioStream::GetPosition() {
    if (m_Stream == nullptr || !IsRunning()) {
        InterlockedExchange64(&m_Position, 0);
    }
    return static_cast<ULONG64>(ReadAcquire64(&m_Position));
}

// ---- waits -------------------------------------------------------------------------------

NTSTATUS ClientAudioStream::QueueWait(PIRP irp) {
    IoMarkIrpPending(irp);
    KsAddIrpToCancelableQueue(&m_WaitQueue, &m_WaitLock, irp, KsListEntryTail, nullptr);
    return STATUS_PENDING;
}

void ClientAudioStream::ReleaseWait() {
    // Completes only the oldest pending wait, with success and no data; nothing happens when none
    // waits.
    PIRP irp = KsRemoveIrpFromCancelableQueue(&m_WaitQueue, &m_WaitLock, KsListEntryHead, KsAcquireAndRemove);
    if (irp != nullptr) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

// ---- buffer sizes and rates ------------------------------------------------------------------

ULONG ClientAudioStream::NearestBufferSize(ULONG frames) {
    DeviceModel* model = m_Host != nullptr ? m_Host->GetModel() : nullptr;
    // Gives 0 when the device is not started or its configuration cannot be read. While running,
    // the current size is kept.
    if (model == nullptr || !m_Host->IsDeviceStarted()) {
        return 0;
    }
    if (m_Stream != nullptr && IsRunning() && m_BufferSize != 0) {
        return m_BufferSize;
    }
    DeviceConfiguration configuration;
    ULONG rateIndex = 0;
    if (!ReadConsistentConfiguration(&configuration, &rateIndex)) {
        return 0;
    }
    const ULONG minimum = configuration.MinimumBufferFrames[rateIndex];
    ULONG maximum = configuration.MaximumBufferFrames;
    const LONG granularity = static_cast<LONG>(model->GetBufferGranularity(rateIndex));
    // With a stream object registered, the size is also capped at a registered half.
    if (m_Stream != nullptr && m_FramesPerHalf < maximum) {
        maximum = m_FramesPerHalf;
    }
    if (frames <= minimum) {
        return minimum;
    }
    if (frames >= maximum) {
        return maximum;
    }
    // Candidates step up from the minimum by the granularity, or double when it is 0 or less. With
    // minimum 64 and maximum 1024, 300 lies between 256 and 512; 44 is less than 212, so 256 is
    // returned. With granularity 32, 100 gives 96.
    ULONG below = minimum;
    for (;;) {
        const ULONG next = granularity > 0 ? below + static_cast<ULONG>(granularity) : below * 2;
        // next <= below also catches an overflowing step and a minimum of 0, which would double to
        // 0 forever.
        if (next <= below || next > maximum) {
            // Past the last candidate, below a maximum that is not one.
            return 0;
        }
        if (next == frames) {
            return next;
        }
        if (next > frames) {
            // Equal distances go to the larger candidate.
            return frames - below < next - frames ? below : next;
        }
        below = next;
    }
}

NTSTATUS ClientAudioStream::SetBufferSize(ULONG frames) {
    // Only an exact candidate is accepted.
    if (NearestBufferSize(frames) != frames) {
        return STATUS_UNSUCCESSFUL;
    }
    // An unbound instance changes DefaultBufferSize, flags every visited control instance with
    // BUFFER_SIZE_CHANGED, then takes the size as its own too. An unchanged value returns without
    // notifying.
    if (!IsBound() && frames != DefaultBufferSize) {
        DefaultBufferSize = frames;
        m_Host->VisitControlInstances(
            [](PKSFILTER filter, PVOID) {
                if (ControlFilter* instance = ControlFilter::FromKsFilter(filter)) {
                    instance->AudioStream().AddStatus(CTLSTREAMING_STATUS_BUFFER_SIZE_CHANGED);
                }
            },
            nullptr);
    } else if (!IsBound() || frames == m_BufferSize) {
        return STATUS_SUCCESS;
    }
    m_BufferSize = frames;
    // The subdivision follows the new size.
    UpdateSubdivision();
    m_Host->GenerateControlEvent(&KSPROPSETID_CtlDevice);
    return STATUS_SUCCESS;
}

void ClientAudioStream::OnSampleRateRequested(ULONG rate) {
    // Stored even while running; the buffer size is revisited only when stopped.
    RequestedSampleRate = rate;
    if (IsRunning()) {
        return;
    }
    const ULONG own = m_BufferSize;
    // If the own size is no longer a candidate, the default is used when it is one; otherwise the
    // candidate nearest the own size is used.
    if (NearestBufferSize(own) == own) {
        return;
    }
    const ULONG fallback = DefaultBufferSize;
    SetBufferSize(NearestBufferSize(fallback) == fallback ? fallback : NearestBufferSize(own));
}

NTSTATUS ClientAudioStream::IsRateUsableNow(ULONG rate) {
    DeviceModel* model = m_Host->GetModel();
    StreamManager* manager = m_Host->GetStreamManager();
    const LONG running = manager != nullptr ? manager->GetRunningCount() : 0;
    const LONG own = IsRunning() ? 1 : 0;
    // This instance's own running stream is discounted. With an external clock or another stream
    // running, the model's IsRateSupported decides; otherwise any rate in the device's table is
    // usable.
    if (model->IsExternalClock() || running > own) {
        return model->IsRateSupported(rate) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    DeviceConfiguration configuration;
    model->GetConfiguration(&configuration);
    for (ULONG index = 0; index < configuration.RateCount; ++index) {
        if (configuration.Rates[index] == rate) {
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNSUCCESSFUL;
}

// ---- teardown -------------------------------------------------------------------------------

void ClientAudioStream::Teardown() {
    // Every pending wait completes with success before the stream stops.
    for (;;) {
        PIRP irp = KsRemoveIrpFromCancelableQueue(&m_WaitQueue, &m_WaitLock, KsListEntryHead, KsAcquireAndRemove);
        if (irp == nullptr) {
            break;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    StopRunning();
    if (m_Host != nullptr) {
        m_Host->GenerateControlEvent(&KSPROPSETID_CtlDevice);
    }
    ReleaseInputBuffers();
    ReleaseOutputBuffers();
    ReleaseEvents();
    // Unbinding returns EffectiveBufferSize to the default.
    m_BoundFile = nullptr;
}
