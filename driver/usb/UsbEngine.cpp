#include "usb/UsbEngine.h"

#include "audio/StreamHeader.h"
#include "core/DeviceWorkItem.h"
#include "core/LockGuards.h"
#include "core/PoolTags.h"
#include "midi/UsbMidiCodec.h"

const StreamSettings kSelkieStreamSettings = {{0, 1, 1, 0, 0, 0, 0, 0}, 0};

namespace {

constexpr ULONG kGuardFrames = 400;
constexpr LONGLONG kHundredNsPerMs = 10000;
constexpr ULONG kStopGraceMs = 100;
constexpr LONGLONG kStopGraceDelay = -LONGLONG(kStopGraceMs) * kHundredNsPerMs;
// Control-parameter request (KSP_CTLPARAMETER): the selector and the class
// request record that follows it; the data buffer is 128 bytes.
constexpr size_t kParameterSelectorOffset = 24;
constexpr size_t kParameterRecordOffset = 28;
constexpr ULONG kParameterSelector = 0x1000;
constexpr ULONG kParameterDataBytes = 128;
// The MIDI side: system timer resolution while it runs, the settling time
// after the IN transfers started, and the full OUT transfers one tick sends.
constexpr ULONG kMidiTimerResolution = 10000;  // 1 ms
constexpr ULONG kMidiTickMs = 1;
constexpr LONGLONG kMidiSettleDelay = -10 * kHundredNsPerMs;  // 10 ms, relative
constexpr ULONG kMaxFullTransfersPerTick = 4;

bool AtDispatch() {
    return KeGetCurrentIrql() >= DISPATCH_LEVEL;
}

}  // namespace

// A deferred request (pool tag kUsbWorkPoolTag), holding the remove lock
// until its work routine finishes it.
struct UsbEngine::WorkRequest {
    DeviceWorkItem Item;
    UsbEngine* Engine;
    WorkKind Kind;
    ULONG Generation;
    ULONG Index;
    ULONG Value;
};

UsbEngine::UsbEngine(IUsbEngineModel* model, ULONG, ULONG captureCallbackDelay)
    : m_AudioEngine(&m_Host), m_MidiInterface(&m_Host, model), m_Model(model), m_Device(model->GetDevice()) {
    m_Configuration.Generation = ~0u;
    m_MidiConfiguration.Generation = ~0u;
    KeInitializeMutex(&m_Mutex, 0);
    m_Transport.Attach(m_Device);
    m_Transport.SetFullSpeedDefaults();
    m_Transport.SetNominalRate(1);
    m_Transport.SetCaptureCallbackDelay(captureCallbackDelay);
}

// The output timer stops before the members it reaches go; its destructor
// then waits for a DPC still queued.
UsbEngine::~UsbEngine() {
    m_RetryTimer.Shutdown();
    m_MidiTimer.Stop();
    ReleaseTimerResolution();
}

bool UsbEngine::DeviceIsStarted() const {
    return m_Device != nullptr && m_Device->IsPnpStarted();
}

ULONGLONG UsbEngine::TickCount() const {
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    return ULONGLONG(ticks.QuadPart);
}

ULONG UsbEngine::MillisecondsSince(ULONGLONG tick) const {
    return ULONG((TickCount() - tick) * KeQueryTimeIncrement() / kHundredNsPerMs);
}

// The audio engine's current rate, its index and that index's frames per
// packet from the engine's copy of the configuration.
void UsbEngine::CurrentRate(ULONG* rate, ULONG* rateIndex, ULONG* framesPerPacket) {
    ULONG generation = 0;
    *rate = m_AudioEngine.GetRateState(&generation, rateIndex);
    *framesPerPacket = *rateIndex < m_Configuration.RateCount ? m_Configuration.FramesPerPacket[*rateIndex] : 0;
}

// Any thread, without the mutex under which the flag changes.
bool UsbEngine::IsStreaming() {
    return ReadUCharAcquire(&m_StreamingWanted) != 0;
}

bool UsbEngine::IsMidiRunning() {
    return MidiStateNow() > MidiStopped;
}

