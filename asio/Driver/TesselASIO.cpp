/*
 * Implements the driver object's COM identity and the device side of its host interface. At
 * construction it loads one library binding per slot, probes for an idle device and opens the
 * devices found. It then sets them all to one rate and builds flat channel maps that tie each host
 * channel number to a device slot and that device's channel index. Queries go through m_Client to
 * the master slot's handle or to every enabled slot. The deleting destructor shuts down
 * monitoring, threads and devices, then drops one hold; the object is destroyed when the last hold
 * taken by a thread is also released.
 */
#include "Driver/TesselASIO.h"

#include <cstring>
#include <new>
#include <string>

#include "Binding/DeviceParams.h"
#include "System/Desktop.h"

namespace sorrel {

// {5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}
const CLSID kAsioClassId = {0x5C1A7E20, 0x93B4, 0x4D6F, {0xA2, 0xE8, 0x0B, 0x7D, 0x4C, 0x9F, 0x1E, 0x36}};

namespace {

constexpr char kNoHardware[] = "No hardware found or already in use!";
constexpr char kMessageCaption[] = "Tessel ASIO driver";
constexpr char kRateRefused[] =
    "The ASIO sample rate is not supported by one of the interfaces!\nPlease check your sync settings in the "
    "Control Panel.";
constexpr char kSeeControlPanel[] = "See Control Panel";
// A driver whose rate state and entry never agree is broken; give up then.
constexpr int kRateReadAttempts = 1000;

// The device list of QLN_FindDevices: the bytes of a value of type 6, 8 or 9.
const unsigned char* DeviceList(const Variant& list, size_t* bytes) {
    *bytes = 0;
    // Only the external, byte and string types carry a byte run; any other type yields zero bytes,
    // so the callers' loops over identifiers run no times.
    const int32_t type = list.GetType();
    if (type != Variant::kExternal && type != Variant::kBytes && type != Variant::kString) {
        return nullptr;
    }
    size_t size = 0;
    const void* data = list.GetData(&size);
    if (data == nullptr) {
        return nullptr;
    }
    *bytes = size;
    return static_cast<const unsigned char*>(data);
}

QLN_DeviceInterface<char>* NewBinding(const std::string& path) {
    // An empty registry path is passed as null rather than as an empty string; a failed allocation
    // leaves the slot's binding null, which each use of m_Library here checks.
    return new (std::nothrow) QLN_DeviceInterface<char>(path.empty() ? nullptr : path.c_str());
}

// Splits a 64-bit count into the two 32-bit words the ASIO sample and time-stamp structures hold,
// e.g. 0x100000005 gives hi 1 and lo 5.
void SplitWords(uint64_t value, unsigned long* hi, unsigned long* lo) {
    *hi = static_cast<unsigned long>(value >> 32);
    *lo = static_cast<unsigned long>(value & 0xFFFFFFFFu);
}

// The rate in whole hertz, truncated as the driver takes it; false for a rate
// that has none in 32 bits (negative, too large, not a number), which would
// otherwise wrap to some other rate.
bool WholeHertz(ASIOSampleRate rate, uint32_t* hertz) {
    // Written as a negated range test so that NaN, for which every comparison is false, is
    // rejected too; 48000.7 passes and becomes 48000.
    if (!(rate >= 0.0 && rate < 4294967296.0)) {
        return false;
    }
    *hertz = static_cast<uint32_t>(rate);
    return true;
}

}  // namespace

INonDelegatingUnknown* TesselASIO::Create(IUnknown* outer, HRESULT*) {
    // Built over the system device I/O and the process request form; a failed allocation returns
    // null and writes nothing through the unnamed result pointer.
    auto* object = new (std::nothrow) TesselASIO(outer, SystemDeviceIo(), kProcessForm);
    return object != nullptr ? object->NonDelegating() : nullptr;
}

// m_Holds starts at 1, the object's own hold that DeletingDestructor gives up; m_Monitor sends
// through this object's SendMonitorSwitch.
TesselASIO::TesselASIO(IUnknown* outer, IDeviceIo& io, RequestForm form)
    : UnknownBase("TesselASIO", outer),
      m_Client(io, form),
      m_PreferredBufferSize(0),
      m_FoundDevices(0),
      m_Records(),
      m_TotalInputs(0),
      m_TotalOutputs(0),
      m_Running(false),
      m_MasterIndex(0),
      m_InputMap(),
      m_OutputMap(),
      m_CurrentRate(0),
      m_ClockSources(),
      m_PositionFromDriver(0),
      m_CurrentClockSource(0),
      m_Opened(0),
      m_Monitor(*this),
      m_Time(),
      m_TimeChanges(0),
      m_TimeRate(0),
      m_SystemTime(),
      m_SampleCounter(0),
      m_BufferSize(0),
      m_CreatedInputs(0),
      m_CreatedOutputs(0),
      m_Initialised(false),
      m_TimeInfoMode(false),
      m_ErrorMessage(),
      m_InputBlocks(),
      m_OutputBlocks(),
      m_OutputReadyUsed(false),
      m_ReadyOwed(0),
      m_LastDriverPosition(0),
      m_LastCounter(0),
      m_LastStatus(0),
      m_StatusReads(0),
      m_ExtendedMode(false),
      m_ExtendedStatus(0),
      m_Deferred(16),
      m_Holds(1),
      m_DeleteFlags(0) {
    // One binding per slot, each loading the library itself.
    const std::string library = DriverRegistry::Shared().LibraryPath();
    for (InterfaceRecord& record : m_Records) {
        record.m_Library = NewBinding(library);
    }
    for (uint32_t i = 0; i < kMaxChannels; ++i) {
        m_CreatedInputChannels[i] = static_cast<int32_t>(i);
        m_CreatedOutputChannels[i] = static_cast<int32_t>(i);
    }
    // Devices are opened, and the notification thread started, only after the probe finds an idle
    // device; otherwise m_Opened stays 0 and init refuses with the no-hardware message.
    if (!ProbeDevice()) {
        return;
    }
    m_Opened = OpenDevices();
    if (m_Opened != 0) {
        StartNotificationThread();
    }
}

// Monitoring is closed first: the deferred worker can no longer switch it on,
// and a send of its that is still under way ends with both switches off.
void TesselASIO::Shutdown() {
    m_Monitor.Close();
    EndThreads();
    CloseDevices();
}

TesselASIO::~TesselASIO() {
    // Every thread has made its last call: what they used can go.
    FreeRetiredBlocks();
    // Bindings go from the last slot down, each through its deleting destructor with bit 0 set so
    // that its memory is freed as well.
    for (uint32_t slot = kMaxDevices; slot-- > 0;) {
        if (m_Records[slot].m_Library != nullptr) {
            m_Records[slot].m_Library->DeletingDestructor(1);
        }
        m_Records[slot].m_Library = nullptr;
    }
}

void TesselASIO::HoldForThread() {
    // A thread that uses the object takes a hold, so the object outlives the host's release until
    // that thread calls ReleaseFromThread.
    InterlockedIncrement(&m_Holds);
}

void TesselASIO::ReleaseFromThread() {
    LetGo();
}

void TesselASIO::LetGo() {
    // Only the call that brings the count to zero destroys the object.
    if (InterlockedDecrement(&m_Holds) != 0) {
        return;
    }
    // Read before the destructor runs, because the member is gone afterwards; flags 1 then frees
    // the memory, flags 0 only destroys.
    const unsigned int flags = m_DeleteFlags;
    this->~TesselASIO();
    if (flags & 1) {
        ::operator delete(this);
    }
}

HRESULT STDMETHODCALLTYPE TesselASIO::QueryInterface(REFIID iid, void** object) {
    // The IASIO view's IUnknown methods forward to the outer unknown, which is this object's
    // non-delegating side when it is not aggregated.
    return Outer()->QueryInterface(iid, object);
}

ULONG STDMETHODCALLTYPE TesselASIO::AddRef() {
    return Outer()->AddRef();
}

ULONG STDMETHODCALLTYPE TesselASIO::Release() {
    return Outer()->Release();
}

HRESULT STDMETHODCALLTYPE TesselASIO::NDQueryInterface(REFIID iid, void** object) {
    // The ASIO interface is asked for by the driver's class identifier; its reference is counted
    // through AddRef, which goes to the outer unknown.
    if (object != nullptr && SameId(iid, kAsioClassId)) {
        IASIO* asio = this;
        *object = asio;
        asio->AddRef();
        return S_OK;
    }
    return UnknownBase::NDQueryInterface(iid, object);
}

void* TesselASIO::DeletingDestructor(unsigned int flags) {
    // Shuts down, then drops the object's own hold; if a thread still holds the object, that
    // thread's last release finishes the destruction.
    m_DeleteFlags = flags;
    Shutdown();
    LetGo();
    return this;
}

// ---- devices ----------------------------------------------------------------

bool TesselASIO::ProbeDevice() {
    // A temporary binding lists the devices. Only when the first listed device with a registered
    // path opens and reports that it is not running does the object go on to open devices.
    const std::string library = DriverRegistry::Shared().LibraryPath();
    QLN_DeviceInterface<char> probe(library.empty() ? nullptr : library.c_str());
    if (!probe.IsLoaded()) {
        return false;
    }
    Variant list;
    probe.FindDevices(list);
    size_t bytes = 0;
    const unsigned char* ids = DeviceList(list, &bytes);
    // The first identifier with a path: one that the installation never saw
    // (or a stale one) must not hide the devices listed after it.
    char path[kPathBytes];
    bool found = false;
    for (size_t offset = 0; offset + sizeof(DeviceId) <= bytes && !found; offset += sizeof(DeviceId)) {
        DeviceId id;
        std::memcpy(&id, ids + offset, sizeof(id));
        found = DriverRegistry::ReadDevicePath(id, path);
    }
    if (!found) {
        return false;
    }
    const HANDLE device = m_Client.Io().Open(path);
    if (device == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Starts at 1, so a failed running query counts as busy and the probe fails.
    uint32_t running = 1;
    const bool idle = m_Client.GetRunning(device, &running) && running == 0;
    m_Client.Io().Close(device);
    return idle;
}

void TesselASIO::EnumerateDevices() {
    m_FoundDevices = 0;
    Variant list;
    // Slot 0's binding finds the devices for all slots.
    if (m_Records[0].m_Library == nullptr || m_Records[0].m_Library->FindDevices(list) < 0) {
        return;
    }
    size_t bytes = 0;
    const unsigned char* ids = DeviceList(list, &bytes);
    for (size_t offset = 0; offset + sizeof(DeviceId) <= bytes && m_FoundDevices < kMaxDevices;
         offset += sizeof(DeviceId)) {
        DeviceId id;
        std::memcpy(&id, ids + offset, sizeof(id));
        InterfaceRecord& record = m_Records[m_FoundDevices];
        // A device without a registered path uses up no slot: the next identifier is tried in the
        // same slot, so found devices fill slots from 0 with no gaps.
        if (!DriverRegistry::ReadDevicePath(id, record.m_Path)) {
            continue;
        }
        if (record.m_Library != nullptr) {
            record.m_Library->ConnectDevice(id, nullptr, nullptr);
        }
        ++m_FoundDevices;
    }
}

uint32_t TesselASIO::OpenDevices() {
    EnumerateDevices();
    if (m_FoundDevices == 0) {
        return 0;
    }
    bool usable = false;
    for (uint32_t slot = 0; slot < m_FoundDevices; ++slot) {
        InterfaceRecord& record = m_Records[slot];
        record.m_Enabled = 0;
        // A failed open shows as INVALID_HANDLE_VALUE from Current(), and the slot stays disabled.
        record.m_Handle.Open(m_Client.Io(), m_Client.Io().Open(record.m_Path));
        // No other thread of the object runs yet: the handles are used plainly.
        const HANDLE device = record.m_Handle.Current();
        if (device == INVALID_HANDLE_VALUE) {
            continue;
        }
        std::memset(&record.m_Description, 0, sizeof(record.m_Description));
        m_Client.GetDescription(device, &record.m_Description);
        // The channel maps hold a block's slots per device and direction.
        if (record.m_Description.InputChannels > kDeviceChannels) {
            record.m_Description.InputChannels = kDeviceChannels;
        }
        if (record.m_Description.OutputChannels > kDeviceChannels) {
            record.m_Description.OutputChannels = kDeviceChannels;
        }
        if (record.m_Description.InputChannels == 0 && record.m_Description.OutputChannels == 0) {
            record.m_Handle.Close();
            continue;
        }
        record.m_Enabled = 1;
        usable = true;
        // Slot 0 is master whenever it is enabled; otherwise the master is the last enabled slot
        // seen, e.g. slots 1 and 2 enabled with 0 disabled ends with master 2.
        m_MasterIndex = m_Records[0].m_Enabled != 0 ? 0 : slot;
    }
    // The deferred-call worker starts only after at least one device is usable; a failure to start
    // counts as no device.
    if (!usable || !m_Deferred.Start(this)) {
        return 0;
    }

    // The master's current rate is set on every enabled device. The first device that refuses it
    // has its slot disabled, a message shown and the whole open failed.
    getSampleRate(&m_CurrentRate);
    for (InterfaceRecord& record : m_Records) {
        if (record.m_Enabled == 0) {
            continue;
        }
        // The rate goes to the device truncated to whole hertz.
        if (!m_Client.SetSampleRate(record.m_Handle.Current(), static_cast<int32_t>(m_CurrentRate))) {
            record.m_Enabled = 0;
            Desktop().ShowMessage(kMessageCaption, kRateRefused);
            return 0;
        }
    }

    // The preferred size is the largest that any enabled device reports, e.g. devices at 128 and
    // 256 frames give 256.
    m_PreferredBufferSize = 0;
    for (const InterfaceRecord& record : m_Records) {
        uint32_t frames = 0;
        if (record.m_Enabled != 0 && m_Client.GetBufferSize(record.m_Handle.Current(), &frames) &&
            frames > m_PreferredBufferSize) {
            m_PreferredBufferSize = frames;
        }
    }

    m_TotalInputs = 0;
    m_TotalOutputs = 0;
    // Host channel numbers run over the enabled slots in slot order, with inputs and outputs
    // counted separately. For example, slot 0 with 2 inputs and slot 1 with 4 gives host inputs
    // 0–1 on slot 0 and 2–5 on slot 1, where they are indices 0–3.
    for (uint32_t slot = 0; slot < kMaxDevices; ++slot) {
        const InterfaceRecord& record = m_Records[slot];
        if (record.m_Enabled == 0) {
            continue;
        }
        const HANDLE device = record.m_Handle.Current();
        m_Client.ReleaseEvents(device);
        for (uint32_t c = 0; c < record.m_Description.InputChannels; ++c) {
            m_InputMap[m_TotalInputs++] = {device, slot, c};
        }
        for (uint32_t c = 0; c < record.m_Description.OutputChannels; ++c) {
            m_OutputMap[m_TotalOutputs++] = {device, slot, c};
        }
    }

    // Called so that m_ClockSources and m_CurrentClockSource are filled before a host asks; the
    // entries written to clocks are not kept.
    ASIOClockSource clocks[5];
    long room = 5;
    getClockSources(clocks, &room);

    // Both monitor parameters go out as off to every device found.
    m_Monitor.SendBothOff();
    return 1;
}

void TesselASIO::CloseDevices() {
    // Every slot, enabled or not, is closed and disabled.
    for (InterfaceRecord& record : m_Records) {
        record.m_Handle.Close();
        record.m_Enabled = 0;
    }
    m_Initialised = false;
}

void TesselASIO::SendMonitorSwitch(MonitorSwitch which, bool on) {
    // The same boolean goes to the binding of every found slot, including slots whose device did
    // not open or had no channels.
    const int32_t paramId = which == MonitorSwitch::kEnable ? PARAM_ID_MONITOR_ENABLE : PARAM_ID_MONITOR_CONTROL;
    Variant value;
    const bool flag = on;
    value.Set(Variant::kBool, &flag, sizeof(flag));
    for (uint32_t slot = 0; slot < m_FoundDevices; ++slot) {
        if (m_Records[slot].m_Library != nullptr) {
            m_Records[slot].m_Library->SetParamValue(paramId, value);
        }
    }
}

// ---- simple operations --------------------------------------------------------

ASIOBool TesselASIO::init(void*) {
    // Set before any check, so getErrorMessage still returns this text after a successful init.
    std::strcpy(m_ErrorMessage, kNoHardware);
    if (m_Opened == 0) {
        return 0;
    }
    // A host that inits again while streaming: the stream ends first, or its
    // thread and the driver's events would outlive the flag that tracks them.
    if (m_Running) {
        stop();
    }
    m_Initialised = false;
    m_Running = false;
    m_TimeInfoMode = false;
    m_BufferSize = static_cast<int32_t>(m_PreferredBufferSize);
    m_Initialised = true;
    return 1;
}

void TesselASIO::getDriverName(char* name) {
    if (name == nullptr) {
        return;
    }
    const std::string text = DriverRegistry::Shared().DriverName();
    // Longer names are cut at kDriverNameChars characters and the terminator goes after them, so
    // the host's buffer takes kDriverNameChars + 1 bytes.
    const size_t length = text.size() < kDriverNameChars ? text.size() : kDriverNameChars;
    std::memcpy(name, text.data(), length);
    name[length] = '\0';
}

long TesselASIO::getDriverVersion() {
    CTLDEVICE_VERSIONS versions = {};
    const DeviceHandle::Use master(Master());
    if (!m_Client.GetVersions(master.Get(), &versions)) {
        // A version of 0 means the master could not be asked.
        return 0;
    }
    return static_cast<long>(versions.Build);
}

void TesselASIO::getErrorMessage(char* string) {
    if (string != nullptr) {
        std::strcpy(string, m_ErrorMessage);
    }
}

ASIOError TesselASIO::controlPanel() {
    // An open control panel is found by its window class, the class identifier text with
    // _ControlPanel appended, and raised rather than started a second time.
    const std::string className = std::string(kClassIdText) + "_ControlPanel";
    const HWND window = Desktop().FindWindowOfClass(className.c_str());
    if (window != nullptr) {
        Desktop().RaiseWindow(window);
        return ASE_OK;
    }
    const std::string program = DriverRegistry::Shared().ControlPanelPath();
    // Without a registered program nothing is started, and the call still returns ASE_OK.
    if (!program.empty()) {
        Desktop().StartProgram(program.c_str());
    }
    return ASE_OK;
}

// ---- device queries -----------------------------------------------------------

ASIOError TesselASIO::getChannels(long* numInputChannels, long* numOutputChannels) {
    if (numInputChannels == nullptr || numOutputChannels == nullptr) {
        return ASE_InvalidParameter;
    }
    *numInputChannels = m_TotalInputs;
    *numOutputChannels = m_TotalOutputs;
    return ASE_OK;
}

ASIOError TesselASIO::getLatencies(long* inputLatency, long* outputLatency) {
    if (inputLatency == nullptr || outputLatency == nullptr) {
        return ASE_InvalidParameter;
    }
    const DeviceHandle::Use master(Master());
    if (master.IsClosed()) {
        return ASE_HWMalfunction;
    }
    CTLSTREAMING_LATENCIES latencies = {};
    // When the query fails, the host's variables keep what they held and ASE_OK is still returned.
    if (m_Client.GetLatencies(master.Get(), &latencies)) {
        *inputLatency = latencies.Input;
        *outputLatency = latencies.Output;
    }
    return ASE_OK;
}

ASIOError TesselASIO::getBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity) {
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr) {
        return ASE_InvalidParameter;
    }
    const DeviceHandle::Use master(Master());
    if (master.IsClosed()) {
        return ASE_HWMalfunction;
    }
    CTLSTREAMING_BUFFER_SIZES sizes = {};
    // As with the latencies, a failed query leaves all four values unchanged.
    if (m_Client.GetBufferSizes(master.Get(), &sizes)) {
        *minSize = static_cast<long>(sizes.Minimum);
        *maxSize = static_cast<long>(sizes.Maximum);
        *preferredSize = static_cast<long>(sizes.Preferred);
        *granularity = static_cast<long>(sizes.Granularity);
    }
    return ASE_OK;
}

