/*
 * Implements the Windows side of the framework application: style rules derived from layout
 * descriptors, fitting of window rectangles to the desktop or work area, mapping of cursor names
 * and the system font, folder lookup, and the LApplicationBaseWin methods built on them.
 * RunApplicationStartup sets a 1 ms timer period and registers the exit request, and Shutdown ends
 * that period again. CreateMainWindow builds the main OSWindow from the main control's layout and
 * then calls RestoreMainWindowPlacement. CreateRootWindow adds further windows that borrow the
 * renderer of a root window that already exists. m_MainWindow is shared by these methods and
 * cleared on failure or by OnWindowDestroyed.
 */
#include "Application/ApplicationBaseWin.h"

#include <mmsystem.h>
#include <shlobj.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "Application/CursorNames.h"
#include "Application/MFCFrameworkApp.h"
#include "Application/OSWindow.h"
#include "Application/SystemCalls.h"
#include "Application/Version.h"
#include "Application/WindowClassName.h"
#include "Exceptions/Exception.h"
#include "Notification/NotificationName.h"
#include "Utilities/Storage/PathUtils.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Two rules match when both refer to the element itself or neither does, and their relative and
// absolute parts are exactly equal; any two references other than SizeLimitSelf count as the same.
bool SameSizeRule(const SizeLimitRule& a, const SizeLimitRule& b) {
    return (a.m_Reference == SizeLimitSelf) == (b.m_Reference == SizeLimitSelf) && a.m_Rel == b.m_Rel &&
           a.m_Abs == b.m_Abs;
}

// The reference is ignored, so a zero rule pointing elsewhere still counts as zero.
bool IsZeroRule(const SizeLimitRule& rule) {
    return rule.m_Rel == 0.0f && rule.m_Abs == 0.0;
}

// Fallback for descriptors without a layout: built on the first call and kept alive by the static
// RCPtr from then on.
const LLayoutDescriptor& DefaultLayout() {
    static const RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    return *layout;
}

// Keeps [low, high) inside [min, max) by moving it, its length kept; a range longer
// than the bounds starts at min.
void KeepSpanInside(LONG& low, LONG& high, LONG min, LONG max) {
    // Example with bounds [10, 20): low 5, high 9 has length 4 and becomes 10..14; low 18, high 24
    // has length 6 and becomes 14..20.
    const LONG length = high - low;
    if (low < min) {
        low = min;
        high = low + length;
    }
    if (high > max) {
        high = max;
        low = high - length;
    }
}

}  // namespace

// --- rules

bool IsResizableLayout(const LLayoutDescriptor& layout) {
    // True when both minimum sizes are zero, which makes the layout resizable even if min and max
    // rules match.
    const bool zeroMinimum = IsZeroRule(layout.m_XMinSize) && IsZeroRule(layout.m_YMinSize);
    // True when minimum and maximum rules match on both axes.
    const bool fixed =
        SameSizeRule(layout.m_XMinSize, layout.m_XMaxSize) && SameSizeRule(layout.m_YMinSize, layout.m_YMaxSize);
    // True when none of the four limits refers to the element itself.
    const bool allElsewhere =
        layout.m_XMinSize.m_Reference != SizeLimitSelf && layout.m_YMinSize.m_Reference != SizeLimitSelf &&
        layout.m_XMaxSize.m_Reference != SizeLimitSelf && layout.m_YMaxSize.m_Reference != SizeLimitSelf;
    // Example: XMin and XMax both {self, 0, 200}, YMin and YMax both {self, 0, 100}: fixed, the
    // minimum is not zero, and a limit refers to the element itself, so the layout is not
    // resizable.
    return !allElsewhere && (zeroMinimum || !fixed);
}

