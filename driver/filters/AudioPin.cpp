/*
 * Runs the audio filters' capture and render pins and the per-filter list of open pins. Creation
 * builds a CapturePin or RenderPin in the pin's bag, copies the connection format and lists the
 * pin in its AudioFilterInstance. State changes drive the stream: ACQUIRE from stop takes the
 * clock and registers a stream with the StreamManager, RUN starts processing, PAUSE stops the
 * stream and releases held frames, STOP unregisters it under the process lock. Capture gives the
 * stream client buffers or a scratch block and completes clones as periods fill; render submits
 * slices of the leading edge and completes frames as their bytes play.
 */
#include "filters/AudioPin.h"

#include "core/ObjectBag.h"
#include "filters/AudioFilter.h"
#include "filters/AudioFormat.h"

namespace {

constexpr ULONG kFormatPoolTag = PoolTag("WFEX");
// Period of the capture pin's timer, which keeps processing coming back while no client buffer is
// queued.
constexpr ULONG kPinTimerPeriodMs = 1;
// Bound on the rate reads and selections retried until the configuration's generation holds still.
constexpr int kConsistentTries = 16;

// The performance counter in 100-ns units.
LONGLONG Now100ns() {
    LARGE_INTEGER frequency;
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    if (frequency.QuadPart <= 0) {
        return 0;
    }
    // Split into whole seconds and remainder so the product cannot overflow: at 10 MHz a counter
    // of 25,000,000 gives 2 * 10,000,000 + 5,000,000 * 10,000,000 / 10,000,000 = 25,000,000. A
    // frequency of zero or less yields 0.
    return counter.QuadPart / frequency.QuadPart * 10000000 +
           counter.QuadPart % frequency.QuadPart * 10000000 / frequency.QuadPart;
}

// Free callback handed to the pin's object bag for the format copies, with the tag they were
// allocated with.
void FreeFormatCopy(PVOID block) {
    ExFreePoolWithTag(block, kFormatPoolTag);
}

// Walks pin to filter to factory; null when the factory is not an audio factory.
const EndpointDescription* DescriptionOf(PKSPIN pin) {
    PKSFILTER filter = KsPinGetParentFilter(pin);
    AudioFilter* audio = filter != nullptr ? AudioFilter::FromFactory(KsFilterGetParentFilterFactory(filter)) : nullptr;
    return audio != nullptr ? &audio->Description() : nullptr;
}

}  // namespace

// ---- filter instance ---------------------------------------------------------

AudioFilterInstance::AudioFilterInstance(PKSFILTER filter) : m_Filter(filter) {
    KeInitializeSpinLock(&m_Lock);
}

// Frees any nodes still listed; each node only points at a pin and owns nothing else.
AudioFilterInstance::~AudioFilterInstance() {
    FreeList(m_CapturePins);
    FreeList(m_RenderPins);
}

void AudioFilterInstance::FreeList(Node* head) {
    while (head != nullptr) {
        Node* next = head->Next;
        ExFreePoolWithTag(head, kObjectPoolTag);
        head = next;
    }
}

// The node is allocated before the lock is taken and pushed on the front of its list, so the
// newest pin comes first.
NTSTATUS AudioFilterInstance::AddPin(PKSPIN pin, bool capture) {
    auto* node = static_cast<Node*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Node), kObjectPoolTag));
    if (node == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    node->Pin = pin;
    QueuedSpinLockGuard guard(&m_Lock);
    Node*& head = capture ? m_CapturePins : m_RenderPins;
    node->Next = head;
    head = node;
    return STATUS_SUCCESS;
}

// Searches both lists, unlinks the first node for the pin and frees it after the lock is dropped;
// a pin not listed is ignored.
void AudioFilterInstance::RemovePin(PKSPIN pin) {
    Node* found = nullptr;
    {
        QueuedSpinLockGuard guard(&m_Lock);
        for (Node** head : {&m_CapturePins, &m_RenderPins}) {
            for (Node** link = head; *link != nullptr && found == nullptr; link = &(*link)->Next) {
                if ((*link)->Pin == pin) {
                    found = *link;
                    *link = found->Next;
                    break;
                }
            }
        }
    }
    if (found != nullptr) {
        ExFreePoolWithTag(found, kObjectPoolTag);
    }
}

// True as soon as any listed pin with an AudioPin context reports a running stream; pins without a
// context are skipped.
bool AudioFilterInstance::IsAnyPinActive() {
    QueuedSpinLockGuard guard(&m_Lock);
    for (Node* head : {m_CapturePins, m_RenderPins}) {
        for (Node* node = head; node != nullptr; node = node->Next) {
            AudioPin* pin = AudioPin::FromKsPin(node->Pin);
            if (pin != nullptr && pin->IsStreamRunning()) {
                return true;
            }
        }
    }
    return false;
}

// ---- the common part -----------------------------------------------------------

AudioPin::AudioPin(PKSPIN pin) : m_Pin(pin), m_Host(AudioHostOf(KsPinGetDevice(pin))) {
    KeInitializeSpinLock(&m_ProcessLock);
}

// Only the clock reference is released here; the format copy belongs to the pin's bag.
AudioPin::~AudioPin() {
    ReleaseClock();
}