NTSTATUS UsbEngine::Start() {
    if (IsStarted()) {
        return STATUS_SUCCESS;
    }
    m_ForceRateRequest = 1;
    const NTSTATUS status = m_Transport.Initialize(&kSelkieStreamSettings);
    WriteUCharRelease(&m_Started, NT_SUCCESS(status) ? 1 : 0);
    if (!IsStarted()) {
        return status;
    }
    if (IsStreaming()) {
        // Streaming was running when the device stopped: resume it as any
        // restart, unless a restart or a start is queued already.
        m_RestartMark = 1;
        ControlStreaming(StreamingRestart, false);
    }
    // Under the mutex as every MIDI start and stop: the resumed timer's first
    // tick may ask for a stop whose work item would otherwise stop the
    // endpoints before this start marks them running, and leave them running.
    KernelMutexGuard guard(&m_Mutex);
    const LONG midi = MidiStateNow();
    if (midi == MidiStarting || midi == MidiRunning) {
        StartMidi();
        MoveMidiState(MidiStarting, MidiRunning);
    }
    return status;
}

void UsbEngine::Stop(ULONG reason) {
    KernelMutexGuard guard(&m_Mutex);
    ControlStreaming(StreamingStop, true);
    EndStartRetriesLocked();
    SetMidiRunning(0, true);
    WriteUCharRelease(&m_Started, 0);
    m_Transport.Teardown();
    if (reason == StopDeviceGone) {
        m_MidiInterface.OnDeviceGone();
    }
}

// Called with the engine mutex held while started.
void UsbEngine::StopStreamsLocked() {
    m_Transport.StopStreams();
    m_AudioEngine.ResetOutput();
}

LONG UsbEngine::ControlStreaming(ULONG kind, bool keep) {
    if (!IsStarted()) {
        return kStreamingRefused;
    }
    if (kind == StreamingRestart && ReadUCharAcquire(&m_PendingRestart)) {
        return kStreamingAlreadyQueued;
    }
    if (kind == StreamingStop && ReadUCharAcquire(&m_PendingStop) && AtDispatch()) {
        return kStreamingAlreadyQueued;
    }
    if (ReadUCharAcquire(&m_PendingStart)) {
        return kStreamingRefused;
    }
    if (AtDispatch()) {
        volatile UCHAR* pending = kind == StreamingStop    ? &m_PendingStop
                                  : kind == StreamingStart ? &m_PendingStart
                                                           : &m_PendingRestart;
        WriteUCharRelease(pending, 1);
        const WorkKind work = kind == StreamingStop ? WorkStop : kind == StreamingStart ? WorkStart : WorkRestart;
        if (!NT_SUCCESS(QueueWork(work, 0, 0, 0))) {
            WriteUCharRelease(pending, 0);
            return kStreamingRefused;
        }
        return kStreamingQueued;
    }

    KernelMutexGuard guard(&m_Mutex);
    LONG result = kStreamingDone;
    if (!IsStarted()) {
        result = kStreamingRefused;
    } else if (kind == StreamingStart && m_StreamingWanted && m_Transport.AreStreamsRunning()) {
        m_LastStartTick = TickCount();
        result = kStreamingNothingToDo;
    } else if (kind != StreamingStart && !m_StreamingWanted) {
        result = kStreamingNothingToDo;
    } else if (kind == StreamingStop && !keep && !m_StartRetries.Failing() &&
               MillisecondsSince(m_LastStartTick) <= kStopGraceMs) {
        // The grace keeps streams that started from stopping at once; while
        // every start fails there are none.
        result = kStreamingTooSoon;
    } else if (kind == StreamingStop) {
        StopStreamsLocked();
        EndStartRetriesLocked();
        if (!keep) {
            WriteUCharRelease(&m_StreamingWanted, 0);
        }
    } else if (kind == StreamingRestart) {
        RestartStreamsLocked(keep);
    } else {
        // A first start, or the start a restart left to a work item (streaming
        // still wanted, no streams yet).
        StartStreamsLocked(false, keep);
    }
    return result;
}

// Under the engine mutex, streaming wanted. Every restart goes through here:
// streaming stays wanted while the streams come back, also while their start
// waits behind the rate request in a work item, so that callers that do not
// take the mutex (rate and configuration changes, the clock poll) never find
// the engine idle in between.
void UsbEngine::RestartStreamsLocked(bool keep) {
    StopStreamsLocked();
    StartStreamsLocked(true, keep);
}

