// The control filter: the driver's private door for low-latency clients.
// One ControlFilter per open handle. Its property sets come with the control
// filter proper; the instance list bookkeeping and the event sets are here.
#pragma once

#include <ks.h>

// {7B2E94D1-3C58-4A6F-B1E7-29D04D6B1F13}
DEFINE_GUID(KSPROPSETID_CtlDevice, 0x7B2E94D1, 0x3C58, 0x4A6F, 0xB1, 0xE7, 0x29, 0xD0, 0x4D, 0x6B, 0x1F, 0x13);
// {A4D17C39-E825-4B03-96FA-1C7E38B25D64}
DEFINE_GUID(KSPROPSETID_CtlStreaming, 0xA4D17C39, 0xE825, 0x4B03, 0x96, 0xFA, 0x1C, 0x7E, 0x38, 0xB2, 0x5D, 0x64);
// {C86F2A05-4D91-4E7B-8A32-F50B19D6E7C8}
DEFINE_GUID(KSPROPSETID_CtlParameter, 0xC86F2A05, 0x4D91, 0x4E7B, 0x8A, 0x32, 0xF5, 0x0B, 0x19, 0xD6, 0xE7, 0xC8);
// {1E5B8D72-A6C4-4F39-BD08-7352C9E4A1F6}
DEFINE_GUID(KSPROPSETID_CtlMidi, 0x1E5B8D72, 0xA6C4, 0x4F39, 0xBD, 0x08, 0x73, 0x52, 0xC9, 0xE4, 0xA1, 0xF6);
// The ASIO class identifier {5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}: the
// control filter's reference GUID.
DEFINE_GUID(CLSID_SelkieAsio, 0x5C1A7E20, 0x93B4, 0x4D6F, 0xA2, 0xE8, 0x0B, 0x7D, 0x4C, 0x9F, 0x1E, 0x36);

// Event ids within the sets of the same GUIDs.
constexpr ULONG KSEVENT_CTLDEVICE_CHANGED = 0;
constexpr ULONG KSEVENT_CTLPARAMETER_CHANGED = 0;
constexpr ULONG KSEVENT_CTLMIDI_NOTIFY = 0;

class ControlFilter {
public:
    explicit ControlFilter(PKSFILTER filter) : m_Filter(filter) {}
    virtual ~ControlFilter();

    static ControlFilter* FromKsFilter(PKSFILTER filter) {
        return filter != nullptr ? static_cast<ControlFilter*>(filter->Context) : nullptr;
    }

    // The event set when the device stops or is surprise-removed; null when
    // the client has handed none.
    PRKEVENT GetNotificationEvent() const { return m_NotificationEvent; }
    // Stands in for the client audio stream until it exists: no client
    // stream runs.
    bool IsClientStreamRunning() const { return false; }

    // Holds a referenced event object as the instance's notification event;
    // STATUS_UNSUCCESSFUL when one is held already.
    NTSTATUS AttachNotificationEvent(PRKEVENT event);
    void ReleaseNotificationEvent();

    static NTSTATUS Create(PKSFILTER filter, PIRP irp);
    static NTSTATUS Close(PKSFILTER filter, PIRP irp);

private:
    PKSFILTER m_Filter;
    ULONG64 m_NotificationHandle = 0;
    PRKEVENT m_NotificationEvent = nullptr;
    PFILE_OBJECT m_NotificationFileObject = nullptr;
};

extern const KSFILTER_DESCRIPTOR ControlFilterDescriptor;
