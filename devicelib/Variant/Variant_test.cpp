/*
 * Exercises the Variant value type with GoogleTest, covering its memory layout and virtual table
 * order as an outside library reads them, what Set keeps for each type and size, and the scalar
 * conversions. It also covers external versus owned data, equality, and walking a record list of
 * {length, reserved, type} headers followed by data. Make, MakeScalar, MakeString and MakeList
 * build values, while Record and Bytes build raw native-order record bytes. Table-driven cases
 * start from a "stale" or "previous" string, so each result shows whether the old value was
 * replaced, emptied or kept. CountingVariant overrides conversions and storage hooks to show which
 * calls the base class routes through its own table.
 */
#include "Variant/Variant.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "TestSupport/VirtualSlot.h"

namespace {

// Set's outcome is returned as is, so a rejected input yields a value whose type Set has already
// made kEmpty.
Variant Make(int32_t type, const void* data, size_t size) {
    Variant v;
    v.Set(type, data, size);
    return v;
}

// The byte count is sizeof T, so T picks the size that Set checks: MakeScalar<char> passes 1 byte,
// which kBool needs, while a plain int would pass 4 and be refused for kBool.
template <class T>
Variant MakeScalar(int32_t type, T value) {
    return Make(type, &value, sizeof value);
}

Variant MakeString(const char* text) {
    Variant v;
    v.SetString(text);
    return v;
}

// One record of a record list: {length, reserved, type} and the data.
constexpr int32_t kOwnLength = INT32_MIN;

// The length defaults to 12 plus the data size, so Record(2, Bytes<int32_t>(1)) gives the header
// {16, 0, 2} and then 4 data bytes, 16 bytes in all. An explicit length writes an inconsistent
// header on purpose, and the INT32_MIN sentinel means that exact length cannot be written.
std::string Record(int32_t type, const std::string& data, int32_t reserved = 0, int32_t length = kOwnLength) {
    const int32_t header[3] = {length != kOwnLength ? length : static_cast<int32_t>(12 + data.size()), reserved, type};
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + data;
}

// Raw native-order bytes of a value, used as record payloads and as bare trailing words after a
// record.
template <class T>
std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

Variant MakeList(const std::string& records) {
    return Make(Variant::kRecordList, records.data(), records.size());
}

// Offset 8 holds the value, 16 the size_t size, then the int32 type. On 64-bit that is 8 + 8 + 8 +
// 4 plus 4 padding = 32 bytes. On 32-bit the 4-byte table pointer is padded to 8, giving 8 + 8 + 4
// + 4 = 24. A scalar keeps size 0, because the size field counts only data held outside the value
// field.
TEST(Variant, LayoutMatchesTheOutsideLibrary) {
    Variant v;
    const auto* base = reinterpret_cast<const char*>(&v);
    const int64_t value = 0x1122334455667788;
    v.Set(Variant::kInt64, &value, sizeof value);
    EXPECT_EQ(0, std::memcmp(base + 8, &value, 8));
    size_t size;
    std::memcpy(&size, base + 16, sizeof size);
    int32_t type;
    std::memcpy(&type, base + 16 + sizeof(size_t), sizeof type);
    EXPECT_EQ(sizeof(void*) == 8 ? 32u : 24u, sizeof(Variant));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(Variant::kInt64, type);
}

// The outside library indexes these eleven operations by position from slot 0, so reordering the
// virtual declarations would break it even though this code still compiles.
TEST(Variant, VirtualOperationsSitInTheirSlots) {
    EXPECT_EQ(0, VirtualSlot(&Variant::DeletingDestructor));
    EXPECT_EQ(1, VirtualSlot(&Variant::ToBool));
    EXPECT_EQ(2, VirtualSlot(&Variant::ToInt32));
    EXPECT_EQ(3, VirtualSlot(&Variant::ToInt64));
    EXPECT_EQ(4, VirtualSlot(&Variant::ToFloat));
    EXPECT_EQ(5, VirtualSlot(&Variant::ToDouble));
    EXPECT_EQ(6, VirtualSlot(&Variant::GetData));
    EXPECT_EQ(7, VirtualSlot(&Variant::GetElements));
    EXPECT_EQ(8, VirtualSlot(&Variant::GetString));
    EXPECT_EQ(9, VirtualSlot(&Variant::Allocate));
    EXPECT_EQ(10, VirtualSlot(&Variant::Free));
}

#ifdef _WIN64
// How the outside library calls a Variant: by table position, with the object as
// the first argument (the one x64 convention).
TEST(Variant, OutsideCallerReachesEveryOperationByPosition) {
    // Mirrors the slot order checked above, with each entry taking the object pointer first.
    // m_Delete's flag follows DeletingDestructor: 1 releases the object's storage and 0 only
    // destroys it.
    struct Table {
        void* (*m_Delete)(void*, unsigned);
        bool (*m_ToBool)(const void*);
        int32_t (*m_ToInt32)(const void*);
        int64_t (*m_ToInt64)(const void*);
        float (*m_ToFloat)(const void*);
        double (*m_ToDouble)(const void*);
        void* (*m_GetData)(const void*, size_t*);
        void* (*m_GetElements)(const void*, size_t*);
        const char* (*m_GetString)(const void*);
        void* (*m_Allocate)(void*, size_t);
        void (*m_Free)(void*, void*);
    };
    // A double of 2.5 shows the rounding through the table: ToInt32 and ToInt64 give 3. GetData
    // reports 8 bytes and GetElements 1 element, and GetString is null because the value is not a
    // string.
    Variant v = MakeScalar(Variant::kDouble, 2.5);
    // The table pointer is read from offset 0 of the object, as the outside library does.
    const Table* table = *reinterpret_cast<Table* const*>(&v);
    EXPECT_TRUE(table->m_ToBool(&v));
    EXPECT_EQ(3, table->m_ToInt32(&v));
    EXPECT_EQ(3, table->m_ToInt64(&v));
    EXPECT_EQ(2.5f, table->m_ToFloat(&v));
    EXPECT_EQ(2.5, table->m_ToDouble(&v));
    size_t n = 0;
    EXPECT_NE(nullptr, table->m_GetData(&v, &n));
    EXPECT_EQ(8u, n);
    EXPECT_NE(nullptr, table->m_GetElements(&v, &n));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(nullptr, table->m_GetString(&v));

    // The library fills a caller's value with storage it obtains from the caller.
    Variant out;
    const Table* outTable = *reinterpret_cast<Table* const*>(&out);
    // Storage is obtained and returned through the same object's table, so an override of Allocate
    // and Free in a derived value is what the library reaches.
    char* storage = static_cast<char*>(outTable->m_Allocate(&out, 3));
    std::memcpy(storage, "hi", 3);
    outTable->m_Free(&out, storage);

    auto* heap = new Variant(MakeString("owned"));
    // With flag 1 the heap object is destroyed and its storage released, and the object's own
    // address comes back.
    EXPECT_EQ(heap, table->m_Delete(heap, 1));
    alignas(Variant) unsigned char room[sizeof(Variant)];
    Variant* inPlace = new (room) Variant(MakeString("in place"));
    EXPECT_EQ(inPlace, table->m_Delete(inPlace, 0));  // destroyed, the storage stays the caller's
}
#endif

// m_Size is kept apart from m_Data.size() so a case can pass fewer bytes than the buffer holds,
// e.g. "bool with 4 bytes" passes 4 of the eight. m_ResultSize is GetSize afterwards, 0 for
// scalars and empty values.
struct SetCase {
    const char* m_Name;
    int32_t m_Type;
    std::string m_Data;
    size_t m_Size;
    int32_t m_ResultType;
    size_t m_ResultSize;
};

// Scalars are kept only at their exact size: bool 1, int32 4, int64 8, float 4, double 8. External
// and opaque data are copied into kBytes. A string's size comes from its terminator, 4 for "abc\0"
// even with 99 passed. Unknown types such as 11 or -1 give kEmpty, and every refusal drops the
// previous string.
TEST(Variant, SetKeepsOnlyValuesThatFitTheirType) {
    const std::string eight(8, '\x01');
    const SetCase cases[] = {
        {"int32 with 8 bytes", Variant::kInt32, eight, 8, Variant::kEmpty, 0},
        {"bool", Variant::kBool, "\x01", 1, Variant::kBool, 0},
        {"bool with 4 bytes", Variant::kBool, eight, 4, Variant::kEmpty, 0},
        {"int32", Variant::kInt32, eight, 4, Variant::kInt32, 0},
        {"int64", Variant::kInt64, eight, 8, Variant::kInt64, 0},
        {"float", Variant::kFloat, eight, 4, Variant::kFloat, 0},
        {"float with 8 bytes", Variant::kFloat, eight, 8, Variant::kEmpty, 0},
        {"double", Variant::kDouble, eight, 8, Variant::kDouble, 0},
        {"double with 4 bytes", Variant::kDouble, eight, 4, Variant::kEmpty, 0},
        {"external becomes owned", Variant::kExternal, "12345", 5, Variant::kBytes, 5},
        {"opaque becomes owned", Variant::kExternalOpaque, "12345", 5, Variant::kBytes, 5},
        {"bytes", Variant::kBytes, "12345", 5, Variant::kBytes, 5},
        {"no bytes", Variant::kBytes, "", 0, Variant::kBytes, 0},
        {"string ignores the size", Variant::kString, std::string("abc\0", 4), 99, Variant::kString, 4},
        {"record list", Variant::kRecordList, Record(2, Bytes<int32_t>(1)), 16, Variant::kRecordList, 16},
        {"empty", Variant::kEmpty, eight, 8, Variant::kEmpty, 0},
        {"type 11", 11, eight, 8, Variant::kEmpty, 0},
        {"negative type", -1, eight, 8, Variant::kEmpty, 0},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        Variant v = MakeString("previous");
        // Set's return value is the type the value ends up with, so it must match GetType
        // afterwards.
        EXPECT_EQ(c.m_ResultType, v.Set(c.m_Type, c.m_Data.data(), c.m_Size));
        EXPECT_EQ(c.m_ResultType, v.GetType());
        EXPECT_EQ(c.m_ResultSize, v.GetSize());
    }
}

TEST(Variant, SetWithoutDataLeavesTheValueEmpty) {
    // A null data pointer leaves the value empty for every type, even where the size alone would
    // be accepted, such as 1 for kBool or 4 for kInt32.
    for (int32_t type = Variant::kBool; type <= Variant::kRecordList; ++type) {
        SCOPED_TRACE(type);
        Variant v = MakeScalar(Variant::kInt32, 5);
        EXPECT_EQ(Variant::kEmpty, v.Set(type, nullptr, type == Variant::kBool ? 1 : 4));
    }
}

// m_Make is a factory so each case builds its value fresh inside the loop, with no case sharing a
// value.
struct ConversionCase {
    const char* m_Name;
    std::function<Variant()> m_Make;
    bool m_Bool;
    int32_t m_Int32;
    int64_t m_Int64;
    double m_Double;  // ToFloat is expected as this value converted
};

TEST(Variant, ConversionsFollowTheType) {
    // Static, so the pointer handed to SetExternal stays valid after the lambda returns, since
    // external data is only pointed to.
    static const int32_t external[2] = {42, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked results: a bool byte of 2 is true and 1. The int64 0x100000005 keeps its low 32 bits,
    // 5, in ToInt32. Float halves round away from zero (2.5 to 3, -2.5 to -3). -0.4 is true yet 0.
    // 1e12 and NaN give INT32_MIN, and NaN also gives INT64_MIN. A record list is true but
    // converts to 0.
    const ConversionCase cases[] = {
        {"empty", [] { return Variant(); }, false, 0, 0, 0},
        {"bool true", [] { return MakeScalar<char>(Variant::kBool, 1); }, true, 1, 1, 1},
        {"bool byte 2", [] { return MakeScalar<char>(Variant::kBool, 2); }, true, 1, 1, 1},
        {"bool false", [] { return MakeScalar<char>(Variant::kBool, 0); }, false, 0, 0, 0},
        {"int32", [] { return MakeScalar<int32_t>(Variant::kInt32, -7); }, true, -7, -7, -7},
        {"int64 keeps low bits", [] { return MakeScalar<int64_t>(Variant::kInt64, 0x100000005); }, true, 5, 0x100000005,
         4294967301.0},
        {"float 2.5", [] { return MakeScalar<float>(Variant::kFloat, 2.5f); }, true, 3, 3, 2.5},
        {"float -2.5", [] { return MakeScalar<float>(Variant::kFloat, -2.5f); }, true, -3, -3, -2.5},
        {"float 0", [] { return MakeScalar<float>(Variant::kFloat, 0.0f); }, false, 0, 0, 0},
        {"double -0.4", [] { return MakeScalar<double>(Variant::kDouble, -0.4); }, true, 0, 0, -0.4},
        {"double 1e12", [] { return MakeScalar<double>(Variant::kDouble, 1e12); }, true, INT32_MIN, 1000000000000,
         1e12},
        {"double NaN", [&] { return MakeScalar<double>(Variant::kDouble, nan); }, true, INT32_MIN, INT64_MIN, nan},
        {"external",
         [] {
             Variant v;
             v.SetExternal(external, 8);
             return v;
         },
         true, 42, 42, 42},
        {"external without data",
         [] {
             Variant v;
             v.SetExternal(nullptr, 0);
             return v;
         },
         false, 0, 0, 0},
        {"bytes shorter than an int", [] { return Make(Variant::kBytes, "\x01\x02", 2); }, true, 0x0201, 0x0201,
         0x0201},
        {"no bytes", [] { return Make(Variant::kBytes, "", 0); }, false, 0, 0, 0},
        {"string", [] { return MakeString("abc"); }, true, 3, 3, 3},
        {"empty string", [] { return MakeString(""); }, false, 0, 0, 0},
        {"record list", [] { return MakeList(Record(2, Bytes<int32_t>(9))); }, true, 0, 0, 0},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const Variant v = c.m_Make();
        EXPECT_EQ(c.m_Bool, v.ToBool());
        EXPECT_EQ(c.m_Int32, v.ToInt32());
        EXPECT_EQ(c.m_Int64, v.ToInt64());
        // NaN never compares equal to itself, so it is checked by classification instead.
        if (std::isnan(c.m_Double)) {
            EXPECT_TRUE(std::isnan(v.ToDouble()));
            EXPECT_TRUE(std::isnan(v.ToFloat()));
        } else {
            EXPECT_EQ(c.m_Double, v.ToDouble());
            EXPECT_EQ(static_cast<float>(c.m_Double), v.ToFloat());
        }
    }
}

// A derived value whose integer conversions the data types' float and double
// conversions must go through, and whose storage the owned types must use.
class CountingVariant : public Variant {
public:
    // The fixed results 100 and 200 reveal which integer conversion a float or double conversion
    // called.
    int32_t ToInt32() const override { return 100; }
    int64_t ToInt64() const override { return 200; }
    // Counts every allocation and remembers the latest block, so tests can match later frees and
    // GetData against it.
    void* Allocate(size_t size) override {
        ++m_Allocations;
        m_Last = Variant::Allocate(size);
        return m_Last;
    }
    // Only a free of the latest block is counted, which lets a test tell whether old data is freed
    // before or after new data is allocated.
    void Free(void* data) override {
        if (data == m_Last)
            ++m_Frees;
        Variant::Free(data);
    }
    // Clear runs here so owned data is released through this class's Free. Once the base
    // destructor runs, virtual calls reach only the base versions.
    ~CountingVariant() { Clear(); }

    int m_Allocations = 0;
    int m_Frees = 0;
    void* m_Last = nullptr;
};

TEST(Variant, DataConversionsGoThroughTheTable) {
    CountingVariant v;
    v.SetString("text");
    EXPECT_EQ(100.0f, v.ToFloat());
    EXPECT_EQ(200.0, v.ToDouble());
    v.Set(Variant::kDouble, "\0\0\0\0\0\0\x04\x40", 8);  // 2.5: converted directly
    EXPECT_EQ(2.5, v.ToDouble());
}

// After SetBytes, GetData returns the one block allocated. Assign then counts one free with m_Last
// still the first block, so the old data is freed before the string's storage is allocated. Clear
// frees that second block, and Set of kExternal allocates a third because external data is copied.
TEST(Variant, OwnedDataComesFromTheObjectsOwnStorage) {
    CountingVariant v;
    v.SetBytes("abc", 3);
    EXPECT_EQ(1, v.m_Allocations);
    EXPECT_EQ(v.m_Last, v.GetData(nullptr));
    v.Assign(MakeString("other"));
    EXPECT_EQ(2, v.m_Allocations);
    EXPECT_EQ(1, v.m_Frees);
    v.Clear();
    EXPECT_EQ(2, v.m_Frees);
    v.Set(Variant::kExternal, "xy", 2);
    EXPECT_EQ(3, v.m_Allocations);
}

// Set copies external data into owned bytes. SetExternal keeps the caller's pointer, and copying
// such a value keeps pointing at the same buffer. Owned bytes are duplicated per copy, so a copy
// and its source compare equal only while their bytes match.
TEST(Variant, ExternalDataIsSharedAndOwnedDataCopied) {
    char buffer[5] = {1, 2, 3, 4, 5};
    // Set makes a private copy even of external data.
    Variant copied = Make(Variant::kExternal, buffer, 5);
    EXPECT_EQ(Variant::kBytes, copied.GetType());
    EXPECT_NE(static_cast<void*>(buffer), copied.GetData(nullptr));
    buffer[0] = 9;
    EXPECT_EQ(1, static_cast<char*>(copied.GetData(nullptr))[0]);

    Variant pointing;
    pointing.SetExternal(buffer, 5);
    Variant external(pointing);
    EXPECT_EQ(Variant::kExternal, external.GetType());
    EXPECT_EQ(static_cast<void*>(buffer), external.GetData(nullptr));
    buffer[1] = 7;
    EXPECT_TRUE(external.Equals(pointing));  // same pointer and size, whatever the bytes
    // Conversions read the shared buffer at call time, so the earlier write of 9 into buffer[0]
    // shows in the low byte.
    EXPECT_EQ(9, external.ToInt32() & 0xFF);

    Variant owned = Make(Variant::kBytes, buffer, 5);
    Variant copy(owned);
    EXPECT_NE(owned.GetData(nullptr), copy.GetData(nullptr));
    EXPECT_TRUE(copy.Equals(owned));
    static_cast<char*>(owned.GetData(nullptr))[0] = 0;
    EXPECT_FALSE(copy.Equals(owned));
}

// Self-assignment and sources pointing into the value's own data must be read before the old data
// is released. For example, SetString from offset 5 of "keep me" yields "me".
TEST(Variant, SourcesInsideTheValueItselfSurvive) {
    Variant v = MakeString("keep me");
    v = v;
    EXPECT_STREQ("keep me", v.GetString());
    v.SetString(v.GetString() + 5);
    EXPECT_STREQ("me", v.GetString());
    v.SetBytes("0123456789", 10);
    v.Set(Variant::kBytes, static_cast<char*>(v.GetData(nullptr)) + 4, 3);
    EXPECT_EQ(3u, v.GetSize());
    EXPECT_EQ(0, std::memcmp("456", v.GetData(nullptr), 3));
    // Reading past its own end is refused rather than done.
    EXPECT_EQ(Variant::kEmpty, v.Set(Variant::kBytes, static_cast<char*>(v.GetData(nullptr)) + 1, 5));
}

struct EqualsCase {
    const char* m_Name;
    Variant m_A;
    Variant m_B;
    bool m_Equal;
};

// Each pair is checked both ways, so Equals must be symmetric. Bools compare by truth (1 equals
// 2), floats by value (0.0 equals -0.0, NaN equals nothing), and bytes by content and size, not by
// address.
TEST(Variant, EqualsComparesByType) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const EqualsCase cases[] = {
        {"types differ", MakeScalar<int32_t>(Variant::kInt32, 1), MakeScalar<int64_t>(Variant::kInt64, 1), false},
        {"two empty", Variant(), Variant(), true},
        {"bools by truth", MakeScalar<char>(Variant::kBool, 1), MakeScalar<char>(Variant::kBool, 2), true},
        {"int32", MakeScalar<int32_t>(Variant::kInt32, 3), MakeScalar<int32_t>(Variant::kInt32, 4), false},
        {"float zeros", MakeScalar<float>(Variant::kFloat, 0.0f), MakeScalar<float>(Variant::kFloat, -0.0f), true},
        {"NaN equals nothing", MakeScalar<double>(Variant::kDouble, nan), MakeScalar<double>(Variant::kDouble, nan),
         false},
        {"same bytes elsewhere", Make(Variant::kBytes, "ab", 2), Make(Variant::kBytes, "ab", 2), true},
        {"bytes of other size", Make(Variant::kBytes, "ab", 2), Make(Variant::kBytes, "abc", 3), false},
        {"strings", MakeString("x"), MakeString("y"), false},
    };
    for (const EqualsCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Equal, c.m_A.Equals(c.m_B));
        EXPECT_EQ(c.m_Equal, c.m_B.Equals(c.m_A));
    }
}

