// The native window on real windows, driven through SendMessageW: the wheel, key
// flags, sizing, the close box, painting of the dirty region against the whole
// client area, the activity rule, the placement written on destruction, modal loops
// and windows closed at the idle pass. The tree is one test control filling the
// client area, whose input calls are logged.
#include <gtest/gtest.h>

#include <windows.h>

#include <GL/gl.h>

#include <functional>
#include <string>
#include <vector>

#include "Application/ApplicationTestSupport.h"
#include "Application/OSWindow.h"
#include "Application/WindowClassName.h"
#include "ControlBase/RecordingRenderer.h"
#include "ControlBase/fake/TestControl.h"
#include "Renderer/OpenGL/GLTestSupport.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;
using fake::ControlLog;
using fake::TestControl;
using fake::TestControlShape;
using Lines = std::vector<std::string>;

// Only the colour is set; every other field of the shape keeps its default, so the control fills
// whatever rectangle its layout gives it.
TestControlShape Filled(uint32_t color) {
    TestControlShape shape;
    shape.m_Color = color;
    return shape;
}

// Runs a test's step from the application's idle pass (inside a modal loop).
class AtIdle : public LNotificationClient {
public:
    // Registered and posted: the step runs at the next idle pass, from the
    // application's centre or from a root window's own queue.
    static RCPtr<AtIdle> Post(std::function<void()> step) { return Post(GetApplicationNotificationCenter(), step); }
    // The client is registered for the name before the notification is posted, so the step can run
    // at the next idle pass. Callers keep the returned client and unregister it at the end of
    // their test.
    template <class Target>
    static RCPtr<AtIdle> Post(const RCPtr<Target>& target, std::function<void()> step) {
        RCPtr<AtIdle> client(new AtIdle(std::move(step)));
        client->RegisterNotification(target, L"TEST_AT_IDLE", 0);
        target->PostByName(L"TEST_AT_IDLE", ConstRCPtr<LRefCountedObject>());
        return client;
    }
    int Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) override {
        m_Step();
        return 1;
    }

private:
    explicit AtIdle(std::function<void()> step) : m_Step(std::move(step)) {}

    std::function<void()> m_Step;
};