// Makes a zeroed 40-byte block and copies only the bytes the tag names, so a PCM format (18 bytes)
// leaves the extensible part zero. The new copy joins the bag under the pin's control mutex before
// the old one is removed and freed, so a failure keeps the old copy and m_Format never points at
// freed memory.
WAVEFORMATEXTENSIBLE* AudioPin::CopyConnectionFormat() {
    ULONG bytes = 0;
    const WAVEFORMATEX* wave = WaveFormatOf(m_Pin->ConnectionFormat, &bytes);
    const ULONG copy = wave != nullptr ? WaveFormatCopyBytes(wave) : 0;
    if (copy == 0 || bytes < copy) {
        return nullptr;
    }
    auto* block = static_cast<WAVEFORMATEXTENSIBLE*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(WAVEFORMATEXTENSIBLE), kFormatPoolTag));
    if (block == nullptr) {
        return nullptr;
    }
    RtlZeroMemory(block, sizeof(WAVEFORMATEXTENSIBLE));
    RtlCopyMemory(block, wave, copy);
    KsPinAcquireControl(m_Pin);
    const NTSTATUS status = KsAddItemToObjectBag(m_Pin->Bag, block, FreeFormatCopy);
    if (NT_SUCCESS(status) && m_Format != nullptr) {
        KsRemoveItemFromObjectBag(m_Pin->Bag, m_Format, TRUE);
    }
    KsPinReleaseControl(m_Pin);
    if (!NT_SUCCESS(status)) {
        FreeFormatCopy(block);
        return nullptr;
    }
    m_Format = block;
    return block;
}

// Bytes per sample from the copy's bits, rounded up: 24 bits gives 3; 0 before any copy exists.
ULONG AudioPin::SampleBytes() const {
    return m_Format != nullptr ? (m_Format->Format.wBitsPerSample + 7u) / 8u : 0;
}

// Drops any earlier reference first, so repeated acquires hold one clock at most; without a clock
// m_Clock stays null and capture stamps time 0.
void AudioPin::TakeClock() {
    ReleaseClock();
    if (!NT_SUCCESS(KsPinGetReferenceClockInterface(m_Pin, &m_Clock))) {
        m_Clock = nullptr;
    }
}

void AudioPin::ReleaseClock() {
    if (m_Clock != nullptr) {
        m_Clock->Release();
        m_Clock = nullptr;
    }
}

// Base time for GetPosition's extrapolation of a capture pin's play offset.
void AudioPin::StampPositionTime() {
    InterlockedExchange64(&m_PositionTime, Now100ns());
}

// Keeps the old value when the description cannot be found.
void AudioPin::RefreshFirstChannel() {
    if (const EndpointDescription* description = DescriptionOf(m_Pin)) {
        m_FirstChannel = description->FirstChannel;
    }
}

void AudioPin::GetPosition(KSAUDIO_POSITION* position) {
    ULONGLONG play = static_cast<ULONGLONG>(ReadAcquire64(&m_PlayOffset));
    const ULONGLONG write = static_cast<ULONGLONG>(ReadAcquire64(&m_WriteOffset));
    // A stopped device moves no data: a capture pin's position runs on by
    // the clock, up to what was handed out.
    if (IsCapture() && !(m_Host != nullptr && m_Host->IsPnpStarted()) && m_Format != nullptr) {
        // E.g. 192000 bytes per second over 5,000,000 units (half a second) adds 96000 bytes, and
        // the sum is then capped at the write offset.
        const LONGLONG elapsed = Now100ns() - ReadAcquire64(&m_PositionTime);
        if (elapsed > 0) {
            play +=
                static_cast<ULONGLONG>(m_Format->Format.nAvgBytesPerSec) * static_cast<ULONGLONG>(elapsed) / 10000000u;
        }
        if (play > write) {
            play = write;
        }
    }
    position->PlayOffset = play;
    position->WriteOffset = write;
}

// The time is stamped first, so extrapolation restarts from the new offsets. The write offset is
// rounded down to a whole block, 1003 with block align 4 becoming 1000; the play offset is stored
// as given.
void AudioPin::SetPosition(const KSAUDIO_POSITION& position) {
    StampPositionTime();
    ULONGLONG write = position.WriteOffset;
    if (m_Format != nullptr && m_Format->Format.nBlockAlign != 0) {
        write -= write % m_Format->Format.nBlockAlign;
    }
    InterlockedExchange64(&m_PlayOffset, static_cast<LONG64>(position.PlayOffset));
    InterlockedExchange64(&m_WriteOffset, static_cast<LONG64>(write));
}

// ---- dispatch ----------------------------------------------------------------

