// KsInitializeDriver and the plug-and-play driver: devices are added,
// started, stopped and removed in the class driver's order.
#include <kernel/Machine.h>

#include "KsInternal.h"
#include "ks/PnpDriver.h"
#include "ks/UserIo.h"

#include <algorithm>
#include <cstdio>

using namespace ks::detail;

namespace {

// Pairs a driver object with the device descriptor passed to KsInitializeDriver; a null descriptor
// still counts as registered.
struct DriverRegistration {
    PDRIVER_OBJECT Driver;
    const KSDEVICE_DESCRIPTOR* Descriptor;
};

// Guards both Drivers() and g_PhysicalDevices.
std::mutex g_DriversLock;
// Physical device objects made by CreatePhysicalDevice: the bus deletes
// them when their device is removed, or at teardown.
std::vector<PDEVICE_OBJECT> g_PhysicalDevices;
std::vector<DriverRegistration>& Drivers() {
    static std::vector<DriverRegistration> drivers;
    return drivers;
}

// The out flag tells an unregistered driver from one registered with a null descriptor; the first
// registration found wins.
const KSDEVICE_DESCRIPTOR* DescriptorOf(PDRIVER_OBJECT driver, bool* registered) {
    std::lock_guard<std::mutex> guard(g_DriversLock);
    for (const DriverRegistration& entry : Drivers()) {
        if (entry.Driver == driver) {
            *registered = true;
            return entry.Descriptor;
        }
    }
    *registered = false;
    return nullptr;
}

// Removes every registration of the driver, including repeats from more than one
// KsInitializeDriver call.
void ClassUnload(PDRIVER_OBJECT driver) {
    std::lock_guard<std::mutex> guard(g_DriversLock);
    auto& drivers = Drivers();
    drivers.erase(std::remove_if(drivers.begin(), drivers.end(),
                                 [driver](const DriverRegistration& entry) { return entry.Driver == driver; }),
                  drivers.end());
}

// Null when the descriptor is null, so each caller checks for a dispatch table and then for the
// callback.
const KSDEVICE_DISPATCH* DispatchOf(DeviceRecord* record) {
    return record->Device.Descriptor != nullptr ? record->Device.Descriptor->Dispatch : nullptr;
}

// Formats as 32 hex digits in braces with four dashes: 38 characters plus the terminator fit the
// 40-byte buffer.
std::u16string GuidString(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Factories are destroyed in reverse of ChildrenOf's order, then the bag, then the registration.
// The functional device is detached from the stack before it is deleted, and the record is freed
// last.
void DestroyDevice(DeviceRecord* record) {
    std::vector<ObjectRecord*> factories = ChildrenOf(record);
    for (auto it = factories.rbegin(); it != factories.rend(); ++it) {
        DestroyFactory(static_cast<FactoryRecord*>(*it));
    }
    FreeBag(record->ObjectBag);
    Unregister(record);
    PDEVICE_OBJECT functional = record->Device.FunctionalDeviceObject;
    if (record->Device.NextDeviceObject != nullptr) {
        IoDetachDevice(record->Device.NextDeviceObject);
    }
    IoDeleteDevice(functional);
    delete record;
}

// Touches only factories marked FromDescriptor in AddDevice, so the device's start enables only
// the interfaces of the descriptor's filters.
void SetStaticFactories(DeviceRecord* record, bool on) {
    for (ObjectRecord* child : ChildrenOf(record)) {
        auto* factory = static_cast<FactoryRecord*>(child);
        if (factory->FromDescriptor) {
            SetFactoryInterfaces(factory, on);
        }
    }
}

}  // namespace

// The registry path is ignored. Repeat calls append again, and both the unload routine and
// device-control dispatch are installed on the driver object.
NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING, const KSDEVICE_DESCRIPTOR* Descriptor) {
    if (DriverObject == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> guard(g_DriversLock);
        Drivers().push_back({DriverObject, Descriptor});
    }
    DriverObject->DriverUnload = ClassUnload;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    return STATUS_SUCCESS;
}

