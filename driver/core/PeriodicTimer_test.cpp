/*
 * Tests the passive-level periodic timer against a fake device and a simulated clock. Each expiry
 * only queues a work item, which kernel::RunWorkItems or kernel::Run then runs. The callback
 * records the count, IRQL and remove-lock holders it sees. The tests follow the references through
 * arming, queued ticks and Stop, the period rules of Start, and the skips when the device is not
 * started or an allocation fails. They also cover the two ways to end a timer: the destructor,
 * which waits for every tick, and Release, which waits only for a callback under way.
 */
#include "core/PeriodicTimer.h"

#include <atomic>
#include <new>
#include <thread>

#include "testing/FakeDeviceServices.h"

namespace {

using kernel::kMillisecond;

struct Calls {
    int count = 0;
    // Starts at HIGH_LEVEL so that a callback that never ran cannot pass the PASSIVE_LEVEL check.
    KIRQL irql = HIGH_LEVEL;
    LONG holdersDuringCall = 0;
    FakeDeviceServices* device = nullptr;
};

void Count(PVOID context) {
    auto* calls = static_cast<Calls*>(context);
    ++calls->count;
    calls->irql = KeGetCurrentIrql();
    // Calls objects without a device, such as the second one in the SetCallback test, skip the
    // holder reading.
    if (calls->device)
        calls->holdersDuringCall = calls->device->Holders();
}

class PeriodicTimerTest : public kernel::KernelFixture {
protected:
    PeriodicTimerTest() { m_Calls.device = &m_Device; }
    FakeDeviceServices m_Device;
    Calls m_Calls;
};

TEST_F(PeriodicTimerTest, StartWithZeroArmsWithThePeriodGivenAtConstruction) {
    PeriodicTimer timer(&m_Device, 750, Count, &m_Calls);
    // A zero period keeps the 750 ms given at construction; the answer is false because this first
    // arming found nothing queued.
    EXPECT_FALSE(timer.Start(0)) << "answers KeSetTimerEx: the timer was not queued";
    // At 749 ms nothing has expired; the first expiry comes at exactly 750 ms.
    kernel::Advance(749 * kMillisecond);
    EXPECT_EQ(kernel::PendingWorkItems(), 0u);
    kernel::Advance(1 * kMillisecond);
    EXPECT_EQ(kernel::PendingWorkItems(), 1u);
    EXPECT_EQ(m_Calls.count, 0) << "the DPC only queues the work";
    kernel::RunWorkItems();
    EXPECT_EQ(m_Calls.count, 1);
    EXPECT_EQ(m_Calls.irql, PASSIVE_LEVEL);
    // Two holders: the armed timer's reference and the running tick's.
    EXPECT_EQ(m_Calls.holdersDuringCall, 2) << "the armed timer and the running tick";
    timer.Stop();
}

TEST_F(PeriodicTimerTest, AReleasedTimerIsFreedByItsLastQueuedTick) {
    const ULONG tag = kernel::PoolTag("TmRl");
    // With 0 queued, Release finds no tick and frees the block itself. With 2 queued, ticks from
    // the expiries at 1 and 2 ms keep the block until the last of them runs.
    for (int queued : {0, 2}) {
        SCOPED_TRACE(queued);
        void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PeriodicTimer), tag);
        // Placed in a tagged block so that Release can free it with that tag and PoolBlocks can
        // count it.
        auto* timer = new (block) PeriodicTimer(&m_Device, 1, Count, &m_Calls);
        timer->Start(0);
        kernel::Advance(queued * kMillisecond);
        ASSERT_EQ(kernel::PendingWorkItems(), size_t(queued));
        // No wait: work items never run inside one here.
        PeriodicTimer::Release(timer, tag);
        EXPECT_EQ(kernel::PoolBlocks(tag), queued == 0 ? 0u : 1u);
        kernel::RunWorkItems();
        EXPECT_EQ(kernel::PoolBlocks(tag), 0u);
        // Both ticks find the callbacks closed by Release and skip them.
        EXPECT_EQ(m_Calls.count, 0) << "a released timer calls back no more";
        EXPECT_EQ(m_Device.Holders(), 0);
    }
}

