// Pins: creation with a connection format, data intersection, state changes
// one step at a time, the frame queue with its leading edge and clones, and
// processing serialised per pin and against the pin's state changes.
#include <kernel/Machine.h>
#include <kernel/Seam.h>

#include "KsInternal.h"
#include "ks/PinClient.h"

#include <algorithm>
#include <cstring>
#include <thread>

using namespace ks::detail;

namespace {

// A wildcard GUID on either side matches anything.
bool GuidMatches(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, KSDATAFORMAT_TYPE_WILDCARD) || IsEqualGUID(b, KSDATAFORMAT_TYPE_WILDCARD) ||
           IsEqualGUID(a, b);
}

// Only the three GUIDs are compared; sizes and other range fields play no part.
bool RangeMatches(const KSDATARANGE& a, const KSDATARANGE& b) {
    return GuidMatches(a.MajorFormat, b.MajorFormat) && GuidMatches(a.SubFormat, b.SubFormat) &&
           GuidMatches(a.Specifier, b.Specifier);
}

const KSPIN_DESCRIPTOR_EX* PinDescriptorOf(const KSFILTER_DESCRIPTOR* filter, ULONG pinId) {
    if (filter == nullptr || pinId >= filter->PinDescriptorsCount) {
        return nullptr;
    }
    // Descriptors are laid out PinDescriptorSize bytes apart, and 0 means
    // sizeof(KSPIN_DESCRIPTOR_EX); with a stride of 120 bytes, pin 2 starts 240 bytes in.
    const ULONG stride = filter->PinDescriptorSize != 0 ? filter->PinDescriptorSize : sizeof(KSPIN_DESCRIPTOR_EX);
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(reinterpret_cast<const UCHAR*>(filter->PinDescriptors) +
                                                        static_cast<size_t>(stride) * pinId);
}

// The first of the pin's ranges that the format falls in, or null.
const KSDATARANGE* MatchingRange(const KSPIN_DESCRIPTOR_EX* pin, const KSDATAFORMAT* format) {
    for (ULONG index = 0; index < pin->PinDescriptor.DataRangesCount; ++index) {
        const KSDATARANGE* range = pin->PinDescriptor.DataRanges[index];
        if (range != nullptr && RangeMatches(*range, *format)) {
            return range;
        }
    }
    return nullptr;
}

std::unique_ptr<ULONGLONG[]> CopyFormat(const KSDATAFORMAT* format) {
    // Rounds up to whole ULONGLONGs so the copy is 8-byte aligned; FormatSize 68 gives 9 words, 72
    // bytes, with the last 4 left zero.
    const size_t words = (format->FormatSize + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG);
    std::unique_ptr<ULONGLONG[]> copy(new ULONGLONG[words]());
    std::memcpy(copy.get(), format, format->FormatSize);
    return copy;
}

// Input pins consume DataUsed bytes of a frame, output pins fill up to FrameExtent.
bool TakesDataIn(PinRecord* pin) {
    return pin->Pin.DataFlow == KSPIN_DATAFLOW_IN;
}

// Under the queue lock: the offsets a pointer shows at its position.
void RefreshOffsets(StreamPointerRecord* pointer) {
    KSSTREAM_POINTER& p = pointer->Public;
    p.OffsetIn = {};
    p.OffsetOut = {};
    // Offset points at OffsetIn for input pins and OffsetOut otherwise; the other stays zero.
    p.Offset = TakesDataIn(pointer->Pin) ? &p.OffsetIn : &p.OffsetOut;
    if (pointer->Frame == nullptr) {
        p.StreamHeader = nullptr;
        return;
    }
    KSSTREAM_HEADER& header = pointer->Frame->Client->Header;
    p.StreamHeader = &header;
    const ULONG count = TakesDataIn(pointer->Pin) ? header.DataUsed : header.FrameExtent;
    // Position is clamped to the count; with DataUsed 100 and Position 40 an input pin shows Data
    // at +40, Count 100, Remaining 60.
    const ULONG position = std::min(pointer->Position, count);
    p.Offset->Data = static_cast<PUCHAR>(header.Data) + position;
    p.Offset->Count = count;
    p.Offset->Remaining = count - position;
}

// Under the queue lock: the frame after `frame`, or null.
QueuedFrame* NextFrame(PinRecord* pin, QueuedFrame* frame) {
    // Linear search by address; null when the frame is the last one or is not queued.
    for (auto it = pin->Frames.begin(); it != pin->Frames.end(); ++it) {
        if (&*it == frame) {
            ++it;
            return it != pin->Frames.end() ? &*it : nullptr;
        }
    }
    return nullptr;
}

// Under the queue lock: frames the leading edge left and no clone holds
// complete in queue order. The client may free a frame once it completes, so
// nothing of it is touched afterwards.
void CompleteFrames(PinRecord* pin) {
    bool any = false;
    while (!pin->Frames.empty()) {
        QueuedFrame& front = pin->Frames.front();
        // Stops at the first frame not yet passed or still held by a clone, so frames complete
        // strictly in queue order even when later ones are done.
        if (!front.Passed || front.Holders != 0) {
            break;
        }
        // The client pointer is read before pop_front destroys the QueuedFrame.
        ks::Frame* client = front.Client;
        client->Status = front.Status;
        pin->Frames.pop_front();
        client->Completed = true;
        any = true;
    }
    if (any) {
        // Wakes WaitForFrame, whose predicate reads Completed under the queue lock.
        pin->FramesCompleted.notify_all();
    }
}

