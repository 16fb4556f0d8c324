#pragma once
// An array of counted pointers over a pointer buffer: each slot is one counted pointer
// (a single machine word), null or holding exactly one reference to its object. I is
// the growth quantum and G the shrink slack, counted in elements. Element access and
// this interface's Swap are not checked: the caller keeps indexes below the count.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Exceptions/Exception.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/TypeName.h"
#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/Buffer.h"

namespace TS {

template <class T, uint32_t I = 1, uint32_t G = 0>
class ConstRCPtrArray : public IArray<ConstRCPtr<T>>,
                        private BufferT<I* static_cast<uint32_t>(sizeof(void*)),
                                        G* static_cast<uint32_t>(sizeof(void*)), 8, ConstRCPtr<T>*> {
    static_assert(sizeof(ConstRCPtr<T>) == sizeof(void*), "a slot is one counted pointer");
    using Slots =
        BufferT<I* static_cast<uint32_t>(sizeof(void*)), G* static_cast<uint32_t>(sizeof(void*)), 8, ConstRCPtr<T>*>;
    static constexpr uint32_t kSlot = static_cast<uint32_t>(sizeof(void*));

public:
    // count null slots; capacity is a reserve, kept only as the buffer's rules allow.
    explicit ConstRCPtrArray(uint32_t count = 0, uint32_t capacity = 0)
        : Slots(SlotBytes(count), SlotBytes(capacity), true) {}

    // Releases every element, from the first to the last.
    ~ConstRCPtrArray() override { ConstRCPtrArray::SetCount(0); }

    ConstRCPtrArray(const ConstRCPtrArray&) = delete;
    ConstRCPtrArray& operator=(const ConstRCPtrArray&) = delete;

    uint32_t GetCount() const override { return Slots::GetSize() / kSlot; }
    ConstRCPtr<T>* GetAt(uint32_t index) override { return Slots::GetTypedData() + index; }
    const ConstRCPtr<T>* GetAtConst(uint32_t index) const override { return Slots::GetTypedData() + index; }
    const ConstRCPtr<T>* GetDataConst() const override { return Slots::GetTypedData(); }
    ConstRCPtr<T>* GetData() override { return Slots::GetTypedData(); }

    int32_t SetCount(uint32_t n) override {
        const uint32_t count = GetCount();
        if (n < count)
            return ConstRCPtrArray::RemoveRange(n, count - n);
        return ConstRCPtrArray::InsertDefault(count, n - count);
    }

    int32_t InsertDefault(uint32_t index, uint32_t n) override {
        return ArrayStorage::OpenZeroedSlots(GetCount(), index, n, kSlot, [this](uint32_t total, char** data) {
            const int32_t result = Grow(total);
            *data = reinterpret_cast<char*>(Slots::GetTypedData());
            return result;
        });
    }

    // One RemoveItem per element: each removed element is released when the next one
    // is taken out, the last at the end. A range past the end removes up to the end
    // and then throws RemoveItem's exception.
    int32_t RemoveRange(uint32_t index, uint32_t n) override {
        ConstRCPtr<T> removed;
        for (uint32_t i = 0; i < n; ++i)
            ConstRCPtrArray::RemoveItem(index, removed);
        return static_cast<int32_t>(GetCount());
    }

    // The slot takes the value as a counted pointer does; returns index.
    int32_t InsertAt(uint32_t index, const ConstRCPtr<T>& value) override {
        ConstRCPtr<T> held(value);  // value may be a slot that the insertion moves
        const int32_t result = ConstRCPtrArray::InsertDefault(index, 1);
        if (result < 0)
            return result;
        Slots::GetTypedData()[index] = held;
        return static_cast<int32_t>(index);
    }

    // The element's reference moves into out (whose former object is released).
    int32_t RemoveItem(uint32_t index, ConstRCPtr<T>& out) override {
        return MoveOut(index, out, &ThrowRemoveItemOutOfRange);
    }

    int32_t RemoveLast(ConstRCPtr<T>& out) override {
        out = ConstRCPtr<T>();
        const uint32_t count = GetCount();
        if (count == 0)
            return E_FAIL;
        out.Swap(Slots::GetTypedData()[count - 1]);
        return ConstRCPtrArray::SetCount(count - 1);
    }

    // Exchanges the two slots as they are; no count changes.
    TSRESULT Swap(uint32_t a, uint32_t b) override {
        Slots::GetTypedData()[a].Swap(Slots::GetTypedData()[b]);
        return S_OK;
    }

protected:
    using ThrowFunction = void (*)();

    int32_t MoveOut(uint32_t index, ConstRCPtr<T>& out, ThrowFunction throwOutOfRange) {
        if (index >= GetCount())
            throwOutOfRange();
        out = ConstRCPtr<T>();
        // Releasing out's former object may have run code that changed this array.
        const uint32_t count = GetCount();
        if (index >= count)
            throwOutOfRange();
        ConstRCPtr<T>* slots = Slots::GetTypedData();
        out.Swap(slots[index]);
        std::memmove(static_cast<void*>(slots + index), static_cast<const void*>(slots + index + 1),
                     size_t(count - index - 1) * kSlot);
        // The vacated last slot is null before the shrink, so a failed shrink leaves
        // a null slot rather than a second copy of a reference.
        std::memset(static_cast<void*>(slots + count - 1), 0, kSlot);
        Slots::Resize((count - 1) * kSlot);
        return static_cast<int32_t>(count - 1);
    }

    // "TS::<Class><class TS::X,1,0>::RemoveItem" as the platform's compiler spells it.
    static std::string RemoveItemFunction(const char* arrayClass) {
        return std::string("TS::") + arrayClass + "<" + TypeName<T>() + "," + std::to_string(I) + "," +
               std::to_string(G) + ">::RemoveItem";
    }

private:
    [[noreturn]] static void ThrowRemoveItemOutOfRange() {
        throw Exception<std::out_of_range>(ExceptionText("Out of Range", {},
                                                         RemoveItemFunction("ConstRCPtrArray").c_str(),
                                                         "tsframework\\utilities\\Storage/ConstRCPtrArray", 218));
    }

    static uint32_t SlotBytes(uint32_t count) {
        if (uint64_t(count) * kSlot > UINT32_MAX)
            throw ExceptionNoMsg<std::bad_alloc>();
        return count * kSlot;
    }

    // Storage for n slots, the contents kept; the new slots are not yet cleared.
    int32_t Grow(uint32_t n) {
        if (n > static_cast<uint32_t>(kArrayMaxCount) || uint64_t(n) * kSlot > UINT32_MAX)
            return E_OUTOFMEMORY;
        try {
            Slots::Resize(n * kSlot);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return static_cast<int32_t>(n);
    }
};

}  // namespace TS
