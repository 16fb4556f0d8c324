// The machine behind the C interface: the driver loaded as the system loads
// it (by its entry point's name), Selkies plugged into buses of their own,
// user handles through the kernel-streaming layer, and, in the DLL, the
// process's event handles resolved to kernel events that follow them.
#include "machine/SelkieMachine.h"

#include <kernel/Machine.h>
#include <ks/Client.h>
#include <ks/PnpDriver.h>
#include <ks/UserIo.h>
#include <selkie/SelkieDevice.h>
#include <usbsim/Bus.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostSystem.h"

// The driver the machine loads: the system finds its entry point by name.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace machine {
namespace {

// Hardware ids given to each plugged device's physical object; the first also begins its instance
// id.
constexpr char16_t kHardwareId[] = u"USB\\VID_2E9B&PID_0A47&MI_00";
constexpr char16_t kCompatibleHardwareId[] = u"USB\\VID_2E9B&PID_0A47";
// Parent key of each device's LastPath value, written in the 32-bit registry view.
constexpr char kSharedKey[] = "Software\\Halvard\\Audio\\Drivers\\{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}";
// The control filter's interface category and reference string.
const GUID kTopologyCategory = {0xDDA54A40, 0x1E4C, 0x11D1, {0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1, 0x00, 0x00}};
constexpr NTSTATUS kFaultStatus = static_cast<NTSTATUS>(0xC00000E5);  // STATUS_INTERNAL_ERROR

struct Selkie {
    uint32_t Number = 0;
    std::unique_ptr<selkie::SelkieDevice> Device;  // outlives its bus
    std::unique_ptr<usbsim::Bus> Bus;
    PKSDEVICE KsDevice = nullptr;
    // The first of the device's factory paths that is enabled in the topology category; empty if
    // none, and OpenDevice then never maps a handle to the device.
    std::u16string Path;
    // Set by an unplug, a failed start or Stop; FindSelkie then ignores the device and
    // RemoveGoneSelkies deletes it once nothing is open on it.
    bool Unplugged = false;
};

// A process event handed to the driver: the kernel event it resolves to,
// and the duplicate of the process's handle that follows it.
struct HostEvent {
    // Handed to the driver by address, so each lives in its own allocation and never moves.
    KEVENT Event;
    void* Handle;
};

// All fields are guarded by Lock, which is recursive because a call already holding it takes it
// again, as SelkieMachine_CloseHandle does in deterministic mode.
struct State {
    std::recursive_mutex Lock;
    bool Started = false;
    PDRIVER_OBJECT Driver = nullptr;
    uint32_t NextNumber = 1;
    std::vector<std::unique_ptr<Selkie>> Selkies;
    // Each handle opened through the interface, with the device its path matched, or null.
    std::map<SelkieMachineHandle, Selkie*> Handles;
    std::vector<std::unique_ptr<HostEvent>> HostEvents;
    std::string Faults;
};

// Created on first use and never freed.
State& Machine() {
    static auto* state = new State;
    return *state;
}

// Bytes 0-9 are the prefix, 16-19 the number with its low byte first, the rest zero: device 2 has
// id[16] = 2 and bytes 17-31 zero.
void DeviceId(uint32_t number, uint8_t id[32]) {
    // Vendor and product, the product's name, then the instance.
    static const uint8_t kPrefix[] = {0x9B, 0x2E, 0x47, 0x0A, 'S', 'E', 'L', 'K', 'I', 'E'};
    std::memset(id, 0, 32);
    std::memcpy(id, kPrefix, sizeof(kPrefix));
    for (int i = 0; i < 4; ++i) {
        id[16 + i] = static_cast<uint8_t>(number >> (8 * i));
    }
}

// Two upper-case digits per byte; three chars hold them and the NUL.
std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof(digits), "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Narrows each UTF-16 unit to one char, so the text stays the same only for ASCII.
std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

Selkie* FindSelkie(uint32_t number) {
    for (auto& selkie : Machine().Selkies) {
        // An unplugged device is not found even before it is deleted, so calls by number answer as
        // if it were gone.
        if (selkie->Number == number && !selkie->Unplugged) {
            return selkie.get();
        }
    }
    return nullptr;
}

// A device pulled out goes once no filter is open on it any more (the
// removal comes after the last handle's close, as the system sends it).
void RemoveGoneSelkies() {
    // The caller holds Lock. A device stays while plugged, while a machine handle maps to it, or,
    // once unplugged, while any of its factories has a filter open.
    auto& selkies = Machine().Selkies;
    for (auto it = selkies.begin(); it != selkies.end();) {
        Selkie& selkie = **it;
        bool open = false;
        for (const auto& handle : Machine().Handles) {
            open = open || handle.second == &selkie;
        }
        if (selkie.Unplugged && !open) {
            for (PKSFILTERFACTORY factory : ks::FilterFactories(selkie.KsDevice)) {
                open = open || ks::OpenFilterCount(factory) != 0;
            }
        }
        if (!selkie.Unplugged || open) {
            ++it;
            continue;
        }
        // Queued work runs out before the removal; the bus goes before the device that the erase
        // then destroys.
        kernel::RunUntilIdle();
        ks::RemoveDevice(selkie.KsDevice);
        selkie.Bus.reset();
        it = selkies.erase(it);
    }
}

// Events of the process, resolved as the kernel resolves a user handle.
NTSTATUS ResolveHostEvent(HANDLE handle, POBJECT_TYPE type, PVOID* object) {
    // Only an event type, or no type, is accepted. Each call makes a new kernel event, so one
    // process handle resolved twice yields two events with two duplicates.
    if (type != nullptr && type != *ExEventObjectType) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    void* duplicate = DuplicateHostEvent(handle);
    if (duplicate == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
    auto& events = Machine().HostEvents;
    // Events the driver has let go of are closed now.
    for (auto it = events.begin(); it != events.end();) {
        if (kernel::ObjectReferences(&(*it)->Event) == 0) {
            kernel::SetEventMirror(&(*it)->Event, nullptr);
            CloseHostEvent((*it)->Handle);
            it = events.erase(it);
        } else {
            ++it;
        }
    }
    auto event = std::make_unique<HostEvent>();
    KeInitializeEvent(&event->Event, NotificationEvent, FALSE);
    event->Handle = duplicate;
    // From here on every set or reset of the kernel event is applied to the process's duplicate.
    kernel::SetEventMirror(&event->Event, [duplicate](bool signalled) { SetHostEvent(duplicate, signalled); });
    *object = &event->Event;
    events.push_back(std::move(event));
    return STATUS_SUCCESS;
}

// Closes every duplicate whatever the driver still holds; Stop runs it after the driver is
// unloaded.
void CloseHostEvents() {
    for (auto& event : Machine().HostEvents) {
        kernel::SetEventMirror(&event->Event, nullptr);
        CloseHostEvent(event->Handle);
    }
    Machine().HostEvents.clear();
}

// Runs one operation of the interface: a fault of the driver or a misuse
// the machine caught is kept for SelkieMachine_Problems instead of leaving
// through the C interface.
template <class Operation>
int32_t Guarded(Operation operation) {
    // Only std::exception is caught; the fault text is kept as one line and the caller gets
    // STATUS_INTERNAL_ERROR.
    try {
        return operation();
    } catch (const std::exception& fault) {
        std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
        Machine().Faults += std::string(fault.what()) + "\n";
        return kFaultStatus;
    }
}

}  // namespace
}  // namespace machine

