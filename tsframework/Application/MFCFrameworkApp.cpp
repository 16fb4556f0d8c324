/*
 * Drives start-up and shut-down of a framework application hosted in MFC. FrameworkWinMain runs
 * the CWinApp steps in order: InitApplication starts GDI+, the splash, the control factory with
 * its resources and the single-instance check; InitInstance sets up common controls, debug console
 * switches, OLE and the registry key; then Run or ExitInstance, then EndStartupServices and
 * AfxWinTerm. RunApplication builds the framework application from a factory, handing it the
 * factory and string table InitApplication made, runs its start-up, main window and loop, and
 * always shuts it down. OnIdle reaches the running application through one static.
 */
#include "Application/MFCFrameworkApp.h"

#include <commctrl.h>

#include <cstdlib>
#include <exception>

#include "Application/ApplicationBaseWin.h"
#include "Application/OSWindow.h"
#include "Application/Splash/SplashThread.h"
#include "Application/SystemCalls.h"
#include "Application/Version.h"
#include "Application/WindowClassName.h"
#include "Exceptions/Exception.h"
#include "Utilities/Debug/DebugTracer.h"
#include "Utilities/Graphics/Bitmap.h"
#include "Utilities/Graphics/ResourceModule.h"
#include "Utilities/Storage/PathUtils.h"
#include "afxdisp.h"