namespace {

template <class Pin>
NTSTATUS CreatePin(PKSPIN pin) {
    // Pins are refused with STATUS_INSUFFICIENT_RESOURCES while IsReadyForPins fails, for instance
    // while an endpoint rebuild is pending.
    AudioHost* host = AudioHostOf(KsPinGetDevice(pin));
    if (!IsReadyForPins(host)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Pin* object = nullptr;
    NTSTATUS status = NewBagObject(pin, &object, pin);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The context holds the AudioPin base, which FromKsPin and the dispatch functions cast back to
    // the derived type.
    pin->Context = static_cast<AudioPin*>(object);
    AudioFilterInstance* instance = AudioFilterInstance::FromKsFilter(KsPinGetParentFilter(pin));
    // A creation that fails leaves nothing listed or counted: the bag takes
    // the object, and the class driver calls no Close.
    if (object->CopyConnectionFormat() == nullptr || instance == nullptr) {
        pin->Context = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = object->Setup(instance);
    if (!NT_SUCCESS(status)) {
        pin->Context = nullptr;
        return status;
    }
    // Counted only after Setup succeeds, matching the PinClosed in ClosePin.
    instance->PinOpened();
    return STATUS_SUCCESS;
}

template <class Pin>
Pin* PinObject(PKSPIN pin) {
    return static_cast<Pin*>(AudioPin::FromKsPin(pin));
}

template <class Pin>
NTSTATUS ClosePin(PKSPIN pin, PIRP) {
    // Close runs only when creation left a context; the filter's count is lowered whenever the
    // filter instance is found.
    Pin* object = PinObject<Pin>(pin);
    AudioFilterInstance* instance = AudioFilterInstance::FromKsFilter(KsPinGetParentFilter(pin));
    if (object != nullptr) {
        object->Close(instance);
    }
    if (instance != nullptr) {
        instance->PinClosed();
    }
    return STATUS_SUCCESS;
}

// With no old format, as at creation, only the check runs and the copy is left to creation. A
// later change needs a stopped pin and a fresh copy of the new format.
NTSTATUS SetDataFormat(PKSPIN pin, bool render, PKSDATAFORMAT oldFormat, const KSDATARANGE* range) {
    const NTSTATUS status = CheckPinFormat(AudioHostOf(KsPinGetDevice(pin)), render, pin->ConnectionFormat, range);
    if (!NT_SUCCESS(status) || oldFormat == nullptr) {
        return status;
    }
    AudioPin* object = AudioPin::FromKsPin(pin);
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (object->State() != KSSTATE_STOP) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return object->CopyConnectionFormat() != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CapturePinCreate(PKSPIN pin, PIRP) {
    return CreatePin<CapturePin>(pin);
}
NTSTATUS RenderPinCreate(PKSPIN pin, PIRP) {
    return CreatePin<RenderPin>(pin);
}
NTSTATUS CapturePinClose(PKSPIN pin, PIRP irp) {
    return ClosePin<CapturePin>(pin, irp);
}
NTSTATUS RenderPinClose(PKSPIN pin, PIRP irp) {
    return ClosePin<RenderPin>(pin, irp);
}
// Without a context the request waits with STATUS_PENDING.
NTSTATUS CapturePinProcess(PKSPIN pin) {
    CapturePin* object = PinObject<CapturePin>(pin);
    return object != nullptr ? object->Process() : STATUS_PENDING;
}
NTSTATUS RenderPinProcess(PKSPIN pin) {
    RenderPin* object = PinObject<RenderPin>(pin);
    return object != nullptr ? object->Process() : STATUS_PENDING;
}
// Reset stops the stream, drops the pin's held frames and zeroes both offsets.
void CapturePinReset(PKSPIN pin) {
    if (CapturePin* object = PinObject<CapturePin>(pin)) {
        object->Stop();
    }
}
void RenderPinReset(PKSPIN pin) {
    if (RenderPin* object = PinObject<RenderPin>(pin)) {
        object->Stop();
    }
}
NTSTATUS CaptureSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                              const KSATTRIBUTE_LIST*) {
    return SetDataFormat(pin, false, oldFormat, range);
}
NTSTATUS RenderSetDataFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM, const KSDATARANGE* range,
                             const KSATTRIBUTE_LIST*) {
    return SetDataFormat(pin, true, oldFormat, range);
}
// A pin without a context refuses every state change.
NTSTATUS CaptureSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    CapturePin* object = PinObject<CapturePin>(pin);
    return object != nullptr ? object->SetDeviceState(to, from) : STATUS_INVALID_DEVICE_STATE;
}
NTSTATUS RenderSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    RenderPin* object = PinObject<RenderPin>(pin);
    return object != nullptr ? object->SetDeviceState(to, from) : STATUS_INVALID_DEVICE_STATE;
}

AudioPin* PinOfRequest(PIRP irp) {
    return AudioPin::FromKsPin(KsGetPinFromIrp(irp));
}

// The property's minimum data size is a KSAUDIO_POSITION, so the buffer can be written as one.
NTSTATUS GetAudioPosition(PIRP irp, PKSIDENTIFIER, PVOID data) {
    AudioPin* pin = PinOfRequest(irp);
    if (pin == nullptr) {
        return STATUS_INVALID_PARAMETER_1;
    }
    pin->GetPosition(static_cast<KSAUDIO_POSITION*>(data));
    irp->IoStatus.Information = sizeof(KSAUDIO_POSITION);
    return STATUS_SUCCESS;
}

NTSTATUS SetAudioPosition(PIRP irp, PKSIDENTIFIER, PVOID data) {
    AudioPin* pin = PinOfRequest(irp);
    if (pin == nullptr) {
        return STATUS_INVALID_PARAMETER_1;
    }
    pin->SetPosition(*static_cast<const KSAUDIO_POSITION*>(data));
    return STATUS_SUCCESS;
}

// Position is the only pin property, with both get and set handlers.
const KSPROPERTY_ITEM kAudioProperties[] = {
    {KSPROPERTY_AUDIO_POSITION, GetAudioPosition, sizeof(KSPROPERTY), sizeof(KSAUDIO_POSITION), SetAudioPosition,
     nullptr, 0, nullptr, nullptr, 0},
};
const KSPROPERTY_SET kPinPropertySets[] = {
    {&KSPROPSETID_Audio, 1, kAudioProperties, 0, nullptr},
};

}  // namespace

const KSAUTOMATION_TABLE AudioPinAutomation = {
    1, sizeof(KSPROPERTY_ITEM), kPinPropertySets, 0, 0, nullptr, 0, 0, nullptr,
};

// Slots in KSPIN_DISPATCH order: create, close, process, reset, set format, set state; connect,
// disconnect, clock and allocator are left empty.
const KSPIN_DISPATCH CapturePinDispatch = {
    CapturePinCreate,      CapturePinClose, CapturePinProcess, CapturePinReset, CaptureSetDataFormat,
    CaptureSetDeviceState, nullptr,         nullptr,           nullptr,         nullptr,
};
const KSPIN_DISPATCH RenderPinDispatch = {
    RenderPinCreate,      RenderPinClose, RenderPinProcess, RenderPinReset, RenderSetDataFormat,
    RenderSetDeviceState, nullptr,        nullptr,          nullptr,        nullptr,
};

