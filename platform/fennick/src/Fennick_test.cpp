// The built Fennick.dll, loaded as the program loads it: by path, each export by its plain name.
#include "Fennick.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Folder of the given module. NULL names the running test executable, beside which the built
// Fennick.dll is loaded.
std::wstring Folder(HMODULE module) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
}

// The first call returns the size with the terminator, because of the -1 length; the second
// converts, and the resize drops that terminator.
std::string Utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, NULL, NULL);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// Lists all fifteen exports once and is expanded twice below: once to declare a pointer for each,
// once to bind each by name. An export missing from this list goes untested.
#define FENNICK_EXPORTS(X) \
    X(OpenIniFile)         \
    X(WriteIniFile)        \
    X(CloseIniFile)        \
    X(DoesNodeExist)       \
    X(GetIniValueInt)      \
    X(SetIniValueInt)      \
    X(GetIniValueStr)      \
    X(SetIniValueStr)      \
    X(GetKeyCount)         \
    X(GetKeyNameAt)        \
    X(GetArrayCount)       \
    X(SetArrayCount)       \
    X(GetArrayItemAt)      \
    X(SetArrayItemAt)      \
    X(RemoveArrayItemAt)

// The library's functions with the declared shapes, bound by name.
struct Library {
    HMODULE module = NULL;
// decltype(&::name) takes each pointer's type, calling convention included, from Fennick.h, so
// every binding has the declared shape.
#define FENNICK_POINTER(name) decltype(&::name) name = nullptr;
    FENNICK_EXPORTS(FENNICK_POINTER)
#undef FENNICK_POINTER

    int missing = 0;

