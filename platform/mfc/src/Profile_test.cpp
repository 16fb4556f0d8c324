/*
 * Tests the binary profile values CWinApp keeps under the current user's registry. Each test first
 * deletes the test company's tree and runs AfxWinInit, so the profile name comes from the test
 * program's module name. Values are checked both through the class and through direct registry
 * calls. This covers the stored type and size, shorter rewrites and empty values, and reads of
 * missing, foreign-typed or unconfigured entries.
 */
#include "afxwin.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const wchar_t kCompany[] = L"Selkie MFC Test Co";
const wchar_t kSectionPath[] = L"Software\\Selkie MFC Test Co\\platform_mfc_tests\\Section";

class Profile : public ::testing::Test {
protected:
    CWinApp app;
    // A one-character empty command line that AfxWinInit can store as m_lpCmdLine.
    wchar_t commandLine[1] = {};

    void SetUp() override {
        // Clears what an earlier, interrupted run may have left, so every test starts with no key.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Selkie MFC Test Co");
        ASSERT_TRUE(AfxWinInit(GetModuleHandleW(NULL), NULL, commandLine, SW_SHOW));
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Selkie MFC Test Co"); }

    std::vector<BYTE> Read(LPCWSTR section, LPCWSTR entry, BOOL& found) {
        // Seeds both outputs with non-zero junk so a failed read must visibly reset them to NULL
        // and 0.
        LPBYTE data = reinterpret_cast<LPBYTE>(1);
        UINT size = 99;
        found = app.GetProfileBinary(section, entry, &data, &size);
        // The unique_ptr<BYTE[]> releases the buffer with delete[], matching the new[] in
        // GetProfileBinary; on failure it holds NULL.
        std::unique_ptr<BYTE[]> owned(data);
        if (!found) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
            return {};
        }
        return std::vector<BYTE>(data, data + size);
    }
};

// The profile name equals the module base name because the app was built without a name and
// AfxWinInit filled it in.
TEST_F(Profile, BinaryValuesLiveUnderCompanyAndProgramName) {
    app.SetRegistryKey(kCompany);
    EXPECT_STREQ(app.m_pszRegistryKey, kCompany);
    EXPECT_STREQ(app.m_pszProfileName, L"platform_mfc_tests");

    // The byte pattern i*7 wraps past 255, so each byte differs from its neighbours and a shifted
    // read would show.
    std::vector<BYTE> placement(44);
    for (size_t i = 0; i < placement.size(); ++i)
        placement[i] = static_cast<BYTE>(i * 7);
    ASSERT_TRUE(app.WriteProfileBinary(L"Section", L"WP", placement.data(), 44));

    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSectionPath, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"WP", NULL, &type, NULL, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(size, 44u);

    BOOL found = FALSE;
    EXPECT_EQ(Read(L"Section", L"WP", found), placement);
    EXPECT_TRUE(found);

    // Rewritten shorter, and an empty value.
    ASSERT_TRUE(app.WriteProfileBinary(L"Section", L"WP", placement.data(), 3));
    EXPECT_EQ(Read(L"Section", L"WP", found), std::vector<BYTE>(placement.begin(), placement.begin() + 3));
    ASSERT_TRUE(app.WriteProfileBinary(L"Section", L"Empty", NULL, 0));
    EXPECT_TRUE(Read(L"Section", L"Empty", found).empty());
    EXPECT_TRUE(found);
}

TEST_F(Profile, MissingOrForeignValuesReadAsAbsent) {
    app.SetRegistryKey(kCompany);
    BYTE byte = 1;
    ASSERT_TRUE(app.WriteProfileBinary(L"Section", L"WP", &byte, 1));
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSectionPath, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // A REG_SZ value under the same section must read as absent, because only REG_BINARY counts.
    RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
    RegCloseKey(key);

    BOOL found = TRUE;
    Read(L"Section", L"Missing", found);
    EXPECT_FALSE(found);
    Read(L"Other", L"WP", found);
    EXPECT_FALSE(found);
    Read(L"Section", L"Text", found);
    EXPECT_FALSE(found);
    EXPECT_FALSE(app.WriteProfileBinary(L"Section", L"WP", NULL, 4));
}

// Without SetRegistryKey, neither call may create the company key.
TEST_F(Profile, NothingIsStoredBeforeARegistryKeyIsSet) {
    BYTE byte = 1;
    EXPECT_FALSE(app.WriteProfileBinary(L"Section", L"WP", &byte, 1));
    BOOL found = TRUE;
    Read(L"Section", L"WP", found);
    EXPECT_FALSE(found);
    HKEY key;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Selkie MFC Test Co", 0, KEY_READ, &key), ERROR_SUCCESS);
}

}  // namespace
