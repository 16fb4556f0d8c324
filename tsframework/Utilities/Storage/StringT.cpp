/*
 * Implements a copy-sharing string over counted byte buffers, in a UTF-16 and a UTF-8 form. An
 * unlocked buffer is shareable and sized to exactly its characters plus a terminator, so its
 * length is its capacity minus one. A locked buffer is unshareable and owned by one string, and
 * its text ends at the first zero or at the buffer's end. Editing routines either build a new
 * buffer and swap it in, or Lock the string, write, and Unlock to shrink it back to that exact
 * size. Empty strings share one buffer from Empty, and byte counts pass through CheckedBytes
 * before allocation.
 */
#include "Utilities/Storage/StringT.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "Exceptions/Exception.h"
#include "Utilities/Unicode/UnicodeConverter.h"

namespace TS {

namespace {

// Counts characters up to the first zero or maxLen, whichever comes first; a null text has length
// 0, so callers may pass an unterminated buffer with its size as the bound.
template <class C>
uint32_t BoundedLength(const C* text, uint64_t maxLen)
{
    uint32_t len = 0;
    if (text) {
        while (len < maxLen && text[len] != 0)
            ++len;
    }
    return len;
}

// A null set matches nothing, and the terminator itself never matches because the scan stops on
// it.
template <class C>
bool InSet(const C* set, C c)
{
    if (!set)
        return false;
    for (; *set; ++set) {
        if (*set == c)
            return true;
    }
    return false;
}

// Sizes are computed in 64 bits before this check, so a product such as 0x80000000 characters
// times 2 bytes becomes bad_alloc instead of wrapping to a small allocation.
uint32_t CheckedBytes(uint64_t bytes)
{
    if (bytes > UINT32_MAX)
        throw ExceptionNoMsg<std::bad_alloc>();
    return static_cast<uint32_t>(bytes);
}

} // namespace

using W = StringT<wchar_t, char>;
using N = StringT<char, wchar_t>;

// ---------------------------------------------------------------- both forms

template <class C, class O>
const StringT<C, O>& StringT<C, O>::Empty()
{
    // Built from the character 0 on first use, before any second thread exists.
    static const StringT empty{C(0)};
    return empty;
}

// Keeps a static string that shares the empty string's buffer.
template <class C, class O>
const StringT<C, O> StringT<C, O>::s_empty{StringT<C, O>::Empty()};

// Shares the empty string's buffer rather than allocating, so emptying an unlocked string
// allocates nothing.
template <class C, class O>
void StringT<C, O>::TakeEmpty()
{
    m_Buffer = Empty().m_Buffer;
}

template <class C, class O>
void StringT<C, O>::NewBuffer(uint32_t chars)
{
    m_Buffer = LStringBuffer::Create(CheckedBytes(uint64_t(chars) * sizeof(C)), 0, true);
}

template <class C, class O>
StringT<C, O>::StringT()
{
    TakeEmpty();
}

// An unlocked buffer is shared by reference; a locked one belongs to its string, which may still
// be writing into it, so the copy gets its own characters.
template <class C, class O>
StringT<C, O>::StringT(const StringT& other)
{
    if (!other.IsLocked()) {
        m_Buffer = other.m_Buffer;
    } else {
        AssignChars(other.GetData(), other.GetLength());
    }
}

// A zero character gets a one-character buffer, giving length 0; any other gets two, giving length
// 1.
template <class C, class O>
StringT<C, O>::StringT(C c)
{
    NewBuffer(c == 0 ? 1 : 2);
    Chars()[0] = c;
}

template <class C, class O>
StringT<C, O>::StringT(const C* text)
{
    AssignChars(text, kWholeText);
}

template <class C, class O>
StringT<C, O>::~StringT() = default;

// Two unlocked strings share a buffer; a locked buffer here must stay this string's own for
// whoever writes through Lock's pointer, and a locked buffer in other may not be shared, so in
// either case characters are copied.
template <class C, class O>
StringT<C, O>& StringT<C, O>::Assign(const StringT& other)
{
    if (&other == this)
        return *this;
    if (!IsLocked() && !other.IsLocked())
        m_Buffer = other.m_Buffer;
    else
        AssignChars(other.GetData(), other.GetLength());
    return *this;
}

// maxLen bounds the read, so with kWholeText the text must be terminated, while a smaller bound
// allows an unterminated source.
template <class C, class O>
void StringT<C, O>::AssignChars(const C* text, uint32_t maxLen)
{
    const uint32_t len = BoundedLength(text, maxLen);
    const bool locked = m_Buffer && IsLocked();
    if (len == 0) {
        // An empty text keeps a locked buffer in place and writes only a terminator; an unlocked
        // string shares the empty buffer instead.
        if (locked)
            Chars()[0] = 0;
        else
            TakeEmpty();
        return;
    }
    if (locked) {
        // A text that does not fit grows the locked buffer (it stays this string's own).
        if (len >= CapacityChars()) {
            const C* chars = Chars();
            // text may point into this very buffer, such as a piece of this string written back;
            // Resize may move the characters, so the source is re-based by its offset afterwards.
            const bool inside = text >= chars && text < chars + CapacityChars();
            const size_t offset = inside ? static_cast<size_t>(text - chars) : 0;
            Buffer()->Resize(CheckedBytes((uint64_t(len) + 1) * sizeof(C)));
            if (inside)
                text = Chars() + offset;
        }
        // memmove rather than memcpy because source and target may overlap when text lies inside
        // the buffer.
        std::memmove(Chars(), text, len * sizeof(C));
        Chars()[len] = 0;
        return;
    }
    // An unlocked string gets a new buffer of exactly len+1 characters, so other strings sharing
    // the old one keep their text.
    ConstRCPtr<LIBuffer> buffer = LStringBuffer::Create(CheckedBytes((uint64_t(len) + 1) * sizeof(C)), 0, true);
    std::memcpy(buffer->GetData(), text, len * sizeof(C));
    m_Buffer = buffer;
}

template <class C, class O>
void StringT<C, O>::Clear()
{
    if (IsLocked())
        Chars()[0] = 0;
    else
        TakeEmpty();
}

template <class C, class O>
uint32_t StringT<C, O>::GetLength() const
{
    // Relies on the unlocked sizing rule: a buffer of 6 bytes holds 3 wide characters, so the
    // length is 2.
    if (!IsLocked())
        return CapacityChars() - 1;
    return BoundedLength(GetData(), CapacityChars());
}

template <class C, class O>
bool StringT<C, O>::Equals(const StringT& other) const
{
    // Two strings on one buffer are equal without comparing characters.
    if (m_Buffer.Get() == other.m_Buffer.Get())
        return true;
    // By lengths: a locked text need not be terminated.
    const uint32_t len = GetLength();
    return len == other.GetLength() && std::memcmp(GetData(), other.GetData(), len * sizeof(C)) == 0;
}

template <class C, class O>
bool StringT<C, O>::EqualsChars(const C* text) const
{
    // A null or empty text equals only an empty string.
    if (!text || text[0] == 0)
        return IsEmpty();
    const C* data = GetData();
    const uint32_t len = GetLength();
    for (uint32_t i = 0; i < len; ++i) {
        if (text[i] != data[i])
            return false; // also where text ends first
    }
    // All len characters matched, so text is equal only if it also ends here; "ab" against "abc"
    // fails at this test.
    return text[len] == 0;
}

template <class C, class O>
bool StringT<C, O>::operator!=(const StringT& other) const
{
    return !Equals(other);
}

template <class C, class O>
bool StringT<C, O>::Less(const StringT& other) const
{
    if (m_Buffer.Get() == other.m_Buffer.Get())
        return false;
    using U = typename std::make_unsigned<C>::type;
    const uint32_t len = GetLength();
    const uint32_t olen = other.GetLength();
    const C* a = GetData();
    const C* b = other.GetData();
    for (uint32_t i = 0; i < len && i < olen; ++i) {
        if (U(a[i]) != U(b[i]))
            return U(a[i]) < U(b[i]);
    }
    // When one text is a prefix of the other the shorter sorts first, so "ab" is less than "abc".
    return len < olen;
}

template <class C, class O>
StringT<C, O> StringT<C, O>::Mid(int32_t start, int32_t count) const
{
    // A negative start counts from the end, and any part still before index 0 is cut from the
    // count: with length 5, Mid(-7, 4) becomes start 0 and count 2, while Mid(-2, 9) starts at 3
    // and is clipped to 2 characters.
    const int64_t length = GetLength();
    int64_t s = start;
    int64_t n = count;
    if (s < 0) {
        s += length;
        if (s < 0) {
            n += s;
            s = 0;
        }
    }
    StringT result;
    // A count that is (or became) negative selects nothing.
    if (s < length && n > 0) {
        if (s + n > length)
            n = length - s;
        result.AssignChars(GetData() + s, static_cast<uint32_t>(n));
    }
    return result;
}

template <class C, class O>
StringT<C, O> StringT<C, O>::MidFrom(int32_t start) const
{
    // The count is length minus start, taken in 64 bits; with length 5 and start -2 it is 7, which
    // Mid clips to the last 2 characters.
    return Mid(start, static_cast<int32_t>(int64_t(GetLength()) - start));
}

template <class C, class O>
StringT<C, O> StringT<C, O>::ToUpper() const
{
    const uint32_t len = GetLength();
    // Works on a copy so the source buffer, which may be shared, is never written; only ASCII
    // letters change.
    std::vector<C> chars(GetData(), GetData() + len);
    for (C& c : chars) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<C>(c - 'a' + 'A');
    }
    StringT result;
    result.AssignChars(chars.data(), len);
    return result;
}

