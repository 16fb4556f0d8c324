// Driver and device objects, device stacks, device properties and
// device-interface registry keys.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "MachineState.h"

namespace kernel::detail {
namespace {

// Side data for each device, keyed by its pointer in DeviceState. properties holds the raw bytes
// that IoGetDeviceProperty returns. attachedTo is the device this one sits on:
// IoAttachDeviceToDeviceStack sets it, IoDetachDevice clears it, and IoDeleteDevice faults while
// it is set.
struct DeviceExtra {
    std::map<DEVICE_REGISTRY_PROPERTY, std::vector<UCHAR>> properties;
    PDEVICE_OBJECT attachedTo = nullptr;
};

// Kept behind unique_ptr so the DRIVER_OBJECT address handed out, and the name buffer DriverName
// points into, stay fixed as the drivers vector grows.
struct DriverHolder {
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    std::u16string name;
};

// link and reference are stored lower-cased. FindInterface lowers its input too, so lookups ignore
// case.
struct DeviceInterface {
    std::u16string link;  // "\\??\\...", lower case
    GUID interfaceClass;
    PDEVICE_OBJECT physicalDevice;
    std::u16string reference;
    bool enabled = false;
};

// All device-side machine state. devices and instanceIds are keyed by device pointer, and
// nextInstance makes each generated instance id distinct. ResetDevices replaces it wholesale.
struct DeviceState {
    std::map<PDEVICE_OBJECT, DeviceExtra> devices;
    std::vector<std::unique_ptr<DriverHolder>> drivers;
    std::map<PDEVICE_OBJECT, std::u16string> instanceIds;
    ULONG nextInstance = 0;
    std::vector<DeviceInterface> interfaces;
};

// Leaked on purpose-free grounds of lifetime: never destroyed, so it stays usable during static
// teardown.
DeviceState& Devices() {
    static auto* state = new DeviceState;
    return *state;
}

// Raises a misuse fault for a pointer that IoCreateDevice did not create or that was already
// deleted. Callers hold the machine lock.
DeviceExtra& ExtraOf(PDEVICE_OBJECT device, const char* call) {
    auto found = Devices().devices.find(device);
    if (found == Devices().devices.end())
        Fault(kernel::kFaultMisuse, std::string(call) + " on an unknown device object");
    return found->second;
}

// Default handler for every major function of a driver from CreateDriverObject. It completes the
// IRP with STATUS_INVALID_DEVICE_REQUEST and no information.
NTSTATUS InvalidRequest(PDEVICE_OBJECT, PIRP Irp) {
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Follows AttachedDevice links to the topmost device in the stack. Callers hold the machine lock.
PDEVICE_OBJECT TopOf(PDEVICE_OBJECT device) {
    while (device->AttachedDevice)
        device = device->AttachedDevice;
    return device;
}

// Lowers only ASCII A–Z. Other characters pass through unchanged.
char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

std::u16string LowerCase(std::u16string text) {
    for (char16_t& c : text)
        c = Lower(c);
    return text;
}

// Registry-style form with braces and lower-case hex: 38 characters plus the terminator fit in 40.
std::u16string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", unsigned(guid.Data1),
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return std::u16string(text, text + std::strlen(text));
}

// Under the machine lock. The first hardware identifier and a number, as a
// bus driver would make them up.
std::u16string InstanceIdOf(PDEVICE_OBJECT physical) {
    // Returns a cached or explicitly set id first. A given device therefore keeps the same
    // instance id, and so the same links, across registrations.
    auto found = Devices().instanceIds.find(physical);
    if (found != Devices().instanceIds.end())
        return found->second;
    std::u16string id = u"ROOT\\UNKNOWN";
    DeviceExtra& extra = ExtraOf(physical, "IoRegisterDeviceInterface");
    auto ids = extra.properties.find(DevicePropertyHardwareID);
    // At least two characters are needed, since the property is a NUL-separated list. Only the
    // first entry is copied, stopping at its NUL or at the end of the data. An empty first entry
    // keeps ROOT\UNKNOWN.
    if (ids != extra.properties.end() && ids->second.size() >= sizeof(char16_t) * 2) {
        const auto* text = reinterpret_cast<const char16_t*>(ids->second.data());
        std::u16string first;
        for (size_t i = 0; i < ids->second.size() / sizeof(char16_t) && text[i] != 0; ++i)
            first += text[i];
        if (!first.empty())
            id = first;
    }
    char serial[24];
    // Each new id pre-increments nextInstance, so two devices with the same hardware id still get
    // different instance ids.
    std::snprintf(serial, sizeof(serial), "\\6&%08x&0&0000", unsigned(0x1A2B3C00u + ++Devices().nextInstance));
    id += std::u16string(serial, serial + std::strlen(serial));
    Devices().instanceIds[physical] = id;
    return id;
}

// Linear search over all interfaces, comparing the lower-cased input with the stored lower-case
// link.
DeviceInterface* FindInterface(const std::u16string& link) {
    const std::u16string wanted = LowerCase(link);
    for (DeviceInterface& entry : Devices().interfaces) {
        if (entry.link == wanted)
            return &entry;
    }
    return nullptr;
}

// "\\??\\x" as user mode writes it: "\\\\?\\x".
std::u16string UserPath(const std::u16string& link) {
    return u"\\\\?\\" + link.substr(4);
}

}  // namespace

// Drops every device, driver and interface record. Driver objects from CreateDriverObject are
// destroyed with their holders.
void ResetDevices() {
    Devices() = DeviceState{};
}

}  // namespace kernel::detail

