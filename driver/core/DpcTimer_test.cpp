#include "core/DpcTimer.h"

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
    DpcTimerTest() : timer(&device, OnTick, &ticks) {
        ticks.device = &device;
        ticks.timer = &timer;
    }
    FakeDeviceServices device;
    Ticks ticks;
    DpcTimer timer;
};

TEST_F(DpcTimerTest, TicksCallTheCallbackAtDispatchLevelUnderTheRemoveLock) {
    ASSERT_TRUE(timer.Arm(kernel::Now(), 1));
    EXPECT_EQ(device.Holders(), 1);
    kernel::Advance(3 * kMillisecond);
    EXPECT_EQ(ticks.count, 3);
    EXPECT_EQ(ticks.irql, DISPATCH_LEVEL);
    EXPECT_EQ(ticks.holders, 2);
    EXPECT_EQ(ticks.armedTimeSeen, 0) << "the DPC clears the armed time first";
    EXPECT_TRUE(timer.Stop()) << "a periodic timer is still queued";
    EXPECT_EQ(device.Holders(), 0);
}

TEST_F(DpcTimerTest, StopAnswersWhetherTheTimerWasStillQueued) {
    EXPECT_FALSE(timer.Stop()) << "not active";
    timer.Arm(kernel::Now(), 5);
    EXPECT_EQ(timer.GetArmedTime(), 0);
    kernel::Advance(2 * kMillisecond);
    timer.Arm(kernel::Now(), 5);
    EXPECT_EQ(timer.GetArmedTime(), 2 * kMillisecond);
    EXPECT_EQ(device.Holders(), 1) << "arming again takes no second reference";
    EXPECT_TRUE(timer.Stop());
    EXPECT_EQ(timer.GetArmedTime(), 0);
    EXPECT_FALSE(timer.IsActive());
    kernel::Advance(20 * kMillisecond);
    EXPECT_EQ(ticks.count, 0);
}

TEST_F(DpcTimerTest, TicksWhileNotStartedSkipTheCallback) {
    timer.Arm(kernel::Now(), 1);
    device.m_Started = false;
    kernel::Advance(2 * kMillisecond);
    EXPECT_EQ(ticks.count, 0);
    EXPECT_EQ(device.Holders(), 1);
    timer.Stop();
}

TEST_F(DpcTimerTest, ArmingFailsOnceRemovalHasBegun) {
    device.Remove();
    EXPECT_FALSE(timer.Arm(kernel::Now(), 1));
    EXPECT_FALSE(timer.IsActive());
    EXPECT_EQ(kernel::ArmedTimers(), 0u);
}

}  // namespace
