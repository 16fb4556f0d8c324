/*
 * Parses each writer's MIDI byte stream into time-stamped messages and hands them out one
 * four-byte event packet at a time. QueueOutBytes drives ParseOutMessage and ParseSysEx, which
 * fill a short message's Code, Status and Data fields or attach SysExChunk records pointing into
 * the writer's buffer. Finished messages collect in a FinishedList, the owner records one buffer
 * reference per message, and then each message is inserted by time into the real-time or main
 * MidiQueuePart. NextOutPacket serves the real-time part first, then continues m_Current or starts
 * the first ready main message, packing with PackUsbMidiPacket. Spent records go back to the
 * shared MidiNodePool; an unfinished message stays queued as the source's Pending and is continued
 * by its next write.
 */
#include "midi/MidiOutQueue.h"

#include "core/LockGuards.h"
#include "core/PoolTags.h"
#include "midi/UsbMidiCodec.h"

namespace {

// Real-time bytes left inside a SysEx run fail this test, so counting and taking skip them.
bool IsSysExByte(UCHAR byte) {
    return byte < 0x80 || byte == kSysExStart || byte == kSysExEnd;
}

// Bytes carried in the message's carry area: the code's low two bits when
// its bits 2 and 3 read 01.
ULONG CarriedCount(UCHAR code) {
    // Example: kMessageSysExOpen 0x94 and kMessageSysExClosed 0x84 both read 01 in bits 2 and 3,
    // so they carry 0. After one carried byte the closed code becomes 0x85, which carries 1.
    return (code & 0x0C) == 0x04 ? code & 3u : 0u;
}

// Clearing kMessageOpenBit turns 0x94 into 0x84, which is how every path closes a SysEx.
bool IsOpen(const MidiOutMessage* message) {
    return message->Chunks != nullptr && (message->Code & kMessageOpenBit) != 0;
}

// Walks the whole chain and returns null for an empty one.
SysExChunk* LastChunk(SysExChunk* chunk) {
    while (chunk != nullptr && chunk->Next != nullptr) {
        chunk = chunk->Next;
    }
    return chunk;
}

// Whether the message holds a chunk of this writer's buffer: chunks are
// appended per buffer, so only the last one can be.
bool RefersTo(MidiOutMessage* message, const UCHAR* bytes) {
    // QueueOutBytes counts one buffer reference per message that passes this test, however many
    // chunks it holds.
    const SysExChunk* last = LastChunk(message->Chunks);
    return last != nullptr && last->Data == bytes;
}

// QueueOutBytes allocates the spare before parsing, so ParseSysEx reaches the pool only when no
// spare was preallocated; an unused spare is freed at the end of the write.
SysExChunk* TakeSpare(SysExChunk** spare, MidiNodePool* pool) {
    SysExChunk* chunk = *spare;
    *spare = nullptr;
    return chunk != nullptr ? chunk : pool->AllocChunk();
}

// Releases every chunk whose bytes have all been sent, from the first on;
// with `keepLast` the last chunk is left alone (its writer may continue).
void ReleaseSentChunks(MidiOutMessage* message, bool keepLast) {
    // Stops at the first chunk with bytes still unsent. The chunk records stay in the chain with
    // Data null, and CountSysExBytes and later release loops skip them.
    for (SysExChunk* chunk = message->Chunks; chunk != nullptr && chunk->Position >= chunk->End; chunk = chunk->Next) {
        if (keepLast && chunk->Next == nullptr) {
            break;
        }
        if (chunk->Data != nullptr && message->Owner != nullptr) {
            message->Owner->ReleaseBuffer(message->Source, chunk->Data);
        }
        chunk->Data = nullptr;
    }
}

// Unlike MidiNodePool::ReleaseMessage, this hands the chunk and message records back to the system
// allocator. Buffer references are still released through the message's own Owner.
void FreeMessageToSystem(MidiOutMessage* message) {
    SysExChunk* chunk = message->Chunks;
    while (chunk != nullptr) {
        SysExChunk* next = chunk->Next;
        if (chunk->Data != nullptr && message->Owner != nullptr) {
            message->Owner->ReleaseBuffer(message->Source, chunk->Data);
        }
        ExFreePoolWithTag(chunk, kObjectPoolTag);
        chunk = next;
    }
    ExFreePoolWithTag(message, kObjectPoolTag);
}

// A message already due gives 0, which NextOutPacket's caller reads as "ask again now".
LONGLONG DelayUntil(LONGLONG time, LONGLONG now) {
    return time > now ? time - now : 0;
}

LONGLONG Min(LONGLONG a, LONGLONG b) {
    return a < b ? a : b;
}

// Scans a SysEx run from the position. A message that is still empty starts
// the SysEx at its F0; a writer's next buffer gets a chunk of its own.
LONG ParseSysEx(MidiOutMessage* message, const UCHAR* bytes, ULONG length, ULONG* position, SysExChunk** spare,
                MidiNodePool* pool) {
    // The chunk's Position stays on the F0 while *position moves past it, so the F0 is the first
    // byte sent.
    if (message->Chunks == nullptr && message->Code == kMessageEmpty) {
        if (bytes[*position] != kSysExStart) {
            return kParseError;
        }
        SysExChunk* chunk = TakeSpare(spare, pool);
        if (chunk == nullptr) {
            return kParseNoMemory;
        }
        chunk->Data = bytes;
        chunk->End = length;
        chunk->Start = *position;
        chunk->Position = *position;
        chunk->Next = nullptr;
        message->Chunks = chunk;
        ++*position;
        message->Code = kMessageSysExOpen;
    }
    SysExChunk* last = LastChunk(message->Chunks);
    // Happens when a Pending SysEx is continued by a later write, or after its last chunk's buffer
    // was released by packing. A real-time interruption in the same write reuses the last chunk,
    // whose End is already `length`.
    if (last->Data != bytes) {
        SysExChunk* chunk = TakeSpare(spare, pool);
        if (chunk == nullptr) {
            // Sent as far as it got rather than left open for ever.
            message->Code &= UCHAR(~kMessageOpenBit);
            return kParseNoMemory;
        }
        chunk->Data = bytes;
        chunk->End = length;
        chunk->Start = 0;
        chunk->Position = 0;
        chunk->Next = nullptr;
        last->Next = chunk;
        last = chunk;
    }
    // Without an F7 or a status byte, End stays at `length`, and the message stays open for the
    // next write.
    while (*position < length) {
        const UCHAR byte = bytes[*position];
        if (byte == kSysExEnd) {
            ++*position;
            // End is one past the F7, so the F7 is sent as the last byte of the run.
            last->End = *position;
            message->Code &= UCHAR(~kMessageOpenBit);
            return kParseComplete;
        }
        // *position stays on the real-time byte. QueueOutBytes parses it into a separate message
        // and then calls again; the same chunk is scanned on from the byte after it.
        if (byte >= kFirstRealTime) {
            // Queued on its own by the caller; it stays inside the run and is
            // skipped when the run is sent.
            return kParseMore;
        }
        if (byte >= 0x80) {
            // Another status byte ends the SysEx and begins the next message.
            message->Code &= UCHAR(~kMessageOpenBit);
            // End stops before the status byte, and *position still points at it, so the caller
            // starts the next message there.
            last->End = *position;
            return kParseError;
        }
        ++*position;
    }
    // The buffer ended with the SysEx still open; QueueOutBytes keeps it as the source's Pending
    // message.
    return kParseMore;
}

}  // namespace

