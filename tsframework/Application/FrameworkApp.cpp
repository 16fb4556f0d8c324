#include "Application/FrameworkApp.h"

#include "Application/HotKeys.h"
#include "Application/WindowOSServices.h"
#include "Notification/Notification.h"
#include "Notification/NotificationName.h"

namespace TS {
namespace {

LFrameworkApp* g_Instance = nullptr;

const wchar_t* ExitRequestName() {
    static const wchar_t* const name = InternNotificationName(L"NID_APP_EXIT_REQ");
    return name;
}

}  // namespace

LFrameworkApp* LFrameworkApp::GetInstance() {
    return g_Instance;
}

int RendererTypeFromSetting(int32_t value) {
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
    return application != nullptr ? application->LoadCursor(name) : nullptr;
}

LFrameworkApp::LFrameworkApp(const RCPtr<LControlFactory>& controlFactory,
                             const RCPtr<LStringTable>& frameworkStringTable, const StringT<char, wchar_t>& commandLine)
    : m_ControlFactory(controlFactory),
      m_CommandLine(commandLine),
      m_FrameworkStringTable(frameworkStringTable),
      m_ExitRequested(false) {
    g_Instance = this;
    SetRenderingServices(this);
    // Global hot-key commands are posted into the "application" queue.
    RCPtr<LNotificationCenter> center = GetApplicationNotificationCenter();
    m_GlobalHotKeys = RCPtr<LGlobalHotKeyManager>(
        new LGlobalHotKeyManager(center ? ConstRCPtr<LNotificationReceiver>(center->GetPostingReceiver())
                                        : ConstRCPtr<LNotificationReceiver>()));
    m_Clipboard = LClipboard::Create();
    if (m_ControlFactory)
        m_ApplicationStringTable = m_ControlFactory->GetApplicationStringTable();
}

LFrameworkApp::~LFrameworkApp() {
    UnregisterAllNotifications();
    LNotificationCenterManager::ReleaseInstance();
    SetNotificationPooling(false);
    if (g_Instance == this)
        g_Instance = nullptr;
    if (GetRenderingServices() == this)
        SetRenderingServices(nullptr);
    // The fields go in reverse order.
    m_Clipboard = RCPtr<LClipboard>();
    m_GlobalHotKeys = RCPtr<LGlobalHotKeyManager>();
    m_DefaultFont = RCPtr<LFont>();
    m_ApplicationStringTable = RCPtr<LStringTable>();
    m_FrameworkStringTable = RCPtr<LStringTable>();
    m_RootWindows.SetCount(0);
    m_ControlFactory = RCPtr<LControlFactory>();
}

int LFrameworkApp::Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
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
    BeforeMessageLoop();
    OnIdle(true);
    RunMessageLoop();
    return OnIdle(true) ? 1 : 0;
}

bool LFrameworkApp::IsExitRequested() {
    return m_ExitRequested;
}

RCPtr<LStatusBar> LFrameworkApp::GetStatusBar() {
    return RCPtr<LStatusBar>();
}

RCPtr<LRenderer> LFrameworkApp::GetMeasurementRenderer() {
    if (m_RootWindows.GetCount() == 0 || !*m_RootWindows.GetAt(0))
        return RCPtr<LRenderer>();
    return (*m_RootWindows.GetAt(0))->GetRenderer();
}

int32_t LFrameworkApp::GetCurrentSkinIndex() {
    return 0;
}

TSRESULT LFrameworkApp::SetSkin(int32_t index) {
    if (m_ControlFactory)
        m_ControlFactory->SetCurrentSkinIndex(index);
    return S_OK;
}

int32_t LFrameworkApp::AddRootWindow(const RCPtr<LRootWindow>& rootWindow) {
    const int32_t index = m_RootWindows.IndexOf(rootWindow);
    if (index >= 0)
        return index;
    return m_RootWindows.InsertAt(m_RootWindows.GetCount(), rootWindow);
}

int32_t LFrameworkApp::RemoveRootWindow(const RCPtr<LRootWindow>& rootWindow) {
    const int32_t index = m_RootWindows.IndexOf(rootWindow);
    if (index < 0)
        return index;
    RCPtr<LRootWindow> removed;
    return m_RootWindows.RemoveItem(static_cast<uint32_t>(index), removed);
}

RCPtr<LIniFileManager> LFrameworkApp::GetSettings() {
    return GetIniFileManager();
}

const RCPtr<LRootWindow>& LFrameworkApp::GetActiveRootWindow() const {
    static const RCPtr<LRootWindow> none;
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

PointT<long> LFrameworkApp::GetCursorPos() {
    const RCPtr<LRootWindow>& active = GetActiveRootWindow();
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
    bool more = LNotificationCenterManager::GetInstance()->ProcessAllQueues(first);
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
    SetNotificationPooling(true);
    const int32_t count = m_ControlFactory ? static_cast<int32_t>(m_ControlFactory->GetSkinCount()) : 0;
    const int32_t index = GetCurrentSkinIndex();
    SetSkin(count - 1 >= index ? index : count - 1);
    return S_OK;
}

void LFrameworkApp::BeforeMessageLoop() {}

TSRESULT LFrameworkApp::Shutdown() {
    m_ControlFactory = RCPtr<LControlFactory>();
    m_GlobalHotKeys = RCPtr<LGlobalHotKeyManager>();
    m_Clipboard = RCPtr<LClipboard>();
    return S_OK;
}

}  // namespace TS
