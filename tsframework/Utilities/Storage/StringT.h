#pragma once
// The framework's string value: a small object pointing to a reference-counted
// character buffer (the characters and a terminating zero). Copies share the
// buffer; writing goes through Lock, which first gives the string a buffer of its
// own. StringT<wchar_t> holds UTF-16 (wchar_t is 16-bit on the Windows targets),
// StringT<char> UTF-8. A string object is used by one thread at a time; strings on
// several threads may share a buffer.
#include <cstdint>
#include <cwchar>

#include "Exceptions/ResultCodes.h"
#include "ObjectBase/RCPtr.h"
#include "Utilities/Storage/LBuffer.h"

static_assert(sizeof(wchar_t) == 2, "the framework's wide strings are UTF-16");

namespace TS {

template <class C, class O>
class StringArrayT;

template <class C, class O>
class StringT {
public:
    using Char = C;
    using Other = O;
    // "The whole text" for AssignChars and Insert.
    static constexpr uint32_t kWholeText = 0x7FFFFFFE;

    StringT();
    StringT(const StringT& other);
    explicit StringT(C c);
    StringT(const C* text);
    StringT(const O* text);                   // the other character type: converted (wide: from UTF-8)
    explicit StringT(const StringT<O, C>& other);
    explicit StringT(const ConstRCPtr<LIBuffer>& bytes); // narrow only: a zero-terminated text in a byte buffer
    virtual ~StringT();

    StringT& operator=(const StringT& other) { return Assign(other); }
    StringT& Assign(const StringT& other);
    void AssignChars(const C* text, uint32_t maxLen);
    void AssignUtf8(const char* text, uint32_t byteCount); // wide only; the bytes need no terminator
    void Clear();

    uint32_t GetLength() const;
    const C* GetData() const { return reinterpret_cast<const C*>(m_Buffer->GetData()); }
    bool IsEmpty() const { return GetData()[0] == 0; }
    bool IsLocked() const { return !m_Buffer->IsShareable(); }

    bool Equals(const StringT& other) const;
    bool EqualsChars(const C* text) const;
    bool Less(const StringT& other) const;
    bool operator==(const StringT& other) const { return Equals(other); }
    bool operator!=(const StringT& other) const;
    bool operator<(const StringT& other) const { return Less(other); }
    bool operator==(const O* text) const; // wide only: text is UTF-8
    bool operator!=(const O* text) const; // wide only
    int32_t ToInt() const;                // wide only
    float ToFloat() const;                // wide only

    int32_t Find(const StringT& text) const;                // wide only
    int32_t Find(const C* text, int32_t start) const;       // narrow only
    int32_t FindOneOf(const C* set, int32_t start) const;   // wide only

    StringT Mid(int32_t start, int32_t count) const;
    StringT MidFrom(int32_t start) const;
    StringT Left(int32_t n) const;                          // wide only
    StringT Clone() const;                                  // wide only
    StringT ToLower() const;                                // wide only
    StringT ToUpper() const;
    StringT<char, wchar_t> ToUtf8() const;                  // wide only
    StringT TrimLeft(const C* set) const;                   // wide only
    StringT TrimLeftWhitespace() const;                     // wide only
    StringT TrimRight(const C* set) const;                  // wide only
    StringT TrimRightWhitespace() const;                    // wide only
    StringT TrimWhitespace() const;                         // wide only
    StringT Trim() const;                                   // wide only: TrimWhitespace
    StringT Concat(const StringT& other) const;             // wide only
    StringT operator+(const StringT& other) const;           // wide only

    // Writing (wide only). Lock(n) lets the caller write up to n characters
    // including the terminator; null when the string is already locked.
    C* Lock(uint32_t n);
    int Unlock();
    void Append(const StringT& other);
    void AppendChar(C c);
    void AppendNarrowChar(char c);
    TSRESULT InsertString(uint32_t position, const StringT& other);
    TSRESULT Insert(uint32_t position, const C* text, uint32_t count);
    TSRESULT InsertNarrow(uint32_t position, const char* text, uint32_t count);
    void ReplaceAny(const C* set, C replacement);
    // Fills any array with SetCount, GetAt, Append and GetCount (the string arrays).
    template <class Array>
    int32_t SplitInto(Array& array, const C* separators, int32_t count) const;
    // The pieces as a string array (Utilities/Storage/StringArray.h); count is not used.
    StringArrayT<C, O> Split(const C* separators, int32_t count = 0) const;

    // printf-style, Microsoft formatting (%s takes a wide string). The result is
    // cut at 16383 characters.
    static StringT Format(const C* format, ...);         // wide only

    // Fill this string from the other encoding; E_FAIL when the converter stops
    // early (the part before it stays). A negative length means zero-terminated.
    TSRESULT ConvertFromNarrow(const char* text, int32_t length);   // wide only
    TSRESULT ConvertFromWide(const wchar_t* text, int32_t length);  // narrow only

    static const StringT& Empty();

private:
    template <class, class> friend class StringT;

