/*
 * Drives CWinApp::Run through ScriptedApp, whose OnIdle records every idle count and then runs a
 * script the test sets, and whose pump notices one thread timer. Each test empties the thread's
 * queue before and after it runs, so a quit posted when an earlier main window was destroyed
 * cannot end the next loop. The tests cover how Run ends, which messages restart idle counting, an
 * exception thrown by a handler, WM_KICKIDLE, and how AfxWinInit, AfxGetApp and AfxGetThread bind
 * the application.
 */
#include "MfcTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

using mfc_test::TestWnd;

namespace {

// An application whose idle passes and pump a test scripts.
class ScriptedApp : public CWinApp {
public:
    std::function<BOOL(LONG)> onIdle = [](LONG) { return FALSE; };
    std::function<int()> onExit;
    std::vector<LONG> idleCounts;
    UINT_PTR watchedTimer = 0;
    bool watchedTimerFired = false;

    BOOL OnIdle(LONG count) override {
        idleCounts.push_back(count);
        return onIdle(count);
    }
    // When the pumped message is the watched thread timer (hwnd NULL), the timer is killed and its
    // firing recorded, so a 30 ms timer fires once. The watchedTimer != 0 check keeps an unset
    // timer id from matching.
    BOOL PumpMessage() override {
        BOOL more = CWinApp::PumpMessage();
        if (more && m_msgCur.message == WM_TIMER && m_msgCur.hwnd == NULL && m_msgCur.wParam == watchedTimer &&
            watchedTimer != 0) {
            KillTimer(NULL, watchedTimer);
            watchedTimerFired = true;
        }
        return more;
    }
    int ExitInstance() override { return onExit ? onExit() : CWinApp::ExitInstance(); }
};

class MessageLoop : public ::testing::Test {
protected:
    void SetUp() override { mfc_test::DrainQueue(); }
    void TearDown() override { mfc_test::DrainQueue(); }
};

// CWinApp::Run posts the quit before looping, so the first PeekMessage already finds a message
// waiting: no idle pass runs and the override's 17 is returned.
TEST_F(MessageLoop, WithoutAMainWindowRunEndsAtOnceThroughExitInstance) {
    ScriptedApp app;
    app.onExit = [] { return 17; };
    EXPECT_EQ(app.Run(), 17);
    EXPECT_TRUE(app.idleCounts.empty());
}

TEST_F(MessageLoop, TheQuitMessageEndsRunWithItsCode) {
    ScriptedApp app;
    TestWnd main;
    ASSERT_TRUE(main.CreatePlain());
    app.m_pMainWnd = &main;
    // The quit posted at count 2 is seen by the next PeekMessage, so count 3 never runs even
    // though OnIdle answered TRUE: {0, 1, 2}.
    app.onIdle = [](LONG count) {
        if (count == 2)
            PostQuitMessage(5);
        return TRUE;
    };
    EXPECT_EQ(app.Run(), 5);
    EXPECT_EQ(app.idleCounts, (std::vector<LONG>{0, 1, 2}));
}

TEST_F(MessageLoop, DestroyingTheMainWindowEndsRun) {
    ScriptedApp app;
    TestWnd main;
    ASSERT_TRUE(main.CreatePlain());
    app.m_pMainWnd = &main;
    // Destroying the main window posts a quit with code 0 and clears m_pMainWnd, which ends Run
    // with 0.
    app.onIdle = [&main](LONG) {
        main.DestroyWindow();
        return FALSE;
    };
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

// Idle passes 0 and 1 end a phase. At the end of the first phase the case's
// first message is posted; when the idle count restarts, its second message and
// a timer. A message that restarts idle processing starts the third phase at
// once; one that does not leaves the loop waiting for the timer.
TEST_F(MessageLoop, IdleRestartsAfterEveryMessageButPaintSystemTimerAndARepeatedMouseMove) {
    struct Case {
        const char* name;
        UINT first;
        UINT second;
        bool moveCursorBeforeSecond;
        bool restarts;
    } cases[] = {
        {"application message", WM_APP, WM_APP, false, true},
        {"timer", WM_APP, WM_TIMER, false, true},
        {"paint", WM_APP, WM_PAINT, false, false},
        {"system timer", WM_APP, WM_SYSTIMER, false, false},
        {"mouse move at the same place", WM_MOUSEMOVE, WM_MOUSEMOVE, false, false},
        {"mouse move at a new place", WM_MOUSEMOVE, WM_MOUSEMOVE, true, true},
        {"non-client move at the same place", WM_MOUSEMOVE, WM_NCMOUSEMOVE, false, true},
    };
    DWORD thread = GetCurrentThreadId();
    int place = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mfc_test::DrainQueue();  // the quit that the last case's main window posted when it went
        ScriptedApp app;
        TestWnd main;  // never shown: no real mouse message reaches this thread
        ASSERT_TRUE(main.CreatePlain());
        app.m_pMainWnd = &main;
        // The mouse-move state persists on the thread across cases, so moving the cursor keeps
        // each case's first posted move from repeating the previous case's last one. A posted
        // message carries the cursor position at posting time.
        SetCursorPos(700 + ++place * 3, 700);  // each case's first mouse move is at a new place
        int phase = 0;
        bool firedBeforeThirdPhase = false;
        app.onIdle = [&](LONG count) -> BOOL {
            // Each count 0 starts a new phase. On reaching phase 3, the check records whether the
            // timer had fired and the loop ends.
            if (count == 0 && ++phase == 3) {
                firedBeforeThirdPhase = app.watchedTimerFired;
                PostQuitMessage(0);
                return FALSE;
            }
            if (count == 1 && phase == 1)
                PostThreadMessageW(thread, c.first, 0, 0);
            if (count == 1 && phase == 2) {
                if (c.moveCursorBeforeSecond)
                    SetCursorPos(700 + ++place * 3, 700);
                PostThreadMessageW(thread, c.second, 0, 0);
                // When a restart is expected, the timer is 10 s, so it cannot be what starts phase
                // 3. Otherwise the 30 ms WM_TIMER is the first message that restarts idle
                // processing, so it fires before phase 3.
                app.watchedTimer = SetTimer(NULL, 0, c.restarts ? 10000 : 30, NULL);
            }
            // TRUE at count 0 and FALSE at count 1, so every phase is exactly counts 0 and 1,
            // giving {0, 1, 0, 1, 0}.
            return count < 1;
        };
        app.Run();
        EXPECT_EQ(app.idleCounts, (std::vector<LONG>{0, 1, 0, 1, 0}));
        EXPECT_EQ(firedBeforeThirdPhase, !c.restarts);
        // The 10 s timer is still alive and is killed, so it cannot reach a later case.
        if (!app.watchedTimerFired)
            KillTimer(NULL, app.watchedTimer);
    }
}

TEST_F(MessageLoop, AHandlerExceptionLeavesRunAndIsThrownOnce) {
    ScriptedApp app;
    TestWnd main;
    main.handlers[WM_APP] = [](TestWnd&, WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("handler"); };
    ASSERT_TRUE(main.CreatePlain());
    app.m_pMainWnd = &main;
    app.onIdle = [&main](LONG) {
        PostMessageW(main.m_hWnd, WM_APP, 0, 0);
        return FALSE;
    };
    // The second Run on the same object ends normally with 3, which shows the exception was not
    // left pending to be thrown again.
    EXPECT_THROW(app.Run(), std::runtime_error);

    app.onIdle = [](LONG) {
        PostQuitMessage(3);
        return FALSE;
    };
    EXPECT_EQ(app.Run(), 3);
}

TEST_F(MessageLoop, KickIdleIsPumpedButNeverDispatched) {
    ScriptedApp app;
    TestWnd main;
    ASSERT_TRUE(main.CreatePlain());
    app.m_pMainWnd = &main;
    // The quit is third in the queue, so Run pumps WM_KICKIDLE and WM_APP before it ends.
    PostMessageW(main.m_hWnd, WM_KICKIDLE, 0, 0);
    PostMessageW(main.m_hWnd, WM_APP, 0, 0);
    PostQuitMessage(0);
    app.Run();
    EXPECT_FALSE(mfc_test::Received(main, WM_KICKIDLE));
    EXPECT_TRUE(mfc_test::Received(main, WM_APP));
}

TEST(Application, AfxWinInitNamesTheApplicationAfterTheProgramFile) {
    wchar_t commandLine[] = L"-x";
    {
        CWinApp app;
        EXPECT_EQ(AfxGetApp(), &app);
        EXPECT_EQ(app.m_pszAppName, nullptr);
        ASSERT_TRUE(AfxWinInit(GetModuleHandleW(NULL), NULL, commandLine, SW_SHOWMINIMIZED));
        EXPECT_STREQ(app.m_pszAppName, L"platform_mfc_tests");
        EXPECT_STREQ(app.m_pszExeName, L"platform_mfc_tests");
        EXPECT_EQ(app.m_hInstance, GetModuleHandleW(NULL));
        EXPECT_EQ(app.m_lpCmdLine, commandLine);
        EXPECT_EQ(app.m_nCmdShow, SW_SHOWMINIMIZED);
        // An address that is no loaded module makes AfxWinInit fail.
        EXPECT_FALSE(AfxWinInit(reinterpret_cast<HINSTANCE>(0x1230), NULL, commandLine, SW_SHOW));
    }
    // Destroying the application unregisters it, so a later CWinApp can become the application.
    EXPECT_EQ(AfxGetApp(), nullptr);
    CWinApp named(L"Given");
    ASSERT_TRUE(AfxWinInit(GetModuleHandleW(NULL), NULL, commandLine, SW_SHOW));
    EXPECT_STREQ(named.m_pszAppName, L"Given");
}

TEST(Application, IsTheThreadObjectOnlyOnItsOwnThread) {
    CWinThread* here = nullptr;
    // The value starts non-null so that the check proves the other thread wrote null: the
    // application is visible from any thread, the thread object only on the thread that
    // constructed it.
    CWinThread* elsewhere = reinterpret_cast<CWinThread*>(1);
    CWinApp* appElsewhere = nullptr;
    {
        CWinApp app;
        here = AfxGetThread();
        std::thread([&] {
            elsewhere = AfxGetThread();
            appElsewhere = AfxGetApp();
        }).join();
        EXPECT_EQ(here, &app);
        EXPECT_EQ(appElsewhere, &app);
    }
    EXPECT_EQ(elsewhere, nullptr);
    EXPECT_EQ(AfxGetThread(), nullptr);
}

}  // namespace
