// Driver and device objects, device stacks, device properties and
// device-interface registry keys.
#include <map>
#include <memory>

#include "MachineState.h"

namespace kernel::detail {
namespace {

struct DeviceExtra {
    std::map<DEVICE_REGISTRY_PROPERTY, std::vector<UCHAR>> properties;
    PDEVICE_OBJECT attachedTo = nullptr;
};

struct DriverHolder {
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    std::u16string name;
};

struct DeviceState {
    std::map<PDEVICE_OBJECT, DeviceExtra> devices;
    std::vector<std::unique_ptr<DriverHolder>> drivers;
};

DeviceState& Devices() {
    static auto* state = new DeviceState;
    return *state;
}

DeviceExtra& ExtraOf(PDEVICE_OBJECT device, const char* call) {
    auto found = Devices().devices.find(device);
    if (found == Devices().devices.end())
        Fault(kernel::kFaultMisuse, std::string(call) + " on an unknown device object");
    return found->second;
}

NTSTATUS InvalidRequest(PDEVICE_OBJECT, PIRP Irp) {
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

PDEVICE_OBJECT TopOf(PDEVICE_OBJECT device) {
    while (device->AttachedDevice)
        device = device->AttachedDevice;
    return device;
}

}  // namespace

void ResetDevices() {
    Devices() = DeviceState{};
}

}  // namespace kernel::detail

using namespace kernel::detail;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
    size_t extensionOffset = (sizeof(DEVICE_OBJECT) + 15) / 16 * 16;
    auto* device = static_cast<PDEVICE_OBJECT>(
        ExAllocatePoolZero(NonPagedPoolNx, extensionOffset + DeviceExtensionSize, kTagDevice));
    if (!device)
        return STATUS_INSUFFICIENT_RESOURCES;
    Guard guard(MachineLock());
    device->Type = 3;
    device->Size = USHORT(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
    device->DriverObject = DriverObject;
    device->DeviceExtension = DeviceExtensionSize ? reinterpret_cast<PUCHAR>(device) + extensionOffset : nullptr;
    device->DeviceType = DeviceType;
    device->Characteristics = DeviceCharacteristics;
    device->Flags = DO_DEVICE_INITIALIZING;
    device->StackSize = 1;
    device->AlignmentRequirement = 0;
    DeviceExtra& extra = Devices().devices[device];
    device->DeviceObjectExtension = &extra;
    if (DriverObject) {
        device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = device;
    }
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
    {
        Guard guard(MachineLock());
        DeviceExtra& extra = ExtraOf(DeviceObject, "IoDeleteDevice");
        std::string queued = QueuedObjectsIn(DeviceObject, sizeof(DEVICE_OBJECT));
        if (!queued.empty())
            Fault(kernel::kFaultMisuse, "IoDeleteDevice on a device that is " + queued);
        if (extra.attachedTo)
            Fault(kernel::kFaultMisuse, "IoDeleteDevice on a device still attached to a stack");
        if (DeviceObject->AttachedDevice)
            Fault(kernel::kFaultMisuse, "IoDeleteDevice under an attached device");
        if (PDRIVER_OBJECT driver = DeviceObject->DriverObject) {
            for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice) {
                if (*link == DeviceObject) {
                    *link = DeviceObject->NextDevice;
                    break;
                }
            }
        }
        Devices().devices.erase(DeviceObject);
    }
    ExFreePoolWithTag(DeviceObject, kTagDevice);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
    Guard guard(MachineLock());
    PDEVICE_OBJECT top = TopOf(TargetDevice);
    top->AttachedDevice = SourceDevice;
    SourceDevice->StackSize = CCHAR(top->StackSize + 1);
    SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
    ExtraOf(SourceDevice, "IoAttachDeviceToDeviceStack").attachedTo = top;
    return top;
}

void IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    Guard guard(MachineLock());
    PDEVICE_OBJECT above = TargetDevice->AttachedDevice;
    if (!above)
        Fault(kernel::kFaultMisuse, "IoDetachDevice on a device with nothing attached");
    ExtraOf(above, "IoDetachDevice").attachedTo = nullptr;
    TargetDevice->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    PDEVICE_OBJECT top;
    {
        Guard guard(MachineLock());
        top = TopOf(DeviceObject);
    }
    ObReferenceObject(top);
    return top;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
    Guard guard(MachineLock());
    DeviceExtra& extra = ExtraOf(DeviceObject, "IoGetDeviceProperty");
    auto found = extra.properties.find(DeviceProperty);
    if (found == extra.properties.end()) {
        *ResultLength = 0;
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const std::vector<UCHAR>& data = found->second;
    *ResultLength = ULONG(data.size());
    if (BufferLength < data.size())
        return STATUS_BUFFER_TOO_SMALL;
    if (!data.empty())
        std::memcpy(PropertyBuffer, data.data(), data.size());
    return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING SymbolicLinkName, ACCESS_MASK DesiredAccess,
                                          PHANDLE DeviceInterfaceKey) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceInterfaceRegistryKey");
    if (!SymbolicLinkName || !SymbolicLinkName->Buffer || SymbolicLinkName->Length == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string path = kernel::DeviceInterfaceKeyPath(FromUnicodeString(SymbolicLinkName));
    kernel::CreateRegistryKey(path);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwOpenKey(DeviceInterfaceKey, DesiredAccess, &attributes);
}

namespace kernel {

PDRIVER_OBJECT CreateDriverObject(const char16_t* name) {
    Guard guard(MachineLock());
    auto holder = std::make_unique<DriverHolder>();
    holder->name = name ? name : u"";
    DRIVER_OBJECT& driver = holder->object;
    driver.Type = 4;
    driver.Size = sizeof(DRIVER_OBJECT);
    driver.DriverExtension = &holder->extension;
    holder->extension.DriverObject = &driver;
    RtlInitUnicodeString(&driver.DriverName, holder->name.c_str());
    for (PDRIVER_DISPATCH& dispatch : driver.MajorFunction)
        dispatch = InvalidRequest;
    Devices().drivers.push_back(std::move(holder));
    return &driver;
}

void SetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, const void* data, size_t size) {
    Guard guard(MachineLock());
    const auto* bytes = static_cast<const UCHAR*>(data);
    ExtraOf(device, "SetDeviceProperty").properties[property].assign(bytes, bytes + size);
}

void SetHardwareIds(PDEVICE_OBJECT device, std::initializer_list<std::u16string> ids) {
    std::u16string multi;
    for (const std::u16string& id : ids)
        multi += id + u'\0';
    multi += u'\0';
    SetDeviceProperty(device, DevicePropertyHardwareID, multi.data(), multi.size() * sizeof(char16_t));
}

std::u16string DeviceInterfaceKeyPath(const std::u16string& symbolicLink) {
    std::u16string mangled;
    for (char16_t c : symbolicLink)
        mangled += c == u'\\' ? u'#' : c;
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" + mangled +
           u"\\#\\Device Parameters";
}

}  // namespace kernel