// The context is taken as the filter, whose device yields the host; the render flag alone tells
// the two handlers apart.
NTSTATUS CaptureIntersect(PVOID context, PIRP, KSP_PIN*, PKSDATARANGE callerRange, PKSDATARANGE descriptorRange,
                          ULONG bufferSize, PVOID data, PULONG dataSize) {
    AudioHost* host = AudioHostOf(KsFilterGetDevice(static_cast<PKSFILTER>(context)));
    return IntersectAudioRange(host, false, callerRange, descriptorRange, bufferSize, data, dataSize);
}

NTSTATUS RenderIntersect(PVOID context, PIRP, KSP_PIN*, PKSDATARANGE callerRange, PKSDATARANGE descriptorRange,
                         ULONG bufferSize, PVOID data, PULONG dataSize) {
    AudioHost* host = AudioHostOf(KsFilterGetDevice(static_cast<PKSFILTER>(context)));
    return IntersectAudioRange(host, true, callerRange, descriptorRange, bufferSize, data, dataSize);
}

// ---- capture ---------------------------------------------------------------------

CapturePin::CapturePin(PKSPIN pin) : AudioPin(pin) {
    KeInitializeSpinLock(&m_EdgeLock);
}

// After a close both members are already null; the scratch check skips the freed block.
CapturePin::~CapturePin() {
    PeriodicTimer::Release(m_Timer, kObjectPoolTag);
    if (m_Scratch != nullptr) {
        ExFreePoolWithTag(m_Scratch, kObjectPoolTag);
    }
}

// Each tick tries processing on the calling thread rather than asynchronously.
void CapturePin::TimerCallback(PVOID context) {
    KsPinAttemptProcessing(static_cast<PKSPIN>(context), FALSE);
}

