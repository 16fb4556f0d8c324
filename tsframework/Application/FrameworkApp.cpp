/*
 * Implements the application object and the free helpers around it; one LFrameworkApp at a time is
 * reached through g_Instance. Its constructor installs it as rendering and control services, the
 * factory as application factory, a status-bar attach observer and the clipboard, and the
 * destructor withdraws each only while it still points at this object. RunApplicationStartup
 * registers the framework control classes, loads the global hot keys and applies the stored skin;
 * Run paints the first root window, calls RunMessageLoop and drains the notification queues
 * through OnIdle. The first entry of m_RootWindows serves as the main window for the clipboard
 * owner, status texts, measuring and exit requests.
 */
#include "Application/FrameworkApp.h"

#include <exception>

#include "Application/CursorNames.h"
#include "Application/FrameworkControlClasses.h"
#include "Application/HotKeys.h"
#include "Application/SystemCalls.h"
#include "Application/WindowOSServices.h"
#include "Exceptions/Exception.h"
#include "Notification/Notification.h"
#include "Notification/NotificationName.h"
#include "afxwin.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Set by the constructor and cleared by the destructor of the same object; GetInstance returns it,
// null when no application exists.
LFrameworkApp* g_Instance = nullptr;
// The bar status texts go to; set through SetApplicationStatusBar or by the attach observer below,
// and cleared when that bar detaches.
RCPtr<LStatusBar> g_StatusBar;

constexpr const char* kSourcePath = "Application\\FrameworkApp";

// The line of the n-th class registration (from 1) in the start-up's failure text.
int RegistrationLine(size_t n) {
    // The first and second registrations map to fixed lines, each later one to 93 + n, e.g. the
    // third to 96.
    return n == 1 ? 91 : n == 2 ? 94 : 93 + static_cast<int>(n);
}

// Throws a FailedResultException carrying the result's text, the function, this source path and
// the line.
[[noreturn]] void ThrowFailedResult(TSRESULT result, const char* function, int line) {
    throw FailedResultException(
        ExceptionText("Failed Result", {ResultCodeToString(result)}, function, kSourcePath, line));
}

void PostExitRequest() {
    // Nothing is posted when there is no "application" center.
    if (RCPtr<LNotificationCenter> center = GetApplicationNotificationCenter())
        center->PostByName(L"NID_APP_EXIT_REQ", ConstRCPtr<LRefCountedObject>());
}

const wchar_t* ExitRequestName() {
    // Interned once, on the first call; Receive compares each notification's name with this
    // interned name.
    static const wchar_t* const name = InternNotificationName(L"NID_APP_EXIT_REQ");
    return name;
}

}  // namespace

LFrameworkApp* LFrameworkApp::GetInstance() {
    return g_Instance;
}

int RendererTypeFromSetting(int32_t value) {
    // Any value other than the three renderer types gives GDI+.
    switch (value) {
        case RendererTypeOpenGL:
        case RendererTypeGdiPlus:
        case RendererTypeNull:
            return value;
        default:
            return RendererTypeGdiPlus;
    }
}

RCPtr<LNotificationCenter> GetApplicationNotificationCenter() {
    return LNotificationCenterManager::GetInstance()->GetCenter(L"application");
}

HCURSOR LoadUICursor(const StringT<wchar_t, char>& name) {
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    // Without an application there is no cursor: null.
    return application != nullptr ? application->LoadCursor(name) : nullptr;
}