namespace ks {

// DO_DEVICE_INITIALIZING is cleared so the device can be attached to at once. Failing to create
// the device counts as misuse rather than a returned status.
PDEVICE_OBJECT CreatePhysicalDevice(std::initializer_list<std::u16string> hardwareIds) {
    // One bus driver object per device; the machine frees them at reset.
    PDRIVER_OBJECT bus = kernel::CreateDriverObject(u"\\Driver\\SimBus");
    PDEVICE_OBJECT physical = nullptr;
    NTSTATUS status = IoCreateDevice(bus, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &physical);
    if (!NT_SUCCESS(status)) {
        detail::Misuse("cannot create a physical device object");
    }
    physical->Flags &= ~DO_DEVICE_INITIALIZING;
    kernel::SetHardwareIds(physical, hardwareIds);
    std::lock_guard<std::mutex> guard(g_DriversLock);
    g_PhysicalDevices.push_back(physical);
    return physical;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice, PKSDEVICE* device) {
    *device = nullptr;
    bool registered = false;
    const KSDEVICE_DESCRIPTOR* descriptor = DescriptorOf(driver, &registered);
    if (!registered) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PDEVICE_OBJECT functional = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceExtension), nullptr, FILE_DEVICE_KS, FILE_DEVICE_SECURE_OPEN,
                                     FALSE, &functional);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* record = new DeviceRecord;
    record->Driver = driver;
    static_cast<DeviceExtension*>(functional->DeviceExtension)->Header = record;
    record->Device.Descriptor = descriptor;
    record->Device.Bag = &record->ObjectBag;
    record->Device.FunctionalDeviceObject = functional;
    record->Device.PhysicalDeviceObject = physicalDevice;
    // The device record is reachable from the functional device's extension before it is
    // registered, and before the minidriver's Add callback runs.
    record->Device.NextDeviceObject = IoAttachDeviceToDeviceStack(functional, physicalDevice);
    record->Device.SystemPowerState = PowerSystemWorking;
    record->Device.DevicePowerState = PowerDeviceD0;
    Register(record);
    functional->Flags &= ~DO_DEVICE_INITIALIZING;

    const KSDEVICE_DISPATCH* dispatch = DispatchOf(record);
    if (dispatch != nullptr && dispatch->Add != nullptr) {
        status = dispatch->Add(&record->Device);
    }
    if (NT_SUCCESS(status) && descriptor != nullptr) {
        // One factory per filter descriptor; the loop stops at the first failure, and
        // DestroyDevice then undoes the factories already made.
        for (ULONG index = 0; index < descriptor->FilterDescriptorsCount && NT_SUCCESS(status); ++index) {
            const KSFILTER_DESCRIPTOR* filterDescriptor = descriptor->FilterDescriptors[index];
            std::u16string reference =
                filterDescriptor->ReferenceGuid != nullptr ? GuidString(*filterDescriptor->ReferenceGuid) : u"";
            PKSFILTERFACTORY factory = nullptr;
            status = KsCreateFilterFactory(functional, filterDescriptor, reference.empty() ? nullptr : &reference[0],
                                           nullptr, 0, nullptr, nullptr, &factory);
            if (NT_SUCCESS(status)) {
                GetFactory(factory, "AddDevice")->FromDescriptor = true;
            }
        }
    }
    if (!NT_SUCCESS(status)) {
        DestroyDevice(record);
        return status;
    }
    *device = &record->Device;
    return STATUS_SUCCESS;
}

