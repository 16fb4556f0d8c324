/*
 * Exercises the two IArray implementations side by side: the vector-backed Array and the
 * contiguous ArrayBuffer. One table of cases runs against both through the same interface, with a
 * separate expected outcome for each. Further tests cover position clamping, copying between
 * implementations, default values of new elements, buffer growth, the string array's searches and
 * the stable sorts in ArrayUtils. Arrays are filled with Append and read back only through
 * positions, so every check goes through the shared interface.
 */
#include "Utilities/Storage/Array.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ObjectBase/TestSupport.h"
#include "Utilities/Storage/ArrayBuffer.h"
#include "Utilities/Storage/ArrayUtils.h"
#include "Utilities/Storage/StringArray.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// 2^32 lies above every 32-bit result, so a throw cannot be mistaken for a returned count, index
// or error code.
constexpr int64_t kThrows = 0x100000000LL;  // the operation threw std::out_of_range
constexpr uint32_t kUntouched = 77;         // what an out element holds before the call

// Walks BeginConst, Deref and Advance instead of GetData, because the vector-backed Array throws
// from GetData when it is empty (see CheckedAccessOfTheVectorArray); for an empty array the count
// is zero and the null position is never read.
std::vector<uint32_t> Contents(const IArray<uint32_t>& array) {
    std::vector<uint32_t> items;
    ArrayIterator<uint32_t> it;
    uint32_t* position = array.BeginConst(it).m_Position;
    for (uint32_t i = 0; i < array.GetCount(); ++i) {
        items.push_back(*array.Deref(position));
        position = array.Advance(position, 1);
    }
    return items;
}

void Fill(IArray<uint32_t>& array, const std::vector<uint32_t>& items) {
    for (uint32_t v : items)
        array.Append(v);
}

struct Outcome {
    int64_t m_Result;
    std::vector<uint32_t> m_After;
    uint32_t m_Out;
};

struct Case {
    const char* m_Name;
    std::vector<uint32_t> m_Start;
    // Each operation gets the array and an out element preset to kUntouched, and returns its
    // result widened to 64 bits so kThrows fits beside it.
    std::function<int64_t(IArray<uint32_t>&, uint32_t&)> m_Op;
    Outcome m_Array;   // Array<uint32_t>
    Outcome m_Buffer;  // ArrayBuffer<uint32_t>
};

