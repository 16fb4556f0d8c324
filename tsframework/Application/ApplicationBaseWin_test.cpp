// The application object's Windows half: window styles from the main control's
// size limits, placement and work-area fitting, the default font, cursors, folders,
// and the object itself with a test application class on real windows.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>

#include "Application/ApplicationBaseWin.h"
#include "Application/ApplicationTestSupport.h"
#include "Application/CursorNames.h"
#include "Application/OSWindow.h"
#include "Application/SystemCalls.h"
#include "Application/WindowClassName.h"
#include "Utilities/Storage/PathUtils.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Builds a size-limit rule from its reference, relative part and absolute part; the cases below
// vary only the reference and the absolute part, with the relative part always 0.
SizeLimitRule Rule(uint8_t reference, float rel, double abs) {
    SizeLimitRule rule;
    rule.m_Reference = reference;
    rule.m_Rel = rel;
    rule.m_Abs = abs;
    return rule;
}

// Each case sets the four size limits of a fresh layout and checks the main window's style against
// the header's constants. The case names and values show the rules: min equal to max and nonzero
// gives the fixed style (0x00CA0000); any difference in value or reference between min and max
// gives a sizing frame (0x00CE0000); and only a layout with no limits at all gets the maximise box
// (0x00CF0000). When all four limits use SizeLimitControl, the window stays fixed even though min
// and max hold the same value.
TEST(WindowStyle, FollowsTheMainControlsSizeLimits) {
    const SizeLimitRule self0 = Rule(SizeLimitSelf, 0, 0);
    const SizeLimitRule self324 = Rule(SizeLimitSelf, 0, 324);
    const SizeLimitRule self200 = Rule(SizeLimitSelf, 0, 200);
    const SizeLimitRule self500 = Rule(SizeLimitSelf, 0, 500);
    const SizeLimitRule children0 = Rule(SizeLimitControl, 0, 0);
    const SizeLimitRule children100 = Rule(SizeLimitControl, 0, 100);
    const struct {
        const char* name;
        SizeLimitRule minW, minH, maxW, maxH;
        DWORD style;
    } cases[] = {
        {"fixed 324 x 200", self324, self200, self324, self200, 0x00CA0000},
        {"minimum below maximum", self324, self200, self500, self500, 0x00CE0000},
        {"no limits: maximise box", self0, self0, self0, self0, 0x00CF0000},
        {"zero maximum height of children", self0, self0, self0, children0, 0x00CE0000},
        {"zero minimum, fixed maximum", self0, self0, self324, self200, 0x00CE0000},
        {"all four from the children", children100, children100, children100, children100, 0x00CA0000},
        {"same values, other references", children100, self200, self324, self200, 0x00CE0000},
    };
    // SCOPED_TRACE adds the case name to any failure, because the table rows are otherwise
    // indistinguishable in the output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new descriptor per case keeps limits from an earlier row from leaking into this one;
        // all other layout fields stay at their defaults.
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->m_XMinSize = c.minW;
        layout->m_YMinSize = c.minH;
        layout->m_XMaxSize = c.maxW;
        layout->m_YMaxSize = c.maxH;
        EXPECT_EQ(MainWindowStyle(*layout), c.style);
    }
}

