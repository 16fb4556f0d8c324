// Windows bound to their CWnd objects: creation through a CBT hook that binds and
// subclasses the new window before its first message, the one window procedure,
// and the end of a window's life.
#include "MfcState.h"

// Gives the window procedure's helpers access to CWnd's saved class procedure.
struct CWndAccess {
    static WNDPROC& SuperProc(CWnd& wnd) { return wnd.m_SuperProc; }
};

namespace mfc {
namespace {

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The input method's own windows can be created inside another window's creation;
// they are never the window being created.
bool IsInputMethodWindow(HWND hwnd) {
    if (GetClassLongPtrW(hwnd, GCL_STYLE) & CS_IME)
        return true;
    wchar_t name[8];
    // Eight characters hold "IME" plus its terminator, so longer class names are cut and compare
    // unequal.
    return GetClassNameW(hwnd, name, 8) > 0 && lstrcmpiW(name, L"IME") == 0;
}

// Maps the handle to the object, sets m_hWnd, and subclasses the window with WindowProcedure. The
// previous procedure is saved unless it was already WindowProcedure; saving it then would make
// DefWindowProc call back into the object.
void Bind(CWnd& wnd, HWND hwnd) {
    CurrentThreadState().windows[hwnd] = &wnd;
    wnd.m_hWnd = hwnd;
    WNDPROC previous =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProcedure)));
    if (previous != &WindowProcedure)
        CWndAccess::SuperProc(wnd) = previous;
}

void Unbind(CWnd& wnd) {
    HWND hwnd = wnd.m_hWnd;
    CurrentThreadState().windows.erase(hwnd);
    WNDPROC super = CWndAccess::SuperProc(wnd);
    // The saved procedure is put back only if nothing subclassed the window after it.
    if (super != nullptr && reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) == &WindowProcedure)
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
    wnd.m_hWnd = NULL;
}

LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam) {
    ThreadState& state = CurrentThreadState();
    HWND hwnd = reinterpret_cast<HWND>(wParam);
    // The pending object is taken at the first created window that is not an input method window.
    // Windows created later, such as children made from its handlers, are left unbound.
    if (code == HCBT_CREATEWND && state.windowBeingCreated != nullptr && !IsInputMethodWindow(hwnd)) {
        CWnd* wnd = state.windowBeingCreated;
        state.windowBeingCreated = nullptr;
        Bind(*wnd, hwnd);
    }
    return CallNextHookEx(state.creationHook, code, wParam, lParam);
}

// Hooks the thread's window creation for one CreateEx; nests.
class CreationScope {
public:
    // Only the outermost scope installs the thread's CBT hook; inner CreateEx calls reuse it and
    // restore the outer object being created.
    explicit CreationScope(CWnd& wnd) : m_State(CurrentThreadState()), m_Outer(m_State.windowBeingCreated) {
        if (m_State.creationDepth++ == 0)
            m_State.creationHook = SetWindowsHookExW(WH_CBT, &CreationHook, NULL, GetCurrentThreadId());
        m_State.windowBeingCreated = &wnd;
    }
    ~CreationScope() {
        m_State.windowBeingCreated = m_Outer;
        if (--m_State.creationDepth == 0 && m_State.creationHook != NULL) {
            UnhookWindowsHookEx(m_State.creationHook);
            m_State.creationHook = NULL;
        }
    }
    bool Hooked() const { return m_State.creationHook != NULL; }

private:
    ThreadState& m_State;
    CWnd* m_Outer;
};

// FALSE for WM_NCCREATE and -1 for WM_CREATE make CreateWindowEx fail after a throwing handler.
LRESULT ResultAfterException(HWND hwnd, UINT message) {
    switch (message) {
        case WM_NCCREATE:
            return FALSE;
        case WM_CREATE:
            return -1;
        case WM_PAINT:
            ValidateRect(hwnd, NULL);  // or the paint comes back at once, forever
            return 0;
        default:
            return 0;
    }
}

// Only the first exception is kept; later ones are dropped until RethrowPending clears it.
template <class F>
void HoldExceptions(ThreadState& state, F&& f) {
    try {
        f();
    } catch (...) {
        if (!state.pending)
            state.pending = std::current_exception();
    }
}

// After WM_NCDESTROY: the object lets go of the window and hears of it last.
void EndOfWindow(ThreadState& state, CWnd& wnd) {
    // Destroying the thread's main window ends its message loop with exit code 0.
    CWinThread* thread = AfxGetThread();
    if (thread != nullptr && thread->m_pMainWnd == &wnd) {
        thread->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    Unbind(wnd);
    // PostNcDestroy runs after Unbind, so it may delete the object.
    HoldExceptions(state, [&] { wnd.PostNcDestroy(); });
}

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    ThreadState& state = CurrentThreadState();
    auto found = state.windows.find(hwnd);
    if (found == state.windows.end())
        return DefWindowProcW(hwnd, message, wParam, lParam);
    CWnd* wnd = found->second;

    // Saves the outer message so a nested send leaves Default pointing at the right message once
    // it returns.
    MSG outer = state.handling;
    state.handling = MSG{hwnd, message, wParam, lParam, 0, {}};
    LRESULT result = 0;
    try {
        result = wnd->WindowProc(message, wParam, lParam);
    } catch (...) {
        if (!state.pending)
            state.pending = std::current_exception();
        result = ResultAfterException(hwnd, message);
    }
    if (message == WM_NCDESTROY) {
        // Unless a handler already deleted the object (its destructor unbinds it).
        found = state.windows.find(hwnd);
        if (found != state.windows.end() && found->second == wnd)
            EndOfWindow(state, *wnd);
    }
    state.handling = outer;
    return result;
}

}  // namespace
}  // namespace mfc