// The two columns differ where the implementations differ: Array's InsertAt and Append return the
// new element's index (inserting 9 at 1 gives 1), while ArrayBuffer's return the new count (3). A
// zero-length InsertDefault or RemoveRange at an invalid index is E_INVALIDARG for Array but the
// unchanged count for ArrayBuffer. RemoveRange(1, ~0u) wraps in 32 bits, but ArrayBuffer sums in
// 64 bits: 1 + 4294967295 > 2, so E_INVALIDARG. SetCount(0x80000000) exceeds the largest count
// 2147483647 and gives E_OUTOFMEMORY with the contents kept.
const Case kCases[] = {
    {"InsertAt count appends",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.InsertAt(2, 9); },
     {2, {1, 2, 9}, kUntouched},
     {3, {1, 2, 9}, kUntouched}},
    {"InsertAt inside",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.InsertAt(1, 9); },
     {1, {1, 9, 2}, kUntouched},
     {3, {1, 9, 2}, kUntouched}},
    {"InsertAt past count",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.InsertAt(3, 9); },
     {E_INVALIDARG, {1, 2}, kUntouched},
     {E_INVALIDARG, {1, 2}, kUntouched}},
    {"InsertAt of its own element",
     {1, 2, 3},
     [](IArray<uint32_t>& a, uint32_t&) { return a.InsertAt(0, *a.GetAt(2)); },
     {0, {3, 1, 2, 3}, kUntouched},
     {4, {3, 1, 2, 3}, kUntouched}},
    {"Append",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.Append(5); },
     {2, {1, 2, 5}, kUntouched},
     {3, {1, 2, 5}, kUntouched}},
    {"InsertDefault past count, none",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.InsertDefault(7, 0); },
     {E_INVALIDARG, {1, 2}, kUntouched},
     {2, {1, 2}, kUntouched}},
    {"InsertDefault inside",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.InsertDefault(1, 2); },
     {4, {1, 0, 0, 2}, kUntouched},
     {4, {1, 0, 0, 2}, kUntouched}},
    {"InsertDefault at count",
     {1},
     [](IArray<uint32_t>& a, uint32_t&) { return a.InsertDefault(1, 2); },
     {3, {1, 0, 0}, kUntouched},
     {3, {1, 0, 0}, kUntouched}},
    {"RemoveRange at count, none",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.RemoveRange(2, 0); },
     {E_INVALIDARG, {1, 2}, kUntouched},
     {2, {1, 2}, kUntouched}},
    {"RemoveRange of all",
     {1, 2, 3},
     [](IArray<uint32_t>& a, uint32_t&) { return a.RemoveRange(0, 3); },
     {0, {}, kUntouched},
     {0, {}, kUntouched}},
    {"RemoveRange inside",
     {1, 2, 3, 4},
     [](IArray<uint32_t>& a, uint32_t&) { return a.RemoveRange(1, 2); },
     {2, {1, 4}, kUntouched},
     {2, {1, 4}, kUntouched}},
    {"RemoveRange past the end",
     {1, 2, 3},
     [](IArray<uint32_t>& a, uint32_t&) { return a.RemoveRange(1, 5); },
     {E_INVALIDARG, {1, 2, 3}, kUntouched},
     {E_INVALIDARG, {1, 2, 3}, kUntouched}},
    {"RemoveRange with a wrapping end",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.RemoveRange(1, ~0u); },
     {E_INVALIDARG, {1, 2}, kUntouched},
     {E_INVALIDARG, {1, 2}, kUntouched}},
    {"RemoveItem",
     {1, 2, 3},
     [](IArray<uint32_t>& a, uint32_t& out) { return a.RemoveItem(0, out); },
     {2, {2, 3}, 1},
     {2, {2, 3}, 1}},
    {"RemoveItem at count",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t& out) { return a.RemoveItem(2, out); },
     {kThrows, {1, 2}, kUntouched},
     {E_INVALIDARG, {1, 2}, kUntouched}},
    {"RemoveLast",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t& out) { return a.RemoveLast(out); },
     {1, {1}, 2},
     {1, {1}, 2}},
    {"RemoveLast of nothing",
     {},
     [](IArray<uint32_t>& a, uint32_t& out) { return a.RemoveLast(out); },
     {kThrows, {}, kUntouched},
     {E_INVALIDARG, {}, kUntouched}},
    {"SetCount grows with zeros",
     {4},
     [](IArray<uint32_t>& a, uint32_t&) { return a.SetCount(3); },
     {3, {4, 0, 0}, kUntouched},
     {3, {4, 0, 0}, kUntouched}},
    {"SetCount shrinks",
     {1, 2, 3},
     [](IArray<uint32_t>& a, uint32_t&) { return a.SetCount(1); },
     {1, {1}, kUntouched},
     {1, {1}, kUntouched}},
    {"SetCount beyond the largest count",
     {1},
     [](IArray<uint32_t>& a, uint32_t&) { return a.SetCount(0x80000000u); },
     {E_OUTOFMEMORY, {1}, kUntouched},
     {E_OUTOFMEMORY, {1}, kUntouched}},
    {"RemoveAll",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.RemoveAll(); },
     {S_OK, {}, kUntouched},
     {S_OK, {}, kUntouched}},
    {"Swap",
     {1, 2, 3},
     [](IArray<uint32_t>& a, uint32_t&) { return a.Swap(0, 2); },
     {S_OK, {3, 2, 1}, kUntouched},
     {S_OK, {3, 2, 1}, kUntouched}},
    {"Swap with count",
     {1, 2, 3},
     [](IArray<uint32_t>& a, uint32_t&) { return a.Swap(0, 3); },
     {E_INVALIDARG, {1, 2, 3}, kUntouched},
     {E_INVALIDARG, {1, 2, 3}, kUntouched}},
    {"AppendAll of itself",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.AppendAll(a); },
     {4, {1, 2, 1, 2}, kUntouched},
     {4, {1, 2, 1, 2}, kUntouched}},
    {"AssignAll from itself",
     {1, 2},
     [](IArray<uint32_t>& a, uint32_t&) { return a.AssignAll(a); },
     {0, {}, kUntouched},
     {0, {}, kUntouched}},
    {"IndexOf",
     {5, 6, 6},
     [](IArray<uint32_t>& a, uint32_t&) { return a.IndexOf(6); },
     {1, {5, 6, 6}, kUntouched},
     {1, {5, 6, 6}, kUntouched}},
    {"IndexOf of nothing",
     {},
     [](IArray<uint32_t>& a, uint32_t&) { return a.IndexOf(0); },
     {-1, {}, kUntouched},
     {-1, {}, kUntouched}},
};

