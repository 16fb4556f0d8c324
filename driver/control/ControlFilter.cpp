#include "control/ControlFilter.h"

#include "core/ObjectBag.h"
#include "filters/FilterHost.h"

ControlFilter::~ControlFilter() {
    ReleaseNotificationEvent();
}

NTSTATUS ControlFilter::AttachNotificationEvent(PRKEVENT event) {
    if (m_NotificationEvent != nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    m_NotificationEvent = event;
    return STATUS_SUCCESS;
}

void ControlFilter::ReleaseNotificationEvent() {
    if (m_NotificationEvent != nullptr) {
        ObDereferenceObject(m_NotificationEvent);
    }
    m_NotificationEvent = nullptr;
    m_NotificationHandle = 0;
    m_NotificationFileObject = nullptr;
}

// Passive level, from the class driver's create of a filter handle.
NTSTATUS ControlFilter::Create(PKSFILTER filter, PIRP) {
    ControlFilter* object = nullptr;
    NTSTATUS status = NewBagObject(filter, &object, filter);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    filter->Context = object;
    FilterHost* device = FilterHostOf(KsFilterGetDevice(filter));
    // The bag frees the object when the class driver fails the open.
    status = device->AddFilterInstance(FilterKind::Control, filter);
    if (NT_SUCCESS(status)) {
        device->IncrementOpenInstances();
    }
    return status;
}

NTSTATUS ControlFilter::Close(PKSFILTER filter, PIRP) {
    FilterHost* device = FilterHostOf(KsFilterGetDevice(filter));
    device->RemoveFilterInstance(FilterKind::Control, filter);
    device->DecrementOpenInstances();
    return STATUS_SUCCESS;
}

namespace {

const KSFILTER_DISPATCH kControlFilterDispatch = {
    ControlFilter::Create,  // Create
    ControlFilter::Close,   // Close
    nullptr,                // Process
    nullptr,                // Reset
};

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

const KSAUTOMATION_TABLE kControlAutomation = {
    0,                        // PropertySetsCount
    sizeof(KSPROPERTY_ITEM),  // PropertyItemSize
    nullptr,                  // PropertySets
    0,                        // MethodSetsCount
    0,                        // MethodItemSize
    nullptr,                  // MethodSets
    3,                        // EventSetsCount
    sizeof(KSEVENT_ITEM),     // EventItemSize
    kControlEventSets,        // EventSets
};

const GUID kControlCategories[] = {
    KSCATEGORY_TOPOLOGY,
};

}  // namespace

const KSFILTER_DESCRIPTOR ControlFilterDescriptor = {
    &kControlFilterDispatch,      // Dispatch
    &kControlAutomation,          // AutomationTable
    KSFILTER_DESCRIPTOR_VERSION,  // Version
    0,                            // Flags
    &CLSID_SelkieAsio,            // ReferenceGuid
    0,                            // PinDescriptorsCount
    0,                            // PinDescriptorSize
    nullptr,                      // PinDescriptors
    1,                            // CategoriesCount
    kControlCategories,           // Categories
    0,                            // NodeDescriptorsCount
    0,                            // NodeDescriptorSize
    nullptr,                      // NodeDescriptors
    0,                            // ConnectionsCount
    nullptr,                      // Connections
    nullptr,                      // ComponentId
};