using namespace kernel::detail;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
    // Rounds the extension start up to a multiple of 16. For example, a 200-byte object puts the
    // extension at 208.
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
    // Creates the side entry. DeviceObjectExtension points into the map node, which stays put
    // until IoDeleteDevice erases it.
    DeviceExtra& extra = Devices().devices[device];
    device->DeviceObjectExtension = &extra;
    // New devices are pushed onto the front of the driver's device list.
    if (DriverObject) {
        device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = device;
    }
    *DeviceObject = device;
    return STATUS_SUCCESS;
}

// Every check runs under the lock before anything is freed. The device must have nothing queued
// inside its object, must not be attached to a stack and must have nothing attached above it. It
// is then unlinked from its driver and its side data, instance id and interfaces are dropped.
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
            // Walks pointer-to-link, so unlinking the head and unlinking a middle device take the
            // same assignment.
            for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice) {
                if (*link == DeviceObject) {
                    *link = DeviceObject->NextDevice;
                    break;
                }
            }
        }
        Devices().devices.erase(DeviceObject);
        Devices().instanceIds.erase(DeviceObject);
        auto& interfaces = Devices().interfaces;
        // Erase returns the next element, so the loop advances manually only when it keeps an
        // entry.
        for (auto it = interfaces.begin(); it != interfaces.end();)
            it = it->physicalDevice == DeviceObject ? interfaces.erase(it) : it + 1;
    }
    // Memory is released after the lock is dropped, once no record refers to the device.
    ExFreePoolWithTag(DeviceObject, kTagDevice);
}

// Attaches above the current top of TargetDevice's stack, not necessarily TargetDevice itself, and
// returns that top. Stack size becomes one more than the top's, and the alignment is copied from
// it.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
    Guard guard(MachineLock());
    PDEVICE_OBJECT top = TopOf(TargetDevice);
    top->AttachedDevice = SourceDevice;
    SourceDevice->StackSize = CCHAR(top->StackSize + 1);
    SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
    ExtraOf(SourceDevice, "IoAttachDeviceToDeviceStack").attachedTo = top;
    return top;
}

// Unlinks only the device directly above TargetDevice and clears that device's attachedTo. With
// nothing above, it faults.
void IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    Guard guard(MachineLock());
    PDEVICE_OBJECT above = TargetDevice->AttachedDevice;
    if (!above)
        Fault(kernel::kFaultMisuse, "IoDetachDevice on a device with nothing attached");
    ExtraOf(above, "IoDetachDevice").attachedTo = nullptr;
    TargetDevice->AttachedDevice = nullptr;
}

// The top is found under the lock and referenced after the lock is released. The caller owns that
// reference.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    PDEVICE_OBJECT top;
    {
        Guard guard(MachineLock());
        top = TopOf(DeviceObject);
    }
    ObReferenceObject(top);
    return top;
}

