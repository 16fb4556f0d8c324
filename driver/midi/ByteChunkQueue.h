// A FIFO of bytes held in fixed chunks, so that data of any length is kept
// without one large contiguous allocation; and the SysEx buffer of a MIDI
// input ring entry built on it. Callable at DISPATCH_LEVEL; each queue has
// its own lock.
#pragma once

#include <wdm.h>

class ByteChunkQueue {
public:
    static constexpr ULONG kChunkSize = 256;

    // Starts with `initialChunks` chunks (fewer without memory) and holds at
    // most `limit` unread bytes: what does not fit is dropped.
    ByteChunkQueue(ULONG initialChunks, ULONG limit);
    virtual ~ByteChunkQueue();
    ByteChunkQueue(const ByteChunkQueue&) = delete;
    ByteChunkQueue& operator=(const ByteChunkQueue&) = delete;

    // The bytes stored (fewer than `count` at the limit or without memory).
    virtual ULONG Write(const UCHAR* bytes, ULONG count);
    // Bytes copied to the destination, at most `maximum`.
    virtual ULONG Read(UCHAR* destination, ULONG maximum);
    bool IsEmpty();
    ULONG GetHeldBytes();

protected:
    // Write with an explicit limit on the unread bytes.
    ULONG Store(const UCHAR* bytes, ULONG count, ULONG limit);

private:
    struct Chunk {
        Chunk* Next;
        UCHAR Data[kChunkSize];
    };
    static Chunk* NewChunk();

    Chunk* m_ReadChunk = nullptr;  // head of the chain: read chunk, ..., write chunk, spare chunks
    Chunk* m_WriteChunk = nullptr;
    ULONG m_ReadPosition = 0;
    ULONG m_WritePosition = 0;
    ULONG m_Held = 0;
    ULONG m_Limit;
    KSPIN_LOCK m_Lock;
};

// The SysEx data of one input ring entry: remembers whether the last byte
// written resp. read was the end of the SysEx (F7). A SysEx that outgrows
// kMaxBytes unread bytes loses the bytes past it, except its final F7.
class SysExBuffer final : public ByteChunkQueue {
public:
    static constexpr ULONG kInitialChunks = 4;
    static constexpr ULONG kMaxBytes = 64 * 1024;

    SysExBuffer() : ByteChunkQueue(kInitialChunks, kMaxBytes) {}

    ULONG Write(const UCHAR* bytes, ULONG count) override;
    ULONG Read(UCHAR* destination, ULONG maximum) override;
    bool EndWritten() const { return m_EndWritten != 0; }
    bool EndRead() const { return m_EndRead != 0; }

private:
    UCHAR m_EndRead = 0;
    UCHAR m_EndWritten = 0;
};
