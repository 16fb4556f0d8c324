/*
 * Creates one ControlFilter per control handle and hangs it on the filter's Context, where the
 * property and event handlers of the other files reach it through FromKsFilter. Create registers
 * the handle with the device's ControlHost and raises its open count, and Close undoes both. The
 * client's notification event is taken by reference under a spin lock and dropped the same way, so
 * the device can signal it at DISPATCH_LEVEL while a release runs. The descriptor tables below
 * declare four property sets, three event sets and one pin that can never be instantiated.
 */
#include "control/ControlFilter.h"

#include "control/ControlHost.h"
#include "control/DevicePropertySet.h"
#include "control/MidiPropertySet.h"
#include "control/ParameterPropertySet.h"
#include "control/StreamingPropertySet.h"
#include "core/ComponentId.h"
#include "core/LockGuards.h"
#include "core/ObjectBag.h"

// m_Host is initialized before m_AudioStream and m_Midi because it is declared before them, so
// both receive the host, which is null when the device has no object.
ControlFilter::ControlFilter(PKSFILTER filter)
    : m_Filter(filter), m_Host(ControlHostOf(KsFilterGetDevice(filter))), m_AudioStream(m_Host), m_Midi(m_Host) {
    KeInitializeSpinLock(&m_NotificationLock);
}

// From the filter's bag, after Close: MIDI first, then audio.
ControlFilter::~ControlFilter() {
    m_Midi.Teardown();
    m_AudioStream.Teardown();
    // The event goes last, after MIDI and audio are torn down; the release also covers an event
    // that Close left held.
    ReleaseNotificationEvent();
}

NTSTATUS ControlFilter::SetNotificationEvent(ULONG64 handle, PFILE_OBJECT file) {
    if (m_NotificationHandle != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // The handle is recorded before the reference is taken, so a failed reference still blocks
    // further sets until ReleaseNotificationEvent clears it.
    m_NotificationHandle = handle;
    PVOID object = nullptr;
    const NTSTATUS status =
        ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handle)), EVENT_MODIFY_STATE,
                                  *ExEventObjectType, UserMode, &object, nullptr);
    if (NT_SUCCESS(status)) {
        // Only publishing the pointer needs the lock; SignalNotificationEvent reads it under the
        // same lock.
        QueuedSpinLockGuard guard(&m_NotificationLock);
        m_NotificationEvent = static_cast<PRKEVENT>(object);
        m_NotificationFileObject = file;
    }
    return status;
}

void ControlFilter::ReleaseNotificationEvent() {
    PRKEVENT event = nullptr;
    {
        QueuedSpinLockGuard guard(&m_NotificationLock);
        // The pointer is detached under the lock and dereferenced outside it, so a concurrent
        // SignalNotificationEvent sees either the referenced object or null, never a freed one.
        event = m_NotificationEvent;
        m_NotificationEvent = nullptr;
        m_NotificationFileObject = nullptr;
    }
    if (event != nullptr) {
        ObDereferenceObject(event);
    }
    // The handle is cleared last, which allows the next SetNotificationEvent.
    m_NotificationHandle = 0;
}

void ControlFilter::SignalNotificationEvent() {
    QueuedSpinLockGuard guard(&m_NotificationLock);
    if (m_NotificationEvent != nullptr) {
        // KeSetEvent runs under the lock, which keeps the reference alive for the call; Wait is
        // FALSE because no wait follows it.
        KeSetEvent(m_NotificationEvent, IO_SOUND_INCREMENT, FALSE);
    }
}

// Passive level, from the class driver's create of a filter handle. Every
// open succeeds but for a lack of memory.
NTSTATUS ControlFilter::Create(PKSFILTER filter, PIRP) {
    ControlFilter* object = nullptr;
    // NewBagObject constructs the ControlFilter from `filter` and ties its lifetime to the
    // filter's bag.
    NTSTATUS status = NewBagObject(filter, &object, filter);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Context is set before the host check, so even a handle with no host resolves through
    // FromKsFilter.
    filter->Context = object;
    ControlHost* host = object->Host();
    if (host == nullptr) {
        // Without a host the handle opens but is neither registered nor counted; Close makes the
        // same host check and skips both.
        return STATUS_SUCCESS;
    }
    // The bag frees the object when the class driver fails the open.
    status = host->AddFilterInstance(FilterKind::Control, filter);
    if (NT_SUCCESS(status)) {
        // The count rises only after registration succeeds, so Close's decrement pairs with it.
        host->IncrementOpenInstances();
    }
    return status;
}

NTSTATUS ControlFilter::Close(PKSFILTER filter, PIRP) {
    ControlFilter* object = FromKsFilter(filter);
    ControlHost* host = object != nullptr ? object->Host() : nullptr;
    if (host != nullptr) {
        // Unregisters first, then lowers the count, mirroring Create.
        host->RemoveFilterInstance(FilterKind::Control, filter);
        host->DecrementOpenInstances();
    }
    return STATUS_SUCCESS;
}