ASIOError TesselASIO::canSampleRate(ASIOSampleRate sampleRate) {
    uint32_t hertz = 0;
    if (!WholeHertz(sampleRate, &hertz)) {
        return ASE_NoClock;
    }
    // Every enabled device must support the rate; with no enabled device the answer is
    // ASE_NoClock.
    bool any = false;
    for (InterfaceRecord& record : m_Records) {
        if (record.m_Enabled == 0) {
            continue;
        }
        const DeviceHandle::Use device(record.m_Handle);
        if (!m_Client.IsRateSupported(device.Get(), hertz)) {
            return ASE_NoClock;
        }
        any = true;
    }
    return any ? ASE_OK : ASE_NoClock;
}

ASIOError TesselASIO::getSampleRate(ASIOSampleRate* sampleRate) {
    if (sampleRate == nullptr) {
        return ASE_InvalidParameter;
    }
    const DeviceHandle::Use master(Master());
    if (master.IsClosed()) {
        return ASE_HWMalfunction;
    }
    // The state and the entry must come from one configuration.
    for (int attempt = 0; attempt < kRateReadAttempts; ++attempt) {
        CTLDEVICE_RATE_STATE state = {};
        CTLDEVICE_RATE_ENTRY entry = {};
        if (!m_Client.GetRateState(master.Get(), &state) ||
            !m_Client.GetRateEntry(master.Get(), state.CurrentIndex, &entry)) {
            return ASE_NoClock;
        }
        if (state.Generation == entry.Generation) {
            *sampleRate = entry.Rate;
            return ASE_OK;
        }
    }
    return ASE_NoClock;
}