// Under the engine mutex. Streaming is wanted once the streams run; a start
// left to a work item changes nothing yet; a start that fails ends streaming
// unless `keep`, so that no stream is wanted that will never run. Streams
// that met an error as they started (a late schedule, or a device that
// rejects every transfer) queued a restart: it must find streaming wanted to
// start them again, and is paced while such failures go on.
void UsbEngine::StartStreamsLocked(bool restart, bool keep) {
    ULONG rate, index, framesPerPacket;
    CurrentRate(&rate, &index, &framesPerPacket);
    const LONG errorRestarts = ReadAcquire(&m_ErrorRestarts);
    const LONGLONG attempt = LONGLONG(KeQueryInterruptTime());
    const NTSTATUS status = StartStreaming(&kSelkieStreamSettings, rate, framesPerPacket, restart);
    if (status == kStreamsStartLater) {
        return;
    }
    if (NT_SUCCESS(status)) {
        WriteUCharRelease(&m_StreamingWanted, 1);
        m_LastStartTick = TickCount();
        EndStartRetriesLocked();
    } else if (ReadAcquire(&m_ErrorRestarts) != errorRestarts) {
        WriteUCharRelease(&m_StreamingWanted, 1);
        m_StartRetries.Failed(attempt);
    } else {
        if (!keep) {
            WriteUCharRelease(&m_StreamingWanted, 0);
        }
        EndStartRetriesLocked();
    }
}

// Under the engine mutex, from a restart's work item. While starts fail at
// once, a retry that is not due yet waits on the retry timer, with the
// restart still pending: no worker thread waits, and the mutex is free in
// between. True when the restart is not carried out now.
bool UsbEngine::PaceRestartLocked() {
    if (!m_StreamingWanted || !m_StartRetries.Failing() || m_Transport.AreStreamsRunning()) {
        return false;
    }
    const LONGLONG delay = m_StartRetries.Delay(LONGLONG(KeQueryInterruptTime()));
    if (delay <= 0) {
        return false;
    }
    if (!m_RetryTimer.ArmOnce(ULONG((delay + kHundredNsPerMs - 1) / kHundredNsPerMs))) {
        // Removal has begun: nothing is retried.
        WriteUCharRelease(&m_PendingRestart, 0);
    }
    return true;
}

// Under the engine mutex, at passive level: a start succeeded, or streaming
// stops. A retry that waits is taken back with its pending restart; one whose
// expiry came already has queued its work item, which finds what to do.
void UsbEngine::EndStartRetriesLocked() {
    if (!m_StartRetries.Failing()) {
        return;
    }
    m_StartRetries.Reset();
    if (m_RetryTimer.Shutdown()) {
        WriteUCharRelease(&m_PendingRestart, 0);
    }
}

// DISPATCH_LEVEL, when a paced retry is due. The timer is disarmed before the
// restart is queued: the restart's work item may arm it again.
void UsbEngine::RetryTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* engine = static_cast<UsbEngine*>(context);
    engine->m_RetryTimer.Disarm();
    if (!NT_SUCCESS(engine->QueueWork(WorkRestart, 0, 0, 0))) {
        WriteUCharRelease(&engine->m_PendingRestart, 0);
    }
}

// Passive level, under the engine mutex (ControlStreaming and Start).
NTSTATUS UsbEngine::StartStreaming(const StreamSettings* settings, ULONG rate, ULONG, bool restart) {
    if (!IsStarted()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (m_Transport.AreStreamsRunning()) {
        return STATUS_SUCCESS;
    }
    m_AudioEngine.ResetForStreaming(restart);
    ULONG inputs = 0;
    ULONG outputs = 0;
    NTSTATUS status = m_Transport.SelectStreamSettings(settings, &inputs, &outputs);
    if (NT_SUCCESS(status) && (inputs != m_Configuration.InputChannels || outputs != m_Configuration.OutputChannels)) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        if (rate != m_Transport.GetNominalRate() || m_ForceRateRequest) {
            ULONG generation = 0;
            ULONG index = 0;
            m_AudioEngine.GetRateState(&generation, &index);
            status = SetSampleRate(m_Configuration.Generation, index);
            if (NT_SUCCESS(status)) {
                // The streams start from a work item, after the rate settled.
                WriteUCharRelease(&m_PendingStart, 1);
                const NTSTATUS queued = QueueWork(WorkStart, 0, 0, 0);
                if (NT_SUCCESS(queued)) {
                    return kStreamsStartLater;
                }
                WriteUCharRelease(&m_PendingStart, 0);
                // The device is going away (remove lock refused) or the work
                // item could not be allocated: no stream will start, so the
                // caller must not mark streaming as running.
                status = queued == STATUS_DELETE_PENDING ? STATUS_DELETE_PENDING : STATUS_UNSUCCESSFUL;
            }
        } else {
            StreamCallbacks callbacks = {&UsbEngine::OnRenderFill, &UsbEngine::OnRenderDone,
                                         &UsbEngine::OnCapturePeriod, &UsbEngine::OnStreamError, this};
            m_Transport.SetStreamCallbacks(callbacks);
            status = m_Transport.StartStreams();
        }
    }
    if (!NT_SUCCESS(status)) {
        m_AudioEngine.ResetOutput();
        m_AudioEngine.ClearStarted();
    }
    return status;
}