// Each test gets a fresh application, a recording renderer and a cleared control log. The live
// test-control count must be back to zero once the windows, the application and the tree are gone.
class NativeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ControlLog().clear();
        m_App = TestApplication::Create(MakeTestFactory());
        m_Renderer = RCPtr<RecordingRenderer>(new RecordingRenderer());
        // An all-up keyboard state keeps keys held by an earlier test, or by the real keyboard,
        // out of the modifier flags that key, character and mouse messages are turned into.
        BYTE keys[256] = {};
        SetKeyboardState(keys);
    }
    void TearDown() override {
        // Windows a test has not already closed are destroyed here; each OSWindow deletes itself
        // afterwards because Open set it to do so.
        for (HWND window : m_Windows)
            if (IsWindow(window))
                DestroyWindow(window);
        // Messages and notifications left in the queues are dropped before the application goes,
        // so none is delivered to a released application in the next test.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        GetApplicationNotificationCenter()->DiscardAll();
        BYTE keys[256] = {};
        SetKeyboardState(keys);
        m_Root = RCPtr<TestControl>();
        m_App = RCPtr<TestApplication>();
        // Checked only after the root control and the application are released, because both hold
        // the tree.
        EXPECT_EQ(fake::LiveTestControls(), 0);
    }

    // A window at (100, 100), 400 x 300, with the renderer and a tree of one white
    // control filling its client area: the application's own class (the first is the
    // main window), or a framework window owned by owner.
    OSWindow* Open(const RCPtr<LRenderer>& renderer, bool show = true, HWND owner = nullptr) {
        OSWindow* window = new OSWindow();
        // A window without an owner is of the application's own class, and the first such window
        // becomes the main window. An owned window uses the framework class, so the
        // main-window-only rules (close box, placement, activity) do not apply to it.
        const wchar_t* className = owner == nullptr ? StoreApplicationWindowClassName() : L"TSFrameworkWindow";
        const DWORD style = owner == nullptr ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_CAPTION | WS_SYSMENU;
        if (!window->CreateEx(0, className, L"Test", style, 100, 100, 400, 300, owner, nullptr)) {
            ADD_FAILURE() << "no window";
            return nullptr;
        }
        // Called only after CreateEx succeeds, so from then on the object deletes itself with its
        // window and the test never deletes it.
        window->SetDeleteWhenDestroyed();
        m_Windows.push_back(window->m_hWnd);
        if (show)
            ShowWindow(window->m_hWnd, SW_SHOW);
        // The root window exists only after AttachRenderer, so the tree is set on it afterwards.
        window->AttachRenderer(renderer);
        m_Root = TestControl::Make(RCPtr<LControl>(), L"root", Filled(0xFFFFFFFF));
        window->GetRootWindow()->SetRootControl(m_Root);
        // The root control is focused only if nothing else already has the focus, so key messages
        // reach it.
        if (!window->GetRootWindow()->GetFocusedControl())
            m_Root->SetFocus(true);
        // The log is cleared so that events from building the tree do not show up in a test's
        // expectations.
        ControlLog().clear();
        return window;
    }

    // A shown 200 x 100 popup of the application's class that makes its own renderer
    // of the type; no tree yet.
    OSWindow* OpenWithNewRenderer(int rendererType) {
        OSWindow* window = new OSWindow();
        if (!window->CreateEx(0, StoreApplicationWindowClassName(), L"Test", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100,
                              nullptr, nullptr)) {
            ADD_FAILURE() << "no window";
            return nullptr;
        }
        window->SetDeleteWhenDestroyed();
        m_Windows.push_back(window->m_hWnd);
        // The window is visible from creation, so a renderer failure is reported before any tree
        // is set.
        if (window->CreateRenderer(rendererType) != S_OK) {
            ADD_FAILURE() << "no renderer of type " << rendererType;
            return nullptr;
        }
        return window;
    }

    // Wheel messages carry screen coordinates, unlike button and move messages, so the client
    // point is converted first.
    static LPARAM ScreenPoint(HWND window, long x, long y) {
        POINT point{x, y};
        ClientToScreen(window, &point);
        return MAKELPARAM(point.x, point.y);
    }

    static void SetKeys(std::initializer_list<int> down) {
        BYTE keys[256] = {};
        for (int key : down)
            keys[key] = 0x80;
        SetKeyboardState(keys);
    }

    // Exit requests are the notifications waiting in the application's centre, and TearDown
    // discards them.
    static uint32_t ExitRequests() { return GetApplicationNotificationCenter()->GetCount(); }

    TestMfcApp m_Mfc;
    RCPtr<TestApplication> m_App;
    RCPtr<RecordingRenderer> m_Renderer;
    RCPtr<TestControl> m_Root;
    std::vector<HWND> m_Windows;
};

// The remainder is kept per axis, and an event comes only once it reaches a full notch of 120.
// Trace: 60 gives nothing, 60 more makes 120 and gives an event. Later, 119 then -119 bring it
// back to 0, -119 and -1 make -120 and give an event, and 119 and 1 make 120.
TEST_F(NativeWindow, TheWheelGivesOneEventPerFullNotch) {
    OSWindow* window = Open(m_Renderer);
    ASSERT_NE(window, nullptr);
    const struct {
        UINT message;
        short delta;
        const char* event;  // empty: none
    } steps[] = {
        {WM_MOUSEWHEEL, 60, ""},
        {WM_MOUSEWHEEL, 60, "root wheel d1 50,40"},
        {WM_MOUSEWHEEL, 360, "root wheel d1 50,40"},  // three notches, one event, nothing left
        {WM_MOUSEWHEEL, 119, ""},
        {WM_MOUSEWHEEL, -119, ""},
        {WM_MOUSEWHEEL, -119, ""},
        {WM_MOUSEWHEEL, -1, "root wheel d0 50,40"},
        {WM_MOUSEWHEEL, 119, ""},
        {WM_MOUSEWHEEL, 1, "root wheel d1 50,40"},
        {WM_MOUSEHWHEEL, 240, "root hwheel d3 50,40"},
        {WM_MOUSEHWHEEL, -120, "root hwheel d2 50,40"},
    };
    for (const auto& step : steps) {
        ControlLog().clear();
        // MAKEWPARAM puts the signed delta into the high word, where the platform puts it; the low
        // word, the held buttons, stays 0.
        SendMessageW(window->m_hWnd, step.message, MAKEWPARAM(0, step.delta), ScreenPoint(window->m_hWnd, 50, 40));
        Lines events;
        for (const std::string& line : ControlLog())
            if (line.find("wheel") != std::string::npos)
                events.push_back(line);
        // Only wheel lines are compared, because other entries such as entering the control may be
        // logged with them.
        EXPECT_EQ(events, *step.event != '\0' ? Lines{step.event} : Lines{})
            << (step.message == WM_MOUSEWHEEL ? "vertical " : "horizontal ") << step.delta;
    }
}

