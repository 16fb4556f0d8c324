// IRPs: allocation, the call down a device stack, completion back up it with
// completion routines, cancellation, and IRPs built for device I/O.
#include "MachineState.h"

#include <list>

namespace kernel::detail {
namespace {

constexpr CSHORT kIrpType = 6;
constexpr ULONG kBuiltIrp = 0x80000000;          // freed by the I/O manager at completion
constexpr ULONG kFrom32BitProcess = 0x40000000;  // built on a thread of a 32-bit process

KSPIN_LOCK cancelLock = 0;

// One call of a dispatch routine with an IRP at a stack location, kept until
// both the routine has returned and completion has passed that location, so
// that STATUS_PENDING and IoMarkIrpPending can be checked against each other
// whichever happens first. Under the machine lock.
struct DispatchCall {
    PIRP irp;
    CHAR location;
    bool returned = false;
    bool returnedPending = false;
    bool unwound = false;
    bool marked = false;
    bool freed = false;
};

std::list<DispatchCall>& Calls() {
    static auto* calls = new std::list<DispatchCall>;
    return *calls;
}

void CheckPendingAnswer(const DispatchCall& call) {
    if (call.returnedPending && !call.marked) {
        Fault(kernel::kFaultMisuse, "a dispatch routine returned STATUS_PENDING without IoMarkIrpPending");
    }
    if (!call.returnedPending && call.marked) {
        Fault(kernel::kFaultMisuse, "a dispatch routine called IoMarkIrpPending but returned another status");
    }
}

// The IRP's memory is gone or starts over: calls that have returned are
// dropped, a call still running learns not to look at it.
void ForgetCalls(PIRP irp) {
    Guard guard(MachineLock());
    for (auto it = Calls().begin(); it != Calls().end();) {
        if (it->irp != irp) {
            ++it;
        } else if (it->returned) {
            it = Calls().erase(it);
        } else {
            it->freed = true;
            ++it;
        }
    }
}

// Completion is leaving the stack location the IRP is at.
void Unwinding(PIRP irp, PIO_STACK_LOCATION stack) {
    Guard guard(MachineLock());
    for (auto it = Calls().begin(); it != Calls().end(); ++it) {
        if (it->irp != irp || it->location != irp->CurrentLocation || it->unwound || it->freed)
            continue;
        it->unwound = true;
        it->marked = (stack->Control & SL_PENDING_RETURNED) != 0;
        if (it->returned) {
            DispatchCall call = *it;
            Calls().erase(it);
            CheckPendingAnswer(call);
        }
        return;
    }
}

void CheckIrp(PIRP irp, const char* call) {
    if (!irp || irp->Type != kIrpType)
        Fault(kernel::kFaultMisuse, std::string(call) + " on something that is not an IRP");
}

// The end of completion for an IRP the I/O manager built: the status goes
// to the caller's block, its event is set, and the IRP is freed.
void FinishBuiltIrp(PIRP irp) {
    if ((irp->Flags & IRP_INPUT_OPERATION) && NT_SUCCESS(irp->IoStatus.Status) && irp->UserBuffer &&
        irp->AssociatedIrp.SystemBuffer && irp->IoStatus.Information != 0) {
        std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
    }
    if (irp->UserIosb)
        *irp->UserIosb = irp->IoStatus;
    if (irp->UserEvent)
        KeSetEvent(irp->UserEvent, IO_NO_INCREMENT, FALSE);
    if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && irp->AssociatedIrp.SystemBuffer)
        ExFreePool(irp->AssociatedIrp.SystemBuffer);
    while (PMDL mdl = irp->MdlAddress) {
        irp->MdlAddress = mdl->Next;
        if (mdl->MdlFlags & MDL_PAGES_LOCKED)
            MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    IoFreeIrp(irp);
}

// An IRP the I/O manager builds for a caller: freed at its completion, which
// fills the caller's status block and sets its event.
PIRP AllocateBuiltIrp(PDEVICE_OBJECT device, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (!irp)
        return nullptr;
    irp->Flags |= kBuiltIrp;
    irp->UserIosb = ioStatusBlock;
    irp->UserEvent = event;
    return irp;
}

}  // namespace
}  // namespace kernel::detail

using namespace kernel::detail;

void IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
    ForgetCalls(Irp);
    std::memset(Irp, 0, PacketSize);
    Irp->Type = kIrpType;
    Irp->Size = PacketSize;
    Irp->StackCount = StackSize;
    Irp->CurrentLocation = CHAR(StackSize + 1);
    InitializeListHead(&Irp->ThreadListEntry);
    Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + StackSize;
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
    if (StackSize < 1)
        Fault(kernel::kFaultMisuse, "IoAllocateIrp with no stack location");
    USHORT size = IoSizeOfIrp(StackSize);
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPoolNx, size, kTagIrp));
    if (!irp)
        return nullptr;
    IoInitializeIrp(irp, size, StackSize);
    // The I/O manager allocates the IRPs of a process's requests on its thread.
    if (CurrentThread().process32)
        irp->Flags |= kFrom32BitProcess;
    return irp;
}

void IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoReuseIrp");
    CheckIrp(Irp, "IoReuseIrp");
    UCHAR flags = Irp->AllocationFlags;
    IoInitializeIrp(Irp, Irp->Size, Irp->StackCount);
    Irp->AllocationFlags = flags;
    Irp->IoStatus.Status = Iostatus;
}

