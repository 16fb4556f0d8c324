#pragma once
// What a control tree asks of the root window that shows it: focus and capture
// bookkeeping, the pressed buttons, the client area, invalidation and closing. The root
// window of the application core implements it; a top-level control holds it as its
// root window. User-interface thread only.
#include <cstdint>

#include "ControlBase/HotKeyTable.h"
#include "Exceptions/ResultCodes.h"
#include "Notification/NotificationParams.h"
#include "Notification/NotificationReceiver.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LControl;

class IRootWindowServices : public virtual LRefCountedObject {
public:
    // The control that took the keyboard focus.
    virtual void SetFocusedControl(const RCPtr<LControl>& control) = 0;
    // The focused control becomes the previously focused one; no control has the focus.
    virtual void ClearFocusedControl() = 0;
    // E_INVALIDARG for null; a previous owner is told EndMouseCapture first.
    virtual TSRESULT SetCaptureControl(const RCPtr<LControl>& control) = 0;
    // No capture owner; the owner is not told. S_OK.
    virtual TSRESULT ClearCaptureControl() = 0;
    // 1 left, 2 middle, 4 right.
    virtual int32_t GetMouseButtons() = 0;
    // The client area: its screen position and size.
    virtual void GetScreenRect(RectT<long>& rect) = 0;
    virtual void GetClientSize(PointT<long>& size) = 0;
    // A rectangle of the client area to paint again.
    virtual void InvalidateRect(const RectT<long>& rect) = 0;
    // The window closes with result at the next idle pass; E_FAIL without a native window.
    virtual TSRESULT RequestClose(int32_t result) = 0;
    // The whole client area painted again at once, not at the next paint message.
    virtual void RedrawNow() {}
    // The native window's title; E_FAIL without a native window.
    virtual TSRESULT SetTitle(const StringT<wchar_t, char>&) { return E_NOTIMPL; }
    // The focused control, or null.
    virtual RCPtr<LControl> GetFocusHolder();
    // The control that had the focus before the focused one, or null.
    virtual const RCPtr<LControl>& GetPreviouslyFocusedControl() const;
    // Tab past the first or last control of the tree: on to the next root window.
    virtual void MoveFocusToNextWindow(const RCPtr<LKeyParam>&) {}
    // The window's hot keys: 0 when the key is bound (its command went to the
    // receiver), 1 when it is not.
    virtual int32_t HandleHotKey(const KeyTriple&) { return 1; }
    virtual bool HasHotKeyCommand(const wchar_t*) { return false; }
    // The first key bound to the command; the empty key when none.
    virtual KeyTriple GetFirstHotKey(const wchar_t*) { return KeyTriple(); }
    virtual RCPtr<LNotificationReceiver> GetHotKeyReceiver();
    // The control under a client point (controls excluded from hit testing are passed
    // over with all inside them) and the point in its coordinates; null when none.
    virtual RCPtr<LControl> HitTestPoint(const PointT<long>& point, bool updateHover, PointT<long>& local);
    // A framework cursor by name ("UI_CURSOR_NO_DROP", ...).
    virtual void SetCursorByName(const wchar_t*) {}
    // The pointer in client coordinates; (0, 0) without a native window.
    virtual void GetCursorPos(PointT<long>& point) { point = {0, 0}; }
    // Moves and sizes the client area (screen coordinates) when it differs.
    virtual void SetScreenRect(const RectT<long>&) {}
    // Shows a control's cursor (0: the arrow); the cursor shown before.
    virtual int32_t SetControlCursor(int32_t) { return 0; }
    // The control under the pointer becomes the hovered one.
    virtual void UpdateHoverAtCursor() {}

protected:
    ~IRootWindowServices() override = default;
};

}  // namespace TS