// ---------------------------------------------------------------- codec steps

bool IsMessageComplete(const MidiOutMessage* message) {
    // A SysEx is never complete here; IsReady treats any message with chunks as sendable.
    if (message->Chunks != nullptr) {
        return false;
    }
    const UCHAR code = message->Code;
    // A lone F7 whose code is kCinSysExEnd1 does not count as complete.
    return code == kCinSystemCommon2 || code == kCinSystemCommon3 || (code >= 8 && code <= 15) ||
           (code == kCinSysExEnd1 && message->Status != kSysExEnd);
}

// Consumes bytes until one message completes, the input runs out (kParseMore) or a status byte
// interrupts (kParseError). *position is left on any byte that is not consumed.
LONG ParseOutMessage(MidiOutMessage* message, const UCHAR* bytes, ULONG length, ULONG* position, MidiSourceState* state,
                     SysExChunk** spare, MidiNodePool* pool) {
    for (;;) {
        if (*position >= length) {
            return kParseMore;
        }
        const UCHAR byte = bytes[*position];
        // Chunks means a SysEx already under way, from a Pending message or after a real-time
        // interruption.
        if (message->Chunks != nullptr) {
            return ParseSysEx(message, bytes, length, position, spare, pool);
        }
        if (message->Code == kMessageEmpty) {
            if (byte >= 0x80) {
                // Channel statuses below F0 set running status, system common F0 to F7 clears it,
                // and real-time bytes leave it alone. Example: after 90 3C 40, a write of 3C 00
                // becomes a second note-on with status 90.
                if (byte < kSysExStart) {
                    state->RunningStatus = byte;
                } else if (byte <= kSysExEnd) {
                    state->RunningStatus = 0;
                }
                if (byte == kSysExStart) {
                    return ParseSysEx(message, bytes, length, position, spare, pool);
                }
                if (byte == 0xF4 || byte == 0xF5) {
                    // Undefined system common bytes: what follows them up to
                    // the next status byte is theirs and is dropped with them.
                    message->Code = kMessageDiscarding;
                } else {
                    // A one-byte status is complete at once; longer ones wait for their data
                    // bytes.
                    message->Code = GetStatusLength(byte) == 1 ? GetCodeIndex(byte) : kMessageAwaitsFirst;
                }
                message->Status = byte;
                ++*position;
            } else if (state->RunningStatus >= 0x80) {
                // The same byte is read again as the first data byte.
                message->Code = kMessageAwaitsFirst;
                // *position is not advanced, so the next pass stores this byte as Data1.
                message->Status = state->RunningStatus;
            } else {
                // A data byte without a status goes out alone.
                message->Code = kCinSingleByte;
                message->Status = byte;
                ++*position;
            }
        } else {
            // The message keeps its state and continues after the real-time byte.
            if (byte >= kFirstRealTime) {
                return kParseMore;  // queued on its own; the message continues after it
            }
            // QueueOutBytes releases a short message interrupted this way, so its partial bytes
            // are dropped.
            if (byte >= 0x80) {
                return kParseError;  // the status byte begins the next message
            }
            // Example: for 90 3C 40, the 90 gives kMessageAwaitsFirst, 3C gives
            // kMessageAwaitsSecond (a length-3 status), and 40 sets Data2 and the code index. A
            // discarding message consumes data bytes but never completes.
            if (message->Code == kMessageAwaitsFirst) {
                message->Data1 = byte;
                message->Code =
                    GetStatusLength(message->Status) == 2 ? GetCodeIndex(message->Status) : kMessageAwaitsSecond;
            } else if (message->Code != kMessageDiscarding) {
                message->Data2 = byte;
                message->Code = GetCodeIndex(message->Status);
            }
            ++*position;
        }
        if (IsMessageComplete(message)) {
            return kParseComplete;
        }
    }
}