// In the key message's lParam, bit 30 is the previous key state, bit 29 the Alt context bit and
// bit 31 the transition bit. Each case sets the live key states first, since every other modifier
// is read from them.
TEST_F(NativeWindow, KeyEventsCarryTheirPreviousStateAndModifiers) {
    OSWindow* window = Open(m_Renderer);
    ASSERT_NE(window, nullptr);
    const struct {
        const char* name;
        std::initializer_list<int> keys;
        UINT message;
        LPARAM flags;
        const char* event;
    } cases[] = {
        {"first press", {}, WM_KEYDOWN, 0x00000001, "root key 20410000 side0 prev0"},
        {"repeat", {}, WM_KEYDOWN, 0x40000001, "root key 20410000 side0 prev1"},
        {"release", {}, WM_KEYUP, static_cast<LPARAM>(0xC0000001u), "root key 00410000 side0 prev1"},
        {"Alt only from the message", {VK_MENU, VK_LMENU}, WM_KEYDOWN, 0x00000001, "root key 20410000 side0 prev0"},
        {"left Alt", {VK_MENU, VK_LMENU}, WM_SYSKEYDOWN, 0x20000001, "root key 24410000 side16 prev0"},
        {"both Shift keys", {VK_SHIFT, VK_LSHIFT, VK_RSHIFT}, WM_KEYDOWN, 1, "root key 22410000 side3 prev0"},
        {"both Ctrl keys", {VK_CONTROL, VK_LCONTROL, VK_RCONTROL}, WM_KEYDOWN, 1, "root key 21410000 side12 prev0"},
        {"a side key alone is not enough", {VK_LSHIFT}, WM_KEYDOWN, 1, "root key 20410000 side0 prev0"},
        {"right Windows key", {VK_RWIN}, WM_KEYDOWN, 1, "root key 28410000 side128 prev0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetKeys(c.keys);
        ControlLog().clear();
        // Every key message returns 0, so none reaches the platform's default handling.
        EXPECT_EQ(SendMessageW(window->m_hWnd, c.message, 'A', c.flags), 0);
        EXPECT_EQ(ControlLog(), Lines{c.event});
    }

    // Characters: Shift and Ctrl from the key states, nothing with a Windows key down.
    SetKeys({VK_SHIFT});
    ControlLog().clear();
    // With Shift down the character is logged; with only a Windows key down, the second character
    // gives no event at all.
    SendMessageW(window->m_hWnd, WM_CHAR, L'a', 1);
    SetKeys({VK_LWIN});
    SendMessageW(window->m_hWnd, WM_CHAR, L'b', 1);
    EXPECT_EQ(ControlLog(), Lines{"root key 02000061 side0 prev0"});
}

// Alt+F4 arrives as system key messages with the context bit set. The window passes them to the
// tree like any key, and the window neither closes nor asks the application to exit.
TEST_F(NativeWindow, AltF4GivesKeysAndNoClose) {
    OSWindow* window = Open(m_Renderer);
    ASSERT_NE(window, nullptr);
    SetKeys({VK_MENU, VK_LMENU});
    SendMessageW(window->m_hWnd, WM_SYSKEYDOWN, VK_F4, 0x20000001);
    SendMessageW(window->m_hWnd, WM_SYSKEYUP, VK_F4, static_cast<LPARAM>(0xE0000001u));
    EXPECT_EQ(ControlLog(), (Lines{"root key 24730000 side16 prev0", "root key 04730000 side16 prev1"}));
    EXPECT_TRUE(IsWindow(window->m_hWnd));
    EXPECT_EQ(ExitRequests(), 0u);
}

TEST_F(NativeWindow, SizingKeepsToTheRootControlsLimitsFromAnyEdge) {
    OSWindow* window = Open(m_Renderer);
    ASSERT_NE(window, nullptr);
    // The root control's maximum width is 300, so any client area wider than that is cut back.
    m_Root->GetLayout()->m_XMaxSize.m_Abs = 300;
    RECT frame{};
    GetWindowRect(window->m_hWnd, &frame);
    RECT client{};
    GetClientRect(window->m_hWnd, &client);
    // The width the frame adds around the client area: for example, a 400-wide frame around a
    // 384-wide client area gives 16.
    const LONG extraWidth = (frame.right - frame.left) - client.right;

    RECT proposed{50, 100, 500, frame.bottom};  // dragged from the left edge
    // The proposal is 450 wide, beyond the limit. The left edge stays where it was dragged, and
    // the width is set from it: with 16 extra, right becomes 50 + 300 + 16 = 366.
    SendMessageW(window->m_hWnd, WM_SIZING, WMSZ_LEFT, reinterpret_cast<LPARAM>(&proposed));
    EXPECT_EQ(proposed.left, 50);
    EXPECT_EQ(proposed.right, 50 + 300 + extraWidth) << "the right edge moves";
    EXPECT_EQ(proposed.bottom, frame.bottom);

    RECT within{150, 100, 150 + 250, frame.bottom};
    const RECT before = within;
    SendMessageW(window->m_hWnd, WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&within));
    EXPECT_TRUE(EqualRect(&within, &before)) << "a size within the limits is left alone";
}

