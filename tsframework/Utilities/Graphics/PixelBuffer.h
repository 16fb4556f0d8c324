#pragma once
// Rectangular images in memory that one component fills and another reads: glyph
// coverage from the font renderer, the glyph atlas's own image, and a bitmap's locked
// pixels. Rows are stride bytes apart, whatever the pixel type.
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "Exceptions/Exception.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/LBuffer.h"

namespace TS {

template <class T>
class IPixelBuffer {
public:
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    // Bytes from the start of one row to the start of the next.
    virtual int GetStride() const = 0;
    // Pixel (0, 0) + y * stride bytes + x pixels.
    virtual const T* GetPixelAddress(int x, int y) const = 0;
    virtual T* GetPixelAddress(int x, int y) = 0;

protected:
    ~IPixelBuffer() = default;
};

// An image in a counted byte block of height * stride bytes, row 0 first.
template <class T>
class LPixelBuffer : public IPixelBuffer<T>, public virtual LRefCountedObject {
public:
    // With a source, height * stride bytes are copied from it; without, the storage
    // is zero. A stride of 0 (an empty monochrome glyph) keeps rows of the width
    // raised to a multiple of 16 bytes in the storage.
    LPixelBuffer(int width, int height, int stride, const void* source = nullptr)
        : m_Width(width), m_Height(height), m_Stride(stride) {
        if (width < 0 || height < 0 || stride < 0)
            throw Exception<std::invalid_argument>(TS_EXCEPTION_TEXT("Invalid Argument : negative size",
                                                                     "TS::LPixelBuffer::LPixelBuffer",
                                                                     "Utilities\\Graphics\\PixelBuffer", 41));
        const uint64_t row = stride != 0 || source ? uint64_t(stride) : (uint64_t(width) + 15) / 16 * 16;
        const uint64_t size = row * uint64_t(height);
        if (size > UINT32_MAX)
            throw ExceptionNoMsg<std::bad_alloc>();
        m_Storage = RCPtr<LIBuffer>(new LByteBuffer(static_cast<uint32_t>(size), 0, source == nullptr));
        if (source && size != 0)
            std::memcpy(m_Storage->GetData(), source, static_cast<size_t>(size));
    }

    int GetWidth() const override { return m_Width; }
    int GetHeight() const override { return m_Height; }
    int GetStride() const override { return m_Stride; }

    const T* GetPixelAddress(int x, int y) const override { return Address(x, y); }
    T* GetPixelAddress(int x, int y) override { return Address(x, y); }

    // Keeps the rows that remain; rows added are zero. E_FAIL when a non-zero height
    // is left without storage.
    TSRESULT SetHeight(int height) {
        const uint64_t size = uint64_t(m_Stride) * uint64_t(height < 0 ? 0 : height);
        if (height < 0 || size > UINT32_MAX)
            return E_FAIL;
        const uint32_t old = m_Storage->GetSize();
        try {
            m_Storage->Resize(static_cast<uint32_t>(size));
        } catch (const std::bad_alloc&) {
            return E_FAIL;
        }
        if (size > old)
            std::memset(m_Storage->GetData() + old, 0, static_cast<size_t>(size - old));
        m_Height = height;
        return (height != 0 && m_Storage->GetData() == nullptr) ? E_FAIL : S_OK;
    }

private:
    // Null when any byte of the pixel lies outside the storage.
    T* Address(int x, int y) const {
        const int64_t offset = int64_t(m_Stride) * y + int64_t(x) * int64_t(sizeof(T));
        if (offset < 0 || uint64_t(offset) + sizeof(T) > m_Storage->GetSize())
            return nullptr;
        return reinterpret_cast<T*>(m_Storage->GetData() + offset);
    }

    int m_Width;
    int m_Height;
    int m_Stride;
    RCPtr<LIBuffer> m_Storage;
};

}  // namespace TS