ASIOError TesselASIO::setSampleRate(ASIOSampleRate sampleRate) {
    uint32_t hertz = 0;
    // canSampleRate asks every enabled device first, so a rate that one device refuses stops
    // nothing.
    if (!WholeHertz(sampleRate, &hertz) || canSampleRate(sampleRate) != ASE_OK) {
        return ASE_NoClock;
    }
    ASIOError result = ASE_NoClock;
    {
        // A stop on another thread (the notification thread's too) comes before
        // or after this, not between the look at the stream and its restart.
        std::lock_guard<std::recursive_mutex> guard(m_StreamLock);
        const DeviceHandle::Use master(Master());
        if (master.IsClosed()) {
            return ASE_HWMalfunction;
        }
        // The master is stopped across the change whether or not it was streaming, and started
        // again only when m_Running is set.
        m_Client.Stop(master.Get());
        for (InterfaceRecord& record : m_Records) {
            if (record.m_Enabled == 0) {
                continue;
            }
            const DeviceHandle::Use device(record.m_Handle);
            // A refusal ends the loop at that device; enabled devices before it already have the
            // new rate.
            if (!m_Client.SetSampleRate(device.Get(), static_cast<int32_t>(hertz))) {
                result = ASE_NoClock;
                break;
            }
            result = ASE_OK;
        }
        if (m_Running) {
            m_Client.Start(master.Get());
        }
    }
    // A rate the devices did not take is not the host's new rate.
    if (result != ASE_OK) {
        return result;
    }
    // Only a rate that every enabled device took is stored. The value stored is the host's, not
    // the truncated one, e.g. 44100.5 sets the devices to 44100 and stores 44100.5. It is
    // announced to the time info, then to the host, outside the stream lock.
    m_CurrentRate = sampleRate;
    TellTimeChange(kSampleRateChanged, &sampleRate);
    m_HostCalls.SampleRateDidChange(sampleRate);
    return result;
}

