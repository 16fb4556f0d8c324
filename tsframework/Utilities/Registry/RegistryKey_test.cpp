/*
 * Exercises LRegistryKey against the real registry. The fixture creates a key for this process
 * under HKEY_CURRENT_USER\Software and writes values into it with plain Win32 calls, then reads
 * them back through fresh key objects. RecordingValue fills the Value parameter of QueryValue and
 * counts which of its two callbacks was chosen. TearDown deletes the whole tree, including the
 * subkeys that AddSubKey creates. The view test writes the same path into both views of
 * HKEY_LOCAL_MACHINE and deletes both afterwards.
 */
#include "Utilities/Registry/RegistryKey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Utilities/Storage/StringArray.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Stands in for the tagged value: records what the key hands it.
struct RecordingValue {
    // Copying through GetData stops at the first zero, and each call is counted.
    void SetString(const StringT<wchar_t, char>& text) {
        m_Text = text.GetData();
        ++m_Strings;
    }
    // All bytes are copied, so a count of 0 leaves an empty record.
    void DecodeRecord(const void* record, size_t bytes) {
        m_Record.assign(static_cast<const char*>(record), static_cast<const char*>(record) + bytes);
        ++m_Records;
    }
    std::wstring m_Text;
    std::string m_Record;
    int m_Strings = 0;
    int m_Records = 0;
};