namespace {

// With no Process callback the filter does no data processing; it exists only for its automation
// table.
const KSFILTER_DISPATCH kControlFilterDispatch = {
    ControlFilter::Create,  // Create
    ControlFilter::Close,   // Close
    nullptr,                // Process
    nullptr,                // Reset
};

// Each event item carries a bare KSEVENTDATA and no handlers, so the class driver alone handles
// enable and disable.
const KSEVENT_ITEM kDeviceEvents[] = {
    {KSEVENT_CTLDEVICE_CHANGED, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr},
};
const KSEVENT_ITEM kParameterEvents[] = {
    {KSEVENT_CTLPARAMETER_CHANGED, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr},
};
const KSEVENT_ITEM kMidiEvents[] = {
    {KSEVENT_CTLMIDI_NOTIFY, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr},
};

const KSEVENT_SET kControlEventSets[] = {
    {&KSPROPSETID_CtlDevice, 1, kDeviceEvents},        // KSEVENT_CTLDEVICE_CHANGED
    {&KSPROPSETID_CtlParameter, 1, kParameterEvents},  // KSEVENT_CTLPARAMETER_CHANGED
    {&KSPROPSETID_CtlMidi, 1, kMidiEvents},            // KSEVENT_CTLMIDI_NOTIFY
};

const KSPROPERTY_SET kControlPropertySets[] = {
    {&KSPROPSETID_CtlDevice, kDevicePropertyCount, kDeviceProperties, 0, nullptr},
    {&KSPROPSETID_CtlStreaming, kStreamingPropertyCount, kStreamingProperties, 0, nullptr},
    {&KSPROPSETID_CtlParameter, kParameterPropertyCount, kParameterProperties, 0, nullptr},
    {&KSPROPSETID_CtlMidi, kMidiPropertyCount, kMidiProperties, 0, nullptr},
};

const KSAUTOMATION_TABLE kControlAutomation = {
    sizeof(kControlPropertySets) / sizeof(kControlPropertySets[0]),  // PropertySetsCount
    sizeof(KSPROPERTY_ITEM),                                         // PropertyItemSize
    kControlPropertySets,                                            // PropertySets
    0,                                                               // MethodSetsCount
    0,                                                               // MethodItemSize
    nullptr,                                                         // MethodSets
    3,                                                               // EventSetsCount
    sizeof(KSEVENT_ITEM),                                            // EventItemSize
    kControlEventSets,                                               // EventSets
};

const GUID kControlCategories[] = {
    KSCATEGORY_TOPOLOGY,
};

// The one pin: declared so that the filter describes itself as an audio
// topology filter, never instantiated (no dispatch, no instance possible).
const KSPIN_INTERFACE kControlPinInterfaces[] = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
const KSPIN_MEDIUM kControlPinMediums[] = {{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0}};
// Not const because kControlPinRanges holds PKSDATARANGE, a non-const pointer.
KSDATARANGE kControlPinRange = {
    sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE,
};
const PKSDATARANGE kControlPinRanges[] = {&kControlPinRange};

const KSPIN_DESCRIPTOR_EX kControlPins[] = {{
    nullptr,  // Dispatch
    nullptr,  // AutomationTable
    {
        1,                         // InterfacesCount
        kControlPinInterfaces,     // Interfaces
        1,                         // MediumsCount
        kControlPinMediums,        // Mediums
        1,                         // DataRangesCount
        kControlPinRanges,         // DataRanges
        KSPIN_DATAFLOW_OUT,        // DataFlow
        KSPIN_COMMUNICATION_NONE,  // Communication
        &KSCATEGORY_AUDIO,         // Category
        nullptr,                   // Name
        {0},                       // Reserved
    },
    0,        // Flags
    0,        // InstancesPossible
    0,        // InstancesNecessary
    nullptr,  // AllocatorFraming
    nullptr,  // IntersectHandler
}};

}  // namespace

// One pin, one topology category and no nodes or connections.
const KSFILTER_DESCRIPTOR ControlFilterDescriptor = {
    &kControlFilterDispatch,      // Dispatch
    &kControlAutomation,          // AutomationTable
    KSFILTER_DESCRIPTOR_VERSION,  // Version
    0,                            // Flags
    &CLSID_SelkieAsio,            // ReferenceGuid
    1,                            // PinDescriptorsCount
    sizeof(KSPIN_DESCRIPTOR_EX),  // PinDescriptorSize
    kControlPins,                 // PinDescriptors
    1,                            // CategoriesCount
    kControlCategories,           // Categories
    0,                            // NodeDescriptorsCount
    0,                            // NodeDescriptorSize
    nullptr,                      // NodeDescriptors
    0,                            // ConnectionsCount
    nullptr,                      // Connections
    &DriverComponentId,           // ComponentId
};
