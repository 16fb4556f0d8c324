/*
 * Tests the emulated I/O request path on a two-device stack that each test's fixture builds: a
 * filter device attached above a bus device. A test prepares an IRP with NewIrp, sends it to the
 * top with IoCallDriver, and then checks shared globals. trail records the order in which dispatch
 * and completion routines ran, busAnswer decides how the bus finishes, and pendingIrp holds an IRP
 * the bus keeps. Completion runs from the bus up through the filter's routine to the test's own
 * routine, which stops it so that the test can free the IRP. Other tests check misuse faults, a
 * built request that frees itself, and MDL locking and probing.
 */
#include <kernel/KernelFixture.h>

#include <string>

namespace {

// A two-device stack: a filter above a bus device. The bus either completes
// at once or keeps the IRP pending (with a cancel routine) for the test.
struct Stack {
    PDRIVER_OBJECT busDriver;
    PDRIVER_OBJECT upperDriver;
    PDEVICE_OBJECT bus;
    PDEVICE_OBJECT upper;
};

// Set by BusDispatch when it keeps an IRP pending, and cleared by CancelPending, so a null value
// after IoCancelIrp shows that the cancel routine ran.
PIRP pendingIrp;
// The status BusDispatch completes with at once, or STATUS_PENDING to keep the IRP; the fixture
// resets it to STATUS_SUCCESS before each test.
NTSTATUS busAnswer;
// Each routine appends its word and a space, so a test compares the whole call order as one
// string, such as "upper bus upper-done top-done ".
std::string trail;

// The cancel spin lock is held on entry, so it is released first, back to the IRQL saved in
// CancelIrql, before the IRP is completed.
void CancelPending(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    pendingIrp = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS BusDispatch(PDEVICE_OBJECT device, PIRP irp) {
    trail += "bus ";
    // A pending answer must be paired with IoMarkIrpPending, and setting a cancel routine is what
    // lets IoCancelIrp reach the kept IRP later.
    if (busAnswer == STATUS_PENDING) {
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, CancelPending);
        pendingIrp = irp;
        return STATUS_PENDING;
    }
    irp->IoStatus.Status = busAnswer;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return busAnswer;
}

NTSTATUS UpperCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    trail += "upper-done ";
    // The filter passes the pending mark upward, so the caller at the top sees PendingReturned;
    // STATUS_SUCCESS lets completion go on to SignalAndKeep.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
}

NTSTATUS UpperDispatch(PDEVICE_OBJECT device, PIRP irp) {
    trail += "upper ";
    // Copying the location gives the bus the same major function; the three TRUE flags run
    // UpperCompletion on success, error and cancel, and the extension holds the lower device saved
    // by the fixture.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, UpperCompletion, nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(*static_cast<PDEVICE_OBJECT*>(device->DeviceExtension), irp);
}

struct Waiter {
    KEVENT done;
    // Starts as a non-null marker, so a test can tell that SignalAndKeep ran and stored nullptr.
    PDEVICE_OBJECT seen = reinterpret_cast<PDEVICE_OBJECT>(1);
};

