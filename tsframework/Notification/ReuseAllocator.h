#pragma once
// A pool of fixed-size blocks for one class, so that objects made at a high rate
// (mouse moves, value changes) come without heap traffic once the pool has grown to
// the working set. Every allocation starts with a 32-bit index word: the block's own
// index in the pool, or -1 for memory of another size taken from the heap (a derived
// class without a pool of its own), so that Free always finds a header in front of
// what it is given. Freed blocks are reused last freed first. No lock: the pooled
// classes are made and released on the user-interface thread.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "Exceptions/Exception.h"
#include "Utilities/Storage/Buffer.h"

namespace TS {

template <class T, uint32_t G>
class ReuseAllocator {
    static_assert(alignof(T) <= 8, "blocks are aligned for at most 8 bytes");
    // Both arrays reallocate when too small or more than 1600 entries too large, to a
    // multiple of G entries.
    using Blocks = BufferT<G * sizeof(char*), 1600 * sizeof(char*), 8, char**>;
    using FreeList = BufferT<G * sizeof(uint32_t), 1600 * sizeof(uint32_t), 8, uint32_t*>;

public:
    // The index word, padded so that the object after it is aligned.
    static constexpr size_t kHeader = alignof(T) > sizeof(int32_t) ? alignof(T) : sizeof(int32_t);
    // The index word of memory from the heap.
    static constexpr int32_t kHeapIndex = -1;

    ReuseAllocator() : m_Blocks(0, 0, false), m_Free(0, 0, false), m_FreeCount(0) {}

    virtual ~ReuseAllocator() {
        for (uint32_t i = 0; i < GetBlockCount(); ++i)
            std::free(m_Blocks.GetTypedData()[i]);
        m_Blocks.Allocate(0);
        m_Free.Allocate(0);
        m_FreeCount = 0;
    }

    ReuseAllocator(const ReuseAllocator&) = delete;
    ReuseAllocator& operator=(const ReuseAllocator&) = delete;

    void* Allocate(size_t size) {
        if (size != sizeof(T))
            return AllocateFromHeap(size);
        if (m_FreeCount > 0)
            return m_Blocks.GetTypedData()[m_Free.GetTypedData()[--m_FreeCount]] + kHeader;
        const uint32_t index = GetBlockCount();
        char* block = static_cast<char*>(std::malloc(kHeader + sizeof(T)));
        if (!block)
            throw ExceptionNoMsg<std::bad_alloc>();
        try {
            // The free list has room for every block, so that Free never allocates.
            m_Free.Resize((index + 1) * sizeof(uint32_t));
            m_Blocks.Resize((index + 1) * sizeof(char*));
        } catch (...) {
            std::free(block);
            m_Free.Resize(index * sizeof(uint32_t));
            throw;
        }
        m_Blocks.GetTypedData()[index] = block;
        *reinterpret_cast<int32_t*>(block) = static_cast<int32_t>(index);
        return block + kHeader;
    }

    void Free(void* memory) {
        if (!memory)
            return;
        char* block = static_cast<char*>(memory) - kHeader;
        const int32_t index = *reinterpret_cast<const int32_t*>(block);
        if (index >= 0 && static_cast<uint32_t>(index) < GetBlockCount() && m_Blocks.GetTypedData()[index] == block) {
            m_Free.GetTypedData()[m_FreeCount++] = static_cast<uint32_t>(index);
            return;
        }
        std::free(block);
    }

    uint32_t GetBlockCount() const { return m_Blocks.GetSize() / sizeof(char*); }
    uint32_t GetFreeCount() const { return m_FreeCount; }

private:
    // Apart, so that the compiler does not pair this malloc with the class's operator delete.
    [[gnu::noinline]] static void* AllocateFromHeap(size_t size) {
        char* block = static_cast<char*>(std::malloc(kHeader + size));
        if (!block)
            throw ExceptionNoMsg<std::bad_alloc>();
        *reinterpret_cast<int32_t*>(block) = kHeapIndex;
        return block + kHeader;
    }

    Blocks m_Blocks;
    // A stack of the indices of the blocks not in use; its storage has room for all.
    FreeList m_Free;
    uint32_t m_FreeCount;
};

// The process-wide pool of one class, built before the program starts (see
// NotificationParams.cpp) and destroyed at exit.
template <class T>
ReuseAllocator<T, 4>& GetReusePool() {
    static ReuseAllocator<T, 4> pool;
    return pool;
}

}  // namespace TS
