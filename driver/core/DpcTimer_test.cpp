/*
 * Tests that ticks call the callback at DISPATCH_LEVEL under two remove-lock references, one for
 * the arming and one for the tick. They also check that Stop answers whether the timer was queued,
 * that re-arming takes no second reference, and that ticks skip while the device is not started.
 * Further cases cover a tick racing a Stop and arming after removal. Ticks records what each call
 * saw.
 */
#include "core/DpcTimer.h"

#include <atomic>
#include <thread>

#include "testing/FakeDeviceServices.h"

namespace {

using kernel::kMillisecond;

struct Ticks {
    int count = 0;
    KIRQL irql = PASSIVE_LEVEL;
    LONG holders = 0;
    LONGLONG armedTimeSeen = -1;
    FakeDeviceServices* device = nullptr;
    DpcTimer* timer = nullptr;
};

void OnTick(PVOID context) {
    auto* ticks = static_cast<Ticks*>(context);
    ++ticks->count;
    ticks->irql = KeGetCurrentIrql();
    ticks->holders = ticks->device->Holders();
    ticks->armedTimeSeen = ticks->timer->GetArmedTime();
}

class DpcTimerTest : public kernel::KernelFixture {
protected:
    DpcTimerTest() : m_Timer(&m_Device, OnTick, &m_Ticks) {
        m_Ticks.device = &m_Device;
        m_Ticks.timer = &m_Timer;
    }
    FakeDeviceServices m_Device;
    Ticks m_Ticks;
    // Declared after the device and Ticks, so it is destroyed first; its destructor's StopAndFlush
    // then runs while both still exist.
    DpcTimer m_Timer;
};

TEST_F(DpcTimerTest, TicksCallTheCallbackAtDispatchLevelUnderTheRemoveLock) {
    ASSERT_TRUE(m_Timer.Arm(kernel::Now(), 1));
    EXPECT_EQ(m_Device.Holders(), 1);
    // Expiries at 1, 2 and 3 ms give three calls.
    kernel::Advance(3 * kMillisecond);
    EXPECT_EQ(m_Ticks.count, 3);
    EXPECT_EQ(m_Ticks.irql, DISPATCH_LEVEL);
    // Two holders: the arming's reference and the running tick's.
    EXPECT_EQ(m_Ticks.holders, 2);
    EXPECT_EQ(m_Ticks.armedTimeSeen, 0) << "the DPC clears the armed time first";
    EXPECT_TRUE(m_Timer.Stop()) << "a periodic timer is still queued";
    EXPECT_EQ(m_Device.Holders(), 0);
}

TEST_F(DpcTimerTest, StopAnswersWhetherTheTimerWasStillQueued) {
    EXPECT_FALSE(m_Timer.Stop()) << "not active";
    m_Timer.Arm(kernel::Now(), 5);
    // Now() is still 0 here, so the armed time reads 0 even though the timer is armed.
    EXPECT_EQ(m_Timer.GetArmedTime(), 0);
    kernel::Advance(2 * kMillisecond);
    m_Timer.Arm(kernel::Now(), 5);
    // Re-armed at 2 ms, so the armed time reads 2 * kMillisecond.
    EXPECT_EQ(m_Timer.GetArmedTime(), 2 * kMillisecond);
    EXPECT_EQ(m_Device.Holders(), 1) << "arming again takes no second reference";
    EXPECT_TRUE(m_Timer.Stop());
    EXPECT_EQ(m_Timer.GetArmedTime(), 0);
    EXPECT_FALSE(m_Timer.IsActive());
    kernel::Advance(20 * kMillisecond);
    // Nothing fires after Stop, even 20 ms on.
    EXPECT_EQ(m_Ticks.count, 0);
}

TEST_F(DpcTimerTest, TicksWhileNotStartedSkipTheCallback) {
    m_Timer.Arm(kernel::Now(), 1);
    m_Device.m_Started = false;
    kernel::Advance(2 * kMillisecond);
    EXPECT_EQ(m_Ticks.count, 0);
    // Only the arming's reference remains: the skipped ticks take none.
    EXPECT_EQ(m_Device.Holders(), 1);
    m_Timer.Stop();
}

// A tick on one processor and a stop on another both clear the armed time.
// The threads are ordered by a relaxed flag, which ThreadSanitizer does not
// count as synchronisation: two plain writes of the word are reported.
TEST_F(DpcTimerTest, ATickAndAStopOnTwoProcessorsBothClearTheArmedTime) {
    // The armed time is non-zero, so both clears have something to clear.
    ASSERT_TRUE(m_Timer.Arm(kernel::Now() + 5, 1));
    std::atomic<bool> ticked{false};
    std::thread processor([&] {
        kernel::Advance(kMillisecond);
        ticked.store(true, std::memory_order_relaxed);
    });
    while (!ticked.load(std::memory_order_relaxed)) {
    }
    // The tick at 1 ms has already cleared the armed time; Stop still answers true because a
    // periodic timer stays queued.
    EXPECT_TRUE(m_Timer.Stop());
    processor.join();
    EXPECT_EQ(m_Timer.GetArmedTime(), 0);
    EXPECT_EQ(m_Ticks.count, 1);
    EXPECT_EQ(m_Device.Holders(), 0);
}

TEST_F(DpcTimerTest, ArmingFailsOnceRemovalHasBegun) {
    m_Device.Remove();
    EXPECT_FALSE(m_Timer.Arm(kernel::Now(), 1));
    EXPECT_FALSE(m_Timer.IsActive());
    // A refused arming leaves no timer armed in the kernel.
    EXPECT_EQ(kernel::ArmedTimers(), 0u);
}

}  // namespace
