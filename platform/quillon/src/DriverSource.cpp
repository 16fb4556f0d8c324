/*
 * Finds the control-filter instances recorded in the registry, opens each as a Device and answers
 * parameter reads and writes with kernel-streaming property requests to its filter. Open gives
 * each filter a manual-reset notification event for stop or removal and one auto-reset change
 * event enabled for the device and parameter sets, which Write also sets. When Discover adds a
 * device, a watcher thread is started if needed and woken through m_Wake. That thread waits on
 * m_Wake and every open device's two events: a change makes Refresh reread all parameters, and a
 * removal closes the filter. Device state is read and changed under m_Lock, and m_Sink is called
 * after the lock is released.
 */
#include "DriverSource.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Binding/CriticalSectionLock.h"
#include "ControlRequests.h"
#include "ParamValues.h"
#include "RecordList.h"
#include "deviceio/DeviceIo.h"

namespace quillon {

namespace {

// Opened through the 32-bit registry view, see RecordedInstances.
constexpr char kDriverKey[] = "Software\\Halvard\\Audio\\Drivers\\{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}";
// The byte limit ReadPath gives RegQueryValueExA; its buffer has one byte more, which stays zero,
// so the text always ends in a terminator.
constexpr DWORD kPathBytes = 260;
// Read stops asking for clock descriptors after this many, whatever SourceCount says.
constexpr uint32_t kMostClockSources = 32;  // a bound on what a filter may claim

// Takes exactly count * 2 hex digits of either case and writes count bytes. The first digit of
// each pair is the high half: "1F" gives bytes[0] = 1, then (1 << 4) | 15 = 0x1F. A bad digit
// returns false and may leave bytes partly written.
bool ParseHex(const std::string& text, unsigned char* bytes, size_t count) {
    if (text.size() != count * 2)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        // The first digit of a pair assigns rather than ORs, so whatever the byte held before is
        // dropped.
        bytes[i / 2] = static_cast<unsigned char>(i % 2 ? (bytes[i / 2] << 4) | digit : digit);
    }
    return true;
}

// Enumeration ends at the first index RegEnumKeyExA does not answer with ERROR_SUCCESS, the normal
// end of the list included.
std::vector<std::string> Subkeys(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // Reset on every round because RegEnumKeyExA replaces it with the length of the name it
        // wrote.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

// A string value of at most kPathBytes bytes with its terminator.
bool ReadPath(HKEY key, const char* name, std::string* text) {
    char buffer[kPathBytes + 1] = {};
    DWORD type = 0;
    DWORD size = kPathBytes;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    *text = std::string(buffer, strnlen(buffer, size));
    // An empty path counts as no path.
    return !text->empty();
}

// A recorded instance: its 32-byte identifier and the control filter's device path.
struct Instance {
    DeviceId m_Id;
    std::string m_Path;
};

// What the installation recorded, in the 32-bit view: one key per device model
// (identifier bytes 0 to 15), one per instance under its "Instances" key (bytes
// 16 to 31) with the control filter's path as "LastPath".
std::vector<Instance> RecordedInstances() {
    std::vector<Instance> instances;
    HKEY driver;
    // Without the driver key there is nothing recorded and the list is empty.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_READ | KEY_WOW64_32KEY, &driver) != ERROR_SUCCESS)
        return instances;
    for (const std::string& model : Subkeys(driver)) {
        // Declared per model, so the first 16 bytes hold that model for all its instances, while
        // bytes 16 to 31 and m_Path are overwritten for each instance.
        Instance instance = {};
        HKEY list;
        // A model whose key name is not 32 hex digits, or which has no "Instances" key, is
        // skipped.
        if (!ParseHex(model, instance.m_Id.m_Bytes, 16) ||
            RegOpenKeyExA(driver, (model + "\\Instances").c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &list) !=
                ERROR_SUCCESS)
            continue;
        for (const std::string& name : Subkeys(list)) {
            HKEY key;
            if (!ParseHex(name, instance.m_Id.m_Bytes + 16, 16) ||
                RegOpenKeyExA(list, name.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
                continue;
            // Instances without a usable "LastPath" are left out, and their key is closed either
            // way.
            if (ReadPath(key, "LastPath", &instance.m_Path))
                instances.push_back(instance);
            RegCloseKey(key);
        }
        RegCloseKey(list);
    }
    RegCloseKey(driver);
    return instances;
}

// Two identifiers match only if all bytes of m_Bytes are equal.
bool SameDevice(const DeviceId& a, const DeviceId& b) {
    return std::memcmp(a.m_Bytes, b.m_Bytes, sizeof a.m_Bytes) == 0;
}

// One property request; the data buffer is the output buffer for a GET and a SET alike.
bool Request(HANDLE filter, const CTL_SET_ID& set, uint32_t id, uint32_t flags, void* data, DWORD size) {
    // The property header is the input buffer. The call counts as done whenever DeviceControl
    // returns nonzero.
    control::Property property = {set, id, flags};
    DWORD returned = 0;
    return deviceio::DeviceControl(filter, IOCTL_KS_PROPERTY, &property, sizeof property, data, size, &returned) !=
           FALSE;
}

// The byte count is sizeof(T), so T must have the layout the filter uses for that item.
template <class T>
bool Get(HANDLE filter, const CTL_SET_ID& set, uint32_t id, T* data) {
    return Request(filter, set, id, control::kGet, data, sizeof *data);
}

// data is taken by value and its size sets the byte count: the uint64_t sent in Open is 8 bytes,
// and the uint32_t(0) sent in Close is 4.
template <class T>
bool Put(HANDLE filter, const CTL_SET_ID& set, uint32_t id, T data) {
    return Request(filter, set, id, control::kSet, &data, sizeof data);
}

// Always a GET in the device set, with the item's index in the request. Read uses it for rate
// entries and clock descriptors.
template <class T>
bool GetIndexed(HANDLE filter, uint32_t id, uint32_t index, T* data) {
    control::IndexedProperty property = {{control::kDeviceSet, id, control::kGet}, index, 0};
    DWORD returned = 0;
    return deviceio::DeviceControl(filter, IOCTL_KS_PROPERTY, &property, sizeof property, data, sizeof *data,
                                   &returned) != FALSE;
}

void SetVersion(Variant& value, const uint32_t (&parts)[4]) {
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    value.SetString(text);
}

}  // namespace

// One per opened instance. It stays in m_Devices after its filter is closed, so Find can still
// answer for a device that is gone.
struct DriverSource::Device {
    DeviceId m_Id = {};
    HANDLE m_Filter = INVALID_HANDLE_VALUE;  // closed once the device is gone
    HANDLE m_Changed = nullptr;              // the filter's change events, and sets of ours
    HANDLE m_Removed = nullptr;              // the filter's notification event: stopped or pulled out
    // Index 0 is the device set's change event and index 1 the parameter set's, in the order Open
    // enables them.
    KSEVENTDATA m_Enabled[2] = {};           // the enabled change events; their addresses name them
    // Filled by Open and updated only by Refresh, which compares new reads against it.
    Variant m_Known[kParamCount];            // as last told to the sink
    MonitorSettings m_Monitor;

    bool IsOpen() const { return m_Filter != INVALID_HANDLE_VALUE; }
};

// m_Wake is auto-reset; if it cannot be created, StartWatcher refuses and no watcher ever runs.
DriverSource::DriverSource(IParamChangeSink& sink)
    : m_Sink(sink),
      m_Wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_Watcher(nullptr),
      m_Pin(nullptr),
      m_Stop(false) {
    InitializeCriticalSection(&m_Lock);
}

DriverSource::~DriverSource() {
    {
        CriticalSectionLock lock(m_Lock);
        // Set under the lock, so the watcher sees it at its next check, before or after its wait.
        m_Stop = true;
    }
    if (m_Watcher) {
        SetEvent(m_Wake);
        // The watcher is stopped before any device is closed, so it never waits on or reads
        // through handles closed here.
        WaitForSingleObject(m_Watcher, INFINITE);
        CloseHandle(m_Watcher);
    }
    for (const auto& device : m_Devices) {
        Close(*device);
        if (device->m_Changed)
            CloseHandle(device->m_Changed);
        if (device->m_Removed)
            CloseHandle(device->m_Removed);
    }
    if (m_Wake)
        CloseHandle(m_Wake);
    DeleteCriticalSection(&m_Lock);
}

std::vector<DeviceId> DriverSource::FindDevices() {
    CriticalSectionLock lock(m_Lock);
    // Discovery runs on every call, so newly installed or reattached instances show up here; only
    // devices with an open filter are listed.
    Discover();
    std::vector<DeviceId> found;
    for (const auto& device : m_Devices) {
        if (device->IsOpen())
            found.push_back(device->m_Id);
    }
    return found;
}

bool DriverSource::IsAttached(const DeviceId& id) {
    CriticalSectionLock lock(m_Lock);
    Device* device = Find(id);
    // Discovery runs only when the device is unknown or closed, so a reattached instance can be
    // reopened by this call.
    if (!device || !device->IsOpen()) {
        Discover();
        device = Find(id);
    }
    return device && device->IsOpen();
}

int32_t DriverSource::GetParam(const DeviceId& id, int32_t paramId, Variant& value) {
    CriticalSectionLock lock(m_Lock);
    Device* device = Find(id);
    // An unknown id fails. A known but closed device still answers kParamAttached with false,
    // through Read.
    return device ? Read(*device, paramId, value) : kFailed;
}

int32_t DriverSource::SetParam(const DeviceId& id, int32_t paramId, const Variant& value) {
    bool monitorChanged = false;
    int32_t result;
    {
        CriticalSectionLock lock(m_Lock);
        Device* device = Find(id);
        if (!device || !device->IsOpen())
            return kFailed;
        // Monitor parameters live only in m_Monitor and never reach the filter.
        if (MonitorSettings::Owns(paramId))
            result = device->m_Monitor.Set(paramId, value, &monitorChanged);
        else
            result = Write(*device, paramId, value);
    }
    // Only a monitor change is reported here, after the lock is released. A filter write is
    // reported later by the watcher, through the m_Changed event that Write sets.
    if (monitorChanged)
        m_Sink.OnParamsChanged(id, &paramId, 1);
    return result;
}

void DriverSource::Discover() {
    bool added = false;
    for (const Instance& instance : RecordedInstances()) {
        const Device* known = Find(instance.m_Id);
        // Instances that already have an open Device are skipped. A closed one is opened as a new
        // entry, and Find then prefers it over the old closed entry.
        if (known && known->IsOpen())
            continue;
        std::unique_ptr<Device> device = Open(instance.m_Id, instance.m_Path);
        if (device) {
            m_Devices.push_back(std::move(device));
            added = true;
        }
    }
    // Waking the watcher makes it rebuild its wait list with the new devices; a watcher started
    // just now builds it anyway.
    if (added && StartWatcher())
        SetEvent(m_Wake);
}

// An open entry wins at once; otherwise the last closed entry with this id is returned, or null if
// there is none.
DriverSource::Device* DriverSource::Find(const DeviceId& id) {
    Device* gone = nullptr;
    for (const auto& device : m_Devices) {
        if (!SameDevice(device->m_Id, id))
            continue;
        if (device->IsOpen())
            return device.get();
        gone = device.get();
    }
    return gone;
}

std::unique_ptr<DriverSource::Device> DriverSource::Open(const DeviceId& id, const std::string& path) {
    auto device = std::make_unique<Device>();
    device->m_Id = id;
    device->m_Changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    device->m_Removed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    device->m_Filter = deviceio::OpenDevice(path.c_str());
    // From here on each step runs only if all before it succeeded: the two events, the open
    // filter, the notification event and then both change events.
    bool ready = device->m_Changed && device->m_Removed && device->IsOpen();
    // The notification event goes in 8 bytes; a 32-bit process's handle in the first 4.
    ready = ready && Put(device->m_Filter, control::kDeviceSet, control::kNotificationEvent,
                         static_cast<uint64_t>(reinterpret_cast<LONG_PTR>(device->m_Removed)));
    // This order sets which m_Enabled slot belongs to which set.
    const CTL_SET_ID* sets[2] = {&control::kDeviceSet, &control::kParameterSet};
    for (int i = 0; i < 2 && ready; ++i) {
        device->m_Enabled[i] = {};
        device->m_Enabled[i].NotificationType = KSEVENTF_EVENT_HANDLE;
        device->m_Enabled[i].EventHandle.Event = device->m_Changed;
        control::Property event = {*sets[i], control::kChangedEvent, KSEVENT_TYPE_ENABLE};
        DWORD returned = 0;
        ready = deviceio::DeviceControl(device->m_Filter, IOCTL_KS_ENABLE_EVENT, &event, sizeof event,
                                        &device->m_Enabled[i], sizeof device->m_Enabled[i], &returned) != FALSE;
    }
    // Any failure undoes everything: Close only acts on an open filter, and the events are closed
    // only if they were made.
    if (!ready) {
        Close(*device);
        if (device->m_Changed)
            CloseHandle(device->m_Changed);
        if (device->m_Removed)
            CloseHandle(device->m_Removed);
        return nullptr;
    }
    // The starting values are read before the device is watched, so Refresh later reports only
    // what changes after opening; a failed read leaves the slot as constructed.
    for (int32_t paramId = 0; paramId < kParamCount; ++paramId)
        Read(*device, paramId, device->m_Known[paramId]);
    return device;
}

void DriverSource::Close(Device& device) {
    // Closing twice does nothing. The event handles stay with the Device and are closed by the
    // destructor or by Open's failure path.
    if (!device.IsOpen())
        return;
    DWORD returned = 0;
    deviceio::DeviceControl(device.m_Filter, IOCTL_KS_DISABLE_EVENT, nullptr, 0, nullptr, 0, &returned);
    Put(device.m_Filter, control::kDeviceSet, control::kReleaseNotificationEvent, uint32_t(0));
    deviceio::CloseDevice(device.m_Filter);
    // After this IsOpen is false, so Read, Write, Refresh and Watch all treat the device as gone.
    device.m_Filter = INVALID_HANDLE_VALUE;
}

int32_t DriverSource::Read(Device& device, int32_t paramId, Variant& value) {
    // A closed device answers only kParamAttached, with false; every other parameter fails.
    if (!device.IsOpen()) {
        if (paramId != kParamAttached)
            return kFailed;
        SetBool(value, false);
        return kOk;
    }
    if (MonitorSettings::Owns(paramId))
        return device.m_Monitor.Get(paramId, value);
    const HANDLE filter = device.m_Filter;
    switch (paramId) {
        case kParamVersion:
        // One versions request answers both: kParamVersion is the driver's version, and the next
        // id is the firmware's.
        case kParamVersion + 1: {
            control::Versions versions;
            if (!Get(filter, control::kDeviceSet, control::kVersions, &versions))
                return kFailed;
            const uint32_t driver[4] = {versions.Major, versions.Minor, versions.Sub, versions.Build};
            SetVersion(value, paramId == kParamVersion ? driver : versions.Firmware);
            return kOk;
        }
        case kParamBufferSizeRange: {
            control::BufferSizes sizes;
            if (!Get(filter, control::kStreamingSet, control::kBufferSizes, &sizes))
                return kFailed;
            // The driver doubles from the minimum when its granularity is not positive.
            const int32_t granularity = static_cast<int32_t>(sizes.Granularity);
            // The granularity is taken as signed, so 32 stays 32, while 0 or a value with the top
            // bit set becomes -1. The list holds minimum, maximum and step.
            const int32_t step = granularity > 0 ? granularity : -1;
            RecordList().AddInt32(sizes.Minimum).AddInt32(sizes.Maximum).AddInt32(step).StoreIn(value);
            return kOk;
        }
        case kParamBufferSize: {
            uint32_t frames;
            if (!Get(filter, control::kDeviceSet, control::kBufferSize, &frames))
                return kFailed;
            SetInt32(value, static_cast<int32_t>(frames));
            return kOk;
        }
        case kParamSampleRates: {
            control::RateState state;
            uint32_t clock;
            if (!Get(filter, control::kDeviceSet, control::kRateState, &state) ||
                !Get(filter, control::kDeviceSet, control::kClockState, &clock))
                return kFailed;
            // Locked to the current rate when the clock runs at it; else no position.
            RecordList list;
            // The list is the current index, then either the current index again or RateCount,
            // then each rate. With three rates and current index 1, a clock state of 1 gives [1,
            // 1, r0, r1, r2]; any other state gives [1, 3, r0, r1, r2].
            list.AddInt32(state.CurrentIndex).AddInt32(clock == 1 ? state.CurrentIndex : state.RateCount);
            for (uint32_t i = 0; i < state.RateCount; ++i) {
                control::RateEntry entry;
                if (!GetIndexed(filter, control::kRateEntry, i, &entry))
                    return kFailed;
                list.AddDouble(entry.Rate);
            }
            list.StoreIn(value);
            return kOk;
        }
        case kParamSampleRate: {
            uint32_t rate;
            if (!Get(filter, control::kDeviceSet, control::kSampleRate, &rate))
                return kFailed;
            SetDouble(value, rate);
            return kOk;
        }
        case kParamClockSource:
        case kParamClockSources: {
            control::ClockInfo info;
            if (!Get(filter, control::kDeviceSet, control::kClockSource, &info))
                return kFailed;
            if (paramId == kParamClockSource) {
                SetInt32(value, static_cast<int32_t>(info.SelectedSource));
                return kOk;
            }
            RecordList list;
            // Each source becomes a [type, value] sublist; at most kMostClockSources are read, and
            // a failed descriptor fails the whole read.
            for (uint32_t i = 0; i < info.SourceCount && i < kMostClockSources; ++i) {
                control::ClockDescriptor descriptor;
                if (!GetIndexed(filter, control::kClockDescriptor, i, &descriptor))
                    return kFailed;
                list.AddList(RecordList().AddInt32(descriptor.Type).AddInt32(descriptor.Value));
            }
            list.StoreIn(value);
            return kOk;
        }
        case kParamClockState:
        case kParamStreaming:
        case kParamAudioStatus: {
            // All three are single 32-bit words of the device set; the clock state stays a number,
            // the other two become true when nonzero.
            const uint32_t item = paramId == kParamClockState  ? control::kClockState
                                  : paramId == kParamStreaming ? control::kStreamRunning
                                                               : control::kEngineFlag;
            uint32_t word;
            if (!Get(filter, control::kDeviceSet, item, &word))
                return kFailed;
            if (paramId == kParamClockState)
                SetInt32(value, static_cast<int32_t>(word));
            else
                SetBool(value, word != 0);
            return kOk;
        }
        case kParamAttached:
            // Reached only with an open filter, so the answer is always true here.
            SetBool(value, true);
            return kOk;
        case kParamLatencies: {
            // The driver counts frames; callers read milliseconds.
            control::Latencies frames;
            uint32_t rate;
            if (!Get(filter, control::kStreamingSet, control::kLatencies, &frames) ||
                !Get(filter, control::kDeviceSet, control::kSampleRate, &rate) || rate == 0)
                return kFailed;
            RecordList()
                .AddDouble(frames.Input * 1000.0 / rate)
                .AddDouble(frames.Output * 1000.0 / rate)
                .StoreIn(value);
            return kOk;
        }
        default:
            return kUnknownParam;
    }
}

int32_t DriverSource::Write(Device& device, int32_t paramId, const Variant& value) {
    const int32_t settable = SettableParam(paramId);
    // Parameters that SettableParam does not allow are answered with its own code before the value
    // is looked at.
    if (settable != kOk)
        return settable;
    if (value.GetType() == Variant::kEmpty)
        return kValueRefused;
    const HANDLE filter = device.m_Filter;
    bool accepted = false;
    switch (paramId) {
        case kParamBufferSize: {
            const int32_t frames = value.ToInt32();
            // Zero or negative frame counts are refused without a request.
            accepted = frames > 0 && Put(filter, control::kDeviceSet, control::kBufferSize, uint32_t(frames));
            break;
        }
        case kParamSampleRate: {
            const double rate = value.ToDouble();
            accepted = rate >= 1.0 && rate <= 1.0e7 &&
                       Put(filter, control::kDeviceSet, control::kSampleRate, static_cast<uint32_t>(std::lround(rate)));
            break;
        }
        case kParamClockSource: {
            const int32_t index = value.ToInt32();
            control::ClockInfo info;
            if (!Get(filter, control::kDeviceSet, control::kClockSource, &info))
                return kFailed;
            // The index must name one of the filter's sources, counted from 0.
            if (index < 0 || static_cast<uint32_t>(index) >= info.SourceCount)
                return kValueRefused;
            if (static_cast<uint32_t>(index) == info.SelectedSource)
                return kOk;
            accepted = Put(filter, control::kDeviceSet, control::kClockSource,
                           control::ClockInfo{0, 0, static_cast<uint32_t>(index)});
            break;
        }
        default:
            return kUnknownParam;
    }
    if (!accepted)
        return kValueRefused;
    // Whatever the driver makes of it is read back and reported.
    SetEvent(device.m_Changed);
    return kOk;
}

// Compares every parameter with m_Known, stores the new values and returns the ids that changed. A
// failed read keeps the old value and is not reported.
std::vector<int32_t> DriverSource::Refresh(Device& device) {
    std::vector<int32_t> changed;
    for (int32_t paramId = 0; paramId < kParamCount && device.IsOpen(); ++paramId) {
        Variant value;
        if (Read(device, paramId, value) == kOk && !value.Equals(device.m_Known[paramId])) {
            device.m_Known[paramId] = value;
            changed.push_back(paramId);
        }
    }
    return changed;
}

bool DriverSource::StartWatcher() {
    if (m_Watcher)
        return true;
    if (!m_Wake)
        return false;
    // Takes a reference to the module that holds WatcherMain, so the module stays loaded while the
    // thread runs.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DriverSource::WatcherMain),
                       &m_Pin);
    m_Watcher = CreateThread(nullptr, 0, WatcherMain, this, 0, nullptr);
    // If the thread could not be made, the reference is given back, and a later call may try
    // again.
    if (!m_Watcher && m_Pin) {
        FreeLibrary(m_Pin);
        m_Pin = nullptr;
    }
    return m_Watcher != nullptr;
}

DWORD WINAPI DriverSource::WatcherMain(void* p) {
    auto* source = static_cast<DriverSource*>(p);
    // m_Pin is copied before Watch starts.
    const HMODULE pin = source->m_Pin;
    source->Watch();
    if (pin)
        FreeLibraryAndExitThread(pin, 0);
    return 0;
}

void DriverSource::Watch() {
    for (;;) {
        // m_Wake sits at index 0 with a null owner, so waking the thread only rebuilds the lists.
        std::vector<HANDLE> handles = {m_Wake};
        std::vector<Device*> owners = {nullptr};
        {
            CriticalSectionLock lock(m_Lock);
            if (m_Stop)
                return;
            // A removal first, so that it wins over a change signalled with it.
            for (const auto& device : m_Devices) {
                // Each device adds two handles, at most MAXIMUM_WAIT_OBJECTS (64) in all: after 31
                // devices there are 63, and 63 + 2 exceeds 64, so at most 31 devices are watched.
                if (device->IsOpen() && handles.size() + 2 <= size_t(MAXIMUM_WAIT_OBJECTS)) {
                    handles.push_back(device->m_Removed);
                    handles.push_back(device->m_Changed);
                    owners.push_back(device.get());
                    owners.push_back(device.get());
                }
            }
        }
        const DWORD signalled =
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
        // An unsigned difference: a failed or abandoned wait gives a value at or beyond
        // handles.size() and lands in the branch below.
        const DWORD index = signalled - WAIT_OBJECT_0;
        if (index >= handles.size()) {
            Sleep(10);  // not expected: the handles live as long as the thread
            continue;
        }
        Device* device = owners[index];
        if (!device)
            continue;
        DeviceId id;
        std::vector<int32_t> changed;
        {
            // No method here erases from m_Devices, so the Device taken before the wait is still a
            // live object.
            CriticalSectionLock lock(m_Lock);
            if (m_Stop)
                return;
            id = device->m_Id;
            // The signalled handle decides the case. A removal reports kParamAttached only if the
            // device was still open; after Close the next round leaves it out.
            if (handles[index] == device->m_Removed) {
                if (device->IsOpen())
                    changed.push_back(kParamAttached);
                Close(*device);
            } else {
                changed = Refresh(*device);
            }
        }
        // The identifier was copied under the lock, and the sink is called without it.
        if (!changed.empty())
            m_Sink.OnParamsChanged(id, changed.data(), changed.size());
    }
}

}  // namespace quillon
