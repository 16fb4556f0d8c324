// The registry key reads its values into the library's value type: text as a
// string value, anything else as one record.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "ObjectBase/RCPtr.h"
#include "Utilities/Registry/RegistryKey.h"
#include "Variant/VariantEx.h"

namespace TS {
namespace {

class VariantExRegistry : public ::testing::Test {
protected:
    // The key is created under the current user before each test and deleted after it.
    static constexpr const wchar_t* kPath = L"Software\\SelkieTests\\VariantExRegistry";

    void SetUp() override {
        // RegCreateKeyExW also opens the key if a run left it behind.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_Key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(m_Key);
        // Deleting the key removes every value that the test wrote into it.
        RegDeleteKeyW(HKEY_CURRENT_USER, kPath);
    }
    void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExW(m_Key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }

    HKEY m_Key = nullptr;
};

TEST_F(VariantExRegistry, TextBecomesAStringValueAndOtherTypesARecord) {
    Set(L"Text", REG_SZ, L"abcde", 12);  // no terminator stored
    // Length 16 is the 12-byte header plus one 4-byte int32. Type 2 carries the value 7.
    const int32_t record[4] = {16, 0, 2, 7};  // length, reserved, type, a 32-bit value
    Set(L"Record", REG_BINARY, record, sizeof record);

    RCPtr<LRegistryKey> key(new LRegistryKey(LRegistryKey::kCurrentUser, StringT<wchar_t, char>(kPath), 0));
    VariantEx text;
    ASSERT_EQ(key->QueryValue(L"Text", text), S_OK);
    EXPECT_EQ(text.GetType(), 9);
    // Size 6 counts the five characters and one terminator, and the comparison below covers the
    // terminator too.
    ASSERT_EQ(text.GetSize(), 6u);
    EXPECT_EQ(std::memcmp(text.GetData(nullptr), "abcde", 6), 0);

    VariantEx other;
    ASSERT_EQ(key->QueryValue(L"Record", other), S_OK);
    EXPECT_EQ(other.GetType(), 2);
    EXPECT_EQ(other.ToInt32(), 7);
}

TEST_F(VariantExRegistry, AValueThatIsNoRecordLeavesTheValueAsItWas) {
    const DWORD number = 9;
    // Type 5 with 4 data bytes fails, since a double record needs 8.
    const int32_t wideDouble[4] = {16, 0, 5, 7};  // a double of four bytes
    const int32_t reserved[4] = {16, 1, 2, 7};
    // A DWORD and an empty binary value are not records: the empty one is shorter than the 12-byte
    // header.
    Set(L"Dword", REG_DWORD, &number, sizeof number);
    Set(L"Empty", REG_BINARY, nullptr, 0);
    Set(L"Narrow", REG_BINARY, wideDouble, sizeof wideDouble);
    Set(L"Reserved", REG_BINARY, reserved, sizeof reserved);

    RCPtr<LRegistryKey> key(new LRegistryKey(LRegistryKey::kCurrentUser, StringT<wchar_t, char>(kPath), 0));
    for (const char* name : {"Dword", "Empty", "Narrow", "Reserved"}) {
        SCOPED_TRACE(name);
        // The names are ASCII, so widening each char gives the wide name.
        const StringT<wchar_t, char> wide(std::wstring(name, name + std::strlen(name)).c_str());
        VariantEx value;
        const int32_t five = 5;
        // The value is preloaded with 5, so any change made by the failed decode would show.
        value.Set(Variant::kInt32, &five, sizeof five);
        // QueryValue still reports S_OK for data that does not decode.
        EXPECT_EQ(key->QueryValue(wide.GetData(), value), S_OK);
        EXPECT_EQ(value.GetType(), Variant::kInt32);
        EXPECT_EQ(value.ToInt32(), 5);

        VariantEx text;
        // An owned string too must survive unchanged, buffer and all.
        text.SetString("kept");
        EXPECT_EQ(key->QueryValue(wide.GetData(), text), S_OK);
        EXPECT_STREQ(text.GetString(), "kept");
    }
}

}  // namespace
}  // namespace TS
