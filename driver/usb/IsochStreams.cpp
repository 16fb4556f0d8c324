#include "usb/IsochStreams.h"

#include <algorithm>
#include <cstring>

#include "core/LockGuards.h"
#include "core/PoolTags.h"

namespace {

constexpr ULONG kFirstDelayFrames = 8;           // the first transfer starts this far ahead of the bus
constexpr LONG kAdaptationGraceMs = -5000;       // no adaptation in the first 5 s of streaming
constexpr LONG kAdaptationWindowMs = 300000;     // d is lowered at most once per 5 minutes
constexpr LONGLONG kStopWait = -5 * 10000000LL;  // 5 s, relative

constexpr NTSTATUS kAccessViolation = NTSTATUS(0xC0000005L);

}  // namespace

IsochStreams::IsochStreams(IsochTransport& transport) : m_Transport(transport) {
    KeInitializeSpinLock(&m_ScheduleLock);
    KeInitializeSpinLock(&m_CancelLock);
    KeInitializeSpinLock(&m_CompletionLock);
}

// Statuses after which a transfer is retired instead of resubmitted. The
// master also retires on USBD_STATUS_DEVICE_GONE; a follower's completion
// sees the streams stopped by then.
bool IsochStreams::RetiresTransfer(NTSTATUS status, bool deviceGoneToo) {
    return status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL || status == kAccessViolation ||
           status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE ||
           (deviceGoneToo && status == NTSTATUS(USBD_STATUS_DEVICE_GONE));
}

ULONG IsochStreams::PlaneOf(const PipeContext* pipe) const {
    const ULONG streams = pipe->Format.IsIn ? m_Transport.GetInAudioStreams() : m_Transport.GetOutAudioStreams();
    return streams > 1 ? pipe->StreamIndex / 2 : 0;
}

