#pragma once
// The counted-pointer array reached through two interfaces: its own, whose elements
// are RCPtr<T>, and that of its ConstRCPtrArray base, whose elements are ConstRCPtr<T>.
// Both see the same slots. Through its own interface RemoveItem names RCPtrArray and
// Swap is checked and goes through a counted temporary; calls on an RCPtrArray
// object use its own interface.
#include <cstdint>
#include <stdexcept>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/TaggableObject.h"
#include "Utilities/Storage/ConstRCPtrArray.h"

namespace TS {

template <class T, uint32_t I = 1, uint32_t G = 0>
class RCPtrArray : public IArray<RCPtr<T>>, public ConstRCPtrArray<T, I, G> {
    static_assert(sizeof(RCPtr<T>) == sizeof(ConstRCPtr<T>), "both pointers are the same slot");
    using Own = IArray<RCPtr<T>>;
    using Base = ConstRCPtrArray<T, I, G>;

public:
    explicit RCPtrArray(uint32_t count = 0, uint32_t capacity = 0) : Base(count, capacity) {}

    // Operations of both interfaces, the same through either.
    uint32_t GetCount() const override { return Base::GetCount(); }
    int32_t SetCount(uint32_t n) override { return Base::SetCount(n); }
    int32_t InsertDefault(uint32_t index, uint32_t n) override { return Base::InsertDefault(index, n); }
    int32_t RemoveRange(uint32_t index, uint32_t n) override { return Base::RemoveRange(index, n); }
    RCPtr<T>* GetAt(uint32_t index) override { return AsOwn(Base::GetAt(index)); }
    const RCPtr<T>* GetAtConst(uint32_t index) const override { return AsOwn(Base::GetAtConst(index)); }
    RCPtr<T>* GetData() override { return AsOwn(Base::GetData()); }
    const RCPtr<T>* GetDataConst() const override { return AsOwn(Base::GetDataConst()); }

    // Operations of the own interface.
    int32_t InsertAt(uint32_t index, const RCPtr<T>& value) override { return Base::InsertAt(index, value); }
    int32_t RemoveLast(RCPtr<T>& out) override { return Base::RemoveLast(out); }
    int32_t RemoveItem(uint32_t index, RCPtr<T>& out) override {
        return this->MoveOut(index, out, &ThrowRemoveItemOutOfRange);
    }

    using Own::Advance;
    using Own::Append;
    using Own::AppendAll;
    using Own::AssignAll;
    using Own::Begin;
    using Own::BeginConst;
    using Own::Deref;
    using Own::DerefConst;
    using Own::End;
    using Own::EndConst;
    using Own::GetFirst;
    using Own::GetLast;
    using Own::GetMaxCount;
    using Own::IndexOf;
    using Own::RemoveAll;
    using Own::Swap;  // checked; the exchange goes through a counted temporary

    // The ConstRCPtrArray interface of this array.
    Base& AsConst() { return *this; }
    const Base& AsConst() const { return *this; }

private:
    // A slot read as the pointer type of this interface: both are the same one word.
    static RCPtr<T>* AsOwn(ConstRCPtr<T>* slot) { return static_cast<RCPtr<T>*>(slot); }
    static const RCPtr<T>* AsOwn(const ConstRCPtr<T>* slot) { return static_cast<const RCPtr<T>*>(slot); }

    [[noreturn]] static void ThrowRemoveItemOutOfRange() {
        throw Exception<std::out_of_range>(ExceptionText("Out of Range", {},
                                                         Base::RemoveItemFunction("RCPtrArray").c_str(),
                                                         "tsframework\\utilities\\Storage/RCPtrArray", 177));
    }
};

// A counted-pointer array that is itself a reference-counted object (a skin's look
// list). It cannot be copied on write: CreateCopy keeps the base's failure.
template <class T, uint32_t I = 1, uint32_t G = 0>
class LRCPtrArray : public RCPtrArray<T, I, G>, public virtual LTaggableObject {
public:
    explicit LRCPtrArray(uint32_t count = 0, uint32_t capacity = 0) : RCPtrArray<T, I, G>(count, capacity) {}
    ~LRCPtrArray() override = default;
};

}  // namespace TS
