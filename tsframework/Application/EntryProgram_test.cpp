// The program's entry routine run for real: the entry test program (testprogram/)
// started as a child process under Wine, with the stand-in control system, to a
// shown main window, through its failures, and as two instances.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Application/IniFileManager.h"
#include "Application/TestProcess.h"
#include "Application/WindowClassName.h"
#include "Utilities/Storage/PathUtils.h"
#include "testprogram/EntryProgramNames.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// The window class of the program's main window; the instance guard's mutex name is this plus
// "Prevent", as the last test uses.
const std::wstring kClassName = std::wstring(kApplicationClassId) + L"_ControlPanel";
// The program keeps its window placement here as the binary value "WP"; SetUp and TearDown delete
// the whole key so no test sees another's placement.
const std::wstring kProfileKey = L"Software\\" ENTRY_PROGRAM_COMPANY L"\\EntryProgram\\" + kClassName;

std::wstring ProgramPath() {
    return TestProgramFolder() + L"EntryProgram.exe";
}

// Converts through StringT's UTF-8 encoding; used for the record file's path and for the command
// line the first instance records.
std::string Utf8(const std::wstring& text) {
    return W(text.c_str()).ToUtf8().GetData();
}

// Two lowercase hex digits per byte, e.g. the UTF-8 bytes 0xC3 0xBC give "c3bc"; going through
// unsigned char keeps bytes above 0x7F from printing sign-extended, and digits holds two digits
// plus the terminator.
std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

// One run of the entry program.
class EntryRun {
public:
    // The command line is the quoted program path, followed by a space and the arguments only when
    // there are any.
    EntryRun(const std::wstring& arguments, const std::wstring& fault, const std::wstring& record)
        : m_CommandLine(L"\"" + ProgramPath() + L"\"" + (arguments.empty() ? L"" : L" " + arguments)) {
        // Both variables are in place at CreateProcessW, which hands the child this process's
        // environment because its environment argument is null.
        ScopedEnvironment recordVariable(L"SELKIE_ENTRY_RECORD", record);
        ScopedEnvironment faultVariable(L"SELKIE_ENTRY_FAULT", fault);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write into its command-line buffer, so it gets a copy rather than the
        // stored text.
        std::wstring commandLine = m_CommandLine;
        m_Started = CreateProcessW(ProgramPath().c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &m_Process) != FALSE;
    }
    // A child still running is ended with exit code 99, so a failed assertion does not leave the
    // program behind for later tests; nothing is closed when the start failed.
    ~EntryRun() {
        if (!m_Started)
            return;
        if (WaitForSingleObject(m_Process.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_Process.hProcess, 99);
        CloseHandle(m_Process.hThread);
        CloseHandle(m_Process.hProcess);
    }
    EntryRun(const EntryRun&) = delete;
    EntryRun& operator=(const EntryRun&) = delete;

    bool Started() const { return m_Started; }
    const std::wstring& CommandLine() const { return m_CommandLine; }

    // The process's visible window of the application's class once the process
    // waits for input, or null after a minute.
    HWND WaitForMainWindow() const {
        // 1200 rounds of at most 50 ms each make the minute.
        for (int i = 0; i < 1200; ++i) {
            HWND window = nullptr;
            // Walks every top-level window of the class, each call continuing after the previous
            // match, to find the one owned by this child.
            while ((window = FindWindowExW(nullptr, window, kClassName.c_str(), nullptr)) != nullptr) {
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                if (process == m_Process.dwProcessId && IsWindowVisible(window)) {
                    // A stored placement shows the window before the start has placed it.
                    WaitForInputIdle(m_Process.hProcess, 10000);
                    return window;
                }
            }
            // A child that has already exited cannot show its window, so the wait ends at once.
            if (WaitForSingleObject(m_Process.hProcess, 50) == WAIT_OBJECT_0)
                return nullptr;
        }
        return nullptr;
    }

    // The exit code, or ~0u - 1 when the process has not ended within a minute.
    DWORD WaitForExit() const {
        if (WaitForSingleObject(m_Process.hProcess, 60000) != WAIT_OBJECT_0)
            return ~0u - 1;
        DWORD code = 0;
        GetExitCodeProcess(m_Process.hProcess, &code);
        return code;
    }

private:
    std::wstring m_CommandLine;
    PROCESS_INFORMATION m_Process{};
    bool m_Started = false;
};

// Exit code -1 as a DWORD, 0xFFFFFFFF, which failed starts and the second instance return.
constexpr DWORD kExitFailed = static_cast<DWORD>(-1);

class EntryProgram : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        // The record file's name carries this test process's id, so test processes running at once
        // write different files; any leftover is deleted first.
        m_Record = std::wstring(folder) + L"selkie-entry-record-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
        DeleteFileW(m_Record.c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, kProfileKey.c_str());
        // The program draws through GDI+.
        SetMachineSetting(L"RendererType", 1);
    }
    void TearDown() override {
        DeleteFileW(m_Record.c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, kProfileKey.c_str());
    }

    // Writes one integer into AppSettings.ini under the common application-data folder for the
    // company and class id, creating the folder when missing; the ASSERT_ macros return only from
    // this helper, not from the test.
    static void SetMachineSetting(const wchar_t* key, int32_t value) {
        wchar_t base[MAX_PATH];
        ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base)));
        const W folder = W(base) + W(L"\\" ENTRY_PROGRAM_COMPANY L"\\") + W(kApplicationClassId);
        EnsureDirectory(folder);
        RCPtr<LIniFileManager> settings(new LIniFileManager());
        ASSERT_EQ(settings->Load(W()), S_OK);
        int32_t handle = 0;
        ASSERT_EQ(settings->Open(folder + W(L"\\AppSettings.ini"), W(L"1_0_0"), W(L"" ENTRY_PROGRAM_PRODUCT), handle),
                  S_OK);
        ASSERT_EQ(settings->SetInt(handle, W(key), value), S_OK);
        settings->Unload();
    }

    // What the program recorded: its paints, or everything else.
    std::vector<std::string> Records(bool paints = false) const {
        std::vector<std::string> lines;
        std::ifstream file(Utf8(m_Record));  // the path is ASCII
        // A line starting with "paint " is kept when paints is true; every other line is kept when
        // it is false.
        for (std::string line; std::getline(file, line);)
            if ((line.compare(0, 6, "paint ") == 0) == paints)
                lines.push_back(line);
        return lines;
    }

    // Asks first for the size and type only, then reads the data into a buffer of that size; a
    // missing value or one that is not REG_BINARY gives an empty vector.
    static std::vector<BYTE> StoredPlacement() {
        DWORD size = 0;
        DWORD type = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, kProfileKey.c_str(), L"WP", RRF_RT_ANY, &type, nullptr, &size) !=
                ERROR_SUCCESS ||
            type != REG_BINARY)
            return {};
        std::vector<BYTE> data(size);
        RegGetValueW(HKEY_CURRENT_USER, kProfileKey.c_str(), L"WP", RRF_RT_ANY, &type, data.data(), &size);
        return data;
    }

    // Writes exactly size bytes, so a test can store a value shorter than a WINDOWPLACEMENT.
    static void StorePlacement(const void* data, DWORD size) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kProfileKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"WP", 0, REG_BINARY, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }

    // The window around a client area of the main control's fixed 324 x 200, with the
    // main window's caption, system menu and minimise box.
    static SIZE FittedWindowSize() {
        RECT rect{0, 0, 324, 200};
        // Grows the client rectangle by the frame and caption of those styles; the last two
        // arguments say there is no menu and no extended style.
        AdjustWindowRectEx(&rect, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, 0);
        return {rect.right - rect.left, rect.bottom - rect.top};
    }

    static RECT WindowRect(HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect;
    }

    // Starts the program, waits for its main window and closes it: the window rectangle seen.
    RECT RunToWindowAndClose(DWORD& exitCode) {
        EntryRun run(L"", L"", m_Record);
        EXPECT_TRUE(run.Started());
        HWND window = run.WaitForMainWindow();
        RECT rect{};
        // EXPECT rather than ASSERT, so the child is still waited for when no window appeared; the
        // returned rectangle is then all zeros.
        EXPECT_NE(window, nullptr);
        if (window != nullptr) {
            rect = WindowRect(window);
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        exitCode = run.WaitForExit();
        return rect;
    }

    std::wstring m_Record;
};

