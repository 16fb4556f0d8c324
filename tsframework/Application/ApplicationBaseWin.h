#pragma once
// The application object's Windows half: windows, folders, names, cursors, fonts,
// time, message boxes and the settings manager, on Win32, MFC and the settings
// library. LApplicationBase<T> (ApplicationBase.h) is this class under the name the
// application class derives from; the work is here, in one unit.
#include <windows.h>

#include <cstdint>

#include "Application/FrameworkApp.h"
#include "Application/IniFileManager.h"
#include "ControlBase/ControlDescriptor.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class OSWindow;

// Window styles of the main window and of other top-level windows.
constexpr DWORD kMainWindowStyle = 0x00CA0000;             // caption, system menu, minimise box
constexpr DWORD kMainWindowResizableStyle = 0x00CE0000;    // and a sizing frame
constexpr DWORD kMainWindowMaximizableStyle = 0x00CF0000;  // and a maximise box

// Whether a window for a control of this layout can be resized: not when all four
// size limits refer to something other than the control, nor when the minimum and
// maximum sizes are the same rule unless the minimum is zero.
bool IsResizableLayout(const LLayoutDescriptor& layout);
// The main window's style for its main control's layout.
DWORD MainWindowStyle(const LLayoutDescriptor& layout);
// A secondary window's style; layout (may be null) is consulted for independent windows only.
DWORD RootWindowStyle(bool independent, bool systemMenu, bool minimizeBox, bool maximizeBox,
                      const LLayoutDescriptor* layout);

// Restoring the main window's placement: a window larger than the desktop is cut to
// its size (before the size limits apply) ...
void LimitToDesktopSize(RECT& window, const RECT& desktop);
// ... and is then moved, keeping its size, back onto the desktop.
void KeepOnDesktop(RECT& window, const RECT& desktop);
// A new top-level window is moved, keeping its size, into the work area (x, y, width, height).
void KeepInWorkArea(RECT& window, const RectT<long>& workArea);

// The icon-title font as the default font: face name, |height| × 72 / 96 points,
// style bits 1 bold (weight 700 and up), 2 italic, 4 underline, 8 strike-out.
void DefaultFontFromLogFont(const LOGFONTW& font, StringT<wchar_t, char>& faceName, float& size, int32_t& style);

// The system cursor (an IDC_ value) of a framework cursor name; IDC_ARROW for any other.
LPCWSTR SystemCursorName(const StringT<wchar_t, char>& name);

// The folders of the application's module (see GetFolder's identifiers); an unknown
// identifier throws the out-of-range error. Per-machine and per-user folders end in
// the company and product names, made file-safe, each level created when missing.
StringT<wchar_t, char> GetModuleFolder(HMODULE module, int32_t identifier);
// A system folder (CSIDL, created when missing) + "\" + company + "\" + leaf, both
// made file-safe; the company level is always created, the leaf when createLeaf.
// Empty when the system folder cannot be had.
StringT<wchar_t, char> GetApplicationDataFolder(int csidl, const StringT<wchar_t, char>& company,
                                                const StringT<wchar_t, char>& leaf, bool createLeaf);

// The module the application runs from: the MFC application's instance, else the program's.
HMODULE GetApplicationModule();

class LApplicationBaseWin : public LFrameworkApp {
public:
    int Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) override;
    StringT<wchar_t, char> GetCompanyName() override;
    StringT<wchar_t, char> GetProductName() override;
    StringT<wchar_t, char> GetProductVersion() override;
    StringT<wchar_t, char> GetApplicationName() override;
    HCURSOR LoadCursor(const StringT<wchar_t, char>& name) override;
    LCID GetLCID() override;
    TSRESULT GetDefaultFont(StringT<wchar_t, char>& faceName, float& size, int32_t& style) override;
    RectT<long> GetWorkArea() override;
    StringT<wchar_t, char> GetFolder(int32_t identifier) override;
    double GetElapsedSeconds() override;
    uint32_t GetTickCount() override;
    TSRESULT GetSystemTime(ApplicationSystemTime& time) override;
    TSRESULT GetKeyState(int32_t virtualKey, uint8_t& down, uint8_t& toggled) override;
    int MessageBox(const StringT<wchar_t, char>& text, const StringT<wchar_t, char>& caption, UINT style) override;
    RCPtr<LIniFileManager> GetIniFileManager() override;
    RCPtr<LControl>& CreateControl(RCPtr<LControl>& control, const StringT<wchar_t, char>& name) override;
    int32_t RunModal(const RCPtr<LControl>& control, bool systemMenu) override;
    int32_t OpenWindow(const RCPtr<LControl>& control, bool systemMenu, bool minimizeBox, bool maximizeBox) override;
    int ShowCursor(bool show) override;
    TSRESULT SetCursorPos(int32_t x, int32_t y) override;
    intptr_t OnPowerBroadcast(WPARAM wParam, LPARAM lParam) override;
    // The main window with the application's class, sized and styled by the main
    // control's descriptor; a skin without the main control throws (Line 1236).
    TSRESULT CreateMainWindow(int rendererType) override;
    TSRESULT RunApplicationStartup() override;
    // The MFC application's message loop, until the quit message.
    int RunMessageLoop() override;
    TSRESULT Shutdown() override;
    // Whether an exit request is carried out.
    virtual bool CanExit() = 0;
    // The icon resource 128.
    virtual HICON LoadAppIcon();

    // A top-level window for control: its index in the root windows, or E_FAIL.
    int32_t CreateRootWindow(const RCPtr<LControl>& control, bool independent, bool systemMenu, bool minimizeBox,
                             bool maximizeBox);
    // The stored "WP" placement (exactly 44 bytes, else ignored), kept on the desktop.
    void RestoreMainWindowPlacement();

    OSWindow* GetMainWindow() const { return m_MainWindow; }
    // A native window going away: the main-window field lets go of it.
    void OnWindowDestroyed(const OSWindow* window);

protected:
    LApplicationBaseWin(const RCPtr<LControlFactory>& controlFactory, const RCPtr<LStringTable>& frameworkStringTable,
                        const StringT<wchar_t, char>& commandLine);
    ~LApplicationBaseWin() override;

private:
    OSWindow* m_MainWindow;
    uint32_t m_LastTick;
    double m_ElapsedSeconds;
    RCPtr<LIniFileManager> m_Settings;
};

}  // namespace TS