// Counts from each chunk's Position and skips released chunks. The limit keeps the walk short,
// since callers ask for at most 3.
ULONG CountSysExBytes(const SysExChunk* chunks, ULONG limit) {
    ULONG count = 0;
    for (const SysExChunk* chunk = chunks; chunk != nullptr && count < limit; chunk = chunk->Next) {
        if (chunk->Data == nullptr) {
            continue;
        }
        for (ULONG at = chunk->Position; at < chunk->End && count < limit; ++at) {
            if (IsSysExByte(chunk->Data[at])) {
                ++count;
            }
        }
    }
    return count;
}

ULONG TakeSysExBytes(SysExChunk* chunks, UCHAR* destination, ULONG n) {
    // The pre-count makes the take all-or-nothing, so no Position moves when fewer than n bytes
    // exist. Skipped real-time bytes also advance Position.
    if (n == 0 || CountSysExBytes(chunks, n) < n) {
        return 0;
    }
    ULONG taken = 0;
    for (SysExChunk* chunk = chunks; chunk != nullptr && taken < n; chunk = chunk->Next) {
        if (chunk->Data == nullptr) {
            continue;
        }
        while (chunk->Position < chunk->End && taken < n) {
            const UCHAR byte = chunk->Data[chunk->Position++];
            if (IsSysExByte(byte)) {
                destination[taken++] = byte;
            }
        }
    }
    return taken;
}

