// The output side of the USB-MIDI codec: a byte stream written by a port is
// parsed into time-stamped messages that wait in the device port's queue
// until the 1 ms output scheduler takes them out one event packet at a time.
//
// SysEx data is never copied: a queued SysEx message holds chunks that point
// into the writer's buffer, which the writer keeps until the owner reports
// its release (ReleaseBuffer once per message that referred to it). Short
// messages travel in the message record itself. Packets built here carry no
// cable number; the transport adds it.
//
// Everything runs at DISPATCH_LEVEL or below and never waits. Locks, all
// in-stack queued spin locks: the writer lock before a part's lock or a pool
// lock; owner callbacks made under the writer lock take the router's locks
// after it. GetSourceState is asked before the writer lock.
#pragma once

#include <wdm.h>

class MidiOutPort;
class IMidiOutQueueOwner;

// A delay or due time for "nothing queued".
constexpr LONGLONG kNothingDue = 0x7FFFFFFFFFFFFFFFLL;

// A run of SysEx bytes inside a writer's buffer. Bytes other than F0, F7 and
// data bytes (real-time bytes that were queued on their own) are skipped
// when the run is sent.
struct SysExChunk {
    const UCHAR* Data;  // null once the buffer has been released
    ULONG Start;
    ULONG Position;  // next byte to send
    ULONG End;       // one past the run
    SysExChunk* Next;
};

// One queued message (pool tag kObjectPoolTag). For a complete short message
// Code, Status, Data1 and Data2 are the event packet without the cable; a
// SysEx message keeps up to two bytes carried over from an earlier packet in
// Status and Data1, their count in the code's low two bits.
struct MidiOutMessage {
    LONGLONG Time;  // due, 100-ns units on the performance-counter time base
    UCHAR Code;
    UCHAR Status;
    UCHAR Data1;
    UCHAR Data2;
    SysExChunk* Chunks;
    IMidiOutQueueOwner* Owner;
    MidiOutPort* Source;
    MidiOutMessage* Earlier;
    MidiOutMessage* Later;  // also chains the pool's free list
};

// Message codes besides the code index numbers of short messages.
constexpr UCHAR kMessageEmpty = 0xFF;         // no byte parsed yet
constexpr UCHAR kMessageAwaitsFirst = 0x91;   // status stored, first data byte expected
constexpr UCHAR kMessageAwaitsSecond = 0x92;  // second data byte expected
constexpr UCHAR kMessageDiscarding = 0x90;    // an undefined status byte: swallows data until the next status
constexpr UCHAR kMessageSysExOpen = 0x94;     // SysEx without its end yet (bit 0x10)
constexpr UCHAR kMessageSysExClosed = 0x84;   // SysEx ended by F7 or by another status byte
constexpr UCHAR kMessageOpenBit = 0x10;

// A writer's parse state across its writes (kept in its MidiOutPort).
struct MidiSourceState {
    UCHAR RunningStatus;      // 0 = none
    MidiOutMessage* Pending;  // left unfinished by the last write, still queued
};

// What queues and messages ask of their owner (the USB-MIDI interface).
// Slots in order.
class IMidiOutQueueOwner {
public:
    // A message became the earliest of its part: make sure the scheduler runs.
    virtual void Wake() = 0;  // 0
    // A message no longer refers to the writer's buffer.
    virtual void ReleaseBuffer(MidiOutPort* source, const UCHAR* buffer) = 0;  // 1
    // The writer's parse state, or null for a writer the owner does not know.
    virtual MidiSourceState* GetSourceState(MidiOutPort* source, const UCHAR* bytes, ULONG length) = 0;  // 2
    // `count` messages now refer to the buffer. E_OUTOFMEMORY when the
    // references cannot be recorded: the write must then not be queued.
    virtual HRESULT AddBufferReferences(MidiOutPort* source, ULONG count, const UCHAR* buffer) = 0;  // 3

protected:
    ~IMidiOutQueueOwner() = default;
};

// Message and chunk records, recycled for every queue of a device and freed
// only with the pool. Each list has its own lock.
class MidiNodePool {
public:
    MidiNodePool();
    ~MidiNodePool();
    MidiNodePool(const MidiNodePool&) = delete;
    MidiNodePool& operator=(const MidiNodePool&) = delete;

    // A reset message (code kMessageEmpty), or null without memory.
    MidiOutMessage* AllocMessage();
    // Releases the message's buffer references, gives its chunks back and
    // keeps the record for reuse. The message must not be queued.
    void ReleaseMessage(MidiOutMessage* message);
    SysExChunk* AllocChunk();
    void FreeChunks(SysExChunk* chain);

private:
    SysExChunk* m_FreeChunks = nullptr;
    MidiOutMessage* m_FreeMessages = nullptr;
    KSPIN_LOCK m_ChunkLock;
    KSPIN_LOCK m_MessageLock;
};

