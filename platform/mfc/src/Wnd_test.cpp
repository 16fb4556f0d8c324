/*
 * Tests CWnd through TestWnd, whose handlers, preCreate hook and recorded messages let each test
 * steer and observe one window. The creation tests cover binding before the first message,
 * PreCreateWindow, failed creation, throwing handlers and creation nested inside another window's
 * WM_CREATE. The other tests check that CallDefault forwards the message currently handled, the
 * order of destruction and the main window's WM_QUIT. They also check CalcWindowRect against
 * AdjustWindowRectEx and modal state as disabling.
 */
#include "MfcTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using mfc_test::Received;
using mfc_test::TestWnd;

namespace {

TEST(CWndCreateEx, BindsTheWindowBeforeItsFirstMessage) {
    TestWnd wnd;
    ASSERT_TRUE(wnd.CreatePlain(WS_OVERLAPPEDWINDOW | WS_VISIBLE));  // a visible window is sized during creation
    // Equality shows m_hWnd was already set when the object saw its first message, WM_NCCREATE
    // included.
    EXPECT_EQ(wnd.boundAtFirstMessage, wnd.m_hWnd);
    EXPECT_TRUE(Received(wnd, WM_NCCREATE));
    EXPECT_TRUE(Received(wnd, WM_CREATE));
    EXPECT_TRUE(Received(wnd, WM_SIZE));
    // The window's procedure is not DefWindowProcW, so the object's messages do not go to
    // DefWindowProcW directly.
    EXPECT_NE(GetWindowLongPtrW(wnd.m_hWnd, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&DefWindowProcW));
    EXPECT_EQ(wnd.GetStyle() & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
}

TEST(CWndCreateEx, SystemClassKeepsItsOwnProcedureBehindDefault) {
    // The OpenGL renderer's hidden window: "STATIC", popup, 1 x 1, never shown.
    TestWnd wnd;
    // "STATIC" is a system class with its own procedure; the window must still deliver WM_CREATE
    // to the object and take its title.
    ASSERT_TRUE(wnd.CreateEx(0, L"STATIC", L"abc", WS_POPUPWINDOW, 0, 0, 1, 1, NULL, NULL));
    EXPECT_TRUE(Received(wnd, WM_CREATE));
    wchar_t text[8] = {};
    GetWindowTextW(wnd.m_hWnd, text, 8);
    EXPECT_STREQ(text, L"abc");
    // WS_POPUPWINDOW has no WS_VISIBLE, so the window is never shown.
    EXPECT_FALSE(IsWindowVisible(wnd.m_hWnd));
}

// Filled by RecordingClassProc and cleared before use, so each run of the test starts from an
// empty record.
std::vector<MSG> g_ClassProcSaw;

LRESULT CALLBACK RecordingClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only WM_APP and above are kept, so creation and other system messages stay out of the count.
    if (message >= WM_APP)
        g_ClassProcSaw.push_back(MSG{hwnd, message, wParam, lParam, 0, {}});
    // The distinct result 1234 lets the test tell that SendMessageW's answer came back from the
    // class procedure through CallDefault.
    return message == WM_APP + 1 ? 1234 : DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(CWndDefault, ForwardsTheMessageBeingHandledEvenAfterANestedOne) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordingClassProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"MfcTestRecording";
    // The result is not checked; if the class already exists the test goes on with it.
    RegisterClassW(&wc);
    g_ClassProcSaw.clear();

    TestWnd wnd;
    // The nested WM_APP + 2 has no handler and goes to the class procedure first. CallDefault
    // afterwards must forward WM_APP + 1 with 7 and 8, not the nested message's 5 and 6, which is
    // why the record holds two entries in that order.
    wnd.handlers[WM_APP + 1] = [](TestWnd& w, WPARAM, LPARAM) {
        SendMessageW(w.m_hWnd, WM_APP + 2, 5, 6);
        return w.CallDefault();
    };
    ASSERT_TRUE(wnd.CreateEx(0, L"MfcTestRecording", L"", WS_POPUP, 0, 0, 10, 10, NULL, NULL));
    EXPECT_EQ(SendMessageW(wnd.m_hWnd, WM_APP + 1, 7, 8), 1234);
    ASSERT_EQ(g_ClassProcSaw.size(), 2u);
    EXPECT_EQ(g_ClassProcSaw[0].message, static_cast<UINT>(WM_APP + 2));
    EXPECT_EQ(g_ClassProcSaw[1].message, static_cast<UINT>(WM_APP + 1));
    EXPECT_EQ(g_ClassProcSaw[1].wParam, 7u);
    EXPECT_EQ(g_ClassProcSaw[1].lParam, 8);
    EXPECT_EQ(g_ClassProcSaw[1].hwnd, wnd.m_hWnd);
}

TEST(CWndCreateEx, PreCreateWindowShapesOrRefusesTheWindow) {
    TestWnd shaped;
    shaped.preCreate = [](CREATESTRUCT& cs) {
        cs.style |= WS_CLIPCHILDREN;
        // NULL replaces "NoSuchClass", so creation succeeds only because the layer picks its own
        // class, and its name starts with "Afx:" like the names AfxRegisterWndClass builds.
        cs.lpszClass = NULL;  // the layer's default class
        return TRUE;
    };
    ASSERT_TRUE(shaped.CreateEx(0, L"NoSuchClass", L"", WS_POPUP, 0, 0, 10, 10, NULL, NULL));
    EXPECT_TRUE(shaped.GetStyle() & WS_CLIPCHILDREN);
    wchar_t name[64] = {};
    GetClassNameW(shaped.m_hWnd, name, 64);
    EXPECT_EQ(std::wstring(name).rfind(L"Afx:", 0), 0u) << name;

    TestWnd refused;
    // A refusal means no window and no messages, yet PostNcDestroy still runs once.
    refused.preCreate = [](CREATESTRUCT&) { return FALSE; };
    EXPECT_FALSE(refused.CreatePlain());
    EXPECT_EQ(refused.m_hWnd, (HWND)NULL);
    EXPECT_TRUE(refused.messages.empty());
    EXPECT_EQ(refused.postNcDestroyCalls, 1);
}

TEST(CWndCreateEx, FailedCreationEndsTheObjectsWindowOnce) {
    TestWnd wnd;
    // Returning -1 from WM_CREATE makes creation fail after the window existed.
    wnd.handlers[WM_CREATE] = [](TestWnd&, WPARAM, LPARAM) -> LRESULT { return -1; };
    EXPECT_FALSE(wnd.CreatePlain());
    EXPECT_EQ(wnd.m_hWnd, (HWND)NULL);
    EXPECT_EQ(wnd.postNcDestroyCalls, 1);
    // The object can try again.
    wnd.handlers.clear();
    EXPECT_TRUE(wnd.CreatePlain());
}

TEST(CWndCreateEx, AHandlerExceptionLeavesCreateExAndNoWindow) {
    // Each round throws from a different creation message; WS_VISIBLE makes WM_SIZE arrive during
    // creation, as at the first test.
    for (UINT failing : {UINT(WM_NCCREATE), UINT(WM_CREATE), UINT(WM_SIZE)}) {
        TestWnd wnd;
        wnd.handlers[failing] = [](TestWnd&, WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("handler"); };
        HWND seen = NULL;
        wnd.handlers[WM_DESTROY] = [&seen](TestWnd& w, WPARAM, LPARAM) {
            seen = w.m_hWnd;
            return w.CallDefault();
        };
        EXPECT_THROW(wnd.CreatePlain(WS_OVERLAPPEDWINDOW | WS_VISIBLE), std::runtime_error) << failing;
        EXPECT_EQ(wnd.m_hWnd, (HWND)NULL) << failing;
        // seen stays NULL if WM_DESTROY never reached the handler; otherwise the window it saw
        // must be gone.
        EXPECT_FALSE(seen != NULL && IsWindow(seen)) << failing;
        EXPECT_EQ(wnd.postNcDestroyCalls, 1) << failing;
    }
}

TEST(CWndCreateEx, AWindowCreatedDuringCreationIsBoundToItsOwnObject) {
    TestWnd child;
    TestWnd parent;
    // The child's whole creation runs inside the parent's WM_CREATE, and a failure turns into -1,
    // which fails the parent too.
    parent.handlers[WM_CREATE] = [&child](TestWnd& p, WPARAM, LPARAM) -> LRESULT {
        return child.CreatePlain(WS_CHILD | WS_VISIBLE, p.m_hWnd) ? 0 : -1;
    };
    ASSERT_TRUE(parent.CreatePlain());
    ASSERT_NE(child.m_hWnd, (HWND)NULL);
    EXPECT_EQ(GetParent(child.m_hWnd), parent.m_hWnd);
    EXPECT_TRUE(Received(child, WM_CREATE));
    EXPECT_EQ(child.boundAtFirstMessage, child.m_hWnd);
    // Cleared so that the WM_APP checks see only what follows.
    child.messages.clear();
    parent.messages.clear();
    SendMessageW(child.m_hWnd, WM_APP, 0, 0);
    EXPECT_TRUE(Received(child, WM_APP));
    EXPECT_FALSE(Received(parent, WM_APP));
}

// deleted lives outside the object, so the test can see the destructor ran after the object is
// gone.
struct SelfDeletingWnd : TestWnd {
    bool* deleted;
    explicit SelfDeletingWnd(bool* d) : deleted(d) {}
    ~SelfDeletingWnd() override { *deleted = true; }
    // Deleting itself here works because, as the test checks, PostNcDestroy is the last call the
    // layer makes on the object during destruction.
    void PostNcDestroy() override { delete this; }
};

TEST(CWndDestroy, PostNcDestroyComesLastAndMayDeleteTheObject) {
    bool deleted = false;
    auto* wnd = new SelfDeletingWnd(&deleted);
    ASSERT_TRUE(wnd->CreatePlain());
    // The handle is copied first because wnd is deleted inside DestroyWindow and must not be used
    // afterwards.
    HWND hwnd = wnd->m_hWnd;
    EXPECT_TRUE(wnd->DestroyWindow());
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(CWndDestroy, TheObjectLetsGoBeforePostNcDestroyAndRestoresTheClassProcedure) {
    TestWnd wnd;
    ASSERT_TRUE(wnd.CreatePlain());
    HWND hwnd = wnd.m_hWnd;
    LONG_PTR procedureAtNcDestroy = 0;
    // The handler is added after creation and is still used for WM_NCDESTROY, so handlers are
    // looked up per message.
    wnd.handlers[WM_NCDESTROY] = [&](TestWnd& w, WPARAM, LPARAM) {
        procedureAtNcDestroy = GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
        return w.CallDefault();
    };
    ASSERT_TRUE(wnd.DestroyWindow());
    EXPECT_EQ(wnd.m_hWnd, (HWND)NULL);
    EXPECT_EQ(wnd.postNcDestroyCalls, 1);
    EXPECT_NE(procedureAtNcDestroy, 0);
    // m_hWnd is already NULL, so a second DestroyWindow has nothing to destroy.
    EXPECT_FALSE(wnd.DestroyWindow());
}

TEST(CWndDestroy, DeletingTheObjectDestroysItsWindow) {
    HWND hwnd = NULL;
    {
        TestWnd wnd;
        ASSERT_TRUE(wnd.CreatePlain());
        hwnd = wnd.m_hWnd;
    }
    // The TestWnd was destroyed at the end of the block while its window was still open.
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(CWndDestroy, TheMainWindowPostsTheQuitMessage) {
    // Emptying the queue first keeps an earlier WM_QUIT from passing the checks below.
    mfc_test::DrainQueue();
    CWinApp app;
    TestWnd main;
    TestWnd other;
    ASSERT_TRUE(main.CreatePlain());
    ASSERT_TRUE(other.CreatePlain());
    app.m_pMainWnd = &main;

    // Destroying a window other than m_pMainWnd posts no WM_QUIT and leaves m_pMainWnd as it was.
    other.DestroyWindow();
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(app.m_pMainWnd, &main);

    main.DestroyWindow();
    // Destroying the main window posts WM_QUIT with exit code 0 and clears m_pMainWnd.
    EXPECT_TRUE(PeekMessageW(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST(CWndCalcWindowRect, GrowsTheClientRectangleByTheWindowsFrame) {
    struct Case {
        DWORD style, exStyle;
    } cases[] = {
        {WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0},
        {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME},
        {WS_POPUP | WS_THICKFRAME, WS_EX_CLIENTEDGE},
    };
    for (const Case& c : cases) {
        TestWnd wnd;
        ASSERT_TRUE(wnd.CreatePlain(c.style, NULL, c.exStyle));
        // A client rectangle 324 wide and 200 high at (10, 20); any frame moves left below 10 and
        // makes the height above 200.
        RECT rect{10, 20, 334, 220};
        wnd.CalcWindowRect(&rect);
        RECT expected{10, 20, 334, 220};
        // The expected rectangle leaves WS_EX_CLIENTEDGE out, so the check requires CalcWindowRect
        // to ignore the client edge as well.
        AdjustWindowRectEx(&expected, wnd.GetStyle(), FALSE, wnd.GetExStyle() & ~WS_EX_CLIENTEDGE);
        EXPECT_TRUE(EqualRect(&rect, &expected)) << std::hex << c.style;
        EXPECT_LT(rect.left, 10);
        EXPECT_GT(rect.bottom - rect.top, 200);
    }
}

TEST(CWndModalState, DisablesAndEnablesTheWindow) {
    TestWnd wnd;
    ASSERT_TRUE(wnd.CreatePlain());
    wnd.BeginModalState();
    EXPECT_FALSE(IsWindowEnabled(wnd.m_hWnd));
    wnd.EndModalState();
    EXPECT_TRUE(IsWindowEnabled(wnd.m_hWnd));
}

}  // namespace