// Passive level, under the USB engine's mutex, with the streams stopped.
NTSTATUS IsochStreams::StartStreams() {
    const ULONG pps = m_Transport.GetPacketsPerSecond();
    m_ScheduleOffset = -1;
    m_WindowTime = kAdaptationGraceMs;
    m_WindowMaximum = 1;
    m_ActivePipes = 0;
    WriteRelease64(&m_TotalFrames, 0);
    m_FractionAccumulator = 0;
    m_FractionIncrement = m_NominalRate - (m_NominalRate / pps) * pps;

    const ULONG pipes = m_Transport.GetPipeCount();
    for (ULONG i = 0; i < pipes; ++i) {
        PipeContext* pipe = m_Transport.GetPipe(i);
        if (!pipe || !pipe->Format.HasAudioFormat)
            continue;
        ++m_ActivePipes;
        pipe->Outstanding = 0;
        pipe->Master = 0;
        pipe->Streams = this;
        KeClearEvent(&pipe->AllTransfersDone);
        for (ULONG slot = 0; slot < m_SlotCount; ++slot) {
            pipe->Slots[slot] = nullptr;
            if (pipe->Format.IsOut && pipe->TransferBuffers[slot])
                RtlZeroMemory(pipe->TransferBuffers[slot], pipe->BytesPerMillisecond);
        }
    }
    for (ULONG i = 0; i < pipes; ++i) {
        PipeContext* pipe = m_Transport.GetPipe(i);
        if (pipe && (pipe->Format.HasAudioFormat || pipe->Format.IsFeedback))
            m_Transport.PipeRequest(pipe->Pipe.PipeHandle, true);
    }

    PipeContext* master = m_Transport.FindInStreamPipe();
    if (!master)
        master = m_Transport.FindOutStreamPipe();
    if (!master)
        return STATUS_INVALID_PARAMETER;
    m_RingWrite = m_RingRead = 0;
    m_WindowSum = m_WindowCount = m_WindowEmpty = 0;
    m_SlotCount = std::min<ULONG>(GetCaptureCallbackDelay(), 8) + 7;
    master->Master = 1;
    m_ScheduledMilliseconds = 0;
    ULONG frame = 0;
    NTSTATUS status = m_Transport.GetCurrentFrame(&frame);
    if (!NT_SUCCESS(status))
        return status;
    frame += kFirstDelayFrames;

    for (ULONG slot = 0; slot < m_SlotCount; ++slot) {
        m_Slots[slot].CompletionNumber = 0;
        master->CompletionCounts[slot] = 0;
        m_Slots[slot].NextStartFrame = frame;
        const ULONG ms = ComputePacketSizes(slot);
        TransferContext* transfer = AllocTransfer(master, slot);
        if (!transfer) {
            for (ULONG done = 0; done < slot; ++done) {
                FreeTransfer(master->Slots[done]);
                master->Slots[done] = nullptr;
            }
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        transfer->FirstSubmission = 1;
        PrepareStreamUrb(transfer);
        m_ScheduledMilliseconds += ms;
        frame += ms;
    }

    m_StatusFlags = 0;
    InterlockedExchange(&m_StreamsRunning, 1);
    status = STATUS_SUCCESS;
    for (ULONG slot = 0; slot < m_SlotCount && Running() && NT_SUCCESS(status); ++slot)
        status = SubmitTransfer(master->Slots[slot], &IsochStreams::OnMasterComplete, false);
    if (NT_SUCCESS(status) && !Running())
        status = STATUS_UNSUCCESSFUL;
    // A start that failed half-way takes back what it sent: nobody else stops
    // streams that never counted as started.
    if (!NT_SUCCESS(status))
        StopStreams();
    return status;
}

ULONG IsochStreams::NextFractionSize(ULONG c) {
    const ULONG pps = m_Transport.GetPacketsPerSecond();
    m_FractionAccumulator += m_FractionIncrement;
    if (m_FractionAccumulator >= pps) {
        m_FractionAccumulator -= pps;
        return c + 1;
    }
    return c;
}

// Plans the next use of a master slot. At start and from ScheduleNextSlot
// (under the schedule lock); reads the ring that the master's completions fill.
ULONG IsochStreams::ComputePacketSizes(ULONG slot) {
    SlotSchedule& schedule = m_Slots[slot];
    const ULONG ppms = std::min(m_Transport.GetPacketsPerMillisecond(), kMaxSlotPackets);
    const ULONG c = m_MeasuredRate / m_Transport.GetPacketsPerSecond();
    const bool running = Running();
    ULONG sum = 0;
    if (!m_Transport.IsHighSpeed()) {
        ULONG size;
        if (running && m_RingWrite != m_RingRead) {
            const LONG entry = m_PacketRing[m_RingRead++ % kPacketRingEntries];
            size = entry == 0 ? c : ULONG(entry);
        } else {
            size = NextFractionSize(c);
        }
        schedule.PacketSizes[0] = USHORT(size);
        schedule.PacketCount = 1;
        sum = size;
    } else {
        const bool fromRing = running && m_RingWrite - m_RingRead >= ppms;
        for (ULONG k = 0; k < ppms; ++k) {
            ULONG size;
            if (fromRing) {
                const LONG entry = m_PacketRing[m_RingRead++ % kPacketRingEntries];
                size = entry == 0 ? NextFractionSize(c) : ULONG(entry);
                if (LONG(size) < LONG(c) - 2 || LONG(size) > LONG(c) + 2)
                    size = c;
            } else {
                size = NextFractionSize(c);
            }
            schedule.PacketSizes[k] = USHORT(size);
            sum += size;
        }
        schedule.PacketCount = ppms;
    }
    schedule.PreparedFrames = sum;
    return schedule.PacketCount / ppms;
}

TransferContext* IsochStreams::AllocTransfer(PipeContext* pipe, ULONG slot) {
    auto* transfer =
        static_cast<TransferContext*>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(TransferContext), kTransferPoolTag));
    if (!transfer) {
        pipe->Slots[slot] = nullptr;
        return nullptr;
    }
    transfer->Slot = slot;
    {
        // Completions move the schedule on under this lock.
        QueuedSpinLockGuard completion(&m_CompletionLock);
        transfer->StartFrame = LONG(m_Slots[slot].NextStartFrame);
    }
    transfer->Pipe = pipe;
    transfer->Irp = IoAllocateIrp(CCHAR(m_Transport.LowerDevice()->StackSize + 1), FALSE);
    const bool buffered = !pipe->Format.IsIn || pipe->TransferBuffers[slot];
    if (buffered) {
        const SIZE_T bytes =
            kTransferUrbHeader + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * m_Transport.GetMaxPacketsPerTransfer();
        transfer->Urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kUrbPoolTag));
    }
    if (!transfer->Irp || !transfer->Urb) {
        FreeTransfer(transfer);
        pipe->Slots[slot] = nullptr;
        return nullptr;
    }
    pipe->Slots[slot] = transfer;
    return transfer;
}