// A key of its own under HKEY_CURRENT_USER\Software, deleted afterwards.
class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart.
        m_Path = L"Software\\SelkieTests\\" + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, m_Path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_Key, nullptr),
            ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(m_Key);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_Path.c_str());
    }

    // A failed ASSERT here ends only this helper, not the test.
    void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExW(m_Key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
    void AddSubKey(const wchar_t* name) {
        HKEY sub;
        ASSERT_EQ(RegCreateKeyExW(m_Key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
        const wchar_t text[] = L"inside";
        // sizeof includes the terminator: 7 characters, 14 bytes.
        RegSetValueExW(sub, L"Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
        RegCloseKey(sub);
    }
    // Root 1 is kCurrentUser and view 0 is the process's own view. Because each call makes a new
    // object, every query opens and closes the key.
    RCPtr<LRegistryKey> Key() { return RCPtr<LRegistryKey>(new LRegistryKey(1, W(m_Path.c_str()), 0)); }

    std::wstring m_Path;
    HKEY m_Key = nullptr;
};

TEST_F(RegistryKeyTest, StringsAreReadWithinTheirStoredSize) {
    const struct {
        const wchar_t* m_Name;
        std::wstring m_Stored;  // written as is, terminator or not
        DWORD m_ExtraByte;      // an odd byte after the text
        const wchar_t* m_Read;
    } cases[] = {
        {L"Terminated", std::wstring(L"12345", 6), 0, L"12345"},
        {L"Unterminated", L"abc", 0, L"abc"},
        {L"OddSize", L"abc", 1, L"abc"},
        {L"Embedded", std::wstring(L"ab\0cd", 6), 0, L"ab"},
        {L"Empty", L"", 0, L""},
    };
    for (const auto& c : cases) {
        // Example byte counts: Terminated is 6 characters, 12 bytes, with its zero; OddSize is 3
        // characters plus one byte, 7 bytes, read back as 3 characters; Embedded stops at its zero
        // after 2 characters.
        std::string bytes(reinterpret_cast<const char*>(c.m_Stored.data()), c.m_Stored.size() * sizeof(wchar_t));
        bytes.append(c.m_ExtraByte, 'x');
        Set(c.m_Name, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
        RecordingValue value;
        EXPECT_EQ(Key()->QueryValue(c.m_Name, value), S_OK);
        EXPECT_EQ(value.m_Strings, 1) << c.m_Read;
        EXPECT_EQ(value.m_Text, c.m_Read);
    }
}

TEST_F(RegistryKeyTest, OtherTypesAreHandedOnAsOneRecord) {
    const DWORD word = 7;
    Set(L"Word", REG_DWORD, &word, sizeof word);
    const int32_t record[4] = {16, 0, 2, -12};
    Set(L"Record", REG_BINARY, record, sizeof record);
    // A zero-length value still comes back as S_OK with an empty record.
    Set(L"Nothing", REG_BINARY, nullptr, 0);

    // One value is reused: m_Record is overwritten on each query, while the counts add up to 3.
    RecordingValue value;
    EXPECT_EQ(Key()->QueryValue(L"Word", value), S_OK);
    EXPECT_EQ(value.m_Record, std::string(reinterpret_cast<const char*>(&word), 4));
    EXPECT_EQ(Key()->QueryValue(L"Record", value), S_OK);
    EXPECT_EQ(value.m_Record, std::string(reinterpret_cast<const char*>(record), 16));
    EXPECT_EQ(Key()->QueryValue(L"Nothing", value), S_OK);
    EXPECT_EQ(value.m_Record, "");
    EXPECT_EQ(value.m_Records, 3);
    EXPECT_EQ(value.m_Strings, 0);
}

TEST_F(RegistryKeyTest, MissingKeysAndValuesFail) {
    RecordingValue value;
    EXPECT_EQ(Key()->QueryValue(L"Absent", value), E_FAIL);
    // A path that does not exist makes OpenLocked fail, so every operation fails.
    LRegistryKey missing(1, W((m_Path + L"\\Absent").c_str()), 0);
    EXPECT_EQ(missing.QueryValue(L"Value", value), E_FAIL);
    StringArrayW names;
    EXPECT_EQ(missing.EnumerateSubKeys(names), E_FAIL);
    EXPECT_TRUE(missing.GetSubKey(W(L"Value")).IsNull());
    EXPECT_EQ(missing.Open(), E_FAIL);
    // Root index 4 names no root.
    LRegistryKey noRoot(4, W(L"Software"), 0);
    EXPECT_EQ(noRoot.QueryValue(L"Value", value), E_FAIL);
    EXPECT_EQ(noRoot.EnumerateSubKeys(names), E_FAIL);
    EXPECT_TRUE(noRoot.GetSubKey(W(L"Microsoft")).IsNull());
    EXPECT_EQ(noRoot.Open(), E_FAIL);
    EXPECT_EQ(value.m_Strings + value.m_Records, 0);
}

TEST_F(RegistryKeyTest, ValueTooLargeIsRefused) {
    // One byte over the limit is refused after the size query, before any buffer is made.
    std::string big(LRegistryKey::kMaxValueBytes + 1, 'b');
    Set(L"Big", REG_BINARY, big.data(), static_cast<DWORD>(big.size()));
    RecordingValue value;
    EXPECT_EQ(Key()->QueryValue(L"Big", value), E_FAIL);
    EXPECT_EQ(value.m_Records, 0);
}

TEST_F(RegistryKeyTest, SubKeysByExactName) {
    // The stale entry shows that enumeration replaces the contents; it does not append to them.
    StringArrayW names;
    names.Append(W(L"stale"));
    EXPECT_EQ(Key()->EnumerateSubKeys(names), S_OK);
    EXPECT_EQ(names.GetCount(), 0u);

    AddSubKey(L"Alpha");
    // 255 characters is the longest key name, and it fills the 256-character buffer with its
    // terminator.
    AddSubKey(std::wstring(255, L'k').c_str());
    EXPECT_EQ(Key()->EnumerateSubKeys(names), S_OK);
    EXPECT_EQ(names.GetCount(), 2u);
    EXPECT_GE(names.Find(W(L"Alpha"), true), 0);
    EXPECT_GE(names.Find(W(std::wstring(255, L'k').c_str()), true), 0) << "a name of the largest length";

    RCPtr<LRegistryKey> key = Key();
    // The registry itself would open "alpha"; it is GetSubKey's exact-case check that refuses it.
    EXPECT_TRUE(key->GetSubKey(W(L"alpha")).IsNull()) << "letter case counts";
    ConstRCPtr<LRegistryKey> alpha = key->GetSubKey(W(L"Alpha"));
    ASSERT_FALSE(alpha.IsNull());
    RecordingValue value;
    // GetSubKey returns a const pointer, but QueryValue is not const.
    EXPECT_EQ(const_cast<LRegistryKey*>(alpha.Get())->QueryValue(L"Value", value), S_OK);
    EXPECT_EQ(value.m_Text, L"inside");
}

TEST_F(RegistryKeyTest, OpenKeepsTheKeyOpenBetweenCalls) {
    RCPtr<LRegistryKey> key = Key();
    EXPECT_EQ(key->Open(), S_OK);
    // The second Open finds the handle open and answers 1 rather than S_OK.
    EXPECT_EQ(key->Open(), 1);
    const wchar_t text[] = L"x";
    // Written after the key was opened; the handle that is held still reads it.
    Set(L"Later", REG_SZ, text, sizeof text);
    RecordingValue value;
    EXPECT_EQ(key->QueryValue(L"Later", value), S_OK);
    EXPECT_EQ(key->QueryValue(L"Later", value), S_OK) << "still open after a call";
}

// Four threads make 200 queries each on one object; the key's lock serialises the opening and
// closing of its single handle.
TEST_F(RegistryKeyTest, OneKeyServesSeveralThreads) {
    const wchar_t text[] = L"shared";
    Set(L"Shared", REG_SZ, text, sizeof text);
    RCPtr<LRegistryKey> key = Key();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                RecordingValue value;
                if (key->QueryValue(L"Shared", value) != S_OK || value.m_Text != L"shared")
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// HKEY_LOCAL_MACHINE\Software has a 32-bit view of its own; a 64-bit program sees
// the 64-bit one unless it names the 32-bit node.
TEST(RegistryKeyViews, FlagChoosesTheView) {
    // Created under HKEY_LOCAL_MACHINE\Software, which keeps a separate copy in each view.
    const std::wstring path = L"Software\\SelkieViewTest" + std::to_wstring(GetCurrentProcessId());
    auto create = [&](REGSAM view, const wchar_t* text) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"View", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    };
    create(KEY_WOW64_32KEY, L"32");
    create(KEY_WOW64_64KEY, L"64");

    // substr(9) drops the 9 characters of "Software\". The resulting path names the 32-bit copy
    // directly, so even the 64-bit view reads "32" there.
    const std::wstring wow = L"Software\\Wow6432Node\\" + path.substr(9);
    const struct {
        std::wstring m_Path;
        int32_t m_View64;
        const wchar_t* m_Read;
    } cases[] = {
        {path, 1, L"64"},
        {path, 0, sizeof(void*) == 8 ? L"64" : L"32"},
        {wow, 1, L"32"},
    };
    for (const auto& c : cases) {
        // Root 2 is kLocalMachine.
        LRegistryKey key(2, W(c.m_Path.c_str()), c.m_View64);
        RecordingValue value;
        EXPECT_EQ(key.QueryValue(L"View", value), S_OK);
        EXPECT_EQ(value.m_Text, c.m_Read) << c.m_View64;
    }
    // Each view's copy is deleted on its own.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
}

}  // namespace
}  // namespace TS
