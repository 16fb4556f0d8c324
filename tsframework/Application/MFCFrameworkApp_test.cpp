// The entry routine's pieces that a test can drive in process: the debug-console
// switches, the quiet start-up results, the start-up error box, the hand-over
// without a first instance, and Run's handling of what fails after the start.
#include <gtest/gtest.h>

#include <objbase.h>

#include <string>
#include <thread>
#include <vector>

#include "Application/ApplicationTestSupport.h"
#include "Application/MFCFrameworkApp.h"
#include "Application/SystemCalls.h"
#include "Application/WindowClassName.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Each message box is recorded as "text|caption|style", so a test compares whole boxes as strings;
// every test clears it before use.
std::vector<std::wstring> g_Boxes;

// Replaces the system message box and answers IDOK, so the code under test carries on as if the
// box had been dismissed.
int WINAPI RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT style) {
    g_Boxes.push_back(std::wstring(text) + L"|" + caption + L"|" + std::to_wstring(style));
    return IDOK;
}

// The default system calls with only the message box swapped; installed through ScopedSystemCalls,
// so no real box appears and each one is recorded.
SystemCalls RecordingCalls() {
    SystemCalls calls = DefaultSystemCalls();
    calls.m_MessageBox = &RecordBox;
    return calls;
}

// A colon with nothing after it gives no switch at all, not the plain console. The host runs from
// the second colon up to the next space, so ": X" leaves it empty.
TEST(DebugConsoleSwitch, IsReadFromTheUpperCasedCommandLine) {
    const struct {
        const char* commandLine;  // as the entry routine sees it: upper-cased
        DebugConsoleSwitch::Kind kind;
        int32_t port;
        const char* host;
    } cases[] = {
        {"PANEL.EXE", DebugConsoleSwitch::None, 0, ""},
        {"PANEL.EXE -DEBUG_CONSOLE", DebugConsoleSwitch::Console, 0, ""},
        {"PANEL.EXE -DEBUG_CONSOLE:5", DebugConsoleSwitch::None, 0, ""},  // a one-character port
        {"PANEL.EXE -DEBUG_CONSOLE:5000", DebugConsoleSwitch::Udp, 5000, ""},
        {"PANEL.EXE -DEBUG_CONSOLE:5000:MYHOST X", DebugConsoleSwitch::Udp, 5000, "MYHOST"},
        {"PANEL.EXE -DEBUG_CONSOLE:5000: X", DebugConsoleSwitch::Udp, 5000, ""},
        {"PANEL.EXE -DEBUG_CONSOLE:", DebugConsoleSwitch::None, 0, ""},
    };
    // SCOPED_TRACE names the failing command line in each failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        const DebugConsoleSwitch found = ParseDebugConsoleSwitch(c.commandLine);
        EXPECT_EQ(found.m_Kind, c.kind);
        EXPECT_EQ(found.m_Port, c.port);
        EXPECT_EQ(found.m_Host, c.host);
    }
}

// The lower-case line is converted and upper-cased the way the entry routine does it, so matching
// in any case comes from that upper-casing before the parser runs.
TEST(DebugConsoleSwitch, MatchesInAnyLetterCase) {
    StringT<char, wchar_t> utf8;
    utf8.ConvertFromWide(L"panel.exe -debug_console:5000:myhost x", -1);
    const DebugConsoleSwitch found = ParseDebugConsoleSwitch(utf8.ToUpper().GetData());
    EXPECT_EQ(found.m_Kind, DebugConsoleSwitch::Udp);
    EXPECT_EQ(found.m_Host, "MYHOST");
}

// The neighbouring codes 0x8000A004 and 0x8000A011 show that the quiet set is an exact list, not a
// range.
TEST(StartupResult, OnlyTheSixQuietCodesEndWithoutAMessage) {
    for (uint32_t code : {0x8000A000u, 0x8000A001u, 0x8000A002u, 0x8000A003u, 0x8000A010u, 0x8000A020u})
        EXPECT_TRUE(IsQuietStartupFailure(static_cast<TSRESULT>(code))) << std::hex << code;
    for (uint32_t code : {0x8000A004u, 0x8000A011u, 0x80004005u, 0u})
        EXPECT_FALSE(IsQuietStartupFailure(static_cast<TSRESULT>(code))) << std::hex << code;
}

// A null table gives both built-in texts. A table holding only the caption replaces the caption
// and keeps the built-in message.
TEST(StartupError, TakesWhatTheFrameworkTableHasAndTheBuiltInTextsForTheRest) {
    ScopedSystemCalls calls(RecordingCalls());
    g_Boxes.clear();
    ShowStartupError(nullptr);
    RCPtr<LStringTable> captionOnly(
        new LStringTable(LStringTable::Entries{{W(L"STARTUP_ERROR_CAPTION"), W(L"Fehler")}}));
    ShowStartupError(captionOnly.Get());
    EXPECT_EQ(g_Boxes, (std::vector<std::wstring>{
                           L"The application encountered problems during startup and will now close.|Error|16",
                           L"The application encountered problems during startup and will now close.|Fehler|16"}));
}