// Every expected value shares 0x80C00000 (popup with caption). Read with the Win32 bits (system
// menu 0x00080000, sizing frame 0x00040000, minimise box 0x00020000, maximise box 0x00010000), the
// rows show three things. A minimise or maximise box also brings the system-menu bit. The
// system-menu flag adds only that bit. The sizing frame appears only for an independent window
// whose layout is resizable.
TEST(WindowStyle, OfOtherTopLevelWindows) {
    // Only the maximum width is set, to 500, against default values for the other three limits;
    // the sixth row shows this is enough to count as resizable.
    RCPtr<LLayoutDescriptor> resizable(new LLayoutDescriptor());
    resizable->m_XMaxSize = Rule(SizeLimitSelf, 0, 500);
    const struct {
        bool independent, systemMenu, minimize, maximize;
        const LLayoutDescriptor* layout;
        DWORD style;
    } cases[] = {
        {false, false, false, false, nullptr, 0x80C00000},
        {false, true, false, false, nullptr, 0x80C80000},
        {true, false, false, true, nullptr, 0x80C90000},
        {true, false, true, false, nullptr, 0x80CA0000},
        {true, true, true, true, nullptr, 0x80CB0000},
        {true, true, false, false, resizable.Get(), 0x80CC0000},
        {false, true, false, false, resizable.Get(), 0x80C80000},  // only independent windows size
    };
    for (const auto& c : cases)
        EXPECT_EQ(RootWindowStyle(c.independent, c.systemMenu, c.minimize, c.maximize, c.layout), c.style);
}

// Compares edge by edge so that a failure names the edge that differs, since RECT has no equality
// operator.
void ExpectRect(const RECT& actual, const RECT& expected) {
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
}

// On a 1280 × 1024 desktop, a window keeps its size and is only moved. For example, {1100, 900,
// 1424, 1100} is shifted left by 144 and up by 76 to {956, 824, 1280, 1024}. A window wider or
// taller than the desktop is first cut to the desktop's extent and then moved: {-10, 10, 1500, 50}
// becomes {0, 10, 1280, 50}.
TEST(Placement, ComesBackOntoTheDesktopAtItsSize) {
    const RECT desktop{0, 0, 1280, 1024};
    const struct {
        RECT in;
        RECT out;
    } cases[] = {
        {{100, 80, 424, 280}, {100, 80, 424, 280}},
        {{-150, -60, 174, 140}, {0, 0, 324, 200}},
        {{1100, 900, 1424, 1100}, {956, 824, 1280, 1024}},
        {{-10, 10, 1500, 50}, {0, 10, 1280, 50}},   // wider than the desktop: cut first
        {{10, -100, 50, 1900}, {10, 0, 50, 1024}},  // taller: cut first
    };
    // The order matters: cutting to size must come first, because moving alone cannot fit a window
    // larger than the desktop.
    for (const auto& c : cases) {
        RECT window = c.in;
        LimitToDesktopSize(window, desktop);
        KeepOnDesktop(window, desktop);
        ExpectRect(window, c.out);
    }
}

// The work area starts at (200, 100) rather than at the origin, so the test shows that its offset
// is honoured. For example, {900, 300, 1100, 400} overhangs the right edge at 1000 by 100 and
// moves to {800, 300, 1000, 400}. Likewise, {150, 50, 250, 150} moves right by 50 and down by 50.
TEST(Placement, ANewWindowStaysInsideAWorkAreaAwayFromTheOrigin) {
    const RectT<long> workArea{200, 100, 800, 600};  // right edge 1000, bottom 700
    const struct {
        RECT in;
        RECT out;
    } cases[] = {
        {{900, 300, 1100, 400}, {800, 300, 1000, 400}},
        {{150, 50, 250, 150}, {200, 100, 300, 200}},
        {{300, 650, 400, 750}, {300, 600, 400, 700}},
        {{400, 200, 500, 300}, {400, 200, 500, 300}},
    };
    for (const auto& c : cases) {
        RECT window = c.in;
        KeepInWorkArea(window, workArea);
        ExpectRect(window, c.out);
    }
}