// ---------------------------------------------------------------- narrow only

template <>
StringT<char, wchar_t>::StringT(const wchar_t* text)
{
    // -1 makes the converter measure the text and include its terminator.
    ConvertFromWide(text, -1);
}

template <>
StringT<char, wchar_t>::StringT(const StringT<wchar_t, char>& other)
{
    // A terminated source passes -1; a locked source that fills its buffer passes its length, so
    // the converter never reads past the end.
    ConvertFromWide(other.GetData(), other.TerminatedLength());
}

template <>
StringT<char, wchar_t>::StringT(const ConstRCPtr<LIBuffer>& bytes)
{
    if (!bytes) {
        TakeEmpty();
        return;
    }
    // An unshareable buffer is copied before being held, since a locked buffer stays with its
    // owner.
    ConstRCPtr<LIBuffer> held = bytes->IsShareable() ? bytes : ConstRCPtr<LIBuffer>(bytes->CreateCopy());
    const uint32_t size = held->GetSize();
    const uint32_t len = BoundedLength(held->GetData(), size);
    if (len == size) {
        // No terminator inside the bytes: the text gets one in a copy of its own,
        // never by writing past the bytes that were handed in.
        m_Buffer = held->CopyRange(CheckedBytes(uint64_t(size) + 1), 0);
    } else {
        m_Buffer = held;
        // Cutting to len+1 restores the unlocked sizing rule GetLength depends on: bytes "hi",
        // zero, then three more, size 6, end as a 3-byte buffer.
        Buffer()->Resize(len + 1);
    }
}

