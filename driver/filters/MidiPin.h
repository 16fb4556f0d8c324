// The streaming pins of the MIDI filters. A MidiOutPin (render) owns a
// router output port and sends each frame's event to it; a MidiInPin
// (capture) owns a router input port and hands each received event to one
// empty frame, standard MIDI or DirectMusic as the pin was connected.
#pragma once

#include <ks.h>

#include "filters/MidiHost.h"
#include "midi/MidiPorts.h"

constexpr ULONG kMidiFormatStandard = 0;
constexpr ULONG kMidiFormatDirectMusic = 1;

// What both pin kinds share: the KS pin, the connection format, the router
// port index, the device.
class MidiPinBase {
public:
    MidiPinBase(PKSPIN pin, ULONG format);
    virtual ~MidiPinBase() = default;
    MidiPinBase(const MidiPinBase&) = delete;
    MidiPinBase& operator=(const MidiPinBase&) = delete;

    static MidiPinBase* FromKsPin(PKSPIN pin) {
        return pin != nullptr ? static_cast<MidiPinBase*>(pin->Context) : nullptr;
    }

    PKSPIN Pin() const { return m_Pin; }
    ULONG Format() const { return m_Format; }
    void SetPortIndex(LONG index) { m_PortIndex = index; }

protected:
    // The device is missing or past Started.
    bool IsDeviceGone() const { return m_Host == nullptr || m_Host->IsPastStarted(); }
    MidiRouter* Router() const;

    PKSPIN m_Pin;
    ULONG m_Format;
    LONG m_PortIndex = -1;
    MidiHost* m_Host;
};

class MidiInPin final : public MidiPinBase, public IMidiInPortOwner {
public:
    MidiInPin(PKSPIN pin, ULONG format);
    ~MidiInPin() override;

    void SetEventLimits(ULONG osVersion);

    // IMidiInPortOwner
    LONG TryDeliver(MidiInPort* port, LONGLONG time, const UCHAR* bytes, ULONG count, ULONG complete) override;
    void OnDataAvailable(MidiInPort* port) override;
    void OnPortConfigurationChanged(MidiInPort* port, ULONG generation) override;

    NTSTATUS Process();
    NTSTATUS SetDeviceState(KSSTATE to, KSSTATE from);
    // Passive level, from the pin's Process or its capture work item.
    void FillCaptureFrames(MidiInPort* port);

    // Bytes of one captured event that a frame takes at most.
    ULONG BytesPerEvent() const { return m_BytesPerEvent; }

    // A capture work item uses the pin and its port between BeginWork (any
    // IRQL up to dispatch level, while the pin is listed) and EndWork; null
    // when the pin has no port or is stopping. STOP waits for the last user,
    // so that neither the port nor the pin goes while a fill runs.
    MidiInPort* BeginWork();
    void EndWork();

private:
    NTSTATUS TakeCaptureFrames(ULONG limit);
    void CancelCaptureFrames();
    // Under the clone lock.
    NTSTATUS WriteCaptureEvent(PKSSTREAM_POINTER frame, LONGLONG time, const UCHAR* bytes, ULONG count, ULONG complete);
    void QueueCaptureWork(MidiInPort* port);
    static void CaptureWork(PDEVICE_OBJECT, PVOID context);
    // Passive level: lets work items at the port from now on, or shuts them
    // out and waits until none is left.
    void OpenWork();
    void ShutWork();

    // Written by the state changes, read by the router's deliveries on other
    // threads: release stores and acquire loads.
    MidiInPort* m_Port = nullptr;
    PIKSREFERENCECLOCK m_Clock = nullptr;
    LONGLONG m_StartTime = 0;
    ULONG m_BytesPerEvent = 0;
    ULONG m_EventsPerPass = 0;
    ULONG m_OsVersion = 0;
    volatile LONG m_Busy = 0;
    // Guards the clones between the fills, the router's deliveries and the
    // cancels: each empty frame takes exactly one event.
    KSPIN_LOCK m_CloneLock;
    // Whether work items may start (under the work lock), how many run
    // (interlocked, one more while they may start), and the event set when
    // the last one ends after a shut.
    KSPIN_LOCK m_WorkLock;
    bool m_WorkOpen = false;
    volatile LONG m_WorkUsers = 0;
    KEVENT m_WorkIdle;
};

class MidiOutPin final : public MidiPinBase, public IMidiOutPortOwner {
public:
    MidiOutPin(PKSPIN pin, ULONG format);
    ~MidiOutPin() override;

    // IMidiOutPortOwner
    void OnBufferReleased(MidiOutPort* port, const UCHAR* buffer) override;
    void OnPortConfigurationChanged(MidiOutPort* port, ULONG generation) override;

    NTSTATUS ProcessRender();
    NTSTATUS SetDeviceState(KSSTATE to, KSSTATE from);

private:
    void FlushRender();
    void ReleaseClones();

    MidiOutPort* m_Port = nullptr;
    // The event length and padded rest of the latest header, for a frame
    // that holds fewer bytes than a header.
    ULONG m_EventLength = 0;
    ULONG m_PaddedRest = 0;
    // Guards the clones between processing and the scheduler's releases.
    KSPIN_LOCK m_CloneLock;
};

extern const KSPIN_DISPATCH MidiCapturePinDispatch;
extern const KSPIN_DISPATCH MidiRenderPinDispatch;
