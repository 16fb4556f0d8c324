/*
 * Implements the per-device object behind the KS class driver's callbacks. The dispatch table
 * recovers the object from the KSDEVICE context and forwards the Plug and Play and power callbacks
 * to it. Add creates the object in the device's object bag. It then builds the model, and from the
 * model's engine the stream manager and MIDI router. Start starts the engine and builds the
 * run-time filter factories. Stop stops the engine, switches the factories off and saves the
 * capture callback delay. Power transitions run at once at passive level or queue as work items.
 * Sink methods turn model and stream-manager reports into KS events on open control instances.
 */
#include "device/StreamingDevice.h"

#include "control/ControlFilter.h"
#include "core/DeviceWorkItem.h"
#include "core/DriverSettings.h"
#include "core/LockGuards.h"
#include "core/ObjectBag.h"
#include "device/EndpointFormatFixup.h"
#include "device/FilterFactories.h"
#include "filters/AudioFilter.h"
#include "filters/MidiFilter.h"
#include "midi/MidiRouter.h"
#include "model/CaptureCallbackDelay.h"
#include "model/SelkieDeviceModel.h"

namespace {

// Passed to IoInitializeRemoveLock as the high-water mark, the most acquisitions the lock expects
// to be outstanding at once.
constexpr ULONG kRemoveLockHighWater = 1000;
// The capture callback delay used when nothing valid is stored, for example on the first Add after
// installation.
constexpr ULONG kDefaultCaptureCallbackDelay = 3;
// Length of the hardware-ID prefix handed to FixEndpointFormats; for the tests' ID the prefix is
// exactly "USB\VID_2E9B&PID_0A47".
constexpr ULONG kHardwareIdPrefixChars = 21;

// Tried in this order; the first available one is the running system.
constexpr ULONG kOsVersions[] = {NTDDI_WIN8, NTDDI_WIN7, NTDDI_VISTASP1, NTDDI_VISTA, NTDDI_WS03, NTDDI_WINXP};
constexpr ULONG kOldestOsVersion = 0x05000000;  // Windows 2000

// The delay kept from the last stop, or the default.
ULONG StoredCaptureCallbackDelay() {
    ULONG delay = kDefaultCaptureCallbackDelay;
    // Set again on failure, so the result is the default whatever a failed read left in delay; a
    // stored value that is not a four-byte REG_DWORD gives 3.
    if (!NT_SUCCESS(ReadCaptureCallbackDelay(&delay))) {
        delay = kDefaultCaptureCallbackDelay;
    }
    return delay;
}

}  // namespace

// Context of one queued power transition: allocated by AllocateDeviceWork under kDevicePoolTag,
// filled in by SetPower and ended by PowerWorkRoutine through DeviceWorkItem::Finish.
struct StreamingDevice::PowerWork {
    DeviceWorkItem Item;
    StreamingDevice* Device;
    bool PowerUp;
};

// Only the two kernel mutexes are set up here; the remove lock, the state and the owned objects
// are set up by Initialize once Add has put the object in the bag.
StreamingDevice::StreamingDevice(PKSDEVICE device) : m_KsDevice(device) {
    KeInitializeMutex(&m_DeviceMutex, 0);
    KeInitializeMutex(&m_ControlListMutex, 0);
}

// Runs from the device's object bag when the class driver destroys the
// device, at passive level, after Remove.
StreamingDevice::~StreamingDevice() {
    if (m_HardwareId != nullptr) {
        ExFreePoolWithTag(m_HardwareId, kDevicePoolTag);
    }
    if (m_HardwareIdPrefix != nullptr) {
        ExFreePoolWithTag(m_HardwareIdPrefix, kDevicePoolTag);
    }
    // The stream manager and router are deleted before the model whose engine interfaces they were
    // built on.
    DeletePoolObject(m_StreamManager, kObjectPoolTag);
    DeletePoolObject(m_MidiRouter, kObjectPoolTag);
    DeletePoolObject(m_Model, kObjectPoolTag);
}