template <>
int32_t StringT<char, wchar_t>::Find(const char* text, int32_t start) const
{
    const int64_t length = GetLength();
    // A negative start counts from the end, floored at 0, matching the tail MidFrom returns; the
    // hit's offset in that tail plus from gives the index in the whole text, so with length 5 and
    // start -2 from is 3.
    int64_t from = start < 0 ? std::max<int64_t>(start + length, 0) : start;
    const N covered = MidFrom(start);
    // A null needle searches for the empty text, which strstr finds at the start of the tail.
    const char* hit = std::strstr(covered.GetData(), text ? text : "");
    if (!hit)
        return -1;
    return static_cast<int32_t>(from + (hit - covered.GetData()));
}

template <>
TSRESULT StringT<char, wchar_t>::ConvertFromWide(const wchar_t* text, int32_t length)
{
    // A null text, zero length or leading terminator each give the shared empty buffer and S_OK.
    if (!text || length == 0 || text[0] == 0) {
        TakeEmpty();
        return S_OK;
    }
    // A negative length counts the terminator too, so the converter writes a zero into the target.
    const uint32_t units = length < 0 ? static_cast<uint32_t>(std::wcslen(text)) + 1 : static_cast<uint32_t>(length);
    // Four bytes per UTF-16 unit exceed what UTF-8 needs for any unit, and one more byte is kept
    // for a terminator: L"ab" gives 3 units and 13 bytes.
    const uint32_t bytes = CheckedBytes(uint64_t(units) * 4 + 1);
    m_Buffer = LStringBuffer::Create(bytes, 0, true);
    auto* target = reinterpret_cast<uint8_t*>(Chars());
    uint8_t* targetEnd = target + bytes - 1; // the last byte stays the terminator
    const auto* source = reinterpret_cast<const uint16_t*>(text);
    ConversionResult result = Utf16ToUtf8(source, source + units, target, targetEnd, lenientConversion);
    char* chars = Chars();
    chars[bytes - 1] = 0;
    // The converter leaves target just past its last byte; the text runs to the first zero within
    // that range, and the buffer is then cut to exactly that length plus terminator.
    const uint32_t len = BoundedLength(chars, static_cast<uint32_t>(target - reinterpret_cast<uint8_t*>(chars)));
    Buffer()->Resize(len + 1);
    Chars()[len] = 0;
    return result == conversionOK ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------- wide only

template <>
StringT<wchar_t, char>::StringT(const char* text)
{
    ConvertFromNarrow(text, -1);
}

template <>
StringT<wchar_t, char>::StringT(const StringT<char, wchar_t>& other)
{
    ConvertFromNarrow(other.GetData(), other.TerminatedLength());
}

template <>
TSRESULT StringT<wchar_t, char>::ConvertFromNarrow(const char* text, int32_t length)
{
    if (!text || length == 0 || text[0] == 0) {
        TakeEmpty();
        return S_OK;
    }
    // Each UTF-8 byte yields at most one UTF-16 unit, so bytesIn*2+2 bytes hold bytesIn+1 units,
    // the last kept for the terminator; "abc" gives bytesIn 4, 10 bytes and 5 units.
    const uint32_t bytesIn = length < 0 ? static_cast<uint32_t>(std::strlen(text)) + 1 : static_cast<uint32_t>(length);
    const uint32_t bytes = CheckedBytes(uint64_t(bytesIn) * 2 + 2);
    m_Buffer = LStringBuffer::Create(bytes, 0, true);
    auto* target = reinterpret_cast<uint16_t*>(Chars());
    uint16_t* targetEnd = target + bytes / 2 - 1; // the last unit stays the terminator
    const auto* source = reinterpret_cast<const uint8_t*>(text);
    ConversionResult result = Utf8ToUtf16(source, source + bytesIn, target, targetEnd, lenientConversion);
    wchar_t* chars = Chars();
    chars[bytes / 2 - 1] = 0;
    const uint32_t len =
        BoundedLength(chars, static_cast<uint32_t>(target - reinterpret_cast<uint16_t*>(chars)));
    Buffer()->Resize((len + 1) * 2);
    Chars()[len] = 0;
    return result == conversionOK ? S_OK : E_FAIL;
}

// Instantiates the members common to both forms here, where their definitions are.
template class StringT<wchar_t, char>;
template class StringT<char, wchar_t>;

} // namespace TS