TEST_F(EntryProgram, ShowsTheMainWindowAndSavesItsPlacementOnClose) {
    EntryRun run(L"", L"", m_Record);
    ASSERT_TRUE(run.Started());
    HWND window = run.WaitForMainWindow();
    ASSERT_NE(window, nullptr);

    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    EXPECT_EQ(style & 0x00FF0000u, 0x00CA0000u);  // caption, system menu, minimise box: a fixed size
    const RECT rect = WindowRect(window);
    // With no stored placement the program puts its window at 100, 80.
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.top, 80);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 324) << "the native window fits the main control";
    EXPECT_EQ(client.bottom, 200);
    EXPECT_EQ(rect.right - rect.left, FittedWindowSize().cx);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.WaitForExit(), 1u);
    const std::vector<BYTE> placement = StoredPlacement();
    // 44 bytes is sizeof(WINDOWPLACEMENT): eleven 32-bit fields.
    ASSERT_EQ(placement.size(), 44u);
    WINDOWPLACEMENT stored;
    std::memcpy(&stored, placement.data(), sizeof stored);
    EXPECT_EQ(stored.rcNormalPosition.left, 100);
    EXPECT_EQ(stored.rcNormalPosition.right - stored.rcNormalPosition.left, FittedWindowSize().cx);
    // No record means no error box and no copied command line during this run.
    EXPECT_TRUE(Records().empty());
}

