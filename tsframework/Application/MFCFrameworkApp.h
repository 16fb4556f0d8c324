#pragma once
// The program's MFC application object and its entry routine: the start-up
// (InitApplication: GDI+, splash, control factory, string tables and skins, the
// single-instance guard and the hand-over to a running instance; InitInstance:
// common controls, debug-console switches, OLE, registry profile), Run (the
// application object, the main window, the message loop, the shutdown) and the
// clean-up. One global MFCFrameworkApp<LApplication> exists per program, built by
// static initialisation.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <string>

#include "Application/FrameworkApp.h"
#include "ControlBase/ControlFactory.h"
#include "ControlBase/StringTable.h"
#include "ObjectBase/RCPtr.h"
#include "Utilities/Storage/StringT.h"
#include "afxwin.h"

namespace TS {

class SplashThread;

// The start-up results of the application that end the program without a message.
bool IsQuietStartupFailure(TSRESULT result);

// "-DEBUG_CONSOLE" (a console) or "-DEBUG_CONSOLE:" port [":" host] (UDP datagrams),
// found in the upper-cased UTF-8 command line.
struct DebugConsoleSwitch {
    enum Kind { None, Console, Udp };
    Kind m_Kind = None;
    int32_t m_Port = 0;
    std::string m_Host;  // empty: no host
};
DebugConsoleSwitch ParseDebugConsoleSwitch(const std::string& upperCommandLine);
// Points the debug tracer where the command line says.
void ApplyDebugConsoleSwitches(const wchar_t* commandLine);

// The start-up error box: the framework table's "STARTUP_ERROR" and
// "STARTUP_ERROR_CAPTION" texts where it has them, else the built-in English ones;
// no owner, an error icon.
void ShowStartupError(const LStringTable* frameworkStringTable);

// A second instance: raises the window of the class (restored when minimised) and
// sends it this process's command line as UTF-8 (WM_COPYDATA 1125). false when
// there is no such window.
bool HandOverToFirstInstance(const wchar_t* windowClassName);

// The running application, set by Run for the time the application object lives.
RCPtr<LFrameworkApp>& RunningApplication();

class MFCFrameworkAppBase : public CWinApp {
public:
    BOOL InitApplication() override;
    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL OnIdle(LONG count) override;

    // The application's three own operations, in their fixed order.
    // GetFolder(1) + "/Splash.png" when such a file exists, else empty.
    virtual StringT<wchar_t, char> GetSplashImagePath();
    virtual void ShowSplash();
    virtual void CloseSplash();

    // The program's folders (GetModuleFolder) and version texts.
    StringT<wchar_t, char> GetFolder(int32_t identifier);
    StringT<wchar_t, char> GetCompanyName();
    StringT<wchar_t, char> GetProductName();

    LCID GetLanguage() const { return m_Language; }
    void SetLanguage(LCID language) { m_Language = language; }
    bool IsFirstInstance() const { return m_IsFirstInstance; }
    const RCPtr<LControlFactory>& GetControlFactory() const { return m_ControlFactory; }
    const RCPtr<LStringTable>& GetFrameworkStringTable() const { return m_FrameworkStringTable; }

    // The entry routine's clean-up: GDI+ shut down when the start-up started it, the
    // control factory and the framework table released.
    void EndStartupServices();

    // The program's application object; null when there is none.
    static MFCFrameworkAppBase* GetInstance();

protected:
    MFCFrameworkAppBase();
    ~MFCFrameworkAppBase() override;

    using ApplicationFactory = RCPtr<LFrameworkApp> (*)(const RCPtr<LControlFactory>& controlFactory,
                                                        const RCPtr<LStringTable>& frameworkStringTable,
                                                        const StringT<wchar_t, char>& commandLine);
    // Run's work with the application class that create builds. 1 after a run; -1
    // when the start, the main window or the main control failed (the start-up error
    // box was shown).
    int RunApplication(ApplicationFactory create);

private:
    bool m_InitApplicationPending;
    RCPtr<LControlFactory> m_ControlFactory;
    RCPtr<LStringTable> m_FrameworkStringTable;
    SplashThread* m_Splash;
    bool m_IsFirstInstance;
    Gdiplus::GdiplusStartupInput m_GdiplusInput;  // version 1, no debug callback, nothing suppressed
    ULONG_PTR m_GdiplusToken;
    LCID m_Language;
};

template <class TApplication>
class MFCFrameworkApp : public MFCFrameworkAppBase {
public:
    MFCFrameworkApp() = default;

    int Run() override { return RunApplication(&Create); }

private:
    static RCPtr<LFrameworkApp> Create(const RCPtr<LControlFactory>& controlFactory,
                                       const RCPtr<LStringTable>& frameworkStringTable,
                                       const StringT<wchar_t, char>& commandLine) {
        return RCPtr<LFrameworkApp>(new TApplication(controlFactory, frameworkStringTable, commandLine));
    }
};

// The framework's entry routine in place of MFC's WinMain: MFC initialisation, the
// language (-1: the user's default), InitApplication, InitInstance, Run, clean-up.
// The process exit code: 1 after a run or a failed OLE start, -1 after a failed
// start-up, a hand-over to a running instance or a failed run.
int FrameworkWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand,
                     LCID language);

}  // namespace TS