using namespace machine;

extern "C" {

// The driver's entry point is called directly with its own driver object; Started follows its
// status, so a failing DriverEntry leaves the machine stopped.
int32_t SELKIE_MACHINE_CALL SelkieMachine_Start(uint32_t flags) {
    return Guarded([flags] {
        std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
        if (Machine().Started) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        // Real time runs the kernel layer on its own threads; otherwise time moves only through
        // AdvanceTime.
        if (flags & SELKIE_MACHINE_REAL_TIME) {
            kernel::SetThreaded(true);
        }
        if (HostHasProcessEvents()) {
            // Only the DLL host resolves user handles to the process's events.
            kernel::SetObjectHandleResolver(ResolveHostEvent);
        }
        Machine().Driver = kernel::CreateDriverObject(u"\\Driver\\Selkie");
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Selkie");
        const NTSTATUS status = DriverEntry(Machine().Driver, &path);
        Machine().Started = NT_SUCCESS(status);
        return status;
    });
}

int32_t SELKIE_MACHINE_CALL SelkieMachine_Stop(void) {
    return Guarded([] {
        std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
        if (!Machine().Started) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        // As the process's exit would: its handles close.
        for (const auto& handle : Machine().Handles) {
            ks::CloseHandle(reinterpret_cast<ks::UserHandle>(handle.first));
        }
        Machine().Handles.clear();
        // Every device is marked unplugged so RemoveGoneSelkies removes all those with no filter
        // left open; the rest are dropped by the final clear without a removal.
        for (auto& selkie : Machine().Selkies) {
            selkie->Unplugged = true;
        }
        RemoveGoneSelkies();
        // Work queued by the removals runs out before the driver is unloaded.
        kernel::RunUntilIdle();
        ks::UnloadDriver(Machine().Driver);
        CloseHostEvents();
        kernel::SetObjectHandleResolver(nullptr);
        kernel::SetThreaded(false);
        Machine().Started = false;
        Machine().Selkies.clear();
        return STATUS_SUCCESS;
    });
}

int32_t SELKIE_MACHINE_CALL SelkieMachine_PlugSelkie(uint32_t* device) {
    return Guarded([device] {
        std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
        if (!Machine().Started || device == nullptr) {
            return !Machine().Started ? STATUS_INVALID_DEVICE_STATE : STATUS_INVALID_PARAMETER;
        }
        RemoveGoneSelkies();
        auto selkie = std::make_unique<Selkie>();
        // Numbers are never reused, not even after Stop, since NextNumber only grows.
        selkie->Number = Machine().NextNumber++;
        selkie->Device = std::make_unique<selkie::SelkieDevice>();
        selkie->Bus = std::make_unique<usbsim::Bus>(usbsim::Speed::Full);
        selkie->Bus->Plug(*selkie->Device);
        PDEVICE_OBJECT physical = selkie->Bus->pdo();
        kernel::SetHardwareIds(physical, {kHardwareId, kCompatibleHardwareId});
        char instance[32];
        // Device 1 gets \7&2C5A0001&0&0000, appended to the first hardware id to form its instance
        // id.
        std::snprintf(instance, sizeof(instance), "\\7&%08X&0&0000", 0x2C5A0000u + selkie->Number);
        kernel::SetDeviceInstanceId(physical, kHardwareId + std::u16string(instance, instance + std::strlen(instance)));
        NTSTATUS status = ks::AddDevice(Machine().Driver, physical, &selkie->KsDevice);
        // A failed AddDevice leaves nothing recorded; the unique_ptr destroys the bus and the
        // device.
        if (!NT_SUCCESS(status)) {
            return status;
        }
        status = ks::StartDevice(selkie->KsDevice);
        for (PKSFILTERFACTORY factory : ks::FilterFactories(selkie->KsDevice)) {
            for (const std::u16string& path : ks::FactoryInterfacePaths(factory)) {
                for (const std::u16string& enabled : ks::InterfacePaths(kTopologyCategory)) {
                    if (enabled == path && selkie->Path.empty()) {
                        selkie->Path = path;
                    }
                }
            }
        }
        Selkie* plugged = selkie.get();
        Machine().Selkies.push_back(std::move(selkie));
        // A failed start still enters the list so RemoveGoneSelkies can remove the device the
        // usual way.
        if (!NT_SUCCESS(status)) {
            plugged->Unplugged = true;
            RemoveGoneSelkies();
            return status;
        }
        uint8_t id[32];
        DeviceId(plugged->Number, id);
        // The key is kSharedKey\<hex of bytes 0-15>\Instances\<hex of bytes 16-31>; device 1's
        // instance part is 01 followed by 30 zeros.
        WriteRegistryString32(std::string(kSharedKey) + "\\" + Hex(id, 16) + "\\Instances\\" + Hex(id + 16, 16),
                              "LastPath", Narrow(plugged->Path));
        *device = plugged->Number;
        return STATUS_SUCCESS;
    });
}

int32_t SELKIE_MACHINE_CALL SelkieMachine_UnplugSelkie(uint32_t device) {
    return Guarded([device] {
        std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
        Selkie* selkie = FindSelkie(device);
        if (selkie == nullptr) {
            return STATUS_NO_SUCH_DEVICE;
        }
        // Marked first so FindSelkie refuses the number from here on; the device is removed now
        // only if nothing is open on it, else at a later close or open.
        selkie->Unplugged = true;
        selkie->Bus->Unplug();
        kernel::RunUntilIdle();
        ks::SurpriseRemoveDevice(selkie->KsDevice);
        RemoveGoneSelkies();
        return STATUS_SUCCESS;
    });
}

// Outside Guarded; a null id also answers STATUS_NO_SUCH_DEVICE.
int32_t SELKIE_MACHINE_CALL SelkieMachine_GetDeviceId(uint32_t device, uint8_t id[32]) {
    std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
    if (FindSelkie(device) == nullptr || id == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    DeviceId(device, id);
    return STATUS_SUCCESS;
}

int32_t SELKIE_MACHINE_CALL SelkieMachine_GetDevicePath(uint32_t device, char* path, uint32_t pathBytes) {
    std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
    Selkie* selkie = FindSelkie(device);
    if (selkie == nullptr || path == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    const std::string text = Narrow(selkie->Path);
    // The buffer must hold the text and its NUL: a 40-character path needs 41 bytes, and nothing
    // is copied when it is smaller.
    if (text.size() + 1 > pathBytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(path, text.c_str(), text.size() + 1);
    return STATUS_SUCCESS;
}

int32_t SELKIE_MACHINE_CALL SelkieMachine_OpenDevice(const char* path, SelkieMachineHandle* handle) {
    return Guarded([path, handle] {
        if (path == nullptr || handle == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        *handle = nullptr;
        std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
        RemoveGoneSelkies();
        const std::u16string wide(path, path + std::strlen(path));
        Selkie* owner = nullptr;
        // The owner is found by an A-Z case-insensitive comparison with each live device's path,
        // only while some topology interface is enabled, the last match winning; the open goes
        // ahead through ks::OpenPath even when none matches, and the handle then maps to null.
        for (auto& selkie : Machine().Selkies) {
            if (!selkie->Unplugged && !selkie->Path.empty() && ks::InterfacePaths(kTopologyCategory).size() != 0) {
                std::u16string a = selkie->Path;
                std::u16string b = wide;
                for (char16_t& c : a) {
                    c = c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
                }
                for (char16_t& c : b) {
                    c = c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
                }
                if (a == b) {
                    owner = selkie.get();
                }
            }
        }
        ks::UserHandle opened = nullptr;
        const NTSTATUS status = ks::OpenPath(wide, &opened);
        if (NT_SUCCESS(status)) {
            *handle = reinterpret_cast<SelkieMachineHandle>(opened);
            Machine().Handles[*handle] = owner;
        }
        return status;
    });
}

int32_t SELKIE_MACHINE_CALL SelkieMachine_DeviceIoControl(SelkieMachineHandle handle, uint32_t code, const void* input,
                                                          uint32_t inputLength, void* output, uint32_t outputLength,
                                                          uint32_t* returned, uint32_t callerBits) {
    return Guarded([=] {
        if (callerBits != 32 && callerBits != 64) {
            return STATUS_INVALID_PARAMETER;
        }
        // Deterministic: one thread at a time moves the machine, so requests
        // from the program's threads wait for a time step to end.
        std::unique_lock<std::recursive_mutex> serial(Machine().Lock, std::defer_lock);
        // In real time no machine lock is taken, so requests run concurrently and the
        // kernel-streaming layer waits for pending ones; deterministic requests are not waited for
        // and may answer STATUS_PENDING.
        if (!kernel::Threaded()) {
            serial.lock();
        }
        ULONG bytes = 0;
        kernel::TraceMark(kernel::TracePoint::kHostRequest, code);
        const NTSTATUS status = ks::DeviceIoControl(reinterpret_cast<ks::UserHandle>(handle), code, input, inputLength,
                                                    output, outputLength, &bytes, callerBits == 32, kernel::Threaded());
        // Written on every path, as 0 when nothing came back.
        if (returned != nullptr) {
            *returned = bytes;
        }
        kernel::TraceMark(kernel::TracePoint::kHostRequestDone, code);
        return status;
    });
}

int32_t SELKIE_MACHINE_CALL SelkieMachine_CloseHandle(SelkieMachineHandle handle) {
    return Guarded([handle] {
        std::unique_lock<std::recursive_mutex> serial(Machine().Lock, std::defer_lock);
        if (!kernel::Threaded()) {
            serial.lock();
        }
        const NTSTATUS status = ks::CloseHandle(reinterpret_cast<ks::UserHandle>(handle));
        // Taken again even when the serial lock is already held, which the recursive mutex allows;
        // the map entry goes only after a successful close.
        std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
        if (NT_SUCCESS(status)) {
            Machine().Handles.erase(handle);
            // The close may have been the last thing holding an unplugged device.
            RemoveGoneSelkies();
        }
        return status;
    });
}

int32_t SELKIE_MACHINE_CALL SelkieMachine_AdvanceTime(uint64_t hundredNs) {
    return Guarded([hundredNs] {
        std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
        if (!Machine().Started || kernel::Threaded()) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        // Time must stay within INT64_MAX: at Now() = INT64_MAX - 10, a step of 10 is run and one
        // of 11 refused.
        if (hundredNs > uint64_t(INT64_MAX - kernel::Now())) {
            return STATUS_INVALID_PARAMETER;
        }
        kernel::Run(static_cast<LONGLONG>(hundredNs));
        return STATUS_SUCCESS;
    });
}

int32_t SELKIE_MACHINE_CALL SelkieMachine_SetLoopback(uint32_t device, uint32_t on) {
    return Guarded([device, on] {
        std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
        Selkie* selkie = FindSelkie(device);
        if (selkie == nullptr) {
            return STATUS_NO_SUCH_DEVICE;
        }
        selkie->Device->isoch().Loopback(on != 0);
        return STATUS_SUCCESS;
    });
}

// Not Guarded: it catches for itself, so a failure still produces text.
uint32_t SELKIE_MACHINE_CALL SelkieMachine_Problems(char* text, uint32_t textBytes) {
    std::string problems;
    try {
        std::lock_guard<std::recursive_mutex> guard(Machine().Lock);
        // Once stopped, whatever the machine was left with counts too.
        problems = Machine().Faults + (Machine().Started ? std::string() : kernel::Problems());
    } catch (const std::exception& fault) {
        problems = fault.what();
    }
    // A null buffer or zero size only asks for the size.
    if (text != nullptr && textBytes != 0) {
        // Copies at most textBytes - 1 bytes and always ends with a NUL: 10 characters of problems
        // with textBytes 4 copy 3 and return 11, the size to ask again with.
        const size_t copied = problems.size() < textBytes - 1 ? problems.size() : textBytes - 1;
        std::memcpy(text, problems.data(), copied);
        text[copied] = 0;
    }
    return static_cast<uint32_t>(problems.size() + 1);
}

}  // extern "C"
