// Version resources: the translation chosen for the user, the values of the test
// program's own resource, and the four failures with the application's error texts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Application/ErrorText.h"
#include "Application/SystemCalls.h"
#include "Application/Version.h"
#include "ControlBase/StringTable.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Each language is masked to its low 10 bits. A French user (0x040C, giving 0x0C) on an English
// system matches no entry, but the system's 9 picks entry 1. With user 0x0411 and system 0x0419,
// only the English fallback matches.
TEST(VersionTranslation, ThePrimaryLanguageOfTheUserThenTheSystemThenEnglishThenTheFirst) {
    const VersionTranslation germanEnglish[] = {{0x0407, 1200}, {0x0409, 1200}};
    const VersionTranslation britishAmerican[] = {{0x0809, 1200}, {0x0409, 1200}};
    // Language 0 matches none of user, system or English, so the first entry is chosen as the last
    // resort.
    const VersionTranslation neutral[] = {{0x0000, 1200}};
    // In the last case the system's 0x0811 masks to 0x11, the same as 0x0411, so entry 1 wins even
    // though the user's German matches nothing.
    const VersionTranslation frenchJapanese[] = {{0x040C, 1252}, {0x0411, 932}};
    const struct {
        const char* name;
        const VersionTranslation* entries;
        size_t count;
        LANGID user, system;
        size_t chosen;
    } cases[] = {
        {"German user", germanEnglish, 2, 0x0407, 0x0409, 0},
        {"French user on an English system", germanEnglish, 2, 0x040C, 0x0409, 1},
        {"primary language only", britishAmerican, 2, 0x0409, 0x0409, 0},
        {"language-neutral only", neutral, 1, 0x0419, 0x0407, 0},
        {"English fallback", germanEnglish, 2, 0x0411, 0x0419, 1},
        {"nothing matches: the first", frenchJapanese, 2, 0x0407, 0x0409, 0},
        {"the system's language", frenchJapanese, 2, 0x0407, 0x0811, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Version::ChooseTranslation(c.entries, c.count, c.user, c.system), c.chosen) << c.name;
}

// The test program's own resource holds these names. It has no ProductVersion, which comes back
// empty rather than throwing.
TEST(Version, ReadsTheLanguageNeutralValuesOfItsModule) {
    const Version version(GetModuleHandleW(nullptr));
    EXPECT_TRUE(version.GetCompanyName().EqualsChars(L"Selkie Unit/Test: Maker"));
    EXPECT_TRUE(version.GetProductName().EqualsChars(L"SelkieUnitTest"));
    EXPECT_TRUE(version.GetProductVersion().IsEmpty());  // missing: empty, no error
    EXPECT_TRUE(version.GetStringFileInfo("Comments").IsEmpty());
}

// The version calls, each failing when asked.
struct VersionScript {
    // Zero fails nothing. Each case sets it before building a Version, and only the wrapper of the
    // matching step returns its failure value.
    static int s_Failing;  // 903, 902, 901 or 900
    static DWORD WINAPI ModuleFileName(HMODULE module, LPWSTR path, DWORD size) {
        return s_Failing == 903 ? 0 : GetModuleFileNameW(module, path, size);
    }
    static DWORD WINAPI InfoSize(LPCWSTR file, LPDWORD handle) {
        return s_Failing == 902 ? 0 : GetFileVersionInfoSizeW(file, handle);
    }
    static BOOL WINAPI Info(LPCWSTR file, DWORD handle, DWORD size, LPVOID data) {
        return s_Failing == 901 ? FALSE : GetFileVersionInfoW(file, handle, size, data);
    }
    static BOOL WINAPI Query(LPCVOID block, LPCWSTR path, LPVOID* buffer, PUINT length) {
        // Only the translation-table query fails, so 900 is reached after the earlier three steps
        // have succeeded.
        if (s_Failing == 900 && std::wstring(path) == L"\\VarFileInfo\\Translation")
            return FALSE;
        return VerQueryValueW(block, path, buffer, length);
    }
};
int VersionScript::s_Failing = 0;

TEST(Version, EachFailedStepThrowsItsNumberedErrorText) {
    SystemCalls calls = DefaultSystemCalls();
    calls.m_GetModuleFileName = &VersionScript::ModuleFileName;
    calls.m_GetFileVersionInfoSize = &VersionScript::InfoSize;
    calls.m_GetFileVersionInfo = &VersionScript::Info;
    calls.m_VerQueryValue = &VersionScript::Query;
    // The scripted table is in force until the end of the test, and then the saved one returns.
    ScopedSystemCalls scripted(calls);
    const struct {
        int code;
        int line;
    } cases[] = {{903, 150}, {902, 145}, {901, 135}, {900, 130}};
    for (const auto& c : cases) {
        VersionScript::s_Failing = c.code;
        try {
            Version version(GetModuleHandleW(nullptr));
            ADD_FAILURE() << c.code << ": no exception";
        } catch (const std::runtime_error& e) {
            // The message has the form used without a string table, as in the second case of the
            // next test. It is followed by the function, the place and the number handed to the
            // thrower.
            EXPECT_EQ(std::string(e.what()),
                      "Runtime Error : The application encountered problems during startup and will now close.  "
                      "(Error code = " +
                          std::to_string(c.code) + ") : TS::Version::Version : application\\Version : Line " +
                          std::to_string(c.line));
        }
    }
}

TEST(ErrorText, TheFrameworkTablesTextWithTheCodePutIn) {
    RCPtr<LStringTable> table(new LStringTable(LStringTable::Entries{
        {W(L"EXCEPTION_ID"),
         W(L"The application has encountered Error ID %d.  Please contact Tessel Technical Support.")}}));
    // The table's EXCEPTION_ID text gets the code in place of %d.
    EXPECT_TRUE(GetErrorText(902, table.Get())
                    .EqualsChars(L"The application has encountered Error ID 902.  Please contact Tessel Technical "
                                 L"Support."));
    // Without a table the built-in startup text is used, with the code in parentheses.
    EXPECT_TRUE(GetErrorText(900, nullptr)
                    .EqualsChars(L"The application encountered problems during startup and will now close.  (Error "
                                 L"code = 900)"));
    // A table's text is never a format: other conversions stay as they are.
    RCPtr<LStringTable> odd(new LStringTable(LStringTable::Entries{{W(L"EXCEPTION_ID"), W(L"%s %n Error %d, %d")}}));
    // Only the first %d is replaced; %s and %n stay as plain text, and so does the second %d.
    EXPECT_TRUE(GetErrorText(901, odd.Get()).EqualsChars(L"%s %n Error 901, %d"));
}

}  // namespace
}  // namespace TS