void IsochStreams::FreeTransfer(TransferContext* transfer) {
    if (!transfer)
        return;
    if (transfer->Irp)
        IoFreeIrp(transfer->Irp);
    if (transfer->Urb)
        ExFreePoolWithTag(transfer->Urb, kUrbPoolTag);
    ExFreePoolWithTag(transfer, kTransferPoolTag);
}

void IsochStreams::PrepareStreamUrb(TransferContext* transfer) {
    PipeContext* pipe = transfer->Pipe;
    SlotSchedule& schedule = m_Slots[transfer->Slot];
    const ULONG maxPackets = m_Transport.GetMaxPacketsPerTransfer();
    schedule.PacketCount = std::min(schedule.PacketCount, std::min(maxPackets, kMaxSlotPackets));
    const ULONG packets = schedule.PacketCount;
    PURB urb = transfer->Urb;
    RtlZeroMemory(urb, kTransferUrbHeader + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * maxPackets);
    auto& iso = urb->UrbIsochronousTransfer;
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = pipe->Pipe.PipeHandle;
    iso.NumberOfPackets = packets;
    iso.TransferBufferMDL = nullptr;
    PUCHAR own = pipe->TransferBuffers[transfer->Slot];
    iso.TransferBuffer = own;
    const ULONG maxPacket = pipe->Pipe.MaximumPacketSize;
    if (pipe->Format.IsIn) {
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        iso.TransferBufferLength = packets * maxPacket;
        for (ULONG k = 0; k < packets; ++k) {
            iso.IsoPacket[k].Offset = k * maxPacket;
            iso.IsoPacket[k].Length = 0;
        }
    } else {
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
        const ULONG frameBytes = FrameBytes(pipe);
        ULONG offset = 0;
        for (ULONG k = 0; k < packets; ++k) {
            // Sizes come from what the device sent; a packet never exceeds the endpoint's size.
            const ULONG length = std::min<ULONG>(schedule.PacketSizes[k] * frameBytes, maxPacket);
            iso.IsoPacket[k].Offset = offset;
            iso.IsoPacket[k].Length = length;
            offset += length;
        }
        iso.TransferBufferLength = offset;
        if (!transfer->FirstSubmission && m_Callbacks.RenderFill) {
            const ULONG previous = transfer->Slot ? transfer->Slot - 1 : m_SlotCount - 1;
            PUCHAR buffer = own;
            m_Callbacks.RenderFill(m_Callbacks.Context, ULONG(transfer->StartFrame), schedule.PreparedFrames,
                                   PlaneOf(pipe), &buffer, m_Slots[previous].NextStartFrame,
                                   m_Slots[previous].PreparedFrames);
            // Without an output ring the engine has no data: send silence.
            if (!buffer && own)
                RtlZeroMemory(own, std::min(offset, pipe->BufferBytes ? pipe->BufferBytes : offset));
            iso.TransferBuffer = buffer ? buffer : own;
        }
    }
    iso.Hdr.Length = USHORT(kTransferUrbHeader + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * packets);
    if (pipe->Master && transfer->StartFrame == -1)
        iso.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    else
        iso.StartFrame = ULONG(transfer->StartFrame);
}

// Dispatch level, in the transfer's completion: is its sender still inside
// the IofCallDriver that handed it down?
bool IsochStreams::CompletedInsideSubmission(const TransferContext* transfer) {
    return ReadAcquire(&transfer->Pipe->Submitting[transfer->Slot]) == transfer->Submission;
}