// Builds a fresh array for every case, so no case sees what an earlier one left behind.
template <class A>
void RunCases(const char* kind, Outcome Case::*expected) {
    for (const Case& c : kCases) {
        A array;
        Fill(array, c.m_Start);
        uint32_t out = kUntouched;
        int64_t result;
        // Only std::out_of_range is caught, and its text is checked before it becomes kThrows; any
        // other exception escapes and fails the test.
        try {
            result = c.m_Op(array, out);
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
            result = kThrows;
        }
        // The pointer to member picks the column for the implementation being run.
        const Outcome& want = c.*expected;
        EXPECT_EQ(result, want.m_Result) << kind << ": " << c.m_Name;
        EXPECT_EQ(Contents(array), want.m_After) << kind << ": " << c.m_Name;
        EXPECT_EQ(out, want.m_Out) << kind << ": " << c.m_Name;
    }
}

TEST(Array, OperationsOfBothImplementationsFromOneTable) {
    RunCases<Array<uint32_t>>("Array", &Case::m_Array);
    RunCases<ArrayBuffer<uint32_t>>("ArrayBuffer", &Case::m_Buffer);
}

// An empty array has null begin and end positions but still records its owner. Advance clamps into
// [first, first + count]: first - 5 stays at first, and first + 1 + 9 stops at first + 3.
template <class A>
void CheckPositions() {
    A array;
    ArrayIterator<uint32_t> begin, end;
    EXPECT_EQ(array.Begin(begin).m_Position, nullptr);
    EXPECT_EQ(array.End(end).m_Position, nullptr);
    EXPECT_EQ(begin.m_Array, &array);
    EXPECT_EQ(array.GetFirst(), nullptr);
    EXPECT_EQ(array.GetMaxCount(), 2147483647);

    Fill(array, {1, 2, 3});
    uint32_t* first = array.GetFirst();
    EXPECT_EQ(array.Begin(begin).m_Position, first);
    EXPECT_EQ(array.End(end).m_Position, first + 3);
    EXPECT_EQ(array.Advance(first, -5), first);
    EXPECT_EQ(array.Advance(first + 1, 9), first + 3);
    EXPECT_EQ(array.Advance(first + 1, 1), first + 2);
    // AppendAll returns the resulting count, so appending nothing returns the existing 3.
    EXPECT_EQ(array.AppendAll(Array<uint32_t>()), 3) << "an empty source changes nothing";
}

TEST(Array, PositionsAreClampedAndNullWhenEmpty) {
    CheckPositions<Array<uint32_t>>();
    CheckPositions<ArrayBuffer<uint32_t>>();
}

// Copies across implementations in both directions: Array receives from ArrayBuffer, then
// AssignAll replaces the buffer's two values with all five.
TEST(Array, AppendAllCopiesAnyImplementation) {
    Array<uint32_t> values;
    Fill(values, {1, 2, 3});
    ArrayBuffer<uint32_t> source;
    Fill(source, {7, 8});
    EXPECT_EQ(values.AppendAll(source), 5);
    EXPECT_EQ(Contents(values), (std::vector<uint32_t>{1, 2, 3, 7, 8}));
    EXPECT_EQ(source.AssignAll(values), 5);
    EXPECT_EQ(Contents(source), Contents(values));
}