TSRESULT ShellOpen(const StringT<wchar_t, char>& text) {
    const HINSTANCE result =
        GetSystemCalls().m_ShellExecute(nullptr, L"open", text.GetData(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecute returns a value greater than 32 on success; anything else is an error code.
    return reinterpret_cast<INT_PTR>(result) > 32 ? S_OK : E_FAIL;
}

void SetApplicationStatusBar(const RCPtr<LStatusBar>& statusBar) {
    g_StatusBar = statusBar;
}

namespace {

// The status texts go to the bar of the first root window while it is attached there.
void OnStatusBarAttached(const RCPtr<LStatusBar>& bar, bool attached) {
    LFrameworkApp* app = LFrameworkApp::GetInstance();
    if (!attached) {
        if (g_StatusBar.Get() == bar.Get())
            g_StatusBar = RCPtr<LStatusBar>();
        return;
    }
    if (app == nullptr || app->GetRootWindows().GetCount() == 0 || bar->GetRootWindow() == nullptr)
        return;
    const LRootWindow* first = app->GetRootWindows().GetAtConst(0)->Get();
    if (bar->GetRootWindow() == static_cast<const IRootWindowServices*>(first))
        g_StatusBar = bar;
}

}  // namespace

// Prefers the active root window, else the first one; shows the wait cursor there and the status
// text at once, then runs one OnIdle pass so the change is processed before the busy work starts.
// Does nothing without an application.
BusyStatusScope::BusyStatusScope(const StringT<wchar_t, char>& text)
    : m_Application(LFrameworkApp::GetInstance()), m_PreviousCursor(nullptr) {
    if (m_Application == nullptr)
        return;
    m_RootWindow = m_Application->GetActiveRootWindow();
    if (!m_RootWindow && m_Application->GetRootWindows().GetCount() != 0)
        m_RootWindow = *m_Application->GetRootWindows().GetAtConst(0);
    if (m_RootWindow)
        m_PreviousCursor = m_RootWindow->SetCursor(m_Application->LoadCursor(UICursor::Wait));
    m_Application->SetStatusText(text, true);
    m_Application->OnIdle(true);
}

// Restores the cursor the constructor replaced and the bar's default status text.
BusyStatusScope::~BusyStatusScope() {
    if (m_Application == nullptr)
        return;
    if (m_RootWindow)
        m_RootWindow->SetCursor(m_PreviousCursor);
    m_Application->ResetStatusText(true);
}

LFrameworkApp::LFrameworkApp(const RCPtr<LControlFactory>& controlFactory,
                             const RCPtr<LStringTable>& frameworkStringTable, const StringT<char, wchar_t>& commandLine)
    : m_ControlFactory(controlFactory),
      m_CommandLine(commandLine),
      m_FrameworkStringTable(frameworkStringTable),
      m_ExitRequested(false) {
    g_Instance = this;
    LStatusBar::SetAttachObserver(&OnStatusBarAttached);
    SetRenderingServices(this);
    SetControlServices(this);
    LControlFactory::SetApplicationFactory(m_ControlFactory.Get());
    // Global hot-key commands are posted into the "application" queue.
    RCPtr<LNotificationCenter> center = GetApplicationNotificationCenter();
    // Hot keys are handed to the "application" center's posting receiver, or to a null receiver
    // when that center does not exist.
    m_GlobalHotKeys = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(
        center ? RCPtr<LNotificationReceiver>(center->GetPostingReceiver()) : RCPtr<LNotificationReceiver>()));
    m_Clipboard = LClipboard::Create();
    // The clipboard's owner is the first root window's native window.
    m_Clipboard->SetOwnerWindowSource([this]() -> HWND {
        // Read at each call, so the owner follows whichever root window is first at that moment;
        // null while there is none or it has no services.
        if (m_RootWindows.GetCount() == 0)
            return nullptr;
        const RCPtr<LRootWindow>& first = *m_RootWindows.GetAt(0);
        IWindowOSServices* services = first ? first->GetServices() : nullptr;
        return services != nullptr ? services->GetNativeHandle() : nullptr;
    });
    LClipboard::SetApplicationClipboard(m_Clipboard.Get());
    if (m_ControlFactory)
        m_ApplicationStringTable = m_ControlFactory->GetApplicationStringTable();
}

int32_t LFrameworkApp::HandleGlobalHotKey(const KeyTriple& key) {
    // 1 when there is no hot-key manager.
    return m_GlobalHotKeys ? m_GlobalHotKeys->HandleKey(key) : 1;
}

bool LFrameworkApp::HasGlobalHotKeyCommand(const wchar_t* command) {
    return m_GlobalHotKeys && m_GlobalHotKeys->GetHotKeys().HasCommand(StringT<wchar_t, char>(command));
}

KeyTriple LFrameworkApp::GetFirstGlobalHotKey(const wchar_t* command) {
    if (!m_GlobalHotKeys || command == nullptr)
        return KeyTriple();
    const KeyCode key = m_GlobalHotKeys->GetHotKeys().GetFirstKeyCode(StringT<wchar_t, char>(command));
    return KeyTriple{key.m_Code, key.m_SideModifiers, key.m_PreviousState};
}

StringT<wchar_t, char> LFrameworkApp::GetKeyText(const KeyTriple& key) {
    return KeyCodeToText(key.m_Code);
}

RCPtr<LNotificationReceiver> LFrameworkApp::GetGlobalHotKeyReceiver() {
    return m_GlobalHotKeys ? m_GlobalHotKeys->GetReceiver() : RCPtr<LNotificationReceiver>();
}

RCPtr<IHotKeyTable> LFrameworkApp::LoadHotKeys(const LStringTable* table, const wchar_t* prefix) {
    return LHotKeyTable::Load(table, prefix);
}

int32_t LFrameworkApp::GetUICursor(const wchar_t* name) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(LoadCursor(StringT<wchar_t, char>(name))));
}

