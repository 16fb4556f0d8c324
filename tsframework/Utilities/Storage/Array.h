#pragma once
// The one interface every sequence of the framework is reached through, and Array<E>,
// the value array over a standard vector. The operations keep a fixed order; the
// ones with a common meaning are implemented here on top of the five that each
// implementation supplies (GetCount, SetCount, InsertDefault, RemoveRange, GetData).
// No locks: an array is used by one thread at a time.
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "Exceptions/ResultCodes.h"

namespace TS {

template <class E>
class IIterable;

// A position in an array. Both positions of an empty array are null.
template <class E>
struct ArrayIterator {
    const IIterable<E>* m_Array;
    E* m_Position;
};

// The largest count any array reports or accepts.
constexpr int32_t kArrayMaxCount = 0x7FFFFFFF;

// What a source handed to AppendAll or AssignAll offers; the first eleven operations
// of every array, in their order. Positions are element pointers.
template <class E>
class IIterable {
public:
    using Iterator = ArrayIterator<E>;

    virtual uint32_t GetCount() const = 0;
    virtual int32_t GetMaxCount() const = 0;
    virtual Iterator BeginConst(Iterator& out) const = 0;
    virtual Iterator Begin(Iterator& out) = 0;
    virtual Iterator EndConst(Iterator& out) const = 0;
    virtual Iterator End(Iterator& out) = 0;
    virtual const E* DerefConst(const E* position) const = 0;
    virtual E* Deref(E* position) const = 0;
    virtual E* GetAt(uint32_t index) = 0;
    virtual const E* GetAtConst(uint32_t index) const = 0;
    // Moved by n elements, clamped to GetFirst .. GetLast.
    virtual E* Advance(E* position, int32_t n) const = 0;

protected:
    // Never deleted through the interface.
    ~IIterable() = default;
};

// Counts, indexes and positions are unsigned; "count or error" results are the new
// count, or a negative result code (E_INVALIDARG, E_FAIL, E_OUTOFMEMORY).
template <class E>
class IArray : public IIterable<E> {
public:
    using Iterator = ArrayIterator<E>;

    int32_t GetMaxCount() const override { return kArrayMaxCount; }
    Iterator BeginConst(Iterator& out) const override { return out = Iterator{this, GetFirst()}; }
    Iterator Begin(Iterator& out) override { return out = Iterator{this, GetFirst()}; }
    Iterator EndConst(Iterator& out) const override { return out = Iterator{this, GetLast()}; }
    Iterator End(Iterator& out) override { return out = Iterator{this, GetLast()}; }
    const E* DerefConst(const E* position) const override { return position; }
    E* Deref(E* position) const override { return position; }
    E* GetAt(uint32_t index) override { return GetData() + index; }
    const E* GetAtConst(uint32_t index) const override { return GetDataConst() + index; }

    E* Advance(E* position, int32_t n) const override {
        E* first = GetFirst();
        E* last = GetLast();
        // Compared as distances: a pointer moved outside the array is not formed.
        const int64_t offset = static_cast<int64_t>(position - first) + n;
        if (offset < 0)
            return first;
        if (offset > last - first)
            return last;
        return first + offset;
    }

    // Null when the array is empty; GetLast is one past the last element.
    virtual E* GetFirst() const { return this->GetCount() == 0 ? nullptr : Mutable()->GetData(); }
    virtual E* GetLast() const {
        const uint32_t count = this->GetCount();
        return count == 0 ? nullptr : Mutable()->GetData() + count;
    }
    virtual int32_t SetCount(uint32_t n) = 0;
    virtual int32_t InsertDefault(uint32_t index, uint32_t n) = 0;
    virtual int32_t RemoveRange(uint32_t index, uint32_t n) = 0;

    virtual TSRESULT RemoveAll() { return SetCount(0) == 0 ? S_OK : E_FAIL; }

    virtual int32_t InsertAt(uint32_t index, const E& value) {
        E copy(value);  // value may be an element that the insertion moves
        const int32_t result = InsertDefault(index, 1);
        if (result >= 0)
            *GetAt(index) = copy;
        return result;
    }

    virtual int32_t RemoveItem(uint32_t index, E& out) {
        out = *GetAt(index);
        return RemoveRange(index, 1);
    }

    virtual int32_t AppendAll(const IIterable<E>& source) {
        const uint32_t old = this->GetCount();
        const uint32_t added = source.GetCount();
        const uint32_t total = old + added;
        if (total <= old)
            return added == 0 ? static_cast<int32_t>(total) : E_FAIL;
        if (SetCount(total) != static_cast<int32_t>(total))
            return E_FAIL;
        // Read the source only now: it may be this array, whose storage just moved.
        Iterator it;
        source.BeginConst(it);
        E* from = it.m_Position;
        E* to = GetData() + old;
        for (uint32_t i = 0; i < added; ++i) {
            to[i] = *source.Deref(from);
            from = source.Advance(from, 1);
        }
        return static_cast<int32_t>(total);
    }