NTSTATUS IsochStreams::SubmitTransfer(TransferContext* transfer, PIO_COMPLETION_ROUTINE routine, bool counted) {
    PipeContext* pipe = transfer->Pipe;
    if (!counted)
        InterlockedIncrement(&pipe->Outstanding);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(transfer->Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = transfer->Urb;
    IoSetCompletionRoutine(transfer->Irp, routine, transfer, TRUE, TRUE, TRUE);
    if (!m_Transport.AcquireRemoveLock()) {
        // Nothing was sent: the count taken here is given back.
        if (!counted && InterlockedDecrement(&pipe->Outstanding) == 0)
            KeSetEvent(&pipe->AllTransfersDone, IO_NO_INCREMENT, FALSE);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A completion inside the call may retire the pipe's last transfer while
    // StopStreamPipe waits on another processor; the extra count keeps it from
    // freeing the pipe's contexts before the mark below is cleared.
    InterlockedIncrement(&pipe->Outstanding);
    const ULONG slot = transfer->Slot;
    LONG submission;
    do {
        submission = InterlockedIncrement(&pipe->Submissions);
    } while (submission == 0);
    transfer->Submission = submission;
    InterlockedExchange(&pipe->Submitting[slot], submission);
    IofCallDriver(m_Transport.LowerDevice(), transfer->Irp);
    // Neither the IRP nor the transfer is touched from here: its completion,
    // inside the call or on another processor, may have sent it again or
    // freed it. Errors are handled there. A later submission's mark stays.
    InterlockedCompareExchange(&pipe->Submitting[slot], 0, submission);
    if (InterlockedDecrement(&pipe->Outstanding) == 0)
        KeSetEvent(&pipe->AllTransfersDone, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

NTSTATUS IsochStreams::ScheduleNextSlot(TransferContext* transfer) {
    PipeContext* pipe = transfer->Pipe;
    const ULONG slot = transfer->Slot;
    NTSTATUS status = STATUS_SUCCESS;
    QueuedSpinLockGuard lock(&m_ScheduleLock);
    SlotSchedule& schedule = m_Slots[slot];
    const ULONG n = pipe->CompletionCounts[slot];
    if (n > schedule.CompletionNumber) {
        schedule.CompletionNumber = n;
        const auto& iso = transfer->Urb->UrbIsochronousTransfer;
        const ULONG ms = iso.NumberOfPackets / m_Transport.GetPacketsPerMillisecond();
        const ULONG before = m_ScheduledMilliseconds;
        const ULONG planned = ComputePacketSizes(slot);
        m_ScheduledMilliseconds += planned - ms;
        schedule.PreviousFrames = schedule.PlannedFrames;
        schedule.PlannedFrames = schedule.PreparedFrames;
        transfer->StartFrame = LONG(iso.StartFrame);
        schedule.NextStartFrame = before + ULONG(transfer->StartFrame);
    } else if (n < schedule.CompletionNumber) {
        status = STATUS_INFO_LENGTH_MISMATCH;
    }
    return status;
}

// Frames that left on the OUT stream for the slot use that this completion
// belongs to: the planned transfer while this pipe is ahead of the schedule,
// else the one the schedule has just moved past.
ULONG IsochStreams::SentFrames(const TransferContext* transfer) {
    QueuedSpinLockAtDpcGuard lock(&m_ScheduleLock);
    const SlotSchedule& schedule = m_Slots[transfer->Slot];
    return transfer->Pipe->CompletionCounts[transfer->Slot] > schedule.CompletionNumber ? schedule.PlannedFrames
                                                                                        : schedule.PreviousFrames;
}

void IsochStreams::StopOnError() {
    if (InterlockedExchange(&m_StreamsRunning, 0) && m_Callbacks.StreamError)
        m_Callbacks.StreamError(m_Callbacks.Context);
}

// Moves the IN packets together at the front of the transfer buffer, puts
// nominal-size silence in place of every empty or failed packet, and feeds
// the master's packet sizes into the ring and its measuring window.
void IsochStreams::CompactCapture(TransferContext* transfer, ULONG* bytes, NTSTATUS* result) {
    PipeContext* pipe = transfer->Pipe;
    auto& iso = transfer->Urb->UrbIsochronousTransfer;
    const ULONG pps = m_Transport.GetPacketsPerSecond();
    const ULONG ppms = m_Transport.GetPacketsPerMillisecond();
    const ULONG maxPackets = m_Transport.GetMaxPacketsPerTransfer();
    const ULONG frameBytes = FrameBytes(pipe);
    const ULONG c = m_MeasuredRate / pps;
    const ULONG capacity = pipe->BufferBytes ? pipe->BufferBytes : iso.TransferBufferLength;
    const bool feed = pipe->Master && m_RingWrite - m_RingRead < kPacketWindowMax - maxPackets;
    auto* buffer = static_cast<PUCHAR>(iso.TransferBuffer);
    const ULONG packets = std::min(iso.NumberOfPackets, maxPackets);
    ULONG at = 0;
    bool anyEmpty = false;
    for (ULONG k = 0; k < packets; ++k) {
        const USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[k];
        ULONG length = packet.Length;
        if (USBD_ERROR(packet.Status)) {
            SetFlags(kStreamStatusCaptureError);
            if (packet.Status == USBD_STATUS_BAD_START_FRAME)
                *result = NTSTATUS(USBD_STATUS_BAD_START_FRAME);
            length = 0;
        }
        // Only whole frames that lie inside the buffer count.
        if (frameBytes == 0 || packet.Offset > capacity)
            length = 0;
        length = std::min(length, capacity - std::min(packet.Offset, capacity));
        length -= frameBytes ? length % frameBytes : 0;
        ULONG frames = 0;
        if (length == 0) {
            const ULONG silence = std::min(NextFractionSize(c) * frameBytes, capacity - at);
            RtlZeroMemory(buffer + at, silence);
            at += silence;
            anyEmpty = true;
        } else {
            length = std::min(length, capacity - at);
            if (packet.Offset != at)
                std::memmove(buffer + at, buffer + packet.Offset, length);
            at += length;
            frames = length / frameBytes;
        }
        if (feed) {
            m_PacketRing[m_RingWrite % kPacketRingEntries] = SHORT(frames);
            ++m_RingWrite;
            if (m_WindowCount == kPacketWindowMax) {
                // The ring holds one entry more than the window: the one at the
                // advanced write index is the window's oldest.
                const SHORT oldest = m_PacketRing[m_RingWrite % kPacketRingEntries];
                m_WindowSum -= ULONG(LONG(oldest));
                if (oldest == 0)
                    --m_WindowEmpty;
                m_WindowCount = kPacketWindowMax - 1;
            }
            m_WindowSum += frames;
            ++m_WindowCount;
            // An empty packet says nothing of the device's clock: it stays in
            // the ring for the OUT sizes but is left out of the rate.
            if (frames == 0)
                ++m_WindowEmpty;
        }
    }
    const ULONG measured = m_WindowCount - m_WindowEmpty;
    if (anyEmpty) {
        SetFlags(kStreamStatusCaptureError);
    } else if (feed && measured >= 4 * ppms) {
        m_MeasuredRate = ULONG(ULONGLONG(m_WindowSum) * pps / measured);
        // The fraction is taken beside c = measured rate / packets per second;
        // against the nominal c it would wrap below the nominal rate and, once
        // the rate is back, give c + 1 for every packet for a long while.
        m_FractionIncrement = m_MeasuredRate - (m_MeasuredRate / pps) * pps;
    }
    *bytes = at;
}

// Dispatch level, from both completion routines.
NTSTATUS IsochStreams::ProcessStreamCompletion(TransferContext* transfer) {
    PIRP irp = transfer->Irp;
    PURB urb = transfer->Urb;
    PipeContext* pipe = transfer->Pipe;
    if (!irp || !urb || !pipe)
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS s = irp->IoStatus.Status;
    USBD_STATUS u = urb->UrbHeader.Status;
    auto& iso = urb->UrbIsochronousTransfer;
    const bool in = pipe->Format.IsIn != 0;
    const ULONG directionFlag = in ? kStreamStatusCaptureError : kStreamStatusRenderError;
    const bool first = transfer->FirstSubmission != 0;

    if (!NT_SUCCESS(s) && Running())
        SetFlags(directionFlag);
    if (s == STATUS_NO_SUCH_DEVICE || s == STATUS_DEVICE_NOT_CONNECTED)
        u = USBD_STATUS_DEVICE_GONE;
    if (u == USBD_STATUS_DEVICE_GONE)
        InterlockedExchange(&m_StreamsRunning, 0);
    NTSTATUS result = s;
    if (USBD_ERROR(u)) {
        if (u == USBD_STATUS_CANCELED)
            return s;
        SetFlags(directionFlag);
        result = NTSTATUS(u);
    }
    if (!first && (CompletedInsideSubmission(transfer) || u == USBD_STATUS_BAD_START_FRAME)) {
        StopOnError();
        result = STATUS_UNSUCCESSFUL;
    }

    const ULONG ms = iso.NumberOfPackets / m_Transport.GetPacketsPerMillisecond();
    const ULONG slot = transfer->Slot;
    if (Running() && first) {
        if (m_ScheduleOffset == -1) {
            ULONG frame;
            LONG lead = 1;
            if (NT_SUCCESS(m_Transport.GetCurrentFrame(&frame)))
                lead = LONG(frame - iso.StartFrame - ms + 1);
            // A completion ahead of its own frames gives no usable lead.
            if (GetCaptureCallbackDelay() == 0 && lead > 0)
                SetCaptureCallbackDelay(ULONG(lead));
            m_ScheduleOffset = lead <= 1 ? 0 : lead + LONG(m_SlotCount) - 1;
        }
        iso.StartFrame += ULONG(m_ScheduleOffset);
        if (transfer->StartFrame != -1)
            transfer->StartFrame += m_ScheduleOffset;
    } else if (Running() && (in || !m_Transport.FindInStreamPipe())) {
        ULONG frame;
        if (NT_SUCCESS(m_Transport.GetCurrentFrame(&frame))) {
            const LONG lead = LONG(frame - iso.StartFrame - ms + 1);
            ULONG next;
            {
                QueuedSpinLockAtDpcGuard lock(&m_ScheduleLock);
                if (pipe->CompletionCounts[slot] > m_Slots[slot].CompletionNumber)
                    next = m_ScheduledMilliseconds + ULONG(transfer->StartFrame);
                else
                    next = m_Slots[slot].NextStartFrame;
            }
            if (LONG(next - (frame + 2)) < 0) {
                StopOnError();
                return s;
            }
            if (pipe->Master)
                m_WindowTime += LONG(ms);
            if (m_WindowTime >= 0) {
                const ULONG delay = GetCaptureCallbackDelay();
                if (lead > LONG(delay)) {
                    SetCaptureCallbackDelay(ULONG(lead));
                    m_WindowTime = 0;
                    m_WindowMaximum = 1;
                } else {
                    m_WindowMaximum = std::max(m_WindowMaximum, lead);
                    if (m_WindowTime >= kAdaptationWindowMs) {
                        if (m_WindowMaximum < LONG(delay))
                            SetCaptureCallbackDelay(ULONG(m_WindowMaximum));
                        m_WindowTime = 0;
                        m_WindowMaximum = 1;
                    }
                }
            }
            m_ScheduleOffset = lead;
        }
    }

    const ULONG frameBytes = FrameBytes(pipe);
    if (in) {
        ULONG bytes = 0;
        CompactCapture(transfer, &bytes, &result);
        if (Running() && !first) {
            const ULONG frames = frameBytes ? bytes / frameBytes : 0;
            const ULONG sent = m_Transport.FindOutStreamPipe() ? SentFrames(transfer) : frames;
            if (pipe->Master)
                WriteRelease64(&m_TotalFrames, m_TotalFrames + frames);
            const ULONG flags = ULONG(InterlockedExchange(&m_StatusFlags, 0));
            if (m_Callbacks.CapturePeriod)
                m_Callbacks.CapturePeriod(m_Callbacks.Context, iso.StartFrame, frames, PlaneOf(pipe),
                                          static_cast<PUCHAR>(iso.TransferBuffer), flags, sent,
                                          GetCaptureCallbackDelay());
        }
    } else if (pipe->Format.IsOut) {
        const ULONG frames = frameBytes ? iso.TransferBufferLength / frameBytes : 0;
        ULONG sent = frames;
        if (Running() && !first) {
            if (frames == 0)
                SetFlags(kStreamStatusRenderError);
            sent = SentFrames(transfer);
            if (pipe->Master) {
                WriteRelease64(&m_TotalFrames, m_TotalFrames + sent);
                const ULONG flags = ULONG(InterlockedExchange(&m_StatusFlags, 0));
                if (m_Callbacks.CapturePeriod)
                    m_Callbacks.CapturePeriod(m_Callbacks.Context, iso.StartFrame, sent, PlaneOf(pipe), nullptr, flags,
                                              sent, GetCaptureCallbackDelay());
            }
        }
        if (!(first && pipe->Master) && m_Callbacks.RenderDone)
            m_Callbacks.RenderDone(m_Callbacks.Context, iso.StartFrame, sent, PlaneOf(pipe),
                                   static_cast<PUCHAR>(iso.TransferBuffer));
    }
    return result;
}

// The cancel lock around a master IRP's retirement or re-initialisation,
// unless StopStreamPipe's cancel loop on this thread holds it already (a
// cancel that completes the IRP synchronously).
class IsochStreams::CancelLockScope {
public:
    explicit CancelLockScope(IsochStreams* streams)
        : m_Lock(ReadPointerAcquire(&streams->m_CancelLockOwner) == KeGetCurrentThread() ? nullptr
                                                                                         : &streams->m_CancelLock) {
        if (m_Lock)
            KeAcquireSpinLockAtDpcLevel(m_Lock);
    }
    ~CancelLockScope() {
        if (m_Lock)
            KeReleaseSpinLockFromDpcLevel(m_Lock);
    }
    CancelLockScope(const CancelLockScope&) = delete;
    CancelLockScope& operator=(const CancelLockScope&) = delete;

private:
    PKSPIN_LOCK m_Lock;
};

// The master transfer ends its life here: its IRP goes, the context and the
// URB stay in the slot for StopStreamPipe. Dispatch level.
void IsochStreams::Retire(TransferContext* transfer) {
    PipeContext* pipe = transfer->Pipe;
    PIRP irp = nullptr;
    {
        CancelLockScope lock(this);
        irp = transfer->Irp;
        transfer->Irp = nullptr;
        if (InterlockedDecrement(&pipe->Outstanding) == 0)
            KeSetEvent(&pipe->AllTransfersDone, IO_NO_INCREMENT, FALSE);
    }
    m_Transport.ReleaseRemoveLock();
    if (irp)
        IoFreeIrp(irp);
}

NTSTATUS IsochStreams::OnMasterComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* transfer = static_cast<TransferContext*>(context);
    if (!transfer || transfer->Irp != irp)
        return STATUS_MORE_PROCESSING_REQUIRED;
    return transfer->Pipe->Streams->MasterComplete(transfer);
}

NTSTATUS IsochStreams::MasterComplete(TransferContext* transfer) {
    PipeContext* master = transfer->Pipe;
    const ULONG slot = transfer->Slot;
    NTSTATUS r;
    {
        QueuedSpinLockGuard completion(&m_CompletionLock);
        ++master->CompletionCounts[slot];
        r = ProcessStreamCompletion(transfer);
    }
    // Signalled while this submission still holds the remove lock: once a
    // retirement releases the last one, the transport may be gone.
    m_Transport.SignalMasterCompletion();
    if (RetiresTransfer(r, true) || !Running()) {
        Retire(transfer);
    } else if (transfer->Urb && ReadAcquire(&master->Outstanding) > 0) {
        ULONG nextStartFrame;
        {
            // A follower's completion on another processor may move the
            // slot's schedule on: its start is read as this one leaves it.
            QueuedSpinLockGuard completion(&m_CompletionLock);
            ScheduleNextSlot(transfer);
            nextStartFrame = m_Slots[slot].NextStartFrame;
        }
        bool followersReady = true;
        if (transfer->FirstSubmission) {
            const ULONG pipes = m_Transport.GetPipeCount();
            for (ULONG i = 0; i < pipes && followersReady; ++i) {
                PipeContext* pipe = m_Transport.GetPipe(i);
                if (!pipe || pipe == master || !pipe->Format.HasAudioFormat)
                    continue;
                TransferContext* follower = AllocTransfer(pipe, slot);
                if (!follower) {
                    followersReady = false;
                    break;
                }
                pipe->CompletionCounts[slot] = master->CompletionCounts[slot];
                SubmitFollower(follower);
            }
        }
        if (!followersReady) {
            // The slot stops here; its transfer is retired rather than left
            // counted with nothing in flight, which would hold up the stop.
            Retire(transfer);
        } else {
            transfer->StartFrame = LONG(nextStartFrame);
            transfer->FirstSubmission = 0;
            {
                // StopStreamPipe never cancels an IRP while it is re-initialised;
                // a cancel after this finds it pending at the bus, or marked.
                CancelLockScope lock(this);
                IoReuseIrp(transfer->Irp, STATUS_SUCCESS);
            }
            {
                QueuedSpinLockGuard completion(&m_CompletionLock);  // the slot plans
                PrepareStreamUrb(transfer);
            }
            if (NT_SUCCESS(SubmitTransfer(transfer, &IsochStreams::OnMasterComplete, true)))
                m_Transport.ReleaseRemoveLock();
            else
                Retire(transfer);
        }
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Prepares and submits a follower's next transfer; one that cannot be sent
// leaves its slot empty.
void IsochStreams::SubmitFollower(TransferContext* follower) {
    {
        QueuedSpinLockGuard completion(&m_CompletionLock);  // the slot plans
        PrepareStreamUrb(follower);
    }
    if (!NT_SUCCESS(SubmitTransfer(follower, &IsochStreams::OnFollowerComplete, false))) {
        follower->Pipe->Slots[follower->Slot] = nullptr;
        FreeTransfer(follower);
    }
}

NTSTATUS IsochStreams::OnFollowerComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* transfer = static_cast<TransferContext*>(context);
    if (!transfer || transfer->Irp != irp)
        return STATUS_MORE_PROCESSING_REQUIRED;
    return transfer->Pipe->Streams->FollowerComplete(transfer);
}

NTSTATUS IsochStreams::FollowerComplete(TransferContext* transfer) {
    PipeContext* pipe = transfer->Pipe;
    const ULONG slot = transfer->Slot;
    NTSTATUS r;
    {
        QueuedSpinLockGuard completion(&m_CompletionLock);
        ++pipe->CompletionCounts[slot];
        r = ProcessStreamCompletion(transfer);
        ScheduleNextSlot(transfer);
    }
    if (pipe->Slots[slot] == transfer)
        pipe->Slots[slot] = nullptr;
    // Its submitter, even one still inside IofCallDriver, no longer touches it.
    IoFreeIrp(transfer->Irp);
    transfer->Irp = nullptr;
    FreeTransfer(transfer);
    if (Running() && !RetiresTransfer(r, false)) {
        TransferContext* next = AllocTransfer(pipe, slot);
        if (next)
            SubmitFollower(next);
    }
    if (InterlockedDecrement(&pipe->Outstanding) == 0)
        KeSetEvent(&pipe->AllTransfersDone, IO_NO_INCREMENT, FALSE);
    m_Transport.ReleaseRemoveLock();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passive level, under the USB engine's mutex.
void IsochStreams::StopStreams() {
    InterlockedExchange(&m_StreamsRunning, 0);
    PipeContext* master = m_Transport.FindInStreamPipe();
    if (!master)
        master = m_Transport.FindOutStreamPipe();
    if (master)
        StopStreamPipe(master);
    const ULONG pipes = m_Transport.GetPipeCount();
    for (ULONG i = 0; i < pipes; ++i) {
        PipeContext* pipe = m_Transport.GetPipe(i);
        if (pipe && pipe != master && pipe->Format.HasAudioFormat)
            StopStreamPipe(pipe);
    }
}

// Passive level. Followers are not cancelled: with the streams stopped their
// completions no longer resubmit, and the wait covers them.
NTSTATUS IsochStreams::StopStreamPipe(PipeContext* pipe) {
    if (!pipe)
        return STATUS_INVALID_PARAMETER;
    ULONG held = 0;
    if (pipe->Master) {
        KIRQL irql;
        KeAcquireSpinLock(&m_CancelLock, &irql);
        WritePointerRelease(&m_CancelLockOwner, KeGetCurrentThread());
        for (ULONG slot = 0; slot < kTransferSlots; ++slot) {
            TransferContext* transfer = pipe->Slots[slot];
            if (!transfer)
                continue;
            ++held;
            if (transfer->Irp)
                IoCancelIrp(transfer->Irp);
        }
        WritePointerRelease(&m_CancelLockOwner, static_cast<PKTHREAD>(nullptr));
        KeReleaseSpinLock(&m_CancelLock, irql);
    }
    const bool drained = WaitForTransfers(pipe);
    if (held) {
        for (ULONG slot = 0; slot < kTransferSlots; ++slot) {
            // After a time-out a late completion may still use the context: it stays allocated.
            if (drained)
                FreeTransfer(pipe->Slots[slot]);
            pipe->Slots[slot] = nullptr;
        }
    }
    return STATUS_SUCCESS;
}

// Passive level. The event only wakes the wait: it stays set from any moment
// the count touched 0 while streaming (a follower that could not be sent,
// one that completed inside its submission), and later transfers of the pipe
// raise the count again. The count decides; the event is cleared before the
// count is read again, so the set of the last completion is never lost.
bool IsochStreams::WaitForTransfers(PipeContext* pipe) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = kStopWait;
    while (ReadAcquire(&pipe->Outstanding) > 0) {
        KeClearEvent(&pipe->AllTransfersDone);
        if (ReadAcquire(&pipe->Outstanding) <= 0)
            break;
        if (KeWaitForSingleObject(&pipe->AllTransfersDone, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS)
            return false;
    }
    return true;
}
