/*
 * Tests CWnd's modal loop against a visible owner and a hidden popup owned by it. Each test
 * scripts the popup's WM_KICKIDLE answers through OnKick and checks four things: the idle counts
 * the loop sent, when the popup became visible, what the owner got as WM_ENTERIDLE, and the loop's
 * result. Other cases cover how the loop ends: WM_QUIT, a destroyed window, a deleted object, a
 * thrown exception, and running nested inside CWinApp::Run with its overridden pump.
 */
#include "MfcTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using mfc_test::TestWnd;

namespace {

// A hidden popup owned by a visible window, away from the pointer.
class ModalLoop : public ::testing::Test {
protected:
    // Only the owner is created visible; the popup's hidden start is what makes the loop show it.
    TestWnd owner;
    TestWnd modal;
    // Each WM_KICKIDLE count in arrival order, with the popup's visibility recorded beside it.
    std::vector<LPARAM> kicks;
    std::vector<bool> visibleAtKick;

    void SetUp() override {
        mfc_test::DrainQueue();
        // Keeps the pointer away from both windows so no mouse move lands in the queue and starts
        // an extra idle phase.
        SetCursorPos(1000, 900);
        ASSERT_TRUE(owner.CreateEx(0, mfc_test::PlainClass(), L"owner", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0,
                                   200, 100, NULL, NULL));
        ASSERT_TRUE(modal.CreateEx(WS_EX_DLGMODALFRAME, mfc_test::PlainClass(), L"modal", WS_POPUP | WS_CAPTION, 20, 20,
                                   100, 60, owner.m_hWnd, NULL));
    }
    // Drains the queue so a quit or timer message left by one test cannot end the next test's
    // loop.
    void TearDown() override { mfc_test::DrainQueue(); }