// ------------------------------------------------------------------ services

bool StreamingDevice::AcquireRemoveLock() {
    // Fails once Remove has begun its release-and-wait, so timers and work items can refuse to
    // start work on a device being removed; each success must be paired with ReleaseRemoveLock.
    return NT_SUCCESS(IoAcquireRemoveLockEx(&m_RemoveLock, nullptr, __FILE__, __LINE__, sizeof(IO_REMOVE_LOCK)));
}

void StreamingDevice::ReleaseRemoveLock() {
    IoReleaseRemoveLockEx(&m_RemoveLock, nullptr, sizeof(IO_REMOVE_LOCK));
}

bool StreamingDevice::IsDeviceStarted() {
    // False before Initialize has created the model.
    return m_Model != nullptr && m_Model->IsStarted();
}

ULONG StreamingDevice::GetOsVersion() {
    // -1 marks the version as not asked yet. The first call caches the newest available entry of
    // kOsVersions, so a system newer than NTDDI_WIN8 still reports NTDDI_WIN8, and the answer
    // never changes for this object.
    if (m_OsVersion == -1) {
        ULONG version = kOldestOsVersion;
        for (ULONG candidate : kOsVersions) {
            if (RtlIsNtDdiVersionAvailable(candidate)) {
                version = candidate;
                break;
            }
        }
        m_OsVersion = static_cast<LONG>(version);
    }
    return static_cast<ULONG>(m_OsVersion);
}

// Any IRQL up to dispatch level: the stream manager reports running-count
// changes from pin processing at dispatch level.
void StreamingDevice::GenerateControlEvent(const GUID* eventSet) {
    // ForEach holds the list's spin lock, so this works at dispatch level and no node can be
    // removed mid-walk.
    m_ControlInstances.ForEach(
        [eventSet](PKSFILTER filter) { KsGenerateEvents(filter, eventSet, 0, 0, nullptr, nullptr, nullptr); });
}

void StreamingDevice::VisitControlInstances(void (*visit)(PKSFILTER filter, PVOID context), PVOID context) {
    // Taking the mutex that every control Add and Remove takes keeps the list unchanged, so
    // ForEachStable can skip the spin lock and visit may block or walk the list again; passive
    // level only.
    KernelMutexGuard guard(&m_ControlListMutex);
    m_ControlInstances.ForEachStable([visit, context](PKSFILTER filter) { visit(filter, context); });
}

void StreamingDevice::SignalNotificationEvents() {
    // Instances whose KS filter yields no ControlFilter are skipped.
    m_ControlInstances.ForEach([](PKSFILTER filter) {
        if (ControlFilter* control = ControlFilter::FromKsFilter(filter)) {
            control->SignalNotificationEvent();
        }
    });
}

bool StreamingDevice::IsClientStreamRunning() {
    // Stops at the first control instance, newest first, whose client stream runs.
    return m_ControlInstances.Any([](PKSFILTER filter) {
        ControlFilter* control = ControlFilter::FromKsFilter(filter);
        return control != nullptr && control->IsClientStreamRunning();
    });
}

bool StreamingDevice::IsAnyAudioPinActive() {
    return m_AudioInstances.Any(IsAnyAudioFilterPinActive);
}

MidiInPort* StreamingDevice::BeginMidiCaptureWork(PKSPIN pin) {
    MidiInPort* port = nullptr;
    // Walks the MIDI instances newest first and stops at the first that reports the pin as listed;
    // port holds what the last asked instance returned, and stays nullptr when no MIDI filter is
    // open.
    m_MidiInstances.Any([pin, &port](PKSFILTER filter) {
        MidiFilterInstance* instance = MidiFilterInstance::FromKsFilter(filter);
        bool listed = false;
        if (instance != nullptr) {
            port = instance->BeginCaptureWork(pin, &listed);
        }
        return listed;
    });
    return port;
}

