/*
 * Tests VariantEx: its object layout and which virtual slots it replaces, the parsing of texts,
 * the text form of each type, UTF-8 storage of framework strings, copies with their own buffers,
 * destruction through slot 0, and reading outside text that has no terminator strictly within its
 * size. Text and Scalar build values the way callers do.
 */
#include "Variant/VariantEx.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "TestSupport/VirtualSlot.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;
using N = StringT<char, wchar_t>;

VariantEx Text(const char* utf8) {
    VariantEx v;
    v.SetString(utf8);
    return v;
}

template <class T>
VariantEx Scalar(int32_t type, T value) {
    VariantEx v;
    v.Set(type, &value, sizeof value);
    return v;
}

TEST(VariantEx, LayoutPutsTheStringableAndTheBufferAfterTheVariant) {
    VariantEx v;
    const char* base = reinterpret_cast<const char*>(&v);
    // The Variant part sits at offset 0, so outside code sees the same address it was given.
    EXPECT_EQ(base, reinterpret_cast<const char*>(static_cast<Variant*>(&v)));
    EXPECT_EQ(base + sizeof(Variant), reinterpret_cast<const char*>(static_cast<IStringable*>(&v)));
    EXPECT_EQ(sizeof(Variant) + 2 * sizeof(void*), sizeof(VariantEx));
}

TEST(VariantEx, ReplacesEverySlotButTheDataAccessors) {
    Variant plain;
    VariantEx ex;
    for (size_t slot = 0; slot <= 10; ++slot) {
        SCOPED_TRACE(slot);
        // Slots 6 to 8 (GetData, GetElements, GetString) stay Variant's, and every other slot is
        // replaced.
        const bool own = slot <= 5 || slot >= 9;
        EXPECT_EQ(own, TableEntry(&plain, slot) != TableEntry(&ex, slot));
    }
    // VirtualSlot reads each slot from the member pointer, checking the declared order against the
    // table.
    EXPECT_EQ(0, VirtualSlot(&VariantEx::DeletingDestructor));
    EXPECT_EQ(9, VirtualSlot(&VariantEx::Allocate));
    EXPECT_EQ(10, VirtualSlot(&VariantEx::Free));
}

struct TextCase {
    const char* m_Text;
    bool m_Bool;
    int32_t m_Int32;
    int64_t m_Int64;
    double m_Double;
};

TEST(VariantEx, TextsConvertByTheirWords) {
    // "true " is false because of its trailing blank. "9000000000" does not fit an int32.
    const TextCase cases[] = {
        {"True", true, 0, 0, 0},       {"TRUE", true, 0, 0, 0},   {"true ", false, 0, 0, 0},
        {"12.5", false, 12, 12, 12.5}, {"-7", false, -7, -7, -7}, {"9000000000", false, 410065408, 9000000000, 9e9},
        {"abc", false, 0, 0, 0},       {"", false, 0, 0, 0},      {"  42x", false, 42, 42, 42},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.m_Text);
        const VariantEx v = Text(c.m_Text);
        EXPECT_EQ(c.m_Bool, v.ToBool());
        // The int32 result is checked only where the number fits, which skips 9000000000.
        if (c.m_Int64 == static_cast<int32_t>(c.m_Int64)) {
            EXPECT_EQ(c.m_Int32, v.ToInt32());
        }
        EXPECT_EQ(c.m_Int64, v.ToInt64());
        EXPECT_EQ(c.m_Double, v.ToDouble());
        EXPECT_EQ(static_cast<float>(c.m_Double), v.ToFloat());
    }
}

TEST(VariantEx, OtherTypesConvertAsVariant) {
    const VariantEx f = Scalar<float>(Variant::kFloat, -2.5f);
    // Not a string, so Variant's conversion applies: -2.5 rounds half away from zero to -3.
    EXPECT_EQ(-3, f.ToInt32());
    EXPECT_TRUE(f.ToBool());
    VariantEx bytes;
    bytes.SetBytes("\x05\0\0\0", 4);
    EXPECT_EQ(5, bytes.ToInt32());
    EXPECT_EQ(5.0, bytes.ToDouble());
}

