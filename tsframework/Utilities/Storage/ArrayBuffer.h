#pragma once
// Plain values stored contiguously in a growable buffer. I is the growth quantum and
// G the shrink slack, both counted in elements. Element access is not checked: the
// caller keeps indexes below the count.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/Buffer.h"

namespace TS {

template <class E, uint32_t I = 1, uint32_t G = 0, uint32_t Unused1 = 1, uint32_t Unused2 = 8,
          IAllocator* (*GetAllocator)() = GetSystemAllocator>
class ArrayBuffer : public IArray<E>,
                    public BufferT<I* static_cast<uint32_t>(sizeof(E)), G* static_cast<uint32_t>(sizeof(E)), Unused2,
                                   E*, GetAllocator> {
    static_assert(std::is_trivially_copyable<E>::value, "an ArrayBuffer holds plain values");
    using Storage =
        BufferT<I* static_cast<uint32_t>(sizeof(E)), G* static_cast<uint32_t>(sizeof(E)), Unused2, E*, GetAllocator>;

public:
    ArrayBuffer() : Storage(0, 0, true) {}

    uint32_t GetCount() const override { return Storage::GetSize() / static_cast<uint32_t>(sizeof(E)); }
    E* GetAt(uint32_t index) override { return GetData() + index; }
    const E* GetAtConst(uint32_t index) const override { return Storage::GetTypedData() + index; }
    const E* GetDataConst() const override { return Storage::GetTypedData(); }
    E* GetData() override { return Storage::GetTypedData(); }

    int32_t SetCount(uint32_t n) override {
        const uint32_t old = GetCount();
        const int32_t result = ResizeStorage(n);
        if (result == static_cast<int32_t>(n) && n > old)
            std::memset(static_cast<void*>(GetData() + old), 0, (n - old) * sizeof(E));
        return result;
    }

    int32_t InsertDefault(uint32_t index, uint32_t n) override {
        return ArrayStorage::OpenZeroedSlots(GetCount(), index, n, sizeof(E), [this](uint32_t total, char** data) {
            const int32_t result = ResizeStorage(total);
            *data = reinterpret_cast<char*>(GetData());
            return result;
        });
    }

    int32_t RemoveRange(uint32_t index, uint32_t n) override {
        const uint32_t count = GetCount();
        if (n == 0)
            return static_cast<int32_t>(count);
        if (uint64_t(index) + n > count)
            return E_INVALIDARG;
        E* data = GetData();
        std::memmove(static_cast<void*>(data + index), data + index + n, (count - index - n) * sizeof(E));
        return ResizeStorage(count - n);
    }

    int32_t RemoveItem(uint32_t index, E& out) override {
        if (index >= GetCount())
            return E_INVALIDARG;
        out = *GetAt(index);
        return RemoveRange(index, 1);
    }

private:
    // The buffer sized to n elements, keeping the contents; the new count, or
    // E_OUTOFMEMORY with the storage unchanged when n elements cannot be held.
    virtual int32_t ResizeStorage(uint32_t n) {
        const uint64_t bytes = uint64_t(n) * sizeof(E);
        if (n > static_cast<uint32_t>(kArrayMaxCount) || bytes > UINT32_MAX)
            return E_OUTOFMEMORY;
        try {
            return static_cast<int32_t>(Storage::Resize(static_cast<uint32_t>(bytes)) / sizeof(E));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
};

}  // namespace TS