// The size is |lfHeight| × 72 / 96. So -16 and 16 both give 12, -11 gives 8.25, and -12 gives 9.
// FW_SEMIBOLD (600) stays below the bold threshold, so that row has italic only (style 2).
// FW_HEAVY with italic, underline and strike-out sets all four bits (15).
TEST(DefaultFont, IsTheIconTitleFontInPoints) {
    const struct {
        LONG height, weight;
        BYTE italic, underline, strikeOut;
        float size;
        int32_t style;
    } cases[] = {
        {-16, FW_NORMAL, 0, 0, 0, 12.0f, 0},
        {16, FW_BOLD, 0, 0, 0, 12.0f, 1},
        {-11, FW_SEMIBOLD, 1, 0, 0, 8.25f, 2},
        {-12, FW_HEAVY, 1, 1, 1, 9.0f, 15},
    };
    for (const auto& c : cases) {
        // Zero-initialised, so fields the test does not set (width, charset and so on) are empty
        // and the face name stays terminated after the copy.
        LOGFONTW font{};
        font.lfHeight = c.height;
        font.lfWeight = c.weight;
        font.lfItalic = c.italic;
        font.lfUnderline = c.underline;
        font.lfStrikeOut = c.strikeOut;
        wcscpy(font.lfFaceName, L"Tahoma");
        W face;
        // The outputs are preset to values the function must overwrite; -1 in particular would
        // show a style that was left untouched.
        float size = 0;
        int32_t style = -1;
        DefaultFontFromLogFont(font, face, size, style);
        EXPECT_TRUE(face.EqualsChars(L"Tahoma"));
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(style, c.style);
    }
}

// Framework names that have no system cursor (Mag, SplitH, DropCopy) fall back to IDC_ARROW, just
// like unknown names.
TEST(Cursors, TheFrameworkTableAndTheArrowForOtherNames) {
    const struct {
        const W* name;
        LPCWSTR cursor;
    } cases[] = {
        {&UICursor::Arrow, IDC_ARROW},  {&UICursor::DefaultArrow, IDC_ARROW}, {&UICursor::IBeam, IDC_IBEAM},
        {&UICursor::Wait, IDC_WAIT},    {&UICursor::SizeNESW, IDC_SIZENESW},  {&UICursor::NoDrop, IDC_NO},
        {&UICursor::Hand, IDC_HAND},    {&UICursor::Help, IDC_HELP},          {&UICursor::Mag, IDC_ARROW},
        {&UICursor::SplitH, IDC_ARROW}, {&UICursor::DropCopy, IDC_ARROW},
    };
    // On failure, the cursor's name is printed as UTF-8 so the failing row can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(SystemCursorName(*c.name), c.cursor) << c.name->ToUtf8().GetData();
    // Another object with a cursor's text matches by the text.
    EXPECT_EQ(SystemCursorName(W(L"UI_CURSOR_SIZE_WE")), IDC_SIZEWE);
    // The match is by exact, case-sensitive text, so the lower-case spelling gets the arrow.
    EXPECT_EQ(SystemCursorName(W(L"ui_cursor_size_we")), IDC_ARROW);
}

TEST(Folders, OfTheProgramItsResourcesAndItsSettings) {
    HMODULE module = GetModuleHandleW(nullptr);
    wchar_t path[MAX_PATH];
    // GetModuleFileNameW returns the copied length, which bounds the string built from the buffer.
    const std::wstring program(path, GetModuleFileNameW(module, path, MAX_PATH));
    // The program folder is the module path up to its last backslash, with no trailing separator.
    EXPECT_EQ(std::wstring(GetModuleFolder(module, FolderProgram).GetData()),
              program.substr(0, program.find_last_of(L'\\')));
    // The resources folder is the "::" prefix, the same root the test factory passes to
    // LoadResources.
    EXPECT_TRUE(GetModuleFolder(module, FolderResources).EqualsChars(L"::"));

    // The test program's company "Selkie Unit/Test: Maker" is made file-safe.
    for (int csidl : {CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA}) {
        // The slash and colon of the company name become underscores in the folder path.
        wchar_t base[MAX_PATH];
        ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, base)));
        const std::wstring company = std::wstring(base) + L"\\Selkie Unit_Test_ Maker";
        // The leaf is removed before the company level, since RemoveDirectoryW fails on a
        // non-empty folder. This leaves both levels for GetModuleFolder to create.
        RemoveDirectoryW((company + L"\\SelkieUnitTest").c_str());
        RemoveDirectoryW(company.c_str());
        const W folder =
            GetModuleFolder(module, csidl == CSIDL_COMMON_APPDATA ? FolderCommonAppData : FolderLocalAppData);
        EXPECT_EQ(std::wstring(folder.GetData()), company + L"\\SelkieUnitTest");
        EXPECT_EQ(EnsureDirectory(folder), 1);  // created
    }
}