TEST(VariantEx, TextForms) {
    VariantEx bytes;
    bytes.SetBytes("ab", 2);
    wchar_t pointer[32];
    // The expected text is built from the data pointer, since bytes print as their value field in
    // hexadecimal.
    swprintf(pointer, 32, L"%llX",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes.GetData(nullptr))));
    VariantEx list;
    // One empty record of 12 bytes: a valid list whose text form is empty.
    list.Set(Variant::kRecordList, "\x0c\0\0\0\0\0\0\0\0\0\0\0", 12);

    struct Case {
        const char* m_Name;
        const VariantEx* m_Value;
        const wchar_t* m_Text;
    };
    const VariantEx t = Scalar<char>(Variant::kBool, 1);
    const VariantEx f = Scalar<char>(Variant::kBool, 0);
    const VariantEx i32 = Scalar<int32_t>(Variant::kInt32, -5);
    const VariantEx i64 = Scalar<int64_t>(Variant::kInt64, 1234567890123);
    const VariantEx fl = Scalar<float>(Variant::kFloat, 2.5f);
    const VariantEx d = Scalar<double>(Variant::kDouble, -0.125);
    const VariantEx text = Text(
        "Gr\xC3\xBC\xC3\x9F"
        "e");
    const VariantEx empty;
    const Case cases[] = {
        {"true", &t, L"true"},
        {"false", &f, L"false"},
        {"int32", &i32, L"-5"},
        {"int64", &i64, L"1234567890123"},
        {"float", &fl, L"2.500000"},
        {"double", &d, L"-0.125000"},
        {"UTF-8 text", &text, L"Gr\u00FC\u00DFe"},
        {"bytes: the value field in hexadecimal", &bytes, pointer},
        {"empty", &empty, L""},
        {"record list", &list, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        EXPECT_STREQ(c.m_Text, c.m_Value->ToString().GetData());
        // A call through the IStringable part reaches the same override.
        EXPECT_STREQ(c.m_Text, static_cast<const IStringable*>(c.m_Value)->ToString().GetData());
    }
}

TEST(VariantEx, StringsOfTheFrameworkAreStoredAsUtf8) {
    VariantEx v;
    v.SetString(N("narrow"));
    EXPECT_EQ(Variant::kString, v.GetType());
    // Six characters plus the terminator.
    EXPECT_EQ(7u, v.GetSize());
    EXPECT_STREQ("narrow", v.GetString());
    v.SetString(W(L"Gr\u00FC\u00DFe"));
    // "Grüße" takes 7 UTF-8 bytes, since ü and ß take two bytes each, and the terminator makes 8.
    EXPECT_EQ(8u, v.GetSize());
    EXPECT_STREQ(
        "Gr\xC3\xBC\xC3\x9F"
        "e",
        v.GetString());
    // The using-declaration keeps Variant's char-pointer overload visible.
    v.SetString("plain");
    EXPECT_STREQ("plain", v.GetString());
}

TEST(VariantEx, CopiesOwnTheirData) {
    VariantEx a = Text("value");
    VariantEx b(a);
    // Distinct pointers: each VariantEx holds its own buffer.
    EXPECT_NE(a.GetString(), b.GetString());
    EXPECT_TRUE(a.Equals(b));
    a.Clear();
    EXPECT_STREQ("value", b.GetString());

    Variant plain;
    plain.SetBytes("xyz", 3);
    VariantEx fromPlain(plain);
    // The copy from a plain Variant goes into this object's buffer, and the copy back into a
    // Variant goes into operator new storage.
    EXPECT_NE(plain.GetData(nullptr), fromPlain.GetData(nullptr));
    EXPECT_TRUE(fromPlain.Equals(plain));
    Variant back(fromPlain);
    EXPECT_TRUE(back.Equals(plain));
    fromPlain = b;
    EXPECT_STREQ("value", fromPlain.GetString());
}

TEST(VariantEx, DeletingDestructorThroughTheVariant) {
    Variant* v = new VariantEx(Text("heap"));
    // Bit 0 set: destroys the object and releases its heap memory, then returns the same address.
    EXPECT_EQ(v, v->DeletingDestructor(1));
    alignas(VariantEx) unsigned char storage[sizeof(VariantEx)];
    Variant* inPlace = new (storage) VariantEx(Text("in place"));
    // Flags 0 only destroys: the storage is on the stack.
    EXPECT_EQ(inPlace, inPlace->DeletingDestructor(0));
}

// A text filled from outside that lacks its terminator, placed right before a page
// that cannot be read: any read past its size faults.
class UnterminatedText : public VariantEx {
public:
    explicit UnterminatedText(const char* bytes) {
        const size_t n = std::strlen(bytes);
        m_Pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(m_Pages + kPage, kPage, PAGE_NOACCESS, &old);
        // The text's last byte sits right before the no-access page, so any read past m_Size
        // faults.
        char* text = m_Pages + kPage - n;
        std::memcpy(text, bytes, n);
        // The fields are written directly, the way outside code fills them, skipping Set and its
        // terminator.
        m_Value.m_Data = text;
        m_Size = n;
        m_Type = kString;
    }
    ~UnterminatedText() {
        // Marked empty so the Clear in the base destructors gives nothing back. The pages go back
        // through VirtualFree.
        m_Type = kEmpty;
        VirtualFree(m_Pages, 0, MEM_RELEASE);
    }

private:
    static constexpr size_t kPage = 4096;
    char* m_Pages;
};

TEST(VariantEx, UnterminatedTextsAreReadWithinTheirSize) {
    const UnterminatedText number("123");
    EXPECT_EQ(123, number.ToInt32());
    EXPECT_EQ(123, number.ToInt64());
    EXPECT_EQ(123.0, number.ToDouble());
    EXPECT_STREQ(L"123", number.ToString().GetData());
    const UnterminatedText word("tRUE");
    // "tRUE" matches "True" case-insensitively.
    EXPECT_TRUE(word.ToBool());
}

}  // namespace
}  // namespace TS