// A resizable layout gets the maximizable style only when both maximum absolute sizes are zero and
// both maximums refer to the element itself; any other resizable layout gets the resizable style.
DWORD MainWindowStyle(const LLayoutDescriptor& layout) {
    if (!IsResizableLayout(layout))
        return kMainWindowStyle;
    if (layout.m_XMaxSize.m_Abs == 0.0 && layout.m_YMaxSize.m_Abs == 0.0 &&
        layout.m_XMaxSize.m_Reference == SizeLimitSelf)
        return layout.m_YMaxSize.m_Reference == SizeLimitSelf ? kMainWindowMaximizableStyle : kMainWindowResizableStyle;
    return kMainWindowResizableStyle;
}

// The system menu is added whenever either box is requested, because Windows shows minimize and
// maximize boxes only on windows that have WS_SYSMENU. Only independent windows with a resizable
// layout get a sizing border.
DWORD RootWindowStyle(bool independent, bool systemMenu, bool minimizeBox, bool maximizeBox,
                      const LLayoutDescriptor* layout) {
    DWORD style = WS_POPUP | WS_CAPTION;
    if (systemMenu || minimizeBox || maximizeBox) {
        style |= WS_SYSMENU;
        if (maximizeBox)
            style |= WS_MAXIMIZEBOX;
        if (minimizeBox)
            style |= WS_MINIMIZEBOX;
    }
    if (independent && layout != nullptr && IsResizableLayout(*layout))
        style |= WS_THICKFRAME;
    return style;
}

// Shrinks width and height to the desktop's while keeping the left and top edges.
void LimitToDesktopSize(RECT& window, const RECT& desktop) {
    if (window.right - window.left > desktop.right - desktop.left)
        window.right = window.left + (desktop.right - desktop.left);
    if (window.bottom - window.top > desktop.bottom - desktop.top)
        window.bottom = window.top + (desktop.bottom - desktop.top);
}

// First moves the window off negative coordinates, then pulls it back from the right and bottom
// edges with its size kept. Example: desktop 0..1920 and window 1800..2000 (width 200) become
// 1720..1920. A window wider than the desktop ends with its left edge at 0.
void KeepOnDesktop(RECT& window, const RECT& desktop) {
    const LONG width = window.right - window.left;
    const LONG height = window.bottom - window.top;
    if (window.left < 0) {
        window.left = 0;
        window.right = width;
    }
    if (window.top < 0) {
        window.top = 0;
        window.bottom = height;
    }
    if (window.right > desktop.right) {
        window.right = desktop.right - desktop.left < width ? width : desktop.right;
        window.left = window.right - width;
    }
    if (window.bottom > desktop.bottom) {
        window.bottom = desktop.bottom - desktop.top < height ? height : desktop.bottom;
        window.top = window.bottom - height;
    }
}

// Converts the work area's origin and size into exclusive upper bounds for each axis.
void KeepInWorkArea(RECT& window, const RectT<long>& workArea) {
    KeepSpanInside(window.left, window.right, workArea.m_X, workArea.m_X + workArea.m_Width);
    KeepSpanInside(window.top, window.bottom, workArea.m_Y, workArea.m_Y + workArea.m_Height);
}

// Point size assumes 96 pixels per inch. lfHeight -16 gives 16 * 72 / 96 = 12; the absolute value
// covers negative character heights. Style bits: 1 for bold (weight at least FW_BOLD), 2 italic, 4
// underline, 8 strikeout.
void DefaultFontFromLogFont(const LOGFONTW& font, W& faceName, float& size, int32_t& style) {
    faceName.AssignChars(font.lfFaceName, LF_FACESIZE);
    size = static_cast<float>(std::labs(font.lfHeight)) * 72.0f / 96.0f;
    style = 0;
    if (font.lfWeight >= FW_BOLD)
        style |= 1;
    if (font.lfItalic)
        style |= 2;
    if (font.lfUnderline)
        style |= 4;
    if (font.lfStrikeOut)
        style |= 8;
}

