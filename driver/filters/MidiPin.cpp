/*
 * Kernel-streaming pin callbacks for the MIDI filters, in two kinds. A capture pin clones empty
 * frames off its leading edge, one clone per event, and fills them from its router in-port; a
 * render pin walks its frames and sends each event to its router out-port. The dispatch tables
 * reach the MidiInPin or MidiOutPin stored in the pin's Context. ACQUIRE from STOP creates the
 * port, RUN and PAUSE switch it on and off, and STOP destroys it. Capture filling runs at passive
 * level, directly or through a device work item, and BeginWork, EndWork and ShutWork keep the port
 * alive while it runs.
 */
#include "filters/MidiPin.h"

#include <cstring>

#include "core/DeviceWorkItem.h"
#include "core/LockGuards.h"
#include "core/ObjectBag.h"
#include "core/PoolTags.h"
#include "filters/MidiFilter.h"
#include "filters/MidiFormats.h"
#include "midi/MidiRouter.h"
#include "midi/UsbMidiCodec.h"

namespace {

// At most this many empty frames are cloned off the leading edge in one Process call.
constexpr ULONG kCaptureFramesAhead = 128;
constexpr ULONG kStandardHeaderBytes = sizeof(KSMUSICFORMAT);
constexpr ULONG kDirectMusicHeaderBytes = sizeof(DMUS_EVENTHEADER);
// A standard short message takes a header and 12 bytes whatever its length.
constexpr ULONG kStandardShortBytes = 12;

// 20 + count padded to a multiple of 8.
ULONG DirectMusicEventBytes(ULONG count) {
    // Rounds the header plus the data up to a multiple of 8: a count of 3 gives 30 & ~7 = 24, and
    // a count of 12 gives 39 & ~7 = 32.
    return (count + 27) & ~ULONG(7);
}

// DirectMusic only when a connection format exists and its subformat matches; any other case,
// including no format at all, counts as standard MIDI.
ULONG FormatOf(PKSPIN pin) {
    return pin->ConnectionFormat != nullptr &&
                   IsEqualGUID(pin->ConnectionFormat->SubFormat, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC)
               ? kMidiFormatDirectMusic
               : kMidiFormatStandard;
}

MidiFilterInstance* InstanceOf(PKSPIN pin) {
    return MidiFilterInstance::FromKsFilter(KsPinGetParentFilter(pin));
}

// Pin Create of both kinds.
template <class PinType>
NTSTATUS CreateMidiPin(PKSPIN pin, bool capture) {
    // Every refusal, whether from a missing host, an unstarted device or an unstarted PnP state,
    // reports STATUS_INSUFFICIENT_RESOURCES.
    MidiHost* host = MidiHostOf(KsPinGetDevice(pin));
    if (host == nullptr || !host->IsDeviceStarted() || !host->IsPnpStarted()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    MidiFilterInstance* instance = InstanceOf(pin);
    MidiFilter* filter = MidiFilter::FromKsFilter(KsPinGetParentFilter(pin));
    if (instance == nullptr || filter == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PinType* object = nullptr;
    NTSTATUS status = NewBagObject(pin, &object, pin, FormatOf(pin));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Stored as the base pointer; each callback below casts what FromKsPin returns back to the
    // kind its dispatch table was built for.
    pin->Context = static_cast<MidiPinBase*>(object);
    status = instance->AddPin(pin, capture);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A negative index leaves the pin without a port, so its ACQUIRE from STOP fails.
    object->SetPortIndex(capture ? filter->InputIndex() : filter->OutputIndex());
    return STATUS_SUCCESS;
}

// Once the instance drops the pin, BeginMidiCaptureWork no longer finds it; a port still left over
// is destroyed by the pin's destructor.
NTSTATUS CloseMidiPin(PKSPIN pin, PIRP) {
    if (MidiFilterInstance* instance = InstanceOf(pin)) {
        instance->RemovePin(pin);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CreateCapturePin(PKSPIN pin, PIRP) {
    NTSTATUS status = CreateMidiPin<MidiInPin>(pin, true);
    if (NT_SUCCESS(status)) {
        auto* capture = static_cast<MidiInPin*>(MidiPinBase::FromKsPin(pin));
        MidiHost* host = MidiHostOf(KsPinGetDevice(pin));
        // The host is not null here, because CreateMidiPin succeeds only after checking it.
        capture->SetEventLimits(host->GetOsVersion());
    }
    return status;
}

NTSTATUS CreateRenderPin(PKSPIN pin, PIRP) {
    return CreateMidiPin<MidiOutPin>(pin, false);
}

// Checks only the pin's current connection format and ignores the proposed one; MIDI and
// DirectMusic subformats pass, anything else gives STATUS_NO_MATCH.
NTSTATUS SetMidiDataFormat(PKSPIN pin, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE*, const KSATTRIBUTE_LIST*) {
    const PKSDATAFORMAT format = pin->ConnectionFormat;
    if (format == nullptr || (!IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_MIDI) &&
                              !IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC))) {
        return STATUS_NO_MATCH;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ProcessCapture(PKSPIN pin) {
    auto* capture = static_cast<MidiInPin*>(MidiPinBase::FromKsPin(pin));
    return capture != nullptr ? capture->Process() : STATUS_DEVICE_NOT_CONNECTED;
}

NTSTATUS ProcessRender(PKSPIN pin) {
    auto* render = static_cast<MidiOutPin*>(MidiPinBase::FromKsPin(pin));
    return render != nullptr ? render->ProcessRender() : STATUS_DEVICE_NOT_CONNECTED;
}

// A pin with no object in its Context accepts every state change.
NTSTATUS SetCaptureState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    auto* capture = static_cast<MidiInPin*>(MidiPinBase::FromKsPin(pin));
    return capture != nullptr ? capture->SetDeviceState(to, from) : STATUS_SUCCESS;
}

NTSTATUS SetRenderState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    auto* render = static_cast<MidiOutPin*>(MidiPinBase::FromKsPin(pin));
    return render != nullptr ? render->SetDeviceState(to, from) : STATUS_SUCCESS;
}

// Carries the pin and host to CaptureWork, which asks the host whether the pin is still listed
// before touching it, since the pin may close while the item waits in the queue.
struct CaptureWorkContext {
    DeviceWorkItem Item;
    PKSPIN Pin;
    MidiHost* Host;
};

}  // namespace

// In KSPIN_DISPATCH order: Create, Close, Process, Reset, SetDataFormat, SetDeviceState, then
// Connect, Disconnect, Clock and Allocator, all left null.
const KSPIN_DISPATCH MidiCapturePinDispatch = {
    CreateCapturePin, CloseMidiPin, ProcessCapture, nullptr, SetMidiDataFormat,
    SetCaptureState,  nullptr,      nullptr,        nullptr, nullptr,
};
const KSPIN_DISPATCH MidiRenderPinDispatch = {
    CreateRenderPin, CloseMidiPin, ProcessRender, nullptr, SetMidiDataFormat,
    SetRenderState,  nullptr,      nullptr,       nullptr, nullptr,
};

// ---- MidiPinBase ------------------------------------------------------------

MidiPinBase::MidiPinBase(PKSPIN pin, ULONG format)
    : m_Pin(pin), m_Format(format), m_Host(MidiHostOf(KsPinGetDevice(pin))) {}

// Null when there is no host or the device has no router; every caller checks for that.
MidiRouter* MidiPinBase::Router() const {
    return m_Host != nullptr ? m_Host->GetMidiRouter() : nullptr;
}

// ---- MidiInPin --------------------------------------------------------------

MidiInPin::MidiInPin(PKSPIN pin, ULONG format) : MidiPinBase(pin, format) {
    KeInitializeSpinLock(&m_CloneLock);
    KeInitializeSpinLock(&m_WorkLock);
    // The idle event starts unsignaled and is set only by the EndWork that brings the user count
    // to zero.
    KeInitializeEvent(&m_WorkIdle, NotificationEvent, FALSE);
}

MidiInPin::~MidiInPin() {
    // STOP precedes the close; a port left by a failed transition goes here.
    if (m_Port != nullptr && Router() != nullptr) {
        Router()->DestroyInPort(m_Port);
    }
    if (m_Clock != nullptr) {
        m_Clock->Release();
    }
}

// DirectMusic allows 44 bytes and one event per pass; standard MIDI allows 256 bytes on Vista and
// later, otherwise 4, and eight events per pass. FillCaptureFrames caps each read at
// m_BytesPerEvent.
void MidiInPin::SetEventLimits(ULONG osVersion) {
    m_OsVersion = osVersion;
    if (m_Format == kMidiFormatDirectMusic) {
        m_BytesPerEvent = 44;
        m_EventsPerPass = 1;
    } else {
        m_BytesPerEvent = osVersion >= NTDDI_VISTA ? 256 : 4;
        m_EventsPerPass = 8;
    }
}

NTSTATUS MidiInPin::SetDeviceState(KSSTATE to, KSSTATE from) {
    MidiRouter* router = Router();
    switch (to) {
        case KSSTATE_STOP:
            // Waits for every holder of BeginWork to leave, so no fill pass is still using the
            // port when it is destroyed below; the frames are cancelled after that.
            ShutWork();
            CancelCaptureFrames();
            if (m_Port != nullptr) {
                if (m_Clock != nullptr) {
                    m_Clock->Release();
                    m_Clock = nullptr;
                }
                if (router != nullptr) {
                    router->DestroyInPort(m_Port);
                }
                WritePointerRelease(&m_Port, static_cast<MidiInPort*>(nullptr));
            }
            return STATUS_SUCCESS;
        case KSSTATE_ACQUIRE:
            // ACQUIRE reached from PAUSE only returns the frames; the port is created only on the
            // way up from STOP.
            if (from != KSSTATE_STOP) {
                CancelCaptureFrames();
                return STATUS_SUCCESS;
            }
            // A clock is optional; without one, WriteCaptureEvent stamps DirectMusic events with
            // the port's time and standard events with no valid time.
            if (!NT_SUCCESS(KsPinGetReferenceClockInterface(m_Pin, &m_Clock))) {
                m_Clock = nullptr;
            }
            WritePointerRelease(&m_Port, router != nullptr && m_PortIndex >= 0
                                             ? router->CreateInPort(this, ULONG(m_PortIndex))
                                             : nullptr);
            if (m_Port == nullptr) {
                // A pin without a port would take frames it can never fill.
                if (m_Clock != nullptr) {
                    m_Clock->Release();
                    m_Clock = nullptr;
                }
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            // Work is let in only after the port exists, so BeginWork never hands out a null port.
            OpenWork();
            return STATUS_SUCCESS;
        case KSSTATE_PAUSE:
            // PAUSE reached from ACQUIRE does nothing; from RUN the port stops delivering before
            // the waiting frames go back.
            if (from == KSSTATE_RUN) {
                if (m_Port != nullptr && router != nullptr) {
                    router->SetInPortActive(m_Port, false);
                }
                CancelCaptureFrames();
            }
            return STATUS_SUCCESS;
        case KSSTATE_RUN:
            // The base from which standard events' TimeDeltaMs is counted.
            m_StartTime = MidiTimeNow();
            if (m_Port != nullptr && router != nullptr) {
                router->SetInPortActive(m_Port, true);
            }
            return STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiInPin::Process() {
    if (IsDeviceGone()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // Its status is what Process returns, whatever the filling below does.
    const NTSTATUS status = TakeCaptureFrames(kCaptureFramesAhead);
    // Processing runs beside state changes: the port is used only as work let
    // in, which a stop waits for before it destroys the port.
    if (MidiInPort* port = BeginWork()) {
        if (port->HasData()) {
            // Above passive level the filling is handed to a work item, which runs CaptureWork at
            // passive level.
            if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
                FillCaptureFrames(port);
            } else {
                QueueCaptureWork(port);
            }
        }
        EndWork();
    }
    return status;
}

NTSTATUS MidiInPin::TakeCaptureFrames(ULONG limit) {
    // Each pass locks the leading edge, clears its DataUsed, clones it with a pointer-sized
    // context that holds this pin, and advances the edge by unlocking it with TRUE. It stops early
    // with success when no frame is left.
    for (ULONG taken = 0; taken < limit; ++taken) {
        PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (edge == nullptr) {
            return STATUS_SUCCESS;  // no more frames
        }
        edge->StreamHeader->DataUsed = 0;
        PKSSTREAM_POINTER clone = nullptr;
        NTSTATUS status = KsStreamPointerClone(edge, nullptr, sizeof(PVOID), &clone);
        if (!NT_SUCCESS(status)) {
            // A failed clone unlocks the edge without advancing it, so that frame is taken again
            // on the next call.
            KsStreamPointerUnlock(edge, FALSE);
            return status;
        }
        *static_cast<MidiInPin**>(clone->Context) = this;
        KsStreamPointerUnlock(clone, FALSE);
        // Each clone is one empty frame waiting for one event.
        KsStreamPointerUnlock(edge, TRUE);
    }
    return STATUS_SUCCESS;
}

// Deletes every clone under the clone lock, so each frame goes back empty; when the device is gone
// it also carries STATUS_DEVICE_NOT_CONNECTED.
void MidiInPin::CancelCaptureFrames() {
    const bool gone = IsDeviceGone();
    QueuedSpinLockGuard guard(&m_CloneLock);
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin)) {
        clone->StreamHeader->DataUsed = 0;
        if (gone) {
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        }
        KsStreamPointerDelete(clone);
    }
}

NTSTATUS MidiInPin::WriteCaptureEvent(PKSSTREAM_POINTER frame, LONGLONG time, const UCHAR* bytes, ULONG count,
                                      ULONG complete) {
    if (frame == nullptr || bytes == nullptr || count == 0) {
        return E_INVALIDARG;
    }
    PKSSTREAM_HEADER header = frame->StreamHeader;
    UCHAR* data = frame->Offset->Data;
    const ULONG room = frame->Offset->Remaining;
    const bool directMusic = m_Format == kMidiFormatDirectMusic;
    ULONG used = 0;
    // Bytes the event takes: DirectMusic with a count of 3 takes 24; a complete standard message
    // takes 8 + 12 = 20; an incomplete one takes count + 8 on Vista and later, otherwise 20.
    if (directMusic) {
        used = DirectMusicEventBytes(count);
    } else if (complete != 0) {
        used = kStandardHeaderBytes + kStandardShortBytes;
    } else {
        used = m_OsVersion >= NTDDI_VISTA ? count + kStandardHeaderBytes : kStandardHeaderBytes + kStandardShortBytes;
    }
    // Checked against what the event needs, not only against an empty frame,
    // so that no client's frame size lets an event run past its end.
    if (data == nullptr || room < used ||
        room < (directMusic ? kDirectMusicHeaderBytes : kStandardHeaderBytes) + count) {
        return E_FAIL;
    }
    // The whole frame is zeroed, which pads a short complete message out to its 12 bytes.
    std::memset(data, 0, room);
    if (directMusic) {
        DMUS_EVENTHEADER event{};
        event.cbEvent = count;
        // dwFlags is DMUS_EVENT_STRUCTURED exactly when complete is 0.
        event.dwFlags = complete != 0 ? 0 : DMUS_EVENT_STRUCTURED;
        std::memcpy(data, &event, sizeof(event));
        std::memcpy(data + kDirectMusicHeaderBytes, bytes, count);
    } else {
        KSMUSICFORMAT event{};
        // Time is in 100-nanosecond units, so a difference of 25,000,000 from m_StartTime gives
        // 2500 ms.
        event.TimeDeltaMs = ULONG(LONG((time - m_StartTime) / 10000));
        event.ByteCount = complete != 0 ? kStandardShortBytes : count;
        std::memcpy(data, &event, sizeof(event));
        std::memcpy(data + kStandardHeaderBytes, bytes, count);
    }
    header->DataUsed = used;
    header->Duration = 0;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    // A reference clock takes precedence; without one only DirectMusic events carry a valid time.
    if (m_Clock != nullptr) {
        header->PresentationTime.Time = m_Clock->GetTime();
        header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    } else if (directMusic) {
        header->PresentationTime.Time = time;
        header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    } else {
        header->PresentationTime.Time = 0;
        header->OptionsFlags = 0;
    }
    // Deleting the clone drops its hold on the frame, which then goes back with DataUsed bytes.
    KsStreamPointerDelete(frame);
    return S_OK;
}

// Returns 0 when the event was written or the port is no longer this pin's, and 1 when the event
// must stay in the ring.
LONG MidiInPin::TryDeliver(MidiInPort* port, LONGLONG time, const UCHAR* bytes, ULONG count, ULONG complete) {
    if (port != ReadPointerAcquire(&m_Port)) {
        return 0;
    }
    // While a fill pass is running, the event is left for that pass rather than written beside it.
    if (ReadAcquire(&m_Busy) != 0) {
        return 1;
    }
    QueuedSpinLockGuard guard(&m_CloneLock);
    PKSSTREAM_POINTER frame = KsPinGetFirstCloneStreamPointer(m_Pin);
    if (frame == nullptr || !NT_SUCCESS(KsStreamPointerLock(frame))) {
        return 1;
    }
    if (WriteCaptureEvent(frame, time, bytes, count, complete) == S_OK) {
        return 0;
    }
    // A frame too small for the event goes back with an error; the event
    // waits in the ring for the next frame.
    frame->StreamHeader->DataUsed = 0;
    KsStreamPointerSetStatusCode(frame, STATUS_BUFFER_TOO_SMALL);
    KsStreamPointerDelete(frame);
    return 1;
}

void MidiInPin::OnDataAvailable(MidiInPort* port) {
    // Work is queued only for the pin's current port, and only while an empty frame is waiting.
    if (port == ReadPointerAcquire(&m_Port) && KsPinGetFirstCloneStreamPointer(m_Pin) != nullptr) {
        QueueCaptureWork(port);
    }
}

void MidiInPin::OnPortConfigurationChanged(MidiInPort* port, ULONG generation) {
    // The pin keeps its port; the router's generation is the one it reports.
    if (port != nullptr) {
        port->AdoptGeneration(generation);
    }
}

void MidiInPin::FillCaptureFrames(MidiInPort* port) {
    if (port == nullptr || port != ReadPointerAcquire(&m_Port)) {
        return;
    }
    // m_Busy counts fill passes running at once; only the first writes, and only when the port is
    // not receiving, while later passes just decide below whether to queue another.
    const LONG busy = InterlockedIncrement(&m_Busy);
    const LONG received = port->GetReceivedCount();
    const bool receiving = port->GetBusyCount() != 0;
    const bool directMusic = m_Format == kMidiFormatDirectMusic;
    if (!receiving && busy == 1) {
        for (ULONG written = 0; written < m_EventsPerPass && port->HasData(); ++written) {
            QueuedSpinLockGuard guard(&m_CloneLock);
            PKSSTREAM_POINTER frame = KsPinGetFirstCloneStreamPointer(m_Pin);
            if (frame == nullptr || !NT_SUCCESS(KsStreamPointerLock(frame))) {
                break;
            }
            // Only what the frame can hold is read from the ring; a frame too
            // small for any event goes back with an error.
            const ULONG room = frame->Offset->Remaining;
            // Smallest event a frame must hold: DirectMusicEventBytes(1) = 24 bytes, or 20 bytes
            // for standard MIDI.
            const ULONG minimum = directMusic ? DirectMusicEventBytes(1) : kStandardHeaderBytes + kStandardShortBytes;
            if (room < minimum) {
                frame->StreamHeader->DataUsed = 0;
                KsStreamPointerSetStatusCode(frame, STATUS_BUFFER_TOO_SMALL);
                KsStreamPointerDelete(frame);
                // The rejected frame still counts against m_EventsPerPass.
                continue;
            }
            // With a DirectMusic room of 44: (44 - 20) & ~7 = 24 bytes. With a standard room of
            // 512 on Vista: 504, later capped to 256 by m_BytesPerEvent.
            ULONG limit = directMusic ? ((room - kDirectMusicHeaderBytes) & ~ULONG(7)) : room - kStandardHeaderBytes;
            if (m_OsVersion < NTDDI_VISTA && !directMusic) {
                limit = kStandardShortBytes;
            }
            limit = limit < m_BytesPerEvent ? limit : m_BytesPerEvent;
            UCHAR bytes[256];
            LONGLONG time = 0;
            ULONG complete = 0;
            const LONG read = port->ReadEvent(&time, bytes, limit < sizeof(bytes) ? limit : sizeof(bytes), &complete);
            // The frame is unlocked unchanged, so it stays the first clone for the next pass.
            if (read <= 0) {
                KsStreamPointerUnlock(frame, FALSE);
                break;
            }
            WriteCaptureEvent(frame, time, bytes, ULONG(read), complete);
        }
    }
    InterlockedDecrement(&m_Busy);
    // Queues again when a receive was under way, data is left, or new events arrived during this
    // pass, and a frame is waiting, so that events skipped by a non-first pass are not stranded.
    if ((receiving || port->HasData() || port->GetReceivedCount() != received) &&
        KsPinGetFirstCloneStreamPointer(m_Pin) != nullptr) {
        QueueCaptureWork(port);
    }
}

void MidiInPin::QueueCaptureWork(MidiInPort*) {
    if (m_Host == nullptr) {
        return;
    }
    CaptureWorkContext* work = nullptr;
    // On allocation failure the request is dropped, and the data waits in the port for the next
    // Process or OnDataAvailable.
    if (!NT_SUCCESS(AllocateDeviceWork(m_Host, kMidiCaptureWorkPoolTag, &work))) {
        return;
    }
    work->Pin = m_Pin;
    work->Host = m_Host;
    work->Item.Queue(CaptureWork);
}

// Passive level: fills the pin's frames when it is still open. From
// BeginWork to EndWork the pin cannot stop, so it cannot close either.
void MidiInPin::CaptureWork(PDEVICE_OBJECT, PVOID context) {
    auto* work = static_cast<CaptureWorkContext*>(context);
    // The host lists the pin and calls BeginWork under its locks; a null port means the pin closed
    // or stopped, and the fill is skipped.
    if (MidiInPort* port = work->Host->BeginMidiCaptureWork(work->Pin)) {
        auto* pin = static_cast<MidiInPin*>(MidiPinBase::FromKsPin(work->Pin));
        pin->FillCaptureFrames(port);
        pin->EndWork();
    }
    // Runs in every case, whether or not a fill took place.
    DeviceWorkItem::Finish(&work->Item);
}

// The users are counted as a remove lock counts its holders: one extra while
// work is let in, so that the count reaches 0, and the idle event is set,
// only after ShutWork. Setting the event is the last thing EndWork does with
// the pin: ShutWork's caller may free it at once.
MidiInPort* MidiInPin::BeginWork() {
    QueuedSpinLockGuard guard(&m_WorkLock);
    if (!m_WorkOpen || m_Port == nullptr) {
        return nullptr;
    }
    // Counted under the work lock, so a ShutWork that has cleared m_WorkOpen can never be followed
    // by a new user.
    InterlockedIncrement(&m_WorkUsers);
    return m_Port;
}

void MidiInPin::EndWork() {
    // Reaches 0 only once ShutWork has dropped OpenWork's extra count.
    if (InterlockedDecrement(&m_WorkUsers) == 0) {
        KeSetEvent(&m_WorkIdle, IO_NO_INCREMENT, FALSE);
    }
}

void MidiInPin::OpenWork() {
    QueuedSpinLockGuard guard(&m_WorkLock);
    // Calling it again while open changes nothing; the first call clears the idle event and adds
    // the extra count.
    if (!m_WorkOpen) {
        m_WorkOpen = true;
        KeClearEvent(&m_WorkIdle);
        InterlockedIncrement(&m_WorkUsers);
    }
}

void MidiInPin::ShutWork() {
    bool wasOpen = false;
    {
        QueuedSpinLockGuard guard(&m_WorkLock);
        wasOpen = m_WorkOpen;
        m_WorkOpen = false;
    }
    // Returns at once when work was never open or no user is left; otherwise blocks until the last
    // EndWork sets the event.
    if (wasOpen && InterlockedDecrement(&m_WorkUsers) != 0) {
        KeWaitForSingleObject(&m_WorkIdle, Executive, KernelMode, FALSE, nullptr);
    }
}

// ---- MidiOutPin -------------------------------------------------------------

MidiOutPin::MidiOutPin(PKSPIN pin, ULONG format) : MidiPinBase(pin, format) {
    KeInitializeSpinLock(&m_CloneLock);
}

MidiOutPin::~MidiOutPin() {
    // A port left by a failed transition is destroyed here.
    if (m_Port != nullptr && Router() != nullptr) {
        Router()->DestroyOutPort(m_Port);
    }
}

NTSTATUS MidiOutPin::SetDeviceState(KSSTATE to, KSSTATE from) {
    MidiRouter* router = Router();
    switch (to) {
        case KSSTATE_STOP:
            // The leading-edge frames go back before the port is destroyed and the held clones are
            // released.
            FlushRender();
            if (m_Port != nullptr) {
                // The port's queued SysEx messages release their frames
                // (OnBufferReleased) before the frames go back.
                if (router != nullptr) {
                    router->DestroyOutPort(m_Port);
                }
                m_Port = nullptr;
            }
            ReleaseClones();
            return STATUS_SUCCESS;
        case KSSTATE_ACQUIRE:
            if (from != KSSTATE_STOP) {
                FlushRender();
                return STATUS_SUCCESS;
            }
            m_Port = router != nullptr && m_PortIndex >= 0 ? router->CreateOutPort(this, ULONG(m_PortIndex)) : nullptr;
            // ACQUIRE fails when the router, the port index or the port creation is missing.
            return m_Port != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
        case KSSTATE_PAUSE:
            // The port is deactivated only when leaving RUN, but waiting frames are returned on
            // every PAUSE.
            if (from == KSSTATE_RUN && m_Port != nullptr && router != nullptr) {
                router->DeactivateOutPort(m_Port);
            }
            FlushRender();
            return STATUS_SUCCESS;
        case KSSTATE_RUN:
            return STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
}

void MidiOutPin::FlushRender() {
    const bool gone = IsDeviceGone();
    // Unlocking with TRUE ejects each waiting frame unread.
    while (PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED)) {
        if (gone) {
            KsStreamPointerSetStatusCode(edge, STATUS_DEVICE_NOT_CONNECTED);
        }
        KsStreamPointerUnlock(edge, TRUE);
    }
}

void MidiOutPin::ReleaseClones() {
    const bool gone = IsDeviceGone();
    QueuedSpinLockGuard guard(&m_CloneLock);
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin)) {
        if (gone) {
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        }
        KsStreamPointerDelete(clone);
    }
}

void MidiOutPin::OnBufferReleased(MidiOutPort*, const UCHAR*) {
    // Frames are released in the order their SysEx was queued.
    QueuedSpinLockGuard guard(&m_CloneLock);
    // The buffer pointer is not checked; the oldest clone is the one deleted.
    if (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_Pin)) {
        KsStreamPointerDelete(clone);
    }
}