    // A failed ASSERT here ends only Load while still marking the test failed.
    void Load() {
        module = LoadLibraryW((Folder(NULL) + L"\\Fennick.dll").c_str());
        ASSERT_NE(module, (HMODULE)NULL);
// GetProcAddress gives null for any name the DLL does not export under exactly that plain
// spelling, and each null adds one to missing.
#define FENNICK_BIND(name)                                                                              \
    name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void*>(GetProcAddress(module, #name))); \
    missing += name == nullptr;
        FENNICK_EXPORTS(FENNICK_BIND)
#undef FENNICK_BIND
        ASSERT_EQ(missing, 0);
    }
    // Freeing the DLL drops its static state with every open handle. The next Load then behaves
    // like a fresh program start and must read back from the file.
    void Unload() {
        if (module != NULL)
            FreeLibrary(module);
        module = NULL;
    }
};

// Each test works on a settings file that does not exist yet, in its own temporary folder, with a
// freshly loaded library.
class FennickDll : public ::testing::Test {
protected:
    Library lib;
    std::wstring folder;
    std::string file;  // UTF-8 path of a file that does not exist yet

    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // Non-ASCII characters in the folder and file names exercise the UTF-8 paths, and the
        // process id keeps parallel runs apart.
        folder = std::wstring(temp) + L"fennick-test-\x00E9t\x00E9-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), NULL);
        file = Utf8(folder + L"\\R\x00E9glages.ini");
        // Removes a file an earlier run may have left behind.
        DeleteFileW((folder + L"\\R\x00E9glages.ini").c_str());
        lib.Load();
    }
    void TearDown() override {
        lib.Unload();
        DeleteFileW((folder + L"\\R\x00E9glages.ini").c_str());
        RemoveDirectoryW(folder.c_str());
    }
    bool FileExists() const {
        return GetFileAttributesW((folder + L"\\R\x00E9glages.ini").c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // A failed open writes 0 over the -1, so a failure both fails the EXPECT and returns 0.
    int32_t Open() {
        int32_t handle = -1;
        EXPECT_EQ(lib.OpenIniFile(file.c_str(), "1_0_0", "Selkie", &handle), FENNICK_OK);
        return handle;
    }
};

TEST_F(FennickDll, ANewFileOpensAndEachIntegerSetReachesTheFile) {
    int32_t handle = Open();
    EXPECT_NE(handle, 0);
    // Opening alone creates no file; the first change writes it.
    EXPECT_FALSE(FileExists());

    int32_t value = 1;
    // The missing key leaves value at the caller's 1, because the library never writes the
    // default.
    EXPECT_EQ(lib.GetIniValueInt(handle, "RendererType", 1, &value), FENNICK_ERROR_NOT_FOUND);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(lib.SetIniValueInt(handle, "RendererType", 2), FENNICK_OK);
    ASSERT_EQ(lib.SetIniValueInt(handle, "CurrentSkinIndex", -3), FENNICK_OK);
    EXPECT_TRUE(FileExists());

    // Never written nor closed: a fresh library reads what the file holds.
    lib.Unload();
    // A fresh library start that finds the two values shows that each set reached the file without
    // any write or close.
    lib.Load();
    handle = Open();
    EXPECT_EQ(lib.GetIniValueInt(handle, "RendererType", 1, &value), FENNICK_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(lib.GetIniValueInt(handle, "CurrentSkinIndex", 0, &value), FENNICK_OK);
    EXPECT_EQ(value, -3);
}

TEST_F(FennickDll, TextsComeBackWithTheirSizeOrMinusTwo) {
    int32_t handle = Open();
    const char* text = "Sk\xC3\xAEn \xE2\x82\xAC";  // 9 bytes
    ASSERT_EQ(lib.SetIniValueStr(handle, "Skin/N\xC3\xA4me", text), FENNICK_OK);

    char buffer[16];
    // The text is 9 bytes, so needed is 10. A size of 10 fits exactly with the terminator, 9 is
    // one short and 0 holds nothing. needed is 10 in every case because CopyOut writes it before
    // comparing sizes.
    struct Case {
        int32_t size;
        int32_t result;
    } cases[] = {
        {16, FENNICK_OK}, {10, FENNICK_OK}, {9, FENNICK_ERROR_BUFFER_TOO_SMALL}, {0, FENNICK_ERROR_BUFFER_TOO_SMALL}};
    for (const Case& c : cases) {
        // Filling with '#' shows whether a failed call wrote anything.
        std::memset(buffer, '#', sizeof buffer);
        int32_t needed = 0;
        EXPECT_EQ(lib.GetIniValueStr(handle, "Skin/N\xC3\xA4me", "default", buffer, c.size, &needed), c.result)
            << c.size;
        EXPECT_EQ(needed, 10) << c.size;
        if (c.result == FENNICK_OK)
            EXPECT_STREQ(buffer, text);
        else
            EXPECT_EQ(buffer[0], '#') << "a short buffer stays untouched";
    }
    int32_t needed = 0;
    // A null buffer with size 0 asks only for the size.
    EXPECT_EQ(lib.GetIniValueStr(handle, "Skin/N\xC3\xA4me", "", NULL, 0, &needed), FENNICK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 10);

    // A missing key leaves buffer and size alone.
    std::strcpy(buffer, "default");
    // 77 shows that a missing key leaves needed alone.
    needed = 77;
    EXPECT_EQ(lib.GetIniValueStr(handle, "Nothing", "default", buffer, 16, &needed), FENNICK_ERROR_NOT_FOUND);
    EXPECT_STREQ(buffer, "default");
    EXPECT_EQ(needed, 77);
    // A negative size gives ErrorArgument.
    EXPECT_EQ(lib.GetIniValueStr(handle, "Skin/N\xC3\xA4me", "", buffer, -1, &needed), FENNICK_ERROR_ARGUMENT);
}

TEST_F(FennickDll, NodesKeysAndArraysThroughTheExports) {
    int32_t handle = Open();
    ASSERT_EQ(lib.SetIniValueInt(handle, "Display/RendererType", 1), FENNICK_OK);
    // A count of 1 makes one empty item. Index 1, equal to the count, then appends, giving two
    // items, and index 0 is written last.
    ASSERT_EQ(lib.SetArrayCount(handle, "Display/Recent", 1), FENNICK_OK);
    ASSERT_EQ(lib.SetArrayItemAt(handle, "Display/Recent", 1, "second"), FENNICK_OK);
    ASSERT_EQ(lib.SetArrayItemAt(handle, "Display/Recent", 0, "first"), FENNICK_OK);

    EXPECT_EQ(lib.DoesNodeExist(handle, "Display"), 1);
    // A prefix of a node's name is no node.
    EXPECT_EQ(lib.DoesNodeExist(handle, "Dis"), 0);
    int32_t count = 0;
    // Two names lie under Display in the order first written: RendererType at 0 and Recent at 1,
    // so index 2 is past the end.
    EXPECT_EQ(lib.GetKeyCount(handle, "Display", &count), FENNICK_OK);
    EXPECT_EQ(count, 2);
    char name[32];
    int32_t needed = 0;
    EXPECT_EQ(lib.GetKeyNameAt(handle, "Display", 1, name, sizeof name, &needed), FENNICK_OK);
    EXPECT_STREQ(name, "Recent");
    EXPECT_EQ(lib.GetKeyNameAt(handle, "Display", 2, name, sizeof name, &needed), FENNICK_ERROR_INDEX);

    EXPECT_EQ(lib.GetArrayCount(handle, "Display/Recent", &count), FENNICK_OK);
    EXPECT_EQ(count, 2);
    // Removing item 0 moves "second" down to index 0.
    EXPECT_EQ(lib.RemoveArrayItemAt(handle, "Display/Recent", 0), FENNICK_OK);
    EXPECT_EQ(lib.GetArrayItemAt(handle, "Display/Recent", 0, name, sizeof name, &needed), FENNICK_OK);
    EXPECT_STREQ(name, "second");
    // Three bytes cannot hold "second" with its terminator, so needed reports 6 + 1 = 7.
    EXPECT_EQ(lib.GetArrayItemAt(handle, "Display/Recent", 0, name, 3, &needed), FENNICK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 7);

    lib.Unload();
    // Read back after a restart, the removal shows it reached the file.
    lib.Load();
    handle = Open();
    EXPECT_EQ(lib.GetArrayItemAt(handle, "Display/Recent", 0, name, sizeof name, &needed), FENNICK_OK);
    EXPECT_STREQ(name, "second");
}

TEST_F(FennickDll, HandlesAreCheckedSharedAndClosed) {
    int32_t value = 9;
    // Unknown numbers, 0 among them, are refused, and DoesNodeExist answers 0 even for the root.
    EXPECT_EQ(lib.GetIniValueInt(12345, "K", 0, &value), FENNICK_ERROR_HANDLE);
    EXPECT_EQ(lib.SetIniValueInt(0, "K", 1), FENNICK_ERROR_HANDLE);
    EXPECT_EQ(lib.DoesNodeExist(12345, ""), 0);
    EXPECT_EQ(value, 9);

    int32_t first = Open();
    // The same file spelled with a ".\" segment and other letter case. FileIdentity turns both
    // spellings into one full, upper-cased path, so the second open shares the first one's
    // document.
    std::string otherSpelling = Utf8(folder + L"\\.\\r\x00C9GLAGES.INI");
    int32_t second = 0;
    ASSERT_EQ(lib.OpenIniFile(otherSpelling.c_str(), "1_0_0", "Selkie", &second), FENNICK_OK);
    EXPECT_NE(first, second);
    // A change through one handle is seen through the other at once.
    ASSERT_EQ(lib.SetIniValueInt(first, "K", 4), FENNICK_OK);
    EXPECT_EQ(lib.GetIniValueInt(second, "K", 0, &value), FENNICK_OK);
    EXPECT_EQ(value, 4);

    // Closing one handle leaves the shared file open under the other.
    EXPECT_EQ(lib.CloseIniFile(first, 1), FENNICK_OK);
    EXPECT_EQ(lib.GetIniValueInt(first, "K", 0, &value), FENNICK_ERROR_HANDLE);
    EXPECT_EQ(lib.WriteIniFile(second), FENNICK_OK);
    EXPECT_EQ(lib.CloseIniFile(second, 0), FENNICK_OK);
    // A handle that is closed already counts as unknown.
    EXPECT_EQ(lib.CloseIniFile(second, 0), FENNICK_ERROR_HANDLE);

    int32_t handle = 5;
    // The empty path fails, yet handle is still reset from 5 to 0.
    EXPECT_EQ(lib.OpenIniFile("", "1", "P", &handle), FENNICK_ERROR_ARGUMENT);
    EXPECT_EQ(handle, 0);
    // Bytes that are no valid UTF-8 fail the path conversion.
    EXPECT_EQ(lib.OpenIniFile("\xFF\xFE", "1", "P", &handle), FENNICK_ERROR_ARGUMENT);
    EXPECT_EQ(lib.OpenIniFile(file.c_str(), "1", "P", NULL), FENNICK_ERROR_ARGUMENT);
}

TEST_F(FennickDll, AFileThatIsNoSettingsFileIsKeptAsideAndAFreshOneSaved) {
    const std::string utf16("\xFF\xFE#\0 \0S\0\r\0\n\0K\0=\0" "1\0\r\0\n\0", 22);
    // Each case is a file that Parse or the size check refuses. A nonzero size grows the file to
    // one byte over 16 MB, which the strict greater-than check catches.
    const struct {
        const char* what;
        std::string content;
        LONGLONG size;  // beyond the content: a file this large
    } cases[] = {
        {"no settings text", "this is not\na settings file\n", 0},
        {"cut short", "RendererType=2\r\nCurrentSkinIndex=\\x3", 0},
        {"UTF-16", utf16, 0},
        {"NUL bytes", std::string("RendererType=2\r\n\0\0\0\0", 20), 0},
        {"over 16 MB", "RendererType=2\r\n", 16 * 1024 * 1024 + 1},
    };
    const std::wstring path = folder + L"\\R\x00E9glages.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reloading closes every handle, so the next open loads the file again instead of sharing
        // an earlier document.
        lib.Unload();
        lib.Load();
        HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        DWORD written = 0;
        WriteFile(out, c.content.data(), static_cast<DWORD>(c.content.size()), &written, NULL);
        if (c.size != 0) {
            LARGE_INTEGER end;
            end.QuadPart = c.size;
            // Moving the end past the written bytes grows the file without writing the rest.
            SetFilePointerEx(out, end, NULL, FILE_BEGIN);
            SetEndOfFile(out);
        }
        CloseHandle(out);

        int32_t handle = Open();
        ASSERT_NE(handle, 0);
        // Nothing lost: the damaged file lies beside the fresh one, as it was.
        HANDLE in = CreateFileW((path + L".damaged").c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(in, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        GetFileSizeEx(in, &size);
        // Only the written content is read back; the size comparison covers the grown part.
        std::string back(c.content.size(), '\0');
        DWORD read = 0;
        ReadFile(in, &back[0], static_cast<DWORD>(back.size()), &read, NULL);
        CloseHandle(in);
        EXPECT_EQ(back, c.content);
        EXPECT_EQ(size.QuadPart, c.size != 0 ? c.size : LONGLONG(c.content.size()));
        EXPECT_TRUE(FileExists()) << "a fresh file is saved at once";

        int32_t value = 0;
        // The fresh file is empty, so the earlier value is gone.
        EXPECT_EQ(lib.GetIniValueInt(handle, "RendererType", 1, &value), FENNICK_ERROR_NOT_FOUND);
        ASSERT_EQ(lib.SetIniValueInt(handle, "RendererType", 2), FENNICK_OK);
        lib.Unload();
        lib.Load();
        handle = Open();
        EXPECT_EQ(lib.GetIniValueInt(handle, "RendererType", 1, &value), FENNICK_OK);
        EXPECT_EQ(value, 2);
        // Deleting .damaged lets the next case take the first name again.
        EXPECT_TRUE(DeleteFileW((path + L".damaged").c_str()));
    }

    // A second damaged file takes the next name and leaves the first one alone.
    const char first[] = "first damage";
    const char second[] = "second damage";
    // Each round overwrites the fresh file with new damage, so the first open moves its file to
    // .damaged and the second to .damaged-2.
    for (const char* content : {first, second}) {
        lib.Unload();
        lib.Load();
        HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        DWORD written = 0;
        WriteFile(out, content, static_cast<DWORD>(std::strlen(content)), &written, NULL);
        CloseHandle(out);
        EXPECT_NE(Open(), 0);
    }
    for (const auto& aside : {std::make_pair(std::wstring(L".damaged"), first),
                              std::make_pair(std::wstring(L".damaged-2"), second)}) {
        HANDLE in = CreateFileW((path + aside.first).c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        char back[64] = {};
        DWORD read = 0;
        ReadFile(in, back, sizeof back, &read, NULL);
        CloseHandle(in);
        EXPECT_EQ(std::string(back, read), aside.second);
        DeleteFileW((path + aside.first).c_str());
    }
}

TEST_F(FennickDll, DamagedFilesKeepTheNewestThreeAsideAndSavingGoesOn) {
    const std::wstring path = folder + L"\\R\x00E9glages.ini";
    // Slot 1 is ".damaged" and any other n is ".damaged-<n>"; for example, 2 gives ".damaged-2".
    auto aside = [&](int n) { return path + L".damaged" + (n == 1 ? std::wstring() : L"-" + std::to_wstring(n)); };
    auto write = [](const std::wstring& name, const std::string& content) {
        HANDLE out = CreateFileW(name.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        DWORD written = 0;
        WriteFile(out, content.data(), static_cast<DWORD>(content.size()), &written, NULL);
        CloseHandle(out);
    };
    auto read = [](const std::wstring& name) {
        HANDLE in = CreateFileW(name.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (in == INVALID_HANDLE_VALUE)
            return std::string("<none>");
        char back[64] = {};
        DWORD read = 0;
        ReadFile(in, back, sizeof back, &read, NULL);
        CloseHandle(in);
        return std::string(back, read);
    };
    // SetAside deletes every name up to this one, so none of them may survive.
    const int kHighestOldName = 100;  // the names an earlier library went up to
    // In "ten", each start after the third drops the oldest copy, leaving damage 8, 9 and 10. In
    // the last case the single start finds all three names taken: it deletes old 1, moves old 2
    // and old 3 down, puts damage 1 into the third name and removes the rest.
    const struct {
        const char* what;
        int taken;   // ".damaged" up to ".damaged-<taken>" lie there already, "old <n>"
        int starts;  // then this many starts each find the file damaged, "damage <k>"
        std::vector<std::string> kept;  // ".damaged", "-2", "-3" afterwards
    } cases[] = {
        {"first", 0, 1, {"damage 1", "<none>", "<none>"}},
        {"three", 0, 3, {"damage 1", "damage 2", "damage 3"}},
        {"a fourth drops the oldest", 0, 4, {"damage 2", "damage 3", "damage 4"}},
        {"ten", 0, 10, {"damage 8", "damage 9", "damage 10"}},
        {"every name an earlier library used is taken", kHighestOldName, 1, {"old 2", "old 3", "damage 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int n = 1; n <= c.taken; ++n)
            write(aside(n), "old " + std::to_string(n));
        for (int k = 1; k <= c.starts; ++k) {
            SCOPED_TRACE(k);
            lib.Unload();
            lib.Load();
            // Overwrites the fresh file from the start before, so every open sets one file aside.
            write(path, "damage " + std::to_string(k));
            int32_t handle = 0;
            ASSERT_EQ(lib.OpenIniFile(file.c_str(), "1_0_0", "Selkie", &handle), FENNICK_OK);
            // The fresh file must take changes. Only the last start's value stays in the file.
            ASSERT_EQ(lib.SetIniValueInt(handle, "Start", k), FENNICK_OK) << "the settings are saved again";
        }
        lib.Unload();
        lib.Load();
        int32_t value = 0;
        EXPECT_EQ(lib.GetIniValueInt(Open(), "Start", 0, &value), FENNICK_OK);
        EXPECT_EQ(value, c.starts);
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(read(aside(n)), c.kept[n - 1]) << n;
        // Name 101 is never written, and names 4 to 100 must all be gone.
        for (int n = 4; n <= kHighestOldName + 1; ++n)
            EXPECT_EQ(GetFileAttributesW(aside(n).c_str()), INVALID_FILE_ATTRIBUTES) << n << " is left";
        // Clears every name so the next case starts with none taken.
        for (int n = 1; n <= kHighestOldName + 1; ++n)
            DeleteFileW(aside(n).c_str());
    }
}

TEST_F(FennickDll, AChangeTheFileCannotTakeIsUndone) {
    // ReadWholeFile treats a missing folder like a missing file, so this open succeeds with an
    // empty document.
    std::string unreachable = Utf8(folder + L"\\missing folder\\Settings.ini");
    int32_t handle = 0;
    ASSERT_EQ(lib.OpenIniFile(unreachable.c_str(), "1_0_0", "Selkie", &handle), FENNICK_OK);
    // No temporary file can be created in a missing folder, so the write fails and Changing
    // restores the document.
    EXPECT_EQ(lib.SetIniValueInt(handle, "K", 1), FENNICK_ERROR_FILE);
    int32_t value = 7;
    EXPECT_EQ(lib.GetIniValueInt(handle, "K", 0, &value), FENNICK_ERROR_NOT_FOUND);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(lib.WriteIniFile(handle), FENNICK_ERROR_FILE);
    // A failed write keeps the handle open; write 0 then closes it without writing.
    EXPECT_EQ(lib.CloseIniFile(handle, 1), FENNICK_ERROR_FILE);
    EXPECT_EQ(lib.CloseIniFile(handle, 0), FENNICK_OK);
}

}  // namespace