// A tick is inside its callback on one thread while another releases the
// timer: the release waits for that callback, since what it reaches may go
// once the release returns, but not for the tick queued behind it, which only
// the held thread would run; that tick then skips the callback.
TEST_F(PeriodicTimerTest, ReleaseWaitsForACallbackUnderWayButNotForQueuedTicks) {
    // Blocking waits are needed because the release here must wait on another thread.
    kernel::SetBlockingWaits(true);
    struct Held {
        kernel::Gate gate;
        std::atomic<int> calls{0};
    } held;
    const auto enter = [](PVOID context) {
        auto* h = static_cast<Held*>(context);
        ++h->calls;
        h->gate.Enter();
    };
    const ULONG tag = kernel::PoolTag("TmRl");
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PeriodicTimer), tag);
    auto* timer = new (block) PeriodicTimer(&m_Device, 1, enter, &held);
    timer->Start(0);
    // Two ticks are queued. The worker runs the first, which parks in gate.Enter inside the
    // callback.
    kernel::Advance(2 * kMillisecond);
    ASSERT_EQ(kernel::PendingWorkItems(), 2u);
    std::thread worker([] { kernel::RunWorkItems(); });
    // The callback must be under way before the release starts, so that Release finds a call
    // counted in and waits for m_CallsDone.
    ASSERT_TRUE(held.gate.AwaitEntered());

    kernel::WaitWatch watch;
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        PeriodicTimer::Release(timer, tag);
        released = true;
        watch.Ended();
    });
    EXPECT_TRUE(watch.AwaitBlocked()) << "the release returned with a callback under way";
    EXPECT_FALSE(released.load());
    // Once the callback returns, LeaveCallback signals Release. The second tick then finds the
    // callbacks closed, and whichever of Release and that tick drops the outstanding count last
    // frees the block.
    held.gate.Open();
    releaser.join();
    worker.join();
    EXPECT_EQ(held.calls.load(), 1) << "the tick queued behind it skipped the callback";
    EXPECT_EQ(kernel::PoolBlocks(tag), 0u) << "freed by the last tick";
    EXPECT_EQ(m_Device.Holders(), 0);
}

TEST_F(PeriodicTimerTest, EveryExpiryQueuesItsOwnTickHoldingTheRemoveLock) {
    PeriodicTimer timer(&m_Device, 1, Count, &m_Calls);
    timer.Start(0);
    EXPECT_EQ(m_Device.Holders(), 1);
    kernel::Advance(3 * kMillisecond);
    // The expiries at 1, 2 and 3 ms each queue a tick, so the holders are 4: one for the arming
    // and one for each of the three ticks.
    EXPECT_EQ(kernel::PendingWorkItems(), 3u) << "ticks are not coalesced";
    EXPECT_EQ(m_Device.Holders(), 4);
    kernel::RunWorkItems();
    EXPECT_EQ(m_Calls.count, 3);
    // Each tick dropped its own reference after its call, leaving the arming's.
    EXPECT_EQ(m_Device.Holders(), 1);
    timer.Stop();
    EXPECT_EQ(m_Device.Holders(), 0);
}