// Under the queue lock.
void MoveLeadingEdgeOn(PinRecord* pin) {
    StreamPointerRecord& edge = pin->LeadingEdge;
    if (edge.Frame == nullptr) {
        return;
    }
    // The frame is marked passed before the edge leaves it, so CompleteFrames may now release it;
    // the edge lands at position 0 of the next frame, and Locked carries over only if there is
    // one.
    edge.Frame->Passed = true;
    edge.Frame = NextFrame(pin, edge.Frame);
    edge.Position = 0;
    edge.Locked = edge.Frame != nullptr && edge.Locked;
    RefreshOffsets(&edge);
}

StreamPointerRecord* PointerOf(PKSSTREAM_POINTER pointer, const char* caller) {
    if (pointer == nullptr) {
        // A null stream pointer throws through Misuse.
        Misuse(std::string(caller) + " without a stream pointer");
    }
    // The public structure is the record's first member.
    return reinterpret_cast<StreamPointerRecord*>(pointer);
}

kernel::Seam<PKSPIN>& ProcessingAttempted() {
    // Hook called at the start of every KsPinAttemptProcessing; allocated once and never deleted,
    // so it stays valid through static destruction.
    static auto* seam = new kernel::Seam<PKSPIN>;
    return *seam;
}

KIRQL RaiseForProcessing(PinRecord* pin) {
    KIRQL old = KeGetCurrentIrql();
    // Raises only for pins flagged for dispatch-level processing that are running below
    // DISPATCH_LEVEL; the returned IRQL is what the caller lowers back to.
    if ((pin->Pin.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) && old < DISPATCH_LEVEL) {
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    }
    return old;
}

// With the processing held, so that no state change runs meanwhile.
bool MayProcess(PinRecord* pin) {
    const KSSTATE state = pin->Pin.DeviceState;
    // Run-only pins process in RUN alone; the rest process in any state but STOP.
    if (pin->Pin.Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) {
        return state == KSSTATE_RUN;
    }
    return state != KSSTATE_STOP;
}

// Under ProcessLock.
void TakeProcessingLocked(PinRecord* pin) {
    // Processing together with a cleared ProcessIdle marks ownership; HoldProcessing waits on that
    // event.
    pin->Processing = true;
    KeClearEvent(&pin->ProcessIdle);
}

// Under ProcessLock.
void GiveProcessingBackLocked(PinRecord* pin) {
    pin->Processing = false;
    // The notification event wakes every waiter in HoldProcessing, and each one re-checks under
    // the lock.
    KeSetEvent(&pin->ProcessIdle, IO_NO_INCREMENT, FALSE);
}

// With the processing held: runs Process until no request came in while it
// ran, then gives the processing back.
void ProcessWhileAsked(PinRecord* pin, bool closing) {
    const KSPIN_DISPATCH* dispatch = pin->Pin.Descriptor->Dispatch;
    for (;;) {
        // Process is skipped when closing, when the minidriver has no Process, or when the state
        // forbids it; the loop still drains pending requests.
        if (!closing && dispatch != nullptr && dispatch->Process != nullptr && MayProcess(pin)) {
            const KIRQL old = RaiseForProcessing(pin);
            dispatch->Process(&pin->Pin);
            if (old < KeGetCurrentIrql()) {
                KeLowerIrql(old);
            }
        }
        // Checked under the lock after each run: Process only sets ProcessAgain while Processing
        // is true, so a request made during the run is seen here and not lost.
        std::lock_guard<std::mutex> guard(pin->ProcessLock);
        closing = pin->Closing;
        if (!pin->ProcessAgain || closing) {
            pin->ProcessAgain = false;
            GiveProcessingBackLocked(pin);
            return;
        }
        if (pin->ChangesWaiting != 0) {
            // Requests that keep coming must not keep a state change out:
            // it runs them as it gives the processing back.
            GiveProcessingBackLocked(pin);
            return;
        }
        // Cleared before running again, so requests that come during the next run set it anew.
        pin->ProcessAgain = false;
    }
}

void Process(PinRecord* pin) {
    bool closing = false;
    {
        std::lock_guard<std::mutex> guard(pin->ProcessLock);
        // A state change (or a close) waiting for the processing goes first,
        // also when the holder has given it back and the change has yet to
        // take it: the change runs the request as it gives the processing back.
        if (pin->Processing || pin->ChangesWaiting != 0) {
            pin->ProcessAgain = true;
            return;
        }
        TakeProcessingLocked(pin);
        // Read while taking the processing, under the same lock that DestroyPin uses to set
        // Closing.
        closing = pin->Closing;
    }
    ProcessWhileAsked(pin, closing);
}

