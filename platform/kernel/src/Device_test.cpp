/*
 * Tests of the emulated kernel's device calls, each run on a fresh KernelFixture. One test reads
 * the hardware-ID property with the two-call size-then-read protocol. One shows that a queued work
 * item blocks freeing the item and deleting its device until the queue is run. One checks version
 * availability against a table of running and asked versions. One writes a value through an
 * interface's registry key and finds it under the path derived from the link name.
 */
#include <kernel/KernelFixture.h>

namespace {

class Device : public kernel::KernelFixture {};

TEST_F(Device, HardwareIdIsAskedForBySizeThenRead) {
    PDRIVER_OBJECT bus = kernel::CreateDriverObject(u"\\Driver\\Bus");
    PDEVICE_OBJECT pdo;
    ASSERT_EQ(IoCreateDevice(bus, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo), STATUS_SUCCESS);
    kernel::SetHardwareIds(pdo, {u"USB\\VID_2E9B&PID_0A47&REV_0100", u"USB\\VID_2E9B&PID_0A47"});
    ULONG size = 0;
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 0, nullptr, &size), STATUS_BUFFER_TOO_SMALL);
    // The property is a multi-string: 30 and 21 characters, a NUL after each, and one final NUL,
    // at two bytes per WCHAR, giving 54 * 2 = 108 bytes.
    EXPECT_EQ(size, (30u + 1 + 21 + 1 + 1) * 2);
    std::vector<WCHAR> ids(size / 2);
    ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, size, ids.data(), &size), STATUS_SUCCESS);
    // The u16string stops at the first NUL, so only the first ID is compared.
    EXPECT_EQ(std::u16string(ids.data()), u"USB\\VID_2E9B&PID_0A47&REV_0100");
    // A property that was never set reports not-found rather than a size.
    EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyFriendlyName, 0, nullptr, &size), STATUS_OBJECT_NAME_NOT_FOUND);
    IoDeleteDevice(pdo);
}

TEST_F(Device, DeletingADeviceWithQueuedWorkFails) {
    PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\Test");
    PDEVICE_OBJECT device;
    ASSERT_EQ(IoCreateDevice(driver, 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    IoQueueWorkItem(
        item, [](PDEVICE_OBJECT, PVOID) {}, DelayedWorkQueue, nullptr);
    // While the item is queued, freeing it and deleting its device both fault.
    EXPECT_THROW(IoFreeWorkItem(item), kernel::KernelFault);
    EXPECT_THROW(IoDeleteDevice(device), kernel::KernelFault);
    // Once the queue has run, the same two calls succeed, with the item freed before its device is
    // deleted.
    kernel::RunWorkItems();
    IoFreeWorkItem(item);
    IoDeleteDevice(device);
}

struct VersionCase {
    ULONG running;
    ULONG asked;
    bool available;
};

// Each row gives the running version, the asked version and the expected answer; a version is
// available only when it is not newer than the running one.
const VersionCase kVersionCases[] = {
    {NTDDI_WINXP, NTDDI_WINXP, true},   {NTDDI_WINXP, NTDDI_WS03, false}, {NTDDI_VISTA, NTDDI_VISTASP1, false},
    {NTDDI_WIN7, NTDDI_VISTASP1, true}, {NTDDI_WIN7, NTDDI_WIN8, false},  {NTDDI_WIN10, NTDDI_WIN8, true},
};

TEST_F(Device, NtDdiVersionAvailabilityFollowsTheSetVersion) {
    for (const VersionCase& c : kVersionCases) {
        kernel::SetOsVersion(c.running);
        EXPECT_EQ(RtlIsNtDdiVersionAvailable(c.asked) != FALSE, c.available)
            << std::hex << "running " << c.running << " asked " << c.asked;
    }
}

TEST_F(Device, InterfaceKeyHoldsValuesUnderTheLinkName) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\??\\USB#VID_2E9B#{guid}\\wave");
    HANDLE key;
    ASSERT_EQ(IoOpenDeviceInterfaceRegistryKey(&link, KEY_WRITE, &key), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"CLSID");
    const char16_t clsid[] = u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";
    // sizeof includes the terminating NUL, so the stored REG_SZ carries it.
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_SZ, const_cast<char16_t*>(clsid), sizeof clsid), STATUS_SUCCESS);
    ZwClose(key);
    EXPECT_TRUE(kernel::GetRegistryValue(kernel::DeviceInterfaceKeyPath(u"\\??\\USB#VID_2E9B#{guid}\\wave"), u"CLSID",
                                         nullptr, nullptr));
}

}  // namespace
