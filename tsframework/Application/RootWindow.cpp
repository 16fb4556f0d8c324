#include "Application/RootWindow.h"

#include "Application/CursorNames.h"
#include "Application/FrameworkApp.h"
#include "Application/HotKeys.h"
#include "Application/WindowOSServices.h"

namespace TS {

RCPtr<LRootWindow> LRootWindow::CreateRootWindowFor(const RCPtr<LRenderer>& renderer, IWindowOSServices* services) {
    RCPtr<LRootWindow> rootWindow(new LRootWindow(renderer, services));
    rootWindow->AttachDistributor(rootWindow);
    rootWindow->AddHeldReferences(1);
    return rootWindow;
}

LRootWindow::LRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices* services)
    : m_Renderer(renderer),
      m_Services(services),
      m_ClientRect{0, 0, 1024, 768},
      m_DirtyCount(0),
      m_CloseRequested(false),
      m_CloseResult(0) {
    m_HotKeys =
        RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(RCPtr<LNotificationReceiver>(GetPostingReceiver())));
}

void LRootWindow::RedrawNow(const RCPtr<LRootWindow>& rootWindow) {
    if (!rootWindow)
        return;
    PointT<long> size{0, 0};
    rootWindow->GetClientSize(size);
    rootWindow->InvalidateRect({0, 0, size.m_X, size.m_Y});
    if (rootWindow->m_Services != nullptr)
        rootWindow->m_Services->UpdateNow();
}

LRootWindow::~LRootWindow() = default;

void LRootWindow::OnSetFocus() {}

void LRootWindow::OnKillFocus() {}

void LRootWindow::OnResize(const PointT<long>& clientSize) {
    m_ClientRect.m_Width = clientSize.m_X;
    m_ClientRect.m_Height = clientSize.m_Y;
}

int32_t LRootWindow::ConstrainClientSize(PointT<long>& clientSize) {
    if (!m_RootControl)
        return E_FAIL;
    PointT<long> clamped{clientSize.m_X < 1 ? 1 : clientSize.m_X, clientSize.m_Y < 1 ? 1 : clientSize.m_Y};
    const int32_t changed = clamped != clientSize ? 1 : 0;
    clientSize = clamped;
    return changed;
}

void LRootWindow::OnCloseCommand() {
    if (m_Services != nullptr)
        RequestClose(0);
}

void LRootWindow::InvalidateRect(const RectT<long>& rect) {
    PointT<long> size{0, 0};
    GetClientSize(size);
    RectT<long> inside{0, 0, 0, 0};
    if (!RectT<long>::Intersect(inside, rect, RectT<long>{0, 0, size.m_X, size.m_Y}))
        return;
    ++m_DirtyCount;
    if (m_Services != nullptr)
        m_Services->InvalidateRect(inside);
}

uint32_t LRootWindow::TakeDirtyCount() {
    const uint32_t count = m_DirtyCount;
    m_DirtyCount = 0;
    return count;
}

HCURSOR LRootWindow::SetCursor(HCURSOR cursor) {
    if (m_Services == nullptr)
        return nullptr;
    return m_Services->SetCursor(cursor != nullptr ? cursor : LoadUICursor(UICursor::Arrow));
}

int32_t LRootWindow::GetMouseButtons() {
    if (m_Services == nullptr)
        return 0;
    if (m_Services->IsActive())
        return m_Services->GetMouseButtons();
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    return application != nullptr ? application->GetMouseButtons() : 0;
}

void LRootWindow::GetCursorPos(PointT<long>& point) {
    point = {0, 0};
    if (m_Services == nullptr)
        return;
    if (m_Services->IsActive()) {
        m_Services->GetCursorPos(point);
        return;
    }
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    if (application != nullptr)
        m_Services->ScreenToClient(point, application->GetCursorPos());
}

void LRootWindow::GetScreenRect(RectT<long>& rect) {
    if (m_Services != nullptr) {
        RectT<long> client = m_ClientRect;
        m_Services->GetClientRect(client);
        PointT<long> origin{0, 0};
        m_Services->ClientToScreen(origin, PointT<long>{0, 0});
        m_ClientRect = {origin.m_X, origin.m_Y, client.m_Width, client.m_Height};
    }
    rect = m_ClientRect;
}

void LRootWindow::GetClientSize(PointT<long>& size) {
    RectT<long> rect{0, 0, 0, 0};
    GetScreenRect(rect);
    size = {rect.m_Width, rect.m_Height};
}

TSRESULT LRootWindow::SetRootControl(const ConstRCPtr<LControl>& control) {
    RCPtr<LControl> old = m_RootControl;
    if (old) {
        old->Detach();
        m_HotKeys->GetHotKeys().Clear();
    }
    m_RootControl = RCPtr<LControl>(const_cast<LControl*>(control.Get()));
    if (m_RootControl) {
        if (RCPtr<LStringTable> table = m_RootControl->GetStringTable())
            m_HotKeys->GetHotKeys().LoadFromDescriptor(table.Get(), StringT<wchar_t, char>(L"GHK"));
        if (m_RootControl->GetRootWindow() == nullptr)
            m_RootControl->SetRootWindow(this);
        PointT<long> size{0, 0};
        GetClientSize(size);
        InvalidateRect({0, 0, size.m_X, size.m_Y});
    }
    return S_OK;
}

TSRESULT LRootWindow::SetRootControlByName(const StringT<wchar_t, char>& name) {
    RCPtr<LControl> control;
    if (!name.IsEmpty()) {
        LFrameworkApp* application = LFrameworkApp::GetInstance();
        const RCPtr<LControlFactory>& factory =
            application != nullptr ? application->GetControlFactory() : RCPtr<LControlFactory>();
        if (!factory)
            return E_FAIL;
        factory->CreateControlByName(control, name, this);
        if (!control)
            return E_FAIL;
    }
    return SetRootControl(control);
}

TSRESULT LRootWindow::RequestClose(int32_t result) {
    if (m_Services == nullptr)
        return E_FAIL;
    m_CloseResult = result;
    m_CloseRequested = true;
    return S_OK;
}

bool LRootWindow::ProcessQueue(bool idle) {
    RCPtr<LRootWindow> self(this);  // ending the window may release it
    const bool remaining = ProcessNotifications(idle);
    if (m_CloseRequested) {
        m_CloseRequested = false;
        if (m_Services != nullptr)
            m_Services->EndModal(m_CloseResult);
    }
    return remaining;
}

TSRESULT LRootWindow::OnLastExternalRelease() {
    DetachAllClients();
    m_Services = nullptr;
    SetRootControlByName(StringT<wchar_t, char>());
    Shutdown();
    AddHeldReferences(-1);
    return (GetHeldCount() == 0 && GetRefCount() == 1) ? S_OK : E_FAIL;
}

}  // namespace TS
