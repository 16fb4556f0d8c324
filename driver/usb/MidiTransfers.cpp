#include "usb/MidiTransfers.h"

#include "core/PoolTags.h"

namespace {

constexpr LONGLONG kOutSubmitWait = -500 * 10000LL;  // 500 ms, relative
constexpr LONGLONG kOutStopWait = -1000 * 10000LL;   // 1 s, relative
// An IN transfer that keeps failing without a retiring status would spin
// between the host controller and this completion routine: it retires after
// this many failed completions in a row.
constexpr ULONG kMaxInFailures = 16;
// MidiTransfer::Handling bits.
constexpr LONG kInCompleting = 1;    // the IN completion owns the IRP: reads it, reuses and prepares it
constexpr LONG kInCancelWanted = 2;  // a stop came: the completion retires the transfer instead of sending it

bool RetiresTransfer(NTSTATUS status) {
    return status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL || status == STATUS_ACCESS_VIOLATION ||
           status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE;
}

void PrepareCall(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
}

}  // namespace

MidiTransfers::MidiTransfers(IsochTransport& transport) : m_Transport(transport) {}

MidiTransfers::~MidiTransfers() {
    FreeTransfer(m_PendingOut);
    m_PendingOut = nullptr;
}

bool MidiTransfers::IsMidiPipe(const PipeContext* pipe) {
    return pipe != nullptr && pipe->Format.IsMidi &&
           (pipe->Pipe.PipeType == UsbdPipeTypeBulk || pipe->Pipe.PipeType == UsbdPipeTypeInterrupt) &&
           pipe->Pipe.MaximumPacketSize >= kMidiEventBytes;
}

PipeContext* MidiTransfers::FindOutPipe() const {
    for (ULONG i = m_Transport.GetPipeCount(); i-- > 0;) {
        PipeContext* pipe = m_Transport.GetPipe(i);
        if (IsMidiPipe(pipe) && pipe->Format.IsOut) {
            return pipe;
        }
    }
    return nullptr;
}

MidiTransfer* MidiTransfers::AllocTransfer(PipeContext* pipe) {
    auto* transfer =
        static_cast<MidiTransfer*>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(MidiTransfer), kTransferPoolTag));
    if (transfer == nullptr) {
        return nullptr;
    }
    transfer->Pipe = pipe;
    transfer->Data =
        static_cast<PUCHAR>(ExAllocatePoolZero(NonPagedPoolNx, pipe->Pipe.MaximumPacketSize, kTransferDataPoolTag));
    transfer->Urb = static_cast<PURB>(ExAllocatePoolZero(NonPagedPoolNx, kMidiBulkUrbBytes, kUrbPoolTag));
    if (transfer->Data == nullptr || transfer->Urb == nullptr) {
        FreeTransfer(transfer);
        return nullptr;
    }
    return transfer;
}

void MidiTransfers::FreeTransfer(MidiTransfer* transfer) {
    if (transfer == nullptr) {
        return;
    }
    if (transfer->Irp != nullptr) {
        IoFreeIrp(transfer->Irp);
    }
    if (transfer->Urb != nullptr) {
        ExFreePoolWithTag(transfer->Urb, kUrbPoolTag);
    }
    if (transfer->Data != nullptr) {
        ExFreePoolWithTag(transfer->Data, kTransferDataPoolTag);
    }
    ExFreePoolWithTag(transfer, kTransferPoolTag);
}

void MidiTransfers::PrepareBulkUrb(MidiTransfer* transfer, ULONG length) {
    PURB urb = transfer->Urb;
    RtlZeroMemory(urb, kMidiBulkUrbBytes);
    auto& bulk = urb->UrbBulkOrInterruptTransfer;
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.Hdr.Length = USHORT(kMidiBulkUrbBytes);
    bulk.PipeHandle = transfer->Pipe->Pipe.PipeHandle;
    bulk.TransferBufferLength = length;
    bulk.TransferBuffer = transfer->Data;
    bulk.TransferBufferMDL = nullptr;
    bulk.UrbLink = nullptr;
    bulk.TransferFlags = transfer->Pipe->Format.IsIn ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
}

// ---------------------------------------------------------------- IN

NTSTATUS MidiTransfers::StartMidiInPipe(PipeContext* pipe) {
    if (!IsMidiPipe(pipe) || !pipe->Format.IsIn) {
        return STATUS_INVALID_PARAMETER;
    }
    // The guard count keeps the done event clear until both are sent.
    pipe->Outstanding = 1;
    KeClearEvent(&pipe->AllTransfersDone);
    pipe->Midi = this;
    WriteRelease(&pipe->MidiStopping, 0);
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG slot = 0; slot < kMidiInSlots; ++slot) {
        status = SubmitMidiInTransfer(pipe, slot);
    }
    if (InterlockedDecrement(&pipe->Outstanding) == 0) {
        KeSetEvent(&pipe->AllTransfersDone, IO_NO_INCREMENT, FALSE);
    }
    return status;
}

