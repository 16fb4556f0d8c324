/*
 * Exercises the simulated kernel clock: timers, DPCs, scheduled events, deferred work items, time
 * queries and timer-resolution requests. A Tick binds a timer to a DPC whose routine, OnTick,
 * records the virtual time and/or a one-letter name, so a test can check both when and in what
 * order expiries happened. Init must run before Arm, because Arm hands KeSetTimerEx the DPC that
 * Init prepared. Each test moves virtual time with kernel::Advance or kernel::Run and then checks
 * what fired and what is still queued.
 */
#include <kernel/KernelFixture.h>

#include <string>
#include <vector>

namespace {

using kernel::kMillisecond;

// A timer and its DPC kept together. The DPC context is the Tick's own address, so a Tick must
// stay put while armed. Either log or order may be null to skip that record.
struct Tick {
    KTIMER timer;
    KDPC dpc;
    std::vector<LONGLONG>* log;
    std::string* order;
    char name;
};

// Asserts that timer DPCs run at DISPATCH_LEVEL. It then appends the current virtual time to log
// and the name to order, skipping whichever is null.
void OnTick(PKDPC, PVOID context, PVOID, PVOID) {
    auto* tick = static_cast<Tick*>(context);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    if (tick->log)
        tick->log->push_back(kernel::Now());
    if (tick->order)
        *tick->order += tick->name;
}

// The due time is negated because a negative due time is relative to now. periodMs is in
// milliseconds and 0 makes a one-shot timer.
void Arm(Tick& tick, LONGLONG dueRelative, LONG periodMs = 0) {
    LARGE_INTEGER due;
    due.QuadPart = -dueRelative;
    KeSetTimerEx(&tick.timer, due, periodMs, &tick.dpc);
}

// Registers OnTick with &tick as its context, which ties the DPC to this exact Tick object.
void Init(Tick& tick, char name, std::vector<LONGLONG>* log, std::string* order) {
    KeInitializeTimer(&tick.timer);
    KeInitializeDpc(&tick.dpc, OnTick, &tick);
    tick.log = log;
    tick.order = order;
    tick.name = name;
}

class Clock : public kernel::KernelFixture {};

// Trace: c is due at 30, a at 10, d at 20 and b at 20. Advancing 15 fires only a. The next 100
// fires d before b because d was set first at the same due time, then c. That gives "adbc" at time
// 115.
TEST_F(Clock, TimersExpireInDueOrderAndInSetOrderAtTheSameTime) {
    std::string order;
    Tick a, b, c, d;
    Init(a, 'a', nullptr, &order);
    Init(b, 'b', nullptr, &order);
    Init(c, 'c', nullptr, &order);
    Init(d, 'd', nullptr, &order);
    Arm(c, 30 * kMillisecond);
    Arm(a, 10 * kMillisecond);
    Arm(d, 20 * kMillisecond);
    Arm(b, 20 * kMillisecond);
    kernel::Advance(15 * kMillisecond);
    EXPECT_EQ(order, "a");
    kernel::Advance(100 * kMillisecond);
    EXPECT_EQ(order, "adbc");
    EXPECT_EQ(kernel::Now(), 115 * kMillisecond);
}

// Expiries land at exactly 750, 1500, 2250 and 3000. Each period counts from the previous due
// time, and an expiry at the very end of an Advance still fires. The timer stays queued, so the
// cancel reports true.
TEST_F(Clock, PeriodicTimerRearmsFromItsDueTimeWithoutCoalescing) {
    std::vector<LONGLONG> log;
    Tick t;
    Init(t, 't', &log, nullptr);
    Arm(t, 750 * kMillisecond, 750);
    kernel::Advance(3000 * kMillisecond);
    EXPECT_EQ(log, (std::vector<LONGLONG>{750 * kMillisecond, 1500 * kMillisecond, 2250 * kMillisecond,
                                          3000 * kMillisecond}));
    EXPECT_TRUE(KeCancelTimer(&t.timer));
}

// KeCancelTimer answers whether the timer was queued. Re-arming at time 0 moves the single expiry
// to 20, so nothing has fired at 15.
TEST_F(Clock, SetAndCancelAnswerWhetherTheTimerWasQueued) {
    std::vector<LONGLONG> log;
    Tick t;
    Init(t, 't', &log, nullptr);
    EXPECT_FALSE(KeCancelTimer(&t.timer)) << "never armed";
    Arm(t, 10 * kMillisecond);
    Arm(t, 20 * kMillisecond);  // re-arming replaces the first expiry
    EXPECT_EQ(kernel::ArmedTimers(), 1u);
    kernel::Advance(15 * kMillisecond);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(KeCancelTimer(&t.timer)) << "armed";
    kernel::Advance(100 * kMillisecond);
    EXPECT_TRUE(log.empty()) << "a cancelled timer does not fire";

    // A one-shot timer fires when Advance reaches its due time exactly. It then leaves the queue
    // and stays signalled.
    Arm(t, 10 * kMillisecond);
    kernel::Advance(10 * kMillisecond);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(KeCancelTimer(&t.timer)) << "a one-shot timer that fired is no longer queued";
    EXPECT_TRUE(KeReadStateTimer(&t.timer));

    LARGE_INTEGER due;
    due.QuadPart = -10 * kMillisecond;
    // KeSetTimerEx returns whether the timer was already queued. The first call finds it idle and
    // the second finds the first still pending.
    EXPECT_FALSE(KeSetTimerEx(&t.timer, due, 0, &t.dpc));
    EXPECT_TRUE(KeSetTimerEx(&t.timer, due, 0, &t.dpc));
    EXPECT_FALSE(KeReadStateTimer(&t.timer)) << "setting a timer resets its state";
    EXPECT_TRUE(KeCancelTimer(&t.timer));
}

// The counter is the frequency times elapsed seconds: 3,000,000 × 2.5 = 7,500,000. Interrupt time
// equals virtual time, and the tick count is that divided by the time increment.
TEST_F(Clock, PerformanceCounterTickCountAndInterruptTimeFollowTheVirtualClock) {
    kernel::SetPerformanceFrequency(3000000);
    kernel::Advance(2500 * kMillisecond);
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency.QuadPart, 3000000);
    EXPECT_EQ(counter.QuadPart, 7500000);
    EXPECT_EQ(KeQueryInterruptTime(), ULONGLONG(2500 * kMillisecond));
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    EXPECT_EQ(ticks.QuadPart, 2500 * kMillisecond / 156250);
    EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
}

