#pragma once
// The application object every part of the framework reaches the running program
// through: folders, names, cursors, fonts, time, message boxes, settings, root
// windows, skins and idle processing. LFrameworkApp declares the whole interface and
// does the platform-free part (root windows, idle processing, start-up, skins, the
// exit request); LApplicationBase binds the rest to Windows, and the application
// class adds what only it knows. One object per process, reached through
// LFrameworkApp::GetInstance. User-interface thread only.
#include <windows.h>

#include <cstdint>

#include "Application/IniFileManager.h"
#include "Application/RootWindow.h"
#include "ControlBase/Control.h"
#include "ControlBase/ControlFactory.h"
#include "ControlBase/ControlServices.h"
#include "ControlBase/StringTable.h"
#include "Controls/Basic/StatusBar.h"
#include "Notification/NotificationCenter.h"
#include "Notification/NotificationClient.h"
#include "ObjectBase/RCPtr.h"
#include "Renderer/Font.h"
#include "Renderer/Renderer.h"
#include "Renderer/RenderingServices.h"
#include "System/Clipboard.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

// The application's own MessageBox and LoadCursor, not the Win32 macros.
#undef MessageBox
#undef LoadCursor

namespace TS {

class LGlobalHotKeyManager;

// Folder identifiers of GetFolder.
enum ApplicationFolder : int32_t {
    FolderProgram = 0,        // the program file's folder
    FolderResources = 1,      // "::", the program's own resources
    FolderCommonAppData = 2,  // per machine: settings that all users share
    FolderLocalAppData = 3,   // per user
    FolderDocuments = 4,
};

// Settings-file identifiers of GetSettingsFile.
enum ApplicationSettingsFile : int32_t {
    SettingsFileMachine = 0,  // "AppSettings.ini"
    SettingsFileUser = 1,     // "UserSettings.ini"
};

// GetSystemTime's eight fields, widened from the system's 16-bit ones.
struct ApplicationSystemTime {
    int32_t m_Year;
    int32_t m_Month;
    int32_t m_DayOfWeek;
    int32_t m_Day;
    int32_t m_Hour;
    int32_t m_Minute;
    int32_t m_Second;
    int32_t m_Milliseconds;
};

class LFrameworkApp : public LNotificationClient, public IRenderingServices, public IControlServices {
public:
    // The running application; null before the first and after the last.
    static LFrameworkApp* GetInstance();

    // The interface, in its fixed order (the notification client's Receive and
    // Unregister come first). Results are HRESULT-style codes unless said otherwise.
    int Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) override;
    virtual TSRESULT ParseCommandLine(const StringT<wchar_t, char>& commandLine);
    // Once, after a successful start. Nothing.
    virtual TSRESULT OnStarted(const StringT<wchar_t, char>& commandLine);
    // The UTF-8 command line of a second instance. Nothing is done with it.
    virtual TSRESULT OnCopyDataText(const StringT<char, wchar_t>& text);
    // Runs the message loop until the quit message.
    virtual int Run();
    virtual bool IsExitRequested();
    virtual StringT<wchar_t, char> GetCompanyName() = 0;
    virtual StringT<wchar_t, char> GetProductName() = 0;
    virtual StringT<wchar_t, char> GetProductVersion() = 0;
    virtual StringT<wchar_t, char> GetSettingsVersion() = 0;
    virtual StringT<wchar_t, char> GetApplicationName() = 0;
    virtual StringT<wchar_t, char> GetMainControlName() = 0;
    virtual HCURSOR LoadCursor(const StringT<wchar_t, char>& name) = 0;
    // The process-wide status bar (SetApplicationStatusBar), or null.
    virtual RCPtr<LStatusBar> GetStatusBar();
    virtual LCID GetLCID() = 0;
    // Face name, size in points at 96 dots per inch, style bits (1 bold, 2 italic, 4
    // underline, 8 strike-out).
    virtual TSRESULT GetDefaultFont(StringT<wchar_t, char>& faceName, float& size, int32_t& style) = 0;
    RectT<long> GetWorkArea() override = 0;
    virtual StringT<wchar_t, char> GetFolder(int32_t identifier) = 0;
    // The renderer of the first root window; null without one.
    RCPtr<LRenderer> GetMeasurementRenderer() override;
    // The framework's own texts (the OpenGL renderer's error boxes among them).
    const LStringTable* GetFrameworkStrings() override { return m_FrameworkStringTable.Get(); }
    virtual int32_t GetCurrentSkinIndex();
    virtual TSRESULT SetSkin(int32_t index);
    double GetElapsedSeconds() override = 0;
    // What controls ask of the application: its global hot keys and hot-key tables.
    int32_t HandleGlobalHotKey(const KeyTriple& key) override;
    bool HasGlobalHotKeyCommand(const wchar_t* command) override;
    RCPtr<LNotificationReceiver> GetGlobalHotKeyReceiver() override;
    RCPtr<IHotKeyTable> LoadHotKeys(const LStringTable* table, const wchar_t* prefix) override;
    int32_t GetModifierFlags() override;
    int32_t GetUICursor(const wchar_t* name) override;
    KeyTriple GetFirstGlobalHotKey(const wchar_t* command) override;
    StringT<wchar_t, char> GetKeyText(const KeyTriple& key) override;
    virtual uint32_t GetTickCount() = 0;
    virtual TSRESULT GetSystemTime(ApplicationSystemTime& time) = 0;
    virtual TSRESULT GetKeyState(int32_t virtualKey, uint8_t& down, uint8_t& toggled) = 0;
    virtual int MessageBox(const StringT<wchar_t, char>& text, const StringT<wchar_t, char>& caption, UINT style) = 0;
    // The root window's index, appended when it is not in the list yet.
    virtual int32_t AddRootWindow(const RCPtr<LRootWindow>& rootWindow);
    // The removal's result; a negative result for a window not in the list.
    virtual int32_t RemoveRootWindow(const RCPtr<LRootWindow>& rootWindow);
    virtual RCPtr<LIniFileManager> GetSettings();
    virtual RCPtr<LIniFileManager> GetIniFileManager() = 0;
    // The handle of an open settings file; 0 when there is none.
    virtual int32_t GetSettingsFile(int32_t identifier) = 0;
    virtual RCPtr<LControl>& CreateControl(RCPtr<LControl>& control, const StringT<wchar_t, char>& name) = 0;
    virtual int32_t RunModal(const RCPtr<LControl>& control, bool systemMenu) = 0;
    virtual int32_t OpenWindow(const RCPtr<LControl>& control, bool systemMenu, bool minimizeBox, bool maximizeBox) = 0;
    virtual int ShowCursor(bool show) = 0;
    virtual TSRESULT SetCursorPos(int32_t x, int32_t y) = 0;
    // In screen coordinates.
    PointT<long> GetCursorPos() override;
    // 1 left, 2 middle, 4 right.
    virtual int32_t GetMouseButtons();
    // One idle pass; true when there may be more work.
    virtual bool OnIdle(bool first);
    virtual int GetRendererType() = 0;
    virtual intptr_t OnPowerBroadcast(WPARAM wParam, LPARAM lParam) = 0;
    virtual TSRESULT CreateMainWindow(int rendererType) = 0;
    virtual TSRESULT RunApplicationStartup();
    virtual void BeforeMessageLoop();
    virtual int RunMessageLoop() = 0;
    virtual TSRESULT Shutdown();