bool StreamingDevice::IsDeviceBusy() {
    // Busy while a client stream runs, an audio pin is active, or the model runs on an external
    // clock.
    return IsClientStreamRunning() || IsAnyAudioPinActive() || (m_Model != nullptr && m_Model->IsExternalClock());
}

// ------------------------------------------------------------ instance lists

FilterInstanceList& StreamingDevice::InstancesOf(FilterKind kind) {
    // Control and any kind not listed map to the control list.
    switch (kind) {
        case FilterKind::Audio:
            return m_AudioInstances;
        case FilterKind::Midi:
            return m_MidiInstances;
        case FilterKind::Control:
        default:
            return m_ControlInstances;
    }
}

NTSTATUS StreamingDevice::AddFilterInstance(FilterKind kind, PKSFILTER filter) {
    // Control-list changes also take the mutex, which is what lets VisitControlInstances walk
    // without the spin lock; other kinds go straight to their list.
    if (kind == FilterKind::Control) {
        KernelMutexGuard guard(&m_ControlListMutex);
        return m_ControlInstances.Add(filter);
    }
    return InstancesOf(kind).Add(filter);
}

void StreamingDevice::RemoveFilterInstance(FilterKind kind, PKSFILTER filter) {
    if (kind == FilterKind::Control) {
        KernelMutexGuard guard(&m_ControlListMutex);
        m_ControlInstances.Remove(filter);
        return;
    }
    InstancesOf(kind).Remove(filter);
}

// ------------------------------------------------------------- Plug and Play

void StreamingDevice::SetState(DevicePnpState state) {
    // The state replaced is kept so that CancelStop can restore it.
    m_PreviousState = CurrentState();
    SetCurrentState(state);
}

// Passive level, from the class driver's add-device path.
NTSTATUS StreamingDevice::Add(PKSDEVICE device) {
    // Runs before the KSDEVICE has a context; NewBagObject puts the object in the device's bag, so
    // its lifetime follows the device.
    StreamingDevice* object = nullptr;
    const NTSTATUS status = NewBagObject(device, &object, device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Stored as the DeviceServices subobject, the type FromKsDevice casts back from; with several
    // base classes that pointer can differ from object itself.
    device->Context = static_cast<DeviceServices*>(object);
    // On failure the context stays set and the bag frees the partly built object.
    return object->Initialize();
}

// The object is in the device's bag: on failure the class driver destroys
// the device and the bag frees whatever was created here.
NTSTATUS StreamingDevice::Initialize() {
    // Zero maximum locked minutes; the remove lock must be ready before anything can try to hold
    // it.
    IoInitializeRemoveLock(&m_RemoveLock, kRemoveLockTag, 0, kRemoveLockHighWater);
    m_PreviousState = DevicePnpState::None;
    SetCurrentState(DevicePnpState::None);

    // The model takes the delay stored by the last Stop, so a replugged device has it before any
    // Start.
    m_Model = NewPoolObject<SelkieDeviceModel>(kObjectPoolTag, GetDeviceContext(), StoredCaptureCallbackDelay());
    if (m_Model == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Model events arrive at the IDeviceEventSink methods of this object.
    m_Model->SetEventSink(this);

    // Built on the model's engine, so the model must exist first; each failure returns with the
    // earlier objects left for the bag to free.
    m_StreamManager = NewPoolObject<StreamManager>(kObjectPoolTag, m_Model->GetEngine()->GetAudioEngine());
    if (m_StreamManager == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Running-count and rate reports from the stream manager come back to this object.
    m_StreamManager->SetOwnerSink(this);

    m_MidiRouter = NewPoolObject<MidiRouter>(kObjectPoolTag, m_Model->GetEngine()->GetMidiInterface());
    if (m_MidiRouter == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    // Neither a missing hardware ID nor the pin-name registration can fail Add; pin names are
    // registered only from NTDDI_VISTA on.
    ReadHardwareId();
    if (GetOsVersion() >= NTDDI_VISTA) {
        RegisterPinNames();
    }
    return STATUS_SUCCESS;
}

void StreamingDevice::ReadHardwareId() {
    PDEVICE_OBJECT physical = m_KsDevice->PhysicalDeviceObject;
    ULONG size = 0;
    // A size query: any status but STATUS_BUFFER_TOO_SMALL leaves both IDs null.
    NTSTATUS status = IoGetDeviceProperty(physical, DevicePropertyHardwareID, 0, nullptr, &size);
    if (status != STATUS_BUFFER_TOO_SMALL) {
        return;
    }
    // Two bytes more, zero-filled: the copy stays terminated whatever the
    // property holds.
    auto* id = static_cast<WCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, size + sizeof(WCHAR), kDevicePoolTag));
    if (id == nullptr) {
        return;
    }
    RtlZeroMemory(id, size + sizeof(WCHAR));
    // The second call fills the zeroed buffer; on failure nothing is kept.
    status = IoGetDeviceProperty(physical, DevicePropertyHardwareID, size, id, &size);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(id, kDevicePoolTag);
        return;
    }
    // The ID is kept even if the prefix allocation below fails, leaving only the prefix null.
    m_HardwareId = id;
    auto* prefix = static_cast<WCHAR*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, (kHardwareIdPrefixChars + 1) * sizeof(WCHAR), kDevicePoolTag));
    if (prefix == nullptr) {
        return;
    }
    ULONG length = 0;
    // Copies at most kHardwareIdPrefixChars characters and stops at the first terminator, so the
    // prefix comes from the first ID of the list; a 9-character ID such as "USB\VID_1" is its own
    // prefix.
    while (length < kHardwareIdPrefixChars && id[length] != 0) {
        prefix[length] = id[length];
        ++length;
    }
    prefix[length] = 0;
    m_HardwareIdPrefix = prefix;
}