// The vector-backed Array checks its indexes and throws out_of_range, including for GetData on an
// empty array.
TEST(Array, CheckedAccessOfTheVectorArray) {
    Array<uint32_t> empty;
    EXPECT_EQ(ThrownText([&] { empty.GetData(); }), "invalid vector<T> subscript");
    Array<uint32_t> one;
    one.Append(4);
    EXPECT_EQ(*one.GetAt(0), 4u);
    EXPECT_EQ(ThrownText([&] { one.GetAtConst(1); }), "invalid vector<T> subscript");
}

// ArrayBuffer zero-fills new elements with memset, while Array constructs them; Flagged shows that
// Array's new element holds the member initializer's value rather than zero bytes.
TEST(Array, NewElementsTakeTheDefaultValue) {
    ArrayBuffer<double, 1, 0> doubles;
    EXPECT_EQ(doubles.SetCount(5), 5);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(*doubles.GetAt(i), 0.0);
    // Five doubles take 5 * 8 = 40 bytes.
    EXPECT_EQ(doubles.GetSize(), 40u) << "the buffer interface counts bytes";

    Array<W> strings;
    strings.SetCount(5);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(strings.GetAt(i)->IsEmpty());

    struct Flagged {
        uint32_t m_Word = 0x80000000u;
    };
    Array<Flagged> flagged;
    flagged.InsertDefault(0, 1);
    EXPECT_EQ(flagged.GetAt(0)->m_Word, 0x80000000u);
}

// The quantum of 4 elements makes 16 bytes, and the slack of 1600 elements makes 6400 bytes.
// SetCount(1) needs 4 bytes, rounded up to 16; SetCount(5) needs 20, rounded up to 32; SetCount(0)
// leaves 32 spare bytes, under the 6400-byte threshold, so the block stays.
TEST(Array, BufferGrowsInItsQuantum) {
    ArrayBuffer<uint32_t, 4, 1600> pool;
    pool.SetCount(1);
    EXPECT_EQ(pool.GetCapacity(), 16u) << "four elements at a time";
    pool.SetCount(5);
    EXPECT_EQ(pool.GetCapacity(), 32u);
    pool.SetCount(0);
    EXPECT_EQ(pool.GetCapacity(), 32u) << "up to 1600 spare elements are kept";
}

// A true second argument makes Find match case exactly, and false ignores it: "ABC" finds "abc"
// only with false. Texts of different length never match.
TEST(StringArray, FindByTextOrByStorage) {
    StringArrayW names;
    names.Append(W(L"one"));
    names.Append(W(L"abc"));
    const W abc(L"ABC");
    EXPECT_EQ(names.Find(abc, false), 1);
    EXPECT_EQ(names.Find(abc, true), -1);
    EXPECT_EQ(names.Find(W(L"abc"), true), 1);
    EXPECT_EQ(names.Find(W(L"ab"), false), -1) << "a shorter text is not equal";
    EXPECT_EQ(StringArrayW().Find(abc, false), -1);

    // A locked text need not end in a zero; the search goes by its length.
    W locked(L"xyz");
    wchar_t* chars = locked.Lock(3);
    chars[2] = L'Z';
    // The appended text equals the locked one's three characters, so a search bounded by length
    // finds it at index 2.
    names.Append(W(L"xyZ"));
    EXPECT_EQ(names.Find(locked, false), 2) << "the locked text 'xyZ' fills its buffer without a zero";
    // Unlock comes after the search so that Find ran on the text while it was still locked.
    locked.Unlock();
}

