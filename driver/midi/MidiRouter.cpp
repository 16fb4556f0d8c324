/*
 * Routes MIDI between one device interface and the ports that owners open on it: Send hands an out
 * port's bytes to the interface's WriteMidi, DeliverInput fans each received packet out to the
 * active in ports of its cable, and OnConfiguration stores a new configuration and reports it to
 * active ports whose generation differs. Ports sit on two newest-first singly linked lists under
 * the list lock, while each port's active flag and the two active counts change together under the
 * count lock and then the port's lock; when their sum leaves or returns to 0 the interface is
 * woken. A buffer that several queued messages share gets a per-port reference record whose last
 * release calls the owner's OnBufferReleased and puts the record on the port's free list.
 */
#include "midi/MidiRouter.h"

#include "core/LockGuards.h"
#include "core/PoolObject.h"

MidiRouter::MidiRouter(IMidiDeviceInterface* midiInterface) : m_Interface(midiInterface) {
    KeInitializeSpinLock(&m_ListLock);
    KeInitializeSpinLock(&m_CountLock);
    KeInitializeSpinLock(&m_ConfigurationLock);
    // All ones until a configuration is copied: ports created meanwhile carry it, and DeliverInput
    // turns away input stamped with any other generation.
    m_Configuration.Generation = ~0u;
    m_Interface->SetRouter(this);
    MidiConfiguration copy;
    // The interface is asked outside any lock; only the assignment runs under the configuration
    // lock.
    if (SUCCEEDED(m_Interface->CopyMidiConfiguration(&copy))) {
        QueuedSpinLockGuard guard(&m_ConfigurationLock);
        m_Configuration = copy;
    }
}

MidiRouter::~MidiRouter() {
    // Cleared only while the interface still names this router, so a router registered after it
    // stays hooked up.
    if (m_Interface != nullptr && m_Interface->GetRouter() == this) {
        m_Interface->SetRouter(nullptr);
    }
    // Owners destroy their ports before the device goes; whatever is left
    // is freed without callbacks.
    FreePorts(&m_OutPorts);
    FreePorts(&m_InPorts);
}

template <class Port>
void MidiRouter::FreePorts(Port** list) {
    while (*list != nullptr) {
        Port* port = *list;
        *list = port->m_Next;
        // The head has already moved past the port, so the loop never reads m_Next of a deleted
        // port.
        DeletePoolObject(port, kObjectPoolTag);
    }
}

ULONG MidiRouter::Generation() {
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    return m_Configuration.Generation;
}

void MidiRouter::GetConfiguration(MidiConfiguration* configuration) {
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    *configuration = m_Configuration;
}

// ---------------------------------------------------------------- ports

// Under the list lock the port goes to the head of its list and takes the
// router's generation (read before, under its own lock).
template <class Port, class Owner>
Port* MidiRouter::CreatePort(Port** list, Owner* owner, ULONG index) {
    // A null owner is refused before anything is allocated or listed.
    if (owner == nullptr) {
        return nullptr;
    }
    auto* port = NewPoolObject<Port>(kObjectPoolTag, this, owner, index);
    if (port == nullptr) {
        return nullptr;
    }
    // Reading it before the list lock is taken keeps the configuration lock from nesting inside
    // it.
    const ULONG generation = Generation();
    QueuedSpinLockGuard guard(&m_ListLock);
    port->m_Next = *list;
    *list = port;
    port->m_Generation = LONG(generation);
    return port;
}

// Under the list lock.
template <class Port>
void MidiRouter::UnlinkPort(Port** list, Port* port) {
    // Walking the links by address unlinks the head and inner ports the same way; a port not on
    // the list leaves it unchanged.
    for (Port** link = list; *link != nullptr; link = &(*link)->m_Next) {
        if (*link == port) {
            *link = port->m_Next;
            break;
        }
    }
}

// Under the list lock.
template <class Port>
void MidiRouter::ReportConfiguration(Port* list, ULONG generation) {
    for (Port* port = list; port != nullptr; port = port->m_Next) {
        // Inactive ports, ports already at this generation and ownerless ones are skipped;
        // m_Generation itself is not changed here.
        if (IsPortActive(port) && ULONG(port->m_Generation) != generation && port->m_Owner != nullptr) {
            port->m_Owner->OnPortConfigurationChanged(port, generation);
        }
    }
}

MidiOutPort* MidiRouter::CreateOutPort(IMidiOutPortOwner* owner, ULONG index) {
    return CreatePort(&m_OutPorts, owner, index);
}

MidiInPort* MidiRouter::CreateInPort(IMidiInPortOwner* owner, ULONG index) {
    return CreatePort(&m_InPorts, owner, index);
}