LONG PackUsbMidiPacket(MidiOutMessage* message, UCHAR packet[4]) {
    if (message->Chunks == nullptr) {
        // An incomplete short message yields an empty packet and 1, meaning not finished.
        if (!IsMessageComplete(message)) {
            packet[0] = kNoCodeIndex;
            packet[1] = packet[2] = packet[3] = 0;
            return 1;
        }
        packet[0] = message->Code;
        packet[1] = message->Status;
        packet[2] = message->Data1;
        packet[3] = message->Data2;
        return 0;
    }
    const bool open = IsOpen(message);
    const ULONG carried = CarriedCount(message->Code);
    const ULONG available = CountSysExBytes(message->Chunks, 3);
    ULONG n = 0;
    // An open SysEx sends only full three-byte packets, so n is 0 or 3 while it is open; a closed
    // one sends whatever is left. Example: 2 carried plus 1 available gives Status, Data1 and one
    // chunk byte.
    if (!open || carried + available >= 3) {
        if (carried > 0) {
            packet[1] = message->Status;
        }
        if (carried > 1) {
            packet[2] = message->Data1;
        }
        // The carried count is cleared before taking, because those bytes are now in the packet.
        message->Code &= UCHAR(~3u);
        const ULONG k = 3 - carried < available ? 3 - carried : available;
        n = carried + TakeSysExBytes(message->Chunks, packet + 1 + carried, k);
    }
    LONG result;
    // Example: a closed F0 01 02 F7 first sends F0 01 02 as a continue packet, since the F7
    // remains. The F7 then moves to the carry area (code 0x85), and the next call sends it alone
    // as kCinSysExEnd1 and returns 0.
    switch (n) {
        case 0:
            // A closed message with nothing left is finished; an open one waits for more bytes.
            result = open ? 1 : 0;
            break;
        case 1:
            packet[0] = kCinSysExEnd1;
            result = 0;
            break;
        case 2:
            packet[0] = kCinSysExEnd2;
            result = 0;
            break;
        default:
            if (open || CountSysExBytes(message->Chunks, 1) > 0) {
                packet[0] = kCinSysExContinue;
                result = 1;
            } else {
                packet[0] = kCinSysExEnd3;
                result = 0;
            }
            break;
    }
    // One or two bytes left in the chunks move into the carry area, so that
    // the writer's buffer can go before the SysEx continues.
    const ULONG left = CountSysExBytes(message->Chunks, 3);
    if (left == 1 || left == 2) {
        const ULONG held = CarriedCount(message->Code);
        UCHAR bytes[2] = {};
        const ULONG taken = TakeSysExBytes(message->Chunks, bytes, left);
        ULONG total = held;
        // Existing carried bytes keep their places: with one held in Status, the new byte goes to
        // Data1 and total becomes 2.
        for (ULONG i = 0; i < taken && total < 2; ++i, ++total) {
            (total == 0 ? message->Status : message->Data1) = bytes[i];
        }
        message->Code = UCHAR((message->Code & ~3u) | 0x04u | total);
    }
    // The carry lets fully taken chunks give their buffers back here, even while the SysEx
    // continues.
    ReleaseSentChunks(message, false);
    return result;
}

// ---------------------------------------------------------------- pool

MidiNodePool::MidiNodePool() {
    KeInitializeSpinLock(&m_ChunkLock);
    KeInitializeSpinLock(&m_MessageLock);
}

// Frees only records on the free lists; records still in use are not reachable from the pool.
MidiNodePool::~MidiNodePool() {
    while (m_FreeMessages != nullptr) {
        MidiOutMessage* message = m_FreeMessages;
        m_FreeMessages = message->Later;
        ExFreePoolWithTag(message, kObjectPoolTag);
    }
    while (m_FreeChunks != nullptr) {
        SysExChunk* chunk = m_FreeChunks;
        m_FreeChunks = chunk->Next;
        ExFreePoolWithTag(chunk, kObjectPoolTag);
    }
}

MidiOutMessage* MidiNodePool::AllocMessage() {
    MidiOutMessage* message = nullptr;
    {
        // Only the pop is done under the lock; a system allocation happens after it is dropped.
        QueuedSpinLockGuard guard(&m_MessageLock);
        message = m_FreeMessages;
        if (message != nullptr) {
            m_FreeMessages = message->Later;
        }
    }
    if (message == nullptr) {
        message =
            static_cast<MidiOutMessage*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MidiOutMessage), kObjectPoolTag));
        if (message == nullptr) {
            return nullptr;
        }
    }
    // Zeroing clears stale links and chunk pointers left by the record's previous use.
    RtlZeroMemory(message, sizeof(*message));
    message->Code = kMessageEmpty;
    return message;
}

