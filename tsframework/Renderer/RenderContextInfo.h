#pragma once
// What a renderer keeps per window: the client rectangle (reset by the native window
// on every size change), the window, the area to present after a paint and the
// window's own device context.
#include <windows.h>

#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Geometry/RectRegion.h"

namespace TS {

class LRenderContextInfo : public LRefCountedObject {
public:
    // The window class has a device context of its own, so the one taken here is
    // never released. Without a window there is none.
    LRenderContextInfo(const RectT<long>& clientRect, HWND window);

    const RectT<long>& GetClientRect() const { return m_ClientRect; }
    void SetClientRect(const RectT<long>& clientRect) { m_ClientRect = clientRect; }
    HWND GetWindow() const { return m_Window; }
    // Filled by the native window with the area to present before each paint.
    RectRegion& GetPresentRegion() { return m_PresentRegion; }
    const RectRegion& GetPresentRegion() const { return m_PresentRegion; }
    HDC GetDC() const { return m_DC; }

private:
    RectT<long> m_ClientRect;
    HWND m_Window;
    RectRegion m_PresentRegion;
    HDC m_DC;
};

}  // namespace TS
