/*
 * Buffers received MIDI input in a fixed circular array of entries under one queued spin lock. An
 * entry holds either a short complete message inline or a SysExBuffer gathering SysEx data over
 * several writes. RingWrite extends or appends the newest entry, dropping the oldest when full,
 * and RingRead hands out the oldest and retires it once consumed. One slot always stays unused, so
 * equal indices mean empty.
 */
#include "midi/MidiInRing.h"

#include "core/LockGuards.h"
#include "core/PoolObject.h"
#include "midi/UsbMidiCodec.h"

MidiInRing::MidiInRing() {
    KeInitializeSpinLock(&m_Lock);
}

MidiInRing::~MidiInRing() {
    RingDrain();
    for (MidiInEvent& entry : m_Events) {
        ClearEntry(&entry);
    }
}

void MidiInRing::ClearEntry(MidiInEvent* entry) {
    DeletePoolObject(entry->SysEx, kObjectPoolTag);
    // Zeroing also nulls SysEx, which StoreEvent and RingWrite read as an entry without SysEx
    // data.
    RtlZeroMemory(entry, sizeof(*entry));
}

// Under the ring lock: the entry at the write index, the oldest dropped first
// when the ring is full.
MidiInEvent* MidiInRing::NewEntry(LONGLONG time) {
    // Full when the write index sits just behind the read index; e.g. read 3 and write 2 clear
    // entry 3 and move read to 4, modulo kEntries.
    if ((m_Write + 1) % kEntries == m_Read) {
        ClearEntry(&m_Events[m_Read]);
        m_Read = (m_Read + 1) % kEntries;
    }
    MidiInEvent* entry = &m_Events[m_Write];
    ClearEntry(entry);
    m_Write = (m_Write + 1) % kEntries;
    entry->Time = time;
    return entry;
}

HRESULT MidiInRing::StoreEvent(MidiInEvent* entry, const UCHAR* bytes, ULONG count, bool complete) {
    if (bytes == nullptr || count == 0) {
        return E_INVALIDARG;
    }
    // Only a complete message that fits Bytes, in an entry with no SysEx buffer, is kept inline; a
    // longer complete message goes to a SysEx buffer.
    if (complete && count <= sizeof(entry->Bytes) && entry->SysEx == nullptr) {
        entry->Length = UCHAR(count);
        RtlCopyMemory(entry->Bytes, bytes, count);
        return S_OK;
    }
    if (entry->SysEx == nullptr) {
        entry->SysEx = NewPoolObject<SysExBuffer>(kObjectPoolTag);
        if (entry->SysEx == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    // A write that stores nothing, including one refused at the buffer's limit, is reported as out
    // of memory.
    return entry->SysEx->Write(bytes, count) > 0 ? S_OK : E_OUTOFMEMORY;
}

LONG MidiInRing::RingWrite(LONGLONG time, const UCHAR* bytes, ULONG count, bool complete) {
    if (bytes == nullptr || count == 0) {
        return E_INVALIDARG;
    }
    QueuedSpinLockGuard guard(&m_Lock);
    MidiInEvent* newest = Count() > 0 ? &m_Events[(m_Write + kEntries - 1) % kEntries] : nullptr;
    MidiInEvent* entry = nullptr;
    if (complete) {
        if (newest != nullptr && newest->SysEx != nullptr && newest->SysEx->IsEmpty()) {
            // A SysEx entry read to its last byte gives way to the message.
            ClearEntry(newest);
            entry = newest;
            entry->Time = time;
        }
    } else if (newest != nullptr && newest->SysEx != nullptr && (bytes[0] != kSysExStart || newest->SysEx->IsEmpty())) {
        entry = newest;  // the SysEx goes on; its time stays
    }
    // A fresh entry is taken for a complete message with no drained SysEx to reuse, and for SysEx
    // data when the newest entry is short, or starts with F0 while the newest SysEx still holds
    // unread bytes.
    const bool fresh = entry == nullptr;
    if (fresh) {
        entry = NewEntry(time);
    }
    const HRESULT stored = StoreEvent(entry, bytes, count, complete);
    if (FAILED(stored)) {
        if (fresh) {
            // No empty entry stays behind for a reader.
            m_Write = (m_Write + kEntries - 1) % kEntries;
            ClearEntry(entry);
        }
        return stored;
    }
    // Success returns the number of entries held, not the bytes stored.
    return LONG(Count());
}

LONG MidiInRing::RingRead(LONGLONG* time, UCHAR* destination, ULONG maximum, ULONG* complete) {
    QueuedSpinLockGuard guard(&m_Lock);
    if (Count() == 0) {
        return E_FAIL;
    }
    if (destination == nullptr && maximum > 0) {
        return E_INVALIDARG;
    }
    MidiInEvent* entry = &m_Events[m_Read];
    *time = entry->Time;
    *complete = 1;
    bool retire;
    LONG result;
    if (entry->SysEx == nullptr) {
        // A short message is never split: too small a destination fails and the entry stays for a
        // later read.
        if (maximum < entry->Length) {
            return E_INVALIDARG;
        }
        RtlCopyMemory(destination, entry->Bytes, entry->Length);
        result = entry->Length;
        retire = true;
    } else {
        *complete = 0;
        result = LONG(entry->SysEx->Read(destination, maximum));
        // An unended SysEx waits for more unless it is drained and newer
        // entries wait behind it.
        retire = entry->SysEx->EndRead() || (entry->SysEx->IsEmpty() && Count() > 1);
    }
    if (retire) {
        ClearEntry(entry);
        m_Read = (m_Read + 1) % kEntries;
    }
    return result;
}

bool MidiInRing::HasData() {
    QueuedSpinLockGuard guard(&m_Lock);
    if (Count() == 0) {
        return false;
    }
    const MidiInEvent& oldest = m_Events[m_Read];
    // A drained SysEx at the head counts as no data until RingRead retires it.
    return oldest.SysEx == nullptr || !oldest.SysEx->IsEmpty();
}

bool MidiInRing::IsEmpty() {
    QueuedSpinLockGuard guard(&m_Lock);
    return Count() == 0;
}

ULONG MidiInRing::GetEntryCount() {
    QueuedSpinLockGuard guard(&m_Lock);
    return Count();
}

void MidiInRing::RingDrain() {
    QueuedSpinLockGuard guard(&m_Lock);
    while (Count() > 0) {
        ClearEntry(&m_Events[m_Read]);
        m_Read = (m_Read + 1) % kEntries;
    }
}
