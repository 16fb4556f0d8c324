#pragma once
// The GDI+ renderer's per-window context: a back buffer of the client size that
// keeps its pixels from one paint to the next, and the graphics object that draws
// into it during a paint. At the end of a paint only the rectangles of the present
// region are copied to the window. User-interface thread only.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include "Renderer/RenderContextInfo.h"

namespace TS {

class LGDIRenderContextInfo : public LRenderContextInfo {
public:
    LGDIRenderContextInfo(const RectT<long>& clientRect, HWND window);
    ~LGDIRenderContextInfo() override;

    // The back buffer's graphics object; throws outside a paint or when GDI+ could
    // not make one.
    Gdiplus::GpGraphics* GetGraphics() const;
    // Null outside a paint.
    Gdiplus::GpGraphics* FindGraphics() const { return m_Graphics; }

    // Keeps the back buffer unless there is none, the client size changed or the whole
    // client area is to be presented; then makes the graphics object for it.
    void PrepareGraphics();
    // Ends the paint's graphics object and copies the present region to the window.
    void Present();

    // For tests: the back buffer, whose pixels stay after a paint.
    Gdiplus::GpBitmap* GetBackBufferForTesting() const { return m_BackBuffer; }

private:
    void CreateBackBuffer();
    void DeleteGraphics();

    Gdiplus::GpGraphics* m_Graphics;
    Gdiplus::GpBitmap* m_BackBuffer;
};

}  // namespace TS
