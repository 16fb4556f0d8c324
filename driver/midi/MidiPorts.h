// The ports between the device's MIDI ports and the driver's MIDI clients:
// a MidiOutPort for each client end that sends to the device, a MidiInPort
// for each client end that receives from it. A port's index is its position
// in the configuration's input or output list and its USB-MIDI cable number.
// Ports are created, listed, activated and destroyed by the MidiRouter on
// behalf of their owner, which is called back through its owner interface.
#pragma once

#include <wdm.h>

#include "midi/MidiInRing.h"
#include "midi/MidiOutQueue.h"

class MidiRouter;
class MidiOutPort;
class MidiInPort;

constexpr ULONG kMidiPortMarker = 0xABCD1234;

// Slots in order.
class IMidiOutPortOwner {
public:
    // No queued message refers to the buffer any more.
    virtual void OnBufferReleased(MidiOutPort* port, const UCHAR* buffer) = 0;         // 0
    virtual void OnPortConfigurationChanged(MidiOutPort* port, ULONG generation) = 0;  // 1

protected:
    ~IMidiOutPortOwner() = default;
};

// Slots in order. Called under the router's list lock at DISPATCH_LEVEL.
// `complete` is 1 for a whole short message (at most 3 bytes), 0 for a
// piece of SysEx data.
class IMidiInPortOwner {
public:
    // 0 when the owner has taken the data, anything else to have it stored in
    // the port's ring.
    virtual LONG TryDeliver(MidiInPort* port, LONGLONG time, const UCHAR* bytes, ULONG count, ULONG complete) = 0;  // 0
    // The ring went from not readable to readable.
    virtual void OnDataAvailable(MidiInPort* port) = 0;                               // 1
    virtual void OnPortConfigurationChanged(MidiInPort* port, ULONG generation) = 0;  // 2

protected:
    ~IMidiInPortOwner() = default;
};

// What both kinds of port hold. Their fields are the router's to change.
template <class Owner, class Port>
class MidiPort {
public:
    MidiPort(const MidiPort&) = delete;
    MidiPort& operator=(const MidiPort&) = delete;

    ULONG GetIndex() const { return m_Index; }
    LONG GetGeneration() const { return ReadAcquire(&m_Generation); }
    Owner* GetOwner() const { return m_Owner; }
    // The owner takes the router's new generation for its port, from
    // OnPortConfigurationChanged (under the router's list lock).
    void AdoptGeneration(ULONG generation) { WriteRelease(&m_Generation, LONG(generation)); }

protected:
    MidiPort(MidiRouter* router, Owner* owner, ULONG index) : m_Index(index), m_Router(router), m_Owner(owner) {
        KeInitializeSpinLock(&m_Lock);
    }
    ~MidiPort() {
        m_Generation = -1;
        m_Marker = 0;
        m_Active = 0;
    }

    friend class MidiRouter;

    // The router's configuration generation once listed: changed under the
    // router's list lock, read by a send without it.
    LONG m_Generation = -1;
    ULONG m_Index;           // also the port's cable number
    UCHAR m_Active = 0;      // under the port lock and the router's count lock
    ULONG m_Marker = kMidiPortMarker;
    KSPIN_LOCK m_Lock;
    MidiRouter* m_Router;
    Owner* m_Owner;
    Port* m_Next = nullptr;
};

// A writer's buffer that several queued messages refer to.
struct MidiBufferReference {
    const UCHAR* Buffer;
    volatile LONG Remaining;
    MidiBufferReference* Next;
};

class MidiOutPort final : public MidiPort<IMidiOutPortOwner, MidiOutPort> {
public:
    MidiOutPort(MidiRouter* router, IMidiOutPortOwner* owner, ULONG index);
    ~MidiOutPort();

    // Sends bytes due at `time` (100-ns units); the first send activates the
    // port. 1: queued SysEx messages refer to the bytes, which the caller
    // keeps until OnBufferReleased; 0: the caller may reuse them at once;
    // negative on failure (E_PENDING for a stale generation or a port beyond
    // the configuration; nothing is queued then).
    HRESULT Send(LONGLONG time, const UCHAR* bytes, ULONG length);

private:
    friend class MidiRouter;

    // The latest Send.
    LONGLONG m_LastTime = 0;
    const UCHAR* m_LastBuffer = nullptr;
    ULONG m_LastLength = 0;
    MidiSourceState m_State = {};  // guarded by the writer lock of the port's queue
    MidiBufferReference* m_ActiveReferences = nullptr;
    MidiBufferReference* m_FreeReferences = nullptr;
    KSPIN_LOCK m_ReferenceLock;
};

// Turns a raw MIDI byte stream into whole messages and SysEx pieces.
struct MidiByteParser {
    UCHAR Count;
    UCHAR Bytes[3];
    ULONG State;  // kParserIdle, kParserMessage, kParserSysEx
    UCHAR RunningStatus;
    MidiInPort* Port;
};

class MidiInPort final : public MidiPort<IMidiInPortOwner, MidiInPort> {
public:
    MidiInPort(MidiRouter* router, IMidiInPortOwner* owner, ULONG index);

    // Reads the oldest received event: bytes read; 0 with time 0 and
    // complete 0 when nothing is held; E_INVALIDARG when a short message does
    // not fit `maximum` (it stays for a larger read).
    LONG ReadEvent(LONGLONG* time, UCHAR* destination, ULONG maximum, ULONG* complete);
    bool HasData() { return m_Ring.HasData(); }
    // Receptions in progress and packets received; changed atomically.
    LONG GetBusyCount() const { return ReadAcquire(&m_Busy); }
    LONG GetReceivedCount() const { return ReadAcquire(&m_Received); }
    ULONG GetHeldEvents() { return m_Ring.GetEntryCount(); }

private:
    friend class MidiRouter;

    // Under the router's list lock, DISPATCH_LEVEL.
    void Receive(LONGLONG time, const UCHAR packet[4]);
    void DeliverOrStore(LONGLONG time, const UCHAR* bytes, ULONG count, bool complete);
    void ParseRawBytes(LONGLONG time, const UCHAR* bytes, ULONG count);

    MidiInRing m_Ring;
    MidiByteParser m_Parser = {};
    volatile LONG m_Busy = 0;
    volatile LONG m_Received = 0;
};
