// The control filter: the driver's private door for low-latency clients,
// declared in the device descriptor so that every started device has it. Each
// open handle is one ControlFilter carrying one client's state: its
// notification event and its audio stream. Its automation table holds the
// device, streaming and parameter property sets and three event sets.
#pragma once

#include <ks.h>

#include "control/ClientAudioStream.h"
#include "control/ClientMidi.h"
#include "control/ControlTypes.h"

class ControlHost;

class ControlFilter {
public:
    explicit ControlFilter(PKSFILTER filter);
    // Tears down the audio stream and drops the notification event.
    virtual ~ControlFilter();
    ControlFilter(const ControlFilter&) = delete;
    ControlFilter& operator=(const ControlFilter&) = delete;

    static ControlFilter* FromKsFilter(PKSFILTER filter) {
        return filter != nullptr ? static_cast<ControlFilter*>(filter->Context) : nullptr;
    }

    // The device; null when the device has no object.
    ControlHost* Host() const { return m_Host; }
    ClientAudioStream& AudioStream() { return m_AudioStream; }
    ClientMidi& Midi() { return m_Midi; }
    bool IsClientStreamRunning() const { return m_AudioStream.IsRunning(); }

    // Holds the event behind a client's handle (referenced for
    // EVENT_MODIFY_STATE from user mode); STATUS_UNSUCCESSFUL while a handle
    // is held. A handle whose reference failed stays held until the release.
    NTSTATUS SetNotificationEvent(ULONG64 handle, PFILE_OBJECT file);
    void ReleaseNotificationEvent();
    // Sets the event when one is held. Up to DISPATCH_LEVEL.
    void SignalNotificationEvent();

    static NTSTATUS Create(PKSFILTER filter, PIRP irp);
    static NTSTATUS Close(PKSFILTER filter, PIRP irp);

private:
    PKSFILTER m_Filter;
    ControlHost* m_Host;
    ULONG64 m_NotificationHandle = 0;
    PRKEVENT m_NotificationEvent = nullptr;
    PFILE_OBJECT m_NotificationFileObject = nullptr;
    // Guards the event object between a release and the device's signalling.
    KSPIN_LOCK m_NotificationLock;
    ClientAudioStream m_AudioStream;
    ClientMidi m_Midi;
};

extern const KSFILTER_DESCRIPTOR ControlFilterDescriptor;