int32_t LFrameworkApp::GetModifierFlags() {
    return ::TS::GetModifierFlags();
}

LFrameworkApp::~LFrameworkApp() {
    // Notifications are unregistered and the center manager released before any of this object's
    // fields go.
    UnregisterAllNotifications();
    LNotificationCenterManager::ReleaseInstance();
    SetNotificationPooling(false);
    // Each global is cleared only if it still refers to this object, so a newer application's
    // registration stays.
    if (g_Instance == this) {
        g_Instance = nullptr;
        LStatusBar::SetAttachObserver(nullptr);
    }
    if (GetRenderingServices() == this)
        SetRenderingServices(nullptr);
    if (GetControlServices() == this)
        SetControlServices(nullptr);
    if (LControlFactory::GetApplicationFactory() == m_ControlFactory.Get())
        LControlFactory::SetApplicationFactory(nullptr);
    // The fields go in reverse order.
    if (LClipboard::GetApplicationClipboard() == m_Clipboard.Get())
        LClipboard::SetApplicationClipboard(nullptr);
    m_Clipboard = RCPtr<LClipboard>();
    m_GlobalHotKeys = RCPtr<LGlobalHotKeyManager>();
    m_DefaultFont = RCPtr<LFont>();
    m_ApplicationStringTable = RCPtr<LStringTable>();
    m_FrameworkStringTable = RCPtr<LStringTable>();
    // Drops the references to all root windows.
    m_RootWindows.SetCount(0);
    m_ControlFactory = RCPtr<LControlFactory>();
}

int LFrameworkApp::Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    // Only the exit-request notification is handled; every other one is ignored.
    if (!notification || notification->GetName() != ExitRequestName())
        return 0;
    m_ExitRequested = true;
    // The first root window is the main window's: the application closes it itself.
    for (uint32_t i = m_RootWindows.GetCount(); i-- > 1;) {
        if (i >= m_RootWindows.GetCount())
            continue;
        RCPtr<LRootWindow> rootWindow(*m_RootWindows.GetAt(i));
        if (rootWindow)
            rootWindow->RequestClose(0);
    }
    return 0;
}

TSRESULT LFrameworkApp::ParseCommandLine(const StringT<wchar_t, char>&) {
    return S_OK;
}

TSRESULT LFrameworkApp::OnStarted(const StringT<wchar_t, char>&) {
    return S_OK;
}