// Passive level.
NTSTATUS StreamingDevice::Start(PKSDEVICE device, PCM_RESOURCE_LIST translated) {
    // The state is set before the Started check, so a repeated start still records Started with
    // its previous state.
    SetState(DevicePnpState::Started);
    // device->Started means the class driver already completed a start; the hardware and the
    // factories are then left alone.
    if (device->Started) {
        return STATUS_SUCCESS;
    }
    // A failure in either step ends at StopEngine with StopAfterFailedStart and returns the
    // failing status, leaving device->Started false so that a later start tries again.
    NTSTATUS status = m_Model->PrepareHardware(translated);
    if (NT_SUCCESS(status)) {
        // Before the engine starts: a start that resumes streaming queues it
        // at once, and a worker thread reads the delay as the streams start.
        m_Model->SetCaptureCallbackDelay(StoredCaptureCallbackDelay());
        status = m_Model->StartEngine();
        if (NT_SUCCESS(status)) {
            // Only once the engine runs; Stop frees the run-time factories, so each start builds
            // them again.
            BuildFilterFactories(m_KsDevice);
            return status;
        }
    }
    m_Model->StopEngine(StopAfterFailedStart);
    return status;
}

void StreamingDevice::QueryStop() {
    SetState(DevicePnpState::StopPending);
}

void StreamingDevice::CancelStop() {
    if (CurrentState() == DevicePnpState::StopPending) {
        SetCurrentState(m_PreviousState);
    }
}

void StreamingDevice::QueryRemove() {
    SetState(DevicePnpState::RemovePending);
}

void StreamingDevice::CancelRemove() {
    if (CurrentState() == DevicePnpState::RemovePending) {
        m_PreviousState = DevicePnpState::RemovePending;
        SetCurrentState(DevicePnpState::Started);
    }
}