NTSTATUS UsbEngine::SetSampleRate(ULONG generation, ULONG rateIndex) {
    if (generation != m_Configuration.Generation) {
        return STATUS_UNSUCCESSFUL;
    }
    if (AtDispatch()) {
        QueueWork(WorkRate, generation, rateIndex, 0);
        return STATUS_SUCCESS;
    }
    KernelMutexGuard guard(&m_Mutex);
    NTSTATUS status = STATUS_SUCCESS;
    if (!IsStarted() || m_Model->IsExternalClock()) {
        return status;
    }
    if (rateIndex >= m_Configuration.RateCount) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG rate = m_Configuration.Rates[rateIndex];
    if (rate == m_Transport.GetNominalRate() && !m_ForceRateRequest) {
        return status;
    }
    PipeContext* out = m_Transport.FindOutStreamPipe();
    PipeContext* in = m_Transport.FindInStreamPipe();
    if (out == nullptr && in == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (out != nullptr) {
        status = m_Transport.SetEndpointSampleRate(out, rate);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (in != nullptr) {
        status = m_Transport.SetEndpointSampleRate(in, rate);
    }
    if (NT_SUCCESS(status)) {
        m_Transport.SetNominalRate(rate);
        m_Transport.SetMeasuredRate(rate);
    }
    m_ForceRateRequest = 0;
    m_LastRateChangeTick = TickCount();
    return status;
}

void UsbEngine::RequestStreaming(ULONG value) {
    RecordStreamingRequest(value);
    if (AtDispatch()) {
        QueueWork(WorkRequestStreaming, 0, 0, 0);
        return;
    }
    KernelMutexGuard guard(&m_Mutex);
    CarryOutStreamingRequest();
}

// Any level. A request to stream counts before it shows as the latest.
void UsbEngine::RecordStreamingRequest(ULONG value) {
    if (value != kStreamingRequestStop) {
        InterlockedIncrement(&m_StartRequests);
    }
    LONG request = ReadAcquire(&m_StreamingRequest);
    for (;;) {
        const LONG next = LONG((((ULONG(request) >> 2) + 1) << 2) | (value & 3));
        const LONG seen = InterlockedCompareExchange(&m_StreamingRequest, next, request);
        if (seen == request) {
            return;
        }
        request = seen;
    }
}

// Under the engine mutex: the latest request, unless it was carried out
// already (by a work item that ran later, or by its own passive caller).
void UsbEngine::CarryOutStreamingRequest() {
    const ULONG request = ULONG(ReadAcquire(&m_StreamingRequest));
    if (request >> 2 == m_RequestCarriedOut) {
        return;
    }
    m_RequestCarriedOut = request >> 2;
    if ((request & 3) == kStreamingRequestStop) {
        ControlStreaming(StreamingStop, false);
    } else if (!m_StreamingWanted) {
        ControlStreaming(StreamingStart, false);
    }
}

void UsbEngine::SetAudioConfiguration(const DeviceConfiguration& configuration) {
    if (configuration.Generation == m_Configuration.Generation) {
        return;
    }
    if (IsStarted()) {
        ControlStreaming(StreamingStop, false);
    }
    m_Configuration = configuration;
}

void UsbEngine::SetMidiPortConfiguration(const MidiConfiguration& configuration) {
    if (configuration.Generation == m_MidiConfiguration.Generation) {
        return;
    }
    m_MidiConfiguration = configuration;
    if (IsStarted()) {
        SetMidiRunning(0, false);
    }
    m_LastServedMidiPort = m_MidiConfiguration.OutputPortCount - 1;
}

void UsbEngine::EnsureMidiRunning(ULONG) {
    const LONG state = MidiStateNow();
    if (state == MidiStopping || state == MidiStopped) {
        SetMidiRunning(1, false);
    }
}

ULONGLONG UsbEngine::GetFramePosition() {
    return m_Transport.GetTotalFrames();
}

ULONG UsbEngine::GetGuardFrames() {
    return kGuardFrames;
}

ULONG UsbEngine::GetCaptureCallbackDelay() {
    return m_Transport.GetCaptureCallbackDelay();
}

// A field of the device descriptor, read from the device first when it is
// not held yet and the caller may wait; 0 without a descriptor.
USHORT UsbEngine::DeviceDescriptorField(size_t offset) {
    if (m_Transport.GetDeviceDescriptor() == nullptr && !AtDispatch()) {
        m_Transport.ReadDescriptors();
    }
    const USB_DEVICE_DESCRIPTOR* descriptor = m_Transport.GetDeviceDescriptor();
    if (descriptor == nullptr) {
        return 0;
    }
    USHORT value;
    RtlCopyMemory(&value, reinterpret_cast<const UCHAR*>(descriptor) + offset, sizeof(value));
    return value;
}

USHORT UsbEngine::GetUsbVendorId() {
    return DeviceDescriptorField(offsetof(USB_DEVICE_DESCRIPTOR, idVendor));
}

USHORT UsbEngine::GetUsbProductId() {
    return DeviceDescriptorField(offsetof(USB_DEVICE_DESCRIPTOR, idProduct));
}

// The 12-byte class request record after the selector goes out as one
// class-interface request with the caller's 128-byte data buffer.
NTSTATUS UsbEngine::ClassParameter(PVOID request, PVOID data, ULONG transferFlags) {
    if (request == nullptr || data == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const auto* bytes = static_cast<const UCHAR*>(request);
    ULONG selector;
    RtlCopyMemory(&selector, bytes + kParameterSelectorOffset, sizeof(selector));
    if (selector != kParameterSelector) {
        return STATUS_UNSUCCESSFUL;
    }
    ClassRequestRecord record;
    RtlCopyMemory(&record, bytes + kParameterRecordOffset, sizeof(record));
    if (record.Length > kParameterDataBytes) {
        return STATUS_INVALID_PARAMETER;
    }
    return m_Transport.ClassInterfaceRequest(transferFlags, &record, data);
}

NTSTATUS UsbEngine::GetClassParameter(PVOID request, PVOID data) {
    return ClassParameter(request, data, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
}

NTSTATUS UsbEngine::SetClassParameter(PVOID request, PVOID data) {
    return ClassParameter(request, data, USBD_TRANSFER_DIRECTION_OUT);
}

// bcdDevice as four 4-bit digits from the highest.
void UsbEngine::GetFirmwareVersion(BOOLEAN decimal, ULONG* major, ULONG* minor, ULONG* sub, ULONG* fourth) {
    const USHORT bcd = DeviceDescriptorField(offsetof(USB_DEVICE_DESCRIPTOR, bcdDevice));
    const ULONG d1 = (bcd >> 12) & 0xF;
    const ULONG d2 = (bcd >> 8) & 0xF;
    const ULONG d3 = (bcd >> 4) & 0xF;
    if (decimal) {
        *major = 10 * d1 + d2;
        *minor = d3;
    } else {
        *major = d1;
        *minor = 10 * d2 + d3;
    }
    *sub = bcd & 0xF;
    *fourth = 0;
}

NTSTATUS UsbEngine::SendInterfaceCommand(BOOLEAN cycle, ULONG value, ULONG index) {
    return m_Transport.SendInterfaceCommand(cycle != FALSE, USHORT(value), USHORT(index));
}

ULONG UsbEngine::GetCurrentRate() {
    if (IsStreaming() && m_Model->IsExternalClock()) {
        return m_Transport.GetMeasuredRate();
    }
    ULONG generation = 0;
    ULONG rateIndex = 0;
    return m_AudioEngine.GetRateState(&generation, &rateIndex);
}

HRESULT UsbEngine::GetClockStatus(BOOLEAN*, ULONG*) {
    return E_NOTIMPL;
}

// ---- deferral -------------------------------------------------------------

// STATUS_DELETE_PENDING when the remove lock is not available,
// STATUS_INSUFFICIENT_RESOURCES when the request cannot be allocated.
NTSTATUS UsbEngine::QueueWork(WorkKind kind, ULONG generation, ULONG index, ULONG value) {
    WorkRequest* request = nullptr;
    const NTSTATUS status = AllocateDeviceWork(m_Device, kUsbWorkPoolTag, &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    request->Engine = this;
    request->Kind = kind;
    request->Generation = generation;
    request->Index = index;
    request->Value = value;
    request->Item.Queue(&UsbEngine::WorkRoutine);
    return STATUS_SUCCESS;
}

void UsbEngine::WorkRoutine(PDEVICE_OBJECT, PVOID context) {
    auto* request = static_cast<WorkRequest*>(context);
    request->Engine->RunWork(*request);
    DeviceWorkItem::Finish(&request->Item);
}

// Passive level. The pending flag of a streaming request is cleared whatever
// the device state, so that a request dropped while the device is not
// started cannot block later ones.
void UsbEngine::RunWork(const WorkRequest& request) {
    const bool active = DeviceIsStarted();
    switch (request.Kind) {
        case WorkStop:
        case WorkIdleStop: {
            LONG result = kStreamingNothingToDo;
            if (active && IsStarted()) {
                KernelMutexGuard guard(&m_Mutex);
                if (request.Kind == WorkStop || static_cast<ULONG>(ReadAcquire(&m_StartRequests)) == request.Value) {
                    result = ControlStreaming(StreamingStop, false);
                }
            }
            if (result == kStreamingTooSoon) {
                LARGE_INTEGER delay;
                delay.QuadPart = kStopGraceDelay;
                KeDelayExecutionThread(KernelMode, FALSE, &delay);
            }
            WriteUCharRelease(&m_PendingStop, 0);
            break;
        }
        case WorkStart:
            WriteUCharRelease(&m_PendingStart, 0);
            if (active && IsStarted()) {
                ControlStreaming(StreamingStart, false);
            }
            break;
        case WorkRestart:
            if (active && IsStarted()) {
                KernelMutexGuard guard(&m_Mutex);
                if (PaceRestartLocked()) {
                    break;
                }
                WriteUCharRelease(&m_PendingRestart, 0);
                // A restart after a stream error is no start anyone asked
                // for: it does not renew the grace after the last start, or
                // errors that keep coming (a machine under load) would have
                // every stop refused and the engine stream with no client.
                const ULONGLONG lastStart = m_LastStartTick;
                ControlStreaming(StreamingRestart, false);
                m_LastStartTick = lastStart;
            } else {
                WriteUCharRelease(&m_PendingRestart, 0);
            }
            break;
        case WorkRate:
            if (active) {
                SetSampleRate(request.Generation, request.Index);
            }
            break;
        case WorkRequestStreaming:
            if (active) {
                KernelMutexGuard guard(&m_Mutex);
                CarryOutStreamingRequest();
            }
            break;
        case WorkMidiStart:
        case WorkMidiStop:
            if (active && IsStarted()) {
                RunMidiWork(request.Kind);
            }
            break;
    }
}

// ---- MIDI -------------------------------------------------------------------

// Passive level under the engine mutex; at DISPATCH_LEVEL the state is set
// at once and the work goes to a work item that checks it again.
void UsbEngine::SetMidiRunning(ULONG start, bool keep) {
    if (!IsStarted()) {
        return;
    }
    if (AtDispatch()) {
        // The output tick and the input completions may both ask at once: the
        // state changes from what was read or not at all (the other's request
        // stands).
        const LONG previous = MidiStateNow();
        const bool active = previous == MidiStarting || previous == MidiRunning;
        if (start != 0 ? start == 1 && active : !active) {
            return;
        }
        const LONG next = start != 0 ? MidiStarting : MidiStopping;
        if (InterlockedCompareExchange(&m_MidiState, next, previous) != previous) {
            return;
        }
        // A request that cannot be queued leaves the state as it was, so that
        // a later request is not ignored for ever.
        if (!NT_SUCCESS(QueueWork(start != 0 ? WorkMidiStart : WorkMidiStop, 0, 0, 0))) {
            InterlockedCompareExchange(&m_MidiState, previous, next);
        }
        return;
    }
    // The requests at dispatch level do not take the mutex: every change
    // here after this start's own moves the state from what it is, so that
    // one they make meanwhile stands and their queued work item acts on it.
    // The start itself is the latest request and replaces whatever it finds.
    KernelMutexGuard guard(&m_Mutex);
    const LONG state = MidiStateNow();
    if (start != 0) {
        if (start != 1 || (state != MidiStarting && state != MidiRunning)) {
            InterlockedExchange(&m_MidiState, MidiStarting);
            StartMidi();
            MoveMidiState(MidiStarting, MidiRunning);
        }
    } else if (state == MidiStopping) {
        // A deferred stop has not run yet (its work item may find the device
        // stopped): it runs now, so that no timer or transfer outlives the stop.
        StopMidi();
        MoveMidiState(MidiStopping, MidiStopped);
    } else if (state == MidiStarting || state == MidiRunning) {
        if (!keep) {
            // Fails only for a stop asked for meanwhile: stopping either way.
            MoveMidiState(state, MidiStopping);
        }
        StopMidi();
        if (!keep) {
            MoveMidiState(MidiStopping, MidiStopped);
        }
    }
}

// Passive level, from a deferred request: acts only when no later request
// has overtaken it.
void UsbEngine::RunMidiWork(WorkKind kind) {
    KernelMutexGuard guard(&m_Mutex);
    if (kind == WorkMidiStart && MidiStateNow() == MidiStarting) {
        StartMidi();
        MoveMidiState(MidiStarting, MidiRunning);
    } else if (kind == WorkMidiStop && MidiStateNow() == MidiStopping) {
        StopMidi();
        MoveMidiState(MidiStopping, MidiStopped);
    }
}

NTSTATUS UsbEngine::StartMidi() {
    if (!IsStarted()) {
        return E_FAIL;
    }
    if (!m_TimerResolutionHeld) {
        ExSetTimerResolution(kMidiTimerResolution, TRUE);
        m_TimerResolutionHeld = 1;
    }
    // Without the remove lock no tick runs; input still flows.
    m_MidiTimer.Arm(MidiTimeNow(), kMidiTickMs);
    MidiTransfers& midi = m_Transport.GetMidi();
    if (!midi.IsRunning()) {
        // Set before the IN transfers go out, never while their completions read it.
        midi.SetInputCallback(&UsbEngine::OnMidiInData, this);
        for (ULONG i = 0; i < m_Transport.GetPipeCount(); ++i) {
            PipeContext* pipe = m_Transport.GetPipe(i);
            if (!MidiTransfers::IsMidiPipe(pipe)) {
                continue;
            }
            if (pipe->Format.IsIn) {
                m_Transport.PipeRequest(pipe->Pipe.PipeHandle, false);
                midi.StartMidiInPipe(pipe);
            } else {
                KeSetEvent(&pipe->AllTransfersDone, IO_NO_INCREMENT, FALSE);
            }
        }
        if (!AtDispatch()) {
            LARGE_INTEGER delay;
            delay.QuadPart = kMidiSettleDelay;
            KeDelayExecutionThread(KernelMode, TRUE, &delay);
        }
        midi.SetRunning();
    }
    return STATUS_SUCCESS;
}

// Passive level. The timer stops first, then every tick under way is waited
// for, so that no tick runs while the endpoints stop.
NTSTATUS UsbEngine::StopMidi() {
    if (!IsStarted()) {
        return STATUS_SUCCESS;
    }
    m_MidiTimer.StopAndFlush();
    ReleaseTimerResolution();
    m_Transport.GetMidi().StopMidiPipes();
    return STATUS_SUCCESS;
}

// A timer that could not be armed (removal had begun) still asked for the
// resolution, which is process-wide: it goes back on every stop.
void UsbEngine::ReleaseTimerResolution() {
    if (m_TimerResolutionHeld) {
        m_TimerResolutionHeld = 0;
        ExSetTimerResolution(0, FALSE);
    }
}

// DISPATCH_LEVEL, on every tick of the MIDI output timer. One tick serves
// the ports at a time, so that packets leave in the order they were taken;
// a tick that finds a late one still serving leaves the ports to it.
void UsbEngine::RunMidiScheduler(PVOID context) {
    auto* engine = static_cast<UsbEngine*>(context);
    if (InterlockedCompareExchange(&engine->m_SchedulerServing, 1, 0) != 0) {
        return;
    }
    if (engine->m_MidiTimer.IsActive()) {
        engine->ServeMidiPorts();
    }
    InterlockedExchange(&engine->m_SchedulerServing, 0);
}

// Takes the packets due within the look-ahead, port by port in round-robin
// order from the port after the one served last, into bulk OUT transfers:
// at most four full transfers per tick, then the partial one.
void UsbEngine::ServeMidiPorts() {
    const LONGLONG deadline = MidiTimeNow() + LONGLONG(m_MidiOutputLookAhead);
    MidiTransfers& midi = m_Transport.GetMidi();
    const ULONG ports = m_MidiConfiguration.OutputPortCount;
    ULONG sent = 0;
    LONG result = 0;
    ULONG p = m_LastServedMidiPort + 1;
    for (ULONG i = 0; i < ports; ++i, ++p) {
        if (sent >= kMaxFullTransfersPerTick) {
            continue;
        }
        const ULONG port = p % ports;
        m_LastServedMidiPort = port;
        for (;;) {
            MidiOutQueue* queue = m_MidiInterface.GetOutputQueue(port);
            if (queue == nullptr) {
                result = E_INVALIDARG;
                break;
            }
            IMidiRouter* router = m_MidiInterface.GetRouter();
            if (router == nullptr || !router->IsAnyPortActive()) {
                result = -1;
                break;
            }
            UCHAR packet[4];
            LONGLONG delay = 0;
            result = queue->NextOutPacket(deadline, packet, &delay);
            if (FAILED(result)) {
                break;
            }
            if (packet[0] != kNoCodeIndex) {
                const NTSTATUS queued = midi.QueueMidiOutPacket(packet, port);
                if (NT_SUCCESS(queued)) {
                    sent += ULONG(queued);
                }
            }
            if (packet[0] == kNoCodeIndex || delay != 0 || sent >= kMaxFullTransfersPerTick) {
                break;
            }
        }
    }
    midi.FlushMidiOut();
    if (result == -1) {
        SetMidiRunning(0, false);  // no port is active: the MIDI side stops
    }
}

// DISPATCH_LEVEL, from a successful MIDI IN completion: every whole event
// packet goes to the router; a trailing partial packet is dropped.
void UsbEngine::OnMidiInData(PVOID context, const UCHAR* data, ULONG length) {
    auto* engine = static_cast<UsbEngine*>(context);
    const LONGLONG time = MidiTimeNow() - LONGLONG(engine->m_MidiInputTimeOffset);
    while (length >= kMidiEventBytes && engine->MidiStateNow() == MidiRunning) {
        const UCHAR event[4] = {UCHAR(data[0] & 0x0F), data[1], data[2], data[3]};
        IMidiRouter* router = engine->m_MidiInterface.GetRouter();
        const LONG result =
            router != nullptr ? router->DeliverInput(engine->m_MidiConfiguration.Generation, time, data[0] >> 4, event)
                              : -1;
        if (result < 0) {
            engine->SetMidiRunning(0, false);
        }
        data += kMidiEventBytes;
        length -= kMidiEventBytes;
    }
}

// ---- stream callbacks (dispatch level, from the transfer completions) ----

void UsbEngine::OnRenderFill(PVOID context, ULONG startFrame, ULONG frames, ULONG plane, PUCHAR* buffer,
                             ULONG predecessorStartFrame, ULONG predecessorFrames) {
    static_cast<UsbEngine*>(context)->m_AudioEngine.GetRenderBuffer(startFrame, frames, plane, buffer,
                                                                    predecessorStartFrame, predecessorFrames);
}

void UsbEngine::OnRenderDone(PVOID context, ULONG, ULONG, ULONG plane, PUCHAR buffer) {
    static_cast<UsbEngine*>(context)->m_AudioEngine.RetireRenderCopy(plane, buffer);
}

void UsbEngine::OnCapturePeriod(PVOID context, ULONG startFrame, ULONG frames, ULONG, PUCHAR buffer, ULONG flags,
                                ULONG sentFrames, ULONG captureCallbackDelay) {
    auto* engine = static_cast<UsbEngine*>(context);
    if (engine->m_RestartMark) {
        flags |= kStreamStatusRestart;
        engine->m_RestartMark = 0;
    }
    ULONG generation = 0;
    const ULONG index = engine->m_Model->GetCurrentRateIndex(&generation);
    const ULONG framesPerPacket =
        index < engine->m_Configuration.RateCount ? engine->m_Configuration.FramesPerPacket[index] : 0;
    PUCHAR buffers[1] = {buffer};
    // Read before the tick looks at the streams: a request that comes later
    // may belong to a stream the tick did not see.
    const ULONG startRequests = static_cast<ULONG>(ReadAcquire(&engine->m_StartRequests));
    const LONG result = engine->m_AudioEngine.ProcessCapturePeriod(startFrame, buffers, frames, flags, sentFrames,
                                                                   framesPerPacket * captureCallbackDelay);
    if (result < 0) {
        engine->StopIdleStreaming(startRequests);
    }
}

// A capture period found no stream running. A stream may start before the
// deferred stop runs, and its request, finding streaming still wanted, leaves
// it so: the stop is dropped when a request to stream came after it.
void UsbEngine::StopIdleStreaming(ULONG startRequests) {
    if (!AtDispatch()) {
        KernelMutexGuard guard(&m_Mutex);
        if (static_cast<ULONG>(ReadAcquire(&m_StartRequests)) == startRequests) {
            ControlStreaming(StreamingStop, false);
        }
        return;
    }
    if (!IsStarted() || ReadUCharAcquire(&m_PendingStop) || ReadUCharAcquire(&m_PendingStart)) {
        return;
    }
    WriteUCharRelease(&m_PendingStop, 1);
    if (!NT_SUCCESS(QueueWork(WorkIdleStop, 0, 0, startRequests))) {
        WriteUCharRelease(&m_PendingStop, 0);
    }
}

void UsbEngine::OnStreamError(PVOID context) {
    auto* engine = static_cast<UsbEngine*>(context);
    const LONG answer = engine->ControlStreaming(StreamingRestart, false);
    if (answer == kStreamingQueued || answer == kStreamingAlreadyQueued) {
        InterlockedIncrement(&engine->m_ErrorRestarts);
    }
}