NTSTATUS CapturePin::Setup(AudioFilterInstance* instance) {
    DeviceModel* model = m_Host->GetModel();
    ULONG inputs = 0;
    ULONG outputs = 0;
    model->GetMaxChannels(&inputs, &outputs);
    // Scratch size is pin buffer frames times the model's output channel count times 4 bytes: 1024
    // frames and 2 channels make 8192 bytes.
    m_ScratchBytes = model->GetPinBufferFrames() * outputs * 4;
    m_Scratch = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, m_ScratchBytes, kObjectPoolTag));
    if (m_Scratch == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(m_Scratch, m_ScratchBytes);
    // The timer gets the KSPIN as context, which TimerCallback passes back to
    // KsPinAttemptProcessing.
    m_Timer = NewPoolObject<PeriodicTimer>(kObjectPoolTag, m_Host, kPinTimerPeriodMs, TimerCallback, m_Pin);
    if (m_Timer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (const EndpointDescription* description = DescriptionOf(m_Pin)) {
        SetChannels(description->FirstChannel, description->ChannelCount);
    }
    m_Instance = instance;
    // The pin joins the capture list last, once every resource it needs exists.
    return instance->AddPin(m_Pin, true);
}

// A close that no stop came before frees the stream as the stop does: under
// the process lock, so that processing still under way never finds it gone.
void CapturePin::Close(AudioFilterInstance* instance) {
    PeriodicTimer* timer = nullptr;
    {
        QueuedSpinLockGuard guard(&m_ProcessLock);
        if (m_Stream != nullptr) {
            // ForgetStream receives m_Stream through the lambda handed to the manager.
            m_Host->GetStreamManager()->UnregisterCaptureStream(m_Stream, [this] { ForgetStream(&m_Stream); });
        }
        // The timer is taken out under the lock, so processing, which reads m_Timer under the same
        // lock, never sees it after release.
        timer = m_Timer;
        m_Timer = nullptr;
    }
    // A tick of the timer may still be queued: the last one frees it.
    PeriodicTimer::Release(timer, kObjectPoolTag);
    if (instance != nullptr) {
        instance->RemovePin(m_Pin);
    }
    if (m_Scratch != nullptr) {
        ExFreePoolWithTag(m_Scratch, kObjectPoolTag);
        m_Scratch = nullptr;
    }
}

// Needs a format copy and a registered stream. The configuration is refreshed and the first
// channel reread before the stream is set to the client's sample size, channel count and first
// channel, with the manager's minimum buffer frames.
HRESULT CapturePin::Configure() {
    StreamManager* manager = m_Host != nullptr ? m_Host->GetStreamManager() : nullptr;
    if (m_Format == nullptr || m_Stream == nullptr || manager == nullptr) {
        return E_FAIL;
    }
    manager->GetConfiguration(&m_Configuration);
    RefreshFirstChannel();
    return m_Stream->ConfigureClientStream(m_Configuration, manager->GetMinimumBufferFrames(), SampleBytes(),
                                           FormatChannels(), m_FirstChannel);
}

void CapturePin::OnPeriodComplete(StreamHeader*) {
    BufferComplete();
}

void CapturePin::OnConfigurationChange(StreamHeader*, ULONG) {
    Configure();
}

void CapturePin::OnStatus(StreamHeader*, ULONG flags) {
    if (flags & kStreamStatusRestart) {
        InterlockedExchange(&m_RestartRequested, 1);
    }
}

// E.g. 4096 bytes of 4-byte samples in 2 channels give 512 frames; 0 when sample size or channels
// are unknown.
ULONG CapturePin::FramesOf(ULONG bytes) const {
    const ULONG sampleBytes = SampleBytes();
    const ULONG channels = FormatChannels();
    return sampleBytes != 0 && channels != 0 ? bytes / sampleBytes / channels : 0;
}

// The scratch takes the minimum buffer (as much of it as the scratch holds).
void CapturePin::HandScratch() {
    const ULONG blockAlign = BlockAlign();
    ULONG frames = m_MinimumFrames;
    if (blockAlign == 0) {
        return;
    }
    // E.g. a minimum of 512 frames at block align 8 needs 4096 bytes; a 2048-byte scratch limits
    // it to 256 frames. The pending count assumes the stream fills all of it.
    if (frames * blockAlign > m_ScratchBytes) {
        frames = m_ScratchBytes / blockAlign;
    }
    m_ScratchPending = frames * blockAlign;
    m_BufferSlot = m_Scratch;
    m_Stream->SetBuffer(&m_BufferSlot, frames);
}

// The stream starts only when its frame count reaches the minimum.
void CapturePin::StartStream() {
    if (m_Stream->Frames >= m_MinimumFrames) {
        m_Host->GetStreamManager()->SetClientStreamRunning(m_Stream, true);
    }
}

// The stream restarts with the oldest buffer still held, else the leading
// edge's; with neither it stays stopped.
void CapturePin::RestartStream(PKSSTREAM_POINTER leading) {
    PKSSTREAM_POINTER first = KsPinGetFirstCloneStreamPointer(m_Pin);
    PKSSTREAM_POINTER buffer = first != nullptr ? first : leading;
    if (buffer == nullptr) {
        return;
    }
    // A buffer shorter than the minimum is not given to the stream: the scratch takes the data and
    // BufferComplete copies it over.
    const ULONG frames = FramesOf(buffer->Offset->Remaining);
    m_MinimumFrames = m_Host->GetStreamManager()->GetMinimumBufferFrames();
    m_ScratchOffset = 0;
    if (frames < m_MinimumFrames) {
        HandScratch();
    } else {
        m_ScratchPending = 0;
        m_BufferSlot = buffer->Offset->Data;
        m_Stream->SetBuffer(&m_BufferSlot, frames);
    }
    StartStream();
}

NTSTATUS CapturePin::Process() {
    // A device past Started or with a rebuild pending fails processing with
    // STATUS_DEVICE_NOT_CONNECTED before any lock is taken.
    if (m_Host == nullptr || m_Host->IsPastStarted() || m_Host->IsEndpointRebuildPending()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    QueuedSpinLockGuard guard(&m_ProcessLock);
    if (State() != KSSTATE_RUN || m_Stream == nullptr) {
        return STATUS_PENDING;
    }
    StreamManager* manager = m_Host->GetStreamManager();
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
    // With no frame queued, the timer keeps processing coming back.
    if (leading == nullptr && !m_Timer->IsActive()) {
        m_Timer->Start(0);
    }
    // A restart asked for by OnStatus stops the stream; RestartStream below starts it again from a
    // held buffer.
    if (InterlockedExchange(&m_RestartRequested, 0) != 0) {
        manager->SetClientStreamRunning(m_Stream, false);
    }
    if (leading == nullptr) {
        // Every buffer the client gave may be held already: a stream stopped
        // for a restart goes on with the oldest, or nothing would ever
        // complete them.
        if (!m_Stream->IsRunning()) {
            RestartStream(nullptr);
        }
        return STATUS_SUCCESS;
    }
    // Takes every queued frame: each pass clones the edge and advances it, and the loop ends when
    // a take fails; STATUS_DEVICE_NOT_READY means the queue ran dry and counts as success.
    for (;;) {
        if (m_Timer->IsActive()) {
            m_Timer->Stop();
        }
        if (!m_Stream->IsRunning()) {
            RestartStream(leading);
        }
        const NTSTATUS taken = TakeLeadingEdge(leading, nullptr);
        if (!NT_SUCCESS(taken)) {
            return taken == STATUS_DEVICE_NOT_READY ? STATUS_SUCCESS : taken;
        }
    }
    return STATUS_SUCCESS;
}

// Inside the tick: the stream filled its buffer.
void CapturePin::BufferComplete() {
    // Runs from OnPeriodComplete; a stopped or missing stream completes nothing.
    if (m_Stream == nullptr || !m_Stream->IsRunning()) {
        return;
    }
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin);
    // No client buffer is held: the data goes into the scratch and the timer waits for one.
    if (clone == nullptr) {
        HandScratch();
        m_Timer->Start(0);
        return;
    }
    const ULONG cloneBytes = clone->Offset->Remaining;
    // Scratch bytes go into the oldest clone first. Clone 3000 bytes, 4096 pending: 3000 copied,
    // 1096 moved to the scratch's front, the clone is full and completes; the recursive call then
    // copies the 1096 into the next clone and, that clone not full, hands the scratch again.
    if (m_ScratchPending != 0) {
        const ULONG room = cloneBytes > m_ScratchOffset ? cloneBytes - m_ScratchOffset : 0;
        const ULONG copied = m_ScratchPending < room ? m_ScratchPending : room;
        RtlCopyMemory(clone->Offset->Data + m_ScratchOffset, m_Scratch, copied);
        RtlMoveMemory(m_Scratch, m_Scratch + copied, m_ScratchPending - copied);
        m_ScratchPending -= copied;
        m_ScratchOffset += copied;
        if (m_ScratchOffset < cloneBytes) {
            HandScratch();
            return;
        }
        m_ScratchOffset = 0;
    }

    // The presentation time is the clock's time at completion; without a clock it is 0 and the
    // validity flags are left alone.
    PKSSTREAM_HEADER header = clone->StreamHeader;
    header->Duration = 0;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    if (m_Clock != nullptr) {
        header->PresentationTime.Time = m_Clock->GetTime();
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
    } else {
        header->PresentationTime.Time = 0;
    }
    // The play offset advances by the whole clone, and deleting the clone completes its frame.
    InterlockedExchangeAdd64(&m_PlayOffset, cloneBytes);
    KsStreamPointerDelete(clone);

    // Without a held clone the next frame is taken from the leading edge.
    PKSSTREAM_POINTER next = KsPinGetFirstCloneStreamPointer(m_Pin);
    if (next == nullptr) {
        PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (leading != nullptr) {
            TakeLeadingEdge(leading, &next);
        }
    }
    if (next == nullptr) {
        HandScratch();
        m_Timer->Start(0);
        return;
    }
    if (m_ScratchPending != 0) {
        BufferComplete();
        return;
    }
    // A short next buffer goes through the scratch as in RestartStream.
    const ULONG frames = FramesOf(next->Offset->Remaining);
    if (frames < m_MinimumFrames) {
        HandScratch();
    } else {
        m_BufferSlot = next->Offset->Data;
        m_Stream->SetBuffer(&m_BufferSlot, frames);
    }
    // The new buffer's start becomes the base of position extrapolation, and processing is asked
    // to run asynchronously.
    StampPositionTime();
    KsPinAttemptProcessing(m_Pin, TRUE);
}

// Clones the leading edge's frame and moves the edge past it. Processing and
// the tick both take frames from the edge: the lock keeps one frame from
// being taken twice. A failed advance (the last frame taken) still counts
// as taken.
NTSTATUS CapturePin::TakeLeadingEdge(PKSSTREAM_POINTER leading, PKSSTREAM_POINTER* clone) {
    QueuedSpinLockGuard guard(&m_EdgeLock);
    PKSSTREAM_POINTER taken = nullptr;
    NTSTATUS status = KsStreamPointerClone(leading, nullptr, 0, &taken);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (clone != nullptr) {
        *clone = taken;
    }
    // The write offset counts every byte handed to the stream side, whether or not the advance
    // succeeds.
    const ULONG bytes = leading->Offset->Remaining;
    InterlockedExchangeAdd64(&m_WriteOffset, bytes);
    return KsStreamPointerAdvanceOffsets(leading, 0, bytes, FALSE);
}

NTSTATUS CapturePin::ReleaseClones() {
    // Frames are returned empty; past Started they also carry STATUS_DEVICE_NOT_CONNECTED.
    const bool gone = IsPastStarted();
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin)) {
        clone->StreamHeader->DataUsed = 0;
        if (gone) {
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        }
        KsStreamPointerDelete(clone);
    }
    m_ScratchPending = 0;
    m_ScratchOffset = 0;
    return STATUS_SUCCESS;
}