void MidiNodePool::ReleaseMessage(MidiOutMessage* message) {
    if (message == nullptr) {
        return;
    }
    // A buffer release is reported for every chunk that still holds data.
    for (SysExChunk* chunk = message->Chunks; chunk != nullptr; chunk = chunk->Next) {
        if (chunk->Data != nullptr && message->Owner != nullptr) {
            message->Owner->ReleaseBuffer(message->Source, chunk->Data);
        }
        chunk->Data = nullptr;
        chunk->Start = chunk->Position = chunk->End = 0;
    }
    SysExChunk* chain = message->Chunks;
    message->Time = 0;
    message->Source = nullptr;
    message->Chunks = nullptr;
    message->Code = kMessageEmpty;
    message->Status = message->Data1 = message->Data2 = 0;
    message->Earlier = nullptr;
    // The chunk records go back to the pool before the message record is pushed on its free list.
    FreeChunks(chain);
    QueuedSpinLockGuard guard(&m_MessageLock);
    message->Later = m_FreeMessages;
    m_FreeMessages = message;
}

SysExChunk* MidiNodePool::AllocChunk() {
    SysExChunk* chunk = nullptr;
    {
        QueuedSpinLockGuard guard(&m_ChunkLock);
        chunk = m_FreeChunks;
        if (chunk != nullptr) {
            m_FreeChunks = chunk->Next;
        }
    }
    if (chunk == nullptr) {
        chunk = static_cast<SysExChunk*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(SysExChunk), kObjectPoolTag));
        if (chunk == nullptr) {
            return nullptr;
        }
    }
    RtlZeroMemory(chunk, sizeof(*chunk));
    return chunk;
}

void MidiNodePool::FreeChunks(SysExChunk* chain) {
    // The tail is found before taking the lock, so the whole chain is spliced on in one step.
    SysExChunk* last = LastChunk(chain);
    if (last == nullptr) {
        return;
    }
    QueuedSpinLockGuard guard(&m_ChunkLock);
    last->Next = m_FreeChunks;
    m_FreeChunks = chain;
}

// ---------------------------------------------------------------- parts

MidiQueuePart::MidiQueuePart() {
    KeInitializeSpinLock(&m_Lock);
}

MidiOutMessage* MidiQueuePart::First() {
    QueuedSpinLockGuard guard(&m_Lock);
    return m_Earliest;
}

MidiOutMessage* MidiQueuePart::Next(MidiOutMessage* message) {
    if (message == nullptr) {
        return nullptr;
    }
    QueuedSpinLockGuard guard(&m_Lock);
    return message->Later;
}

// Called by QueueOutBytes after an insertion makes a message the earliest, just before Wake.
void MidiQueuePart::Touch() {
    QueuedSpinLockGuard guard(&m_Lock);
}

HRESULT MidiQueuePart::InsertByTime(MidiOutMessage* message) {
    if (message == nullptr) {
        return E_INVALIDARG;
    }
    QueuedSpinLockGuard guard(&m_Lock);
    // A lone queued message has no links but is the earliest.
    if (message->Earlier != nullptr || message->Later != nullptr || m_Earliest == message) {
        return 1;
    }
    if (m_Latest == nullptr) {
        m_Earliest = m_Latest = message;
        return 1;
    }
    MidiOutMessage* walk = m_Latest;
    // The walk starts at the latest message because messages of one write share a time. Equal
    // times are placed after existing ones: with times 10, 20, 20, a new 20 goes last and returns
    // 0, while a new 5 reaches null and becomes earliest.
    while (walk != nullptr && walk->Time > message->Time) {
        walk = walk->Earlier;
    }
    if (walk == nullptr) {
        message->Later = m_Earliest;
        m_Earliest->Earlier = message;
        m_Earliest = message;
        return 1;
    }
    message->Earlier = walk;
    message->Later = walk->Later;
    if (walk->Later != nullptr) {
        walk->Later->Earlier = message;
    } else {
        m_Latest = message;
    }
    walk->Later = message;
    return 0;
}

HRESULT MidiQueuePart::Unlink(MidiOutMessage* message, bool free) {
    if (message == nullptr) {
        return E_INVALIDARG;
    }
    {
        QueuedSpinLockGuard guard(&m_Lock);
        // Also valid for a message that is not linked; only the head and tail checks can apply
        // then.
        if (message->Earlier != nullptr) {
            message->Earlier->Later = message->Later;
        }
        if (message->Later != nullptr) {
            message->Later->Earlier = message->Earlier;
        }
        if (m_Earliest == message) {
            m_Earliest = message->Later;
        }
        if (m_Latest == message) {
            m_Latest = message->Earlier;
        }
        message->Earlier = message->Later = nullptr;
    }
    if (free) {
        FreeMessageToSystem(message);
    }
    return S_OK;
}