// One part of a queue, ordered by time; equal times keep their order. Its
// lock guards the links only and is held for single steps.
class MidiQueuePart {
public:
    MidiQueuePart();
    MidiOutMessage* First();
    MidiOutMessage* Next(MidiOutMessage* message);
    // 1 when the message became the earliest (or was queued already, and is
    // left as it is), 0 otherwise, E_INVALIDARG for null.
    HRESULT InsertByTime(MidiOutMessage* message);
    // With `free`, the message's buffers are released and its records go back
    // to the system, not to the pool.
    HRESULT Unlink(MidiOutMessage* message, bool free);
    // Teardown: releases and frees every message.
    void FreeQueueMessages();
    // Acquires and releases the part's lock once.
    void Touch();

private:
    MidiOutMessage* m_Earliest = nullptr;
    MidiOutMessage* m_Latest = nullptr;
    KSPIN_LOCK m_Lock;
};

// The queue of one output port of the device (pool tag kObjectPoolTag).
// Real-time messages (no chunks, status F8 and above) wait in a part of
// their own that the scheduler serves first, without the writer lock.
class MidiOutQueue {
public:
    MidiOutQueue(IMidiOutQueueOwner* owner, MidiNodePool* pool);
    // Releases and frees whatever is still queued.
    ~MidiOutQueue();
    MidiOutQueue(const MidiOutQueue&) = delete;
    MidiOutQueue& operator=(const MidiOutQueue&) = delete;

    // Parses and queues a written byte stream; every message of the call is
    // due at `time`. 1: queued SysEx messages refer to `bytes`, which the
    // writer keeps until their release is reported; 0: the writer may reuse
    // the bytes at once. E_INVALIDARG without owner or source, for a source
    // the owner does not know or for null bytes; E_OUTOFMEMORY when the
    // buffer references cannot be recorded (nothing of the call is queued).
    // Without memory for further records the rest of the call is dropped.
    HRESULT QueueOutBytes(LONGLONG time, const UCHAR* bytes, ULONG length, MidiOutPort* source);

    // The next packet due by `now` (the scheduler's time plus its
    // look-ahead), packet[0] = 0xFF for none; `delay` (100-ns units) until a
    // packet is due, 0 for "ask again now", kNothingDue when nothing is queued.
    HRESULT NextOutPacket(LONGLONG now, UCHAR packet[4], LONGLONG* delay);

    // The port goes: its SysEx and unfinished messages are removed and their
    // buffers released; its complete short messages are still sent.
    void RemoveSourceMessages(MidiOutPort* source);
    // The device is gone: every SysEx message is removed and freed with its
    // buffer references; short messages stay.
    void DropSysExMessages();
    void ClearOwner() { m_Owner = nullptr; }

    LONGLONG GetNextDueTime() const { return m_NextDueTime; }

private:
    class FinishedList;

    MidiOutMessage* NewMessage(LONGLONG time, MidiOutPort* source);
    void Discard(FinishedList* finished, const UCHAR* bytes, MidiSourceState* state);
    bool IsReady(const MidiOutMessage* message) const;
    MidiOutMessage* FirstReady();

    MidiQueuePart m_Main;
    MidiQueuePart m_RealTime;
    IMidiOutQueueOwner* m_Owner;
    MidiOutMessage* m_Current = nullptr;  // the SysEx whose packets are being sent
    LONGLONG m_NextDueTime = kNothingDue;
    KSPIN_LOCK m_WriterLock;
    MidiNodePool* m_Pool;
};

// The steps of the codec, exposed for their tests. Results of the parsers.
constexpr LONG kParseComplete = 0;
constexpr LONG kParseMore = 1;
constexpr LONG kParseError = -1;
constexpr LONG kParseNoMemory = -2;

bool IsMessageComplete(const MidiOutMessage* message);
LONG ParseOutMessage(MidiOutMessage* message, const UCHAR* bytes, ULONG length, ULONG* position, MidiSourceState* state,
                     SysExChunk** spare, MidiNodePool* pool);
// SysEx bytes available in the chain, counted up to `limit`.
ULONG CountSysExBytes(const SysExChunk* chunks, ULONG limit);
// Takes exactly n SysEx bytes (skipping any other byte) or none: n or 0.
ULONG TakeSysExBytes(SysExChunk* chunks, UCHAR* destination, ULONG n);
// The message's next packet; 1 while it has more to send, 0 when finished.
// The caller has set the packet to {0xFF, 0, 0, 0}.
LONG PackUsbMidiPacket(MidiOutMessage* message, UCHAR packet[4]);