// Passive level, for a state change or a close: waits until no processing
// runs and holds it off.
void HoldProcessing(PinRecord* pin) {
    bool waiting = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(pin->ProcessLock);
            if (!pin->Processing) {
                // ChangesWaiting counts each waiting changer once, added on its first failed try
                // and removed when it takes the processing; two SetPinState calls waiting make it
                // 2, and while it is nonzero Process defers instead of taking the processing.
                pin->ChangesWaiting -= waiting ? 1 : 0;
                TakeProcessingLocked(pin);
                return;
            }
            pin->ChangesWaiting += waiting ? 0 : 1;
            waiting = true;
        }
        // Waits outside the lock; another waiter may win the race after the event is set, so the
        // loop tries again.
        KeWaitForSingleObject(&pin->ProcessIdle, Executive, KernelMode, FALSE, nullptr);
    }
}

// Lets processing run again; what was asked for meanwhile runs now.
void ReleaseProcessing(PinRecord* pin) {
    {
        std::lock_guard<std::mutex> guard(pin->ProcessLock);
        // With nothing asked for, or a closing pin, the processing goes straight back; otherwise
        // the caller keeps holding it and runs the deferred request itself.
        if (!pin->ProcessAgain || pin->Closing) {
            pin->ProcessAgain = false;
            GiveProcessingBackLocked(pin);
            return;
        }
        pin->ProcessAgain = false;
    }
    ProcessWhileAsked(pin, false);
}

// Runs the queued processing request for the pin passed as the DPC context.
void ProcessDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* pin = static_cast<PinRecord*>(context);
    Process(pin);
    // DpcsRunning counts DPCs queued or running; it drops only after Process returns, because
    // DestroyPin spins until it reaches zero before freeing the pin.
    --pin->DpcsRunning;
}

// Under the queue lock: frames that nothing holds are cancelled; held ones
// complete when their clones go.
void CancelFrames(PinRecord* pin, NTSTATUS status) {
    // Only frames not yet passed take the given status; frames already passed keep the status they
    // had.
    for (QueuedFrame& frame : pin->Frames) {
        if (!frame.Passed) {
            frame.Passed = true;
            frame.Status = status;
        }
    }
    // The leading edge is left on no frame; frames still held stay queued until their clones are
    // deleted.
    pin->LeadingEdge.Frame = nullptr;
    pin->LeadingEdge.Position = 0;
    pin->LeadingEdge.Locked = false;
    RefreshOffsets(&pin->LeadingEdge);
    CompleteFrames(pin);
}

// Called under the queue lock; the clone's frame may become completable once its holder count
// drops.
void DeleteClone(PinRecord* pin, StreamPointerRecord* clone) {
    pin->Clones.remove(clone);
    if (clone->Frame != nullptr) {
        --clone->Frame->Holders;
    }
    delete clone;
    CompleteFrames(pin);
}

// Frames are queued under the queue lock only in a state other than stop.
void SetStates(PinRecord* pin, KSSTATE state) {
    // DeviceState and ClientState are always set together, under the queue lock that SubmitFrame
    // checks the state under.
    std::lock_guard<std::mutex> guard(pin->QueueLock);
    pin->Pin.DeviceState = state;
    pin->Pin.ClientState = state;
}