CWnd::CWnd() : m_hWnd(NULL), m_nFlags(0), m_nModalResult(-1), m_SuperProc(nullptr), m_ModalAlive(nullptr) {}

// Tells a running modal loop the object is gone before the window is destroyed.
CWnd::~CWnd() {
    if (m_ModalAlive != nullptr)
        *m_ModalAlive = false;
    if (m_hWnd != NULL) {
        // WM_NCDESTROY unbinds the window; a window of another thread is only let go.
        if (!::DestroyWindow(m_hWnd) && m_hWnd != NULL)
            mfc::Unbind(*this);
    }
}

DWORD CWnd::GetStyle() const {
    return m_hWnd != NULL ? static_cast<DWORD>(GetWindowLongW(m_hWnd, GWL_STYLE)) : 0;
}

DWORD CWnd::GetExStyle() const {
    return m_hWnd != NULL ? static_cast<DWORD>(GetWindowLongW(m_hWnd, GWL_EXSTYLE)) : 0;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
    if (m_hWnd != NULL)
        return FALSE;
    CREATESTRUCTW cs{};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = lpszClassName;
    cs.lpszName = lpszWindowName;
    cs.style = static_cast<LONG>(dwStyle);
    cs.x = x;
    cs.y = y;
    cs.cx = nWidth;
    cs.cy = nHeight;
    cs.hwndParent = hWndParent;
    cs.hMenu = nIDorHMenu;
    cs.hInstance = mfc::ApplicationInstance();
    cs.lpCreateParams = lpParam;
    // A refused creation still ends with PostNcDestroy, as a destroyed window would.
    if (!PreCreateWindow(cs)) {
        PostNcDestroy();
        return FALSE;
    }

    mfc::ThreadState& state = mfc::CurrentThreadState();
    HWND hwnd = NULL;
    {
        mfc::CreationScope scope(*this);
        // Without the hook the window could not be bound before its first message, so creation is
        // not attempted.
        if (!scope.Hooked())
            return FALSE;
        hwnd = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx,
                               cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    }
    // From here the object may be gone: a failed creation ran WM_NCDESTROY and so PostNcDestroy.
    if (hwnd == NULL) {
        mfc::RethrowPending();
        return FALSE;
    }
    // A creation handler threw but the window exists; it is destroyed before the exception reaches
    // the caller.
    if (state.pending) {
        ::DestroyWindow(hwnd);
        mfc::RethrowPending();
    }
    if (state.windows.count(hwnd) == 0) {
        // Never bound (another hook refused to let us see it): no half-made object.
        ::DestroyWindow(hwnd);
        return FALSE;
    }
    return TRUE;
}

// After the call this object may be deleted, so only the saved result is returned.
BOOL CWnd::DestroyWindow() {
    if (m_hWnd == NULL)
        return FALSE;
    BOOL destroyed = ::DestroyWindow(m_hWnd);  // may delete this object
    mfc::RethrowPending();
    return destroyed;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (cs.lpszClass == NULL)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursorW(NULL, IDC_ARROW));
    return TRUE;
}

void CWnd::PostNcDestroy() {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd == NULL)
        return 0;
    if (m_SuperProc != nullptr)
        return CallWindowProcW(m_SuperProc, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Repeats the message the window procedure is handling now, using the state saved there.
LRESULT CWnd::Default() {
    const MSG& handling = mfc::CurrentThreadState().handling;
    return DefWindowProc(handling.message, handling.wParam, handling.lParam);
}

// adjustBorder leaves the client edge out of the frame. adjustOutside adds the width of a vertical
// scroll bar and the height of a horizontal one, for each such style the window has.
void CWnd::CalcWindowRect(LPRECT lpClientRect, UINT nAdjustType) {
    DWORD exStyle = GetExStyle();
    DWORD style = GetStyle();
    if (nAdjustType == adjustBorder)
        exStyle &= ~static_cast<DWORD>(WS_EX_CLIENTEDGE);
    ::AdjustWindowRectEx(lpClientRect, style, FALSE, exStyle);
    if (nAdjustType == adjustOutside) {
        if (style & WS_VSCROLL)
            lpClientRect->right += GetSystemMetrics(SM_CXVSCROLL);
        if (style & WS_HSCROLL)
            lpClientRect->bottom += GetSystemMetrics(SM_CYHSCROLL);
    }
}

void CWnd::BeginModalState() {
    if (m_hWnd != NULL)
        ::EnableWindow(m_hWnd, FALSE);
}

void CWnd::EndModalState() {
    if (m_hWnd != NULL)
        ::EnableWindow(m_hWnd, TRUE);
}
