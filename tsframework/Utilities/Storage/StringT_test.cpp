/*
 * Unit tests for StringT in its wide and narrow forms. They cover copy-on-write sharing of buffers
 * and the Lock/Unlock protocol that hands out a writable buffer. They also cover substrings,
 * searches, trims, splitting, number and format texts, insertion and appending, comparisons, and
 * conversions between UTF-8 and wide text. Text and Bytes read a string by its length rather than
 * its terminator, so each check sees exactly the stored units. GuardedBytes puts input against an
 * inaccessible page so that any read past a stated length faults, and PieceArray is the smallest
 * container SplitInto accepts.
 */
#include "Utilities/Storage/StringT.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

namespace TS {
namespace {

// Copies GetLength units starting at GetData, so a missing or early terminator in a locked buffer
// cannot change what a wide check compares.
std::wstring Text(const StringW& s)
{
    return std::wstring(s.GetData(), s.GetLength());
}

// Narrow counterpart of Text: exactly GetLength bytes, with no scan for a terminator.
std::string Bytes(const StringA& s)
{
    return std::string(s.GetData(), s.GetLength());
}

// Places bytes right before a page that may not be read, so any read past the
// given length faults.
class GuardedBytes {
public:
    // Reserves and commits two pages, turns the second into a no-access guard, and copies the
    // bytes so their last byte is the last readable one; size must fit within one page.
    explicit GuardedBytes(const void* bytes, size_t size)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_Page = info.dwPageSize;
        m_Base = static_cast<char*>(VirtualAlloc(nullptr, 2 * m_Page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        // From here on, touching m_Base + m_Page or anything beyond it raises an access violation.
        VirtualProtect(m_Base + m_Page, m_Page, PAGE_NOACCESS, &old);
        // Example: with a 4096-byte page and 6 bytes, m_Data is m_Base + 4090, so the sixth byte
        // sits at offset 4095, just before the guard.
        m_Data = m_Base + m_Page - size;
        std::memcpy(m_Data, bytes, size);
    }
    // Releasing with size 0 frees the whole two-page reservation, guard page included.
    ~GuardedBytes() { VirtualFree(m_Base, 0, MEM_RELEASE); }
    template <class C>
    const C* As() const
    {
        return reinterpret_cast<const C*>(m_Data);
    }

private:
    // Page size reported by the system; both the allocation and the guard are one page of this
    // size.
    size_t m_Page;
    // Start of the two-page region; needed only to protect the guard and to release it.
    char* m_Base;
    // First copied byte, placed so that the data ends flush against the guard page.
    char* m_Data;
};

// The least array that SplitInto fills.
struct PieceArray {
    // SplitInto sets the count and fills slots through these members, so after a call this vector
    // holds exactly the pieces.
    std::vector<StringW> items;
    void SetCount(uint32_t n) { items.resize(n); }
    // The pointer stays valid only until the next SetCount or Append reallocates the vector.
    StringW* GetAt(uint32_t i) { return &items[i]; }
    int32_t Append(const StringW& s)
    {
        items.push_back(s);
        return static_cast<int32_t>(items.size() - 1);
    }
    uint32_t GetCount() const { return static_cast<uint32_t>(items.size()); }
};

// A copy shares the source's buffer, and locking either one gives it a private buffer first, so
// writes through the lock never reach the other string.
TEST(StringT, CopiesShareTheBufferUntilOneIsLocked)
{
    StringW a(L"hello");
    StringW b(a);
    EXPECT_EQ(a.GetData(), b.GetData());
    // Lock(0) keeps room for the current text and its terminator; detaching here is what keeps b
    // at "hello".
    wchar_t* p = a.Lock(0);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(a.GetData(), b.GetData());
    p[0] = L'J';
    a.Unlock();
    EXPECT_EQ(Text(a), L"Jello");
    EXPECT_EQ(Text(b), L"hello");
}

// Copying or assigning from a locked string never shares the locked buffer: the copies get
// unlocked buffers of their own that hold the text as it was.
TEST(StringT, CopyOfALockedStringGetsItsOwnExactBuffer)
{
    StringW a(L"abc");
    wchar_t* p = a.Lock(64);
    StringW copy(a);
    StringW assigned;
    assigned = a;
    EXPECT_NE(copy.GetData(), a.GetData());
    EXPECT_NE(assigned.GetData(), a.GetData());
    EXPECT_FALSE(copy.IsLocked());
    // This write goes through a's lock after the copies were taken and is seen only by a.
    p[0] = L'X';
    EXPECT_EQ(Text(copy), L"abc");
    EXPECT_EQ(Text(assigned), L"abc");
    EXPECT_EQ(copy.GetLength(), 3u);
    a.Unlock();
    EXPECT_EQ(Text(a), L"Xbc");
}

// Lock(n) sizes the buffer to n units including the terminator: Lock(2) on "abc" leaves room for
// one character, so Unlock measures "a". A second Lock on a locked string returns null, and Unlock
// on an unlocked string returns 1.
TEST(StringT, LockSizesAndTruncates)
{
    StringW a(L"abc");
    wchar_t* p = a.Lock(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::wstring(p), L"abc"); // room for 4, text intact
    EXPECT_EQ(a.Lock(5), nullptr);      // already locked
    a.Unlock();

    StringW b(L"abc");
    b.Lock(2);
    b.Unlock();
    EXPECT_EQ(Text(b), L"a");
    EXPECT_EQ(b.Unlock(), 1); // not locked
}

// An Unlock that finds the text emptied returns 0, drops the private buffer and goes back to the
// single shared empty buffer that default construction and Empty() both use.
TEST(StringT, UnlockOfAnEmptiedStringSharesTheEmptyBuffer)
{
    StringW a(L"abc");
    wchar_t* p = a.Lock(0);
    // Writing the terminator at index 0 empties the text in place; nothing else changes the
    // string's length here.
    p[0] = 0;
    EXPECT_EQ(a.Unlock(), 0);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetData(), StringW().GetData());
    EXPECT_EQ(a.GetData(), StringW::Empty().GetData());
}

// Filling all four locked units overwrites the terminator; while locked the length reports the
// full four, and Unlock then writes a terminator at index 4.
TEST(StringT, UnlockTerminatesATextThatFilledTheBuffer)
{
    StringW a;
    wchar_t* p = a.Lock(4);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<wchar_t>(L'w' + i); // overwrites the terminator too
    EXPECT_EQ(a.GetLength(), 4u);
    a.Unlock();
    EXPECT_EQ(a.GetLength(), 4u);
    EXPECT_EQ(a.GetData()[4], 0);
    EXPECT_TRUE(a.EqualsChars(L"wxyz"));
}

// A locked text that fills its buffer has no terminator, so equality, inequality, UTF-8 conversion
// and copying must all stop at the length, three units here.
TEST(StringT, UnterminatedLockedTextComparesAndConvertsByLength)
{
    StringW a;
    wchar_t* p = a.Lock(3);
    p[0] = L'a';
    p[1] = L'\u00E9';
    p[2] = L'c'; // no terminator inside the buffer
    EXPECT_TRUE(a == StringW(L"a\u00E9c"));
    EXPECT_FALSE(a == StringW(L"a\u00E9"));
    EXPECT_TRUE(a != StringW(L"a\u00E9cd"));
    EXPECT_EQ(Bytes(a.ToUtf8()), "a\xC3\xA9" "c");
    EXPECT_EQ(Text(StringW(a)), L"a\u00E9c");
}

// Assigning to a locked string writes into the locked buffer and keeps the lock. A text longer
// than the locked room is still taken whole, and Clear empties the string while it stays locked.
TEST(StringT, AssignmentToALockedStringKeepsTheLock)
{
    StringW a(L"abc");
    wchar_t* p = a.Lock(16);
    a = StringW(L"xy");
    EXPECT_TRUE(a.IsLocked());
    // Same pointer as the one Lock returned, so callers holding p see the assigned "xy" at once.
    EXPECT_EQ(a.GetData(), p);
    EXPECT_EQ(std::wstring(p), L"xy");

    // 42 characters exceed the 16 locked units, so the buffer may move; p is not used again after
    // this.
    a.AssignChars(L"a text much longer than sixteen characters", StringW::kWholeText);
    EXPECT_TRUE(a.IsLocked());
    a.Unlock();
    EXPECT_EQ(Text(a), L"a text much longer than sixteen characters");

    StringW b(L"abc");
    b.Lock(8);
    b.Clear();
    EXPECT_TRUE(b.IsLocked());
    EXPECT_TRUE(b.IsEmpty());
}

TEST(StringT, ConstructionForms)
{
    EXPECT_EQ(StringW().GetData(), StringW(L"").GetData());
    // A string built from a single null character is empty, yet it holds a buffer of its own
    // rather than the shared empty one.
    StringW zero(L'\0');
    EXPECT_TRUE(zero.IsEmpty());
    EXPECT_NE(zero.GetData(), StringW().GetData()); // a buffer of its own
    EXPECT_EQ(Text(StringW(L'x')), L"x");
    EXPECT_EQ(Text(StringW("gr\xC3\xBC\xC3\x9F")), L"gr\u00FC\u00DF");
    EXPECT_EQ(Bytes(StringA(L"\u20AC1")), "\xE2\x82\xAC" "1");
    EXPECT_EQ(Text(StringW(StringA(L"\U0001F600"))), L"\U0001F600");
    EXPECT_EQ(Bytes(StringW(L"\u00E9t\u00E9").ToUtf8()), "\xC3\xA9t\xC3\xA9");
    // A null pointer constructs an empty string instead of being read.
    EXPECT_EQ(StringW(static_cast<const wchar_t*>(nullptr)).GetLength(), 0u);
}

// Building a StringA from an LIBuffer holds that buffer only when it is shareable and has room for
// the terminator. In that case the buffer's size is cut to the text plus terminator, for example
// "abc" gives 3 + 1 = 4. Otherwise the text is copied and the source buffer is left as it was.
TEST(StringT, NarrowFromAByteBuffer)
{
    ConstRCPtr<LIBuffer> bytes = LStringBuffer::Create(8, 0, true);
    std::memcpy(bytes->GetData(), "abc", 3);
    StringA shared(bytes);
    EXPECT_EQ(shared.GetData(), bytes->GetData()); // held, and cut to the text
    EXPECT_EQ(bytes->GetSize(), 4u);
    EXPECT_EQ(Bytes(shared), "abc");

    ConstRCPtr<LIBuffer> full = LByteBuffer::Create(3, 0, false);
    std::memcpy(full->GetData(), "xyz", 3); // no terminator
    StringA copied(full);
    EXPECT_NE(copied.GetData(), full->GetData());
    EXPECT_EQ(full->GetSize(), 3u);
    EXPECT_EQ(Bytes(copied), "xyz");

    ConstRCPtr<LIBuffer> locked = LStringBuffer::Create(4, 0, true);
    std::memcpy(locked->GetData(), "lk", 2);
    // const_cast is needed because ConstRCPtr yields a const buffer, while SetUnshareable changes
    // its state.
    const_cast<LIBuffer*>(locked.Get())->SetUnshareable(true);
    StringA fromLocked(locked);
    EXPECT_NE(fromLocked.GetData(), locked->GetData());
    EXPECT_EQ(Bytes(fromLocked), "lk");
}

// A negative start counts back from the end of the text. The range is then clipped to the text,
// and an empty or negative count gives an empty string.
TEST(StringT, MidNormalisesStartAndCount)
{
    struct Case {
        int32_t start, count;
        const wchar_t* result;
    } cases[] = {
        {-2, 5, L"ef"}, {-8, 3, L"a"}, {6, 1, L""}, {2, 0, L""}, {1, 100, L"bcdef"},
        {0, 6, L"abcdef"}, {-10, 3, L""}, {2, -1, L""}, {7, 2, L""},
    };
    // Example: {-8, 3} on the 6-unit text starts at 6 - 8 = -2, covering -2..0, which clips to
    // index 0 and gives "a". {-10, 3} covers -4..-1 and gives "". {1, 100} clips to the five units
    // after index 0.
    const StringW s(L"abcdef");
    for (const Case& c : cases)
        EXPECT_EQ(Text(s.Mid(c.start, c.count)), c.result) << c.start << "," << c.count;
    // MidFrom(-2) starts at 6 - 2 = 4, the same as MidFrom(4).
    EXPECT_EQ(Text(s.MidFrom(-2)), L"ef");
    EXPECT_EQ(Text(s.MidFrom(4)), L"ef");
    EXPECT_EQ(Text(s.Left(2)), L"ab");
    EXPECT_EQ(Bytes(StringA("abcdef").Mid(-2, 5)), "ef");
}

// A negative start in Find and FindOneOf also counts back from the end: -3 on "abcdef" starts at
// 3, so "e" is found at 4. A start before 0 clips to 0, and -1 on "/a-b" searches only the last
// unit 'b'.
TEST(StringT, Searches)
{
    const StringA narrow("abcdef");
    EXPECT_EQ(narrow.Find("e", -3), 4);
    EXPECT_EQ(narrow.Find("x", 0), -1);
    EXPECT_EQ(narrow.Find("cd", 1), 2);
    EXPECT_EQ(narrow.Find("a", 1), -1);
    EXPECT_EQ(narrow.Find("a", -10), 0);

    const StringW wide(L"/a-b");
    EXPECT_EQ(wide.FindOneOf(L"-/", 1), 2);
    EXPECT_EQ(wide.FindOneOf(L"-/", 0), 0);
    EXPECT_EQ(wide.FindOneOf(L"-/", -1), -1);
    EXPECT_EQ(wide.FindOneOf(L"b", -1), 3);
    EXPECT_EQ(StringW(L"hello").Find(StringW(L"ll")), 2);
    EXPECT_EQ(StringW(L"hello").Find(StringW(L"lo!")), -1);
}

// The trims return new strings and leave s untouched, so each trim below is applied to the
// original text.
TEST(StringT, Trims)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* left;
        const wchar_t* right;
        const wchar_t* both;
    } cases[] = {
        {L"   ", L"   ", L"", L""},
        {L"", L"", L"", L""},
        {L"\t x", L"x", L"\t x", L"x"},
        {L" a b \r\n", L"a b \r\n", L" a b", L"a b"},
        {L"x", L"x", L"x", L"x"},
    };
    for (const Case& c : cases) {
        StringW s(c.text);
        EXPECT_EQ(Text(s.TrimLeftWhitespace()), c.left) << c.text;
        EXPECT_EQ(Text(s.TrimRightWhitespace()), c.right) << c.text;
        EXPECT_EQ(Text(s.TrimWhitespace()), c.both) << c.text;
        EXPECT_EQ(Text(s.Trim()), c.both) << c.text;
    }
    EXPECT_EQ(Text(StringW(L"   ").TrimLeft(L" ")), L"   ");
    EXPECT_EQ(Text(StringW(L"   ").TrimRight(L" ")), L"");
    // An empty set trims nothing; with "-xy" every unit of "xyyx-" is in the set, so nothing
    // remains.
    EXPECT_EQ(Text(StringW(L"ab  ").TrimRight(L"")), L"ab  ");
    EXPECT_EQ(Text(StringW(L"xyyx-").TrimRight(L"-xy")), L"");
}

