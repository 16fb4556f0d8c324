#pragma once
// An index of 2^Bits buckets of counted (key, value) pairs, the bucket chosen by a
// hash of the key. Buckets are searched from their last pair, so the newest entry of
// a bucket is found first. The renderers' caches and the glyph atlas use it.
// User-interface thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "ObjectBase/TypeName.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

// Bits Shift .. Shift + Bits - 1 of a key: (key >> Shift) & (2^Bits - 1). Handles
// are addresses, whose low bits repeat.
template <int Bits, int Shift, class Key>
unsigned GetBits(const Key& key) {
    return static_cast<unsigned>((static_cast<uint64_t>(key) >> Shift) & ((1u << Bits) - 1));
}

// A key as text for diagnostics: a number in decimal, anything else as its type's name.
template <class Key>
StringT<wchar_t, char> KeyToString(const Key& key) {
    if constexpr (std::is_integral<Key>::value)
        return StringT<wchar_t, char>(std::to_string(key).c_str());
    else
        return StringT<wchar_t, char>(TypeName<Key>().c_str());
}

// One counted (key, value) pair of a hashed list; its text is its key.
template <class Key, class T, StringT<wchar_t, char> (*ToText)(const Key&) = &KeyToString<Key>>
class LHashedPair : public virtual LRefCountedObject {
public:
    LHashedPair(const Key& key, const T& value) : LRefCountedObject(), m_Key(key), m_Value(value) {}

    StringT<wchar_t, char> ToString() const override { return ToText(m_Key); }

    const Key& GetKey() const { return m_Key; }
    T& GetValue() { return m_Value; }
    const T& GetValue() const { return m_Value; }

private:
    Key m_Key;
    T m_Value;
};

template <class T, class Key, Key (*GetID)(const T&), int Bits, unsigned (*Hash)(const Key&) = &GetBits<Bits, 0, Key>>
class HashedList {
public:
    using Pair = LHashedPair<Key, T>;
    static constexpr uint32_t kBucketCount = 1u << Bits;

    HashedList() : m_Buckets(new RCPtrArray<Pair>[kBucketCount]), m_Count(0) {}

    HashedList(const HashedList&) = delete;
    HashedList& operator=(const HashedList&) = delete;

    // The number of pairs.
    uint32_t GetCount() const { return m_Count; }

    // The stored value of key, or notFound.
    T* Find(const Key& key, T* notFound) const {
        const int32_t index = IndexOf(Bucket(key), key);
        return index < 0 ? notFound : &Bucket(key).GetAt(static_cast<uint32_t>(index))->Get()->GetValue();
    }

    // Stores item under its key: false when the key was there (its value is
    // replaced), true when a pair was added.
    bool Add(const T& item) {
        const Key key = GetID(item);
        RCPtrArray<Pair>& bucket = Bucket(key);
        const int32_t index = IndexOf(bucket, key);
        if (index >= 0) {
            bucket.GetAt(static_cast<uint32_t>(index))->Get()->GetValue() = item;
            return false;
        }
        RCPtr<Pair> pair(new Pair(key, item));
        if (bucket.Append(pair) < 0)
            throw ExceptionNoMsg<std::bad_alloc>();
        ++m_Count;
        return true;
    }

    // Removes the pair of key; false when there is none.
    bool Remove(const Key& key) {
        RCPtrArray<Pair>& bucket = Bucket(key);
        const int32_t index = IndexOf(bucket, key);
        if (index < 0)
            return false;
        bucket.RemoveRange(static_cast<uint32_t>(index), 1);
        --m_Count;
        return true;
    }

    void Clear() {
        for (uint32_t i = 0; i < kBucketCount; ++i)
            m_Buckets[i].SetCount(0);
        m_Count = 0;
    }

private:
    RCPtrArray<Pair>& Bucket(const Key& key) const { return m_Buckets[Hash(key) & (kBucketCount - 1)]; }

    // Searched from the last pair.
    static int32_t IndexOf(RCPtrArray<Pair>& bucket, const Key& key) {
        for (uint32_t i = bucket.GetCount(); i-- > 0;) {
            if (bucket.GetAt(i)->Get()->GetKey() == key)
                return static_cast<int32_t>(i);
        }
        return -1;
    }

    std::unique_ptr<RCPtrArray<Pair>[]> m_Buckets;
    uint32_t m_Count;
};

}  // namespace TS
