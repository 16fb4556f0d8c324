/*
 * Tests for waits in the deterministic machine. Each test builds dispatcher objects on the stack
 * and drives them through the wait calls, delays or fast mutexes. It then checks the returned
 * status together with the machine clock, the objects' signal states, or a thrown KernelFault.
 * Signals that arrive later come from SignalAfter, whose timer DPC the wait loop runs when it
 * falls due before the deadline. The clock expectations rely on kernel::Now() reading zero when
 * each test starts.
 */
#include <kernel/KernelFixture.h>

#include <atomic>
#include <thread>

namespace {

using kernel::kMillisecond;

// The timer, its DPC and the target event are kept together so that the DPC's context reaches the
// event. The object must outlive the armed timer, which is why a test that leaves it armed cancels
// it before returning.
struct SignalLater {
    KTIMER timer;
    KDPC dpc;
    KEVENT* event;
};

// Runs at DPC level when the timer expires; the context is the SignalLater that armed it.
void SetEventDpc(PKDPC, PVOID context, PVOID, PVOID) {
    KeSetEvent(static_cast<SignalLater*>(context)->event, IO_NO_INCREMENT, FALSE);
}

void SignalAfter(SignalLater& later, KEVENT* event, LONGLONG after) {
    later.event = event;
    KeInitializeTimer(&later.timer);
    KeInitializeDpc(&later.dpc, SetEventDpc, &later);
    LARGE_INTEGER due;
    due.QuadPart = -after;
    KeSetTimer(&later.timer, due, &later.dpc);
}

// A negative QuadPart is the relative form used for both timers and waits. Relative(0) gives a
// zero time-out, which WaitUntil treats as a poll.
LARGE_INTEGER Relative(LONGLONG duration) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -duration;
    return timeout;
}

class Wait : public kernel::KernelFixture {};

// The timer is due at 30 ms and the deadline is 100 ms. The first pass finds the event clear and
// no DPC queued. EarliestEvent (30) is at or before the deadline, so RunNextEvent fires the timer,
// and its DPC sets the event. The next pass is then satisfied with the clock at 30, not 100.
TEST_F(Wait, TimedWaitRunsDueEventsUntilSatisfied) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    SignalLater later;
    SignalAfter(later, &event, 30 * kMillisecond);
    LARGE_INTEGER timeout = Relative(100 * kMillisecond);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_WAIT_0);
    EXPECT_EQ(kernel::Now(), 30 * kMillisecond) << "time moved only to the event that satisfied the wait";
}

// The only event is due at 300, after the 100 deadline, so the clock jumps straight to the
// deadline and the timer stays armed. It is cancelled because `later` dies with the test.
TEST_F(Wait, TimedWaitTimesOutAtItsDeadlineLeavingLaterEventsAlone) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    SignalLater later;
    SignalAfter(later, &event, 300 * kMillisecond);
    LARGE_INTEGER timeout = Relative(100 * kMillisecond);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_EQ(kernel::Now(), 100 * kMillisecond);
    EXPECT_EQ(kernel::ArmedTimers(), 1u);
    KeCancelTimer(&later.timer);
}

// With no time-out, nothing due and blocking waits off, WaitUntil faults instead of hanging.
TEST_F(Wait, WaitThatNothingCanSatisfyFails) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    EXPECT_THROW(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), kernel::KernelFault);
}

// The queued routine could satisfy the wait, but the wait loop never pumps work items. The fault
// text mentions them because PendingWorkItems() is nonzero. The event is set only once
// RunWorkItems runs at passive level.
TEST_F(Wait, WorkItemsNeverRunInsideAWait) {
    PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\Test");
    PDEVICE_OBJECT device;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    IoQueueWorkItem(
        item, [](PDEVICE_OBJECT, PVOID context) { KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE); },
        DelayedWorkQueue, &event);
    try {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        ADD_FAILURE() << "the wait returned";
    } catch (const kernel::KernelFault& fault) {
        EXPECT_NE(std::string(fault.what()).find("work items"), std::string::npos) << fault.what();
    }
    EXPECT_EQ(KeReadStateEvent(&event), 0);
    kernel::RunWorkItems();
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    IoFreeWorkItem(item);
    IoDeleteDevice(device);
}

// A zero time-out only needs DISPATCH_LEVEL or lower, and any other wait needs APC_LEVEL or lower.
// Taking a synchronization event resets its SignalState to 0, so the second poll times out.
TEST_F(Wait, WaitAtDispatchLevelFailsButAZeroTimeoutPollIsAllowed) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, TRUE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    LARGE_INTEGER poll = Relative(0);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT)
        << "a synchronization event resets when a wait takes it";
    LARGE_INTEGER timeout = Relative(kMillisecond);
    EXPECT_THROW(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), kernel::KernelFault);
    KeLowerIrql(old);
}