NTSTATUS SignalAndKeep(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto* waiter = static_cast<Waiter*>(context);
    waiter->seen = device;
    trail += "top-done ";
    KeSetEvent(&waiter->done, IO_NO_INCREMENT, FALSE);
    // Completion stops here and the IRP stays with the test, which frees it with IoFreeIrp; the
    // test at the bottom of the file shows that leaving this routine out faults.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

class Irp : public kernel::KernelFixture {
protected:
    Irp() {
        // The globals outlive each test, so they are reset before the stack is built.
        trail.clear();
        pendingIrp = nullptr;
        busAnswer = STATUS_SUCCESS;
        m_Stack.busDriver = kernel::CreateDriverObject(u"\\Driver\\Bus");
        m_Stack.upperDriver = kernel::CreateDriverObject(u"\\Driver\\Upper");
        m_Stack.busDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusDispatch;
        m_Stack.upperDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = UpperDispatch;
        EXPECT_EQ(IoCreateDevice(m_Stack.busDriver, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &m_Stack.bus),
                  STATUS_SUCCESS);
        // The extension of sizeof(PVOID) bytes holds the device returned by
        // IoAttachDeviceToDeviceStack, which UpperDispatch forwards to.
        EXPECT_EQ(
            IoCreateDevice(m_Stack.upperDriver, sizeof(PVOID), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_Stack.upper),
            STATUS_SUCCESS);
        *static_cast<PDEVICE_OBJECT*>(m_Stack.upper->DeviceExtension) =
            IoAttachDeviceToDeviceStack(m_Stack.upper, m_Stack.bus);
    }
    ~Irp() override {
        // The filter is detached from the bus before either device is deleted.
        IoDetachDevice(m_Stack.bus);
        IoDeleteDevice(m_Stack.upper);
        IoDeleteDevice(m_Stack.bus);
    }

    PIRP NewIrp(Waiter& waiter) {
        KeInitializeEvent(&waiter.done, NotificationEvent, FALSE);
        // The IRP gets one location per device, which is two once the filter is attached; the
        // routine set in the next location runs last, after the filter's.
        PIRP irp = IoAllocateIrp(m_Stack.upper->StackSize, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, SignalAndKeep, &waiter, TRUE, TRUE, TRUE);
        return irp;
    }

    Stack m_Stack;
};

TEST_F(Irp, CompletionRunsUpTheStackAndStopsAtMoreProcessingRequired) {
    EXPECT_EQ(m_Stack.upper->StackSize, 2);
    Waiter waiter;
    PIRP irp = NewIrp(waiter);
    // A failing status shows that completion still climbs the whole stack: the filter's routine
    // runs, then the test's routine, and the bus's status reaches the top unchanged.
    busAnswer = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(IoCallDriver(m_Stack.upper, irp), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(trail, "upper bus upper-done top-done ");
    EXPECT_EQ(waiter.seen, nullptr) << "the top completion routine has no device above it";
    EXPECT_EQ(irp->IoStatus.Status, STATUS_UNSUCCESSFUL);
    // Nothing returned pending, so no routine marked the IRP.
    EXPECT_FALSE(irp->PendingReturned);
    IoFreeIrp(irp);
}

TEST_F(Irp, PendingIsPropagatedAndCancelCompletesThroughTheCancelRoutine) {
    Waiter waiter;
    PIRP irp = NewIrp(waiter);
    busAnswer = STATUS_PENDING;
    EXPECT_EQ(IoCallDriver(m_Stack.upper, irp), STATUS_PENDING);
    // No completion routine has run yet, because the bus still holds the IRP.
    EXPECT_EQ(trail, "upper bus ");
    // Cancelling calls CancelPending, which completes the IRP, so UpperCompletion copies the
    // pending mark up and SignalAndKeep sets the event.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(pendingIrp, nullptr);
    EXPECT_TRUE(irp->PendingReturned);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(KeReadStateEvent(&waiter.done), 1);
    EXPECT_FALSE(IoCancelIrp(irp)) << "no cancel routine any more";
    IoFreeIrp(irp);
}

// The bus's answer disagrees with its IoMarkIrpPending: a caller that saw
// STATUS_PENDING waits for a completion it is never told of, or the reverse.
NTSTATUS MismatchedDispatch(PDEVICE_OBJECT, PIRP irp) {
    if (busAnswer == STATUS_PENDING) {
        pendingIrp = irp;  // completed later, never marked
        return STATUS_PENDING;
    }
    IoMarkIrpPending(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

TEST_F(Irp, PendingAnswerMustMatchIoMarkIrpPending) {
    m_Stack.busDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = MismatchedDispatch;
    for (NTSTATUS answer : {STATUS_SUCCESS, STATUS_PENDING}) {
        SCOPED_TRACE(answer);
        Waiter waiter;
        PIRP irp = NewIrp(waiter);
        busAnswer = answer;
        // Cleared each round, so the ASSERT below sees only this round's IRP.
        pendingIrp = nullptr;
        if (answer == STATUS_PENDING) {
            // The fault comes only when the unmarked pending IRP is completed.
            EXPECT_EQ(IoCallDriver(m_Stack.upper, irp), STATUS_PENDING);
            ASSERT_EQ(pendingIrp, irp);
            irp->IoStatus.Status = STATUS_SUCCESS;
            EXPECT_THROW(IoCompleteRequest(irp, IO_NO_INCREMENT), kernel::KernelFault);
        } else {
            // Here the bus marks the IRP but answers STATUS_SUCCESS, and the fault comes during
            // the call itself.
            EXPECT_THROW(IoCallDriver(m_Stack.upper, irp), kernel::KernelFault);
        }
        IoFreeIrp(irp);
    }
}

TEST_F(Irp, CompletingTwiceFails) {
    Waiter waiter;
    PIRP irp = NewIrp(waiter);
    // busAnswer is still STATUS_SUCCESS, so the bus has already completed the IRP.
    IoCallDriver(m_Stack.upper, irp);
    EXPECT_THROW(IoCompleteRequest(irp, IO_NO_INCREMENT), kernel::KernelFault);
    IoFreeIrp(irp);
}

TEST_F(Irp, TooFewStackLocationsFail) {
    // One location is used up by the filter, which leaves none for the bus.
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    EXPECT_THROW(IoCallDriver(m_Stack.upper, irp), kernel::KernelFault);
    IoFreeIrp(irp);
}

TEST_F(Irp, BuiltRequestSetsTheCallersEventAndIsFreedAtCompletion) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    // The request is built with the caller's event and status block; the test installs no
    // completion routine of its own.
    PIRP irp = IoBuildDeviceIoControlRequest(0x220007, m_Stack.upper, nullptr, 0, nullptr, 0, TRUE, &event, &status);
    ASSERT_NE(irp, nullptr);
    busAnswer = STATUS_PENDING;
    ASSERT_EQ(IoCallDriver(m_Stack.upper, irp), STATUS_PENDING);
    EXPECT_EQ(IoGetCurrentIrpStackLocation(pendingIrp)->Parameters.DeviceIoControl.IoControlCode, 0x220007u);
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    // The driver that owns a cancelable IRP clears its cancel routine before completing it.
    IoSetCancelRoutine(pendingIrp, nullptr);
    pendingIrp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(pendingIrp, IO_NO_INCREMENT);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(status.Status, STATUS_SUCCESS);
    // A built IRP is freed by the machine at completion, so no block with the IRP tag is left.
    EXPECT_EQ(kernel::PoolBlocks(kernel::PoolTag("Irp ")), 0u);
}

TEST_F(Irp, AllocatedIrpWithoutAKeepingCompletionRoutineFails) {
    PIRP irp = IoAllocateIrp(m_Stack.upper->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    EXPECT_THROW(IoCallDriver(m_Stack.upper, irp), kernel::KernelFault);
    IoFreeIrp(irp);
}

TEST_F(Irp, UnhandledMajorFunctionIsAnInvalidRequest) {
    Waiter waiter;
    PIRP irp = NewIrp(waiter);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    // The bus driver has no IRP_MJ_READ handler, so the default answer comes back.
    EXPECT_EQ(IoCallDriver(m_Stack.bus, irp), STATUS_INVALID_DEVICE_REQUEST);
    IoFreeIrp(irp);
}

TEST_F(Irp, MdlDescribesItsBufferAndLocksItForTheSystemAddress) {
    alignas(4096) static UCHAR page[2 * PAGE_SIZE];
    // The page is 4096-aligned, so page + 100 lies 100 bytes into its page, and the 300 bytes stay
    // inside it.
    PMDL mdl = IoAllocateMdl(page + 100, 300, FALSE, FALSE, nullptr);
    EXPECT_EQ(MmGetMdlByteOffset(mdl), 100u);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), page + 100);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 300u);
    // A system address is given only for locked pages, and an MDL can be freed only once it is
    // unlocked.
    EXPECT_THROW(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), kernel::KernelFault) << "not locked";
    EXPECT_EQ(MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess), STATUS_SUCCESS);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), page + 100);
    EXPECT_THROW(IoFreeMdl(mdl), kernel::KernelFault) << "still locked";
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