// size and count start at 99 so each case shows they are written, even with 0 for an empty value.
// Scalars expose the value field at offset 8 with one element, and bytes count one element per
// byte. The string "abc" reports 4 including its terminator. A record list reports its 12 bytes
// but no elements and a null element pointer.
TEST(Variant, DataAndElementsByType) {
    struct Case {
        const char* m_Name;
        Variant m_Value;
        size_t m_DataSize;
        size_t m_Elements;
        int m_Where;  // 0: null, 1: the value field, 2: owned data
    };
    const Case cases[] = {
        {"empty", Variant(), 0, 0, 0},
        {"bool", MakeScalar<char>(Variant::kBool, 1), 1, 1, 1},
        {"int32", MakeScalar<int32_t>(Variant::kInt32, 1), 4, 1, 1},
        {"int64", MakeScalar<int64_t>(Variant::kInt64, 1), 8, 1, 1},
        {"float", MakeScalar<float>(Variant::kFloat, 1), 4, 1, 1},
        {"double", MakeScalar<double>(Variant::kDouble, 1), 8, 1, 1},
        {"bytes", Make(Variant::kBytes, "abc", 3), 3, 3, 2},
        {"string", MakeString("abc"), 4, 4, 2},
        {"record list", MakeList(Record(0, "")), 12, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        size_t size = 99;
        size_t count = 99;
        void* data = c.m_Value.GetData(&size);
        void* elements = c.m_Value.GetElements(&count);
        EXPECT_EQ(c.m_DataSize, size);
        EXPECT_EQ(c.m_Elements, count);
        const void* field = reinterpret_cast<const char*>(&c.m_Value) + 8;
        if (c.m_Where == 0) {
            EXPECT_EQ(nullptr, data);
        }
        if (c.m_Where == 1) {
            EXPECT_EQ(field, data);
            EXPECT_EQ(field, elements);
        }
        if (c.m_Where == 2) {
            EXPECT_NE(field, data);
        }
        if (c.m_Value.GetType() == Variant::kRecordList) {
            EXPECT_EQ(nullptr, elements);
        }
    }
    EXPECT_STREQ("abc", MakeString("abc").GetString());
    EXPECT_EQ(nullptr, Make(Variant::kBytes, "abc", 3).GetString());
}

// Three 16-byte int32 records make a 48-byte list. GetListItem answers 0 for each of indexes 0 to
// 2, and answers -1 for index 3 while still emptying the stale item.
TEST(Variant, RecordListOfThreeIntegers) {
    const Variant list =
        MakeList(Record(2, Bytes<int32_t>(64)) + Record(2, Bytes<int32_t>(2048)) + Record(2, Bytes<int32_t>(32)));
    EXPECT_EQ(3u, list.GetListCount());
    const int32_t expected[3] = {64, 2048, 32};
    for (uint32_t i = 0; i < 3; ++i) {
        Variant item;
        EXPECT_EQ(0, list.GetListItem(i, item));
        EXPECT_EQ(Variant::kInt32, item.GetType());
        EXPECT_EQ(expected[i], item.ToInt32());
    }
    Variant item = MakeString("stale");
    EXPECT_EQ(-1, list.GetListItem(3, item));
    EXPECT_EQ(Variant::kEmpty, item.GetType());
}

// m_Count is GetListCount's answer for the whole byte string.
struct ListCase {
    const char* m_Name;
    std::string m_Bytes;
    uint32_t m_Count;
    uint32_t m_Index;      // the item asked for
    int32_t m_ItemResult;  // GetListItem's answer
    int32_t m_ItemType;    // the type of the item then
};

// A record whose header has length 12 or more is counted even when it fails to decode or claims
// more bytes than remain, and asking for it answers 0 with an empty item. A length below 12,
// including 0 or negative, ends the walk there. Eight trailing bytes count as a record but cannot
// be read (-1), while four trailing bytes are not counted.
TEST(Variant, RecordListWalks) {
    const std::string i32 = Record(2, Bytes<int32_t>(5));
    const ListCase cases[] = {
        {"non-zero reserved word decodes to nothing", i32 + Record(2, Bytes<int32_t>(6), 1), 2, 1, 0, Variant::kEmpty},
        {"record longer than the list is counted", i32 + Record(2, Bytes<int32_t>(6), 0, 40), 2, 1, 0, Variant::kEmpty},
        {"a length below 12 ends the walk", i32 + Record(2, Bytes<int32_t>(6), 0, 4) + i32, 1, 1, -1, Variant::kEmpty},
        {"a zero length ends the walk", i32 + Record(2, "", 0, 0), 1, 1, -1, Variant::kEmpty},
        {"a negative length ends the walk", Record(2, "", 0, -12), 0, 0, -1, Variant::kEmpty},
        {"four trailing bytes are no record", i32 + Bytes<int32_t>(16), 1, 0, 0, Variant::kInt32},
        {"eight trailing bytes are a record without room", i32 + Bytes<int32_t>(12) + Bytes<int32_t>(0), 2, 1, -1,
         Variant::kEmpty},
        {"four bytes or fewer are no list", Bytes<int32_t>(12), 0, 0, -1, Variant::kEmpty},
        {"12-byte record of type 10 is an empty list", Record(10, ""), 1, 0, 0, Variant::kRecordList},
        {"12-byte record of type 0 is empty", Record(0, ""), 1, 0, 0, Variant::kEmpty},
        {"12-byte record of type 2 fails", Record(2, ""), 1, 0, 0, Variant::kEmpty},
        {"type 0 with data fails", Record(0, "abcd"), 1, 0, 0, Variant::kEmpty},
        {"type 11 fails", Record(11, "abcd"), 1, 0, 0, Variant::kEmpty},
        {"external data becomes owned bytes", Record(6, "abcd"), 1, 0, 0, Variant::kBytes},
        {"nested list", Record(10, i32 + i32), 1, 0, 0, Variant::kRecordList},
        {"wrong scalar size", Record(5, "abcd"), 1, 0, 0, Variant::kEmpty},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        const Variant list = MakeList(c.m_Bytes);
        EXPECT_EQ(c.m_Count, list.GetListCount());
        Variant item = MakeString("stale");
        // 0 means the walk reached the index, whether or not the record decoded, and -1 means it
        // did not. The item is overwritten either way.
        EXPECT_EQ(c.m_ItemResult, list.GetListItem(c.m_Index, item));
        EXPECT_EQ(c.m_ItemType, item.GetType());
    }
}

// The 16-byte int32 record needs all 16 bytes available: with 15 the header's length exceeds what
// is available, and with 11 even the 12-byte header is missing. A scalar record must carry its
// type's exact size, a zero reserved word and a known type.
TEST(Variant, DecodeRecordResults) {
    struct Case {
        const char* m_Name;
        std::string m_Record;
        size_t m_Available;
        int32_t m_Result;
    };
    const std::string i32 = Record(2, Bytes<int32_t>(5));
    const Case cases[] = {
        {"int32", i32, 16, S_OK},
        {"fewer than 12 bytes", i32, 11, E_FAIL},
        {"length beyond what is available", i32, 15, E_FAIL},
        {"length below 12", Record(2, "", 0, 8), 12, E_FAIL},
        {"reserved word", Record(2, Bytes<int32_t>(5), 3), 16, E_FAIL},
        {"type 11", Record(11, "x"), 13, E_FAIL},
        {"empty list", Record(10, ""), 12, S_OK},
        {"empty int32", Record(2, ""), 12, E_FAIL},
        {"empty with data", Record(0, "x"), 13, E_FAIL},
        {"double of four bytes", Record(5, "abcd"), 16, E_FAIL},
        {"bool of two bytes", Record(1, "ab"), 14, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        Variant v = MakeString("stale");
        EXPECT_EQ(c.m_Result, v.DecodeRecord(c.m_Record.data(), c.m_Available));
        // Unlike GetListItem, DecodeRecord leaves the target untouched on E_FAIL.
        if (c.m_Result != S_OK) {
            EXPECT_STREQ("stale", v.GetString()) << "a record that does not decode changes nothing";
        }
    }
}

// A string record gains a terminator, so "abc" yields size 4. An embedded zero ends the text
// early, so "ab\0cd" reads as "ab".
TEST(Variant, StringRecordsAreBoundedByTheirLength) {
    // No terminator inside the record: the text ends with the record.
    const Variant list = MakeList(Record(9, "abc") + Record(9, std::string("ab\0cd", 5)));
    Variant item;
    ASSERT_EQ(0, list.GetListItem(0, item));
    EXPECT_STREQ("abc", item.GetString());
    EXPECT_EQ(4u, item.GetSize());
    ASSERT_EQ(0, list.GetListItem(1, item));
    EXPECT_STREQ("ab", item.GetString());
}

TEST(Variant, ListItemIntoTheListItself) {
    Variant list = MakeList(Record(2, Bytes<int32_t>(5)) + Record(2, Bytes<int32_t>(6)));
    // Decoding into the list being read works: record 1 is found before the list's own data is
    // replaced, so the result is 6.
    EXPECT_EQ(0, list.GetListItem(1, list));
    EXPECT_EQ(Variant::kInt32, list.GetType());
    EXPECT_EQ(6, list.ToInt32());
}

// DeletingDestructor(0) only destroys, so the same storage is reused on the second round.
// DeletingDestructor(1) also releases a heap object. Both return the object's address.
TEST(Variant, DeletingDestructorFreesTheObjectOnlyWhenAsked) {
    alignas(Variant) unsigned char storage[sizeof(Variant)];
    for (int round = 0; round < 2; ++round) {
        Variant* inPlace = new (storage) Variant(MakeString("text"));
        EXPECT_EQ(inPlace, inPlace->DeletingDestructor(0));
    }
    Variant* heap = new Variant(MakeString("text"));
    EXPECT_EQ(heap, heap->DeletingDestructor(1));
}

}  // namespace
