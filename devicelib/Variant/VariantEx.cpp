/*
 * Extends Variant so that owned data lives in a single framework buffer held in m_StringBuffer:
 * Allocate replaces the held buffer and Free drops it. That works because every Variant path
 * clears before it allocates. String values are converted by parsing their text, decoded from
 * UTF-8 to wide text, while ToInt64 reads the narrow bytes instead. Other types defer to Variant,
 * and ToString gives a text form for every type.
 */
#include "Variant/VariantEx.h"

#include <cstdlib>
#include <cwchar>

namespace TS {

struct VariantExLayout {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // The IStringable part takes one pointer after the Variant, and the held buffer follows it.
    static_assert(offsetof(VariantEx, m_StringBuffer) == sizeof(Variant) + sizeof(void*), "held buffer");
#pragma GCC diagnostic pop
    static_assert(sizeof(VariantEx) == sizeof(Variant) + 2 * sizeof(void*), "object size");
};

VariantEx::VariantEx() = default;

// The bases start empty. Inside this body, the virtual Allocate already resolves to VariantEx's,
// so the copy lands in this object's own buffer.
VariantEx::VariantEx(const VariantEx& other) : Variant(), IStringable() {
    Assign(other);
}

VariantEx::VariantEx(const Variant& other) {
    Assign(other);
}

VariantEx& VariantEx::operator=(const VariantEx& other) {
    Assign(other);
    return *this;
}

VariantEx& VariantEx::operator=(const Variant& other) {
    Assign(other);
    return *this;
}

VariantEx::~VariantEx() {
    // Clearing here, while Free still resolves to VariantEx's, keeps Variant's destructor from
    // passing buffer memory to ::operator delete. Afterwards that destructor finds the value
    // already empty.
    Clear();
    m_StringBuffer = ConstRCPtr<LIBuffer>();
}

void* VariantEx::DeletingDestructor(unsigned int flags) {
    this->~VariantEx();
    if (flags & 1)
        ::operator delete(this);
    return this;
}

void* VariantEx::Allocate(size_t size) {
    // The buffer's Create takes a 32-bit size, so anything larger is refused.
    if (size > UINT32_MAX)
        return nullptr;
    try {
        m_StringBuffer = LStringBuffer::Create(static_cast<uint32_t>(size), 0, false);
    } catch (...) {
        m_StringBuffer = ConstRCPtr<LIBuffer>();
        return nullptr;
    }
    return m_StringBuffer->GetData();
}

// The pointer is not needed: at most one owned block exists, and it is the held buffer.
void VariantEx::Free(void* /*data*/) {
    m_StringBuffer = ConstRCPtr<LIBuffer>();
}

void VariantEx::SetString(const StringT<char, wchar_t>& text) {
    Variant::SetString(text.GetData());
}

void VariantEx::SetString(const StringT<wchar_t, char>& text) {
    // The test expects "Grüße" to arrive as 7 UTF-8 bytes plus a terminator.
    SetString(StringT<char, wchar_t>(text));
}

StringT<wchar_t, char> VariantEx::WideText() const {
    StringT<wchar_t, char> text;
    if (GetString() && m_Size != 0)
        text.AssignUtf8(GetString(), m_Size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m_Size));
    return text;
}

bool VariantEx::ToBool() const {
    if (m_Type != kString)
        return Variant::ToBool();
    // The whole text must match case-insensitively: "TRUE" and "tRUE" are true, but "true " is
    // false.
    return _wcsicmp(WideText().GetData(), L"True") == 0;
}

int32_t VariantEx::ToInt32() const {
    if (m_Type != kString)
        return Variant::ToInt32();
    // Leading blanks are skipped and parsing stops at the first non-digit: "  42x" gives 42,
    // "12.5" gives 12 and "abc" gives 0.
    return _wtoi(WideText().GetData());
}

int64_t VariantEx::ToInt64() const {
    if (m_Type != kString)
        return Variant::ToInt64();
    StringT<char, wchar_t> text;
    // A bounded copy of the narrow bytes is made first, so _atoi64 reads a terminated text:
    // "9000000000" gives 9000000000.
    text.AssignChars(GetString(), m_Size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m_Size));
    return _atoi64(text.GetData());
}

float VariantEx::ToFloat() const {
    if (m_Type != kString)
        return Variant::ToFloat();
    return static_cast<float>(_wtof(WideText().GetData()));
}

double VariantEx::ToDouble() const {
    if (m_Type != kString)
        return Variant::ToDouble();
    return _wtof(WideText().GetData());
}

StringT<wchar_t, char> VariantEx::ToString() const {
    using W = StringT<wchar_t, char>;
    switch (m_Type) {
        case kBool:
            return W(m_Value.m_Bytes[0] != 0 ? L"true" : L"false");
        case kInt32:
            // %I32d and %I64d are the Microsoft runtime's width prefixes.
            return W::Format(L"%I32d", m_Value.m_Int32);
        case kInt64:
            return W::Format(L"%I64d", m_Value.m_Int64);
        case kFloat:
            // %f prints six decimals: 2.5 becomes "2.500000".
            return W::Format(L"%f", static_cast<double>(m_Value.m_Float));
        case kDouble:
            return W::Format(L"%f", m_Value.m_Double);
        case kString:
            return WideText();
        case kExternal:
        case kExternalOpaque:
        case kBytes:
            // The whole 8-byte field is printed as hex. In a 32-bit process its upper half is
            // zero, because Clear zeroes it before the pointer is stored.
            return W::Format(L"%I64X", static_cast<unsigned long long>(m_Value.m_Int64));
        default:
            // Empty and record-list values have an empty text form.
            return W();
    }
}

}  // namespace TS
