/*
 * Keeps a byte FIFO in a linked chain of fixed 256-byte chunks from nonpaged pool, with one queued
 * spin lock guarding positions and the held count. The chain runs read chunk, full chunks, write
 * chunk, then spares. Writes fill the write chunk and step to its successor, allocating only when
 * no spare follows. Reads drain the read chunk and move each emptied one to the tail. SysExBuffer
 * adds F7 tracking for the last byte written and read.
 */
#include "midi/ByteChunkQueue.h"

#include "core/LockGuards.h"
#include "core/PoolTags.h"
#include "midi/UsbMidiCodec.h"

// When no chunk can be allocated, both pointers stay null and Store allocates the first chunk on
// demand.
ByteChunkQueue::ByteChunkQueue(ULONG initialChunks, ULONG limit) : m_Limit(limit) {
    KeInitializeSpinLock(&m_Lock);
    Chunk* last = nullptr;
    for (ULONG i = 0; i < initialChunks; ++i) {
        Chunk* chunk = NewChunk();
        if (chunk == nullptr) {
            break;
        }
        if (last == nullptr) {
            m_ReadChunk = m_WriteChunk = chunk;
        } else {
            last->Next = chunk;
        }
        last = chunk;
    }
}

ByteChunkQueue::~ByteChunkQueue() {
    while (m_ReadChunk != nullptr) {
        Chunk* next = m_ReadChunk->Next;
        ExFreePoolWithTag(m_ReadChunk, kByteChunkPoolTag);
        m_ReadChunk = next;
    }
}

ByteChunkQueue::Chunk* ByteChunkQueue::NewChunk() {
    auto* chunk = static_cast<Chunk*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Chunk), kByteChunkPoolTag));
    if (chunk != nullptr) {
        chunk->Next = nullptr;
    }
    return chunk;
}

ULONG ByteChunkQueue::Write(const UCHAR* bytes, ULONG count) {
    return Store(bytes, count, m_Limit);
}

ULONG ByteChunkQueue::Store(const UCHAR* bytes, ULONG count, ULONG limit) {
    if (bytes == nullptr) {
        return 0;
    }
    QueuedSpinLockGuard guard(&m_Lock);
    if (m_WriteChunk == nullptr) {
        m_ReadChunk = m_WriteChunk = NewChunk();
        if (m_WriteChunk == nullptr) {
            return 0;
        }
    }
    ULONG stored = 0;
    while (stored < count && m_Held < limit) {
        if (m_WritePosition == kChunkSize) {
            // A full chunk whose successor could not be had earlier.
            if (m_WriteChunk->Next == nullptr && (m_WriteChunk->Next = NewChunk()) == nullptr) {
                break;
            }
            m_WriteChunk = m_WriteChunk->Next;
            m_WritePosition = 0;
        }
        // n is the least of the room left in the chunk, the bytes left to copy and the room under
        // the limit; e.g. position 250, 20 bytes to go and 100 bytes of limit room give n = 6.
        ULONG n = kChunkSize - m_WritePosition;
        if (n > count - stored) {
            n = count - stored;
        }
        if (n > limit - m_Held) {
            n = limit - m_Held;
        }
        RtlCopyMemory(m_WriteChunk->Data + m_WritePosition, bytes + stored, n);
        m_WritePosition += n;
        m_Held += n;
        stored += n;
        // Stepping on as soon as a chunk fills keeps the write position below kChunkSize whenever
        // a successor exists; if allocation fails it stays at kChunkSize and the loop's top tries
        // again.
        if (m_WritePosition == kChunkSize) {
            if (m_WriteChunk->Next == nullptr) {
                m_WriteChunk->Next = NewChunk();
            }
            if (m_WriteChunk->Next != nullptr) {
                m_WriteChunk = m_WriteChunk->Next;
                m_WritePosition = 0;
            }
        }
    }
    return stored;
}

ULONG ByteChunkQueue::Read(UCHAR* destination, ULONG maximum) {
    if (destination == nullptr) {
        return 0;
    }
    QueuedSpinLockGuard guard(&m_Lock);
    ULONG read = 0;
    while (read < maximum && m_ReadChunk != nullptr) {
        // On the write chunk only the bytes up to the write position are unread; every earlier
        // chunk is full.
        const ULONG end = m_ReadChunk == m_WriteChunk ? m_WritePosition : kChunkSize;
        ULONG n = end - m_ReadPosition;
        if (n > maximum - read) {
            n = maximum - read;
        }
        RtlCopyMemory(destination + read, m_ReadChunk->Data + m_ReadPosition, n);
        m_ReadPosition += n;
        m_Held -= n;
        read += n;
        if (m_ReadPosition == kChunkSize && m_ReadChunk != m_WriteChunk && m_ReadChunk->Next != nullptr) {
            // The exhausted chunk goes to the end of the chain for reuse.
            Chunk* exhausted = m_ReadChunk;
            m_ReadChunk = exhausted->Next;
            m_ReadPosition = 0;
            Chunk* tail = m_ReadChunk;
            while (tail->Next != nullptr) {
                tail = tail->Next;
            }
            tail->Next = exhausted;
            exhausted->Next = nullptr;
            continue;
        }
        // n is 0 only when the reader has caught up with the writer inside the same chunk.
        if (n == 0) {
            break;
        }
    }
    return read;
}

bool ByteChunkQueue::IsEmpty() {
    QueuedSpinLockGuard guard(&m_Lock);
    return m_Held == 0;
}

ULONG ByteChunkQueue::GetHeldBytes() {
    QueuedSpinLockGuard guard(&m_Lock);
    return m_Held;
}

ULONG SysExBuffer::Write(const UCHAR* bytes, ULONG count) {
    if (bytes == nullptr || count == 0) {
        return 0;
    }
    static const UCHAR kEnd = kSysExEnd;
    ULONG stored = Store(bytes, count, kMaxBytes);
    // The F7 is stored with a limit one past kMaxBytes so it fits even after the first store
    // filled the buffer; e.g. 65535 held and 10 bytes ending in F7 store one byte, then the F7,
    // returning 2 with last set to F7.
    UCHAR last = stored > 0 ? bytes[stored - 1] : 0;
    // The end of an overlong SysEx still arrives, so that its entry closes.
    if (stored < count && bytes[count - 1] == kSysExEnd && Store(&kEnd, 1, kMaxBytes + 1) == 1) {
        ++stored;
        last = kSysExEnd;
    }
    if (stored > 0) {
        m_EndWritten = last == kSysExEnd ? 1 : 0;
    }
    return stored;
}

ULONG SysExBuffer::Read(UCHAR* destination, ULONG maximum) {
    const ULONG read = ByteChunkQueue::Read(destination, maximum);
    // The flag follows only the last byte copied, so a read that stops just before the F7 leaves
    // it clear.
    if (read > 0) {
        m_EndRead = destination[read - 1] == kSysExEnd ? 1 : 0;
    }
    return read;
}
