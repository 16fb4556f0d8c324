#pragma once
// What a root window and its controls need of the native window that shows them.
// The native window is its one implementation; the root window holds a plain
// pointer to it. Rectangles are (x, y, width, height) in whole pixels; client
// coordinates start at the top left of the client area. User-interface thread only.
#include <windows.h>

#include <cstdint>

#include "Exceptions/ResultCodes.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class IWindowOSServices {
public:
    // The 21 operations, in their fixed order.
    // E_FAIL without a window; a child of a parent frame (not WS_POPUP) titles the parent too.
    virtual TSRESULT SetTitle(const StringT<wchar_t, char>& text) = 0;
    // The whole client area, erased.
    virtual void InvalidateAll() = 0;
    virtual void InvalidateRect(const RectT<long>& rect) = 0;
    // Left unwritten when the platform reports right < left or bottom < top.
    virtual void GetClientRect(RectT<long>& rect) = 0;
    virtual void ScreenToClient(PointT<long>& out, const PointT<long>& in) = 0;
    virtual void ClientToScreen(PointT<long>& out, const PointT<long>& in) = 0;
    // Moves and sizes the window, z-order kept, so that its client area covers rect (screen).
    virtual TSRESULT SetClientRect(const RectT<long>& rect) = 0;
    // Whether the window was visible before.
    virtual bool Show(int command) = 0;
    // Redraws at once; E_FAIL when that fails.
    virtual TSRESULT UpdateNow() = 0;
    virtual TSRESULT BringToTop() = 0;
    virtual TSRESULT SetTopMost(bool topMost) = 0;
    // Ends the modal loop with result, or destroys a window that is not modal.
    virtual TSRESULT EndModal(int32_t result) = 0;
    // The result given to EndModal, or -1 when the loop met the quit message.
    virtual int32_t RunModal() = 0;
    virtual bool IsModal() = 0;
    virtual bool IsActive() = 0;
    virtual bool HasFocus() = 0;
    virtual TSRESULT SetFocus() = 0;
    // The process-wide current cursor before the call.
    virtual HCURSOR SetCursor(HCURSOR cursor) = 0;
    virtual void GetCursorPos(PointT<long>& point) = 0;
    // 1 left, 2 middle, 4 right.
    virtual int32_t GetMouseButtons() = 0;
    virtual HWND GetNativeHandle() = 0;

protected:
    // Never deleted through the interface.
    ~IWindowOSServices() = default;
};

}  // namespace TS