ASIOError TesselASIO::getClockSources(ASIOClockSource* clocks, long* numSources) {
    if (clocks == nullptr || numSources == nullptr) {
        return ASE_InvalidParameter;
    }
    const long room = *numSources;
    bool read = false;
    {
        const DeviceHandle::Use master(Master());
        read = m_Client.GetClockSources(master.Get(), &m_ClockSources);
    }
    // Without a list from the master, one placeholder source that points to the control panel is
    // reported as current; it is written only when the host left room for it.
    if (!read) {
        if (room >= 1) {
            clocks[0] = {};
            clocks[0].index = 0;
            clocks[0].associatedChannel = -1;
            clocks[0].associatedGroup = -1;
            clocks[0].isCurrentSource = 1;
            std::strcpy(clocks[0].name, kSeeControlPanel);
        }
        *numSources = 1;
        return ASE_OK;
    }
    *numSources = static_cast<long>(m_ClockSources.Count);
    for (uint32_t i = 0; i < m_ClockSources.Count && static_cast<long>(i) < room && i < kMaxClockSources; ++i) {
        const CTLSTREAMING_CLOCK_SOURCE& source = m_ClockSources.Sources[i];
        clocks[i].index = source.Index;
        clocks[i].associatedChannel = source.AssociatedChannel;
        clocks[i].associatedGroup = source.AssociatedGroup;
        clocks[i].isCurrentSource = source.IsCurrentSource;
        // Names are copied at the host's field size and then cut with a terminator in the last
        // byte.
        std::memcpy(clocks[i].name, source.Name, sizeof(clocks[i].name));
        clocks[i].name[sizeof(clocks[i].name) - 1] = '\0';
        if (source.IsCurrentSource != 0) {
            // The position in the list is kept, not the source's Index field.
            m_CurrentClockSource = i;
        }
    }
    return ASE_OK;
}