// Both offsets restart from 0 for the next run.
void CapturePin::Stop() {
    if (m_Stream != nullptr && m_Stream->IsRunning()) {
        m_Host->GetStreamManager()->SetClientStreamRunning(m_Stream, false);
    }
    ReleaseClones();
    InterlockedExchange64(&m_PlayOffset, 0);
    InterlockedExchange64(&m_WriteOffset, 0);
}

NTSTATUS CapturePin::SetDeviceState(KSSTATE to, KSSTATE from) {
    // The state is stored before acting, so Process, which checks for RUN, sees the new state.
    InterlockedExchange(&m_State, to);
    StreamManager* manager = m_Host->GetStreamManager();
    switch (to) {
        // Stop also releases clones; the stream is unregistered under the process lock so
        // processing cannot use it meanwhile.
        case KSSTATE_STOP: {
            Stop();
            const NTSTATUS status = ReleaseClones();
            if (m_Stream != nullptr) {
                ReleaseClock();
                QueuedSpinLockGuard guard(&m_ProcessLock);
                manager->UnregisterCaptureStream(m_Stream, [this] { ForgetStream(&m_Stream); });
            }
            return status;
        }
        case KSSTATE_ACQUIRE:
            // ACQUIRE from PAUSE is a downward step and only returns held frames.
            if (from != KSSTATE_STOP) {
                return ReleaseClones();
            }
            TakeClock();
            if (m_Stream == nullptr) {
                auto* stream = static_cast<ClientStreamBuffer*>(
                    ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(ClientStreamBuffer), kObjectPoolTag));
                if (stream == nullptr) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                // Zeroed before InitClientStream, then added to the manager and only then
                // published to m_Stream.
                RtlZeroMemory(static_cast<void*>(stream), sizeof(ClientStreamBuffer));
                stream->InitClientStream(this);
                manager->AddCaptureStream(stream);
                PublishStream(&m_Stream, stream);
            }
            Configure();
            return STATUS_SUCCESS;
        case KSSTATE_PAUSE:
            // Leaving RUN stops the timer and the client stream before frames are released.
            if (from == KSSTATE_RUN) {
                m_Timer->Stop();
                if (m_Stream != nullptr) {
                    manager->SetClientStreamRunning(m_Stream, false);
                }
            }
            return ReleaseClones();
        case KSSTATE_RUN:
            // Entering RUN starts processing at once; its status is not passed on.
            Process();
            return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

// ---- render ----------------------------------------------------------------------

RenderPin::RenderPin(PKSPIN pin) : AudioPin(pin) {
    KeInitializeSpinLock(&m_CompletionLock);
}

RenderPin::~RenderPin() = default;

// The stream keeps its own first channel, updated under the stream's lock.
void RenderPin::SetFirstChannel(ULONG channel) {
    AudioPin::SetFirstChannel(channel);
    if (m_Stream != nullptr) {
        QueuedSpinLockGuard guard(&m_Stream->Lock);
        m_Stream->FirstChannel = channel;
    }
}

NTSTATUS RenderPin::Setup(AudioFilterInstance* instance) {
    if (const EndpointDescription* description = DescriptionOf(m_Pin)) {
        SetChannels(description->FirstChannel, description->ChannelCount);
    }
    // Pin 1 is the compressed pin, as ValidateWaveFormat also assumes.
    m_Compressed = m_Pin->Id == 1 ? 1 : 0;
    m_Instance = instance;
    return instance->AddPin(m_Pin, false);
}

// As the capture pin's close: the stream goes under the process lock.
void RenderPin::Close(AudioFilterInstance* instance) {
    {
        QueuedSpinLockGuard guard(&m_ProcessLock);
        if (m_Stream != nullptr) {
            m_Host->GetStreamManager()->UnregisterPinStream(m_Stream, [this] { ForgetStream(&m_Stream); });
        }
    }
    if (instance != nullptr) {
        instance->RemovePin(m_Pin);
    }
    // A configuration on the passthrough plane gives up the exclusive claim on close.
    if (m_Configuration.PassthroughPlane && m_Host->GetModel() != nullptr) {
        m_Host->GetModel()->SetPinExclusive(FALSE);
    }
}

HRESULT RenderPin::Configure() {
    StreamManager* manager = m_Host != nullptr ? m_Host->GetStreamManager() : nullptr;
    if (m_Format == nullptr || m_Stream == nullptr || manager == nullptr) {
        return E_FAIL;
    }
    // A compressed pin needs an idle device and claims the model exclusively.
    if (m_Compressed) {
        if (!IsDeviceIdle(m_Host)) {
            return E_FAIL;
        }
        m_Host->GetModel()->SetPinExclusive(TRUE);
    }
    manager->GetConfiguration(&m_Configuration);
    RefreshFirstChannel();
    // A running stream is not reconfigured.
    if (m_Stream->IsRunning()) {
        return E_FAIL;
    }
    QueuedSpinLockGuard guard(&m_Stream->Lock);
    // The generation is taken even when the size check below refuses the stream.
    m_Stream->Generation = m_Configuration.Generation;
    if (m_Configuration.MaximumBufferFrames < 64) {
        return E_FAIL;
    }
    m_Stream->SampleBytes = SampleBytes();
    // Starts at 64 frames; Process sets the real count for each submission. With a format channel
    // count the stream is interleaved with it, else it takes the configuration's output channels.
    m_Stream->Frames = 64;
    m_Stream->Interleaved = FormatChannels() != 0 ? 1 : 0;
    m_Stream->Channels = FormatChannels() != 0 ? FormatChannels() : m_Configuration.OutputChannels;
    m_Stream->FirstChannel = m_FirstChannel;
    return S_OK;
}

// Completes the oldest held frame and clears the outstanding count.
void RenderPin::FinishClone() {
    InterlockedExchange(&m_Outstanding, 0);
    if (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin)) {
        KsStreamPointerDelete(clone);
    }
}