TSRESULT LFrameworkApp::OnCopyDataText(const StringT<char, wchar_t>&) {
    return S_OK;
}

int LFrameworkApp::Run() {
    // The first root window is drawn at once, before the loop starts.
    if (m_RootWindows.GetCount() != 0 && *m_RootWindows.GetAt(0))
        LRootWindow::RedrawNow(*m_RootWindows.GetAt(0));
    BeforeMessageLoop();
    OnIdle(true);
    // A failure of the loop is shown with the start-up texts and ends the program
    // through an exit request; the loop is not started again.
    auto reportFailure = [this] {
        W text;
        W caption;
        if (m_FrameworkStringTable) {
            m_FrameworkStringTable->GetString(L"STARTUP_ERROR", text);
            m_FrameworkStringTable->GetString(L"STARTUP_ERROR_CAPTION", caption);
        }
        MessageBox(text, caption, MB_ICONERROR);
        PostExitRequest();
    };
    try {
        RunMessageLoop();
    } catch (CException* e) {
        e->Delete();
        reportFailure();
    } catch (...) {
        reportFailure();
    }
    // One final OnIdle pass; the result is 1 when it reports more queued work, else 0.
    return OnIdle(true) ? 1 : 0;
}

bool LFrameworkApp::IsExitRequested() {
    return m_ExitRequested;
}

RCPtr<LStatusBar> LFrameworkApp::GetStatusBar() {
    return g_StatusBar;
}

TSRESULT LFrameworkApp::SetStatusText(const StringT<wchar_t, char>& text, bool immediately) {
    RCPtr<LStatusBar> statusBar = GetStatusBar();
    // E_FAIL when there is no first root window or no status bar; otherwise the text is set at
    // once or posted.
    if (m_RootWindows.GetCount() == 0 || !*m_RootWindows.GetAt(0) || !statusBar)
        return E_FAIL;
    return immediately ? statusBar->SetTextNow(text) : statusBar->PostText(text);
}

TSRESULT LFrameworkApp::ResetStatusText(bool immediately) {
    RCPtr<LStatusBar> statusBar = GetStatusBar();
    if (m_RootWindows.GetCount() == 0 || !*m_RootWindows.GetAt(0) || !statusBar)
        return E_FAIL;
    // Resetting sets the bar's own default text.
    return SetStatusText(statusBar->GetDefaultText(), immediately);
}

RCPtr<LRenderer> LFrameworkApp::GetMeasurementRenderer() {
    if (m_RootWindows.GetCount() == 0 || !*m_RootWindows.GetAt(0))
        return RCPtr<LRenderer>();
    // Text is measured with the first root window's renderer; null without one.
    return (*m_RootWindows.GetAt(0))->GetRenderer();
}

int32_t LFrameworkApp::GetCurrentSkinIndex() {
    const int32_t file = GetSettingsFile(SettingsFileUser);
    RCPtr<LIniFileManager> settings = GetSettings();
    // 0 without a user settings file or settings manager, and also when reading fails with a
    // negative result.
    if (file == 0 || !settings)
        return 0;
    int32_t index = 0;
    if (settings->GetInt(file, W(L"CurrentSkinIndex"), 0, index) < 0)
        return 0;
    return index;
}