// KeSetEvent returns the previous state: 0, then 1. Take leaves a notification event set, so both
// untimed waits are satisfied on their first pass and never fault.
TEST_F(Wait, NotificationEventStaysSignalledForEveryWaiter) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
    EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 1);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeResetEvent(&event), 1);
}

// The owner may wait again, and SignalState goes 1 → 0 → -1. The std::thread is a different
// current thread, so its poll finds neither a positive state nor ownership. Releases take the
// state -1 → 0 (still owned), then 0 → 1 (owner cleared). A third release faults because the state
// is already positive.
TEST_F(Wait, MutexIsRecursiveForItsOwnerOnly) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);

    std::atomic<NTSTATUS> other{STATUS_PENDING};
    std::thread([&] {
        LARGE_INTEGER poll = Relative(0);
        other = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll);
    }).join();
    EXPECT_EQ(other.load(), STATUS_TIMEOUT);

    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(KeReadStateMutex(&mutex), 0) << "still held once";
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    EXPECT_THROW(KeReleaseMutex(&mutex, FALSE), kernel::KernelFault);
}

// Every work item runs on the test's thread here, so a mutex a work item
// forgets to release would be taken recursively by whatever runs next.
TEST_F(Wait, WorkItemReturningOwningAMutexFaults) {
    PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\Test");
    PDEVICE_OBJECT device;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    auto balanced = [](PDEVICE_OBJECT, PVOID context) {
        KeWaitForSingleObject(context, Executive, KernelMode, FALSE, nullptr);
        KeReleaseMutex(static_cast<PKMUTEX>(context), FALSE);
    };
    // The balanced routine takes and releases, so the thread's mutex count matches the snapshot in
    // RunWorkQueue. The leaky routine leaves it one higher, which makes RunWorkQueue fault.
    IoQueueWorkItem(item, balanced, DelayedWorkQueue, &mutex);
    EXPECT_EQ(kernel::RunWorkItems(), 1u);
    auto leaky = [](PDEVICE_OBJECT, PVOID context) {
        KeWaitForSingleObject(context, Executive, KernelMode, FALSE, nullptr);
    };
    IoQueueWorkItem(item, leaky, DelayedWorkQueue, &mutex);
    EXPECT_THROW(kernel::RunWorkItems(), kernel::KernelFault);
    // Work items run on the test's thread, so the test thread now owns the mutex and can release
    // it.
    KeReleaseMutex(&mutex, FALSE);
    IoFreeWorkItem(item);
    IoDeleteDevice(device);
}

// With blocking waits on, an untimed wait sleeps on MachineChanged in 20 ms slices instead of
// faulting. KeSetEvent's NotifyChanged wakes it, and the next pass succeeds.
TEST_F(Wait, BlockingWaitIsSatisfiedFromAnotherThread) {
    kernel::SetBlockingWaits(true);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    kernel::WaitWatch watch;
    std::thread setter([&] {
        // Once the wait below has found the event not set.
        EXPECT_TRUE(watch.AwaitBlocked());
        KeSetEvent(&event, 0, FALSE);
    });
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
    setter.join();
}

// WaitAny scans in array order and takes the first ready object. `a` is clear and `b` is set, so
// the result is index 1 and `b` is reset. WaitAll checks every object before taking any, so it
// either takes all of them or leaves each untouched.
TEST_F(Wait, WaitAnyAnswersTheFirstSignalledAndWaitAllTakesAll) {
    KEVENT a, b;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, TRUE);
    PVOID both[] = {&a, &b};
    LARGE_INTEGER poll = Relative(0);
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, &poll, nullptr),
              STATUS_WAIT_0 + 1);
    KeSetEvent(&b, 0, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr), STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&b), 1) << "a WaitAll that fails takes nothing";
    KeSetEvent(&a, 0, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, &poll, nullptr), STATUS_WAIT_0);
    EXPECT_EQ(KeReadStateEvent(&a) + KeReadStateEvent(&b), 0);
}

// The satisfy callback of a delay never succeeds, so the loop runs the 5 ms timer on the way and
// then moves the clock to 10 ms. Its STATUS_TIMEOUT is reported as STATUS_SUCCESS.
TEST_F(Wait, DelayExecutionRunsTheEventsOnTheWay) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    SignalLater later;
    SignalAfter(later, &event, 5 * kMillisecond);
    LARGE_INTEGER interval = Relative(10 * kMillisecond);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
    EXPECT_EQ(kernel::Now(), 10 * kMillisecond);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
}

// The acquire raises to APC_LEVEL and records the previous IRQL in OldIrql, and the release lowers
// back to it. A second acquire by the owner faults before it waits.
TEST_F(Wait, FastMutexRaisesToApcLevelAndIsNotRecursive) {
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    ExAcquireFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    EXPECT_THROW(ExAcquireFastMutex(&mutex), kernel::KernelFault);
    ExReleaseFastMutex(&mutex);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

}  // namespace