TEST_F(PeriodicTimerTest, RestartReArmsWithoutASecondReferenceAndANewPeriodSticks) {
    PeriodicTimer timer(&m_Device, 10, Count, &m_Calls);
    timer.Start(0);
    kernel::Advance(5 * kMillisecond);
    // Re-arming at 5 ms answers true because the timer was still queued. The new 20 ms period puts
    // the next expiry at 25 ms, so Run(19) reaches 24 ms without a call and Run(1) brings the
    // first.
    EXPECT_TRUE(timer.Start(20)) << "was queued";
    EXPECT_EQ(m_Device.Holders(), 1);
    // Run also runs the queued ticks: the count rises without RunWorkItems.
    kernel::Run(19 * kMillisecond);
    EXPECT_EQ(m_Calls.count, 0) << "re-armed at 5 ms for 20 ms";
    kernel::Run(1 * kMillisecond);
    EXPECT_EQ(m_Calls.count, 1);
    timer.Stop();
    // Zero keeps the 20 ms stored by Start(20), so the next call comes 20 ms later.
    timer.Start(0);
    kernel::Run(20 * kMillisecond);
    EXPECT_EQ(m_Calls.count, 2) << "the stored period is now 20 ms";
    timer.Stop();
}

TEST_F(PeriodicTimerTest, StartFailsWithoutTheRemoveLockAndArmsNothing) {
    // Removal began before construction, so Start cannot take the remove lock and arms nothing.
    m_Device.Remove();
    PeriodicTimer timer(&m_Device, 10, Count, &m_Calls);
    EXPECT_FALSE(timer.Start(0));
    EXPECT_FALSE(timer.IsActive());
    EXPECT_EQ(kernel::ArmedTimers(), 0u);
}

TEST_F(PeriodicTimerTest, TickQueuedBeforeStopRunsWithoutTheCallbackAndReleases) {
    PeriodicTimer timer(&m_Device, 10, Count, &m_Calls);
    timer.Start(0);
    kernel::Advance(10 * kMillisecond);
    timer.Stop();
    // Stop dropped the arming's reference. The tick queued at 10 ms still holds its own; when it
    // runs it finds the timer disarmed, skips the callback and drops the reference.
    EXPECT_EQ(m_Device.Holders(), 1) << "the queued tick's own reference";
    kernel::RunWorkItems();
    EXPECT_EQ(m_Calls.count, 0);
    EXPECT_EQ(m_Device.Holders(), 0);
}

TEST_F(PeriodicTimerTest, ExpiriesWhileNotStartedDoNothingAndTakeNoReference) {
    PeriodicTimer timer(&m_Device, 10, Count, &m_Calls);
    timer.Start(0);
    // The device is not started, so each of the expiries at 10, 20 and 30 ms queues nothing and
    // takes no reference; only the arming's reference stays.
    m_Device.m_Started = false;
    kernel::Advance(30 * kMillisecond);
    EXPECT_EQ(kernel::PendingWorkItems(), 0u);
    EXPECT_EQ(m_Device.Holders(), 1);
    timer.Stop();
}

TEST_F(PeriodicTimerTest, TickThatFindsTheDeviceStoppedSkipsTheCallback) {
    PeriodicTimer timer(&m_Device, 10, Count, &m_Calls);
    timer.Start(0);
    kernel::Advance(10 * kMillisecond);
    // The tick was queued while the device was started, but it checks again when it runs and skips
    // the callback.
    m_Device.m_Started = false;
    kernel::RunWorkItems();
    EXPECT_EQ(m_Calls.count, 0);
    timer.Stop();
}

struct AllocationCase {
    const char* what;
    ULONG tag;
};

// Both allocation failures are tried, under the tick's own tag and the I/O work item's tag.
const AllocationCase kAllocationCases[] = {
    {"tick context", kTimerTickPoolTag},
    {"work item", kernel::PoolTag("IoWk")},
};

TEST_F(PeriodicTimerTest, FailedAllocationsDropTheTickAndItsReference) {
    for (const AllocationCase& c : kAllocationCases) {
        PeriodicTimer timer(&m_Device, 10, Count, &m_Calls);
        timer.Start(0);
        // The failed expiry at 10 ms undoes its outstanding count and keeps no reference. After
        // ClearPoolFailures, the expiry at 20 ms calls back normally.
        kernel::FailAllocationsOfTag(c.tag);
        kernel::Advance(10 * kMillisecond);
        EXPECT_EQ(kernel::PendingWorkItems(), 0u) << c.what;
        EXPECT_EQ(m_Device.Holders(), 1) << c.what;
        // Neither failure leaves a tick block behind.
        EXPECT_EQ(kernel::PoolBlocks(kTimerTickPoolTag), 0u) << c.what;
        kernel::ClearPoolFailures();
        kernel::Run(10 * kMillisecond);
        EXPECT_EQ(m_Calls.count, 1) << c.what << ": the next expiry works again";
        m_Calls.count = 0;
        timer.Stop();
    }
}