// Each unit of L",;" separates pieces. A leading or doubled separator yields an empty piece, while
// a trailing one adds none, so "," gives one empty piece and "a,,b," gives three. The returned
// count equals the number of pieces stored.
TEST(StringT, SplitIntoPieces)
{
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"", {L""}},
        {L"a", {L"a"}},
        {L",a", {L"", L"a"}},
        {L"a,,b,", {L"a", L"", L"b"}},
        {L"a;b,c", {L"a", L"b", L"c"}},
        {L",", {L""}},
    };
    for (const Case& c : cases) {
        PieceArray array;
        // The three stale entries check that SplitInto sets the array's count instead of
        // appending, so no stale piece is left behind.
        array.items.resize(3, StringW(L"stale"));
        EXPECT_EQ(StringW(c.text).SplitInto(array, L",;", 0), static_cast<int32_t>(c.pieces.size())) << c.text;
        std::vector<std::wstring> got;
        for (const StringW& piece : array.items)
            got.push_back(Text(piece));
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

// IntegerToString places the decimal point the given number of units from the right and drops the
// leading zero: 1234 with 2 gives "12.34", and 5 with 2 gives ".05". A count of -1 or 0 prints
// plain digits, and DoubleToString with -1 prints six decimals.
TEST(StringT, NumberTexts)
{
    struct Case {
        StringW text;
        const wchar_t* expected;
    } cases[] = {
        {IntegerToString(1234, 2), L"12.34"},
        {IntegerToString(5, 2), L".05"},
        {IntegerToString(50, 2), L".50"},
        {IntegerToString(-7, 0), L"-7"},
        {IntegerToString(42, -1), L"42"},
        {IntegerToString(-7, 2), L"-7"},
        {IntegerToString(7u, 3), L".007"},
        {UnsignedToString(4294967295u), L"4294967295"},
        {DoubleToString(1.0, -1), L"1.000000"},
        {DoubleToString(2.5, -1), L"2.500000"},
        {DoubleToString(3.14159, 2), L"3.14"},
        {DoubleToString(2.0, 0), L"2"},
        {DoubleToString(1.24, 1), L"1.2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.text), c.expected);
}

TEST(StringT, FormatUsesTheRunTimesWideSemantics)
{
    // Format follows the wide run-time printf, where %s takes a wide string, so L"ab" prints as
    // text.
    EXPECT_EQ(Text(StringW::Format(L"%s-%d-%u", L"ab", -5, 7u)), L"ab--5-7");
    EXPECT_EQ(Text(StringW::Format(L"item%d", 3)), L"item3");
    // Only the first three characters are checked, so the rounding of the last digit of 0.125 is
    // left open.
    EXPECT_EQ(Text(StringW::Format(L"%.2lf", 0.125)).substr(0, 3), L"0.1");
}

// Format keeps at most 16383 characters: a result of exactly that length is whole, and a
// 20000-character one is cut to 16383 and ends in its own text.
TEST(StringT, FormatCutsALongResult)
{
    std::wstring exact(16383, L'x');
    EXPECT_EQ(StringW::Format(L"%s", exact.c_str()).GetLength(), 16383u);
    std::wstring longer(20000, L'y');
    StringW cut = StringW::Format(L"%s", longer.c_str());
    EXPECT_EQ(cut.GetLength(), 16383u);
    EXPECT_EQ(cut.GetData()[16382], L'y');
}

// Insertion positions run from 0 to the length inclusive; past the end, InsertString returns
// E_INVALIDARG and changes nothing. The insert detaches s first, so the shared copy other keeps
// the old text.
TEST(StringT, InsertPositions)
{
    struct Case {
        const wchar_t* text;
        uint32_t position;
        const wchar_t* insert;
        TSRESULT result;
        const wchar_t* after;
    } cases[] = {
        {L"ab", 3, L"x", E_INVALIDARG, L"ab"},
        {L"ab", 0, L"x", S_OK, L"xab"},
        {L"ab", 1, L"x", S_OK, L"axb"},
        {L"ab", 2, L"x", S_OK, L"abx"},
        {L"", 0, L"x", S_OK, L"x"},
        {L"ab", 1, L"", S_OK, L"ab"},
    };
    for (const Case& c : cases) {
        StringW s(c.text);
        StringW other(s);
        EXPECT_EQ(s.InsertString(c.position, StringW(c.insert)), c.result) << c.text << c.position;
        EXPECT_EQ(Text(s), c.after) << c.text << c.position;
        EXPECT_EQ(Text(other), c.text) << "a shared copy is not changed";
    }
    StringW s(L"ab");
    // The count limits the inserted units: 2 of "xyz" goes in at 1, giving "axyb".
    EXPECT_EQ(s.Insert(1, L"xyz", 2), S_OK);
    EXPECT_EQ(Text(s), L"axyb");
    EXPECT_EQ(s.Insert(9, L"q", 1), E_INVALIDARG);
    s.AppendChar(L'!');
    s.AppendNarrowChar('?');
    EXPECT_EQ(Text(s), L"axyb!?");
    // Here a count of 0 still inserts the whole narrow text, converted from UTF-8, at the front.
    EXPECT_EQ(s.InsertNarrow(0, "\xC3\xA9", 0), S_OK);
    EXPECT_EQ(Text(s), L"\u00E9axyb!?");
}

// Append detaches from a shared copy, handles appending a string to itself, and can grow a locked
// string past its locked room while keeping the lock: "x" locked at 2 units ends up as three
// characters.
TEST(StringT, AppendGrowsSharedLockedAndSelf)
{
    StringW a(L"ab");
    StringW shared(a);
    a.Append(StringW(L"cd"));
    EXPECT_EQ(Text(a), L"abcd");
    EXPECT_EQ(Text(shared), L"ab");
    EXPECT_FALSE(a.IsLocked());

    // Self-append reads a while it grows: "abcd" doubles to "abcdabcd".
    a.Append(a);
    EXPECT_EQ(Text(a), L"abcdabcd");

    StringW locked(L"x");
    locked.Lock(2);
    locked.Append(StringW(L"yz"));
    EXPECT_TRUE(locked.IsLocked());
    locked.Unlock();
    EXPECT_EQ(Text(locked), L"xyz");

    EXPECT_EQ(Text(StringW(L"a") + StringW(L"b") + StringW()), L"ab");
}

TEST(StringT, ReplaceAnyAndCase)
{
    StringW path(L"a/b/c");
    // A replacement of 0 leaves the text unchanged, as the next check shows.
    path.ReplaceAny(L"\\/", 0);
    EXPECT_EQ(Text(path), L"a/b/c");
    path.ReplaceAny(L"/", L'\\');
    EXPECT_EQ(Text(path), L"a\\b\\c");
    // ToLower and ToUpper change only ASCII letters; the accented letters and the narrow multibyte
    // sequence pass through as they are.
    EXPECT_EQ(Text(StringW(L"AbZ\u00C4z").ToLower()), L"abz\u00C4z");
    EXPECT_EQ(Text(StringW(L"AbZ\u00E4z").ToUpper()), L"ABZ\u00E4Z");
    EXPECT_EQ(Bytes(StringA("ab\xC3\xA4z").ToUpper()), "AB\xC3\xA4Z");
}

// EqualsChars treats null like an empty text and compares the full length both ways. A wide string
// compared with a narrow one reads the narrow side as UTF-8. Less orders by unsigned code units,
// so 'B' (0x42) comes before 'a' (0x61) and 'A' before U+E000.
TEST(StringT, ComparisonsAndOrder)
{
    StringW empty;
    EXPECT_TRUE(empty.EqualsChars(nullptr));
    EXPECT_TRUE(empty.EqualsChars(L""));
    EXPECT_FALSE(StringW(L"a").EqualsChars(L""));
    EXPECT_FALSE(StringW(L"ab").EqualsChars(L"abc"));
    EXPECT_FALSE(StringW(L"abc").EqualsChars(L"ab"));
    EXPECT_TRUE(StringW(L"abc") == StringW(L"abc"));
    EXPECT_TRUE(StringW(L"abc") != StringW(L"abd"));
    EXPECT_TRUE(StringW(L"\u00E9") == "\xC3\xA9");
    EXPECT_TRUE(StringW(L"e") != "\xC3\xA9");

    StringW s(L"ab");
    EXPECT_FALSE(s.Less(s));
    EXPECT_TRUE(StringW(L"ab") < StringW(L"abc"));
    EXPECT_FALSE(StringW(L"abc") < StringW(L"ab"));
    EXPECT_TRUE(StringW(L"B") < StringW(L"a"));
    EXPECT_TRUE(StringW(L"A") < StringW(L"\uE000")); // unsigned units
}

TEST(StringT, NumbersFromText)
{
    // ToInt skips leading whitespace and stops at the first non-digit; a leading non-digit such as
    // 'x' gives 0.
    EXPECT_EQ(StringW(L"  42abc").ToInt(), 42);
    EXPECT_EQ(StringW(L"x1").ToInt(), 0);
    EXPECT_EQ(StringW(L"-17").ToInt(), -17);
    EXPECT_FLOAT_EQ(StringW(L"\t-3.5e1x").ToFloat(), -35.0f);
    EXPECT_FLOAT_EQ(StringW(L"").ToFloat(), 0.0f);
}

TEST(StringT, NumbersOfALockedTextEndAtItsLength)
{
    // Lock(2) on a longer text keeps the block (within the slack): the old digits
    // stay behind the locked text, which fills its two characters without a terminator.
    StringW s(L"12345678");
    wchar_t* p = s.Lock(2);
    p[0] = L'4';
    p[1] = L'2';
    EXPECT_EQ(s.GetLength(), 2u);
    // Only the two locked units are parsed, so the older digits still in the block behind them do
    // not extend the number.
    EXPECT_EQ(s.ToInt(), 42);
    EXPECT_FLOAT_EQ(s.ToFloat(), 42.0f);
    s.Unlock();
    EXPECT_EQ(s.ToInt(), 42);
}

// ConvertFromNarrow returns E_FAIL at ill-formed or truncated UTF-8 and keeps what came before it
// ("ok"). A count of -1 reads up to the terminator, and a null source gives S_OK and the shared
// empty buffer.
TEST(StringT, ConversionsStopAtIllFormedText)
{
    StringW w;
    EXPECT_EQ(w.ConvertFromNarrow("\xC3\x28", -1), E_FAIL);
    EXPECT_TRUE(w.IsEmpty());
    EXPECT_EQ(w.ConvertFromNarrow("ok\xE2\x82", -1), E_FAIL); // truncated before the terminator
    EXPECT_EQ(Text(w), L"ok");
    EXPECT_EQ(w.ConvertFromNarrow("abc", 2), S_OK);
    EXPECT_EQ(Text(w), L"ab");
    EXPECT_EQ(w.ConvertFromNarrow(nullptr, -1), S_OK);
    EXPECT_EQ(w.GetData(), StringW().GetData());

    StringA n;
    const wchar_t lone[] = {L'A', 0xD800, 0};
    // A lone high surrogate followed by the terminator is encoded on its own and reported as S_OK.
    EXPECT_EQ(n.ConvertFromWide(lone, -1), S_OK);
    EXPECT_EQ(Bytes(n), "A\xED\xA0\x80");
    const wchar_t pairCut[] = {L'A', L'B', 0xD83D, 0xDE00};
    // A count of 3 cuts the surrogate pair, so this is E_FAIL with "AB" kept; the full count of 4
    // converts the pair.
    EXPECT_EQ(n.ConvertFromWide(pairCut, 3), E_FAIL);
    EXPECT_EQ(Bytes(n), "AB");
    EXPECT_EQ(n.ConvertFromWide(pairCut, 4), S_OK);
    EXPECT_EQ(Bytes(n), "AB\xF0\x9F\x98\x80");
}

// Each source here ends at the guard page, so AssignUtf8, Insert and AssignChars would fault if
// they read even one unit past the count they were given.
TEST(StringT, OutsideTextIsNeverReadPastItsLength)
{
    const char utf8[] = {'h', '\xC3', '\xA9', 'l', 'l', 'o'}; // no terminator
    GuardedBytes bytes(utf8, sizeof utf8);
    StringW w;
    w.AssignUtf8(bytes.As<char>(), sizeof utf8);
    EXPECT_EQ(Text(w), L"h\u00E9llo");
    // A count of 2 stops inside a multibyte sequence; the complete part before it stays, and
    // nothing past byte 2 is read.
    w.AssignUtf8(bytes.As<char>(), 2); // cuts inside a sequence: the part before stays
    EXPECT_EQ(Text(w), L"h");
    w.AssignUtf8(bytes.As<char>(), 0);
    EXPECT_TRUE(w.IsEmpty());

    const wchar_t wide[] = {L'x', L'y', L'z'};
    GuardedBytes units(wide, sizeof wide);
    StringW s(L"ab");
    EXPECT_EQ(s.Insert(1, units.As<wchar_t>(), 3), S_OK);
    EXPECT_EQ(Text(s), L"axyzb");
    StringW t;
    t.AssignChars(units.As<wchar_t>(), 3);
    EXPECT_EQ(Text(t), L"xyz");

    StringW locked(L"abc");
    locked.Lock(16);
    // Assigning converted UTF-8 into a locked string keeps the lock, like the assignments tested
    // above.
    locked.AssignUtf8(bytes.As<char>(), sizeof utf8);
    EXPECT_TRUE(locked.IsLocked());
    locked.Unlock();
    EXPECT_EQ(Text(locked), L"h\u00E9llo");
}

} // namespace
} // namespace TS
