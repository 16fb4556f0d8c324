#pragma once
// The part of MFC that the control panel builds on, on plain Win32 (Unicode only):
// the application and thread objects with MFC's idle loop, windows that are
// subclassed while they are created and reach their object through one window
// procedure, modal loops, window-class registration and profile storage in the
// current user's registry.
//
// Differences a caller must know:
// - No message maps: a window class overrides CWnd::WindowProc with a switch and
//   calls the base (or Default()) for what it does not handle.
// - An exception thrown by a message handler never unwinds through Win32: it is
//   held and thrown again when control is back in this layer, from the call that
//   dispatched or caused the message (CWinThread::PumpMessage and so Run,
//   CWnd::RunModalLoop, CWnd::CreateEx, CWnd::DestroyWindow); a message sent by a
//   direct Win32 call surfaces at the next of those. A handler that throws while
//   CreateEx creates the window makes CreateEx throw and leave no window (after
//   WM_NCDESTROY and PostNcDestroy).
// - Objects are bound to the thread that created their window; one CWinApp per process.
#ifndef UNICODE
#error "platform/mfc is built for Unicode only"
#endif
#include <windows.h>

#include <string>

// MFC's private messages that the program relies on.
#define WM_KICKIDLE 0x036A  // modal loop to its window: wParam MSGF_DIALOGBOX, lParam the idle count
#define WM_SYSTIMER 0x0118  // the system's caret timer; does not restart idle processing

// ---------------------------------------------------------------------------------------------
// Exceptions. MFC throws pointers: catch (CException* e) { ...; e->Delete(); }

class CException {
public:
    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
    virtual ~CException() = default;
    // Frees a heap-allocated exception; a static one (auto-delete off) stays.
    void Delete();
    // The message, cut to nMaxError characters with its terminator; FALSE when there is none.
    virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = NULL) const;

protected:
    BOOL m_bAutoDelete;
};

// A window class, a window or another system resource could not be had.
class CResourceException : public CException {
public:
    using CException::CException;
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = NULL) const override;
};

// Throws the process's one CResourceException (auto-delete off).
[[noreturn]] void AfxThrowResourceException();

// ---------------------------------------------------------------------------------------------
// Windows

class CWnd {
public:
    CWnd();
    // Destroys a window that still exists; its PostNcDestroy runs as CWnd's.
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    DWORD GetStyle() const;
    DWORD GetExStyle() const;

    // PreCreateWindow may change the CREATESTRUCT or refuse (then PostNcDestroy
    // runs and the result is FALSE). The window is bound to this object before
    // its first message, so WM_NCCREATE, WM_CREATE and WM_SIZE of creation reach
    // WindowProc, whatever procedure the class registered (DefWindowProcW, or a
    // system class's own, which Default() then calls).
    virtual BOOL CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, int x, int y,
                          int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = NULL);
    virtual BOOL DestroyWindow();
    // Default: a null class name becomes a class registered for CS_DBLCLKS,
    // CS_HREDRAW and CS_VREDRAW with the arrow cursor.
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    // Last call for the object after WM_NCDESTROY, when m_hWnd is already NULL;
    // a class whose objects delete themselves does it here. Default: nothing.
    virtual void PostNcDestroy();

    // Every message of the window. Default: the class's procedure.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The class's procedure for any message; 0 once the window is gone.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The class's procedure for the message being handled on this thread.
    LRESULT Default();

    enum AdjustType { adjustBorder = 0, adjustOutside = 1 };
    // Client rectangle in, window rectangle out, by the window's own styles;
    // adjustBorder leaves WS_EX_CLIENTEDGE out, adjustOutside adds the scroll bars.
    virtual void CalcWindowRect(LPRECT lpClientRect, UINT nAdjustType = adjustBorder);

    // Runs messages until EndModalLoop, and returns its result. While no message
    // waits: shows a hidden window once (SW_SHOWNORMAL, updated at once), sends
    // WM_ENTERIDLE to the parent when an idle phase starts, and WM_KICKIDLE with
    // the idle count (0, 1, 2, ...) to this window until it answers FALSE. Every
    // message but WM_PAINT, WM_SYSTIMER and a repeated mouse move starts a new
    // idle phase. WM_QUIT is posted again and the result is -1. The loop also
    // ends when the window is destroyed (result as set, else -1) or the object
    // deleted (-1). No flags are interpreted.
    virtual int RunModalLoop(DWORD dwFlags = 0);
    virtual BOOL ContinueModal();
    virtual void EndModalLoop(int nResult);

    // Default: disable and enable this window.
    virtual void BeginModalState();
    virtual void EndModalState();