void MidiOutPin::OnPortConfigurationChanged(MidiOutPort* port, ULONG generation) {
    if (port != nullptr) {
        port->AdoptGeneration(generation);
    }
}

NTSTATUS MidiOutPin::ProcessRender() {
    if (IsDeviceGone()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    MidiRouter* router = Router();
    const LONGLONG now = MidiTimeNow();
    const bool directMusic = m_Format == kMidiFormatDirectMusic;
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(m_Pin, KSSTREAM_POINTER_STATE_LOCKED);
    NTSTATUS status = STATUS_SUCCESS;
    for (;;) {
        if (edge == nullptr || edge->StreamHeader == nullptr) {
            status = STATUS_PENDING;
            edge = nullptr;
            break;
        }
        const PKSSTREAM_HEADER header = edge->StreamHeader;
        const UCHAR* data = edge->Offset->Data;
        const ULONG remaining = edge->Offset->Remaining;
        // A zero presentation time means the event plays now.
        LONGLONG time = header->PresentationTime.Time != 0 ? header->PresentationTime.Time : now;
        ULONG headerBytes = 0;
        if (!directMusic && remaining >= kStandardHeaderBytes) {
            KSMUSICFORMAT event;
            std::memcpy(&event, data, sizeof(event));
            // TimeDeltaMs is milliseconds, so a delta of 5 adds 50,000 units.
            time += LONGLONG(event.TimeDeltaMs) * 10000;
            m_EventLength = event.ByteCount;
            headerBytes = kStandardHeaderBytes;
        } else if (directMusic && remaining >= kDirectMusicHeaderBytes) {
            DMUS_EVENTHEADER event;
            std::memcpy(&event, data, sizeof(event));
            // rtDelta is added only when the frame has a presentation time.
            time = header->PresentationTime.Time != 0 ? header->PresentationTime.Time + event.rtDelta : now;
            m_EventLength = event.cbEvent;
            // Data and padding after the header: a cbEvent of 3 gives 24 - 20 = 4.
            m_PaddedRest = DirectMusicEventBytes(event.cbEvent) - kDirectMusicHeaderBytes;
            headerBytes = kDirectMusicHeaderBytes;
        }
        // When fewer bytes remain than a header, headerBytes stays 0 and the m_EventLength and
        // m_PaddedRest of the previous header are reused.
        const ULONG left = remaining - headerBytes;
        // An event longer than the bytes left is not sent, and the frame is still advanced past.
        const ULONG length = m_EventLength <= left ? m_EventLength : 0;
        if (length != 0 && m_Port != nullptr && router != nullptr) {
            PKSSTREAM_POINTER clone = nullptr;
            status = KsStreamPointerClone(edge, nullptr, 0, &clone);
            if (!NT_SUCCESS(status)) {
                break;
            }
            const HRESULT sent = router->Send(m_Port, time, data + headerBytes, length);
            // A result of 1 keeps the clone, and so the frame, until the port's OnBufferReleased;
            // any other result frees it at once.
            if (sent != 1) {
                QueuedSpinLockGuard guard(&m_CloneLock);
                KsStreamPointerDelete(clone);
            }
            if (sent < 0) {
                // The same event goes again at the next processing.
                status = STATUS_PENDING;
                break;
            }
        }
        // Standard MIDI: one event per frame, the rest of it is skipped.
        // DirectMusic: on to the frame's next event.
        ULONG advance = remaining;
        if (directMusic) {
            // Advances past the header and the padded data, for example 20 + 4 = 24 bytes, and
            // never past the frame's end.
            advance = headerBytes + m_PaddedRest;
            advance = advance < remaining ? advance : remaining;
        }
        if (advance == 0) {
            advance = remaining;  // bytes no header describes
        }
        status = KsStreamPointerAdvanceOffsets(edge, advance, 0, FALSE);
        if (!NT_SUCCESS(status)) {
            // Reported as STATUS_PENDING, just as when no frame is left.
            status = STATUS_PENDING;  // all data taken
            edge = nullptr;
            break;
        }
    }
    if (edge != nullptr) {
        // Unlocked without advancing, so an event stopped by a failed clone or a failed Send is
        // processed again next time.
        KsStreamPointerUnlock(edge, FALSE);
    }
    return status;
}