// With the processing held: the minidriver's SetDeviceState never runs
// beside its Process.
NTSTATUS ChangeState(PinRecord* pin, KSSTATE to) {
    const KSPIN_DISPATCH* dispatch = pin->Pin.Descriptor->Dispatch;
    // Steps one state at a time: STOP to RUN calls SetDeviceState three times, with (ACQUIRE,
    // STOP), (PAUSE, ACQUIRE) and (RUN, PAUSE).
    while (pin->Pin.DeviceState != to) {
        const KSSTATE from = pin->Pin.DeviceState;
        const KSSTATE next = static_cast<KSSTATE>(from < to ? from + 1 : from - 1);
        // The new state is visible to processing that the transition asks for.
        SetStates(pin, next);
        NTSTATUS status = STATUS_SUCCESS;
        if (dispatch != nullptr && dispatch->SetDeviceState != nullptr) {
            status = dispatch->SetDeviceState(&pin->Pin, next, from);
        }
        // Only the failed step is undone; earlier steps stay, so a failed STOP to RUN can leave
        // the pin in PAUSE.
        if (!NT_SUCCESS(status)) {
            SetStates(pin, from);
            return status;
        }
        // Every arrival at STOP cancels the frames queued so far.
        if (next == KSSTATE_STOP) {
            std::lock_guard<std::mutex> guard(pin->QueueLock);
            CancelFrames(pin, STATUS_CANCELLED);
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace

namespace ks {
namespace detail {

void DestroyPin(PinRecord* pin) {
    // The processing is held from the stop on and never given back: no
    // processing from here on. A queued run is taken back; one that another
    // processor's DPC has begun finds the processing held and ends, and is
    // waited for.
    KsAcquireControl(&pin->Pin);
    HoldProcessing(pin);
    ChangeState(pin, KSSTATE_STOP);
    {
        std::lock_guard<std::mutex> guard(pin->ProcessLock);
        pin->Closing = true;
        pin->ProcessAgain = false;
    }
    KsReleaseControl(&pin->Pin);
    // True when the DPC was still queued and will never run, so its count is dropped here.
    if (KeRemoveQueueDpc(&pin->ProcessDpc)) {
        --pin->DpcsRunning;
    }
    // Waits out a ProcessDpc already running on another processor.
    while (pin->DpcsRunning != 0) {
        std::this_thread::yield();
    }
    const KSPIN_DISPATCH* dispatch = pin->Pin.Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Close != nullptr) {
        // Close gets a close IRP for the pin's own file object, after all processing has ended.
        LocalIrp irp(IRP_MJ_CLOSE, 0, &pin->File);
        dispatch->Close(&pin->Pin, irp.Get());
    }
    {
        std::lock_guard<std::mutex> guard(pin->QueueLock);
        // Clones the minidriver left are dropped with their frames.
        for (StreamPointerRecord* clone : pin->Clones) {
            delete clone;
        }
        pin->Clones.clear();
        for (QueuedFrame& frame : pin->Frames) {
            // Holders are zeroed because the clones are gone, so CancelFrames can complete every
            // frame.
            frame.Holders = 0;
        }
        CancelFrames(pin, STATUS_CANCELLED);
    }
    // The bag, the clock reference and the registry entry go after Close, so the minidriver can
    // still use them there; after Detach any lookup of the pin throws.
    FreeBag(pin->ObjectBag);
    if (pin->Clock != nullptr) {
        pin->Clock->Release();
    }
    Detach(pin);
    delete pin;
}

}  // namespace detail
}  // namespace ks

// ------------------------------------------------------------ minidriver side

PKSPIN KsGetPinFromIrp(PIRP Irp) {
    // Null for IRPs whose file object context is not a registered pin.
    ObjectRecord* record = ObjectOfIrp(Irp);
    return record != nullptr && record->ObjectKind == Kind::Pin ? &static_cast<PinRecord*>(record)->Pin : nullptr;
}

void KsPinAttemptProcessing(PKSPIN Pin, BOOLEAN Asynchronous) {
    ProcessingAttempted().Call(Pin);
    PinRecord* pin = GetPin(Pin, "KsPinAttemptProcessing");
    {
        std::lock_guard<std::mutex> guard(pin->ProcessLock);
        // A closing pin takes no new processing requests.
        if (pin->Closing) {
            return;
        }
        // Asynchronous calls and callers above DISPATCH_LEVEL go through the pin's DPC; the count
        // is raised before queueing so DestroyPin cannot miss it, and lowered again if the DPC was
        // already queued, since one queued run serves both.
        if (Asynchronous || KeGetCurrentIrql() > DISPATCH_LEVEL) {
            ++pin->DpcsRunning;
            if (!KeInsertQueueDpc(&pin->ProcessDpc, nullptr, nullptr)) {
                --pin->DpcsRunning;  // already queued
            }
            return;
        }
    }
    // Runs synchronously once ProcessLock is dropped, since Process takes it itself.
    Process(pin);
}

NTSTATUS KsPinGetReferenceClockInterface(PKSPIN Pin, PIKSREFERENCECLOCK* Interface) {
    // On success the caller gets its own reference and must Release it; a pin created without a
    // clock gets STATUS_DEVICE_NOT_READY.
    PinRecord* pin = GetPin(Pin, "KsPinGetReferenceClockInterface");
    *Interface = nullptr;
    if (pin->Clock == nullptr) {
        return STATUS_DEVICE_NOT_READY;
    }
    pin->Clock->AddRef();
    *Interface = pin->Clock;
    return STATUS_SUCCESS;
}

PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State) {
    // Each pin has one leading edge record, so every call returns the same pointer with Locked set
    // from State; null when no frame waits.
    PinRecord* pin = GetPin(Pin, "KsPinGetLeadingEdgeStreamPointer");
    std::lock_guard<std::mutex> guard(pin->QueueLock);
    StreamPointerRecord& edge = pin->LeadingEdge;
    if (edge.Frame == nullptr) {
        return nullptr;
    }
    edge.Locked = State == KSSTREAM_POINTER_STATE_LOCKED;
    RefreshOffsets(&edge);
    return &edge.Public;
}

// Only marks the pointer locked; a pointer with no frame gets STATUS_DEVICE_NOT_READY.
NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER StreamPointer) {
    StreamPointerRecord* pointer = PointerOf(StreamPointer, "KsStreamPointerLock");
    std::lock_guard<std::mutex> guard(pointer->Pin->QueueLock);
    if (pointer->Frame == nullptr) {
        return STATUS_DEVICE_NOT_READY;
    }
    pointer->Locked = true;
    RefreshOffsets(pointer);
    return STATUS_SUCCESS;
}

void KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject) {
    StreamPointerRecord* pointer = PointerOf(StreamPointer, "KsStreamPointerUnlock");
    PinRecord* pin = pointer->Pin;
    std::lock_guard<std::mutex> guard(pin->QueueLock);
    pointer->Locked = false;
    // Ejecting moves the leading edge on even when the pointer given is not the edge itself,
    // unless it is a clone; clones never move the edge.
    if (Eject && !pointer->Clone) {
        MoveLeadingEdgeOn(pin);
        CompleteFrames(pin);
    }
}

NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed, BOOLEAN Eject) {
    StreamPointerRecord* pointer = PointerOf(StreamPointer, "KsStreamPointerAdvanceOffsets");
    PinRecord* pin = pointer->Pin;
    std::lock_guard<std::mutex> guard(pin->QueueLock);
    if (pointer->Frame == nullptr) {
        return STATUS_DEVICE_NOT_READY;
    }
    RefreshOffsets(pointer);
    const ULONG used = TakesDataIn(pin) ? InUsed : OutUsed;
    // Going past the frame throws: with Remaining 60, using 61 is a misuse.
    if (used > pointer->Public.Offset->Remaining) {
        Misuse("a stream pointer advanced past the end of its frame");
    }
    pointer->Position += used;
    // Output pins record the bytes written in the frame's DataUsed, so Position and DataUsed grow
    // together.
    if (!TakesDataIn(pin)) {
        pointer->Frame->Client->Header.DataUsed += used;
    }
    RefreshOffsets(pointer);
    // Clones stop here, and the leading edge stays on its frame until the frame is used up or
    // Eject is set.
    if (pointer->Clone || (pointer->Public.Offset->Remaining != 0 && !Eject)) {
        return STATUS_SUCCESS;
    }
    MoveLeadingEdgeOn(pin);
    CompleteFrames(pin);
    // STATUS_DEVICE_NOT_READY tells the caller no frame follows the one just left.
    return pointer->Frame != nullptr ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
}

NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                                BOOLEAN Eject) {
    NTSTATUS status = KsStreamPointerAdvanceOffsets(StreamPointer, InUsed, OutUsed, Eject);
    // Unlocks without Eject, since the advance has already moved the edge if it was going to.
    KsStreamPointerUnlock(StreamPointer, FALSE);
    return status;
}

NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER StreamPointer, PFNKSSTREAMPOINTER, ULONG ContextSize,
                              PKSSTREAM_POINTER* CloneStreamPointer) {
    StreamPointerRecord* source = PointerOf(StreamPointer, "KsStreamPointerClone");
    PinRecord* pin = source->Pin;
    *CloneStreamPointer = nullptr;
    std::lock_guard<std::mutex> guard(pin->QueueLock);
    if (source->Frame == nullptr) {
        return STATUS_DEVICE_NOT_READY;
    }
    // The clone shares the source's frame and position, starts locked, and raises the frame's
    // Holders so the frame cannot complete while the clone lives.
    auto* clone = new StreamPointerRecord;
    clone->Pin = pin;
    clone->Frame = source->Frame;
    clone->Position = source->Position;
    clone->Locked = true;
    clone->Clone = true;
    clone->Public.Pin = &pin->Pin;
    if (ContextSize != 0) {
        // Context is rounded up to whole 8-byte words and zeroed; ContextSize 12 gives 2 words, 16
        // bytes.
        clone->ContextStorage.reset(new ULONGLONG[(ContextSize + 7) / 8]());
        clone->Public.Context = clone->ContextStorage.get();
    }
    ++clone->Frame->Holders;
    RefreshOffsets(clone);
    pin->Clones.push_back(clone);
    *CloneStreamPointer = &clone->Public;
    return STATUS_SUCCESS;
}

void KsStreamPointerDelete(PKSSTREAM_POINTER StreamPointer) {
    StreamPointerRecord* pointer = PointerOf(StreamPointer, "KsStreamPointerDelete");
    PinRecord* pin = pointer->Pin;
    std::lock_guard<std::mutex> guard(pin->QueueLock);
    // The leading edge belongs to the pin and cannot be deleted.
    if (!pointer->Clone) {
        Misuse("KsStreamPointerDelete on the leading edge");
    }
    DeleteClone(pin, pointer);
}

PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN Pin) {
    PinRecord* pin = GetPin(Pin, "KsPinGetFirstCloneStreamPointer");
    std::lock_guard<std::mutex> guard(pin->QueueLock);
    // Clones are kept in creation order.
    return pin->Clones.empty() ? nullptr : &pin->Clones.front()->Public;
}

PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER StreamPointer) {
    StreamPointerRecord* pointer = PointerOf(StreamPointer, "KsStreamPointerGetNextClone");
    PinRecord* pin = pointer->Pin;
    std::lock_guard<std::mutex> guard(pin->QueueLock);
    // Null both for the last clone and for a pointer that is not a clone, such as the leading
    // edge.
    auto it = std::find(pin->Clones.begin(), pin->Clones.end(), pointer);
    if (it == pin->Clones.end() || ++it == pin->Clones.end()) {
        return nullptr;
    }
    return &(*it)->Public;
}