protected:
    enum : UINT { WF_MODALLOOP = 0x0008, WF_CONTINUEMODAL = 0x0010 };
    UINT m_nFlags;
    int m_nModalResult;

private:
    friend struct CWndAccess;
    WNDPROC m_SuperProc;  // the class's procedure, replaced at creation
    bool* m_ModalAlive;   // cleared by the destructor while a modal loop runs
};

// ---------------------------------------------------------------------------------------------
// Application and thread

class CWinThread {
public:
    CWinThread();
    virtual ~CWinThread() = default;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Destroying this window posts the quit message (and clears the pointer).
    CWnd* m_pMainWnd;
    // The message the pump took last.
    MSG m_msgCur;

    virtual CWnd* GetMainWnd() { return m_pMainWnd; }
    // Default: FALSE.
    virtual BOOL InitInstance();
    // MFC's loop: OnIdle(0), OnIdle(1), ... while no message waits and OnIdle
    // answers TRUE; then messages while they wait. A message for which
    // IsIdleMessage holds restarts the idle count at 0. WM_QUIT: ExitInstance().
    virtual int Run();
    // One message: FALSE on WM_QUIT; WM_KICKIDLE is not dispatched.
    virtual BOOL PumpMessage();
    // Default: FALSE for every count of zero or more.
    virtual BOOL OnIdle(LONG lCount);
    // FALSE for WM_PAINT, WM_SYSTIMER and a mouse move (client or not) of the same
    // kind and at the same place as the one before it.
    virtual BOOL IsIdleMessage(MSG* pMsg);
    // Default: the quit message's code.
    virtual int ExitInstance();
};

class CWinApp : public CWinThread {
public:
    // Registers the object as the application and the constructing thread's
    // thread object. Without a name, AfxWinInit names it after the program file.
    explicit CWinApp(LPCTSTR lpszAppName = NULL);
    ~CWinApp() override;

    HINSTANCE m_hInstance;
    LPTSTR m_lpCmdLine;
    int m_nCmdShow;
    LPCTSTR m_pszAppName;      // null until named
    LPCTSTR m_pszExeName;      // program file name without folder and extension; set by AfxWinInit
    LPCTSTR m_pszRegistryKey;  // company key of SetRegistryKey; null before
    LPCTSTR m_pszProfileName;  // application key under it

    // Default: TRUE.
    virtual BOOL InitApplication();
    BOOL InitInstance() override;  // TRUE
    // Without a main window, posts the quit message first.
    int Run() override;
    // Default: one more pass after count 0.
    BOOL OnIdle(LONG lCount) override;

    // Profile storage moves to HKEY_CURRENT_USER\Software\<key>\<application name>;
    // each section is a key under it. Before this call nothing is stored.
    void SetRegistryKey(LPCTSTR lpszRegistryKey);
    // TRUE with a copy of a REG_BINARY value that the caller frees with delete[];
    // FALSE with null and 0 when the value is missing or of another type.
    BOOL GetProfileBinary(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPBYTE* ppData, UINT* pBytes);
    BOOL WriteProfileBinary(LPCTSTR lpszSection, LPCTSTR lpszEntry, LPBYTE pData, UINT nBytes);

private:
    friend BOOL AfxWinInit(HINSTANCE, HINSTANCE, LPTSTR, int);
    void SetName(std::wstring& field, LPCTSTR& pointer, const std::wstring& value);
    std::wstring m_AppName, m_ExeName, m_RegistryKey, m_ProfileName;
};

// Binds the application object to the program: instance, command line, show state, names.
// FALSE when the instance is not a loaded module.
BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow);
// Ends OLE when AfxOleInit started it and unregisters the classes of AfxRegisterWndClass.
void AfxWinTerm();
// The application's thread object on the thread that constructed it, else null.
CWinThread* AfxGetThread();
CWinApp* AfxGetApp();

// A class with DefWindowProcW as its procedure, registered on first use for the
// application's instance under a name made from the arguments. The name lives in a
// per-thread buffer until the next call. A refused registration throws CResourceException.
LPCTSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = 0, HBRUSH hbrBackground = 0, HICON hIcon = 0);