    // -1 (zero-terminated) unless a locked text fills its whole buffer.
    int32_t TerminatedLength() const
    {
        const uint32_t len = GetLength();
        return len < CapacityChars() ? -1 : static_cast<int32_t>(len);
    }
    LIBuffer* Buffer() const { return const_cast<LIBuffer*>(m_Buffer.Get()); }
    C* Chars() const { return reinterpret_cast<C*>(m_Buffer->GetData()); }
    uint32_t CapacityChars() const { return m_Buffer->GetSize() / sizeof(C); }
    void TakeEmpty();
    void NewBuffer(uint32_t chars);

    ConstRCPtr<LIBuffer> m_Buffer;
    static const StringT s_empty;
};


// Members of one form only: specialised in StringT.cpp.
template <> StringT<char, wchar_t>::StringT(const wchar_t* text);
template <> StringT<char, wchar_t>::StringT(const StringT<wchar_t, char>& other);
template <> StringT<char, wchar_t>::StringT(const ConstRCPtr<LIBuffer>& bytes);
template <> int32_t StringT<char, wchar_t>::Find(const char* text, int32_t start) const;
template <> TSRESULT StringT<char, wchar_t>::ConvertFromWide(const wchar_t* text, int32_t length);

template <> StringT<wchar_t, char>::StringT(const char* text);
template <> StringT<wchar_t, char>::StringT(const StringT<char, wchar_t>& other);
template <> TSRESULT StringT<wchar_t, char>::ConvertFromNarrow(const char* text, int32_t length);
template <> void StringT<wchar_t, char>::AssignUtf8(const char* text, uint32_t byteCount);
template <> bool StringT<wchar_t, char>::operator==(const char* text) const;
template <> bool StringT<wchar_t, char>::operator!=(const char* text) const;
template <> int32_t StringT<wchar_t, char>::ToInt() const;
template <> float StringT<wchar_t, char>::ToFloat() const;
template <> int32_t StringT<wchar_t, char>::Find(const StringT& text) const;
template <> int32_t StringT<wchar_t, char>::FindOneOf(const wchar_t* set, int32_t start) const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::Left(int32_t n) const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::Clone() const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::ToLower() const;
template <> StringT<char, wchar_t> StringT<wchar_t, char>::ToUtf8() const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::TrimLeft(const wchar_t* set) const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::TrimLeftWhitespace() const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::TrimRight(const wchar_t* set) const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::TrimRightWhitespace() const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::TrimWhitespace() const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::Trim() const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::Concat(const StringT& other) const;
template <> StringT<wchar_t, char> StringT<wchar_t, char>::operator+(const StringT& other) const;
template <> wchar_t* StringT<wchar_t, char>::Lock(uint32_t n);
template <> int StringT<wchar_t, char>::Unlock();
template <> void StringT<wchar_t, char>::Append(const StringT& other);
template <> void StringT<wchar_t, char>::AppendChar(wchar_t c);
template <> void StringT<wchar_t, char>::AppendNarrowChar(char c);
template <> TSRESULT StringT<wchar_t, char>::InsertString(uint32_t position, const StringT& other);
template <> TSRESULT StringT<wchar_t, char>::Insert(uint32_t position, const wchar_t* text, uint32_t count);
template <> TSRESULT StringT<wchar_t, char>::InsertNarrow(uint32_t position, const char* text, uint32_t count);
template <> void StringT<wchar_t, char>::ReplaceAny(const wchar_t* set, wchar_t replacement);
template <> StringT<wchar_t, char> StringT<wchar_t, char>::Format(const wchar_t* format, ...);
template <> StringArrayT<wchar_t, char> StringT<wchar_t, char>::Split(const wchar_t* separators, int32_t count) const;

using StringW = StringT<wchar_t, char>;
using StringA = StringT<char, wchar_t>;

// Texts of numbers.
StringT<wchar_t, char> IntegerToString(int value, int decimals);
StringT<wchar_t, char> IntegerToString(unsigned value, int decimals);
StringT<wchar_t, char> UnsignedToString(unsigned value);
StringT<wchar_t, char> DoubleToString(double value, int precision);

template <class C, class O>
template <class Array>
int32_t StringT<C, O>::SplitInto(Array& array, const C* separators, int32_t /*count*/) const
{
    if (FindOneOf(separators, 0) < 0) {
        array.SetCount(1);
        *array.GetAt(0) = *this;
        return static_cast<int32_t>(array.GetCount());
    }
    array.SetCount(0);
    StringT rest(*this);
    while (!rest.IsEmpty()) {
        const uint32_t length = rest.GetLength();
        uint32_t n = 0;
        while (n < length && std::wcschr(separators, rest.GetData()[n]) == nullptr)
            ++n;
        array.Append(rest.Left(static_cast<int32_t>(n)));
        rest = n < length ? rest.MidFrom(static_cast<int32_t>(n + 1)) : StringT();
    }
    return static_cast<int32_t>(array.GetCount());
}

} // namespace TS
