#include "device/DriverEntry.h"

#include <gtest/gtest.h>

#include "control/ControlFilter.h"
#include "testing/DeviceFixture.h"

namespace {

class DriverEntryTest : public DeviceFixture {};

TEST_F(DriverEntryTest, RegistersOneDeviceDescriptorWithTheControlFilter) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    const KSDEVICE_DESCRIPTOR* descriptor = m_KsDevice->Descriptor;
    EXPECT_EQ(descriptor->Dispatch, &SelkieDeviceDispatch);
    ASSERT_EQ(descriptor->FilterDescriptorsCount, 1u);
    EXPECT_EQ(descriptor->FilterDescriptors[0], &ControlFilterDescriptor);
    EXPECT_EQ(descriptor->Version, 0x100u);
    EXPECT_EQ(descriptor->Flags, 0u);
    EXPECT_EQ(SelkieDeviceDispatch.QueryInterface, nullptr);
}

TEST_F(DriverEntryTest, UnloadRunsTheClassDriversUnloadOnce) {
    ks::UnloadDriver(m_Driver);
    // The class driver has forgotten the driver: no device can be added.
    EXPECT_EQ(Plug(), STATUS_INVALID_DEVICE_REQUEST);
    // A second unload (the fixture's) finds nothing left to hand on.
    ks::UnloadDriver(m_Driver);
}

}  // namespace