// A positive due time is absolute system time. Due "now + 5 ms" therefore fires after 5 ms, and
// Now() logs 5 ms since the clock began.
TEST_F(Clock, AbsoluteDueTimeIsSystemTime) {
    std::vector<LONGLONG> log;
    Tick t;
    Init(t, 't', &log, nullptr);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    LARGE_INTEGER due;
    due.QuadPart = now.QuadPart + 5 * kMillisecond;
    KeSetTimer(&t.timer, due, &t.dpc);
    kernel::Advance(5 * kMillisecond);
    EXPECT_EQ(log, std::vector<LONGLONG>{5 * kMillisecond});
}

// The timer's DPC defers work to a work item on device. ran counts how many of those work items
// have run.
struct Deferring {
    KTIMER timer;
    KDPC dpc;
    PDEVICE_OBJECT device;
    int ran = 0;
};

// Allocates one work item per expiry. The heap pair carries the state and the item into the
// routine, which frees both. ASSERT_NE only returns from this function on failure.
void DeferToWorkItem(PKDPC, PVOID context, PVOID, PVOID) {
    auto* d = static_cast<Deferring*>(context);
    PIO_WORKITEM item = IoAllocateWorkItem(d->device);
    ASSERT_NE(item, nullptr);
    IoQueueWorkItem(
        item,
        [](PDEVICE_OBJECT device, PVOID ctx) {
            auto* pair = static_cast<std::pair<Deferring*, PIO_WORKITEM>*>(ctx);
            ++pair->first->ran;
            IoFreeWorkItem(pair->second);
            delete pair;
        },
        DelayedWorkQueue, new std::pair<Deferring*, PIO_WORKITEM>(d, item));
}