    // The status bar's text: at once, or at the next idle pass. E_FAIL without a
    // first root window or a status bar.
    TSRESULT SetStatusText(const StringT<wchar_t, char>& text, bool immediately) override;
    // The status bar's own text back ("LABEL" of its string table), likewise.
    TSRESULT ResetStatusText(bool immediately) override;

    // The last root window whose native window is active, else an empty pointer.
    const RCPtr<LRootWindow>& GetActiveRootWindow() const;
    // The active root window, else the first one.
    IRootWindowServices* GetLayoutRootWindow() override;
    // The index of the root window, searched from the last; -1 when absent.
    int32_t GetRootWindowIndex(const LRootWindow* rootWindow) const;
    const RCPtrArray<LRootWindow>& GetRootWindows() const { return m_RootWindows; }
    const RCPtr<LControlFactory>& GetControlFactory() const { return m_ControlFactory; }
    const StringT<char, wchar_t>& GetCommandLineUtf8() const { return m_CommandLine; }
    const RCPtr<LStringTable>& GetFrameworkStringTable() const { return m_FrameworkStringTable; }
    const RCPtr<LStringTable>& GetApplicationStringTable() const { return m_ApplicationStringTable; }
    const RCPtr<LFont>& GetDefaultFontObject() const { return m_DefaultFont; }
    const RCPtr<LGlobalHotKeyManager>& GetGlobalHotKeys() const { return m_GlobalHotKeys; }
    const RCPtr<LClipboard>& GetClipboard() const { return m_Clipboard; }

protected:
    LFrameworkApp(const RCPtr<LControlFactory>& controlFactory, const RCPtr<LStringTable>& frameworkStringTable,
                  const StringT<char, wchar_t>& commandLine);
    ~LFrameworkApp() override;

private:
    RCPtr<LControlFactory> m_ControlFactory;
    StringT<char, wchar_t> m_CommandLine;
    RCPtrArray<LRootWindow> m_RootWindows;
    RCPtr<LStringTable> m_FrameworkStringTable;
    RCPtr<LStringTable> m_ApplicationStringTable;
    bool m_ExitRequested;
    RCPtr<LFont> m_DefaultFont;
    RCPtr<LGlobalHotKeyManager> m_GlobalHotKeys;
    RCPtr<LClipboard> m_Clipboard;
};

// The renderer type that a "RendererType" setting names: 0, 1 or 2 as they are,
// anything else the default, 1 (GDI+).
int RendererTypeFromSetting(int32_t value);

// The notification centre "application", created on first use.
RCPtr<LNotificationCenter> GetApplicationNotificationCenter();
// The running application's cursor of that name; null without an application.
HCURSOR LoadUICursor(const StringT<wchar_t, char>& name);
// Opens the text (a file or an address) with the shell: 0, or E_FAIL when the
// shell cannot.
TSRESULT ShellOpen(const StringT<wchar_t, char>& text);

// The process-wide status bar that the application's status texts go to; none by default.
void SetApplicationStatusBar(const RCPtr<LStatusBar>& statusBar);

// While it lives, the wait cursor and a status text show that the application is
// busy, in the active root window (else the first); both are put back at its end.
class BusyStatusScope {
public:
    explicit BusyStatusScope(const StringT<wchar_t, char>& text);
    ~BusyStatusScope();
    BusyStatusScope(const BusyStatusScope&) = delete;
    BusyStatusScope& operator=(const BusyStatusScope&) = delete;

private:
    LFrameworkApp* m_Application;
    RCPtr<LRootWindow> m_RootWindow;
    HCURSOR m_PreviousCursor;
};

}  // namespace TS