    // Records each WM_KICKIDLE and answers with what the test decides.
    void OnKick(std::function<BOOL(LPARAM)> decide) {
        // The loop's idle sends must carry MSGF_DIALOGBOX as wParam; the decided value becomes the
        // "more idle work" answer.
        modal.handlers[WM_KICKIDLE] = [this, decide](TestWnd& w, WPARAM wParam, LPARAM count) -> LRESULT {
            EXPECT_EQ(wParam, static_cast<WPARAM>(MSGF_DIALOGBOX));
            kicks.push_back(count);
            visibleAtKick.push_back(IsWindowVisible(w.m_hWnd) != FALSE);
            return decide(count);
        };
    }
    int EnterIdleCount() const {
        int n = 0;
        for (UINT m : owner.messages)
            n += m == WM_ENTERIDLE;
        return n;
    }
};

// Trace: kicks 0 and 1 return TRUE, and kick 2 posts WM_APP and returns FALSE. Pumping WM_APP
// starts a new phase at count 0. That kick calls EndModalLoop(7), whose WM_NULL ends the idle
// pass, and the loop returns 7. This gives kicks {0,1,2,0} and one WM_ENTERIDLE per phase.
TEST_F(ModalLoop, KicksIdleWithItsCountShowsTheWindowAndEndsWithTheResult) {
    std::vector<LPARAM> enterIdle;
    owner.handlers[WM_ENTERIDLE] = [&](TestWnd& w, WPARAM wParam, LPARAM lParam) {
        EXPECT_EQ(wParam, static_cast<WPARAM>(MSGF_DIALOGBOX));
        enterIdle.push_back(lParam);
        return w.CallDefault();
    };
    int phase = 0;
    OnKick([&](LPARAM count) {
        if (count == 0 && ++phase == 2)
            modal.EndModalLoop(7);
        if (count == 2)
            PostMessageW(modal.m_hWnd, WM_APP, 0, 0);  // a message: a new idle phase
        return count < 2;
    });
    EXPECT_EQ(modal.RunModalLoop(), 7);
    EXPECT_EQ(kicks, (std::vector<LPARAM>{0, 1, 2, 0}));
    EXPECT_EQ(visibleAtKick, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(enterIdle,
              (std::vector<LPARAM>{reinterpret_cast<LPARAM>(modal.m_hWnd), reinterpret_cast<LPARAM>(modal.m_hWnd)}));
    EXPECT_TRUE(mfc_test::Received(modal, WM_APP));
    EXPECT_FALSE(modal.ContinueModal());
}

// The WM_SYSTIMER posted at the first kick must not restart the count. The loop then blocks until
// the 30 ms WM_TIMER, which does start a phase, so the second kick sees the timer already fired
// and both kicks report count 0.
TEST_F(ModalLoop, AMessageThatIsNoIdleMessageDoesNotRestartTheCount) {
    bool timerFired = false;
    modal.handlers[WM_TIMER] = [&](TestWnd& w, WPARAM, LPARAM) -> LRESULT {
        KillTimer(w.m_hWnd, 1);
        timerFired = true;
        return 0;
    };
    bool firedBeforeRestart = false;
    OnKick([&](LPARAM count) {
        if (kicks.size() == 1) {
            PostMessageW(modal.m_hWnd, WM_SYSTIMER, 0, 0);
            SetTimer(modal.m_hWnd, 1, 30, NULL);
            return FALSE;
        }
        firedBeforeRestart = timerFired;
        modal.EndModalLoop(1);
        return FALSE;
    });
    EXPECT_EQ(modal.RunModalLoop(), 1);
    EXPECT_TRUE(firedBeforeRestart);
    EXPECT_EQ(kicks, (std::vector<LPARAM>{0, 0}));
}

// Both messages are queued before the loop starts, so it goes straight to pumping. The system
// timer shows the popup before WM_APP is handled, and no idle pass ever runs.
TEST_F(ModalLoop, ASystemTimerShowsAHiddenWindowBeforeAnyIdlePass) {
    bool visibleAtSecond = false;
    modal.handlers[WM_APP] = [&](TestWnd& w, WPARAM, LPARAM) -> LRESULT {
        visibleAtSecond = IsWindowVisible(w.m_hWnd) != FALSE;
        w.EndModalLoop(2);
        return 0;
    };
    PostMessageW(modal.m_hWnd, WM_SYSTIMER, 0, 0);
    PostMessageW(modal.m_hWnd, WM_APP, 0, 0);
    EXPECT_EQ(modal.RunModalLoop(), 2);
    EXPECT_TRUE(visibleAtSecond);
    EXPECT_TRUE(kicks.empty());
}

// The loop swallows WM_QUIT from its pump, so it must post it again with the same exit code, 9,
// for an outer loop to see.
TEST_F(ModalLoop, TheQuitMessageIsPostedAgainAndTheResultIsMinusOne) {
    OnKick([](LPARAM) {
        PostQuitMessage(9);
        return FALSE;
    });
    EXPECT_EQ(modal.RunModalLoop(), -1);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 9u);
    EXPECT_FALSE(modal.ContinueModal());
}

// Destroying the window inside the idle send leaves m_hWnd NULL, and the loop returns
// m_nModalResult, still the constructor's -1.
TEST_F(ModalLoop, EndsWhenItsWindowIsDestroyedOrItsObjectDeleted) {
    OnKick([this](LPARAM) {
        modal.DestroyWindow();
        return TRUE;
    });
    EXPECT_EQ(modal.RunModalLoop(), -1);
    EXPECT_EQ(modal.RunModalLoop(), -1);  // no window: nothing to run

    // The object deletes itself while the loop is pumping; its destructor clears the scope's flag,
    // and the loop returns -1 without touching the object again.
    auto* doomed = new TestWnd;
    ASSERT_TRUE(doomed->CreatePlain(WS_POPUP));
    doomed->handlers[WM_KICKIDLE] = [](TestWnd& w, WPARAM, LPARAM) -> LRESULT {
        PostMessageW(w.m_hWnd, WM_APP, 0, 0);
        return FALSE;
    };
    doomed->handlers[WM_APP] = [](TestWnd& w, WPARAM, LPARAM) -> LRESULT {
        delete &w;
        return 0;
    };
    EXPECT_EQ(doomed->RunModalLoop(), -1);
}

// The exception thrown in the idle handler is held by the window procedure and rethrown by the
// loop. ModalScope's destructor still clears WF_CONTINUEMODAL.
TEST_F(ModalLoop, AHandlerExceptionLeavesTheLoopWithItsMarksCleared) {
    OnKick([](LPARAM) -> BOOL { throw std::runtime_error("idle"); });
    EXPECT_THROW(modal.RunModalLoop(), std::runtime_error);
    EXPECT_FALSE(modal.ContinueModal());
}

// The modal loop runs from inside the owner's WM_APP handler. Destroying the owner, the main
// window, posts the quit that ends app.Run with 0.
TEST_F(ModalLoop, RunsInsideTheApplicationsLoopAndUsesItsPump) {
    struct CountingApp : CWinApp {
        int pumped = 0;
        BOOL PumpMessage() override {
            ++pumped;
            return CWinApp::PumpMessage();
        }
    } app;
    app.m_pMainWnd = &owner;
    int result = 0;
    owner.handlers[WM_APP] = [&](TestWnd&, WPARAM, LPARAM) -> LRESULT {
        result = modal.RunModalLoop();
        owner.DestroyWindow();
        return 0;
    };
    OnKick([this](LPARAM) {
        PostMessageW(modal.m_hWnd, WM_CLOSE, 0, 0);
        return FALSE;
    });
    modal.handlers[WM_CLOSE] = [](TestWnd& w, WPARAM, LPARAM) -> LRESULT {
        w.EndModalLoop(4);
        return 0;
    };
    PostMessageW(owner.m_hWnd, WM_APP, 0, 0);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(result, 4);
    // The floor counts pumps made through the overridden CWinApp::PumpMessage, both by Run and by
    // the nested modal loop.
    EXPECT_GE(app.pumped, 3);  // the application's message, the modal one, the quit
}

}  // namespace