// The table is built once. A name matches by UICursor::IsSame or by plain string equality, and
// unknown names fall back to the arrow.
LPCWSTR SystemCursorName(const W& name) {
    static const struct {
        const W* name;
        LPCWSTR cursor;
    } table[] = {
        {&UICursor::Arrow, IDC_ARROW},
        {&UICursor::IBeam, IDC_IBEAM},
        {&UICursor::Wait, IDC_WAIT},
        {&UICursor::Cross, IDC_CROSS},
        {&UICursor::UpArrow, IDC_UPARROW},
        {&UICursor::SizeAll, IDC_SIZEALL},
        {&UICursor::SizeNWSE, IDC_SIZENWSE},
        {&UICursor::SizeNESW, IDC_SIZENESW},
        {&UICursor::SizeWE, IDC_SIZEWE},
        {&UICursor::SizeNS, IDC_SIZENS},
        {&UICursor::NoDrop, IDC_NO},
        {&UICursor::Hand, IDC_HAND},
        {&UICursor::AppStarting, IDC_APPSTARTING},
        {&UICursor::Help, IDC_HELP},
    };
    for (const auto& entry : table)
        if (UICursor::IsSame(name, *entry.name) || name == *entry.name)
            return entry.cursor;
    return IDC_ARROW;
}

// --- folders

HMODULE GetApplicationModule() {
    // Prefers the MFC application's instance handle; with no application or no handle it uses the
    // module of the process's executable.
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->m_hInstance != nullptr ? app->m_hInstance : GetModuleHandleW(nullptr);
}

// Builds base\company\leaf with both names passed through MakeValidFileName. CSIDL_FLAG_CREATE
// creates the base folder and the company folder is always ensured, while the leaf is created only
// when createLeaf is set. An empty string is returned when the shell lookup fails.
W GetApplicationDataFolder(int csidl, const W& company, const W& leaf, bool createLeaf) {
    wchar_t base[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base)))
        return W();
    const W companyFolder = W(base) + W(L"\\") + MakeValidFileName(company);
    EnsureDirectory(companyFolder);
    const W folder = companyFolder + W(L"\\") + MakeValidFileName(leaf);
    if (createLeaf)
        EnsureDirectory(folder);
    return folder;
}