#ifdef _WIN32
TEST_F(Irp, UserProbeAsksTheProcessMemoryMap) {
    std::vector<UCHAR> buffer(512);
    PMDL mdl = IoAllocateMdl(buffer.data(), 512, FALSE, FALSE, nullptr);
    // On this host a user-mode probe is checked against the process's real memory map, which
    // covers a heap buffer.
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_SUCCESS);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    mdl = IoAllocateMdl(reinterpret_cast<PVOID>(ULONG_PTR(0xFFFF800000001000)), 512, FALSE, FALSE, nullptr);
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoReadAccess), STATUS_ACCESS_VIOLATION);
    IoFreeMdl(mdl);
}
#else
TEST_F(Irp, UserProbeAcceptsOnlyRegisteredRangesWithTheirAccess) {
    alignas(4096) static UCHAR page[PAGE_SIZE];
    PMDL mdl = IoAllocateMdl(page + 100, 300, FALSE, FALSE, nullptr);
    // Without registration no range counts as user memory; bytes 100 to 400 run past a 200-byte
    // range.
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoReadAccess), STATUS_ACCESS_VIOLATION) << "not user memory";
    kernel::RegisterUserBuffer(page, 200, true);
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoReadAccess), STATUS_ACCESS_VIOLATION) << "runs past the range";
    // The whole page is now covered without write access, so reading passes and writing is
    // refused.
    kernel::RegisterUserBuffer(page, sizeof page, false);
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_ACCESS_VIOLATION) << "read-only";
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoReadAccess), STATUS_SUCCESS);
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}
#endif

}  // namespace