// Outstanding counts the held frame's bytes not yet played. A 4096-byte frame played as two
// 2048-byte slices reaches 0 on the second, and FinishClone completes it; a slice past the count
// finishes it too.
void RenderPin::Played(ULONG bytes) {
    InterlockedExchangeAdd64(&m_PlayOffset, bytes);
    const LONG played = static_cast<LONG>(bytes);
    if (InterlockedExchangeAdd(&m_Outstanding, -played) - played <= 0) {
        FinishClone();
    }
}

void RenderPin::OnConfigurationChange(StreamHeader*, ULONG) {
    Configure();
}

// Inside the tick, once the submitted block is in the output ring. Counts
// only a submission the engine has written: one still pending (the engine
// asked for another tick to place it) keeps its frame and the buffer slot,
// or processing would hand the slot the next frame and complete this one
// while the engine still reads it.
void RenderPin::OnPeriodComplete(StreamHeader*) {
    {
        QueuedSpinLockGuard guard(&m_CompletionLock);
        // Nothing in flight means Process already counted the submission.
        if (ReadAcquire(&m_InFlight) == 0) {
            return;
        }
        ULONG frames = 0;
        {
            QueuedSpinLockGuard stream(&m_Stream->Lock);
            if (m_Stream->SubmissionPending) {
                return;
            }
            frames = m_Stream->Frames;
        }
        // Counted bytes are the submitted frames times block align.
        Played(BlockAlign() * frames);
        InterlockedDecrement(&m_InFlight);
    }
    // Outside RUN the next slice waits for the next run.
    if (State() == KSSTATE_RUN) {
        KsPinAttemptProcessing(m_Pin, TRUE);
    }
}