// FindIdentical compares character storage, not text. Copies of interned share its characters, so
// entries 1 and 2 match and the last, 2, is returned; an equal text built separately has its own
// storage and gives -1.
TEST(StringArray, FindIdenticalGoesByAddress) {
    StringArrayW names;
    const W interned(L"NID_X");
    names.Append(W(L"NID_X"));
    names.Append(interned);
    names.Append(interned);
    EXPECT_EQ(names.FindIdentical(interned.GetData()), 2) << "the last one";
    const W equalElsewhere(L"NID_X");
    EXPECT_EQ(names.FindIdentical(equalElsewhere.GetData()), -1);
    EXPECT_EQ(names.Find(interned, true), 0) << "Find matches the text first";
    EXPECT_EQ(StringArrayW().FindIdentical(interned.GetData()), -1);
}

// Splitting "a,,b," on commas keeps the empty piece between the two commas but yields no piece
// after the trailing comma: three pieces.
TEST(StringArray, SplitGivesTheStringArray) {
    StringArrayW pieces = W(L"a,,b,").Split(L",");
    ASSERT_EQ(pieces.GetCount(), 3u);
    EXPECT_EQ(std::wstring(pieces.GetAt(0)->GetData()), L"a");
    EXPECT_TRUE(pieces.GetAt(1)->IsEmpty());
    EXPECT_EQ(std::wstring(pieces.GetAt(2)->GetData()), L"b");
}

// Over keys {9, 3, 1, 3, 0} the range start 1, count 3 holds indexes 1, 2, 3 with values 3, 1, 3,
// and sorts to 2, 1, 3. A range of 3 + 3 = 6 passes the 5 keys and throws; the expected text
// includes the line number passed to TS_EXCEPTION_TEXT.
TEST(ArrayUtils, SortIndeciesIsStableOverARange) {
    Array<uint32_t> keys;
    Fill(keys, {9, 3, 1, 3, 0});
    ArrayBuffer<uint32_t> order;
    auto less = [](uint32_t a, uint32_t b) { return a < b; };
    EXPECT_EQ(ArrayUtils::SortIndecies(order, keys, 1, 3, less), S_OK);
    EXPECT_EQ(Contents(order), (std::vector<uint32_t>{2, 1, 3})) << "equal keys keep their order";
    EXPECT_EQ(ArrayUtils::SortIndecies(order, keys, 0, 0, less), S_OK);
    EXPECT_EQ(order.GetCount(), 0u);
    EXPECT_EQ(ThrownText([&] { ArrayUtils::SortIndecies(order, keys, 3, 3, less); }),
              "Out of Range : TS::ArrayUtils::SortIndecies : tsframework\\utilities\\Storage/ArrayUtils : Line 266");
}

// The expected order puts "a" after "B", so keys compare by character code and not
// case-insensitively; the two "B" entries keep their insertion order.
TEST(ArrayUtils, PairsSortByKey) {
    Array<Pair<W, W>> entries;
    entries.Append({W(L"B"), W(L"1")});
    entries.Append({W(L"a"), W(L"2")});
    entries.Append({W(L"B"), W(L"3")});
    entries.Append({W(L"A"), W(L"4")});
    ArrayUtils::SortByKey(entries);
    std::wstring order;
    for (uint32_t i = 0; i < entries.GetCount(); ++i)
        order += std::wstring(entries.GetAt(i)->m_Key.GetData()) + entries.GetAt(i)->m_Value.GetData() + L" ";
    EXPECT_EQ(order, L"A4 B1 B3 a2 ") << "ordinal order of the keys, equal keys in their order";
}

TEST(Array, AppendArrayAppendsInOrder) {
    Array<W> a;
    a.Append(W(L"x"));
    Array<W> b;
    b.Append(W(L"y"));
    b.Append(W(L"z"));
    // AppendArray returns the new count, 1 + 2 = 3.
    EXPECT_EQ(a.AppendArray(b), 3);
    EXPECT_EQ(std::wstring(a.GetAt(2)->GetData()), L"z");
    EXPECT_EQ(a.GetAt(1)->GetData(), b.GetAt(0)->GetData()) << "copies share the characters";
}

}  // namespace
}  // namespace TS
