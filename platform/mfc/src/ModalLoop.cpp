// CWnd's modal loop: idle steps through WM_KICKIDLE, messages until EndModalLoop.
#include "MfcState.h"

namespace {

// Tells the loop whether its object still exists, and clears the loop marks on
// every way out (a result, WM_QUIT, an exception) while it does.
class ModalScope {
public:
    // Points the object's slot at this scope's flag, so the object's destructor can report its
    // deletion. The previous slot value is kept so a nested loop on the same object hands the slot
    // back.
    ModalScope(bool*& slot, UINT& flags, UINT marks) : m_Slot(slot), m_Outer(slot), m_Flags(flags), m_Marks(marks) {
        m_Slot = &m_Alive;
        m_Flags |= marks;
    }
    // Once the flag is false the object has been destroyed, so its slot and flags must not be
    // written.
    ~ModalScope() {
        if (!m_Alive)
            return;
        m_Slot = m_Outer;
        m_Flags &= ~m_Marks;
    }
    bool Alive() const { return m_Alive; }

private:
    bool m_Alive = true;
    bool*& m_Slot;
    bool* m_Outer;
    UINT& m_Flags;
    UINT m_Marks;
};

void ShowNow(HWND hwnd) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
}

}  // namespace

// Alternates idle passes and message passes. While the queue is empty it sends WM_KICKIDLE with a
// rising count until the window answers 0. It then pumps until the queue is empty, and an idle
// message restarts the count at 0. After every send or pump it checks the object still exists,
// because a handler may have deleted it.
int CWnd::RunModalLoop(DWORD) {
    if (m_hWnd == NULL)
        return -1;
    ModalScope scope(m_ModalAlive, m_nFlags, WF_MODALLOOP | WF_CONTINUEMODAL);
    // A window that starts hidden is shown once, at its first idle pass or at an earlier
    // WM_SYSTIMER or WM_SYSKEYDOWN.
    bool showWhenIdle = (GetStyle() & WS_VISIBLE) == 0;
    HWND parent = ::GetParent(m_hWnd);
    bool idle = true;
    LONG idleCount = 0;
    MSG waiting;
    for (;;) {
        while (idle && !PeekMessageW(&waiting, NULL, 0, 0, PM_NOREMOVE)) {
            if (!scope.Alive())  // a message sent during the peek may have deleted it
                return -1;
            if (showWhenIdle) {
                ShowNow(m_hWnd);
                showWhenIdle = false;
            }
            // WM_ENTERIDLE goes to the parent once per idle phase, at count 0.
            if (parent != NULL && idleCount == 0)
                SendMessageW(parent, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(m_hWnd));
            if (!scope.Alive())
                return -1;
            LRESULT more = m_hWnd != NULL ? SendMessageW(m_hWnd, WM_KICKIDLE, MSGF_DIALOGBOX, idleCount++) : 0;
            // Handler exceptions are held by the window procedure and surface here; ModalScope
            // clears the loop marks on the way out.
            mfc::RethrowPending();
            if (!scope.Alive())
                return -1;
            if (m_hWnd == NULL)
                return m_nModalResult;
            if (!more)
                idle = false;
        }
        do {
            if (!mfc::PumpMessage()) {
                // Posts the quit again with its exit code so the loop outside this one also ends.
                PostQuitMessage(static_cast<int>(mfc::CurrentMessage().wParam));
                return -1;
            }
            if (!scope.Alive())
                return -1;
            const MSG& msg = mfc::CurrentMessage();
            if (showWhenIdle && m_hWnd != NULL && (msg.message == WM_SYSTIMER || msg.message == WM_SYSKEYDOWN)) {
                ShowNow(m_hWnd);
                showWhenIdle = false;
            }
            // EndModalLoop has cleared WF_CONTINUEMODAL, or the window is gone; either way the
            // result is whatever EndModalLoop stored.
            if (!ContinueModal() || m_hWnd == NULL)
                return m_nModalResult;
            if (mfc::IsIdleMessage(mfc::CurrentMessage())) {
                idle = true;
                idleCount = 0;
            }
        } while (PeekMessageW(&waiting, NULL, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWnd::ContinueModal() {
    return (m_nFlags & WF_CONTINUEMODAL) != 0;
}

// Stores the result even when no loop runs; only a running loop is woken.
void CWnd::EndModalLoop(int nResult) {
    m_nModalResult = nResult;
    if (m_nFlags & WF_CONTINUEMODAL) {
        m_nFlags &= ~static_cast<UINT>(WF_CONTINUEMODAL);
        // The posted WM_NULL lets a loop blocked in its pump return and see the cleared mark.
        if (m_hWnd != NULL)
            PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes a loop that waits for a message
    }
}
