#include "core/DeviceTimer.h"

#include <atomic>
#include <thread>

#include "testing/FakeDeviceServices.h"

namespace {

void NoDpc(PKDPC, PVOID, PVOID, PVOID) {}

// A device whose first remove-lock acquisition waits until the test lets it
// go on, so that a second thread can run through Arm meanwhile.
class HeldFirstAcquire final : public DeviceServices {
public:
    bool AcquireRemoveLock() override {
        if (m_Acquisitions++ == 0) {
            m_First.Enter();
        }
        return m_Device.AcquireRemoveLock();
    }
    void ReleaseRemoveLock() override { m_Device.ReleaseRemoveLock(); }
    bool IsPnpStarted() override { return true; }
    PDEVICE_OBJECT GetFunctionalDeviceObject() override { return m_Device.GetFunctionalDeviceObject(); }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return nullptr; }

    bool AwaitFirstAcquire() { return m_First.AwaitEntered(); }
    void LetGo() { m_First.Open(); }
    LONG Holders() const { return m_Device.Holders(); }

private:
    FakeDeviceServices m_Device;
    kernel::Gate m_First;
    std::atomic<int> m_Acquisitions{0};
};

using DeviceTimerTest = kernel::KernelFixture;

// Two armings at once, the first still taking its reference when the second
// runs through: one arming, so one reference, and one disarm gives it back.
TEST_F(DeviceTimerTest, ArmingsAtOnceTakeOneReferenceThatOneDisarmGivesBack) {
    HeldFirstAcquire device;
    DeviceTimer timer(&device, NoDpc, nullptr);
    std::thread first([&] { EXPECT_TRUE(timer.Arm(5)); });
    EXPECT_TRUE(device.AwaitFirstAcquire());
    std::thread second([&] { EXPECT_TRUE(timer.Arm(5)); });
    second.join();
    device.LetGo();
    first.join();
    EXPECT_TRUE(timer.IsArmed());
    EXPECT_EQ(device.Holders(), 1);
    timer.Disarm();
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_EQ(device.Holders(), 0);
    EXPECT_EQ(kernel::ArmedTimers(), 0u);
    timer.Shutdown();
}

// Disarms from two threads (a pin's processing and its state change): the
// reference goes back once, and the timer is cancelled.
TEST_F(DeviceTimerTest, DisarmsAtOnceGiveTheReferenceBackOnce) {
    FakeDeviceServices device;
    // A second holder keeps the count from hiding a double release at zero.
    ASSERT_TRUE(device.AcquireRemoveLock());
    DeviceTimer timer(&device, NoDpc, nullptr);
    ASSERT_TRUE(timer.Arm(5));
    ASSERT_EQ(device.Holders(), 2);
    std::atomic<int> disarmed{0};
    std::atomic<bool> go{false};
    auto disarm = [&] {
        while (!go.load(std::memory_order_relaxed)) {
        }
        disarmed += timer.Disarm() ? 1 : 0;
    };
    std::thread a(disarm);
    std::thread b(disarm);
    go.store(true, std::memory_order_relaxed);
    a.join();
    b.join();
    EXPECT_EQ(disarmed.load(), 1) << "only one disarm found the timer queued";
    EXPECT_EQ(device.Holders(), 1);
    EXPECT_EQ(kernel::ArmedTimers(), 0u);
    device.ReleaseRemoveLock();
    timer.Shutdown();
}

}  // namespace