// With no stored property, ResultLength is 0 and the name is not found. A short buffer gets the
// needed size in ResultLength and STATUS_BUFFER_TOO_SMALL. Empty data succeeds without copying.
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
    // The key is created first, so the open below finds it even for a link that has never been
    // used.
    std::u16string path = kernel::DeviceInterfaceKeyPath(FromUnicodeString(SymbolicLinkName));
    kernel::CreateRegistryKey(path);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwOpenKey(DeviceInterfaceKey, DesiredAccess, &attributes);
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
    if (!PhysicalDeviceObject || !InterfaceClassGuid || !SymbolicLinkName)
        return STATUS_INVALID_PARAMETER;
    std::u16string link;
    {
        Guard guard(MachineLock());
        std::u16string reference = ReferenceString ? FromUnicodeString(ReferenceString) : u"";
        std::u16string instance = InstanceIdOf(PhysicalDeviceObject);
        for (char16_t& c : instance)
            c = c == u'\\' ? u'#' : c;
        link = LowerCase(u"\\??\\" + instance + u"#" + GuidText(*InterfaceClassGuid) +
                         (reference.empty() ? u"" : u"\\" + reference));
        if (!FindInterface(link)) {
            Devices().interfaces.push_back(
                DeviceInterface{link, *InterfaceClassGuid, PhysicalDeviceObject, LowerCase(reference), false});
        }
    }
    // Length excludes the terminator, but the copy and MaximumLength include it.
    const size_t bytes = link.size() * sizeof(char16_t);
    auto* buffer = static_cast<PWCH>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(char16_t), kTagRegistryString));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buffer, link.c_str(), bytes + sizeof(char16_t));
    SymbolicLinkName->Buffer = buffer;
    SymbolicLinkName->Length = USHORT(bytes);
    SymbolicLinkName->MaximumLength = USHORT(bytes + sizeof(char16_t));
    return STATUS_SUCCESS;
}

// Looks up the link regardless of case and only flips its enabled flag.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
    if (!SymbolicLinkName || !SymbolicLinkName->Buffer)
        return STATUS_INVALID_PARAMETER;
    Guard guard(MachineLock());
    DeviceInterface* entry = FindInterface(FromUnicodeString(SymbolicLinkName));
    if (!entry)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    entry->enabled = Enable != FALSE;
    return STATUS_SUCCESS;
}

namespace kernel {

// ExtraOf rejects unknown devices. The id overrides the generated one, so it must be set before
// IoRegisterDeviceInterface to affect the link.
void SetDeviceInstanceId(PDEVICE_OBJECT physicalDevice, const std::u16string& instanceId) {
    Guard guard(MachineLock());
    ExtraOf(physicalDevice, "SetDeviceInstanceId");
    Devices().instanceIds[physicalDevice] = instanceId;
}

// Returns "\\?\…" paths for enabled interfaces of the class, in registration order.
std::vector<std::u16string> EnabledDeviceInterfaces(const GUID& interfaceClass) {
    Guard guard(MachineLock());
    std::vector<std::u16string> paths;
    for (const DeviceInterface& entry : Devices().interfaces) {
        if (entry.enabled && IsEqualGUID(entry.interfaceClass, interfaceClass))
            paths.push_back(UserPath(entry.link));
    }
    return paths;
}

bool FindEnabledDeviceInterface(const std::u16string& path, PDEVICE_OBJECT* physicalDevice,
                                std::u16string* referenceString) {
    const std::u16string prefix = u"\\\\?\\";
    if (path.size() <= prefix.size() || LowerCase(path.substr(0, prefix.size())) != prefix)
        return false;
    Guard guard(MachineLock());
    DeviceInterface* entry = FindInterface(u"\\??\\" + path.substr(prefix.size()));
    if (!entry || !entry->enabled)
        return false;
    *physicalDevice = entry->physicalDevice;
    *referenceString = entry->reference;
    return true;
}

// DriverName points into holder->name, which lives as long as the holder. Every dispatch entry
// starts as InvalidRequest.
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

// Replaces any earlier bytes for this property.
void SetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, const void* data, size_t size) {
    Guard guard(MachineLock());
    const auto* bytes = static_cast<const UCHAR*>(data);
    ExtraOf(device, "SetDeviceProperty").properties[property].assign(bytes, bytes + size);
}

// Each id gets its own NUL plus a final NUL: {u"A", u"B"} gives "A\0B\0\0", 10 bytes. An empty
// list stores just 2 bytes, which InstanceIdOf treats as no hardware id.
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