NTSTATUS KsStreamPointerSetStatusCode(PKSSTREAM_POINTER StreamPointer, NTSTATUS Status) {
    StreamPointerRecord* pointer = PointerOf(StreamPointer, "KsStreamPointerSetStatusCode");
    std::lock_guard<std::mutex> guard(pointer->Pin->QueueLock);
    if (pointer->Frame == nullptr) {
        return STATUS_DEVICE_NOT_READY;
    }
    // Stored on the queued frame and copied into the client's Status when the frame completes.
    pointer->Frame->Status = Status;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- client side

namespace ks {

NTSTATUS IntersectDataRange(PKSFILTER filter, ULONG pinId, const KSDATARANGE* range, void* data, ULONG size,
                            ULONG* returned) {
    FilterRecord* record = GetFilter(filter, "IntersectDataRange");
    *returned = 0;
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptorOf(filter->Descriptor, pinId);
    if (descriptor == nullptr || range == nullptr || range->FormatSize < sizeof(KSDATARANGE)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (descriptor->IntersectHandler == nullptr) {
        return STATUS_NO_MATCH;
    }
    // A data-intersection get request for this pin, built so the handler sees the shape of a real
    // property request.
    KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, pinId, 0};
    LocalIrp irp(IRP_MJ_DEVICE_CONTROL, 0, &record->File);
    NTSTATUS status = STATUS_NO_MATCH;
    KsAcquireControl(filter);
    // Tries the pin's matching ranges in order under the filter's control mutex; the first answer
    // other than STATUS_NO_MATCH wins, errors included, and a size of 0 passes null data so the
    // handler can report the size it needs.
    for (ULONG index = 0; index < descriptor->PinDescriptor.DataRangesCount; ++index) {
        PKSDATARANGE candidate = descriptor->PinDescriptor.DataRanges[index];
        if (candidate == nullptr || !RangeMatches(*candidate, *range)) {
            continue;
        }
        ULONG dataSize = 0;
        status = descriptor->IntersectHandler(filter, irp.Get(), &request, const_cast<PKSDATARANGE>(range), candidate,
                                              size, size != 0 ? data : nullptr, &dataSize);
        if (status != STATUS_NO_MATCH) {
            *returned = dataSize;
            break;
        }
    }
    KsReleaseControl(filter);
    return status;
}

NTSTATUS CreatePin(PKSFILTER filter, ULONG pinId, const KSDATAFORMAT* format, PIKSREFERENCECLOCK clock, PKSPIN* pin) {
    FilterRecord* filterRecord = GetFilter(filter, "CreatePin");
    *pin = nullptr;
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptorOf(filter->Descriptor, pinId);
    if (descriptor == nullptr || format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The format must fall in one of the pin's ranges; that range is what SetDataFormat receives.
    const KSDATARANGE* range = MatchingRange(descriptor, format);
    if (range == nullptr) {
        return STATUS_NO_MATCH;
    }
    KsAcquireControl(filter);
    ULONG instances = 0;
    // Counts open children with the same pin id; the filter's children are taken to be pins. With
    // InstancesPossible 1 and one pin already open, the next create gets STATUS_DEVICE_BUSY.
    for (ObjectRecord* child : ChildrenOf(filterRecord)) {
        instances += static_cast<PinRecord*>(child)->Pin.Id == pinId ? 1 : 0;
    }
    if (instances >= descriptor->InstancesPossible) {
        KsReleaseControl(filter);
        return STATUS_DEVICE_BUSY;
    }
    auto* record = new PinRecord;
    record->Filter = filterRecord;
    record->Format = CopyFormat(format);
    KSPIN& public_ = record->Pin;
    public_.Descriptor = descriptor;
    public_.Bag = &record->ObjectBag;
    public_.Id = pinId;
    public_.Communication = descriptor->PinDescriptor.Communication;
    public_.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(record->Format.get());
    public_.StreamHeaderSize = sizeof(KSSTREAM_HEADER);
    public_.DataFlow = descriptor->PinDescriptor.DataFlow;
    public_.DeviceState = KSSTATE_STOP;
    public_.ClientState = KSSTATE_STOP;
    // FsContext points at the public pin, so ObjectOfIrp and KsGetPinFromIrp map the pin's IRPs
    // back to this record.
    record->File.FsContext = &record->Pin;
    record->File.DeviceObject = filterRecord->File.DeviceObject;
    record->LeadingEdge.Pin = record;
    record->LeadingEdge.Public.Pin = &record->Pin;
    RefreshOffsets(&record->LeadingEdge);
    KeInitializeDpc(&record->ProcessDpc, ProcessDpc, record);
    // ProcessIdle starts signalled, because nothing is processing yet.
    KeInitializeEvent(&record->ProcessIdle, NotificationEvent, TRUE);
    // Linked and registered before the minidriver's callbacks run, so they can call Ks functions
    // on the new pin.
    AddChild(filterRecord, record);
    Register(record);

    const KSPIN_DISPATCH* dispatch = descriptor->Dispatch;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch != nullptr && dispatch->SetDataFormat != nullptr) {
        // No old format is passed on creation.
        status = dispatch->SetDataFormat(&record->Pin, nullptr, nullptr, range, nullptr);
    }
    if (NT_SUCCESS(status) && dispatch != nullptr && dispatch->Create != nullptr) {
        LocalIrp irp(IRP_MJ_CREATE, 0, &record->File);
        irp.Get()->RequestorMode = UserMode;
        status = dispatch->Create(&record->Pin, irp.Get());
    }
    KsReleaseControl(filter);
    if (!NT_SUCCESS(status)) {
        // On failure Closing stops any processing asked for during Create; the bag is freed and
        // the pin is detached and deleted without Close being called.
        record->Closing = true;
        FreeBag(record->ObjectBag);
        Detach(record);
        delete record;
        return status;
    }
    // The clock is attached only once creation has succeeded, with a reference of the pin's own.
    if (clock != nullptr) {
        clock->AddRef();
        record->Clock = clock;
    }
    *pin = &record->Pin;
    return STATUS_SUCCESS;
}

void ClosePin(PKSPIN pin) {
    DestroyPin(GetPin(pin, "ClosePin"));
}

NTSTATUS SetPinFormat(PKSPIN pin, const KSDATAFORMAT* format) {
    PinRecord* record = GetPin(pin, "SetPinFormat");
    if (format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT)) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSDATARANGE* range = MatchingRange(pin->Descriptor, format);
    if (range == nullptr) {
        return STATUS_NO_MATCH;
    }
    KsAcquireControl(pin);
    // The old format stays alive through the callback so it can be passed as the previous format,
    // and it is put back if the minidriver refuses the new one.
    std::unique_ptr<ULONGLONG[]> old = std::move(record->Format);
    record->Format = CopyFormat(format);
    pin->ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(record->Format.get());
    const KSPIN_DISPATCH* dispatch = pin->Descriptor->Dispatch;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch != nullptr && dispatch->SetDataFormat != nullptr) {
        status = dispatch->SetDataFormat(pin, reinterpret_cast<PKSDATAFORMAT>(old.get()), nullptr, range, nullptr);
    }
    if (!NT_SUCCESS(status)) {
        record->Format = std::move(old);
        pin->ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(record->Format.get());
    }
    KsReleaseControl(pin);
    return status;
}