// ---------------------------------------------------------------- wide only, continued

namespace TS {

namespace {
// Space, tab, carriage return and line feed.
const wchar_t kWhitespace[] = L" \t\r\n";
} // namespace

template <>
bool W::operator==(const char* text) const
{
    // text is read as UTF-8 and converted to UTF-16 before comparing.
    return Equals(W(text));
}

template <>
bool W::operator!=(const char* text) const
{
    return *this != W(text);
}

// The C run-time parsers read up to a terminator, which a locked text that fills
// its buffer lacks: such a text is parsed from a terminated copy.
template <>
int32_t W::ToInt() const
{
    if (TerminatedLength() >= 0)
        return W(*this).ToInt();
    return static_cast<int32_t>(std::wcstol(GetData(), nullptr, 10));
}

template <>
float W::ToFloat() const
{
    if (TerminatedLength() >= 0)
        return W(*this).ToFloat();
    return static_cast<float>(std::wcstod(GetData(), nullptr));
}

template <>
int32_t W::Find(const W& text) const
{
    // Tries each start position in turn: "banana" searched for "na" returns 2, an empty needle
    // matches at 0, and a needle longer than the text returns -1 without scanning.
    const uint32_t len = GetLength();
    const uint32_t tlen = text.GetLength();
    if (tlen > len)
        return -1;
    const wchar_t* data = GetData();
    const wchar_t* needle = text.GetData();
    for (uint32_t i = 0; i + tlen <= len; ++i) {
        if (std::wmemcmp(data + i, needle, tlen) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

template <>
int32_t W::FindOneOf(const wchar_t* set, int32_t start) const
{
    const int64_t length = GetLength();
    // Same start rule as the narrow Find: with length 5 and start -2, indices 3 and 4 are scanned
    // and a hit is reported as its index in the whole string; a null set finds nothing.
    const int64_t from = start < 0 ? std::max<int64_t>(start + length, 0) : start;
    const W covered = MidFrom(start);
    const wchar_t* data = covered.GetData();
    const uint32_t len = covered.GetLength();
    for (uint32_t k = 0; k < len; ++k) {
        if (InSet(set, data[k]))
            return static_cast<int32_t>(from + k);
    }
    return -1;
}

template <>
W W::Left(int32_t n) const
{
    // A negative n selects nothing, and an n beyond the length selects the whole text.
    return Mid(0, n);
}

template <>
W W::Clone() const
{
    // The copy shares an unlocked buffer and copies a locked one.
    return W(*this);
}

template <>
W W::ToLower() const
{
    const uint32_t len = GetLength();
    std::vector<wchar_t> chars(GetData(), GetData() + len);
    for (wchar_t& c : chars) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    W result;
    result.AssignChars(chars.data(), len);
    return result;
}

template <>
N W::ToUtf8() const
{
    return N(*this);
}

template <>
W W::TrimLeft(const wchar_t* set) const
{
    const uint32_t len = GetLength();
    const wchar_t* data = GetData();
    for (uint32_t i = 0; i < len; ++i) {
        if (!InSet(set, data[i]))
            return MidFrom(static_cast<int32_t>(i));
    }
    return *this; // all characters in the set: unchanged, not empty
}

template <>
W W::TrimRight(const wchar_t* set) const
{
    // Unlike TrimLeft, a string made only of set characters becomes empty here.
    uint32_t len = GetLength();
    const wchar_t* data = GetData();
    while (len > 0 && InSet(set, data[len - 1]))
        --len;
    W result;
    result.AssignChars(data, len);
    return result;
}

template <>
W W::TrimLeftWhitespace() const
{
    return TrimLeft(kWhitespace);
}

template <>
W W::TrimRightWhitespace() const
{
    return TrimRight(kWhitespace);
}

template <>
W W::TrimWhitespace() const
{
    // Trims the left first, then the right of that result.
    return TrimLeftWhitespace().TrimRightWhitespace();
}

template <>
W W::Trim() const
{
    return TrimWhitespace();
}

template <>
W W::Concat(const W& other) const
{
    // The copy shares this string's buffer, so Append's Lock makes a private copy before writing
    // and this string is left unchanged.
    W result(*this);
    result.Append(other);
    return result;
}

template <>
W W::operator+(const W& other) const
{
    return Concat(other);
}

template <>
wchar_t* W::Lock(uint32_t n)
{
    // A second Lock returns null instead of nesting.
    if (m_Buffer && IsLocked())
        return nullptr;
    // n of 0 keeps the current text's size: its length plus terminator.
    if (n == 0)
        n = GetLength() + 1;
    const uint32_t bytes = CheckedBytes(uint64_t(n) * 2);
    if (!m_Buffer) {
        m_Buffer = LStringBuffer::Create(bytes, 0, true);
    } else if (m_Buffer->GetRefCount() > 1) {
        ConstRCPtr<LIBuffer> copy(m_Buffer->CreateCopy());
        if (!copy) {
            throw Exception<std::runtime_error>(TS_EXCEPTION_TEXT(
                "Runtime Error", "TS::StringT<wchar_t,char>::Lock", "tsframework\\utilities\\Storage/StringT", 744));
        }
        m_Buffer = copy;
    }
    // Unshareable is what marks the string locked; the zero at n-1 makes the text end within the
    // buffer even when the caller writes nothing.
    Buffer()->SetUnshareable(true);
    Buffer()->Resize(bytes);
    Chars()[n - 1] = 0;
    return Chars();
}

template <>
int W::Unlock()
{
    // Returns 1 when the string was not locked and 0 after unlocking.
    if (!IsLocked())
        return 1;
    // The length is found by scanning to the first zero or the buffer's end; the buffer is then
    // cut to that plus a terminator and made shareable, while an empty text trades it for the
    // shared empty buffer.
    const uint32_t len = GetLength();
    if (len > 0) {
        Buffer()->SetUnshareable(false);
        Buffer()->Resize(CheckedBytes((uint64_t(len) + 1) * 2));
        // A text that filled the whole locked buffer had no terminator of its own.
        Chars()[len] = 0;
    } else {
        TakeEmpty();
    }
    return 0;
}

template <>
void W::Append(const W& other)
{
    if (other.IsEmpty())
        return;
    // "ab" appended with "cd" needs 5 characters: an unlocked string is locked with 10 bytes and a
    // zero at index 4, "cd" lands at indices 2 and 3, and Unlock finds length 4.
    const uint32_t len = GetLength();
    const uint32_t olen = other.GetLength();
    const bool wasUnlocked = !IsLocked();
    const uint32_t total = CheckedBytes(uint64_t(len) + olen + 1);
    wchar_t* chars;
    if (wasUnlocked) {
        chars = Lock(total);
    } else {
        // A locked string keeps its own buffer, grown in place, with the new terminator set before
        // the copy.
        Buffer()->Resize(CheckedBytes(uint64_t(total) * 2));
        chars = Chars();
        chars[len + olen] = 0;
    }
    // other may be this very string: read its characters after the resize.
    std::memmove(chars + len, other.GetData(), olen * sizeof(wchar_t));
    if (wasUnlocked)
        Unlock();
}

template <>
TSRESULT W::InsertString(uint32_t position, const W& other)
{
    const uint32_t len = GetLength();
    // A position past the end is rejected; the end appends, the start prepends, and other
    // positions join three pieces, so "held" with "XY" at 2 becomes "he" + "XY" + "ld".
    if (position > len)
        return E_INVALIDARG;
    if (position == len) {
        Append(other);
    } else if (position == 0) {
        // The joined text is built in a temporary first, so other may be this string.
        Assign(other + *this);
    } else {
        const int32_t at = static_cast<int32_t>(position);
        Assign(Left(at) + other + MidFrom(at));
    }
    return S_OK;
}

template <>
TSRESULT W::Insert(uint32_t position, const wchar_t* text, uint32_t count)
{
    if (position > GetLength())
        return E_INVALIDARG;
    // Never reads beyond count characters, so the text need not be terminated
    // when a count is given.
    W piece;
    piece.AssignChars(text, count < kWholeText ? count : UINT32_MAX);
    return InsertString(position, piece);
}

template <>
TSRESULT W::InsertNarrow(uint32_t position, const char* text, uint32_t /*count*/)
{
    W wide;
    wide.ConvertFromNarrow(text, -1);
    return InsertString(position, wide);
}

template <>
void W::AppendChar(wchar_t c)
{
    // A count of 1 means c needs no terminator.
    Insert(GetLength(), &c, 1);
}

template <>
void W::AppendNarrowChar(char c)
{
    // InsertNarrow reads to a terminator, so the byte is given one here.
    const char text[2] = {c, 0};
    InsertNarrow(GetLength(), text, 1);
}

template <>
void W::ReplaceAny(const wchar_t* set, wchar_t replacement)
{
    // A zero replacement would end the text early, so the call does nothing.
    if (replacement == 0)
        return;
    const uint32_t len = GetLength();
    std::vector<wchar_t> chars(GetData(), GetData() + len);
    chars.push_back(0);
    for (uint32_t i = 0; i < len; ++i) {
        if (InSet(set, chars[i]))
            chars[i] = replacement;
    }
    // Writes back in place when locked, or into a new buffer when unlocked.
    AssignChars(chars.data(), len);
}

template <>
void W::AssignUtf8(const char* text, uint32_t byteCount)
{
    // A null, zero-length or empty text clears the string, keeping a locked buffer in place.
    if (!text || byteCount == 0 || text[0] == 0) {
        Clear();
        return;
    }
    N bytes;
    bytes.AssignChars(text, byteCount); // stops at a zero byte, never reads past byteCount
    // Passing an unlocked result through Unlock leaves its buffer shareable and sized to exactly
    // length plus terminator.
    if (!IsLocked()) {
        ConvertFromNarrow(bytes.GetData(), -1);
        Buffer()->SetUnshareable(true);
        Unlock();
    } else {
        // A locked string converts into a temporary and copies the characters in, so it keeps its
        // own locked buffer.
        W wide(bytes);
        AssignChars(wide.GetData(), wide.GetLength());
    }
}

template <>
W W::Format(const wchar_t* format, ...)
{
    constexpr size_t kUnits = 16384;
    // The 16384 two-byte units take 32 KB of stack for each call.
    wchar_t text[kUnits];
    text[0] = 0;
    va_list args;
    va_start(args, format);
    // The C run-time's own formatter: %s in a wide format takes a wide string.
    // One unit stays for the terminator, so a longer result is cut, not overrun.
    _vsnwprintf(text, kUnits - 1, format, args);
    va_end(args);
    text[kUnits - 1] = 0;
    W result;
    // Reads up to the terminator, at most 16383 characters.
    result.AssignChars(text, kWholeText);
    return result;
}

// ---------------------------------------------------------------- numbers

namespace {

// Pads with leading zeros until there are at least decimals digits, then splits decimals digits
// off the right: "1234" with 2 gives "12.34", and "5" with 2 becomes "05" and then ".05".
W InsertDecimalPoint(W text, int decimals)
{
    while (text.GetLength() < static_cast<uint32_t>(decimals))
        text = W(L"0") + text;
    const int32_t split = static_cast<int32_t>(text.GetLength()) - decimals;
    return text.Left(split) + W(L".") + text.MidFrom(split);
}

} // namespace

W IntegerToString(int value, int decimals)
{
    W text = W::Format(L"%d", value);
    // A negative value keeps its plain text, as does a decimals of zero or less.
    if (decimals > 0 && value >= 0)
        text = InsertDecimalPoint(text, decimals);
    return text;
}

W IntegerToString(unsigned value, int decimals)
{
    W text = W::Format(L"%u", value);
    if (decimals > 0)
        text = InsertDecimalPoint(text, decimals);
    return text;
}

W UnsignedToString(unsigned value)
{
    // decimals of -1 means no point is inserted.
    return IntegerToString(value, -1);
}

W DoubleToString(double value, int precision)
{
    // A negative precision uses %lf's default of six places; otherwise %% builds the format, so 3
    // gives "%.3lf" and 2.5 becomes "2.500".
    if (precision < 0)
        return W::Format(L"%lf", value);
    W format = W::Format(L"%%.%dlf", precision);
    return W::Format(format.GetData(), value);
}

} // namespace TS

namespace TS {
// One virtual destructor and one counted pointer: two machine words in either build.
static_assert(sizeof(StringT<wchar_t, char>) == 2 * sizeof(void*), "string layout");
static_assert(sizeof(StringT<char, wchar_t>) == 2 * sizeof(void*), "string layout");
} // namespace TS
