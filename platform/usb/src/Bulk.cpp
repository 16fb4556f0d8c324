// The bulk and interrupt side of the simulated bus: validation at
// submission and the data stage in the frame after it. Frame timing, the
// request list, the transfers waiting for their endpoint and cancellation
// are in Bus.cpp.
#include <algorithm>

#include "usbsim/Bus.h"

#include <kernel/Machine.h>

namespace usbsim {
// Fault injection: the next `count` transfers on the endpoint that the device acknowledges
// complete with `status` and `usbd_status` instead, although their data has already moved. A new
// call replaces the endpoint's earlier setting.
void Bus::FailBulkTransfers(uint8_t endpoint, uint32_t count, NTSTATUS status, USBD_STATUS usbd_status) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_BulkFaults[endpoint] = {count, status, usbd_status};
    KeReleaseSpinLock(&m_Lock, irql);
}

NTSTATUS Bus::SubmitBulk(PIRP irp, PURB urb) {
    auto& t = urb->UrbBulkOrInterruptTransfer;
    m_BulkSubmissions.fetch_add(1, std::memory_order_relaxed);  // resubmitted from completions on other threads
    const PipeRecord* pipe = Pipe(t.PipeHandle);
    USBD_STATUS u = USBD_STATUS_SUCCESS;
    // Only bulk and interrupt pipes of the current selection pass. The IN flag must match bit 7 of
    // the endpoint address, and a missing buffer is accepted only for a zero length.
    if (!pipe || (pipe->type != UsbdPipeTypeBulk && pipe->type != UsbdPipeTypeInterrupt))
        u = USBD_STATUS_INVALID_PIPE_HANDLE;
    else if ((!TransferAddress(t.TransferBuffer, t.TransferBufferMDL) && t.TransferBufferLength) ||
             ((t.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0) != ((pipe->address & 0x80) != 0))
        u = USBD_STATUS_INVALID_PARAMETER;
    // A rejected URB completes at once, and the call returns its error rather than STATUS_PENDING.
    if (!USBD_SUCCESS(u)) {
        Complete(irp, urb, STATUS_INVALID_PARAMETER, u);
        return STATUS_INVALID_PARAMETER;
    }
    if (InsideCall(pipe->address, false))
        return CarryOutInsideCall(irp, urb, Kind::Bulk);
    return Queue(irp, urb, Kind::Bulk);
}

bool Bus::CarryOutBulk(PURB urb, NTSTATUS* status) {
    auto& t = urb->UrbBulkOrInterruptTransfer;
    const PipeRecord* pipe = Pipe(t.PipeHandle);
    // The device or the pipe may have gone between submission and this data stage; either way the
    // URB completes with no data.
    if (!m_Device || !pipe) {
        urb->UrbHeader.Status = m_Device ? USBD_STATUS_INVALID_PIPE_HANDLE : USBD_STATUS_DEVICE_GONE;
        *status = m_Device ? STATUS_INVALID_PARAMETER : STATUS_NO_SUCH_DEVICE;
        t.TransferBufferLength = 0;
        return true;
    }
    const bool in = (pipe->address & 0x80) != 0;
    PUCHAR buffer = static_cast<PUCHAR>(TransferAddress(t.TransferBuffer, t.TransferBufferMDL));
    const ULONG length = t.TransferBufferLength;
    const Reply reply = in ? m_Device->BulkIn(pipe->address, CurrentFrame(), buffer, length)
                           : m_Device->BulkOut(pipe->address, CurrentFrame(), buffer, length);
    USBD_STATUS u = USBD_STATUS_SUCCESS;
    switch (reply.handshake) {
        // A NAK returns false and leaves the URB untouched, so the caller requeues it to wait for
        // BulkReady.
        case Handshake::NoResponse:
            return false;
        case Handshake::Ack:
            t.TransferBufferLength = std::min<ULONG>(reply.length, length);
            // A short IN without USBD_SHORT_TRANSFER_OK fails but keeps its count: 64 bytes asked
            // and 10 acknowledged gives length 10 and USBD_STATUS_ERROR_SHORT_TRANSFER.
            if (in && t.TransferBufferLength < length && !(t.TransferFlags & USBD_SHORT_TRANSFER_OK))
                u = USBD_STATUS_ERROR_SHORT_TRANSFER;
            break;
        case Handshake::Stall:
            t.TransferBufferLength = 0;
            u = USBD_STATUS_STALL_PID;
            break;
        case Handshake::TransactionError:
        default:
            t.TransferBufferLength = 0;
            u = USBD_STATUS_XACT_ERROR;
            break;
    }
    *status = USBD_SUCCESS(u) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    auto fault = m_BulkFaults.find(pipe->address);
    // m_Lock is taken inside m_Wire, which the caller holds. Only acknowledged transfers use up an
    // injected fault.
    if (reply.handshake == Handshake::Ack && fault != m_BulkFaults.end() && fault->second.count) {
        --fault->second.count;
        u = fault->second.usbd_status;
        *status = fault->second.status;
    }
    KeReleaseSpinLock(&m_Lock, irql);
    urb->UrbHeader.Status = u;
    return true;
}

}  // namespace usbsim