// Passive level.
void StreamingDevice::Stop() {
    // A state still SurpriseRemoved means SurpriseRemoval ran above passive level and left its
    // work here; after a passive-level surprise removal the state is Halted and the engine takes
    // the normal stop.
    if (CurrentState() == DevicePnpState::SurpriseRemoved) {
        m_Model->StopEngine(StopDeviceGone);
        SetState(DevicePnpState::Halted);
        SignalNotificationEvents();
    } else {
        m_Model->StopEngine(StopNormal);
    }

    // The functional device object's extension starts with the KS device header, which
    // KsFreeObjectCreateItemsByContext needs.
    KSDEVICE_HEADER header = *static_cast<KSDEVICE_HEADER*>(m_KsDevice->FunctionalDeviceObject->DeviceExtension);
    // Holding the device keeps the child factory list steady during the walk.
    KsAcquireDevice(m_KsDevice);
    for (PKSFILTERFACTORY factory = KsDeviceGetFirstChildFilterFactory(m_KsDevice), next = nullptr; factory != nullptr;
         factory = next) {
        // Freeing the create items deletes the factory.
        next = KsFilterFactoryGetNextSiblingFilterFactory(factory);
        // Switching off the device interfaces stops new clients from finding the factory,
        // including the control factory that is kept.
        KsFilterFactorySetDeviceClassesState(factory, FALSE);
        // Open instances still reach the driver through their create items.
        // The control filter is declared in the device descriptor: deleting its
        // factory would leave a restarted device without one, since only the
        // run-time factories are built again at start.
        if (GetOpenInstances() == 0 && factory->FilterDescriptor != &ControlFilterDescriptor) {
            KsFreeObjectCreateItemsByContext(header, factory);
        }
    }
    KsReleaseDevice(m_KsDevice);

    // Saved after the engine stopped; the next Add reads it back through
    // StoredCaptureCallbackDelay.
    WriteCaptureCallbackDelay(m_Model->GetCaptureCallbackDelay());
    // Clients are told only after the factories are off; in the surprise-removal branch this is
    // their second signal.
    SignalNotificationEvents();
    SetState(DevicePnpState::Stopped);
}

// Any IRQL: above passive level the engine cannot be stopped here, and the
// class driver's later Stop does that work.
void StreamingDevice::SurpriseRemoval() {
    // Always recorded, so a later Stop can tell whether the engine work was done.
    SetState(DevicePnpState::SurpriseRemoved);
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        m_Model->StopEngine(StopDeviceGone);
        SetState(DevicePnpState::Halted);
        SignalNotificationEvents();
    }
}

// Passive level. Returns only after every timer, work item and other holder
// has released the remove lock.
void StreamingDevice::Remove() {
    SetState(DevicePnpState::Removed);
    // IoReleaseRemoveLockAndWaitEx must be called by a holder, so an acquisition comes first; if
    // it fails, the wait is skipped.
    if (AcquireRemoveLock()) {
        IoReleaseRemoveLockAndWaitEx(&m_RemoveLock, nullptr, sizeof(IO_REMOVE_LOCK));
    }
}

// Any IRQL. Once one transition is deferred, later ones are deferred behind
// it so they run in order.
void StreamingDevice::SetPower(DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    // Only crossings of D0 matter: D3 to D2 and D0 to D0 do nothing.
    const bool powerDown = from == PowerDeviceD0 && to != PowerDeviceD0;
    const bool powerUp = from != PowerDeviceD0 && to == PowerDeviceD0;
    if (!powerDown && !powerUp) {
        return;
    }
    // Runs inline only at passive level with nothing queued; the compare-exchange with 0 and 0 is
    // an atomic read of the count. Otherwise a D0 request following a queued D3 would overtake it.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL && InterlockedCompareExchange(&m_PendingPowerWork, 0, 0) == 0) {
        PowerTransition(powerUp);
        return;
    }
    PowerWork* work = nullptr;
    // Without memory the transition is dropped and the count left unchanged, so the next
    // passive-level transition still runs at once.
    if (!NT_SUCCESS(AllocateDeviceWork(this, kDevicePoolTag, &work))) {
        return;
    }
    work->Device = this;
    work->PowerUp = powerUp;
    // Counted before queueing, so a passive-level call racing with the queue already sees it
    // pending; PowerWorkRoutine decrements after the transition.
    InterlockedIncrement(&m_PendingPowerWork);
    work->Item.Queue(PowerWorkRoutine);
}

