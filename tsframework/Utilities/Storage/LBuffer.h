/*
 * LIBuffer adds two copy operations to the buffer interface, and LBufferT provides them on top of
 * BufferT, passing every IBuffer method straight to that base. Create is the only way shown to
 * make one, and it returns the new object already held by a ConstRCPtr. CreateCopy and CopyRange
 * both start from a fresh zero-filled buffer with no reserve and then copy whatever source bytes
 * exist. So a copy has the source's size but not its capacity. The two aliases differ only in the
 * slack they keep.
 */
#pragma once
// Reference-counted byte buffers: the storage that strings and variants share and
// copy on write.
#include <algorithm>
#include <cstring>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/Buffer.h"

namespace TS {

// Both bases are virtual, so a class that reaches LRefCountedObject or IBuffer through another
// path as well shares a single subobject, and with it a single count.
class LIBuffer : public virtual IBuffer, public virtual LRefCountedObject {
public:
    // A new buffer of length bytes holding the source bytes from offset; bytes the
    // source does not reach are 0.
    virtual ConstRCPtr<LIBuffer> CopyRange(uint32_t length, uint32_t offset) const = 0;
    ConstRCPtr<LRefCountedObject> CreateCopy() const override = 0;
};

template <uint32_t Granularity, uint32_t Slack, uint32_t Unused = 8, class P = char*,
          IAllocator* (*GetAllocator)() = GetSystemAllocator>
class LBufferT : public BufferT<Granularity, Slack, Unused, P, GetAllocator>, public LIBuffer {
    using Buffer = BufferT<Granularity, Slack, Unused, P, GetAllocator>;

public:
    // LRefCountedObject is a virtual base, so this most-derived class must construct it, and it is
    // built before Buffer whatever the listed order.
    LBufferT(uint32_t size, uint32_t reserve, bool zeroFill) : LRefCountedObject(), Buffer(size, reserve, zeroFill) {}

    static ConstRCPtr<LIBuffer> Create(uint32_t size, uint32_t reserve, bool zeroFill)
    {
        return ConstRCPtr<LIBuffer>(new LBufferT(size, reserve, zeroFill));
    }

    ConstRCPtr<LRefCountedObject> CreateCopy() const override
    {
        ConstRCPtr<LIBuffer> copy = Create(this->GetSize(), 0, true);
        // An empty source copies nothing, so memcpy is never reached with a zero size.
        if (this->GetSize() != 0)
            std::memcpy(copy->GetData(), this->GetData(), this->GetSize());
        return ConstRCPtr<LRefCountedObject>(copy);
    }

    ConstRCPtr<LIBuffer> CopyRange(uint32_t length, uint32_t offset) const override
    {
        ConstRCPtr<LIBuffer> copy = Create(length, 0, true);
        // An offset at or past the end leaves the whole copy zero, and it also keeps the
        // subtraction below from wrapping.
        if (offset < this->GetSize()) {
            // Example: size 10, offset 8, length 5 gives count min(5, 2) = 2, so copy bytes 2 to 4
            // stay 0.
            uint32_t count = std::min(length, this->GetSize() - offset);
            if (count != 0)
                std::memcpy(copy->GetData(), this->GetData() + offset, count);
        }
        return copy;
    }

    // Each IBuffer method is named again here so that the call resolves to BufferT's
    // implementation.
    uint32_t GetSize() const override { return Buffer::GetSize(); }
    uint32_t Allocate(uint32_t size) override { return Buffer::Allocate(size); }
    uint32_t Resize(uint32_t size) override { return Buffer::Resize(size); }
    TSRESULT FillBytes(uint32_t value, uint32_t offset, int32_t count) override
    {
        return Buffer::FillBytes(value, offset, count);
    }
    TSRESULT FillWords(uint32_t value, uint32_t offset, int32_t count) override
    {
        return Buffer::FillWords(value, offset, count);
    }
    uint32_t GetCapacity() const override { return Buffer::GetCapacity(); }
    char* GetData() const override { return Buffer::GetData(); }
};

// String storage (keeps up to 128 spare bytes) and raw bytes (always exact).
using LStringBuffer = LBufferT<1, 128, 8, char*>;
using LByteBuffer = LBufferT<1, 0, 8, char*>;

} // namespace TS