TEST_F(NativeWindow, AMinimisedWindowKeepsItsTreeButNotItsRenderRectangle) {
    OSWindow* window = Open(m_Renderer);
    ASSERT_NE(window, nullptr);
    // Minimising logs nothing for the tree, yet the render context's client rectangle still
    // follows the reported size.
    SendMessageW(window->m_hWnd, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(160, 24));
    EXPECT_TRUE(ControlLog().empty());
    EXPECT_EQ(window->GetRenderContext()->GetClientRect(), (RectT<long>{0, 0, 160, 24}));
    SendMessageW(window->m_hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 200));
    // Restoring to a real size relays out the tree once and gives the render context the new size.
    EXPECT_EQ(ControlLog(), Lines{"root relayout"});
    EXPECT_EQ(window->GetRenderContext()->GetClientRect(), (RectT<long>{0, 0, 300, 200}));
}

TEST_F(NativeWindow, TheMainWindowsCloseBoxAsksTheApplicationToExit) {
    OSWindow* window = Open(m_Renderer);
    ASSERT_NE(window, nullptr);
    // The close box of the main window returns 0 and leaves the window alive; the only effect is
    // one exit request in the application's centre.
    EXPECT_EQ(SendMessageW(window->m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
    EXPECT_TRUE(IsWindow(window->m_hWnd));
    EXPECT_EQ(ExitRequests(), 1u);
    // Another command only close to it is the platform's.
    SendMessageW(window->m_hWnd, WM_SYSCOMMAND, SC_CLOSE + 1, 0);
    EXPECT_EQ(ExitRequests(), 1u);
}

TEST_F(NativeWindow, ADialogsCloseBoxEndsItsModalLoopWithTwo) {
    OSWindow* main = Open(m_Renderer);
    ASSERT_NE(main, nullptr);
    RCPtr<fake::TestDialog> dialog = fake::TestDialog::Make(RCPtr<LControl>(), L"dialog");
    // The step runs inside the modal loop and sends the close command to the newest root window,
    // the dialog's.
    RCPtr<AtIdle> closeBox = AtIdle::Post([this] {
        const RCPtrArray<LRootWindow>& rootWindows = m_App->GetRootWindows();
        HWND last = (*rootWindows.GetAtConst(rootWindows.GetCount() - 1))->GetServices()->GetNativeHandle();
        SendMessageW(last, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    // The close box of a window that is not the main window ends its modal loop with 2 instead of
    // asking the application to exit, and the dialog's window is then removed.
    EXPECT_EQ(m_App->RunModal(dialog, true), 2);
    EXPECT_EQ(dialog->GetResult(), 2);
    EXPECT_EQ(ExitRequests(), 0u);
    EXPECT_EQ(m_App->GetRootWindows().GetCount(), 1u);
    closeBox->UnregisterAllNotifications();
}

TEST_F(NativeWindow, AModalLoopMeetingTheQuitMessageEndsWithMinusOne) {
    OSWindow* main = Open(m_Renderer);
    ASSERT_NE(main, nullptr);
    RCPtr<TestControl> panel = TestControl::Make(RCPtr<LControl>(), L"panel");
    // The quit is already queued, so the modal loop meets it at once. The loop returns -1, posts
    // the quit again with its exit code 3 for the outer loop, and takes its window away.
    PostQuitMessage(3);
    EXPECT_EQ(m_App->RunModal(panel, true), -1);
    EXPECT_EQ(m_App->GetRootWindows().GetCount(), 1u);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit is posted again";
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(NativeWindow, ASecondaryWindowClosedAtTheIdlePassLeavesNothingBehind) {
    OSWindow* main = Open(m_Renderer);
    ASSERT_NE(main, nullptr);
    RCPtr<TestControl> panel = TestControl::Make(RCPtr<LControl>(), L"panel", Filled(0xFF808080));
    // The secondary window is the second root window, after the main one.
    ASSERT_EQ(m_App->OpenWindow(panel, true, false, false), 1);
    RCPtr<LRootWindow> secondary(*m_App->GetRootWindows().GetAtConst(1));
    const HWND handle = secondary->GetServices()->GetNativeHandle();
    // RequestClose only marks the window; it goes at the next idle pass.
    ASSERT_EQ(secondary->RequestClose(4), S_OK);
    m_App->OnIdle(true);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(m_App->GetRootWindows().GetCount(), 1u);
    // Whoever still holds its root window reaches no native window through it.
    EXPECT_EQ(secondary->GetServices(), nullptr);
    EXPECT_EQ(secondary->RequestClose(1), E_FAIL);
    EXPECT_EQ(secondary->SetCursor(nullptr), nullptr);
    secondary = RCPtr<LRootWindow>();
    panel = RCPtr<TestControl>();
    // Both local holders are released first, so the panel's tree is gone and only the main
    // window's root control is counted.
    EXPECT_EQ(fake::LiveTestControls(), 1) << "only the main window's tree is left";
}

TEST_F(NativeWindow, AWindowEndedByItsOwnIdlePassStillReportsItsWorkLeft) {
    OSWindow* main = Open(m_Renderer);
    ASSERT_NE(main, nullptr);
    RCPtr<TestControl> panel = TestControl::Make(RCPtr<LControl>(), L"panel");
    ASSERT_EQ(m_App->OpenWindow(panel, true, false, false), 1);
    RCPtr<LRootWindow> secondary(*m_App->GetRootWindows().GetAtConst(1));
    const HWND handle = secondary->GetServices()->GetNativeHandle();
    // Its handler posts again into the window's queue: work for the next pass.
    LRootWindow* queue = secondary.Get();
    RCPtr<AtIdle> again =
        AtIdle::Post(secondary, [queue] { queue->PostByName(L"TEST_AT_IDLE", ConstRCPtr<LRefCountedObject>()); });
    ASSERT_EQ(secondary->RequestClose(4), S_OK);
    secondary = RCPtr<LRootWindow>();  // only the application and the native window hold it now
    // The handler posts again during the same pass that destroys the window, so OnIdle still
    // returns true for work left.
    EXPECT_TRUE(m_App->OnIdle(true));
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(m_App->GetRootWindows().GetCount(), 1u);
    again->UnregisterAllNotifications();
}

TEST_F(NativeWindow, TheMainWindowCountsAsActiveWhenNoWindowIs) {
    OSWindow* main = Open(m_Renderer, false);
    ASSERT_NE(main, nullptr);
    OSWindow* secondary = Open(m_Renderer, false, main->m_hWnd);
    ASSERT_NE(secondary, nullptr);
    // Focusing the tree in Open activated a window, so activation is cleared to test the case
    // where no window is active.
    SetActiveWindow(nullptr);  // giving a tree the focus activated its window
    ASSERT_EQ(GetActiveWindow(), nullptr);
    EXPECT_TRUE(main->IsActive());
    EXPECT_FALSE(secondary->IsActive());
    ControlLog().clear();
    SendMessageW(secondary->m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    // The secondary window is inactive, so its mouse move reaches no control. The main window
    // counts as active when no window is, so its move gives an enter and then a move.
    EXPECT_TRUE(ControlLog().empty()) << "an inactive window takes no mouse input";
    SendMessageW(main->m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
    EXPECT_EQ(ControlLog(), (Lines{"root enter", "root move 20,20 m0"}));

    ShowWindow(secondary->m_hWnd, SW_SHOW);
    SetActiveWindow(secondary->m_hWnd);
    ASSERT_EQ(GetActiveWindow(), secondary->m_hWnd);
    EXPECT_FALSE(main->IsActive());
    EXPECT_TRUE(secondary->IsActive());
}

TEST_F(NativeWindow, OnlyTheMainWindowWritesItsPlacement) {
    OSWindow* main = Open(m_Renderer);
    ASSERT_NE(main, nullptr);
    OSWindow* secondary = Open(m_Renderer, true, main->m_hWnd);
    ASSERT_NE(secondary, nullptr);
    const wchar_t* section = GetApplicationWindowClassName();
    // A one-byte marker shows whether destroying a window rewrote the entry: the main window
    // writes the 44-byte placement, and a secondary window leaves the marker alone.
    BYTE marker = 1;
    ASSERT_TRUE(m_Mfc.WriteProfileBinary(section, L"WP", &marker, 1));
    auto stored = [&] {
        LPBYTE data = nullptr;
        UINT size = 0;
        // The MFC application allocates the returned buffer with new[], so it is freed with
        // delete[]; only its size is kept.
        m_Mfc.GetProfileBinary(section, L"WP", &data, &size);
        delete[] data;
        return size;
    };
    secondary->DestroyWindow();
    EXPECT_EQ(stored(), 1u);
    main->DestroyWindow();
    EXPECT_EQ(stored(), 44u);
}

TEST_F(NativeWindow, APressTakesTheCaptureUntilThePlatformTakesItAway) {
    OSWindow* window = Open(m_Renderer);
    ASSERT_NE(window, nullptr);
    // A press takes the platform capture for the window and makes the pressed control the root
    // window's capture control.
    SendMessageW(window->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 40));
    EXPECT_EQ(GetCapture(), window->m_hWnd);
    EXPECT_EQ(window->GetRootWindow()->GetCaptureControl().Get(), m_Root.Get());
    // Taken away: the window and the capture owner let go, and the release goes nowhere.
    ReleaseCapture();
    EXPECT_FALSE(window->GetRootWindow()->GetCaptureControl());
    SendMessageW(window->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(30, 40));
    // A double click takes it again and marks its press and release.
    SendMessageW(window->m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON | MK_SHIFT, MAKELPARAM(31, 40));
    SendMessageW(window->m_hWnd, WM_LBUTTONUP, MK_SHIFT, MAKELPARAM(31, 40));
    Lines buttons;
    // Only press, release and end-capture lines are kept; moves and enters may be logged around
    // them.
    for (const std::string& line : ControlLog())
        if (line.find(" down") != std::string::npos || line.find(" up") != std::string::npos ||
            line.find(" end capture") != std::string::npos)
            buttons.push_back(line);
    EXPECT_EQ(buttons, (Lines{"root down b1 30,40 dc0 mask1", "root end capture", "root down b1 31,40 dc1 mask1",
                              "root up b1 31,40 dc1 mask0", "root end capture"}));
}

TEST_F(NativeWindow, ASecondButtonKeepsTheCaptureAndTheLastReleaseOutsideGivesItUp) {
    OSWindow* window = Open(m_Renderer);
    ASSERT_NE(window, nullptr);
    SendMessageW(window->m_hWnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(30, 40));
    // The second press comes while the first button is still down, so the capture stays with the
    // window.
    SendMessageW(window->m_hWnd, WM_LBUTTONDOWN, MK_RBUTTON | MK_LBUTTON, MAKELPARAM(30, 40));
    EXPECT_EQ(GetCapture(), window->m_hWnd);
    // Let go of beyond the window's top left corner, no button down any more.
    SendMessageW(window->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(-50, -50));
    EXPECT_EQ(GetCapture(), nullptr);
    Lines buttons;
    for (const std::string& line : ControlLog())
        if (line.find(" down") != std::string::npos || line.find(" up") != std::string::npos ||
            line.find(" end capture") != std::string::npos)
            buttons.push_back(line);
    EXPECT_EQ(buttons, (Lines{"root down b4 30,40 dc0 mask4", "root down b1 30,40 dc0 mask5",
                              "root up b1 -50,-50 dc0 mask0", "root end capture"}));
}

TEST_F(NativeWindow, OnlyTheWholeClientAreaIsDrawnForWhatTheSystemAloneInvalidated) {
    OSWindow* window = Open(m_Renderer);
    ASSERT_NE(window, nullptr);
    const HWND handle = window->m_hWnd;
    RECT client{};
    GetClientRect(handle, &client);
    // The paint left over from opening is done first, so each case starts with nothing invalid.
    UpdateWindow(handle);
    const RECT part{5, 5, 15, 15};
    const struct {
        const char* name;
        std::function<void()> invalidate;
        // The rectangles presented, whether the tree is drawn and, if it is, the clip the drawing
        // used.
        std::vector<RectT<long>> present;
        bool drawn;
        RectT<double> clip;
    } cases[] = {
        {"the framework's dirty rectangle",
         [&] {
             window->GetRootWindow()->InvalidateRect({10, 10, 20, 20});
         },
         {{10, 10, 20, 20}},
         true,
         {10, 10, 20, 20}},
        {"the whole client area by the system",
         [&] { ::InvalidateRect(handle, nullptr, FALSE); },
         {{0, 0, client.right, client.bottom}},
         true,
         {0, 0, double(client.right), double(client.bottom)}},
        {"a part by the system: presented, not drawn",
         [&] { ::InvalidateRect(handle, &part, FALSE); },
         {{5, 5, 10, 10}},
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Renderer->m_Presents.clear();
        m_Renderer->m_Calls.clear();
        c.invalidate();
        UpdateWindow(handle);
        // Each case presents once. The tree is drawn only for the framework's own dirty rectangle
        // or for the whole client area; a part invalidated by the system alone is presented from
        // what was already drawn.
        ASSERT_EQ(m_Renderer->m_Presents.size(), 1u);
        EXPECT_EQ(m_Renderer->m_Presents[0], c.present);
        ASSERT_EQ(m_Renderer->m_Calls.size(), c.drawn ? 1u : 0u);
        if (c.drawn) {
            EXPECT_EQ(m_Renderer->m_Calls[0].m_Clip, c.clip);
        }
        // Every save of the renderer's state during the paint is matched by a restore.
        EXPECT_EQ(m_Renderer->GetStateDepth(), 0u);
    }
}

TEST_F(NativeWindow, TheTreeReachesTheScreenThroughGdiPlus) {
    OSWindow* window = OpenWithNewRenderer(RendererTypeGdiPlus);
    ASSERT_NE(window, nullptr);
    m_Root = TestControl::Make(RCPtr<LControl>(), L"root", Filled(0xFFFFFFFF));
    TestControlShape red = Filled(0xFFFF0000);
    red.m_Rect = {20, 10, 50, 30};
    TestControl::Make(m_Root, L"red", red);
    window->GetRootWindow()->SetRootControl(m_Root);
    // The GDI+ renderer draws during this paint, and the pixels are then read back from the
    // window's device context.
    UpdateWindow(window->m_hWnd);
    HDC dc = GetDC(window->m_hWnd);
    EXPECT_EQ(GetPixel(dc, 30, 20), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 100, 50), RGB(255, 255, 255));
    // The point one pixel left of the red child is white, so the child's rectangle is placed
    // exactly.
    EXPECT_EQ(GetPixel(dc, 19, 20), RGB(255, 255, 255));
    ReleaseDC(window->m_hWnd, dc);
}

// A root control that, once its tree is drawn and while the OpenGL renderer's context
// is still current, reads back the drawn pixels at given client points.
class GLPixelProbe : public TestControl {
public:
    GLPixelProbe(const TestControlShape& shape, std::vector<POINT> points)
        : TestControl(RCPtr<LControl>(), StringT<wchar_t, char>(L"root"), shape), m_Points(std::move(points)) {}

    // Reads the pixels after the tree's drawing and before it is presented, while the OpenGL
    // context is still current.
    TSRESULT DrawAfterChildren(const RCPtr<LRenderer>& renderer) override {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        glReadBuffer(GL_BACK);
        m_Pixels.clear();
        for (const POINT& point : m_Points) {
            // The four bytes are read in memory order: red 255, 0, 0, alpha 255 reads as
            // 0xFF0000FF on a little-endian machine.
            uint32_t pixel = 0;  // bytes red, green, blue, alpha
            // OpenGL numbers rows from the bottom, so the client y is flipped. For example, y = 20
            // in a 100-high viewport reads row 79.
            glReadPixels(point.x, viewport[3] - 1 - point.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
            m_Pixels.push_back(pixel);
        }
        return TestControl::DrawAfterChildren(renderer);
    }

    std::vector<POINT> m_Points;
    std::vector<uint32_t> m_Pixels;
};

TEST_F(NativeWindow, TheTreeReachesTheWindowThroughOpenGL) {
    // Error boxes the OpenGL renderer raises are caught instead of shown, and the test expects
    // none.
    test::BoxCatcher boxes;
    OSWindow* window = OpenWithNewRenderer(RendererTypeOpenGL);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->GetRootWindow()->GetRenderer()->GetRendererType(), RendererTypeOpenGL);
    RCPtr<GLPixelProbe> probe(new GLPixelProbe(Filled(0xFFFFFFFF), {{30, 20}, {100, 50}, {19, 20}, {70, 40}}));
    m_Root = probe;
    TestControlShape red = Filled(0xFFFF0000);
    red.m_Rect = {20, 10, 50, 30};
    TestControl::Make(m_Root, L"red", red);
    window->GetRootWindow()->SetRootControl(m_Root);
    UpdateWindow(window->m_hWnd);
    EXPECT_EQ(probe->m_Pixels, (std::vector<uint32_t>{0xFF0000FFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}))
        << "red inside the child only, white elsewhere";
    // The window, and with it the renderer, is destroyed while the catcher still exists, so boxes
    // raised during teardown are caught too.
    window->DestroyWindow();  // the renderer goes while its error boxes are still caught
    EXPECT_TRUE(boxes.m_Boxes.empty());
}

TEST_F(NativeWindow, OnlyAWindowGivenANewRendererRunsTheIdleTimer) {
    OSWindow* attached = Open(m_Renderer, false);
    ASSERT_NE(attached, nullptr);
    // KillTimer returns false when the window has no timer 1. This both checks and stops the
    // timer: a window that was only given a renderer has none.
    EXPECT_FALSE(KillTimer(attached->m_hWnd, 1));

    OSWindow* created = new OSWindow();
    ASSERT_TRUE(created->CreateEx(0, L"TSFrameworkWindow", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    created->SetDeleteWhenDestroyed();
    m_Windows.push_back(created->m_hWnd);
    // A type the renderer refuses throws before the timer is started.
    EXPECT_THROW(created->CreateRenderer(99), std::exception);
    EXPECT_FALSE(KillTimer(created->m_hWnd, 1)) << "no renderer, no timer";
    ASSERT_EQ(created->CreateRenderer(RendererTypeNull), S_OK);
    // A renderer that was created starts the idle timer; KillTimer finds it and stops it.
    EXPECT_TRUE(KillTimer(created->m_hWnd, 1));
}

}  // namespace
}  // namespace TS