ASIOError TesselASIO::setClockSource(long reference) {
    // Checked against the list last read by getClockSources, which the opening fills.
    if (reference < 0 || static_cast<uint32_t>(reference) >= m_ClockSources.Count) {
        return ASE_NotPresent;
    }
    bool selected = false;
    {
        const DeviceHandle::Use master(Master());
        selected = m_Client.SelectClockSource(master.Get(), reference);
    }
    if (selected) {
        TellTimeChange(kClockSourceChanged, nullptr);
        m_CurrentClockSource = static_cast<uint32_t>(reference);
        return ASE_OK;
    }
    // The driver refuses to select again the source that is already selected.
    if (reference == 0) {
        TellTimeChange(kClockSourceChanged, nullptr);
        return ASE_OK;
    }
    return ASE_NotPresent;
}

ASIOError TesselASIO::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (sPos == nullptr || tStamp == nullptr) {
        return ASE_InvalidParameter;
    }
    // When m_PositionFromDriver is set, the master's own position and time are used. If that query
    // fails, the counter and system time kept by the object are reported instead, both read under
    // m_PositionLock.
    if (m_PositionFromDriver != 0) {
        const DeviceHandle::Use master(Master());
        if (master.IsClosed()) {
            return ASE_HWMalfunction;
        }
        CTLSTREAMING_POSITION position = {};
        if (m_Client.GetPosition(master.Get(), &position)) {
            SplitWords(position.Position, &sPos->hi, &sPos->lo);
            SplitWords(position.Time, &tStamp->hi, &tStamp->lo);
            return ASE_OK;
        }
    }
    std::lock_guard<std::mutex> hold(m_PositionLock);
    SplitWords(m_SampleCounter, &sPos->hi, &sPos->lo);
    *tStamp = m_SystemTime;
    return ASE_OK;
}