void StreamingDevice::PowerWorkRoutine(PDEVICE_OBJECT, PVOID context) {
    auto* work = static_cast<PowerWork*>(context);
    StreamingDevice* device = work->Device;
    // The count drops only after the transition has run, so an inline transition cannot begin
    // before this one ends; Finish is the last use of work.
    device->PowerTransition(work->PowerUp);
    InterlockedDecrement(&device->m_PendingPowerWork);
    DeviceWorkItem::Finish(&work->Item);
}

// Passive level; serialised by the device mutex.
void StreamingDevice::PowerTransition(bool powerUp) {
    // The mutex serialises transitions from work items and inline callers. The statuses of
    // PrepareHardware and StartEngine are not checked, and PrepareHardware gets no resource list
    // here.
    KernelMutexGuard guard(&m_DeviceMutex);
    if (powerUp) {
        SetState(DevicePnpState::Started);
        m_Model->PrepareHardware(nullptr);
        m_Model->StartEngine();
    } else {
        m_Model->StopEngine(StopPowerDown);
        SetState(DevicePnpState::PoweredDown);
    }
}

// -------------------------------------------------------------------- sinks

void StreamingDevice::OnClockStateChanged(const CTLDEVICE_CLOCK_INFO*, ULONG, ULONG) {
    // Clock, rate, device and running changes go out as CtlDevice events; only an engine start
    // uses CtlParameter.
    GenerateControlEvent(&KSPROPSETID_CtlDevice);
}

// Called under the model lock at dispatch level; the rebuild defers itself.
void StreamingDevice::OnConfigurationChanged() {
    RebuildAudioEndpoints(m_KsDevice);
}

void StreamingDevice::OnRateChanged() {
    GenerateControlEvent(&KSPROPSETID_CtlDevice);
}

void StreamingDevice::OnEngineStarted() {
    GenerateControlEvent(&KSPROPSETID_CtlParameter);
}

void StreamingDevice::OnDeviceEvent() {
    GenerateControlEvent(&KSPROPSETID_CtlDevice);
}

// The stream manager's running count went from 0 to 1 or back to 0. A rate
// refused while streams ran is applied once the last one stops.
void StreamingDevice::OnRunningChanged(bool running) {
    // The event goes out in both directions. A RequestedSampleRate of 0 means nothing is waiting.
    // Otherwise, once the count falls to 0, the requested rate is looked up among the
    // configuration's rates and selected by index: with Rates {44100, 48000} and 48000 requested,
    // index 1 is selected, and a rate not listed is ignored. RequestedSampleRate is not cleared
    // here.
    GenerateControlEvent(&KSPROPSETID_CtlDevice);
    const ULONG requested = RequestedSampleRate;
    if (running || requested == 0 || m_StreamManager == nullptr) {
        return;
    }
    DeviceConfiguration configuration;
    m_StreamManager->GetConfiguration(&configuration);
    for (ULONG index = 0; index < configuration.RateCount; ++index) {
        if (configuration.Rates[index] == requested) {
            m_StreamManager->SelectRate(index);
            return;
        }
    }
}

void StreamingDevice::OnRateApplied(ULONG, ULONG rate) {
    const ULONG version = GetOsVersion();
    // Only systems from NTDDI_VISTA up to before NTDDI_WIN8 get their endpoint formats fixed; as
    // GetOsVersion tops out at NTDDI_WIN8, newer systems are excluded too.
    if (version >= NTDDI_VISTA && version < NTDDI_WIN8) {
        FixEndpointFormats(this, m_HardwareIdPrefix, rate);
    }
}