// Identifier 5 is not one of GetFolder's identifiers. The message carries the error kind, the
// reporting function and a source position.
TEST(Folders, AnUnknownIdentifierIsOutOfRange) {
    try {
        GetModuleFolder(GetModuleHandleW(nullptr), 5);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(),
                     "Out of Range : Unknown Path ID. : TS::MFCFrameworkApp<class LApplication>::GetFolder : "
                     "include\\../Application/ApplicationBaseWin : Line 572");
    }
}

// The company level is created on every call. The leaf path is returned either way, but the leaf
// exists on disk only when createLeaf is set.
TEST(Folders, TheApplicationsOwnLeafIsCreatedOnlyWhenAsked) {
    wchar_t base[MAX_PATH];
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, base)));
    const std::wstring company = std::wstring(base) + L"\\Selkie Leaf Test";
    for (bool createLeaf : {false, true}) {
        // The folders are cleared before each pass so the false case cannot find a leaf left by
        // the true case.
        RemoveDirectoryW((company + L"\\{leaf}").c_str());
        RemoveDirectoryW(company.c_str());
        const W folder =
            GetApplicationDataFolder(CSIDL_LOCAL_APPDATA, W(L"Selkie Leaf Test"), W(L"{leaf}"), createLeaf);
        EXPECT_EQ(std::wstring(folder.GetData()), company + L"\\{leaf}");
        EXPECT_EQ(EnsureDirectory(W(company.c_str())), 1);
        EXPECT_EQ(GetFileAttributesW(folder.GetData()) != INVALID_FILE_ATTRIBUTES, createLeaf);
    }
}

// --- the object on real windows

ATOM WINAPI RefuseClass(const WNDCLASSW*) {
    // Installed through SystemCalls in place of RegisterClassW; 0 is that call's failure value.
    return 0;
}

// A plain function pointer cannot carry state, so RecordOwner reports the owner through this
// global.
HWND s_Owner;

// Replaces MessageBoxW: records the owner and answers IDOK without showing anything.
int WINAPI RecordOwner(HWND owner, LPCWSTR, LPCWSTR, UINT) {
    s_Owner = owner;
    return IDOK;
}

