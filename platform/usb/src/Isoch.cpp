// The isochronous side of the simulated bus: validation and scheduling of
// isochronous URBs at submission, and the data stage of every packet in the
// frame where the transfer completes. Frame timing, the request list and
// cancellation are shared with the control transfers in Bus.cpp.
#include <algorithm>

#include "usbsim/Bus.h"

#include <kernel/Machine.h>

namespace usbsim {
namespace {

// A start frame may lie at most this many frames past the current frame: 1024 frames ahead is
// accepted, 1025 is refused with USBD_STATUS_BAD_START_FRAME.
constexpr LONG kStartFrameRange = 1024;  // how far ahead a start frame may lie

// Where packet k may be written (IN) or read (OUT) inside the buffer; false
// when the packet table does not fit the buffer as the stack requires.
bool PacketRoom(const _URB_ISOCH_TRANSFER& t, ULONG k, ULONG max_packet, bool in, ULONG* room) {
    const USBD_ISO_PACKET_DESCRIPTOR& p = t.IsoPacket[k];
    // Every other check on this packet's place relies on this one, because it keeps
    // TransferBufferLength - Offset from wrapping.
    if (p.Offset > t.TransferBufferLength)
        return false;
    // For IN, a packet may fill up to the next packet's offset, or up to the buffer end for the
    // last packet, capped at the pipe's max packet. For example, offsets 0 and 392 with a 392-byte
    // max packet give packet 0 a room of 392. The Length given by the caller is ignored.
    if (in) {
        const ULONG end = k + 1 < t.NumberOfPackets ? t.IsoPacket[k + 1].Offset : t.TransferBufferLength;
        // The check end < p.Offset refuses offsets that go backwards, which would otherwise make
        // end - p.Offset wrap to a huge room.
        if (end < p.Offset || end > t.TransferBufferLength)
            return false;
        *room = std::min(max_packet, end - p.Offset);
        return true;
    }
    // For OUT, the caller's Length is the byte count. It must fit one max packet and what remains
    // of the buffer after Offset.
    if (p.Length > max_packet || p.Length > t.TransferBufferLength - p.Offset)
        return false;
    *room = p.Length;
    return true;
}

}  // namespace

// Arms the endpoint so that the next `count` transfers reaching CarryOutIsoch fail with `status`.
// A new call for the same endpoint replaces any count still left. The map is written under m_Lock
// because CarryOutIsoch reads and decrements it under the same lock.
void Bus::FailIsochTransfers(uint8_t endpoint, uint32_t count, USBD_STATUS status) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_IsochFaults[endpoint] = {count, status};
    KeReleaseSpinLock(&m_Lock, irql);
}