TSRESULT LFrameworkApp::SetSkin(int32_t index) {
    // Only a loaded skin can be chosen: the factory's index stays valid.
    if (!m_ControlFactory || index < 0 || static_cast<uint32_t>(index) >= m_ControlFactory->GetSkinCount())
        return E_INVALIDARG;
    W faceName;
    float size = 0.0f;
    int32_t style = 0;
    // A failure of the default font throws before the skin index changes.
    const TSRESULT font = GetDefaultFont(faceName, size, style);
    if (font < 0)
        ThrowFailedResult(font, "TS::LFrameworkApp::SetSkin", 223);
    m_ControlFactory->SetCurrentSkinIndex(index);
    m_ControlFactory->GetSkinFont(faceName, size, style);
    m_DefaultFont = LFont::GetFont(faceName, size, style);

    for (uint32_t i = 0; i < m_RootWindows.GetCount(); ++i) {
        RCPtr<LRootWindow> rootWindow(*m_RootWindows.GetAt(i));
        if (!rootWindow)
            continue;
        // One busy scope per root window: the wait cursor and "Loading Skin..." show while its
        // controls are reskinned.
        BusyStatusScope busy(W(L"Loading Skin..."));
        IWindowOSServices* services = rootWindow->GetServices();
        const bool active = services != nullptr && services->IsActive();
        // An active window loses focus before its controls take the new skin and regains it
        // afterwards.
        if (active)
            rootWindow->OnKillFocus();
        m_ControlFactory->ApplySkinToControl(rootWindow->GetRootControl());
        RectT<long> screen{0, 0, 0, 0};
        rootWindow->GetScreenRect(screen);  // the client area as the window has it now
        // Invalidates the whole client area from its origin, using only the size of the screen
        // rectangle.
        rootWindow->InvalidateRect({0, 0, screen.m_Width, screen.m_Height});
        if (active)
            rootWindow->OnSetFocus();
    }

    const int32_t file = GetSettingsFile(SettingsFileUser);
    RCPtr<LIniFileManager> settings = GetIniFileManager();
    // The index is saved only when a user settings file and manager exist.
    if (file != 0 && settings)
        settings->SetInt(file, W(L"CurrentSkinIndex"), index);
    return S_OK;
}

int32_t LFrameworkApp::AddRootWindow(const RCPtr<LRootWindow>& rootWindow) {
    // A window already listed keeps its index; a new one is appended and its index returned.
    const int32_t index = m_RootWindows.IndexOf(rootWindow);
    if (index >= 0)
        return index;
    return m_RootWindows.InsertAt(m_RootWindows.GetCount(), rootWindow);
}

int32_t LFrameworkApp::RemoveRootWindow(const RCPtr<LRootWindow>& rootWindow) {
    const int32_t index = m_RootWindows.IndexOf(rootWindow);
    // A window not in the list gives back the negative IndexOf result.
    if (index < 0)
        return index;
    RCPtr<LRootWindow> removed;
    return m_RootWindows.RemoveItem(static_cast<uint32_t>(index), removed);
}

RCPtr<LIniFileManager> LFrameworkApp::GetSettings() {
    return GetIniFileManager();
}

const RCPtr<LRootWindow>& LFrameworkApp::GetActiveRootWindow() const {
    // A static empty pointer, so the returned reference stays valid when no window is active.
    static const RCPtr<LRootWindow> none;
    // Searched from the last entry, so the most recently added active window wins.
    for (uint32_t i = m_RootWindows.GetCount(); i-- > 0;) {
        const RCPtr<LRootWindow>& rootWindow = *m_RootWindows.GetAtConst(i);
        if (rootWindow && rootWindow->GetServices() != nullptr && rootWindow->GetServices()->IsActive())
            return rootWindow;
    }
    return none;
}

int32_t LFrameworkApp::GetRootWindowIndex(const LRootWindow* rootWindow) const {
    for (uint32_t i = m_RootWindows.GetCount(); i-- > 0;)
        if (m_RootWindows.GetAtConst(i)->Get() == rootWindow)
            return static_cast<int32_t>(i);
    return -1;
}

IRootWindowServices* LFrameworkApp::GetLayoutRootWindow() {
    if (const RCPtr<LRootWindow>& active = GetActiveRootWindow())
        return active.Get();
    // Falls back to the first root window, then null.
    return m_RootWindows.GetCount() != 0 ? m_RootWindows.GetAtConst(0)->Get() : nullptr;
}