NTSTATUS RenderPin::Process() {
    // A compressed pin keeps running through an endpoint rebuild; PCM pins wait.
    if (m_Host == nullptr || m_Host->IsPastStarted() || (m_Host->IsEndpointRebuildPending() && !m_Compressed) ||
        State() != KSSTATE_RUN) {
        return STATUS_PENDING;
    }
    StreamManager* manager = m_Host->GetStreamManager();
    QueuedSpinLockGuard guard(&m_ProcessLock);
    if (m_Stream == nullptr) {
        return STATUS_PENDING;
    }
    bool restart = false;
    {
        // The tick sets the flag under the stream's lock.
        QueuedSpinLockGuard stream(&m_Stream->Lock);
        restart = m_Stream->RestartRequested != 0;
        m_Stream->RestartRequested = 0;
    }
    if (restart) {
        manager->StopPinStream(m_Stream);
        // Under the completion lock, so that a tick's count cannot take the
        // count below zero.
        QueuedSpinLockGuard completion(&m_CompletionLock);
        InterlockedExchange(&m_InFlight, 0);
    }
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (leading == nullptr) {
        return STATUS_SUCCESS;
    }
    const ULONG blockAlign = BlockAlign();
    // Each submission carries at most the margin, 512 frames when the configuration gives none.
    const ULONG margin = m_Configuration.MarginFrames != 0 ? m_Configuration.MarginFrames : 512;
    // One submission at a time: the loop runs only while none is in flight.
    while (ReadAcquire(&m_InFlight) == 0) {
        // A new frame is cloned to hold it until its bytes are played, and its size becomes the
        // outstanding count.
        if (ReadAcquire(&m_Outstanding) == 0) {
            PKSSTREAM_POINTER clone = nullptr;
            if (!NT_SUCCESS(KsStreamPointerClone(leading, nullptr, 0, &clone))) {
                break;
            }
            InterlockedExchange(&m_Outstanding, static_cast<LONG>(leading->Offset->Remaining));
        }
        const ULONG remaining = leading->Offset->Remaining;
        ULONG frames = blockAlign != 0 ? remaining / blockAlign : 0;
        if (frames == 0) {
            // Less than one block is left: nothing to play, and the frame
            // must still finish, or processing would come back for ever.
            FinishClone();
            if (!NT_SUCCESS(KsStreamPointerAdvanceOffsets(leading, remaining, 0, TRUE))) {
                return STATUS_SUCCESS;
            }
            continue;
        }
        // E.g. 10000 bytes at block align 8 is 1250 frames, cut to 512: a 4096-byte slice.
        if (frames > margin) {
            frames = margin;
        }
        const ULONG bytes = frames * blockAlign;
        InterlockedExchangeAdd64(&m_WriteOffset, bytes);
        {
            // A pending submission's slot is the engine's until it is written.
            QueuedSpinLockGuard stream(&m_Stream->Lock);
            if (!m_Stream->SubmissionPending) {
                m_BufferSlot = leading->Offset->Data;
                m_Stream->Frames = frames;
                m_Stream->Buffers = &m_BufferSlot;
            }
        }
        InterlockedIncrement(&m_InFlight);
        const HRESULT result = manager->SubmitPinStream(m_Stream);
        // Any result but E_PENDING counts as played now; E_PENDING leaves the slice in flight for
        // OnPeriodComplete to count.
        if (result != E_PENDING) {
            InterlockedDecrement(&m_InFlight);
            Played(bytes);
        }
        // The edge moves past the slice; a failed advance means no more data, and the answer
        // reports whether a submission is still in flight.
        if (!NT_SUCCESS(KsStreamPointerAdvanceOffsets(leading, bytes, 0, FALSE))) {
            return ReadAcquire(&m_InFlight) != 0 ? STATUS_PENDING : STATUS_SUCCESS;
        }
    }
    // Reached with a slice in flight or after a failed clone: the edge is unlocked without
    // ejecting its frame.
    KsStreamPointerUnlock(leading, FALSE);
    return ReadAcquire(&m_InFlight) != 0 ? STATUS_PENDING : STATUS_SUCCESS;
}

// Under the completion lock, so a tick cannot count a slice while the counts are cleared; the play
// offset catches up with the write offset.
void RenderPin::ReleaseClones() {
    QueuedSpinLockGuard guard(&m_CompletionLock);
    const bool gone = IsPastStarted();
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin)) {
        if (gone) {
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        }
        KsStreamPointerDelete(clone);
    }
    InterlockedExchange(&m_InFlight, 0);
    InterlockedExchange(&m_Outstanding, 0);
    InterlockedExchange64(&m_PlayOffset, ReadAcquire64(&m_WriteOffset));
}

// Both offsets are zeroed after ReleaseClones has equalised them.
void RenderPin::Stop() {
    if (m_Stream != nullptr && m_Stream->IsRunning()) {
        m_Host->GetStreamManager()->StopPinStream(m_Stream);
    }
    ReleaseClones();
    InterlockedExchange64(&m_PlayOffset, 0);
    InterlockedExchange64(&m_WriteOffset, 0);
}

NTSTATUS RenderPin::SetDeviceState(KSSTATE to, KSSTATE from) {
    InterlockedExchange(&m_State, to);
    StreamManager* manager = m_Host->GetStreamManager();
    switch (to) {
        case KSSTATE_STOP:
            // As for capture, the stream is unregistered under the process lock.
            Stop();
            if (m_Stream != nullptr) {
                ReleaseClock();
                QueuedSpinLockGuard guard(&m_ProcessLock);
                manager->UnregisterPinStream(m_Stream, [this] { ForgetStream(&m_Stream); });
            }
            return STATUS_SUCCESS;
        case KSSTATE_ACQUIRE:
            if (from != KSSTATE_STOP) {
                ReleaseClones();
                return STATUS_SUCCESS;
            }
            TakeClock();
            if (m_Stream == nullptr) {
                // The manager registers the stream; a null result fails the acquire.
                PublishStream(&m_Stream, manager->RegisterPinStream(this));
                if (m_Stream == nullptr) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
            }
            Configure();
            return STATUS_SUCCESS;
        case KSSTATE_PAUSE:
            if (from == KSSTATE_RUN && m_Stream != nullptr) {
                manager->StopPinStream(m_Stream);
            }
            ReleaseClones();
            return STATUS_SUCCESS;
        case KSSTATE_RUN: {
            // The rate index nearest the format's rate is read until its generation matches the
            // configuration's, then selected until the configuration's generation survives the
            // selection; after 16 tries each the last values stand.
            DeviceModel* model = m_Host->GetModel();
            const ULONG rate = m_Format != nullptr ? m_Format->Format.nSamplesPerSec : 0;
            ULONG index = 0;
            for (int attempt = 0; attempt < kConsistentTries; ++attempt) {
                ULONG generation = 0;
                index = model->GetNearestRateIndex(rate, &generation);
                manager->GetConfiguration(&m_Configuration);
                if (generation == m_Configuration.Generation) {
                    break;
                }
            }
            ULONG applied = 0;
            for (int attempt = 0; attempt < kConsistentTries; ++attempt) {
                applied = manager->SelectRate(index);
                const ULONG generation = m_Configuration.Generation;
                manager->GetConfiguration(&m_Configuration);
                if (generation == m_Configuration.Generation) {
                    break;
                }
            }
            // Unsuccessful when the selected rate differs from the listed rate at the index, or
            // the index lies past the rate count; processing is attempted either way.
            const bool listed = index < m_Configuration.RateCount && m_Configuration.Rates[index] == applied;
            KsPinAttemptProcessing(m_Pin, TRUE);
            return listed ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        }
    }
    return STATUS_INVALID_PARAMETER;
}