ASIOError TesselASIO::getChannelInfo(ASIOChannelInfo* info) {
    if (info == nullptr) {
        return ASE_InvalidParameter;
    }
    const bool input = info->isInput != 0;
    const int32_t total = input ? m_TotalInputs : m_TotalOutputs;
    // The channel is checked against the map totals, so the map lookup below stays within the
    // filled entries.
    if (info->channel < 0 || info->channel >= total) {
        return ASE_InvalidParameter;
    }
    // Every channel is reported as 32-bit little-endian integer samples; the group starts at 0 and
    // takes what the device reports.
    info->type = ASIOSTInt32LSB;
    info->channelGroup = 0;
    info->isActive = 0;
    const int32_t* created = input ? m_CreatedInputChannels : m_CreatedOutputChannels;
    const int32_t createdCount = input ? m_CreatedInputs : m_CreatedOutputs;
    // Active when the channel is among the first createdCount entries of the created list.
    for (int32_t i = 0; i < createdCount; ++i) {
        if (created[i] == info->channel) {
            info->isActive = 1;
        }
    }
    const ChannelMapEntry& entry = input ? m_InputMap[info->channel] : m_OutputMap[info->channel];
    // The slot's handle as it is now: a closed device answers nothing.
    uint32_t group = 0;
    const DeviceHandle::Use device(m_Records[entry.m_Slot].m_Handle);
    m_Client.GetChannelName(device.Get(), input ? Direction::kInput : Direction::kOutput, entry.m_Index, info->name,
                            &group);
    info->channelGroup = static_cast<long>(group);
    return ASE_OK;
}

}  // namespace sorrel