// No window has this class name, so the hand-over finds nothing, answers false, and the process
// goes on to start in full.
TEST(HandOver, WithoutAWindowOfTheClassThisInstanceStartsInFull) {
    EXPECT_FALSE(HandOverToFirstInstance(L"Selkie.NoSuchWindowClass"));
}

// Run with an application whose start or main window fails: the failure is caught,
// shown with the start-up box, the main window goes, and Run answers -1.
class RunFailure : public ::testing::Test {
protected:
    void SetUp() override { g_Boxes.clear(); }
};

// A test application whose start-up result and renderer type come from the statics below, which
// each case sets before it builds the application.
class FailingApplication : public TestApplication {
public:
    static RCPtr<LFrameworkApp> Make(const RCPtr<LControlFactory>& factory, const RCPtr<LStringTable>& table,
                                     const W& commandLine) {
        return RCPtr<LFrameworkApp>(new FailingApplication(factory, table, commandLine));
    }
    // These are static because Make is passed as a plain function pointer and cannot carry
    // per-case state.
    static TSRESULT s_Startup;
    static int s_Renderer;
    TSRESULT RunApplicationStartup() override {
        // A negative result ends the start-up with that result; otherwise the normal test start-up
        // runs.
        return s_Startup < 0 ? s_Startup : TestApplication::RunApplicationStartup();
    }
    int GetRendererType() override { return s_Renderer; }

protected:
    using TestApplication::TestApplication;
};
TSRESULT FailingApplication::s_Startup = S_OK;
int FailingApplication::s_Renderer = RendererTypeNull;

// The start-up over the test skin (MakeTestFactory's documents), then Run.
class RunningMfcApp : public TestMfcApp {
public:
    // The test factory is made before InitApplication, so the start-up loads the test skin;
    // m_Started lets each case assert that it did.
    RunningMfcApp() {
        MakeTestFactory();
        m_Started = InitApplication() != FALSE;
    }
    // Ends what InitApplication started, so the next case starts over from nothing.
    ~RunningMfcApp() override { EndStartupServices(); }
    int Run() override { return RunApplication(&FailingApplication::Make); }
    bool m_Started = false;
};

// A quiet start-up failure answers 1 with no box. A loud failure and a refused renderer (type 99)
// answer -1 and show one box.
TEST_F(RunFailure, EndsWithTheStartupBoxAndMinusOne) {
    ScopedSystemCalls calls(RecordingCalls());
    const struct {
        const char* name;
        TSRESULT startup;
        int renderer;
        int expected;
        size_t boxes;
    } cases[] = {
        {"start-up fails", E_FAIL, RendererTypeNull, -1, 1},
        {"start-up fails quietly", static_cast<TSRESULT>(0x8000A010), RendererTypeNull, 1, 0},
        {"renderer refused", S_OK, 99, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_Boxes.clear();
        FailingApplication::s_Startup = c.startup;
        FailingApplication::s_Renderer = c.renderer;
        RunningMfcApp app;
        ASSERT_TRUE(app.m_Started);
        EXPECT_EQ(app.Run(), c.expected);
        EXPECT_EQ(g_Boxes.size(), c.boxes);
        // After every case, the main window, the application instance and the running-application
        // pointer are all cleared.
        EXPECT_EQ(app.m_pMainWnd, nullptr);
        EXPECT_EQ(LFrameworkApp::GetInstance(), nullptr);
        EXPECT_FALSE(RunningApplication());
        // Drains the messages the torn-down window left behind, so none reaches the next case.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
}

// A failed OLE start makes InitInstance answer FALSE after the start-up box; ExitInstance then
// gives 1, the exit code FrameworkWinMain returns for this case.
TEST(InitInstance, AFailedOleStartShowsTheStartupErrorAndEndsAsExitInstanceSays) {
    ScopedSystemCalls calls(RecordingCalls());
    g_Boxes.clear();
    BOOL initialized = TRUE;
    int exitCode = 0;
    // OLE cannot start on a thread of the multithreaded apartment.
    std::thread thread([&] {
        // Runs on its own thread, so the main test thread's apartment is left as it was;
        // CoUninitialize balances this call.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        TestMfcApp app;
        initialized = app.InitInstance();
        exitCode = app.ExitInstance();
        CoUninitialize();
    });
    thread.join();
    EXPECT_FALSE(initialized);
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(g_Boxes, std::vector<std::wstring>{
                           L"The application encountered problems during startup and will now close.|Error|16"});
}

}  // namespace
}  // namespace TS
