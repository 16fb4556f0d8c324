#pragma once
// A counted (key, value) pair. LPair<unsigned, Variant, &UnsignedToString> carries
// one parameter change (identifier, value) through the control panel's
// notifications; its text form is the key.
#include <new>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/StringT.h"
#include "Variant/Variant.h"

namespace TS {

template <class K, class V, StringT<wchar_t, char> (*KeyToString)(K)>
class LPair : public virtual LRefCountedObject {
public:
    LPair(K key, const V& value) : LRefCountedObject(), m_Key(key), m_Value(value) {}

    // Null when the pair cannot be allocated.
    static RCPtr<LPair> Create(K key, const V& value) { return RCPtr<LPair>(new (std::nothrow) LPair(key, value)); }

    StringT<wchar_t, char> ToString() const override { return KeyToString(m_Key); }

    K GetKey() const { return m_Key; }
    const V& GetValue() const { return m_Value; }

private:
    K m_Key;
    V m_Value;
};

}  // namespace TS
