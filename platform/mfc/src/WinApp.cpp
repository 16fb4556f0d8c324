// The application object, its start and end, and where other code finds it.
#include "MfcState.h"

namespace {

// Set by each CWinApp constructor, so the last one constructed wins; cleared only by that same
// object's destructor.
CWinApp* g_App = nullptr;
// Each thread's own thread object; a CWinApp claims the slot of the thread that constructs it.
thread_local CWinThread* t_Thread = nullptr;

}  // namespace

// When the path fills the whole buffer it may be cut off, so the loop doubles the buffer and asks
// again. For "C:\\dir\\app.exe" the result is "app". A path with no separator keeps its whole file
// name, because npos + 1 is 0.
bool mfc::ModuleBaseName(HINSTANCE module, std::wstring& name) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0)
            return false;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    name = path.substr(path.find_last_of(L"\\/") + 1);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos)
        name.resize(dot);
    return true;
}

CWinApp::CWinApp(LPCTSTR lpszAppName)
    : m_hInstance(NULL),
      m_lpCmdLine(nullptr),
      m_nCmdShow(SW_SHOWNORMAL),
      m_pszAppName(nullptr),
      m_pszExeName(nullptr),
      m_pszRegistryKey(nullptr),
      m_pszProfileName(nullptr) {
    if (lpszAppName != NULL)
        SetName(m_AppName, m_pszAppName, lpszAppName);
    g_App = this;
    t_Thread = this;
}

CWinApp::~CWinApp() {
    if (g_App == this)
        g_App = nullptr;
    if (t_Thread == this)
        t_Thread = nullptr;
}

// The pointer member points into the string member, so each pair must be set together and the
// string must stay alive.
void CWinApp::SetName(std::wstring& field, LPCTSTR& pointer, const std::wstring& value) {
    field = value;
    pointer = field.c_str();
}

BOOL CWinApp::InitApplication() {
    return TRUE;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

// Without a main window, nothing would post WM_QUIT, so the quit is queued before the loop starts.
int CWinApp::Run() {
    if (m_pMainWnd == nullptr)
        PostQuitMessage(0);  // nothing could ever end the loop otherwise
    return CWinThread::Run();
}

// Asks for one idle pass, at count 0, and no more.
BOOL CWinApp::OnIdle(LONG lCount) {
    return lCount < 1;
}

// With no application object there is nothing to fill in, so it succeeds.
BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPTSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return TRUE;
    std::wstring name;
    if (hInstance == NULL || !mfc::ModuleBaseName(hInstance, name))
        return FALSE;
    app->m_hInstance = hInstance;
    app->m_lpCmdLine = lpCmdLine;
    app->m_nCmdShow = nCmdShow;
    app->SetName(app->m_ExeName, app->m_pszExeName, name);
    // An app name given to the constructor is kept; otherwise it becomes the module name.
    if (app->m_pszAppName == nullptr)
        app->SetName(app->m_AppName, app->m_pszAppName, name);
    return TRUE;
}

void AfxWinTerm() {
    mfc::EndOle();
    mfc::UnregisterClasses();
}

CWinThread* AfxGetThread() {
    return t_Thread;
}

CWinApp* AfxGetApp() {
    return g_App;
}