// Start runs before PostStart, and either failing returns at once with Started still FALSE and no
// interfaces enabled. The factories are switched on only after both succeed, under the device
// mutex.
NTSTATUS StartDevice(PKSDEVICE device) {
    DeviceRecord* record = GetDevice(device, "StartDevice");
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(record);
    LocalIrp irp(IRP_MJ_PNP, IRP_MN_START_DEVICE, nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch != nullptr && dispatch->Start != nullptr) {
        status = dispatch->Start(device, irp.Get(), nullptr, nullptr);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (dispatch != nullptr && dispatch->PostStart != nullptr) {
        status = dispatch->PostStart(device);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    device->Started = TRUE;
    AcquireMutex(&record->DeviceMutex);
    SetStaticFactories(record, true);
    ReleaseMutex(&record->DeviceMutex);
    return STATUS_SUCCESS;
}

// Without a QueryStop callback the stop is allowed.
NTSTATUS QueryStopDevice(PKSDEVICE device) {
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(GetDevice(device, "QueryStopDevice"));
    LocalIrp irp(IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE, nullptr);
    return dispatch != nullptr && dispatch->QueryStop != nullptr ? dispatch->QueryStop(device, irp.Get())
                                                                 : STATUS_SUCCESS;
}

void CancelStopDevice(PKSDEVICE device) {
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(GetDevice(device, "CancelStopDevice"));
    LocalIrp irp(IRP_MJ_PNP, IRP_MN_CANCEL_STOP_DEVICE, nullptr);
    if (dispatch != nullptr && dispatch->CancelStop != nullptr) {
        dispatch->CancelStop(device, irp.Get());
    }
}

// Does nothing for a device that is not started, so the Stop callback runs once per start; the
// method clears Started and leaves factory interfaces as they are.
void StopDevice(PKSDEVICE device) {
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(GetDevice(device, "StopDevice"));
    if (!device->Started) {
        return;
    }
    LocalIrp irp(IRP_MJ_PNP, IRP_MN_STOP_DEVICE, nullptr);
    if (dispatch != nullptr && dispatch->Stop != nullptr) {
        dispatch->Stop(device, irp.Get());
    }
    device->Started = FALSE;
}

NTSTATUS QueryRemoveDevice(PKSDEVICE device) {
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(GetDevice(device, "QueryRemoveDevice"));
    LocalIrp irp(IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE, nullptr);
    return dispatch != nullptr && dispatch->QueryRemove != nullptr ? dispatch->QueryRemove(device, irp.Get())
                                                                   : STATUS_SUCCESS;
}

void CancelRemoveDevice(PKSDEVICE device) {
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(GetDevice(device, "CancelRemoveDevice"));
    LocalIrp irp(IRP_MJ_PNP, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr);
    if (dispatch != nullptr && dispatch->CancelRemove != nullptr) {
        dispatch->CancelRemove(device, irp.Get());
    }
}

// Unlike a start, this turns off the interfaces of every factory, including ones not made from the
// descriptor.
void SurpriseRemoveDevice(PKSDEVICE device) {
    DeviceRecord* record = GetDevice(device, "SurpriseRemoveDevice");
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(record);
    LocalIrp irp(IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, nullptr);
    if (dispatch != nullptr && dispatch->SurpriseRemoval != nullptr) {
        dispatch->SurpriseRemoval(device, irp.Get());
    }
    // The device's interfaces vanish with the hardware.
    for (ObjectRecord* child : ChildrenOf(record)) {
        SetFactoryInterfaces(static_cast<FactoryRecord*>(child), false);
    }
}

// Open filters are destroyed newest first, then the device is stopped (a no-op if never started),
// and then the Remove callback runs.
void RemoveDevice(PKSDEVICE device) {
    DeviceRecord* record = GetDevice(device, "RemoveDevice");
    // The PnP manager sends the remove only once every handle is closed, so
    // the minidriver's Stop and Remove never see an open filter.
    for (ObjectRecord* factory : ChildrenOf(record)) {
        std::vector<ObjectRecord*> filters = ChildrenOf(factory);
        for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
            DestroyFilter(static_cast<FilterRecord*>(*it), true);
        }
    }
    StopDevice(device);
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(record);
    LocalIrp irp(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr);
    if (dispatch != nullptr && dispatch->Remove != nullptr) {
        dispatch->Remove(device, irp.Get());
    }
    // Read before DestroyDevice frees the record that holds the KSDEVICE.
    PDEVICE_OBJECT physical = device->PhysicalDeviceObject;
    DestroyDevice(record);
    DeletePhysicalDevice(physical);
}

// Deletes only devices still on the list, so a device removed earlier or not made by
// CreatePhysicalDevice is left alone.
void DeletePhysicalDevice(PDEVICE_OBJECT physical) {
    {
        std::lock_guard<std::mutex> guard(g_DriversLock);
        auto found = std::find(g_PhysicalDevices.begin(), g_PhysicalDevices.end(), physical);
        if (found == g_PhysicalDevices.end()) {
            return;
        }
        g_PhysicalDevices.erase(found);
    }
    IoDeleteDevice(physical);
}

NTSTATUS QueryCapabilities(PKSDEVICE device, PDEVICE_CAPABILITIES capabilities) {
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(GetDevice(device, "QueryCapabilities"));
    LocalIrp irp(IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES, nullptr);
    // The capabilities pointer goes both in the IRP's stack location and as a direct argument.
    irp.Stack()->Parameters.DeviceCapabilities.Capabilities = capabilities;
    return dispatch != nullptr && dispatch->QueryCapabilities != nullptr
               ? dispatch->QueryCapabilities(device, irp.Get(), capabilities)
               : STATUS_SUCCESS;
}

NTSTATUS QueryPower(PKSDEVICE device, DEVICE_POWER_STATE to) {
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(GetDevice(device, "QueryPower"));
    LocalIrp irp(IRP_MJ_POWER, IRP_MN_QUERY_POWER, nullptr);
    // The current system state is passed as both the old and the new system state, with no power
    // action; the device's recorded state is left unchanged.
    return dispatch != nullptr && dispatch->QueryPower != nullptr
               ? dispatch->QueryPower(device, irp.Get(), to, device->DevicePowerState, device->SystemPowerState,
                                      device->SystemPowerState, PowerActionNone)
               : STATUS_SUCCESS;
}

void SetPower(PKSDEVICE device, DEVICE_POWER_STATE to) {
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(GetDevice(device, "SetPower"));
    LocalIrp irp(IRP_MJ_POWER, IRP_MN_SET_POWER, nullptr);
    // Read before the callback so it sees the state being left; the new state is recorded whatever
    // the callback does.
    const DEVICE_POWER_STATE from = device->DevicePowerState;
    if (dispatch != nullptr && dispatch->SetPower != nullptr) {
        dispatch->SetPower(device, irp.Get(), to, from);
    }
    device->DevicePowerState = to;
}

void UnloadDriver(PDRIVER_OBJECT driver) {
    if (driver->DriverUnload != nullptr) {
        driver->DriverUnload(driver);
    }
}

// Filter factories are not reported, because they live and die with their device.
std::string Problems() {
    std::string problems;
    for (ObjectRecord* record : LiveObjects()) {
        switch (record->ObjectKind) {
            case Kind::Device:
                problems += "ks: a device was not removed\n";
                break;
            case Kind::Filter:
                problems += "ks: a filter was not closed\n";
                break;
            case Kind::Pin:
                problems += "ks: a pin was not closed\n";
                break;
            case Kind::FilterFactory:
                break;
        }
    }
    if (OpenHandleCount() != 0) {
        problems += "ks: " + std::to_string(OpenHandleCount()) + " user handle(s) still open\n";
    }
    return problems;
}

void Teardown() {
    std::vector<PKSDEVICE> devices;
    // The devices are collected first, so removing one does not change the list being walked.
    for (ObjectRecord* record : LiveObjects()) {
        if (record->ObjectKind == Kind::Device) {
            devices.push_back(&static_cast<DeviceRecord*>(record)->Device);
        }
    }
    for (PKSDEVICE device : devices) {
        RemoveDevice(device);
    }
    std::vector<PDEVICE_OBJECT> physical;
    {
        std::lock_guard<std::mutex> guard(g_DriversLock);
        // Swapped out under the lock, and the devices are deleted after it is released.
        physical.swap(g_PhysicalDevices);
    }
    for (PDEVICE_OBJECT device : physical) {
        IoDeleteDevice(device);
    }
    Reset();
}

void Reset() {
    // Records are unregistered and freed without FreeBag, and the driver list and physical-device
    // list are emptied.
    ResetHandles();
    // The machine's reset already took the pool the bags point into: the
    // records go without running free callbacks.
    for (ObjectRecord* record : LiveObjects()) {
        Unregister(record);
        delete record;
    }
    std::lock_guard<std::mutex> guard(g_DriversLock);
    Drivers().clear();
    g_PhysicalDevices.clear();
}

}  // namespace ks
