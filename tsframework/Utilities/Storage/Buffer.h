#pragma once
// Growable byte buffers. Granularity is the allocation quantum: every capacity the
// buffer chooses is a multiple of it. A shrinking Resize keeps the block while no
// more than max(Slack, Granularity - 1) bytes would stay unused. No locks: a buffer
// is used by one thread at a time.
#include <cstdint>
#include <cstring>
#include <new>

#include "Exceptions/Exception.h"
#include "Utilities/Storage/Allocator.h"

namespace TS {

class IBuffer {
public:
    virtual uint32_t GetSize() const = 0;
    virtual uint32_t Allocate(uint32_t size) = 0;
    virtual uint32_t Resize(uint32_t size) = 0;
    // A negative count means up to the end of the size.
    virtual TSRESULT FillBytes(uint32_t value, uint32_t offset, int32_t count) = 0;
    virtual TSRESULT FillWords(uint32_t value, uint32_t offset, int32_t count) = 0;
    virtual uint32_t GetCapacity() const = 0;
    virtual char* GetData() const = 0;
};

// An allocator that returns nothing for a non-zero size ends the operation with
// ExceptionNoMsg<bad_alloc>; the buffer then keeps its previous block and size.
template <uint32_t Granularity, uint32_t Slack, uint32_t Unused = 8, class P = char*,
          IAllocator* (*GetAllocator)() = GetSystemAllocator>
class BufferT : public virtual IBuffer {
    static_assert(Granularity > 0, "granularity must be positive");

public:
    static constexpr uint32_t kKeepThreshold = Slack > Granularity - 1 ? Slack : Granularity - 1;

    BufferT(uint32_t size, uint32_t reserve, bool zeroFill)
        : m_Data(nullptr), m_Size(0), m_Block(nullptr), m_Capacity(0)
    {
        if (reserve > size) {
            SetBlock(NonNull(GetAllocator()->Allocate(reserve)));
            m_Capacity = reserve;
        }
        try {
            BufferT::Resize(size);
        } catch (...) {
            if (m_Block)
                GetAllocator()->Free(m_Block);
            throw;
        }
        if (zeroFill && m_Size != 0)
            std::memset(m_Block, 0, m_Size);
    }

    virtual ~BufferT()
    {
        if (m_Block)
            GetAllocator()->Free(m_Block);
        SetBlock(nullptr);
        m_Size = 0;
        m_Capacity = 0;
    }

    BufferT(const BufferT&) = delete;
    BufferT& operator=(const BufferT&) = delete;

    uint32_t GetSize() const override { return m_Size; }
    uint32_t GetCapacity() const override { return m_Capacity; }
    char* GetData() const override { return static_cast<char*>(m_Block); }
    P GetTypedData() const { return m_Data; }

    uint32_t Allocate(uint32_t n) override
    {
        if (n == 0) {
            if (m_Capacity != 0) {
                m_Size = 0;
                GetAllocator()->Free(m_Block);
                SetBlock(nullptr);
                m_Capacity = 0;
            }
            return m_Size;
        }
        uint32_t c = RoundUp(n);
        if (c != m_Capacity) {
            void* block = NonNull(GetAllocator()->Allocate(c));
            if (m_Block)
                GetAllocator()->Free(m_Block);
            SetBlock(block);
            m_Capacity = c;
        }
        m_Size = n;
        return n;
    }

    uint32_t Resize(uint32_t n) override
    {
        if (m_Capacity == 0)
            return Allocate(n);
        if (m_Capacity < n || m_Capacity - n > kKeepThreshold) {
            uint32_t c = RoundUp(n);
            void* block = GetAllocator()->Reallocate(m_Block, c);
            if (c != 0)
                NonNull(block);
            SetBlock(block);
            m_Capacity = c;
        }
        m_Size = n;
        return n;
    }

    TSRESULT FillBytes(uint32_t value, uint32_t offset, int32_t count) override
    {
        uint64_t bytes;
        if (!FillRange(offset, count, 1, &bytes))
            return E_INVALIDARG;
        if (bytes != 0)
            std::memset(GetData() + offset, static_cast<int>(value & 0xFF), static_cast<size_t>(bytes));
        return S_OK;
    }

    TSRESULT FillWords(uint32_t value, uint32_t offset, int32_t count) override
    {
        uint64_t words;
        if (!FillRange(offset, count, 2, &words))
            return E_INVALIDARG;
        const uint16_t word = static_cast<uint16_t>(value);
        char* p = GetData() + offset;
        for (uint64_t i = 0; i < words; ++i, p += 2)
            std::memcpy(p, &word, 2);
        return S_OK;
    }

private:
    // The number of `unit`-byte elements a fill from `offset` covers: `count`,
    // or all that fit to the end when `count` is negative. False when the
    // range leaves the buffer.
    bool FillRange(uint32_t offset, int32_t count, uint32_t unit, uint64_t* units) const
    {
        if (count < 0) {
            if (offset > m_Size)
                return false;
            *units = (m_Size - offset) / unit;
        } else {
            *units = static_cast<uint32_t>(count);
            if (uint64_t(offset) + unit * *units > m_Size)
                return false;
        }
        return true;
    }

    static uint32_t RoundUp(uint32_t n)
    {
        uint64_t c = (uint64_t(n) + Granularity - 1) / Granularity * Granularity;
        if (c > UINT32_MAX)
            throw ExceptionNoMsg<std::bad_alloc>();
        return static_cast<uint32_t>(c);
    }

    static void* NonNull(void* block)
    {
        if (!block)
            throw ExceptionNoMsg<std::bad_alloc>();
        return block;
    }

    void SetBlock(void* block)
    {
        m_Block = block;
        m_Data = static_cast<P>(block);
    }

    P m_Data;
    uint32_t m_Size;
    void* m_Block;
    uint32_t m_Capacity;
};

} // namespace TS
