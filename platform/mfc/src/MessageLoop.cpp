// The thread's message pump and MFC's idle rules, shared by CWinThread::Run and
// CWnd::RunModalLoop, and the per-thread state.
#include "MfcState.h"

namespace mfc {

// Created on each thread's first call. It holds the pending handler exception, the last mouse
// move, and the message slot used when the thread has no thread object.
ThreadState& CurrentThreadState() {
    thread_local ThreadState state;
    return state;
}

void RethrowPending() {
    ThreadState& state = CurrentThreadState();
    // The held exception is cleared before it is thrown, so it surfaces once and the next call
    // finds nothing.
    if (state.pending) {
        std::exception_ptr pending = state.pending;
        state.pending = nullptr;
        std::rethrow_exception(pending);
    }
}

HINSTANCE ApplicationInstance() {
    CWinApp* app = AfxGetApp();
    // Falls back to the program's own module when there is no application or AfxWinInit has not
    // yet set the instance.
    return app != nullptr && app->m_hInstance != NULL ? app->m_hInstance : GetModuleHandleW(NULL);
}

bool PumpInto(MSG& msg) {
    // 0 is WM_QUIT; -1 (an invalid window filter) cannot happen with no filter.
    if (GetMessageW(&msg, NULL, 0, 0) <= 0)
        return false;
    if (msg.message != WM_KICKIDLE) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Throws here, after DispatchMessageW has returned to this layer, an exception that a handler
    // raised during dispatch.
    RethrowPending();
    return true;
}

BOOL PumpMessage() {
    CWinThread* thread = AfxGetThread();
    return thread != nullptr ? thread->PumpMessage() : PumpInto(CurrentThreadState().currentWithoutThread);
}

MSG& CurrentMessage() {
    CWinThread* thread = AfxGetThread();
    return thread != nullptr ? thread->m_msgCur : CurrentThreadState().currentWithoutThread;
}

bool IdleRule(const MSG& msg) {
    ThreadState& state = CurrentThreadState();
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
        // Every mouse move is recorded, so a move is repeated only against the one just before it,
        // with the same message and point. A WM_NCMOUSEMOVE after a WM_MOUSEMOVE at the same point
        // is not repeated.
        bool repeated = msg.message == state.lastMouseMessage && msg.pt.x == state.lastMousePoint.x &&
                        msg.pt.y == state.lastMousePoint.y;
        state.lastMouseMessage = msg.message;
        state.lastMousePoint = msg.pt;
        return !repeated;
    }
    return msg.message != WM_PAINT && msg.message != WM_SYSTIMER;
}

bool IsIdleMessage(MSG& msg) {
    CWinThread* thread = AfxGetThread();
    return thread != nullptr ? thread->IsIdleMessage(&msg) != FALSE : IdleRule(msg);
}

}  // namespace mfc

CWinThread::CWinThread() : m_pMainWnd(nullptr), m_msgCur{} {}

BOOL CWinThread::InitInstance() {
    return FALSE;
}

int CWinThread::Run() {
    bool idle = true;
    LONG idleCount = 0;
    MSG waiting;
    for (;;) {
        // OnIdle runs with counts 0, 1, 2, ... while the queue is empty, until it answers FALSE.
        // Waiting messages are then pumped, and any message that counts as idle turns idle
        // processing back on from count 0.
        while (idle && !PeekMessageW(&waiting, NULL, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idleCount++))
                idle = false;
        }
        do {
            if (!PumpMessage())
                return ExitInstance();
            if (IsIdleMessage(&m_msgCur)) {
                idle = true;
                idleCount = 0;
            }
        } while (PeekMessageW(&waiting, NULL, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinThread::PumpMessage() {
    return mfc::PumpInto(m_msgCur);
}

BOOL CWinThread::OnIdle(LONG lCount) {
    // No count of zero or more is negative, so the default ends idle processing after the first
    // pass.
    return lCount < 0;
}

BOOL CWinThread::IsIdleMessage(MSG* pMsg) {
    return mfc::IdleRule(*pMsg);
}

int CWinThread::ExitInstance() {
    // This is the WM_QUIT code, which PumpMessage left in m_msgCur when it took the quit.
    return static_cast<int>(m_msgCur.wParam);
}
