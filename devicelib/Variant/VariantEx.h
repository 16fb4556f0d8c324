#pragma once
// The control panel's Variant: owned data lives in a reference-counted byte buffer
// of the framework, texts (type 9, UTF-8) convert by their words ("True", "12.5"),
// and every value has a text form. Layout: the Variant, then the IStringable
// interface, then the held buffer. Slots 0 to 5, 9 and 10 are its own; 6 to 8 stay
// those of Variant.
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/LBuffer.h"
#include "Utilities/Storage/StringT.h"
#include "Variant/Variant.h"

namespace TS {

class VariantEx : public Variant, public IStringable {
public:
    VariantEx();
    VariantEx(const VariantEx& other);
    explicit VariantEx(const Variant& other);
    VariantEx& operator=(const VariantEx& other);
    VariantEx& operator=(const Variant& other);
    ~VariantEx();

    void* DeletingDestructor(unsigned int flags) override;
    bool ToBool() const override;
    int32_t ToInt32() const override;
    int64_t ToInt64() const override;
    float ToFloat() const override;
    double ToDouble() const override;
    // Holds a new buffer of that size (giving up the one held before) and returns
    // its data; null when it cannot be had.
    void* Allocate(size_t size) override;
    void Free(void* data) override;

    using Variant::SetString;
    void SetString(const StringT<char, wchar_t>& text);
    void SetString(const StringT<wchar_t, char>& text);  // stored as UTF-8

    StringT<wchar_t, char> ToString() const override;

private:
    friend struct VariantExLayout;

    // The text of a type-9 value, bounded by its size: data from outside need not
    // be terminated.
    StringT<wchar_t, char> WideText() const;

    ConstRCPtr<LIBuffer> m_StringBuffer;
};

}  // namespace TS