class ApplicationObject : public ::testing::Test {
protected:
    // Drains the queue so that posted notifications or quit messages from one test cannot reach
    // the next.
    void TearDown() override {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
};

TEST_F(ApplicationObject, CreatesTheMainWindowFromTheMainControlsDescriptor) {
    TestMfcApp mfc;
    RCPtr<TestApplication> app = TestApplication::Create(MakeTestFactory());
    ASSERT_EQ(app->CreateMainWindow(RendererTypeNull), S_OK);
    OSWindow* main = app->GetMainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(mfc.m_pMainWnd, main);
    wchar_t className[128];
    GetClassNameW(main->m_hWnd, className, 128);
    EXPECT_EQ(std::wstring(className), std::wstring(kApplicationClassId) + L"_ControlPanel");
    // The skin gives the main control a size but no size limits, so the style is that of a layout
    // without limits.
    EXPECT_EQ(GetWindowLongW(main->m_hWnd, GWL_STYLE) & 0x00FF0000, 0x00CF0000);  // no limits: sizable, maximisable
    EXPECT_EQ(app->GetRootWindows().GetCount(), 1u);
    // The measurement renderer is the main root window's own renderer, and it is released when
    // that window goes (385).
    EXPECT_EQ(app->GetMeasurementRenderer().Get(), main->GetRootWindow()->GetRenderer().Get());
    // A nonzero big icon shows that the icon from LoadAppIcon was attached to the window.
    EXPECT_NE(SendMessageW(main->m_hWnd, WM_GETICON, ICON_BIG, 0), 0);

    // Destroying the native window clears the main-window field through OnWindowDestroyed and also
    // drops its root window.
    main->DestroyWindow();
    EXPECT_EQ(app->GetMainWindow(), nullptr);
    EXPECT_EQ(app->GetRootWindows().GetCount(), 0u);
    EXPECT_FALSE(app->GetMeasurementRenderer());
}

// The empty skin has no "mainControl", so creation throws before any window exists, leaving
// neither the application nor MFC with a main window.
TEST_F(ApplicationObject, WithoutTheMainControlTheMainWindowIsRefused) {
    TestMfcApp mfc;
    RCPtr<TestApplication> app = TestApplication::Create();  // an empty skin
    try {
        app->CreateMainWindow(RendererTypeNull);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Runtime Error : Null Pointer : Invalid Control Name : "
                     "TS::LApplicationBase<class LApplication>::CreateMainWindow : "
                     "include\\../Application/ApplicationBaseWin : Line 1236");
    }
    EXPECT_EQ(app->GetMainWindow(), nullptr);
    EXPECT_EQ(mfc.m_pMainWnd, nullptr);
}

// The class is unregistered first so that a registration left by an earlier test in this process
// cannot spare the refused call. The refusal then surfaces as an MFC resource exception, thrown by
// pointer.
TEST_F(ApplicationObject, ARefusedWindowClassLeavesNoWindow) {
    TestMfcApp mfc;
    SystemCalls calls = DefaultSystemCalls();
    calls.m_RegisterClass = &RefuseClass;
    ScopedSystemCalls refusing(calls);
    UnregisterClassW((std::wstring(kApplicationClassId) + L"_ControlPanel").c_str(), GetModuleHandleW(nullptr));
    RCPtr<TestApplication> app = TestApplication::Create(MakeTestFactory());
    EXPECT_THROW(app->CreateMainWindow(RendererTypeNull), CResourceException*);
    EXPECT_EQ(app->GetMainWindow(), nullptr);
}

// The buttons are built from key states as bits: left 1, middle 2, right 4, so left plus right
// gives 5.
TEST_F(ApplicationObject, MouseButtonsWithoutAnActiveWindowComeFromTheKeyStates) {
    RCPtr<TestApplication> app = TestApplication::Create();
    app->m_KeysDown = {{VK_LBUTTON, true}, {VK_RBUTTON, true}};
    EXPECT_EQ(app->GetMouseButtons(), 5);
    app->m_KeysDown = {{VK_MBUTTON, true}};
    EXPECT_EQ(app->GetMouseButtons(), 2);
}

// Adding a window that is already listed returns its existing index instead of a new entry.
// Removing an unlisted window gives a negative result. After the first window is removed, the
// second shifts down to index 0.
TEST_F(ApplicationObject, RootWindowsAreListedOnce) {
    RCPtr<TestApplication> app = TestApplication::Create();
    RCPtr<LRootWindow> first = LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(), nullptr);
    RCPtr<LRootWindow> second = LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(), nullptr);
    EXPECT_EQ(app->AddRootWindow(first), 0);
    EXPECT_EQ(app->AddRootWindow(second), 1);
    EXPECT_EQ(app->AddRootWindow(first), 0);
    EXPECT_EQ(app->GetRootWindows().GetCount(), 2u);
    EXPECT_LT(app->RemoveRootWindow(LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(), nullptr)), 0);
    EXPECT_GE(app->RemoveRootWindow(first), 0);
    EXPECT_EQ(app->GetRootWindowIndex(second.Get()), 0);
}

