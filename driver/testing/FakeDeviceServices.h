// A device for tests of the timers and work items: a real remove lock, a
// settable started state and a functional device object from the simulated
// machine.
#pragma once

#include <kernel/KernelFixture.h>

#include "core/DeviceServices.h"
#include "core/PoolTags.h"

class FakeDeviceServices final : public DeviceServices {
public:
    FakeDeviceServices() {
        PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\TimerTest");
        EXPECT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &m_Fdo), STATUS_SUCCESS);
        IoInitializeRemoveLock(&m_RemoveLock, kRemoveLockTag, 0, 1000);
    }
    ~FakeDeviceServices() { IoDeleteDevice(m_Fdo); }

    bool AcquireRemoveLock() override { return NT_SUCCESS(IoAcquireRemoveLock(&m_RemoveLock, nullptr)); }
    void ReleaseRemoveLock() override { IoReleaseRemoveLock(&m_RemoveLock, nullptr); }
    bool IsPnpStarted() override { return m_Started; }
    PDEVICE_OBJECT GetFunctionalDeviceObject() override { return m_Fdo; }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return nullptr; }

    // Holders of the remove lock besides its bias.
    LONG Holders() const { return m_RemoveLock.Common.IoCount - (m_RemoveLock.Common.Removed ? 0 : 1); }
    // The device's Remove: waits until every holder has released.
    void Remove() {
        ASSERT_TRUE(AcquireRemoveLock());
        IoReleaseRemoveLockAndWait(&m_RemoveLock, nullptr);
    }

    bool m_Started = true;

private:
    PDEVICE_OBJECT m_Fdo = nullptr;
    IO_REMOVE_LOCK m_RemoveLock;
};