NTSTATUS SetPinState(PKSPIN pin, KSSTATE state) {
    PinRecord* record = GetPin(pin, "SetPinState");
    // Only the four states from STOP to RUN are accepted.
    if (state < KSSTATE_STOP || state > KSSTATE_RUN) {
        return STATUS_INVALID_PARAMETER;
    }
    KsAcquireControl(pin);
    HoldProcessing(record);
    const NTSTATUS status = ChangeState(record, state);
    // The control mutex is dropped before the processing is given back, so a deferred Process runs
    // without it held.
    KsReleaseControl(pin);
    ReleaseProcessing(record);
    return status;
}

NTSTATUS SubmitFrame(PKSPIN pin, Frame* frame) {
    PinRecord* record = GetPin(pin, "SubmitFrame");
    if (frame == nullptr || (frame->Header.Data == nullptr && frame->Header.FrameExtent != 0) ||
        frame->Header.DataUsed > frame->Header.FrameExtent) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> guard(record->QueueLock);
        // Checked under the queue lock that ChangeState uses to set the state, so no frame gets
        // queued on a stopped pin.
        if (pin->DeviceState == KSSTATE_STOP) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        frame->Completed = false;
        frame->Status = STATUS_PENDING;
        if (!TakesDataIn(record)) {
            // Output frames start empty; DataUsed grows as the minidriver advances.
            frame->Header.DataUsed = 0;
        }
        QueuedFrame queued;
        queued.Client = frame;
        record->Frames.push_back(queued);
        // The edge takes the new frame only when it has none, that is, when no unpassed frame was
        // queued.
        if (record->LeadingEdge.Frame == nullptr) {
            record->LeadingEdge.Frame = &record->Frames.back();
            record->LeadingEdge.Position = 0;
            RefreshOffsets(&record->LeadingEdge);
        }
    }
    if ((pin->Descriptor->Flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING) == 0) {
        KsPinAttemptProcessing(pin, FALSE);
    }
    // The frame completes later; callers watch it through Completed or WaitForFrame.
    return STATUS_PENDING;
}