// Example: with one active in port and no active out port, activating an out port takes the sum
// from 1 to 2 and returns false; deactivating the in port takes it to 1, also false; deactivating
// the out port then reaches 0 and returns true.
bool MidiRouter::SetActive(UCHAR* flag, PKSPIN_LOCK portLock, LONG* count, bool active, bool* changed) {
    QueuedSpinLockGuard counts(&m_CountLock);
    QueuedSpinLockGuard portGuard(portLock);
    *changed = (*flag != 0) != active;
    if (!*changed) {
        return false;
    }
    const LONG before = m_ActiveOut + m_ActiveIn;
    *flag = active ? 1 : 0;
    *count += active ? 1 : -1;
    const LONG after = m_ActiveOut + m_ActiveIn;
    return (before == 0) != (after == 0);
}

// A null port answers 1, like a port that was already inactive.
LONG MidiRouter::DeactivateOutPort(MidiOutPort* port) {
    if (port == nullptr) {
        return 1;
    }
    bool changed = false;
    if (SetActive(&port->m_Active, &port->m_Lock, &m_ActiveOut, false, &changed)) {
        m_Interface->Wake();
    }
    // Inverted from SetInPortActive: 0 here means the port did go inactive.
    return changed ? 0 : 1;
}

LONG MidiRouter::SetInPortActive(MidiInPort* port, bool active) {
    // A null port answers 0, as if nothing changed.
    if (port == nullptr) {
        return 0;
    }
    bool changed = false;
    if (SetActive(&port->m_Active, &port->m_Lock, &m_ActiveIn, active, &changed)) {
        m_Interface->Wake();
    }
    return changed ? 1 : 0;
}

bool MidiRouter::IsPortActive(MidiOutPort* port) {
    QueuedSpinLockGuard guard(&port->m_Lock);
    return port->m_Active != 0;
}

bool MidiRouter::IsPortActive(MidiInPort* port) {
    QueuedSpinLockGuard guard(&port->m_Lock);
    return port->m_Active != 0;
}

void MidiRouter::DestroyOutPort(MidiOutPort* port) {
    // Null or a pointer without kMidiPortMarker is ignored.
    if (port == nullptr || port->m_Marker != kMidiPortMarker) {
        return;
    }
    DeactivateOutPort(port);
    // Queues are purged while the port is still listed, because the buffer releases this triggers
    // reach the owner only through ReleaseBuffer, which looks the port up on the list. Counting i
    // down from the count handles a count of 0 without wrapping.
    for (ULONG i = m_Interface->GetOutputQueueCount(); i-- > 0;) {
        if (MidiOutQueue* queue = m_Interface->GetOutputQueue(i)) {
            queue->RemoveSourceMessages(port);
        }
    }
    {
        QueuedSpinLockGuard list(&m_ListLock);
        UnlinkPort(&m_OutPorts, port);
    }
    DeletePoolObject(port, kObjectPoolTag);
}

void MidiRouter::DestroyInPort(MidiInPort* port) {
    if (port == nullptr || port->m_Marker != kMidiPortMarker) {
        return;
    }
    // Deactivation comes first, so the router's counts drop before the port leaves the list.
    SetInPortActive(port, false);
    {
        QueuedSpinLockGuard list(&m_ListLock);
        UnlinkPort(&m_InPorts, port);
        port->m_Owner = nullptr;
        port->m_Next = nullptr;
    }
    // The ring is drained only after unlinking, when DeliverInput can no longer add to it.
    port->m_Ring.RingDrain();
    DeletePoolObject(port, kObjectPoolTag);
}

HRESULT MidiRouter::Send(MidiOutPort* port, LONGLONG time, const UCHAR* bytes, ULONG length) {
    if (port == nullptr || port->m_Marker != kMidiPortMarker) {
        return E_INVALIDARG;
    }
    // The last time, buffer and length are recorded before the write, outside the port's lock.
    port->m_LastTime = time;
    port->m_LastBuffer = bytes;
    port->m_LastLength = length;
    bool changed = false;
    // The first Send makes an out port active, and it stays active until DeactivateOutPort or
    // DestroyOutPort; the wake happens only when the router's sum left 0.
    if (SetActive(&port->m_Active, &port->m_Lock, &m_ActiveOut, true, &changed)) {
        m_Interface->Wake();
    }
    // The port's own generation goes with the write, so the interface can judge a port created
    // under an older configuration stale, and the port is passed as the source that queued
    // messages and ReleaseBuffer later refer to.
    return m_Interface->WriteMidi(ULONG(port->GetGeneration()), port->m_Index, time, bytes, length, port);
}

// ---------------------------------------------------------------- IMidiRouter

void MidiRouter::OnConfiguration(const MidiConfiguration& configuration) {
    {
        // The configuration lock is released before the list lock is taken, keeping the two from
        // nesting.
        QueuedSpinLockGuard guard(&m_ConfigurationLock);
        m_Configuration = configuration;
    }
    QueuedSpinLockGuard list(&m_ListLock);
    ReportConfiguration(m_OutPorts, configuration.Generation);
    ReportConfiguration(m_InPorts, configuration.Generation);
}