PointT<long> LFrameworkApp::GetCursorPos() {
    const RCPtr<LRootWindow>& active = GetActiveRootWindow();
    // With an active root window its client cursor position is converted to screen coordinates;
    // otherwise the system cursor position is used.
    if (active) {
        PointT<long> client{0, 0};
        active->GetCursorPos(client);
        PointT<long> screen = client;
        active->GetServices()->ClientToScreen(screen, client);
        return screen;
    }
    POINT point{0, 0};
    ::GetCursorPos(&point);
    return {point.x, point.y};
}

int32_t LFrameworkApp::GetMouseButtons() {
    const RCPtr<LRootWindow>& active = GetActiveRootWindow();
    if (active)
        return active->GetMouseButtons();
    int32_t buttons = 0;
    // Button bits: left 1, middle 2, right 4; e.g. left and right down give 5.
    const int32_t keys[3][2] = {{VK_LBUTTON, 1}, {VK_MBUTTON, 2}, {VK_RBUTTON, 4}};
    for (const auto& key : keys) {
        uint8_t down = 0;
        uint8_t toggled = 0;
        GetKeyState(key[0], down, toggled);
        if (down)
            buttons |= key[1];
    }
    return buttons;
}

bool LFrameworkApp::OnIdle(bool first) {
    // True when any notification queue or any root window's queue still has work.
    bool more = LNotificationCenterManager::GetInstance()->ProcessAllQueues(first);
    // From the last entry down, with the count checked again, because processing a queue may
    // remove root windows.
    for (uint32_t i = m_RootWindows.GetCount(); i-- > 0;) {
        if (i >= m_RootWindows.GetCount())
            continue;
        RCPtr<LRootWindow> rootWindow(*m_RootWindows.GetAt(i));
        if (rootWindow && rootWindow->ProcessQueue(first))
            more = true;
    }
    return more;
}

TSRESULT LFrameworkApp::RunApplicationStartup() {
    try {
        SetNotificationPooling(true);
        // A missing factory reports RegistrationLine(1) and a failure for class i reports
        // RegistrationLine(i + 1); anything thrown as std::exception turns into E_FAIL.
        if (!m_ControlFactory)
            ThrowFailedResult(E_FAIL, "TS::LFrameworkApp::RunApplicationStartup", RegistrationLine(1));
        for (size_t i = 0; i < kFrameworkControlClassCount; ++i) {
            const TSRESULT registered = m_ControlFactory->RegisterControlCreateFunction(
                W(GetFrameworkControlClassName(i)), GetFrameworkControlCreateFunction(i));
            if (registered < 0)
                ThrowFailedResult(registered, "TS::LFrameworkApp::RunApplicationStartup", RegistrationLine(i + 1));
        }
        if (m_GlobalHotKeys)
            m_GlobalHotKeys->GetHotKeys().LoadFromDescriptor(m_ApplicationStringTable.Get(), W(L"GHK"));
        if (m_Clipboard)
            m_Clipboard->Initialize();
        const int32_t count = static_cast<int32_t>(m_ControlFactory->GetSkinCount());
        if (count > 0) {
            // The stored index is clamped into the loaded skins, e.g. 5 with three skins gives 2,
            // and a negative one gives 0.
            int32_t index = GetCurrentSkinIndex();
            if (index < 0)
                index = 0;
            SetSkin(count - 1 >= index ? index : count - 1);
        }
        return S_OK;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

void LFrameworkApp::BeforeMessageLoop() {}

// Releases the factory, hot keys and clipboard ahead of destruction, withdrawing the clipboard as
// application clipboard only if it is this one.
TSRESULT LFrameworkApp::Shutdown() {
    m_ControlFactory = RCPtr<LControlFactory>();
    m_GlobalHotKeys = RCPtr<LGlobalHotKeyManager>();
    if (LClipboard::GetApplicationClipboard() == m_Clipboard.Get())
        LClipboard::SetApplicationClipboard(nullptr);
    m_Clipboard = RCPtr<LClipboard>();
    return S_OK;
}

}  // namespace TS
