// The ring of received MIDI events of one input port: 256 entries, of which
// at most 255 are held (read = write means empty); a full ring drops its
// oldest entry for the new data. A short message lives in its entry, SysEx
// data in the entry's SysExBuffer, so SysEx of any length needs no large
// allocation. Callable at DISPATCH_LEVEL; the ring lock guards the entries.
#pragma once

#include <wdm.h>

#include "midi/ByteChunkQueue.h"

struct MidiInEvent {
    LONGLONG Time;  // 100-ns units: the packet that opened the entry
    UCHAR Length;   // short message
    UCHAR Bytes[3];
    SysExBuffer* SysEx;
};

class MidiInRing {
public:
    static constexpr ULONG kEntries = 256;

    MidiInRing();
    ~MidiInRing();
    MidiInRing(const MidiInRing&) = delete;
    MidiInRing& operator=(const MidiInRing&) = delete;

    // Stores a whole short message (complete, at most 3 bytes) or a piece of
    // SysEx data; the entries now held, E_INVALIDARG for null bytes or a count
    // of 0, E_OUTOFMEMORY when the data could not be stored.
    LONG RingWrite(LONGLONG time, const UCHAR* bytes, ULONG count, bool complete);
    // Reads the oldest entry: the bytes read, E_FAIL on an empty ring,
    // E_INVALIDARG when a short message does not fit (it stays). `complete`
    // is 1 for a short message, 0 for SysEx data.
    LONG RingRead(LONGLONG* time, UCHAR* destination, ULONG maximum, ULONG* complete);
    // Whether a read would return bytes.
    bool HasData();
    // Whether the ring holds no entry at all.
    bool IsEmpty();
    ULONG GetEntryCount();
    void RingDrain();

private:
    ULONG Count() const { return (m_Write + kEntries - m_Read) % kEntries; }
    MidiInEvent* NewEntry(LONGLONG time);
    static void ClearEntry(MidiInEvent* entry);
    static HRESULT StoreEvent(MidiInEvent* entry, const UCHAR* bytes, ULONG count, bool complete);

    MidiInEvent m_Events[kEntries] = {};
    ULONG m_Read = 0;
    ULONG m_Write = 0;
    KSPIN_LOCK m_Lock;
};