namespace TS {
namespace {

// Source path put into every failed-result exception text, beside the function name and line the
// caller passes.
constexpr const char* kSourcePath = "include\\../Application/ApplicationBaseWin";

[[noreturn]] void ThrowFailedResult(TSRESULT result, const char* function, int line) {
    throw FailedResultException(
        ExceptionText("Failed Result", {ResultCodeToString(result)}, function, kSourcePath, line));
}

// The text of whatever a start-up step threw, for the trace.
std::string DescribeCurrentException() {
    // Rethrows the exception being handled to sort it by type, so it must be called from inside a
    // catch block; a bare throw with none active ends the program. MFC exceptions arrive as
    // pointers and are deleted here once their message is read into a 256-character buffer,
    // keeping "MFC exception" when no message comes back.
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (CException* e) {
        wchar_t text[256];
        std::string narrow = "MFC exception";
        if (e->GetErrorMessage(text, 256))
            narrow = StringT<wchar_t, char>(text).ToUtf8().GetData();
        e->Delete();
        return narrow;
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

// Start-up results in this list end the start without the error box: RunApplication closes the
// splash and runs the plain MFC loop instead of throwing.
bool IsQuietStartupFailure(TSRESULT result) {
    switch (static_cast<uint32_t>(result)) {
        case 0x8000A000:
        case 0x8000A001:
        case 0x8000A002:
        case 0x8000A003:
        case 0x8000A010:
        case 0x8000A020:
            return true;
        default:
            return false;
    }
}

// Looks for the colon form first. Example: "APP.EXE -DEBUG_CONSOLE:9000:HOST" puts m just past the
// colon, e at the end and c at the second colon, giving Udp, port 9000, host "HOST".
// "-DEBUG_CONSOLE" alone gives Console, while "-DEBUG_CONSOLE:9" has c equal to m + 1 and returns
// the default switch, not Console. atoi gives port 0 when the text has no leading digits.
DebugConsoleSwitch ParseDebugConsoleSwitch(const std::string& text) {
    DebugConsoleSwitch result;
    const size_t p = text.find("-DEBUG_CONSOLE:");
    if (p == std::string::npos) {
        if (text.find("-DEBUG_CONSOLE") != std::string::npos)
            result.m_Kind = DebugConsoleSwitch::Console;
        return result;
    }
    // 15 is the length of "-DEBUG_CONSOLE:".
    const size_t m = p + 15;
    size_t e = text.find(' ', m);
    if (e == std::string::npos)
        e = text.size();
    size_t c = text.find(':', m);
    if (c == std::string::npos)
        c = e;
    if (c <= m + 1)
        return result;  // a port needs two characters at least
    result.m_Kind = DebugConsoleSwitch::Udp;
    result.m_Port = std::atoi(text.substr(m, c - m).c_str());
    // A host is set only when something follows the second colon before the end of the switch;
    // otherwise it stays empty.
    if (c + 1 < e)
        result.m_Host = text.substr(c + 1, e - c - 1);
    return result;
}

// The command line is converted to UTF-8 and uppercased, so switches match in any case and a host
// name arrives uppercased; an empty host is passed as nullptr.
void ApplyDebugConsoleSwitches(const wchar_t* commandLine) {
    StringT<char, wchar_t> utf8;
    utf8.ConvertFromWide(commandLine, -1);
    const DebugConsoleSwitch found = ParseDebugConsoleSwitch(utf8.ToUpper().GetData());
    if (found.m_Kind == DebugConsoleSwitch::Console)
        GetDebugTracer().AttachConsole();
    else if (found.m_Kind == DebugConsoleSwitch::Udp)
        GetDebugTracer().SetUdpTarget(found.m_Host.empty() ? nullptr : found.m_Host.c_str(), found.m_Port);
}

// The built-in English text and caption show when no framework string table is loaded yet, as when
// the resources failed to load.
void ShowStartupError(const LStringTable* frameworkStringTable) {
    StringT<wchar_t, char> text(L"The application encountered problems during startup and will now close.");
    StringT<wchar_t, char> caption(L"Error");
    if (frameworkStringTable != nullptr) {
        frameworkStringTable->GetString(L"STARTUP_ERROR", text);
        frameworkStringTable->GetString(L"STARTUP_ERROR_CAPTION", caption);
    }
    GetSystemCalls().m_MessageBox(nullptr, text.GetData(), caption.GetData(), MB_ICONERROR);
}

// Returns false only when no window of the class exists. Otherwise raises the window, restores it
// when minimized, raises its last active popup above it, and sends this process's command line as
// UTF-8 through WM_COPYDATA, with cbData counting the terminating zero. SendMessageW waits for the
// first instance to handle the message, so the buffer stays valid meanwhile.
bool HandOverToFirstInstance(const wchar_t* windowClassName) {
    HWND window = FindWindowW(windowClassName, nullptr);
    if (window == nullptr)
        return false;
    HWND popup = GetLastActivePopup(window);
    BringWindowToTop(window);
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    if (popup != window)
        BringWindowToTop(popup);

    StringT<char, wchar_t> text;
    text.ConvertFromWide(GetCommandLineW(), -1);
    if (!text.IsEmpty()) {
        COPYDATASTRUCT data{};
        data.dwData = kCopyDataCommandLine;
        data.cbData = text.GetLength() + 1;
        data.lpData = const_cast<char*>(text.GetData());
        SendMessageW(window, WM_COPYDATA, kCopyDataCommandLine, reinterpret_cast<LPARAM>(&data));
    }
    return true;
}

// Holds the application while RunApplication runs, so OnIdle can reach it; empty before and after.
RCPtr<LFrameworkApp>& RunningApplication() {
    static RCPtr<LFrameworkApp> application;
    return application;
}

// m_InitApplicationPending stays true until InitApplication begins; EndStartupServices reads it to
// decide whether GDI+ was started.
MFCFrameworkAppBase::MFCFrameworkAppBase()
    : CWinApp(nullptr),
      m_InitApplicationPending(true),
      m_Splash(nullptr),
      m_IsFirstInstance(true),
      m_GdiplusToken(0),
      m_Language(0) {}

MFCFrameworkAppBase::~MFCFrameworkAppBase() {
    delete m_Splash;
}

// Null when the MFC application object is of another type.
MFCFrameworkAppBase* MFCFrameworkAppBase::GetInstance() {
    return dynamic_cast<MFCFrameworkAppBase*>(AfxGetApp());
}

// Falls back to the executable's own module handle while m_hInstance is not yet set.
StringT<wchar_t, char> MFCFrameworkAppBase::GetFolder(int32_t identifier) {
    return GetModuleFolder(m_hInstance != nullptr ? m_hInstance : GetModuleHandleW(nullptr), identifier);
}

StringT<wchar_t, char> MFCFrameworkAppBase::GetCompanyName() {
    return Version(m_hInstance != nullptr ? m_hInstance : GetModuleHandleW(nullptr)).GetCompanyName();
}

StringT<wchar_t, char> MFCFrameworkAppBase::GetProductName() {
    return Version(m_hInstance != nullptr ? m_hInstance : GetModuleHandleW(nullptr)).GetProductName();
}

// Empty when the resources folder has no Splash.png, which ShowSplash takes as no splash.
StringT<wchar_t, char> MFCFrameworkAppBase::GetSplashImagePath() {
    const StringT<wchar_t, char> path = GetFolder(FolderResources) + StringT<wchar_t, char>(L"/Splash.png");
    return FileExists(path) ? path : StringT<wchar_t, char>();
}

// Shows at most one splash: nothing happens when one already runs or no image exists.
void MFCFrameworkAppBase::ShowSplash() {
    const StringT<wchar_t, char> path = GetSplashImagePath();
    if (path.IsEmpty() || m_Splash != nullptr)
        return;
    ConstRCPtr<LBitmap> image = LBitmap::GetNamedBitmap(path);
    m_Splash = new SplashThread();
    m_Splash->SetImage(image);
    m_Splash->Start();
    m_Splash->AnimateProgress(0, 100, 8);
}

// Does nothing without a splash, so every failure path can call it. Progress is set to 100 before
// the thread stops, and the pointer is cleared so later calls and the destructor find nothing to
// delete.
void MFCFrameworkAppBase::CloseSplash() {
    if (m_Splash == nullptr)
        return;
    m_Splash->SetProgress(100);
    m_Splash->Stop();
    delete m_Splash;
    m_Splash = nullptr;
}

// Any step that throws ends in failed, which closes the splash and shows the startup error;
// returning FALSE stops FrameworkWinMain before InitInstance.
BOOL MFCFrameworkAppBase::InitApplication() {
    CWinApp::InitApplication();
    auto failed = [this] {
        CloseSplash();
        ShowStartupError(m_FrameworkStringTable.Get());
        return FALSE;
    };
    try {
        // Cleared before GdiplusStartup so EndStartupServices shuts GDI+ down even when a later
        // step throws.
        m_InitApplicationPending = false;
        Gdiplus::GdiplusStartup(&m_GdiplusToken, &m_GdiplusInput, nullptr);
        ShowSplash();
        m_ControlFactory = RCPtr<LControlFactory>(new LControlFactory(GetProductName()));
        SetResourceModule(m_hInstance);
        const TSRESULT loaded = m_ControlFactory->LoadResources(GetFolder(FolderResources), m_Language);
        // A negative result means failure and is thrown, landing in the catch below.
        if (loaded < 0)
            ThrowFailedResult(loaded, "TS::MFCFrameworkApp<class LApplication>::InitApplication", 163);
        m_FrameworkStringTable = m_ControlFactory->GetFrameworkStringTable();

        const wchar_t* className = StoreApplicationWindowClassName();
        const std::wstring mutexName = std::wstring(className) + L"Prevent";
        // The handle lives as long as the process: the name is the guard.
        HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName.c_str());
        // GetLastError is read right after CreateMutexW, before another call can change it;
        // ERROR_ALREADY_EXISTS marks a second instance.
        m_IsFirstInstance = GetLastError() != ERROR_ALREADY_EXISTS;
        if (mutex != nullptr)
            ReleaseMutex(mutex);
        // A second instance ends only when it found the first one's window; otherwise it goes on
        // starting as if it were first.
        if (!m_IsFirstInstance && HandOverToFirstInstance(className))
            return FALSE;
        return TRUE;
    } catch (CException* e) {
        e->Delete();
        return failed();
    } catch (...) {
        return failed();
    }
}

// When AfxOleInit fails the startup error shows, and FALSE makes FrameworkWinMain destroy any main
// window and call ExitInstance.
BOOL MFCFrameworkAppBase::InitInstance() {
    InitCommonControls();
    ApplyDebugConsoleSwitches(GetCommandLineW());
    if (!AfxOleInit()) {
        ShowStartupError(m_FrameworkStringTable.Get());
        return FALSE;
    }
    SetRegistryKey(GetCompanyName().GetData());
    return TRUE;
}

int MFCFrameworkAppBase::ExitInstance() {
    return 1;
}

// Returns FALSE without an application or once exit was asked for, which stops further idle calls.
// The application learns whether this is the first pass (count 0); more idle time is asked for
// only while count is 0 or 1, so count 2 always ends the run of idle calls.
BOOL MFCFrameworkAppBase::OnIdle(LONG count) {
    const RCPtr<LFrameworkApp>& application = RunningApplication();
    if (!application || application->IsExitRequested())
        return FALSE;
    const bool more = application->OnIdle(count == 0);
    return more && count < 2;
}

// The application is published before anything can throw, so OnIdle sees it during start-up. Each
// failing step below throws into the catch, which traces the exception, shows the startup error,
// destroys the main window and sets -1; a normal end keeps 1.
int MFCFrameworkAppBase::RunApplication(ApplicationFactory create) {
    using W = StringT<wchar_t, char>;
    const W commandLine(GetCommandLineW());
    RCPtr<LFrameworkApp> application = create(m_ControlFactory, m_FrameworkStringTable, commandLine);
    RunningApplication() = application;
    int result = 1;
    try {
        // The command line is taken again in the application's own UTF-8 form and widened, and
        // that text goes to both ParseCommandLine and OnStarted.
        const W wide(application->GetCommandLineUtf8());
        application->ParseCommandLine(wide);
        const TSRESULT started = application->RunApplicationStartup();
        if (started < 0 && IsQuietStartupFailure(started)) {
            CloseSplash();
            CWinApp::Run();
        } else {
            if (started < 0)
                ThrowFailedResult(started, "TS::MFCFrameworkApp<class LApplication>::Run", 370);
            application->OnStarted(wide);
            const TSRESULT created = application->CreateMainWindow(application->GetRendererType());
            if (created < 0)
                ThrowFailedResult(created, "TS::MFCFrameworkApp<class LApplication>::Run", 351);
            const RCPtrArray<LRootWindow>& rootWindows = application->GetRootWindows();
            // The main control is installed into the first root window; with no root window, or a
            // null first one, E_FAIL makes the start fail.
            const TSRESULT installed =
                rootWindows.GetCount() != 0 && *rootWindows.GetAtConst(0)
                    ? (*rootWindows.GetAtConst(0))->SetRootControlByName(application->GetMainControlName())
                    : E_FAIL;
            if (installed < 0)
                ThrowFailedResult(installed, "TS::MFCFrameworkApp<class LApplication>::Run", 352);
            if (m_pMainWnd != nullptr) {
                ::ShowWindow(m_pMainWnd->m_hWnd, SW_SHOW);
                ::UpdateWindow(m_pMainWnd->m_hWnd);
            }
            // The splash closes only after the main window shows, just before the application's
            // loop.
            CloseSplash();
            application->Run();
        }
    } catch (...) {
        // Whatever ends the start or the loop ends the program as a failed start does.
        GetDebugTracer().TraceLine(1, "%s", DescribeCurrentException().c_str());
        CloseSplash();
        ShowStartupError(m_FrameworkStringTable.Get());
        if (m_pMainWnd != nullptr) {
            try {
                m_pMainWnd->DestroyWindow();
            } catch (...) {
                GetDebugTracer().TraceLine(1, "%s", DescribeCurrentException().c_str());
            }
        }
        result = -1;
    }
    // Shutdown runs on every path, including after a caught failure; the static is emptied before
    // the local reference is dropped, so OnIdle finds no application once shutdown has run.
    application->Shutdown();
    RunningApplication() = RCPtr<LFrameworkApp>();
    application = RCPtr<LFrameworkApp>();
    if (m_Splash != nullptr) {
        m_Splash->Stop();
        delete m_Splash;
        m_Splash = nullptr;
    }
    return result;
}

// GDI+ is shut down only when InitApplication began. The factory and string table are swapped into
// locals before they are released, so the members are already empty while the objects are
// destroyed.
void MFCFrameworkAppBase::EndStartupServices() {
    if (!m_InitApplicationPending)
        Gdiplus::GdiplusShutdown(m_GdiplusToken);
    RCPtr<LControlFactory> factory;
    factory.Swap(m_ControlFactory);
    factory = RCPtr<LControlFactory>();
    RCPtr<LStringTable> table;
    table.Swap(m_FrameworkStringTable);
    table = RCPtr<LStringTable>();
}

// A language of -1 means the user's default, cut to its low 16 bits. InitApplication is skipped
// when there is no application object; when it returns FALSE nothing else runs and the code stays
// -1. A failed InitInstance returns ExitInstance's value after destroying any main window;
// otherwise Run's value is returned. EndStartupServices and AfxWinTerm run on every path.
int FrameworkWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand,
                     LCID language) {
    CWinThread* thread = AfxGetThread();
    CWinApp* app = AfxGetApp();
    MFCFrameworkAppBase* framework = dynamic_cast<MFCFrameworkAppBase*>(app);
    int code = -1;
    if (AfxWinInit(instance, previousInstance, commandLine, showCommand) && thread != nullptr) {
        if (language == static_cast<LCID>(-1))
            language = GetUserDefaultLCID() & 0xFFFF;
        if (framework != nullptr)
            framework->SetLanguage(language);
        if (app == nullptr || app->InitApplication()) {
            if (!thread->InitInstance()) {
                if (thread->m_pMainWnd != nullptr)
                    thread->m_pMainWnd->DestroyWindow();
                code = thread->ExitInstance();
            } else {
                code = thread->Run();
            }
        }
    }
    if (framework != nullptr)
        framework->EndStartupServices();
    AfxWinTerm();
    return code;
}

}  // namespace TS