    virtual int32_t Append(const E& value) { return InsertAt(this->GetCount(), value); }
    virtual int32_t RemoveLast(E& out) { return RemoveItem(this->GetCount() - 1, out); }

    virtual int32_t AssignAll(const IIterable<E>& source) {
        SetCount(0);
        return AppendAll(source);
    }

    virtual TSRESULT Swap(uint32_t a, uint32_t b) {
        const uint32_t count = this->GetCount();
        if (a >= count || b >= count)
            return E_INVALIDARG;
        E temporary(*GetAt(a));
        *GetAt(a) = *GetAt(b);
        *GetAt(b) = temporary;
        return S_OK;
    }

    virtual const E* GetDataConst() const { return Mutable()->GetData(); }
    virtual E* GetData() = 0;

    // Index of the first element whose bytes equal value's (identity for pointers
    // and counted pointers), or -1.
    int32_t IndexOf(const E& value) const {
        Iterator it;
        E* position = BeginConst(it).m_Position;
        const uint32_t count = this->GetCount();
        for (uint32_t i = 0; i < count; ++i) {
            if (std::memcmp(static_cast<const void*>(this->DerefConst(position)), static_cast<const void*>(&value),
                            sizeof(E)) == 0)
                return static_cast<int32_t>(i);
            position = this->Advance(position, 1);
        }
        return -1;
    }

protected:
    ~IArray() = default;

private:
    IArray* Mutable() const { return const_cast<IArray*>(this); }
};

namespace ArrayStorage {

// InsertDefault over contiguous storage of plain slots: n zeroed slots opened at
// index, after resize (count + n) has made room (it answers the new count or a
// negative code, and leaves the storage as it was on failure).
template <class Resize>
int32_t OpenZeroedSlots(uint32_t count, uint32_t index, uint32_t n, size_t slotSize, Resize resize) {
    if (n == 0)
        return static_cast<int32_t>(count);
    if (index > count)
        return E_INVALIDARG;
    if (uint64_t(count) + n > static_cast<uint64_t>(kArrayMaxCount))
        return E_OUTOFMEMORY;
    char* data = nullptr;
    const int32_t result = resize(count + n, &data);
    if (result < 0)
        return result;
    std::memmove(data + (index + n) * slotSize, data + index * slotSize, (count - index) * slotSize);
    std::memset(data + index * slotSize, 0, n * slotSize);
    return static_cast<int32_t>(count + n);
}

}  // namespace ArrayStorage

// Elements by value in a standard vector. Element access is checked and throws
// std::out_of_range, as the platform's checked vector does.
template <class E>
class Array : public IArray<E> {
public:
    Array() = default;
    Array(const Array& other) : IArray<E>(), m_Items(other.m_Items) {}
    Array& operator=(const Array& other) {
        m_Items = other.m_Items;
        return *this;
    }

    uint32_t GetCount() const override { return static_cast<uint32_t>(m_Items.size()); }
    E* GetAt(uint32_t index) override { return &m_Items[Checked(index)]; }
    const E* GetAtConst(uint32_t index) const override { return &m_Items[Checked(index)]; }

    int32_t SetCount(uint32_t n) override {
        if (n > static_cast<uint32_t>(kArrayMaxCount))
            return E_OUTOFMEMORY;
        try {
            m_Items.resize(n);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::length_error&) {
            return E_OUTOFMEMORY;
        }
        return static_cast<int32_t>(n);
    }

    int32_t InsertDefault(uint32_t index, uint32_t n) override {
        if (index > GetCount())
            return E_INVALIDARG;
        if (uint64_t(GetCount()) + n > static_cast<uint64_t>(kArrayMaxCount))
            return E_OUTOFMEMORY;
        try {
            m_Items.insert(m_Items.begin() + index, n, E());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return static_cast<int32_t>(GetCount());
    }

    int32_t RemoveRange(uint32_t index, uint32_t n) override {
        if (index >= GetCount() || uint64_t(index) + n > GetCount())
            return E_INVALIDARG;
        m_Items.erase(m_Items.begin() + index, m_Items.begin() + index + n);
        return static_cast<int32_t>(GetCount());
    }

    int32_t InsertAt(uint32_t index, const E& value) override {
        if (index > GetCount())
            return E_INVALIDARG;
        if (GetCount() >= static_cast<uint32_t>(kArrayMaxCount))
            return E_OUTOFMEMORY;
        try {
            m_Items.insert(m_Items.begin() + index, value);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return static_cast<int32_t>(index);
    }

    const E* GetDataConst() const override { return &m_Items[Checked(0)]; }
    E* GetData() override { return &m_Items[Checked(0)]; }

    virtual ~Array() = default;

    // All elements of another array appended in order; the count or E_FAIL.
    int32_t AppendArray(const Array& other) { return this->AppendAll(other); }

private:
    uint32_t Checked(uint32_t index) const {
        if (index >= m_Items.size())
            throw std::out_of_range("invalid vector<T> subscript");
        return index;
    }

    std::vector<E> m_Items;
};

}  // namespace TS