TEST_F(PeriodicTimerTest, RemoveWaitsForTheTimerAndEveryQueuedTick) {
    kernel::SetBlockingWaits(true);
    PeriodicTimer timer(&m_Device, 10, Count, &m_Calls);
    timer.Start(0);
    // The expiries at 10 and 20 ms queue two ticks. Stop drops only the arming's reference, so
    // Remove blocks on the two ticks.
    kernel::Advance(20 * kMillisecond);
    timer.Stop();
    kernel::WaitWatch watch;
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        m_Device.Remove();
        removed = true;
        watch.Ended();
    });
    EXPECT_TRUE(watch.AwaitBlocked()) << "two ticks still hold the lock";
    EXPECT_FALSE(removed.load());
    // The ticks find the timer disarmed, skip the callback and drop their references, which lets
    // Remove return.
    kernel::RunWorkItems();
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(m_Calls.count, 0);
}

TEST_F(PeriodicTimerTest, FreeingWaitsUntilNoTickIsQueuedOrRunning) {
    kernel::SetBlockingWaits(true);
    // The closer thread stops the timer and runs the destructor by hand. The destructor waits on
    // m_Idle for the tick queued at 10 ms.
    void* memory = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PeriodicTimer), kObjectPoolTag);
    auto* timer = new (memory) PeriodicTimer(&m_Device, 10, Count, &m_Calls);
    timer->Start(0);
    kernel::Advance(10 * kMillisecond);
    ASSERT_EQ(kernel::PendingWorkItems(), 1u);
    kernel::WaitWatch watch;
    std::atomic<bool> freed{false};
    std::thread closer([&] {
        timer->Stop();
        timer->~PeriodicTimer();
        ExFreePoolWithTag(memory, kObjectPoolTag);
        freed = true;
        watch.Ended();
    });
    EXPECT_TRUE(watch.AwaitBlocked()) << "a tick that points at the timer is still queued";
    EXPECT_FALSE(freed.load());
    // Running the tick brings the outstanding count to 0 and sets m_Idle, which releases the
    // destructor.
    kernel::RunWorkItems();
    closer.join();
    EXPECT_TRUE(freed.load());
    EXPECT_EQ(m_Calls.count, 0);
    EXPECT_EQ(m_Device.Holders(), 0);
}

TEST_F(PeriodicTimerTest, DestroyingAnIdleTimerNeedsNoWait) {
    {
        PeriodicTimer timer(&m_Device, 10, Count, &m_Calls);
        timer.Start(0);
        // The tick at 10 ms has already run, so the destructor finds nothing outstanding and does
        // not wait. Stopping the still-armed timer drops its reference.
        kernel::Run(10 * kMillisecond);
    }
    EXPECT_EQ(m_Calls.count, 1);
    EXPECT_EQ(m_Device.Holders(), 0) << "destruction stops a running timer";
}

TEST_F(PeriodicTimerTest, SetCallbackReplacesCallbackAndContext) {
    Calls other;
    PeriodicTimer timer(&m_Device, 10, Count, &m_Calls);
    // Set before Start, so the only tick calls Count with the second Calls object.
    timer.SetCallback(Count, &other);
    timer.Start(0);
    kernel::Run(10 * kMillisecond);
    EXPECT_EQ(m_Calls.count, 0);
    EXPECT_EQ(other.count, 1);
    timer.Stop();
}

}  // namespace