// A 10 ms period over 30 ms gives three expiries and three separate work items. Advance only
// queues them, RunWorkItems runs them and returns the count, and Run advances time and pumps the
// items too.
TEST_F(Clock, AdvanceLeavesWorkItemsQueuedAndRunPumpsThem) {
    PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\Test");
    Deferring d;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &d.device), STATUS_SUCCESS);
    KeInitializeTimer(&d.timer);
    KeInitializeDpc(&d.dpc, DeferToWorkItem, &d);
    LARGE_INTEGER due;
    due.QuadPart = -10 * kMillisecond;
    KeSetTimerEx(&d.timer, due, 10, &d.dpc);

    kernel::Advance(30 * kMillisecond);
    EXPECT_EQ(d.ran, 0);
    EXPECT_EQ(kernel::PendingWorkItems(), 3u) << "every expiry queued its own work item";
    EXPECT_EQ(kernel::RunWorkItems(), 3u);
    EXPECT_EQ(d.ran, 3);

    kernel::Run(30 * kMillisecond);
    EXPECT_EQ(d.ran, 6);
    EXPECT_EQ(kernel::PendingWorkItems(), 0u);
    KeCancelTimer(&d.timer);
    IoDeleteDevice(d.device);
}

// Times here are raw clock units. Events due at the same time run in scheduling order, so '2'
// comes before '3'. A cancel succeeds only once, and NextEventTime is -1 when nothing is left.
TEST_F(Clock, ScheduledEventsRunAtDispatchInTimeOrderAndCanBeCancelled) {
    std::string order;
    kernel::ScheduleAt(20, [&] {
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        order += '2';
    });
    kernel::EventId dropped = kernel::ScheduleAt(15, [&] { order += 'x'; });
    kernel::ScheduleAt(10, [&] { order += '1'; });
    kernel::ScheduleAt(20, [&] { order += '3'; });
    EXPECT_EQ(kernel::NextEventTime(), 10);
    EXPECT_TRUE(kernel::CancelScheduled(dropped));
    EXPECT_FALSE(kernel::CancelScheduled(dropped));
    kernel::Advance(20);
    EXPECT_EQ(order, "123");
    EXPECT_EQ(kernel::NextEventTime(), -1);
}

// Inserting an already-queued DPC returns false, and RunDpcs returns how many DPCs ran. Removing a
// queued DPC leaves nothing to run.
TEST_F(Clock, QueuedDpcRunsOnlyWhenPumpedAndOnlyOnce) {
    int runs = 0;
    KDPC dpc;
    KeInitializeDpc(
        &dpc, [](PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); }, &runs);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr)) << "already queued";
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(kernel::RunDpcs(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
    EXPECT_EQ(kernel::RunDpcs(), 0u);
}

// Reinitialising a DPC while it is queued throws KernelFault. Once RunDpcs has drained the DPC,
// reinitialising is allowed.
TEST_F(Clock, ReinitialisingAQueuedDpcFaults) {
    int runs = 0;
    KDPC dpc;
    auto count = [](PKDPC, PVOID context, PVOID, PVOID) { ++*static_cast<int*>(context); };
    KeInitializeDpc(&dpc, count, &runs);
    ASSERT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_THROW(KeInitializeDpc(&dpc, count, &runs), kernel::KernelFault);
    EXPECT_EQ(kernel::RunDpcs(), 1u);
    KeInitializeDpc(&dpc, count, &runs);
}

// A request for 10000 is granted and recorded as a problem. Clearing it returns the default
// increment.
TEST_F(Clock, TimerResolutionRequestsAreCountedUntilCleared) {
    EXPECT_EQ(ExSetTimerResolution(10000, TRUE), 10000u);
    EXPECT_NE(kernel::Problems(), "");
    EXPECT_EQ(ExSetTimerResolution(0, FALSE), 156250u);
}

}  // namespace