void IoFreeIrp(PIRP Irp) {
    CheckIrp(Irp, "IoFreeIrp");
    ForgetCalls(Irp);
    Irp->Type = 0;
    ExFreePoolWithTag(Irp, kTagIrp);
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    CheckIrp(Irp, "IoCallDriver");
    IoSetNextIrpStackLocation(Irp);
    if (Irp->CurrentLocation <= 0) {
        KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    stack->DeviceObject = DeviceObject;
    PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    std::list<DispatchCall>::iterator call;
    {
        Guard guard(MachineLock());
        call = Calls().insert(Calls().end(), DispatchCall{Irp, Irp->CurrentLocation});
    }
    struct Returned {
        std::list<DispatchCall>::iterator call;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        bool normally = false;
        ~Returned() noexcept(false) {
            Guard guard(MachineLock());
            call->returned = true;
            call->returnedPending = status == STATUS_PENDING;
            // Completion has not passed the location yet: it checks the mark then.
            if (normally && call->returnedPending && !call->unwound && !call->freed)
                return;
            DispatchCall done = *call;
            Calls().erase(call);
            if (normally && done.unwound)
                CheckPendingAnswer(done);
        }
    } returned{call};
    returned.status = dispatch(DeviceObject, Irp);
    returned.normally = true;
    return returned.status;
}

void IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
    CheckIrp(Irp, "IoCompleteRequest");
    if (Irp->CurrentLocation > Irp->StackCount + 1) {
        KeBugCheckEx(MULTIPLE_IRP_COMPLETE_REQUESTS, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
    }
    if (Irp->IoStatus.Status == STATUS_PENDING)
        Fault(kernel::kFaultMisuse, "IoCompleteRequest with STATUS_PENDING");
    // Another processor may be cancelling the IRP: both words are read as the
    // cancel protocol writes them.
    if (ReadPointerAcquire(&Irp->CancelRoutine))
        Fault(kernel::kFaultMisuse, "IoCompleteRequest on an IRP that still has a cancel routine");
    // Each location's completion routine belongs to the driver above it and
    // gets that driver's device object (none above the top location).
    for (PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp); Irp->CurrentLocation <= Irp->StackCount;
         ++stack) {
        Unwinding(Irp, stack);
        IoSkipCurrentIrpStackLocation(Irp);
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        NTSTATUS status = Irp->IoStatus.Status;
        bool invoke = (NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                      (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                      (ReadUCharAcquire(&Irp->Cancel) && (stack->Control & SL_INVOKE_ON_CANCEL));
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        std::memset(stack, 0, sizeof(*stack));
        if (invoke && routine) {
            PDEVICE_OBJECT upper =
                Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
            if (routine(upper, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            IoMarkIrpPending(Irp);
        }
    }
    if (Irp->Flags & kBuiltIrp) {
        FinishBuiltIrp(Irp);
        return;
    }
    Fault(kernel::kFaultMisuse,
          "an IRP from IoAllocateIrp completed past its top location: no completion routine kept it");
}

BOOLEAN IoIs32bitProcess(PIRP Irp) {
    if (!Irp)
        return CurrentThread().process32;
    CheckIrp(Irp, "IoIs32bitProcess");
    return (Irp->Flags & kFrom32BitProcess) != 0;
}

void IoAcquireCancelSpinLock(PKIRQL Irql) {
    KeAcquireSpinLock(&cancelLock, Irql);
}

void IoReleaseCancelSpinLock(KIRQL Irql) {
    KeReleaseSpinLock(&cancelLock, Irql);
}

BOOLEAN IoCancelIrp(PIRP Irp) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp");
    CheckIrp(Irp, "IoCancelIrp");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Read without a lock by whoever sets a cancel routine next (the
    // documented check of Irp->Cancel after IoSetCancelRoutine).
    WriteUCharRelease(&Irp->Cancel, TRUE);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    Irp->CancelIrql = irql;
    PDEVICE_OBJECT device =
        Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
    // The routine releases the cancel spin lock.
    routine(device, Irp);
    return TRUE;
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
    PIRP irp = AllocateBuiltIrp(DeviceObject, Event, IoStatusBlock);
    if (!irp)
        return nullptr;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    stack->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    ULONG method = IoControlCode & 3;
    if (method == METHOD_NEITHER) {
        stack->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        irp->UserBuffer = OutputBuffer;
        return irp;
    }
    ULONG systemLength =
        method == METHOD_BUFFERED && OutputBufferLength > InputBufferLength ? OutputBufferLength : InputBufferLength;
    if (systemLength) {
        irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPoolNx, systemLength, kTagIrp);
        if (!irp->AssociatedIrp.SystemBuffer) {
            IoFreeIrp(irp);
            return nullptr;
        }
        irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        if (InputBuffer && InputBufferLength)
            std::memcpy(irp->AssociatedIrp.SystemBuffer, InputBuffer, InputBufferLength);
    }
    if (method == METHOD_BUFFERED) {
        if (OutputBuffer && OutputBufferLength) {
            irp->UserBuffer = OutputBuffer;
            irp->Flags |= IRP_INPUT_OPERATION;
        }
    } else if (OutputBuffer && OutputBufferLength) {
        PMDL mdl = IoAllocateMdl(OutputBuffer, OutputBufferLength, FALSE, FALSE, irp);
        if (!mdl) {
            FinishBuiltIrp(irp);
            return nullptr;
        }
        MmBuildMdlForNonPagedPool(mdl);
    }
    return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildSynchronousFsdRequest");
    PIRP irp = AllocateBuiltIrp(DeviceObject, Event, IoStatusBlock);
    if (!irp)
        return nullptr;
    irp->UserBuffer = Buffer;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = UCHAR(MajorFunction);
    if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
        stack->Parameters.Read.Length = Length;
        if (StartingOffset)
            stack->Parameters.Read.ByteOffset = *StartingOffset;
    }
    return irp;
}
