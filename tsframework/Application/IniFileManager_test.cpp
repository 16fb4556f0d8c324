// The settings manager with the stand-in Fennick.dll that lies beside the test
// program, loaded as the application loads it: Load with the empty folder.
#include "Application/IniFileManager.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Application/TestProcess.h"
#include "ObjectBase/RCPtr.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

std::wstring Text(const W& s) {
    return std::wstring(s.GetData(), s.GetLength());
}

// A buffer of 32768 wide characters holds the largest variable. A missing variable returns 0, and
// a result of 32768 or more means the value did not fit; both give an empty string.
std::wstring Environment(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, &value[0], 32768);
    value.resize(length < 32768 ? length : 0);
    return value;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Removes files and subfolders depth first and ignores every failure. Each file is tried up to 500
// times, 20 ms apart, which gives about ten seconds.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                // A program that just ended may hold its file for a moment.
                for (int attempt = 0; attempt < 500 && !DeleteFileW(path.c_str()); ++attempt)
                    Sleep(20);
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    // RemoveDirectoryW removes only an empty folder, so this step depends on every entry having
    // been deleted above.
    RemoveDirectoryW(folder.c_str());
}

// A folder of the test's own under the temporary folder, with a non-ASCII name.
class SettingsFolder : public ::testing::Test {
protected:
    // The process id keeps concurrent runs apart. A leftover folder from an earlier process with
    // the same id is removed first, because CreateDirectoryW fails on an existing folder.
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_Folder = std::wstring(temp) + L"selkie-r\x00E9glages-" + std::to_wstring(GetCurrentProcessId());
        RemoveTree(m_Folder);
        ASSERT_TRUE(CreateDirectoryW(m_Folder.c_str(), nullptr));
    }
    void TearDown() override { RemoveTree(m_Folder); }

    std::wstring m_Folder;
};

using IniFileManagerWithLibrary = SettingsFolder;