void MidiQueuePart::FreeQueueMessages() {
    MidiOutMessage* message;
    {
        // The list is detached under the lock and freed outside it.
        QueuedSpinLockGuard guard(&m_Lock);
        message = m_Earliest;
        m_Earliest = m_Latest = nullptr;
    }
    while (message != nullptr) {
        MidiOutMessage* next = message->Later;
        FreeMessageToSystem(message);
        message = next;
    }
}

// ---------------------------------------------------------------- queue

// The messages a call has finished, in the order they were parsed, chained
// through their earlier links until they are inserted.
class MidiOutQueue::FinishedList {
public:
    // The Earlier link doubles as the list link. TakeFirst clears it, so InsertByTime does not
    // mistake a finished message for a queued one.
    void Append(MidiOutMessage* message) {
        message->Earlier = nullptr;
        if (m_Last == nullptr) {
            m_First = message;
        } else {
            m_Last->Earlier = message;
        }
        m_Last = message;
    }
    MidiOutMessage* TakeFirst() {
        MidiOutMessage* message = m_First;
        if (message != nullptr) {
            m_First = message->Earlier;
            if (m_First == nullptr) {
                m_Last = nullptr;
            }
            message->Earlier = nullptr;
        }
        return message;
    }

private:
    MidiOutMessage* m_First = nullptr;
    MidiOutMessage* m_Last = nullptr;
};

MidiOutQueue::MidiOutQueue(IMidiOutQueueOwner* owner, MidiNodePool* pool) : m_Owner(owner), m_Pool(pool) {
    KeInitializeSpinLock(&m_WriterLock);
}

MidiOutQueue::~MidiOutQueue() {
    // Messages still release their buffers through their own Owner field.
    m_Owner = nullptr;
    m_Current = nullptr;
    m_RealTime.FreeQueueMessages();
    m_Main.FreeQueueMessages();
}

MidiOutMessage* MidiOutQueue::NewMessage(LONGLONG time, MidiOutPort* source) {
    MidiOutMessage* message = m_Pool->AllocMessage();
    if (message != nullptr) {
        message->Time = time;
        message->Source = source;
        // The owner is stored per message so that releases reach it even after ClearOwner.
        message->Owner = m_Owner;
    }
    return message;
}

// The references of a write could not be recorded: nothing of it is queued.
// Chunks of the write's buffer are cut loose without a release (no reference
// was counted for them); older buffers of a continued message are released.
void MidiOutQueue::Discard(FinishedList* finished, const UCHAR* bytes, MidiSourceState* state) {
    // Pending and m_Current are cleared so that nothing points to a message that goes back to the
    // pool.
    while (MidiOutMessage* message = finished->TakeFirst()) {
        SysExChunk* last = LastChunk(message->Chunks);
        // Only the last chunk can hold this write's buffer. Its Data is cut before ReleaseMessage,
        // so no release is reported for a reference that was never added.
        if (last != nullptr && last->Data == bytes) {
            last->Data = nullptr;
        }
        if (m_Current == message) {
            m_Current = nullptr;
        }
        if (state->Pending == message) {
            state->Pending = nullptr;
        }
        m_Pool->ReleaseMessage(message);
    }
}