// Only data code 1125 is taken, and only cbData bytes of it: 3 bytes give "abc", and 0 bytes give
// an empty string. A disabled window ignores the message altogether.
TEST_F(ApplicationObject, HandsASecondInstancesTextToTheApplicationWithinItsByteCount) {
    TestMfcApp mfc;
    RCPtr<TestApplication> app = TestApplication::Create(MakeTestFactory());
    ASSERT_EQ(app->CreateMainWindow(RendererTypeNull), S_OK);
    HWND window = app->GetMainWindow()->m_hWnd;
    const char text[] = "abcdef";  // sent without its terminator: only cbData counts
    const struct {
        ULONG_PTR code;
        DWORD bytes;
        bool enabled;
        std::vector<std::string> expected;
    } cases[] = {
        {1125, 3, true, {"abc"}}, {1125, 7, true, {"abcdef"}},
        {1124, 7, true, {}},      {1125, 7, false, {}},  // a disabled window ignores it
        {1125, 0, true, {""}},
    };
    for (const auto& c : cases) {
        app->m_CopyData.clear();
        // Re-enabled on every row, since the disabled row would otherwise leave the window
        // disabled for the rows after it.
        EnableWindow(window, c.enabled);
        COPYDATASTRUCT data{c.code, c.bytes, const_cast<char*>(text)};
        SendMessageW(window, WM_COPYDATA, 1125, reinterpret_cast<LPARAM>(&data));
        EXPECT_EQ(app->m_CopyData, c.expected);
    }
    app->GetMainWindow()->DestroyWindow();
}

// The exit request is posted before the loop starts and is handled inside the loop. The loop
// closes the main window and ends with ExitInstance's result.
TEST_F(ApplicationObject, TheExitRequestClosesTheMainWindowAndEndsTheLoop) {
    TestMfcApp mfc;
    RCPtr<TestApplication> app = TestApplication::Create(MakeTestFactory());
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    ASSERT_EQ(app->CreateMainWindow(RendererTypeNull), S_OK);
    GetApplicationNotificationCenter()->PostByName(L"NID_APP_EXIT_REQ", ConstRCPtr<LRefCountedObject>());
    // The loop finds the application through RunningApplication. It is reset afterwards so that no
    // later test sees this object.
    RunningApplication() = app;
    EXPECT_EQ(app->RunMessageLoop(), 1);  // ExitInstance
    RunningApplication() = RCPtr<LFrameworkApp>();
    EXPECT_TRUE(app->IsExitRequested());
    EXPECT_EQ(app->GetMainWindow(), nullptr);
    EXPECT_EQ(app->Shutdown(), S_OK);
}

// With CanExit false, the notification is consumed at idle but sets no exit flag and queues no
// WM_QUIT.
TEST_F(ApplicationObject, ARefusedExitRequestIsDropped) {
    TestMfcApp mfc;
    RCPtr<TestApplication> app = TestApplication::Create(MakeTestFactory());
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    app->m_CanExit = false;
    GetApplicationNotificationCenter()->PostByName(L"NID_APP_EXIT_REQ", ConstRCPtr<LRefCountedObject>());
    app->OnIdle(true);
    EXPECT_FALSE(app->IsExitRequested());
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    app->Shutdown();
}

TEST_F(ApplicationObject, MessageBoxesAreOwnedByTheMainWindowOnlyWhenThereIsOne) {
    SystemCalls calls = DefaultSystemCalls();
    calls.m_MessageBox = &RecordOwner;
    ScopedSystemCalls recording(calls);
    TestMfcApp mfc;
    RCPtr<TestApplication> app = TestApplication::Create(MakeTestFactory());
    // Preset to a non-null value so that a null owner proves the box was actually shown, with no
    // owner.
    s_Owner = HWND(1);
    app->MessageBox(W(L"text"), W(L"caption"), MB_OK);
    EXPECT_EQ(s_Owner, nullptr);
    ASSERT_EQ(app->CreateMainWindow(RendererTypeNull), S_OK);
    app->MessageBox(W(L"text"), W(L"caption"), MB_OK);
    EXPECT_EQ(s_Owner, app->GetMainWindow()->m_hWnd);
    app->GetMainWindow()->DestroyWindow();
}