NTSTATUS PinProperty(PKSPIN pin, const void* request, ULONG requestLength, void* data, ULONG dataLength,
                     ULONG* returned) {
    PinRecord* record = GetPin(pin, "PinProperty");
    *returned = 0;
    if (request == nullptr || requestLength < sizeof(KSPROPERTY)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    KSPROPERTY property;
    std::memcpy(&property, request, sizeof(property));
    bool setKnown = false;
    const KSPROPERTY_ITEM* item = FindProperty(pin->Descriptor->AutomationTable, property.Set, property.Id, &setKnown);
    if (item == nullptr) {
        // STATUS_PROPSET_NOT_FOUND when the set is unknown, STATUS_NOT_FOUND when only the id is.
        return setKnown ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
    }
    const ULONG kind = property.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    // Flags with both GET and SET bits match neither case, so the handler is null and the result
    // is STATUS_NOT_FOUND; with neither bit it is STATUS_INVALID_PARAMETER.
    PFNKSHANDLER handler = kind == KSPROPERTY_TYPE_GET   ? item->GetPropertyHandler
                           : kind == KSPROPERTY_TYPE_SET ? item->SetPropertyHandler
                                                         : nullptr;
    if (handler == nullptr) {
        return kind == 0 ? STATUS_INVALID_PARAMETER : STATUS_NOT_FOUND;
    }
    if (requestLength < std::max<ULONG>(item->MinProperty, sizeof(KSPROPERTY))) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    if (dataLength < item->MinData) {
        // A zero-length call is a size probe that reports MinData with STATUS_BUFFER_OVERFLOW; a
        // nonzero but short buffer gets STATUS_BUFFER_TOO_SMALL.
        if (dataLength == 0) {
            *returned = item->MinData;
            return STATUS_BUFFER_OVERFLOW;
        }
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The handler works on copies, as on the system buffer of a request.
    std::vector<ULONGLONG> requestCopy((requestLength + 7) / 8);
    // Sized in whole 8-byte words with one spare word.
    std::vector<ULONGLONG> dataCopy((dataLength + 7) / 8 + 1);
    std::memcpy(requestCopy.data(), request, requestLength);
    if (dataLength != 0) {
        std::memcpy(dataCopy.data(), data, dataLength);
    }
    LocalIrp irp(IRP_MJ_DEVICE_CONTROL, 0, &record->File);
    // Preset to MinData for gets, so a handler that leaves Information alone returns MinData
    // bytes.
    irp.Get()->IoStatus.Information = kind == KSPROPERTY_TYPE_GET ? item->MinData : 0;
    KsAcquireControl(pin);
    const NTSTATUS status = handler(irp.Get(), reinterpret_cast<PKSIDENTIFIER>(requestCopy.data()),
                                    dataLength != 0 ? dataCopy.data() : nullptr);
    KsReleaseControl(pin);
    if (NT_SUCCESS(status)) {
        *returned = static_cast<ULONG>(std::min<ULONG_PTR>(irp.Get()->IoStatus.Information, dataLength));
        if (kind == KSPROPERTY_TYPE_GET) {
            std::memcpy(data, dataCopy.data(), *returned);
        }
    }
    return status;
}

bool WaitForFrame(PKSPIN pin, const Frame* frame, std::chrono::milliseconds timeout) {
    PinRecord* record = GetPin(pin, "WaitForFrame");
    std::unique_lock<std::mutex> guard(record->QueueLock);
    // The predicate guards against spurious wakeups; false means the timeout passed first.
    return record->FramesCompleted.wait_for(guard, timeout, [frame] { return frame->Completed.load(); });
}

size_t QueuedFrames(PKSPIN pin) {
    PinRecord* record = GetPin(pin, "QueuedFrames");
    std::lock_guard<std::mutex> guard(record->QueueLock);
    // Counts frames still queued, including passed frames held by clones.
    return record->Frames.size();
}

ULONG OpenPinCount(PKSFILTER filter) {
    // Counts every child of the filter.
    return static_cast<ULONG>(ChildrenOf(GetFilter(filter, "OpenPinCount")).size());
}

namespace {

// Reference clock whose time is the interrupt time since construction, in 100-nanosecond units; it
// always reports RUN, and physical time equals its time.
class VirtualReferenceClock final : public IKsReferenceClock {
public:
    NTSTATUS QueryInterface(const GUID&, PVOID* object) override {
        *object = nullptr;
        return STATUS_NOT_SUPPORTED;
    }
    // The count starts at 1 for the creator; Release deletes the clock when it reaches 0.
    ULONG AddRef() override { return ++m_References; }
    ULONG Release() override {
        const ULONG left = --m_References;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    LONGLONG GetTime() override { return static_cast<LONGLONG>(KeQueryInterruptTime()) - m_Start; }
    LONGLONG GetPhysicalTime() override { return GetTime(); }
    LONGLONG GetCorrelatedTime(LONGLONG* systemTime) override {
        *systemTime = static_cast<LONGLONG>(KeQueryInterruptTime());
        return *systemTime - m_Start;
    }
    LONGLONG GetCorrelatedPhysicalTime(LONGLONG* systemTime) override { return GetCorrelatedTime(systemTime); }
    NTSTATUS GetResolution(PVOID) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS GetState(KSSTATE* state) override {
        *state = KSSTATE_RUN;
        return STATUS_SUCCESS;
    }

private:
    std::atomic<ULONG> m_References{1};
    LONGLONG m_Start = static_cast<LONGLONG>(KeQueryInterruptTime());
};

}  // namespace

void SetProcessingAttemptHook(std::function<void(PKSPIN pin)> hook) {
    ProcessingAttempted().Set(std::move(hook));
}

// Returned with one reference that the caller owns; CreatePin takes a reference of its own.
PIKSREFERENCECLOCK CreateReferenceClock() {
    return new VirtualReferenceClock;
}

}  // namespace ks