HRESULT MidiOutQueue::QueueOutBytes(LONGLONG time, const UCHAR* bytes, ULONG length, MidiOutPort* source) {
    IMidiOutQueueOwner* owner = m_Owner;
    if (owner == nullptr || source == nullptr || (bytes == nullptr && length != 0)) {
        return E_INVALIDARG;
    }
    // GetSourceState is asked before the writer lock is taken.
    MidiSourceState* state = owner->GetSourceState(source, bytes, length);
    if (state == nullptr) {
        return E_INVALIDARG;
    }
    QueuedSpinLockGuard writer(&m_WriterLock);
    MidiOutMessage* current = state->Pending;
    if (current != nullptr) {
        // The Pending message is unlinked to be continued; it is reinserted with its original
        // Time.
        state->Pending = nullptr;
        m_Main.Unlink(current, false);  // continued below
    }
    ULONG count = 0;
    HRESULT result = 0;
    FinishedList finished;
    SysExChunk* spare = nullptr;
    ULONG position = 0;
    const auto finish = [&](MidiOutMessage* message) {
        if (RefersTo(message, bytes)) {
            ++count;
            result = 1;
        }
        finished.Append(message);
    };
    while (position < length) {
        if (current == nullptr) {
            current = NewMessage(time, source);
            if (current == nullptr) {
                break;  // no memory: the rest of the call is dropped
            }
        }
        const UCHAR byte = bytes[position];
        // A real-time byte is queued as a message of its own. Because it reaches the finished list
        // first, it is inserted ahead of the message it interrupted.
        if (byte >= kFirstRealTime) {
            if (GetStatusLength(byte) == 0) {
                ++position;  // undefined (F9, FD): dropped, the message around it goes on
                continue;
            }
            MidiOutMessage* aside = nullptr;
            MidiOutMessage* realTime = current;
            if (current->Code != kMessageEmpty || current->Chunks != nullptr) {
                aside = current;
                realTime = NewMessage(time, source);
                if (realTime == nullptr) {
                    break;
                }
            }
            if (ParseOutMessage(realTime, bytes, length, &position, state, &spare, m_Pool) == kParseComplete) {
                finished.Append(realTime);
            } else {
                m_Pool->ReleaseMessage(realTime);
            }
            // When current was still empty, it was used for the real-time message and aside is
            // null, so the next pass allocates a new one.
            current = aside;
            continue;
        }
        if (spare == nullptr) {
            spare = m_Pool->AllocChunk();
        }
        const LONG parsed = ParseOutMessage(current, bytes, length, &position, state, &spare, m_Pool);
        if (parsed == kParseMore) {
            continue;
        }
        // A SysEx cut short by a status byte or by missing memory still has chunks and is sent as
        // far as it got. Incomplete short messages are released.
        if (parsed == kParseComplete || current->Chunks != nullptr) {
            finish(current);
        } else {
            m_Pool->ReleaseMessage(current);
        }
        current = nullptr;
        if (parsed == kParseNoMemory) {
            break;  // the rest of the call is dropped
        }
    }
    if (current != nullptr) {
        // An unfinished message, including a short message still awaiting data, stays queued as
        // Pending. FirstReady skips it until it completes.
        if (current->Code == kMessageEmpty && current->Chunks == nullptr) {
            m_Pool->ReleaseMessage(current);
        } else {
            // Older buffers that packing has fully taken are released now, while the last chunk
            // may still grow.
            ReleaseSentChunks(current, true);
            finish(current);
            state->Pending = current;
        }
    }
    // References are recorded only after parsing, once per message that refers to `bytes`. If that
    // fails, every message finished by this call is discarded, a continued Pending one included.
    if (count > 0 && FAILED(owner->AddBufferReferences(source, count, bytes))) {
        Discard(&finished, bytes, state);
        result = E_OUTOFMEMORY;
    }
    while (MidiOutMessage* message = finished.TakeFirst()) {
        if (message->Code == kMessageEmpty && message->Chunks == nullptr) {
            m_Pool->ReleaseMessage(message);
            continue;
        }
        const bool realTime = message->Chunks == nullptr && message->Status >= kFirstRealTime;
        MidiQueuePart& part = realTime ? m_RealTime : m_Main;
        // The scheduler is woken only when this message became the earliest of its part.
        if (part.InsertByTime(message) == 1 && m_Owner != nullptr) {
            part.Touch();
            m_Owner->Wake();
        }
    }
    if (spare != nullptr) {
        m_Pool->FreeChunks(spare);
    }
    return result;
}

bool MidiOutQueue::IsReady(const MidiOutMessage* message) const {
    // A SysEx is ready as soon as it has chunks, so its packets can go out while it is still open.
    return message->Chunks != nullptr || IsMessageComplete(message);
}

// Under the writer lock.
MidiOutMessage* MidiOutQueue::FirstReady() {
    MidiOutMessage* message = m_Main.First();
    while (message != nullptr && !IsReady(message)) {
        message = m_Main.Next(message);
    }
    return message;
}

