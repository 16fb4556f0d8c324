#pragma once
// The top of one control tree shown in one native window: it carries the window's
// notifications (it is a distributor with its own queue), holds the root control,
// records invalidated rectangles and closes its window on request at the next idle
// pass.
//
// This is the root window's least form, what the start-up and the application
// object use of it; input routing, focus, hover, capture, size limits and painting
// of the tree come with the root window's own work.
#include <windows.h>

#include <cstdint>

#include "ControlBase/Control.h"
#include "Notification/NotificationDistributor.h"
#include "Notification/NotificationQueue.h"
#include "ObjectBase/RCPtr.h"
#include "Renderer/Renderer.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class IWindowOSServices;
class LGlobalHotKeyManager;

class LRootWindow : public LNotificationDistributor, public LNotificationQueue {
public:
    // The window's queue is bound to its own distributor; the native window's
    // reference counts as held.
    static RCPtr<LRootWindow> CreateRootWindowFor(const RCPtr<LRenderer>& renderer, IWindowOSServices* services);

    LRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices* services);

    // Invalidates the whole client area and has the native window repaint at once.
    static void RedrawNow(const RCPtr<LRootWindow>& rootWindow);

    // Called by the native window.
    void OnSetFocus();
    void OnKillFocus();
    void OnResize(const PointT<long>& clientSize);
    // 1 when the proposed client size was changed, 0 when kept; E_FAIL without a root control.
    int32_t ConstrainClientSize(PointT<long>& clientSize);
    void OnCloseCommand();
    // Adds the part inside the client area to the dirty region and has the window repaint it.
    void InvalidateRect(const RectT<long>& rect);

    // Called by controls and the application.
    HCURSOR SetCursor(HCURSOR cursor);
    int32_t GetMouseButtons();
    void GetCursorPos(PointT<long>& point);
    void GetScreenRect(RectT<long>& rect);
    void GetClientSize(PointT<long>& size);
    // Installs the control tree; the window's global hot keys become the "GHK"
    // entries of the control's string table.
    TSRESULT SetRootControl(const ConstRCPtr<LControl>& control);
    // The control factory's control of that skin name; its failure is passed on.
    TSRESULT SetRootControlByName(const StringT<wchar_t, char>& name);
    // E_FAIL without services; the window closes with result at the next idle pass.
    TSRESULT RequestClose(int32_t result);
    // Delivers the window's queue, then carries out a close request; true when
    // notifications remain.
    bool ProcessQueue(bool idle);

    const RCPtr<LRenderer>& GetRenderer() const { return m_Renderer; }
    IWindowOSServices* GetServices() const { return m_Services; }
    const RCPtr<LControl>& GetRootControl() const { return m_RootControl; }
    const RCPtr<LGlobalHotKeyManager>& GetHotKeys() const { return m_HotKeys; }
    // The rectangles invalidated since the window last took them.
    uint32_t GetDirtyCount() const { return m_DirtyCount; }
    uint32_t TakeDirtyCount();

    // Detaches the clients, lets go of the services and the root control and shuts
    // the queue down, so that the cycles end with the last outside reference.
    TSRESULT OnLastExternalRelease() override;

protected:
    ~LRootWindow() override;

private:
    RCPtr<LRenderer> m_Renderer;
    IWindowOSServices* m_Services;
    RectT<long> m_ClientRect;
    RCPtr<LControl> m_RootControl;
    uint32_t m_DirtyCount;
    RCPtr<LGlobalHotKeyManager> m_HotKeys;
    bool m_CloseRequested;
    int32_t m_CloseResult;
};

}  // namespace TS