NTSTATUS MidiTransfers::SubmitMidiInTransfer(PipeContext* pipe, ULONG slot) {
    if (slot >= kMidiInSlots || pipe->MidiSlots[slot] != nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    MidiTransfer* transfer = AllocTransfer(pipe);
    if (transfer != nullptr) {
        transfer->Irp = IoAllocateIrp(CCHAR(m_Transport.LowerDevice()->StackSize + 1), FALSE);
    }
    // The remove lock is held while the transfer circulates.
    if (transfer == nullptr || transfer->Irp == nullptr || !m_Transport.AcquireRemoveLock()) {
        FreeTransfer(transfer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PrepareBulkUrb(transfer, pipe->Pipe.MaximumPacketSize);
    pipe->MidiSlots[slot] = transfer;
    InterlockedIncrement(&pipe->Outstanding);
    PrepareCall(transfer->Irp, transfer->Urb, &MidiTransfers::OnMidiInComplete, transfer);
    const NTSTATUS status = IofCallDriver(m_Transport.LowerDevice(), transfer->Irp);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

// The transfer stops circulating; its records (IRP included, so that a stop
// may still cancel it safely) stay in the slot for StopMidiInPipe.
void MidiTransfers::RetireIn(MidiTransfer* transfer) {
    PipeContext* pipe = transfer->Pipe;
    m_Transport.ReleaseRemoveLock();
    // The stop may free the transfer and the pipe once the count is 0.
    if (InterlockedDecrement(&pipe->Outstanding) == 0) {
        KeSetEvent(&pipe->AllTransfersDone, IO_NO_INCREMENT, FALSE);
    }
}

// DISPATCH_LEVEL. Only a successful completion's bytes become input.
// Once the IRP is handed down again nothing here touches it or the transfer:
// the bus may complete it inside that call, or on another processor, and a
// stop may then free both.
NTSTATUS MidiTransfers::OnMidiInComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* transfer = static_cast<MidiTransfer*>(context);
    PipeContext* pipe = transfer->Pipe;
    MidiTransfers* self = pipe->Midi;
    // Until it is sent again the IRP is this routine's: a stop that comes
    // meanwhile only leaves its mark.
    const LONG marks = InterlockedOr(&transfer->Handling, kInCompleting);
    const NTSTATUS status = irp->IoStatus.Status;
    const auto& bulk = transfer->Urb->UrbBulkOrInterruptTransfer;
    if (NT_SUCCESS(status) && USBD_SUCCESS(bulk.Hdr.Status)) {
        transfer->Failures = 0;
        ULONG length = bulk.TransferBufferLength;
        if (length > pipe->Pipe.MaximumPacketSize) {
            length = pipe->Pipe.MaximumPacketSize;
        }
        MidiInputRoutine* callback = self->m_InputCallback;
        if (callback != nullptr && length > 0) {
            callback(self->m_InputContext, transfer->Data, length);
        }
    } else {
        ++transfer->Failures;
    }
    if (RetiresTransfer(status) || (marks & kInCancelWanted) != 0 || ReadAcquire(&pipe->MidiStopping) ||
        transfer->Failures >= kMaxInFailures) {
        self->RetireIn(transfer);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    IoReuseIrp(irp, STATUS_SUCCESS);
    PrepareBulkUrb(transfer, pipe->Pipe.MaximumPacketSize);
    PrepareCall(irp, transfer->Urb, &MidiTransfers::OnMidiInComplete, transfer);
    // The IRP is whole again: from here a stop may cancel it (before the bus
    // has it, the bus then completes it cancelled). A stop that came while
    // it was re-initialised left its mark and did not cancel: it retires.
    if (InterlockedCompareExchange(&transfer->Handling, 0, kInCompleting) != kInCompleting) {
        self->RetireIn(transfer);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    IofCallDriver(self->m_Transport.LowerDevice(), irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void MidiTransfers::StopMidiInPipe(PipeContext* pipe) {
    if (pipe == nullptr) {
        return;
    }
    InterlockedExchange(&pipe->MidiStopping, 1);
    bool any = false;
    for (MidiTransfer* transfer : pipe->MidiSlots) {
        if (transfer != nullptr) {
            any = true;
            // One its completion holds retires on the mark; any other is at
            // the bus (or retired already, which a cancel leaves alone).
            if ((InterlockedOr(&transfer->Handling, kInCancelWanted) & kInCompleting) == 0) {
                IoCancelIrp(transfer->Irp);
            }
        }
    }
    KeWaitForSingleObject(&pipe->AllTransfersDone, Executive, KernelMode, FALSE, nullptr);
    if (any) {
        for (MidiTransfer*& transfer : pipe->MidiSlots) {
            FreeTransfer(transfer);
            transfer = nullptr;
        }
    }
    WriteRelease(&pipe->MidiStopping, 0);
}

// ---------------------------------------------------------------- OUT

NTSTATUS MidiTransfers::QueueMidiOutPacket(const UCHAR packet[4], ULONG cable) {
    PipeContext* pipe = FindOutPipe();
    if (pipe == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (m_PendingOut == nullptr) {
        m_PendingOut = AllocTransfer(pipe);
        if (m_PendingOut == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    MidiTransfer* transfer = m_PendingOut;
    PUCHAR at = transfer->Data + transfer->Fill;
    at[0] = UCHAR((cable & 0x0F) << 4 | (packet[0] & 0x0F));
    at[1] = packet[1];
    at[2] = packet[2];
    at[3] = packet[3];
    transfer->Fill += kMidiEventBytes;
    if (pipe->Pipe.MaximumPacketSize - transfer->Fill < kMidiEventBytes) {
        const NTSTATUS status = FlushMidiOut();
        return NT_SUCCESS(status) ? 1 : status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiTransfers::FlushMidiOut() {
    MidiTransfer* transfer = m_PendingOut;
    if (transfer == nullptr || transfer->Fill == 0) {
        return STATUS_SUCCESS;
    }
    m_PendingOut = nullptr;
    PrepareBulkUrb(transfer, transfer->Fill);
    // Counted before the event is cleared, so that an earlier transfer
    // completing in between cannot leave the event set with this one in flight.
    InterlockedIncrement(&transfer->Pipe->OutstandingOut);
    KeClearEvent(&transfer->Pipe->AllTransfersDone);
    return SubmitMidiOut(transfer);
}

void MidiTransfers::FinishOut(PipeContext* pipe) {
    if (InterlockedDecrement(&pipe->OutstandingOut) == 0) {
        KeSetEvent(&pipe->AllTransfersDone, IO_NO_INCREMENT, FALSE);
    }
}

void MidiTransfers::ReleaseOutTransfer(MidiTransfer* transfer) {
    if (InterlockedDecrement(&transfer->Holders) == 0) {
        FreeTransfer(transfer);
    }
}

// Sends an OUT transfer, which is counted on its pipe. At passive level a
// pending transfer is waited for, at most 500 ms; at DISPATCH_LEVEL the lower
// driver's answer (STATUS_PENDING) is returned. No remove lock is taken: the
// stop waits for the pipe's transfers instead.
NTSTATUS MidiTransfers::SubmitMidiOut(MidiTransfer* transfer) {
    KeInitializeEvent(&transfer->Done, NotificationEvent, FALSE);
    transfer->Irp = IoAllocateIrp(CCHAR(m_Transport.LowerDevice()->StackSize + 1), FALSE);
    if (transfer->Irp == nullptr) {
        FinishOut(transfer->Pipe);
        FreeTransfer(transfer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A passive sender waits for the completion and holds the transfer for
    // that; at dispatch level the completion alone holds it, and the sender
    // touches neither it nor the IRP once they are handed down.
    const bool wait = KeGetCurrentIrql() == PASSIVE_LEVEL;
    transfer->Holders = wait ? 2 : 1;
    PrepareCall(transfer->Irp, transfer->Urb, &MidiTransfers::OnMidiOutComplete, transfer);
    NTSTATUS status = IofCallDriver(m_Transport.LowerDevice(), transfer->Irp);
    if (!wait) {
        return status;
    }
    if (status != STATUS_PENDING) {
        status = transfer->Status;
    } else {
        LARGE_INTEGER timeout;
        timeout.QuadPart = kOutSubmitWait;
        if (KeWaitForSingleObject(&transfer->Done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
            IoCancelIrp(transfer->Irp);
            status = STATUS_IO_TIMEOUT;
        } else {
            status = transfer->Status;
        }
    }
    ReleaseOutTransfer(transfer);
    return status;
}

// DISPATCH_LEVEL. A failed OUT transfer is dropped with its packets.
NTSTATUS MidiTransfers::OnMidiOutComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* transfer = static_cast<MidiTransfer*>(context);
    transfer->Status = irp->IoStatus.Status;
    KeSetEvent(&transfer->Done, IO_NO_INCREMENT, FALSE);
    FinishOut(transfer->Pipe);
    if (InterlockedDecrement(&transfer->Holders) == 0) {
        FreeTransfer(transfer);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void MidiTransfers::StopMidiPipes() {
    if (!m_Running) {
        return;
    }
    for (ULONG i = 0; i < m_Transport.GetPipeCount(); ++i) {
        PipeContext* pipe = m_Transport.GetPipe(i);
        if (!IsMidiPipe(pipe)) {
            continue;
        }
        if (pipe->Format.IsIn) {
            StopMidiInPipe(pipe);
            continue;
        }
        LARGE_INTEGER timeout;
        timeout.QuadPart = kOutStopWait;
        if (KeWaitForSingleObject(&pipe->AllTransfersDone, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
            m_Transport.PipeRequest(pipe->Pipe.PipeHandle, false);
            timeout.QuadPart = kOutStopWait;
            KeWaitForSingleObject(&pipe->AllTransfersDone, Executive, KernelMode, FALSE, &timeout);
        }
    }
    // The scheduler has stopped: a transfer it left unsent goes.
    FreeTransfer(m_PendingOut);
    m_PendingOut = nullptr;
    m_Running = 0;
}