W GetModuleFolder(HMODULE module, int32_t identifier) {
    switch (identifier) {
        case FolderProgram: {
            wchar_t path[MAX_PATH];
            const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
            // A result of MAX_PATH means the path was truncated, and 0 means the call failed; both
            // give an empty string. Example: C:\Apps\Tool.exe gives C:\Apps, and a path without a
            // backslash gives an empty string.
            const std::wstring full(path, length < MAX_PATH ? length : 0);
            const size_t slash = full.find_last_of(L'\\');
            return W(full.substr(0, slash == std::wstring::npos ? 0 : slash).c_str());
        }
        case FolderResources:
            return W(L"::");
        case FolderCommonAppData:
        // Both data folders are named after the module's version company and product, and the
        // product folder is always created.
        case FolderLocalAppData: {
            const Version version(module);
            return GetApplicationDataFolder(
                identifier == FolderCommonAppData ? CSIDL_COMMON_APPDATA : CSIDL_LOCAL_APPDATA,
                version.GetCompanyName(), version.GetProductName(), true);
        }
        case FolderDocuments: {
            wchar_t path[MAX_PATH];
            if (FAILED(
                    SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
                return W();
            return W(path);
        }
        // Unknown identifiers throw instead of returning an empty path.
        default:
            throw Exception<std::out_of_range>(TS_EXCEPTION_TEXT("Out of Range : Unknown Path ID.",
                                                                 "TS::MFCFrameworkApp<class LApplication>::GetFolder",
                                                                 "include\\../Application/ApplicationBaseWin", 572));
    }
}

// --- the application object

LApplicationBaseWin::LApplicationBaseWin(const RCPtr<LControlFactory>& controlFactory,
                                         const RCPtr<LStringTable>& frameworkStringTable, const W& commandLine)
    : LFrameworkApp(controlFactory, frameworkStringTable, StringT<char, wchar_t>(commandLine)),
      m_MainWindow(nullptr),
      m_LastTick(0),
      m_ElapsedSeconds(0.0) {
    m_Settings = RCPtr<LIniFileManager>(new LIniFileManager());
    // Without the library every setting reads as its default.
    m_Settings->Load(W());
    // Seeds the tick so that the first GetElapsedSeconds measures from construction.
    m_LastTick = timeGetTime();
}

LApplicationBaseWin::~LApplicationBaseWin() {
    if (m_Settings)
        m_Settings->Unload();
    m_Settings = RCPtr<LIniFileManager>();
}

// Only the exit request is handled here. If CanExit refuses, the base class never sees the request
// and the exit is vetoed. Otherwise the base handles it first, then WM_CLOSE is posted to the main
// window and the quit request follows.
int LApplicationBaseWin::Receive(const RCPtr<LNotificationDistributor>& sender,
                                 const ConstRCPtr<LNotification>& notification) {
    // Interned once, on the first call.
    static const wchar_t* const exitRequest = InternNotificationName(L"NID_APP_EXIT_REQ");
    if (!notification || notification->GetName() != exitRequest)
        return LFrameworkApp::Receive(sender, notification);
    if (!CanExit())
        return 0;
    LFrameworkApp::Receive(sender, notification);
    if (m_MainWindow != nullptr && m_MainWindow->m_hWnd != nullptr)
        PostMessageW(m_MainWindow->m_hWnd, WM_CLOSE, 0, 0);
    PostQuitMessage(0);
    return 0;
}

W LApplicationBaseWin::GetCompanyName() {
    return Version(GetApplicationModule()).GetCompanyName();
}

W LApplicationBaseWin::GetProductName() {
    return Version(GetApplicationModule()).GetProductName();
}

W LApplicationBaseWin::GetProductVersion() {
    return Version(GetApplicationModule()).GetProductVersion();
}

// The application name is the product name from the version resource.
W LApplicationBaseWin::GetApplicationName() {
    return GetProductName();
}

HCURSOR LApplicationBaseWin::LoadCursor(const W& name) {
    return LoadCursorW(nullptr, SystemCursorName(name));
}

LCID LApplicationBaseWin::GetLCID() {
    MFCFrameworkAppBase* app = MFCFrameworkAppBase::GetInstance();
    // Without the framework app instance, the user's default LCID is masked to its low 16 bits,
    // which hold the language identifier.
    return app != nullptr ? app->GetLanguage() : (GetUserDefaultLCID() & 0xFFFF);
}

TSRESULT LApplicationBaseWin::GetDefaultFont(W& faceName, float& size, int32_t& style) {
    // Outputs are cleared first, so a failed query leaves an empty face, size 0 and no style bits.
    faceName.Clear();
    size = 0.0f;
    style = 0;
    LOGFONTW font{};
    if (!SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0))
        return E_FAIL;
    DefaultFontFromLogFont(font, faceName, size, style);
    return S_OK;
}

RectT<long> LApplicationBaseWin::GetWorkArea() {
    RECT area{0, 0, 0, 0};
    // If the query fails the rectangle stays zero, giving a work area with zero size at the
    // origin.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

W LApplicationBaseWin::GetFolder(int32_t identifier) {
    return GetModuleFolder(GetApplicationModule(), identifier);
}

double LApplicationBaseWin::GetElapsedSeconds() {
    const uint32_t now = timeGetTime();
    // Unsigned subtraction followed by a signed cast survives the wrap of timeGetTime. Example:
    // last tick 0xFFFFFFFB and now 5 give 10 ms. Gaps longer than the int32 range turn negative,
    // so callers must poll often enough.
    m_ElapsedSeconds += static_cast<int32_t>(now - m_LastTick) / 1000.0;
    m_LastTick = now;
    return m_ElapsedSeconds;
}

uint32_t LApplicationBaseWin::GetTickCount() {
    return timeGetTime();
}

TSRESULT LApplicationBaseWin::GetSystemTime(ApplicationSystemTime& time) {
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    time = {now.wYear, now.wMonth, now.wDayOfWeek, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
    return S_OK;
}

TSRESULT LApplicationBaseWin::GetKeyState(int32_t virtualKey, uint8_t& down, uint8_t& toggled) {
    const SHORT state = ::GetKeyState(virtualKey);
    // The high bit of GetKeyState means the key is down and the low bit means it is toggled.
    down = (state & 0x8000) != 0 ? 1 : 0;
    toggled = (state & 1) != 0 ? 1 : 0;
    return S_OK;
}

// An owner is looked for only while a main window exists: the active root window, else the first
// one, and that window's native handle owns the box. The call goes through the GetSystemCalls
// table, not straight to Win32.
int LApplicationBaseWin::MessageBox(const W& text, const W& caption, UINT style) {
    HWND owner = nullptr;
    if (m_MainWindow != nullptr) {
        RCPtr<LRootWindow> rootWindow = GetActiveRootWindow();
        if (!rootWindow && GetRootWindows().GetCount() != 0)
            rootWindow = *GetRootWindows().GetAtConst(0);
        if (rootWindow && rootWindow->GetServices() != nullptr)
            owner = rootWindow->GetServices()->GetNativeHandle();
    }
    return GetSystemCalls().m_MessageBox(owner, text.GetData(), caption.GetData(), style);
}

RCPtr<LIniFileManager> LApplicationBaseWin::GetIniFileManager() {
    return m_Settings;
}

RCPtr<LControl>& LApplicationBaseWin::CreateControl(RCPtr<LControl>& control, const W& name) {
    // Reset first, so a missing factory or a failed creation returns an empty control; the same
    // reference is returned.
    control = RCPtr<LControl>();
    if (GetControlFactory())
        GetControlFactory()->CreateControlByName(control, name, nullptr);
    return control;
}

int32_t LApplicationBaseWin::RunModal(const RCPtr<LControl>& control, bool systemMenu) {
    // Modal windows are owned windows without minimize or maximize boxes; a negative index or
    // missing services gives E_FAIL.
    const int32_t index = CreateRootWindow(control, false, systemMenu, false, false);
    if (index < 0)
        return E_FAIL;
    RCPtr<LRootWindow> rootWindow(*GetRootWindows().GetAtConst(static_cast<uint32_t>(index)));
    return rootWindow->GetServices() != nullptr ? rootWindow->GetServices()->RunModal() : E_FAIL;
}

int32_t LApplicationBaseWin::OpenWindow(const RCPtr<LControl>& control, bool systemMenu, bool minimizeBox,
                                        bool maximizeBox) {
    // Independent windows have no owner and may get a sizing border when their layout is
    // resizable.
    return CreateRootWindow(control, true, systemMenu, minimizeBox, maximizeBox);
}

int LApplicationBaseWin::ShowCursor(bool show) {
    return ::ShowCursor(show ? TRUE : FALSE);
}

TSRESULT LApplicationBaseWin::SetCursorPos(int32_t x, int32_t y) {
    return ::SetCursorPos(x, y) ? S_OK : E_FAIL;
}

intptr_t LApplicationBaseWin::OnPowerBroadcast(WPARAM, LPARAM) {
    // Answers TRUE to every power broadcast, whatever the event.
    return TRUE;
}

HICON LApplicationBaseWin::LoadAppIcon() {
    return LoadIconW(GetApplicationModule(), MAKEINTRESOURCEW(128));
}

TSRESULT LApplicationBaseWin::CreateMainWindow(int rendererType) {
    std::unique_ptr<OSWindow> window(new OSWindow());
    // m_MainWindow is set before creation and reset to null on every failure path: a missing
    // descriptor, an exception from CreateEx, or CreateEx failing. The unique_ptr deletes the
    // unfinished window on each of these paths.
    m_MainWindow = window.get();
    const W title = GetCompanyName();
    ConstRCPtr<LControlDescriptor> descriptor = GetControlFactory()
                                                    ? GetControlFactory()->FindControlDescriptor(GetMainControlName())
                                                    : ConstRCPtr<LControlDescriptor>();
    if (!descriptor) {
        m_MainWindow = nullptr;
        throw Exception<std::runtime_error>(
            TS_EXCEPTION_TEXT("Runtime Error : Null Pointer : Invalid Control Name",
                              "TS::LApplicationBase<class LApplication>::CreateMainWindow",
                              "include\\../Application/ApplicationBaseWin", 1236));
    }
    const LLayoutDescriptor& layout = descriptor->m_Layout ? *descriptor->m_Layout : DefaultLayout();
    BOOL created = FALSE;
    try {
        // Position and size come from the layout's absolute values, truncated with saturation.
        created = window->CreateEx(0, StoreApplicationWindowClassName(), title.GetData(), MainWindowStyle(layout),
                                   SaturatedTruncate(layout.m_XPositionAbs), SaturatedTruncate(layout.m_YPositionAbs),
                                   SaturatedTruncate(layout.m_XSizeAbs), SaturatedTruncate(layout.m_YSizeAbs), nullptr,
                                   nullptr);
    } catch (...) {
        m_MainWindow = nullptr;
        throw;
    }
    if (!created) {
        m_MainWindow = nullptr;
        return E_FAIL;
    }
    // Released from the unique_ptr only after successful creation; from here the window deletes
    // itself when destroyed.
    OSWindow* main = window.release();
    main->SetDeleteWhenDestroyed();
    const HICON icon = LoadAppIcon();
    SendMessageW(main->m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessageW(main->m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    // Makes the window MFC's main window for this thread when a thread object exists.
    if (CWinThread* thread = AfxGetThread())
        thread->m_pMainWnd = main;
    // The renderer is created first; placement is restored whatever the result, and the renderer's
    // result is returned.
    const TSRESULT result = main->CreateRenderer(rendererType);
    RestoreMainWindowPlacement();
    return result;
}

void LApplicationBaseWin::RestoreMainWindowPlacement() {
    OSWindow* main = m_MainWindow;
    if (main == nullptr || main->m_hWnd == nullptr)
        return;
    CWinApp* app = AfxGetApp();
    const wchar_t* section = GetApplicationWindowClassName();
    if (app != nullptr && section != nullptr) {
        LPBYTE data = nullptr;
        UINT size = 0;
        // MFC allocates the returned buffer with new[] and leaves freeing it to the caller, which
        // the array unique_ptr does on every path.
        if (app->GetProfileBinary(section, kWindowPlacementEntry, &data, &size)) {
            std::unique_ptr<BYTE[]> owned(data);
            // Only a whole placement record is applied.
            if (size == kWindowPlacementSize) {
                WINDOWPLACEMENT placement;
                std::memcpy(&placement, owned.get(), sizeof placement);
                SetWindowPlacement(main->m_hWnd, &placement);
            }
        }
    }
    // A minimized window is restored before its rectangle is read and fitted.
    if (IsIconic(main->m_hWnd))
        ::ShowWindow(main->m_hWnd, SW_RESTORE);
    RECT window{};
    ::GetWindowRect(main->m_hWnd, &window);
    RECT desktop{};
    ::GetClientRect(GetDesktopWindow(), &desktop);
    // The size is clamped first so that KeepOnDesktop can then move the whole window onto the
    // desktop; the window's own constraint is applied in between.
    LimitToDesktopSize(window, desktop);
    main->ConstrainWindowRect(window);
    KeepOnDesktop(window, desktop);
    MoveWindow(main->m_hWnd, window.left, window.top, window.right - window.left, window.bottom - window.top, TRUE);
}

int32_t LApplicationBaseWin::CreateRootWindow(const RCPtr<LControl>& control, bool independent, bool systemMenu,
                                              bool minimizeBox, bool maximizeBox) {
    if (!control)
        return E_FAIL;
    std::unique_ptr<OSWindow> window(new OSWindow());
    // The count is taken before creation; the new window is expected to append exactly one root
    // window at this index, as checked below.
    const uint32_t count = GetRootWindows().GetCount();

    const LLayoutDescriptor* layout = nullptr;
    // Layout limits count only for independent windows.
    if (independent && control->GetDescriptor() && control->GetDescriptor()->m_Layout)
        layout = control->GetDescriptor()->m_Layout.Get();
    const DWORD style = RootWindowStyle(independent, systemMenu, minimizeBox, maximizeBox, layout);

    RCPtr<LRootWindow> reference = GetActiveRootWindow();
    if (!reference && count != 0)
        reference = *GetRootWindows().GetAtConst(0);
    // A new window always borrows the renderer of the active root window, or of the first one.
    if (!reference || reference->GetServices() == nullptr)
        return E_FAIL;  // a window needs the renderer of one that exists
    const RectT<double>& rect = control->GetRect();
    // The control's rectangle is in the reference's client coordinates and is converted to screen
    // coordinates here.
    PointT<long> position{SaturatedTruncate(rect.m_X), SaturatedTruncate(rect.m_Y)};
    reference->GetServices()->ClientToScreen(position, position);
    // Windows that are not independent are owned by the reference window and get a modal dialog
    // frame.
    HWND owner = independent ? nullptr : reference->GetServices()->GetNativeHandle();

    if (!window->CreateEx(independent ? 0 : WS_EX_DLGMODALFRAME, L"TSFrameworkWindow", control->GetText().GetData(),
                          style, position.m_X, position.m_Y, SaturatedTruncate(rect.m_Width),
                          SaturatedTruncate(rect.m_Height), owner, nullptr))
        return E_FAIL;
    OSWindow* created = window.release();
    created->SetDeleteWhenDestroyed();

    RECT frame{};
    ::GetWindowRect(created->m_hWnd, &frame);
    created->CalcWindowRect(&frame);
    // The frame is kept in the work area, unlike the main window, which is fitted to the whole
    // desktop.
    KeepInWorkArea(frame, GetWorkArea());
    MoveWindow(created->m_hWnd, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);

    const HICON icon = LoadAppIcon();
    SendMessageW(created->m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    SendMessageW(created->m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    created->AttachRenderer(reference->GetRenderer());
    // If creation did not add exactly one root window, the new window is destroyed and creation
    // fails.
    if (GetRootWindows().GetCount() != count + 1) {
        created->DestroyWindow();
        return E_FAIL;
    }
    (*GetRootWindows().GetAtConst(count))->SetRootControl(control);
    // The returned index is the new window's position in the root window list.
    return static_cast<int32_t>(count);
}

TSRESULT LApplicationBaseWin::RunApplicationStartup() {
    // The 1 ms timer period set here is ended in Shutdown. The class name is stored before base
    // startup, and the exit request is registered after it so that Receive sees it.
    timeBeginPeriod(1);
    StoreApplicationWindowClassName();
    if (LFrameworkApp::RunApplicationStartup() < 0)
        return E_FAIL;
    RegisterNotification(GetApplicationNotificationCenter(), L"NID_APP_EXIT_REQ", 0);
    return S_OK;
}

int LApplicationBaseWin::RunMessageLoop() {
    CWinApp* app = AfxGetApp();
    // Calls CWinApp::Run directly, skipping any override, and returns 0 when no MFC app exists.
    return app != nullptr ? app->CWinApp::Run() : 0;
}

TSRESULT LApplicationBaseWin::Shutdown() {
    LFrameworkApp::Shutdown();
    timeEndPeriod(1);
    return S_OK;
}

void LApplicationBaseWin::OnWindowDestroyed(const OSWindow* window) {
    // Forgets the destroyed main window so that MessageBox and placement restore no longer use the
    // pointer.
    if (m_MainWindow == window)
        m_MainWindow = nullptr;
}

}  // namespace TS