// Stored values 0, 1 and 2 select OpenGL, GDI+ and null; any other value, negative ones included,
// gives GDI+.
TEST(RendererSetting, AnUnknownTypeIsTheDefault) {
    const struct {
        int32_t stored;
        int type;
    } cases[] = {{0, RendererTypeOpenGL},  {1, RendererTypeGdiPlus},  {2, RendererTypeNull},
                 {3, RendererTypeGdiPlus}, {-1, RendererTypeGdiPlus}, {99, RendererTypeGdiPlus}};
    for (const auto& c : cases)
        EXPECT_EQ(RendererTypeFromSetting(c.stored), c.type) << c.stored;
}

// Closes the last root window with a result when its notification arrives.
class Closer : public LNotificationClient {
public:
    // While RunModal runs, the modal window is the last root window, so closing the last entry
    // ends it with result 7.
    int Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) override {
        const RCPtrArray<LRootWindow>& rootWindows = LFrameworkApp::GetInstance()->GetRootWindows();
        (*rootWindows.GetAtConst(rootWindows.GetCount() - 1))->RequestClose(7);
        return 1;
    }
};

TEST_F(ApplicationObject, OpensSecondaryWindowsAndRunsModalOnesToTheirResult) {
    TestMfcApp mfc;
    RCPtr<TestApplication> app = TestApplication::Create(MakeTestFactory());
    ASSERT_EQ(app->CreateMainWindow(RendererTypeNull), S_OK);
    RCPtr<LControl> panel(new LControl(RCPtr<LControl>(), W(L"panel")));
    panel->SetText(W(L"Panel"));
    // An x position of 5000 lies beyond the work area, so the opened window is moved left until
    // its right edge meets the work area's right edge (540).
    panel->SetRect({5000, 10, 200, 100});  // beyond the work area's right edge

    ASSERT_EQ(app->OpenWindow(panel, true, true, false), 1);
    LRootWindow* opened = app->GetRootWindows().GetAtConst(1)->Get();
    EXPECT_EQ(opened->GetRootControl().Get(), panel.Get());
    HWND window = opened->GetServices()->GetNativeHandle();
    // System menu and minimise box are requested without independence, so no sizing frame is
    // expected; WS_CLIPSIBLINGS and WS_CLIPCHILDREN are added on top.
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & 0xFFFF0000, 0x80CA0000 | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    RECT rect{};
    GetWindowRect(window, &rect);
    const RectT<long> workArea = app->GetWorkArea();
    EXPECT_EQ(rect.right, workArea.m_X + workArea.m_Width);

    RCPtr<Closer> closer(new Closer());
    closer->RegisterNotification(GetApplicationNotificationCenter(), L"TEST_CLOSE_LAST", 0);
    // Posted before RunModal so that it is delivered from inside the modal loop.
    GetApplicationNotificationCenter()->PostByName(L"TEST_CLOSE_LAST", ConstRCPtr<LRefCountedObject>());
    RCPtr<LControl> dialog(new LControl(RCPtr<LControl>(), W(L"dialog")));
    dialog->SetRect({10, 10, 120, 80});
    EXPECT_EQ(app->RunModal(dialog, true), 7);
    // Only the main window and the opened window remain after the modal one closes.
    EXPECT_EQ(app->GetRootWindows().GetCount(), 2u);  // the modal window is gone
    closer->UnregisterAllNotifications();

    // Destroying both native windows must empty the root-window list.
    DestroyWindow(window);
    app->GetMainWindow()->DestroyWindow();
    EXPECT_EQ(app->GetRootWindows().GetCount(), 0u);
}

}  // namespace
}  // namespace TS