TEST_F(IniFileManagerWithLibrary, ValuesTextsAndArraysGoThroughTheLibrary) {
    RCPtr<LIniFileManager> manager(new LIniFileManager);
    // An empty folder makes the manager look for the library beside the test program.
    ASSERT_EQ(manager->Load(W()), S_OK);
    int32_t handle = 0;
    ASSERT_EQ(manager->Open(W((m_Folder + L"\\S\x00E9lkie.ini").c_str()), W(L"1_0_0"), W(L"Selkie"), handle), S_OK);
    EXPECT_NE(handle, 0);

    int32_t value = 7;
    // A new file lacks the key, so the call fails and value takes the default 1.
    EXPECT_NE(manager->GetInt(handle, W(L"RendererType"), 1, value), S_OK) << "not there yet";
    EXPECT_EQ(value, 1);
    EXPECT_EQ(manager->SetInt(handle, W(L"RendererType"), 0), S_OK);
    EXPECT_EQ(manager->GetInt(handle, W(L"RendererType"), 1, value), S_OK);
    EXPECT_EQ(value, 0);

    // "Skîn" then exists as a node, as the DoesNodeExist, GetKeyCount and GetKeyNameAt checks
    // show. The value includes a surrogate pair, so a character outside the BMP must also
    // round-trip.
    const W key(L"Sk\x00EEn/N\x00E4me");
    const W name(
        L"D\x00E9"
        L"faut \x20AC \xD83C\xDFB5");
    EXPECT_EQ(manager->SetStr(handle, key, name), S_OK);
    W text;
    EXPECT_EQ(manager->GetStr(handle, key, W(L"none"), text), S_OK);
    EXPECT_EQ(Text(text), Text(name));
    EXPECT_TRUE(manager->DoesNodeExist(handle, W(L"Sk\x00EEn")));
    EXPECT_FALSE(manager->DoesNodeExist(handle, W(L"Skin")));

    // Longer than the first buffer: read again in a buffer of the size asked for.
    const std::wstring longText(5000, L'\x00E9');
    // 5000 copies of é take 10000 bytes in UTF-8, well past the 1024-byte first buffer, so GetStr
    // must take the retry path.
    EXPECT_EQ(manager->SetStr(handle, W(L"Long"), W(longText.c_str())), S_OK);
    EXPECT_EQ(manager->GetStr(handle, W(L"Long"), W(), text), S_OK);
    EXPECT_EQ(Text(text), longText);

    int32_t count = -1;
    EXPECT_EQ(manager->GetKeyCount(handle, W(L"Sk\x00EEn"), count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(manager->GetKeyNameAt(handle, W(L"Sk\x00EEn"), 0, text), S_OK);
    EXPECT_EQ(Text(text), L"N\x00E4me");

    // Count 2, then item 1 is set and item 0 removed, so the former item 1 sits at index 0 and the
    // count is 1.
    EXPECT_EQ(manager->SetArrayCount(handle, W(L"Recent"), 2), S_OK);
    EXPECT_EQ(manager->SetArrayItemAt(handle, W(L"Recent"), 1, W(L"\x00FC")), S_OK);
    EXPECT_EQ(manager->RemoveArrayItemAt(handle, W(L"Recent"), 0), S_OK);
    EXPECT_EQ(manager->GetArrayCount(handle, W(L"Recent"), count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(manager->GetArrayItemAt(handle, W(L"Recent"), 0, text), S_OK);
    EXPECT_EQ(Text(text), L"\x00FC");
    // Index 5 is past the end: the call fails and the output is left empty.
    EXPECT_NE(manager->GetArrayItemAt(handle, W(L"Recent"), 5, text), S_OK);
    EXPECT_EQ(Text(text), L"");

    EXPECT_EQ(manager->Write(handle), S_OK);
    EXPECT_EQ(manager->Close(handle, 1), S_OK);
    EXPECT_NE(manager->GetInt(handle, W(L"RendererType"), 1, value), S_OK) << "closed";
    EXPECT_EQ(manager->Unload(), S_OK);
    EXPECT_EQ(manager->Unload(), S_FALSE);
}

// The application never writes nor closes its settings files.
TEST_F(IniFileManagerWithLibrary, AValueSetInOneProcessIsReadInTheNext) {
    // The child runs this body in its own process, reading the file path and the step from
    // environment variables the parent sets.
    if (IsTestChild()) {
        RCPtr<LIniFileManager> manager(new LIniFileManager);
        ASSERT_EQ(manager->Load(W()), S_OK);
        int32_t handle = 0;
        ASSERT_EQ(manager->Open(W(Environment(L"SELKIE_INI_FILE").c_str()), W(L"1_0_0"), W(L"Selkie"), handle), S_OK);
        int32_t value = 0;
        if (Environment(L"SELKIE_INI_STEP") == L"set") {
            EXPECT_NE(manager->GetInt(handle, W(L"CurrentSkinIndex"), 0, value), S_OK) << "a new file";
            EXPECT_EQ(manager->SetInt(handle, W(L"CurrentSkinIndex"), 3), S_OK);
        } else {
            EXPECT_EQ(manager->GetInt(handle, W(L"CurrentSkinIndex"), 0, value), S_OK);
            EXPECT_EQ(value, 3);
        }
        return;
    }
    const std::wstring file = m_Folder + L"\\Selkie.ini";
    ScopedEnvironment path(L"SELKIE_INI_FILE", file);
    {
        ScopedEnvironment step(L"SELKIE_INI_STEP", L"set");
        EXPECT_EQ(RunTestInChild(), 0u);
    }
    // The first child never called Write or Close, yet the file exists once it has ended.
    EXPECT_TRUE(Exists(file));
    ScopedEnvironment step(L"SELKIE_INI_STEP", L"get");
    EXPECT_EQ(RunTestInChild(), 0u);
}

// A copy of the test program in a folder of its own is started in a folder that
// holds another Fennick.dll, which PATH names too: only the program's own is taken.
TEST_F(SettingsFolder, TheEmptyFolderMeansTheProgramsOwnFolderOnly) {
    if (IsTestChild()) {
        const std::wstring own = TestProgramFolder() + L"Fennick.dll";
        LIniFileManager manager;
        const TSRESULT result = manager.Load(W());
        HMODULE module = GetModuleHandleW(L"Fennick.dll");
        // With no Fennick.dll beside the program, Load must fail even though the current folder
        // and PATH both offer one.
        if (!Exists(own)) {
            EXPECT_EQ(result, E_FAIL);
            EXPECT_EQ(module, nullptr) << "a Fennick.dll from elsewhere was loaded";
            return;
        }
        EXPECT_EQ(result, S_OK);
        ASSERT_NE(module, nullptr);
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
        // Ordinal, case-insensitive comparison of the loaded module's full path with the program
        // folder's copy.
        EXPECT_EQ(CompareStringOrdinal(path, static_cast<int>(length), own.c_str(), static_cast<int>(own.size()), TRUE),
                  CSTR_EQUAL)
            << std::wstring(path, length);
        return;
    }
    const std::wstring program = m_Folder + L"\\program";
    const std::wstring current = m_Folder + L"\\current";
    ASSERT_TRUE(CreateDirectoryW(program.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(current.c_str(), nullptr));
    // The file name of the test program, taken as its path minus the folder prefix.
    const std::wstring copy = program + L"\\" + TestProgramPath().substr(TestProgramFolder().size());
    ASSERT_TRUE(CopyFileW(TestProgramPath().c_str(), copy.c_str(), FALSE));
    const std::wstring planted = TestProgramFolder() + L"fennick-scripted\\Fennick.dll";
    ASSERT_TRUE(CopyFileW(planted.c_str(), (current + L"\\Fennick.dll").c_str(), FALSE));
    // The current folder goes first on PATH, so a search by PATH would find the scripted library
    // before any other.
    ScopedEnvironment searchPath(L"PATH", current + L";" + Environment(L"PATH"));

    // The first run has no library beside the copy; the second runs after one is copied there.
    EXPECT_EQ(RunTestInChild(copy, current), 0u) << "without a library of its own";
    ASSERT_TRUE(CopyFileW((TestProgramFolder() + L"Fennick.dll").c_str(), (program + L"\\Fennick.dll").c_str(), FALSE));
    EXPECT_EQ(RunTestInChild(copy, current), 0u) << "with a library of its own";
}

}  // namespace
}  // namespace TS
