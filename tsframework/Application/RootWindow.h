#pragma once
// The top of one control tree shown in one native window. The native window feeds it
// the platform's input and paint requests and serves it through IWindowOSServices;
// the root window routes mouse and keyboard input to the controls (hit testing,
// hover with tool tips, capture, focus across windows), collects invalidated
// rectangles into a dirty region and draws the tree through the renderer, fits the
// window's size to what the root control's layout allows, carries the window's own
// notifications (it is a distributor with its own queue) and global hot keys, and
// closes the window on request at the next idle pass. User-interface thread only.
#include <windows.h>

#include <cstdint>

#include "ControlBase/Control.h"
#include "ControlBase/RootWindowServices.h"
#include "Notification/NotificationDistributor.h"
#include "Notification/NotificationParams.h"
#include "Notification/NotificationQueue.h"
#include "ObjectBase/RCPtr.h"
#include "Renderer/Renderer.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Geometry/RectRegion.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class IWindowOSServices;
class LGlobalHotKeyManager;

// Kinds of LRootWindow::OnMouseButton.
enum MouseButtonKind : int32_t {
    MouseButtonPress = 0,
    MouseButtonRelease = 1,
    MouseButtonDoubleClick = 2,
};

class LRootWindow : public LNotificationDistributor, public LNotificationQueue, public IRootWindowServices {
public:
    // The window's queue is bound to its own distributor; the native window's
    // reference counts as held.
    static RCPtr<LRootWindow> CreateRootWindowFor(const RCPtr<LRenderer>& renderer, IWindowOSServices* services);

    LRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices* services);

    // Invalidates the whole client area and has the native window repaint at once.
    static void RedrawNow(const RCPtr<LRootWindow>& rootWindow);
    void RedrawNow() override { RedrawNow(RCPtr<LRootWindow>(this)); }

    // Called by the native window. Points are client coordinates; mouse input is
    // taken only while the native window is active.
    void OnMouseMove(const PointT<long>& point, int32_t modifiers);
    // kind: a MouseButtonKind; button 1 left, 2 middle, 4 right.
    void OnMouseButton(int32_t kind, int32_t button, int32_t modifiers, const PointT<long>& point);
    // direction: 0 down, 1 up, 2 left, 3 right.
    void OnMouseWheel(const PointT<long>& point, int32_t modifiers, int32_t direction);
    void OnKey(const RCPtr<LKeyParam>& key);
    void OnSetFocus();
    void OnKillFocus();
    // The platform took the capture away.
    void CancelMouseCapture();
    void OnResize(const PointT<long>& clientSize);
    // 1 when the proposed client size was changed, 0 when kept; E_FAIL without a root control.
    int32_t ConstrainClientSize(PointT<long>& clientSize);
    // The next paint first invalidates the whole client area.
    void SetLayoutChanged() { m_LayoutChanged = true; }
    // The native window is going: nothing reaches it any more.
    void ReleaseServices() { m_Services = nullptr; }
    // The dirty region, normalised, moves into out.
    void TakeDirtyRegion(RectRegion& out);
    // Draws the tree inside the region, pop-ups last in Z_Order; while a drawing is
    // under way, only asks the window to paint again later.
    void PaintRoot(const RectRegion& region);
    // The close box of a window other than the main one.
    void OnCloseCommand();

    // Called by controls and the application. The control under the client point and
    // the point in its coordinates; with updateHover, it becomes the hover control.
    virtual RCPtr<LControl>& ControlAtPoint(RCPtr<LControl>& control, const PointT<long>& point,
                                            PointT<long>& localPoint, bool updateHover);
    // Hover, with the tool tip of its owner; while a control holds the capture, no
    // other control can be hovered.
    void SetHoverControl(const RCPtr<LControl>& control);
    void SetFocusedControl(const RCPtr<LControl>& control) override;
    void ClearFocusedControl() override;
    TSRESULT SetCaptureControl(const RCPtr<LControl>& control) override;
    TSRESULT ClearCaptureControl() override;
    // Tab past the last (Shift+Tab: the first) control: around the window, or on to
    // the next root window.
    void MoveFocusToNextWindow(const RCPtr<LKeyParam>& key) override;
    RCPtr<LControl> GetFocusHolder() override { return m_FocusedControl; }
    // The window's global hot keys, for the controls.
    int32_t HandleHotKey(const KeyTriple& key) override;
    bool HasHotKeyCommand(const wchar_t* command) override;
    KeyTriple GetFirstHotKey(const wchar_t* command) override;
    RCPtr<LNotificationReceiver> GetHotKeyReceiver() override;
    RCPtr<LControl> HitTestPoint(const PointT<long>& point, bool updateHover, PointT<long>& local) override;
    void SetCursorByName(const wchar_t* name) override;
    // 0 is the default pointer. The previous cursor.
    HCURSOR SetCursor(HCURSOR cursor);
    int32_t GetMouseButtons() override;
    void GetCursorPos(PointT<long>& point) override;
    // A control's cursor identifier is the cursor's handle value.
    int32_t SetControlCursor(int32_t cursor) override;
    void UpdateHoverAtCursor() override;
    void GetScreenRect(RectT<long>& rect) override;
    void GetClientSize(PointT<long>& size) override;
    // Moves and sizes the client area (screen coordinates) when it differs.
    void SetScreenRect(const RectT<long>& rect) override;
    // Adds the part inside the client area to the dirty region and has the window repaint it.
    void InvalidateRect(const RectT<long>& rect) override;
    // Installs the control tree (null: none), made to fill the client area; the
    // window's global hot keys become the "GHK" entries of the control's string table.
    TSRESULT SetRootControl(const ConstRCPtr<LControl>& control);
    // The control factory's control of that skin name; its failure is passed on.
    TSRESULT SetRootControlByName(const StringT<wchar_t, char>& name);
    // E_FAIL without services; the window closes with result at the next idle pass.
    TSRESULT RequestClose(int32_t result) override;
    // The native window's title; E_FAIL without a native window.
    TSRESULT SetTitle(const StringT<wchar_t, char>& text) override;
    // Delivers the window's queue, then carries out a close request; true when
    // notifications remain.
    bool ProcessQueue(bool idle);

    const RCPtr<LRenderer>& GetRenderer() const { return m_Renderer; }
    IWindowOSServices* GetServices() const { return m_Services; }
    const RCPtr<LControl>& GetRootControl() const { return m_RootControl; }
    const RCPtr<LGlobalHotKeyManager>& GetHotKeys() const { return m_HotKeys; }
    const RCPtr<LControl>& GetFocusedControl() const { return m_FocusedControl; }
    const RCPtr<LControl>& GetPreviouslyFocusedControl() const override { return m_PreviouslyFocusedControl; }
    const RCPtr<LControl>& GetHoverControl() const { return m_HoverControl; }
    const RCPtr<LControl>& GetToolTipControl() const { return m_ToolTipControl; }
    const RCPtr<LControl>& GetCaptureControl() const { return m_CaptureControl; }

    // Detaches the clients, lets go of the services and the root control and shuts
    // the queue down, so that the cycles end with the last outside reference.
    TSRESULT OnLastExternalRelease() override;

protected:
    ~LRootWindow() override;

private:
    bool TakesMouseInput() const;
    void HideToolTip();
    PointT<long> RelativeTo(const LControl& control, const PointT<long>& point) const;
    void InvalidateAll();
    void DrawControlTree(const RCPtr<LControl>& control, const RectRegion& region, bool popupPass);

    RCPtr<LRenderer> m_Renderer;
    IWindowOSServices* m_Services;  // not counted: the native window owns this object
    RectT<long> m_ClientRect;
    RCPtr<LControl> m_RootControl;
    RectRegion m_DirtyRegion;
    bool m_LayoutChanged;
    int32_t m_DoubleClickButtons;
    RCPtr<LGlobalHotKeyManager> m_HotKeys;
    RCPtr<LControl> m_FocusedControl;
    RCPtr<LControl> m_PreviouslyFocusedControl;
    RCPtr<LControl> m_HoverControl;
    RCPtr<LControl> m_ToolTipControl;
    RCPtr<LControl> m_CaptureControl;
    bool m_CloseRequested;
    int32_t m_CloseResult;
};

// The modifier keys down now: 0x1 Ctrl, 0x8 Shift, 0x40 Alt.
int32_t GetModifierFlags();

}  // namespace TS