LONG MidiRouter::DeliverInput(ULONG generation, LONGLONG time, ULONG cable, const UCHAR packet[4]) {
    // Returns -1 without walking the list when no port in either direction is active or the packet
    // carries another generation; otherwise 0, whether or not any port took the packet.
    if (!IsAnyPortActive() || generation != Generation()) {
        return -1;
    }
    QueuedSpinLockGuard list(&m_ListLock);
    for (MidiInPort* port = m_InPorts; port != nullptr; port = port->m_Next) {
        // A listed port whose generation differs is told of the change instead of receiving,
        // whether or not it is active.
        if (ULONG(port->m_Generation) != generation) {
            if (port->m_Owner != nullptr) {
                port->m_Owner->OnPortConfigurationChanged(port, generation);
            }
        } else if (port->m_Index == cable && IsPortActive(port)) {
            port->Receive(time, packet);
        }
    }
    return 0;
}

bool MidiRouter::IsAnyPortActive() {
    QueuedSpinLockGuard counts(&m_CountLock);
    return m_ActiveOut + m_ActiveIn > 0;
}

MidiOutPort* MidiRouter::FindOutPort(const MidiOutPort* source) const {
    // Only addresses are compared and source is never dereferenced, so a pointer to a port no
    // longer listed yields null.
    for (MidiOutPort* port = m_OutPorts; port != nullptr; port = port->m_Next) {
        if (port == source) {
            return port;
        }
    }
    return nullptr;
}

void MidiRouter::ReleaseBuffer(MidiOutPort* source, const UCHAR* buffer) {
    QueuedSpinLockGuard list(&m_ListLock);
    MidiOutPort* port = FindOutPort(source);
    // A release for an unlisted or ownerless port is dropped.
    if (port == nullptr || port->m_Owner == nullptr) {
        return;
    }
    MidiBufferReference* record = nullptr;
    {
        QueuedSpinLockGuard references(&port->m_ReferenceLock);
        for (record = port->m_ActiveReferences; record != nullptr; record = record->Next) {
            if (record->Buffer == buffer) {
                break;
            }
        }
    }
    // Example: a buffer registered with count 3 has Remaining 3; the first two releases bring it
    // to 2 and 1 and return, the third reaches 0. A buffer with no record goes straight to the
    // owner.
    if (record != nullptr && InterlockedDecrement(&record->Remaining) > 0) {
        return;
    }
    // The owner is called before the record is unlinked; the spent record is wiped and kept on the
    // port's free list for reuse rather than freed.
    port->m_Owner->OnBufferReleased(port, buffer);
    if (record != nullptr) {
        QueuedSpinLockGuard references(&port->m_ReferenceLock);
        for (MidiBufferReference** link = &port->m_ActiveReferences; *link != nullptr; link = &(*link)->Next) {
            if (*link == record) {
                *link = record->Next;
                break;
            }
        }
        record->Buffer = nullptr;
        record->Next = port->m_FreeReferences;
        port->m_FreeReferences = record;
    }
}

HRESULT MidiRouter::AddBufferReferences(MidiOutPort* source, ULONG count, const UCHAR* buffer) {
    // A count of 0 or 1 needs no record, because ReleaseBuffer treats a buffer without one as
    // released at its first release.
    if (count <= 1) {
        return S_OK;  // the first release is the last
    }
    QueuedSpinLockGuard list(&m_ListLock);
    MidiOutPort* port = FindOutPort(source);
    if (port == nullptr) {
        return E_INVALIDARG;
    }
    MidiBufferReference* record;
    {
        QueuedSpinLockGuard references(&port->m_ReferenceLock);
        // A record from this port's free list is preferred; only when that list is empty is a
        // nonpaged one allocated, and failure returns E_OUTOFMEMORY with nothing recorded.
        record = port->m_FreeReferences;
        if (record != nullptr) {
            port->m_FreeReferences = record->Next;
        }
    }
    if (record == nullptr) {
        record = static_cast<MidiBufferReference*>(
            ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MidiBufferReference), kObjectPoolTag));
        if (record == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    record->Buffer = buffer;
    record->Remaining = LONG(count);
    // The record goes to the head of the active list; the guard holds the reference lock until
    // return.
    QueuedSpinLockGuard references(&port->m_ReferenceLock);
    record->Next = port->m_ActiveReferences;
    port->m_ActiveReferences = record;
    return S_OK;
}

MidiSourceState* MidiRouter::GetSourceState(MidiOutPort* source) {
    QueuedSpinLockGuard list(&m_ListLock);
    MidiOutPort* port = FindOutPort(source);
    // Null for a port not on the list; otherwise the state stored inside the port.
    return port != nullptr ? &port->m_State : nullptr;
}