HRESULT MidiOutQueue::NextOutPacket(LONGLONG now, UCHAR packet[4], LONGLONG* delay) {
    packet[0] = kNoCodeIndex;
    packet[1] = packet[2] = packet[3] = 0;
    *delay = kNothingDue;
    bool produced = false;

    // Real-time messages go first and without the writer lock: only this
    // routine takes them out.
    MidiOutMessage* realTime = m_RealTime.First();
    if (realTime != nullptr && realTime->Time <= now) {
        // The result is not needed, because a real-time message always fits one packet.
        PackUsbMidiPacket(realTime, packet);
        m_RealTime.Unlink(realTime, false);
        m_Pool->ReleaseMessage(realTime);
        produced = packet[0] != kNoCodeIndex;
    }
    // The delay starts from the next real-time message, or kNothingDue when there is none.
    if (MidiOutMessage* rest = m_RealTime.First()) {
        *delay = DelayUntil(rest->Time, now);
    }

    QueuedSpinLockGuard writer(&m_WriterLock);
    if (produced) {
        // Only a hint of what the main part has next.
        if (m_Current != nullptr) {
            const ULONG available = CarriedCount(m_Current->Code) + CountSysExBytes(m_Current->Chunks, 3);
            *delay = Min(*delay, available < 3 && IsOpen(m_Current) ? 1 : 0);
        } else if (MidiOutMessage* ready = FirstReady()) {
            *delay = Min(*delay, DelayUntil(ready->Time, now));
        }
    } else if (m_Current != nullptr) {
        // A SysEx keeps the cable until its last packet, whatever its time.
        MidiOutMessage* message = m_Current;
        // A SysEx in progress is continued regardless of its time, so no other main message
        // interleaves with its packets.
        if (PackUsbMidiPacket(message, packet) == 0) {
            m_Main.Unlink(message, false);
            m_Pool->ReleaseMessage(message);
            m_Current = nullptr;
        } else if (packet[0] == kNoCodeIndex) {
            *delay = Min(*delay, 1);
        } else {
            const ULONG available = CarriedCount(message->Code) + CountSysExBytes(message->Chunks, 3);
            *delay = Min(*delay, !IsOpen(message) || available >= 3 ? 0 : 1);
        }
    } else if (MidiOutMessage* message = FirstReady()) {
        if (message->Time > now) {
            *delay = Min(*delay, message->Time - now);
        } else if (message->Chunks == nullptr) {
            PackUsbMidiPacket(message, packet);
            m_Main.Unlink(message, false);
            m_Pool->ReleaseMessage(message);
            // The new first message may be unfinished, so the delay is only a hint.
            if (MidiOutMessage* earliest = m_Main.First()) {
                *delay = Min(*delay, DelayUntil(earliest->Time, now));
            }
        } else if (PackUsbMidiPacket(message, packet) == 0) {
            MidiOutMessage* next = m_Main.Next(message);
            m_Main.Unlink(message, false);
            m_Pool->ReleaseMessage(message);
            if (next != nullptr) {
                *delay = Min(*delay, DelayUntil(next->Time, now));
            }
        } else {
            // A SysEx that needs more than one packet takes the cable until its last packet.
            m_Current = message;
            *delay = 0;
        }
    }
    // Saturated: "nothing due" stays at the far end of time.
    m_NextDueTime = *delay > kNothingDue - now ? kNothingDue : now + *delay;
    return S_OK;
}

void MidiOutQueue::RemoveSourceMessages(MidiOutPort* source) {
    QueuedSpinLockGuard writer(&m_WriterLock);
    // The source's unfinished message is among those removed.
    MidiSourceState* state = m_Owner != nullptr ? m_Owner->GetSourceState(source, nullptr, 0) : nullptr;
    if (state != nullptr) {
        // Pending is cleared before the walk, because the walk removes the message it points to.
        state->Pending = nullptr;
    }
    MidiOutMessage* message = m_Main.First();
    while (message != nullptr) {
        // Next is read before Unlink clears the message's links.
        MidiOutMessage* next = m_Main.Next(message);
        // Complete short messages of the source stay queued and are still sent.
        if (message->Source == source && (message->Chunks != nullptr || !IsMessageComplete(message))) {
            m_Main.Unlink(message, false);
            if (m_Current == message) {
                m_Current = nullptr;
            }
            m_Pool->ReleaseMessage(message);
        }
        message = next;
    }
}

void MidiOutQueue::DropSysExMessages() {
    QueuedSpinLockGuard writer(&m_WriterLock);
    MidiOutMessage* message = m_Main.First();
    while (message != nullptr) {
        MidiOutMessage* next = m_Main.Next(message);
        if (message->Chunks != nullptr) {
            if (m_Current == message) {
                m_Current = nullptr;
            }
            // A writer must not continue a message that is freed here.
            MidiSourceState* state =
                m_Owner != nullptr ? m_Owner->GetSourceState(message->Source, nullptr, 0) : nullptr;
            if (state != nullptr && state->Pending == message) {
                state->Pending = nullptr;
            }
            // With `free`, the records go to the system allocator instead of the pool.
            m_Main.Unlink(message, true);
        }
        message = next;
    }
}