TEST_F(EntryProgram, PaintsTheMainControlsTreeAndEndsByTheCloseBox) {
    EntryRun run(L"", L"", m_Record);
    ASSERT_TRUE(run.Started());
    HWND window = run.WaitForMainWindow();
    ASSERT_NE(window, nullptr);
    std::vector<std::string> paints;
    // Polls the record file every 50 ms, for up to a minute, until two paint lines are there.
    for (int i = 0; i < 1200 && paints.size() < 2; ++i) {
        Sleep(50);
        paints = Records(true);
    }
    // The main control lies at the client area's origin, whatever its skin's place;
    // its skin's fixed size holds.
    EXPECT_EQ(paints, (std::vector<std::string>{"paint mainControl renderer 1 at 0,0 324x200",
                                                "paint meter renderer 1 at 10,10 40x20"}));

    // The same command the caption's close box sends.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(run.WaitForExit(), 1u);
    // Once the program has exited no window of its class remains.
    EXPECT_EQ(FindWindowW(kClassName.c_str(), nullptr), nullptr);
    EXPECT_EQ(StoredPlacement().size(), 44u);
    EXPECT_TRUE(Records().empty());
}

TEST_F(EntryProgram, RestoresAStoredPlacementOntoTheDesktop) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.showCmd = SW_SHOWNORMAL;
    // The stored rectangle lies to the left of and above the desktop's origin.
    placement.rcNormalPosition = {-150, -60, 174, 140};  // partly off the desktop
    StorePlacement(&placement, sizeof placement);

    DWORD exitCode = 0;
    const RECT rect = RunToWindowAndClose(exitCode);
    EXPECT_EQ(exitCode, 1u);
    // The window is moved to the desktop's top-left corner and keeps the size that fits the main
    // control.
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, FittedWindowSize().cx);
    EXPECT_EQ(rect.bottom, FittedWindowSize().cy);
}

TEST_F(EntryProgram, IgnoresAStoredPlacementOfAnotherSize) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.showCmd = SW_SHOWNORMAL;
    placement.rcNormalPosition = {300, 300, 624, 500};
    // 40 of the 44 bytes are stored, so the value has the wrong size and the default place 100, 80
    // is expected.
    StorePlacement(&placement, 40);  // cut short

    DWORD exitCode = 0;
    const RECT rect = RunToWindowAndClose(exitCode);
    EXPECT_EQ(exitCode, 1u);
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.top, 80);
}

TEST_F(EntryProgram, FailedStartsShowTheErrorBoxAndExitWithMinusOne) {
    // A box is recorded as "box", then its text, caption and flags separated by '|'; 16 is
    // MB_ICONERROR.
    const std::string builtIn = "box The application encountered problems during startup and will now close.|Error|16";
    const std::string fromTable = "box Entry test: the start failed.|Entry test|16";
    const struct {
        const wchar_t* fault;
        DWORD exitCode;
        std::string box;  // empty: none
    } cases[] = {
        {L"resources", kExitFailed, builtIn},       // before the framework table exists
        {L"skin", kExitFailed, builtIn},            // a skin document that is not well-formed
        {L"nodescriptor", kExitFailed, fromTable},  // no "mainControl" in the skin
        {L"classregistration", kExitFailed, fromTable},
        {L"renderer", kExitFailed, fromTable},  // a type no renderer has
        {L"startup", kExitFailed, fromTable},
        {L"mainwindow", kExitFailed, fromTable},
        {L"rootcontrol", kExitFailed, fromTable},
        {L"quiet", 1, ""},  // 0x8000A000: no message
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.fault));
        // Each case starts with an empty record, so its lines are its own.
        DeleteFileW(m_Record.c_str());
        EntryRun run(L"", c.fault, m_Record);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.WaitForExit(), c.exitCode);
        const std::vector<std::string> records = Records();
        if (c.box.empty()) {
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0], c.box);
        }
        // A failed start leaves no window of the class behind.
        EXPECT_EQ(FindWindowW(kClassName.c_str(), nullptr), nullptr);
    }
}

TEST_F(EntryProgram, ASecondStartHandsItsCommandLineToTheFirstAndEnds) {
    EntryRun first(L"", L"", m_Record);
    ASSERT_TRUE(first.Started());
    HWND window = first.WaitForMainWindow();
    ASSERT_NE(window, nullptr);
    // Minimising first lets the test see the second start bring the window back.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));

    // Arguments with characters beyond ASCII check that the command line reaches the first
    // instance unchanged.
    EntryRun second(L"-open \u00FCber \u6587\u5B57", L"", m_Record);
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(), kExitFailed);
    EXPECT_FALSE(IsIconic(window));

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.WaitForExit(), 1u);
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 1u);
    // The first instance records the second's whole command line, quoted path included, as hex of
    // its UTF-8 bytes.
    EXPECT_EQ(records[0], "copydata " + Hex(Utf8(second.CommandLine())));
}

TEST_F(EntryProgram, StartsInFullWhenTheGuardIsTakenButNoWindowExists) {
    // The test holds the guard mutex itself, so the program finds it taken while no window of its
    // class exists.
    HANDLE guard = CreateMutexW(nullptr, FALSE, (kClassName + L"Prevent").c_str());
    ASSERT_NE(guard, nullptr);
    DWORD exitCode = 0;
    RunToWindowAndClose(exitCode);
    EXPECT_EQ(exitCode, 1u);
    CloseHandle(guard);
    EXPECT_TRUE(Records().empty());
}

}  // namespace
}  // namespace TS
