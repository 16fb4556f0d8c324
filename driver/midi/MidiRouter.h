// The per-device MIDI router (pool tag kObjectPoolTag): the lists of open
// ports, the delivery of every received packet to the input ports of its
// cable, the count of active ports that keeps the engine's MIDI side
// running, and the record of which writers' buffers queued messages still
// refer to.
//
// Locks, all in-stack queued spin locks: an output queue's writer lock before
// the list lock; the list lock before a port's lock, ring lock or reference
// lock; the count lock before a port's lock; the configuration lock alone.
// Owner callbacks of input ports (TryDeliver, OnDataAvailable,
// OnPortConfigurationChanged) and OnBufferReleased run under the list lock
// at DISPATCH_LEVEL, so no delivery reaches a port after it is unlinked.
#pragma once

#include <wdm.h>

#include "core/DeviceConfiguration.h"
#include "midi/MidiDeviceInterface.h"
#include "midi/MidiPorts.h"

class MidiRouter final : public IMidiRouter {
public:
    // Registers itself as the interface's router and copies its configuration.
    explicit MidiRouter(IMidiDeviceInterface* midiInterface);
    // Clears the interface's pointer to it first; frees ports still open.
    ~MidiRouter();
    MidiRouter(const MidiRouter&) = delete;
    MidiRouter& operator=(const MidiRouter&) = delete;

    // A new inactive port carrying the router's generation; null without
    // memory or owner (nothing is listed then).
    MidiOutPort* CreateOutPort(IMidiOutPortOwner* owner, ULONG index);
    MidiInPort* CreateInPort(IMidiInPortOwner* owner, ULONG index);
    // The port's SysEx and unfinished messages leave the queues with their
    // buffers released; its complete short messages are still sent.
    void DestroyOutPort(MidiOutPort* port);
    void DestroyInPort(MidiInPort* port);
    // 1 when the port was already inactive, else 0.
    LONG DeactivateOutPort(MidiOutPort* port);
    // 0 when the flag already had the value, else 1.
    LONG SetInPortActive(MidiInPort* port, bool active);
    bool IsPortActive(MidiOutPort* port);
    bool IsPortActive(MidiInPort* port);
    // MidiOutPort::Send.
    HRESULT Send(MidiOutPort* port, LONGLONG time, const UCHAR* bytes, ULONG length);

    void OnConfiguration(const MidiConfiguration& configuration) override;                            // 0
    LONG DeliverInput(ULONG generation, LONGLONG time, ULONG cable, const UCHAR packet[4]) override;  // 1
    bool IsAnyPortActive() override;                                                                  // 2
    void ReleaseBuffer(MidiOutPort* source, const UCHAR* buffer) override;                            // 3
    HRESULT AddBufferReferences(MidiOutPort* source, ULONG count, const UCHAR* buffer) override;      // 4
    MidiSourceState* GetSourceState(MidiOutPort* source) override;                                    // 5

    void GetConfiguration(MidiConfiguration* configuration);

private:
    ULONG Generation();
    // Under the list lock: the listed port that is `source`, or null.
    MidiOutPort* FindOutPort(const MidiOutPort* source) const;
    // Changes a port's flag and the active counts; true when their sum left
    // or returned to 0, so that the engine must look at its MIDI side.
    bool SetActive(UCHAR* flag, PKSPIN_LOCK portLock, LONG* count, bool active, bool* changed);
    template <class Port, class Owner>
    Port* CreatePort(Port** list, Owner* owner, ULONG index);
    template <class Port>
    void UnlinkPort(Port** list, Port* port);
    template <class Port>
    void ReportConfiguration(Port* list, ULONG generation);
    template <class Port>
    static void FreePorts(Port** list);

    MidiConfiguration m_Configuration{};
    IMidiDeviceInterface* m_Interface;
    MidiInPort* m_InPorts = nullptr;  // newest first
    MidiOutPort* m_OutPorts = nullptr;
    LONG m_ActiveOut = 0;
    LONG m_ActiveIn = 0;
    KSPIN_LOCK m_ListLock;
    KSPIN_LOCK m_CountLock;
    KSPIN_LOCK m_ConfigurationLock;
};