// --------------------------------------------------------- class callbacks
// Each recovers the StreamingDevice from the KSDEVICE's context.

namespace {

// Add is the only callback that runs before the context exists.
NTSTATUS DispatchAdd(PKSDEVICE device) {
    return StreamingDevice::Add(device);
}

NTSTATUS DispatchStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST) {
    StreamingDevice* object = StreamingDevice::FromKsDevice(device);
    // Without a context the start fails with STATUS_INVALID_DEVICE_STATE; the other callbacks just
    // do nothing.
    return object != nullptr ? object->Start(device, translated) : STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS DispatchPostStart(PKSDEVICE) {
    return STATUS_SUCCESS;
}

NTSTATUS DispatchQueryStop(PKSDEVICE device, PIRP) {
    // Queries always succeed, so a stop or removal is never vetoed here.
    if (StreamingDevice* object = StreamingDevice::FromKsDevice(device)) {
        object->QueryStop();
    }
    return STATUS_SUCCESS;
}

void DispatchCancelStop(PKSDEVICE device, PIRP) {
    if (StreamingDevice* object = StreamingDevice::FromKsDevice(device)) {
        object->CancelStop();
    }
}

void DispatchStop(PKSDEVICE device, PIRP) {
    if (StreamingDevice* object = StreamingDevice::FromKsDevice(device)) {
        object->Stop();
    }
}

NTSTATUS DispatchQueryRemove(PKSDEVICE device, PIRP) {
    if (StreamingDevice* object = StreamingDevice::FromKsDevice(device)) {
        object->QueryRemove();
    }
    return STATUS_SUCCESS;
}

void DispatchCancelRemove(PKSDEVICE device, PIRP) {
    if (StreamingDevice* object = StreamingDevice::FromKsDevice(device)) {
        object->CancelRemove();
    }
}

void DispatchRemove(PKSDEVICE device, PIRP) {
    if (StreamingDevice* object = StreamingDevice::FromKsDevice(device)) {
        object->Remove();
    }
}

NTSTATUS DispatchQueryCapabilities(PKSDEVICE, PIRP, PDEVICE_CAPABILITIES capabilities) {
    // Lets the system treat an unplug as expected, without warning the user.
    capabilities->SurpriseRemovalOK = TRUE;
    return STATUS_SUCCESS;
}

void DispatchSurpriseRemoval(PKSDEVICE device, PIRP) {
    if (StreamingDevice* object = StreamingDevice::FromKsDevice(device)) {
        object->SurpriseRemoval();
    }
}

NTSTATUS DispatchQueryPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE, DEVICE_POWER_STATE, SYSTEM_POWER_STATE,
                            SYSTEM_POWER_STATE, POWER_ACTION) {
    // Every power query is accepted.
    return STATUS_SUCCESS;
}

void DispatchSetPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    if (StreamingDevice* object = StreamingDevice::FromKsDevice(device)) {
        object->SetPower(to, from);
    }
}

}  // namespace

// Entries follow the field order of KSDEVICE_DISPATCH; there is no QueryInterface handler.
const KSDEVICE_DISPATCH SelkieDeviceDispatch = {
    DispatchAdd,                // Add
    DispatchStart,              // Start
    DispatchPostStart,          // PostStart
    DispatchQueryStop,          // QueryStop
    DispatchCancelStop,         // CancelStop
    DispatchStop,               // Stop
    DispatchQueryRemove,        // QueryRemove
    DispatchCancelRemove,       // CancelRemove
    DispatchRemove,             // Remove
    DispatchQueryCapabilities,  // QueryCapabilities
    DispatchSurpriseRemoval,    // SurpriseRemoval
    DispatchQueryPower,         // QueryPower
    DispatchSetPower,           // SetPower
    nullptr,                    // QueryInterface
};