NTSTATUS Bus::SubmitIsoch(PIRP irp, PURB urb) {
    auto& t = urb->UrbIsochronousTransfer;
    m_IsochSubmissions.fetch_add(1, std::memory_order_relaxed);  // completions submit from several threads
    // At high speed each frame holds eight microframes with one packet each, so a transfer must
    // fill whole frames. At full speed there is one packet per frame.
    const ULONG per_frame = m_Speed == Speed::High ? 8 : 1;
    const PipeRecord* pipe = Pipe(t.PipeHandle);
    // Checks run from the pipe, to the URB as a whole, to each packet. The first failure completes
    // the IRP before this call returns, with STATUS_INVALID_PARAMETER.
    USBD_STATUS u = USBD_STATUS_SUCCESS;
    // The URB's direction flag must agree with bit 7 of the endpoint address. An IN pipe submitted
    // without USBD_TRANSFER_DIRECTION_IN is refused.
    if (!pipe || pipe->type != UsbdPipeTypeIsochronous) {
        u = USBD_STATUS_INVALID_PIPE_HANDLE;
    } else if (t.NumberOfPackets == 0 || t.NumberOfPackets > 1024 || t.NumberOfPackets % per_frame ||
               urb->UrbHeader.Length < GET_ISO_URB_SIZE(t.NumberOfPackets) ||
               !TransferAddress(t.TransferBuffer, t.TransferBufferMDL) ||
               ((t.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0) != ((pipe->address & 0x80) != 0)) {
        u = USBD_STATUS_INVALID_PARAMETER;
    } else {
        ULONG room;
        // The loop condition stops at the first packet that does not fit.
        for (ULONG k = 0; k < t.NumberOfPackets && USBD_SUCCESS(u); ++k)
            if (!PacketRoom(t, k, pipe->max_packet, (pipe->address & 0x80) != 0, &room))
                u = USBD_STATUS_INVALID_PARAMETER;
    }
    if (!USBD_SUCCESS(u)) {
        Complete(irp, urb, STATUS_INVALID_PARAMETER, u);
        return STATUS_INVALID_PARAMETER;
    }

    const ULONG frames = t.NumberOfPackets / per_frame;
    const ULONG now_frame = CurrentFrame();
    if (t.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        bool any;
        const ULONG last = LastQueuedIsochFrame(t.PipeHandle, &any);
        KeReleaseSpinLock(&m_Lock, irql);
        // The signed difference copes with the frame counter wrapping. For example, with frame N
        // current and frames N+10..N+11 already queued on this pipe, the next ASAP start is N+12.
        // If the last queued frame is not ahead of now, the start is N+1.
        t.StartFrame = any && LONG(last + 1 - now_frame) > 0 ? last + 1 : now_frame + 1;
    }
    const LONG ahead = LONG(t.StartFrame - now_frame);
    // The transfer is refused when its last frame is the current frame or earlier. With ahead 0
    // and one frame, 0 + 1 = 1 is refused. With ahead -1 and four frames, the sum is 3 and it is
    // accepted.
    if (ahead > kStartFrameRange || ahead + LONG(frames) <= 1) {
        for (ULONG k = 0; k < t.NumberOfPackets; ++k)
            t.IsoPacket[k].Status = USBD_STATUS_BAD_START_FRAME;
        t.ErrorCount = t.NumberOfPackets;
        Complete(irp, urb, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME);
        return STATUS_UNSUCCESSFUL;
    }
    // Packets of frames that have begun are missed; the rest wait for their frame.
    t.ErrorCount = 0;
    // A packet still waits only if its frame is strictly after the current frame. The current
    // frame counts as begun, so with ahead -1 the first two full-speed packets are late.
    for (ULONG k = 0; k < t.NumberOfPackets; ++k)
        t.IsoPacket[k].Status = LONG(t.StartFrame + k / per_frame - now_frame) > 0 ? USBD_STATUS_PENDING
                                                                                   : USBD_STATUS_ISO_NOT_ACCESSED_LATE;

    if (InsideCall(pipe->address, true))
        return CarryOutInsideCall(irp, urb, Kind::Isoch);

    // The transfer completes m_IsochLag frames after its last frame. For example, start S with
    // four frames and a lag of 3 gives S+6. Frames are one millisecond each, so the frame distance
    // becomes a due time in whole milliseconds.
    const ULONG completion_frame = t.StartFrame + frames - 1 + m_IsochLag;
    const LONGLONG due =
        (kernel::Now() / kernel::kMillisecond + LONG(completion_frame - now_frame)) * kernel::kMillisecond;
    // The due time is clamped to now, so a completion frame already in the past is carried out at
    // once.
    return Queue(irp, urb, Kind::Isoch, std::max(due, kernel::Now()));
}

NTSTATUS Bus::CarryOutIsoch(PURB urb) {
    auto& t = urb->UrbIsochronousTransfer;
    const PipeRecord* pipe = Pipe(t.PipeHandle);
    // With the device unplugged, every transfer ends with USBD_STATUS_DEVICE_GONE. A stale pipe
    // handle ends it with an invalid-handle status.
    if (!m_Device || !pipe) {
        urb->UrbHeader.Status = m_Device ? USBD_STATUS_INVALID_PIPE_HANDLE : USBD_STATUS_DEVICE_GONE;
        return m_Device ? STATUS_INVALID_PARAMETER : STATUS_NO_SUCH_DEVICE;
    }
    const bool in = (pipe->address & 0x80) != 0;
    const ULONG per_frame = m_Speed == Speed::High ? 8 : 1;
    PUCHAR buffer = static_cast<PUCHAR>(TransferAddress(t.TransferBuffer, t.TransferBufferMDL));

    // Each transfer consumes at most one armed count. The decrement happens under the lock so that
    // concurrent completions cannot both take the last count.
    IsochFault armed{0, USBD_STATUS_SUCCESS};
    {
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        auto fault = m_IsochFaults.find(pipe->address);
        if (fault != m_IsochFaults.end() && fault->second.count) {
            --fault->second.count;
            armed = {1, fault->second.status};
        }
        KeReleaseSpinLock(&m_Lock, irql);
    }
    // An armed fault fails every packet with the armed status and zeroes IN lengths. The device is
    // never asked for data.
    if (armed.count) {
        for (ULONG k = 0; k < t.NumberOfPackets; ++k) {
            t.IsoPacket[k].Status = armed.status;
            if (in)
                t.IsoPacket[k].Length = 0;
        }
        t.ErrorCount = t.NumberOfPackets;
        urb->UrbHeader.Status = armed.status;
        return STATUS_UNSUCCESSFUL;
    }

    ULONG errors = 0;
    for (ULONG k = 0; k < t.NumberOfPackets; ++k) {
        USBD_ISO_PACKET_DESCRIPTOR& p = t.IsoPacket[k];
        ULONG room = 0;
        // The room stays 0 if PacketRoom refuses the packet, because the result is not checked
        // here.
        PacketRoom(t, k, pipe->max_packet, in, &room);
        if (p.Status != USBD_STATUS_PENDING) {  // missed its frame
            if (in)
                p.Length = 0;
            ++errors;
            continue;
        }
        // Packet k goes to frame StartFrame + k / per_frame, in microframe k % per_frame. At high
        // speed, packet 11 of a transfer starting at S is frame S+1, microframe 3.
        const uint32_t frame = t.StartFrame + k / per_frame;
        const uint32_t microframe = k % per_frame;
        Reply reply = in ? m_Device->IsochIn(pipe->address, frame, microframe, buffer + p.Offset, room)
                         : m_Device->IsochOut(pipe->address, frame, microframe, buffer + p.Offset, room);
        if (reply.handshake == Handshake::Ack) {
            if (in)
                p.Length = std::min<ULONG>(reply.length, room);
            p.Status = USBD_STATUS_SUCCESS;
        } else {
            if (in)
                p.Length = 0;
            p.Status = USBD_STATUS_XACT_ERROR;
            ++errors;
        }
    }
    t.ErrorCount = errors;
    // The URB fails only when every packet failed. Partial errors still report success, with
    // ErrorCount telling how many packets failed.
    const bool failed = errors == t.NumberOfPackets;
    urb->UrbHeader.Status = failed ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS;
    return failed ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

}  // namespace usbsim
