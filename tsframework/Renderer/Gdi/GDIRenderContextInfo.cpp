/*
 * Gives one window a GDI+ back buffer of its client size and a graphics object that draws into
 * that buffer during a paint. PrepareGraphics starts a paint: it keeps or renews the buffer and
 * makes a fresh graphics object. GetGraphics serves the drawing calls. Present ends the paint by
 * deleting the graphics object and copying only the present region's rectangles to the window. The
 * graphics object is always deleted before the buffer it draws into is replaced or disposed.
 */
#include "Renderer/Gdi/GDIRenderContextInfo.h"

#include <stdexcept>

#include "Exceptions/Exception.h"
#include "Utilities/Storage/Array.h"

namespace TS {

using namespace Gdiplus::DllExports;

LGDIRenderContextInfo::LGDIRenderContextInfo(const RectT<long>& clientRect, HWND window)
    : LRenderContextInfo(clientRect, window), m_Graphics(nullptr), m_BackBuffer(nullptr) {}

// The graphics object goes first, because it draws into the bitmap disposed after it.
LGDIRenderContextInfo::~LGDIRenderContextInfo() {
    DeleteGraphics();
    if (m_BackBuffer)
        GdipDisposeImage(m_BackBuffer);
}

// Throws before PrepareGraphics, after Present, and when GDI+ could not make a graphics object for
// the buffer.
Gdiplus::GpGraphics* LGDIRenderContextInfo::GetGraphics() const {
    if (!m_Graphics)
        throw Exception<std::runtime_error>(ExceptionText("Runtime Error", {"Null Pointer", ""},
                                                          "TS::LGDIRenderContextInfo::GetGraphics",
                                                          "Renderer\\Gdi\\GDIRenderer", 57));
    return m_Graphics;
}

void LGDIRenderContextInfo::DeleteGraphics() {
    if (m_Graphics)
        GdipDeleteGraphics(m_Graphics);
    m_Graphics = nullptr;
}

// Makes the bitmap compatible with a temporary graphics object of the window. If a creation call
// fails, m_BackBuffer stays null, no graphics object is made later, and Present copies nothing.
void LGDIRenderContextInfo::CreateBackBuffer() {
    DeleteGraphics();
    if (m_BackBuffer)
        GdipDisposeImage(m_BackBuffer);
    m_BackBuffer = nullptr;
    Gdiplus::GpGraphics* windowGraphics = nullptr;
    GdipCreateFromHWND(GetWindow(), &windowGraphics);
    const RectT<long>& client = GetClientRect();
    GdipCreateBitmapFromGraphics(client.m_Width, client.m_Height, windowGraphics, &m_BackBuffer);
    if (windowGraphics)
        GdipDeleteGraphics(windowGraphics);
}

void LGDIRenderContextInfo::PrepareGraphics() {
    const RectT<long>& client = GetClientRect();
    // When the whole client area is presented, nothing from the old buffer is reused, so a new
    // buffer is made. Otherwise the pixel bounds are truncated and compared: with an 800x600
    // buffer, a client of 801x600 renews it.
    bool renew = m_BackBuffer == nullptr || GetPresentRegion().EqualsRect(client);
    if (!renew) {
        Gdiplus::GpRectF bounds{};
        Gdiplus::GpUnit unit = Gdiplus::UnitPixel;
        GdipGetImageBounds(m_BackBuffer, &bounds, &unit);
        renew =
            static_cast<long>(bounds.Width) != client.m_Width || static_cast<long>(bounds.Height) != client.m_Height;
    }
    if (renew)
        CreateBackBuffer();
    // A graphics object from an earlier paint is dropped even when the buffer is kept, so each
    // paint starts with a default transform and clip.
    DeleteGraphics();
    if (m_BackBuffer)
        GdipGetImageGraphicsContext(m_BackBuffer, &m_Graphics);
}

void LGDIRenderContextInfo::Present() {
    DeleteGraphics();
    Gdiplus::GpGraphics* windowGraphics = nullptr;
    GdipCreateFromHWND(GetWindow(), &windowGraphics);
    if (!windowGraphics || !m_BackBuffer) {
        if (windowGraphics)
            GdipDeleteGraphics(windowGraphics);
        return;
    }
    Array<RectT<long>> rects;
    GetPresentRegion().GetRects(rects);
    // Each present rectangle is copied to the same position in the window, because the source and
    // destination coordinates are equal.
    for (uint32_t i = rects.GetCount(); i-- > 0;) {
        const RectT<long>& r = *rects.GetAtConst(i);
        GdipDrawImagePointRectI(windowGraphics, m_BackBuffer, r.m_X, r.m_Y, r.m_X, r.m_Y, r.m_Width, r.m_Height,
                                Gdiplus::UnitPixel);
    }
    GdipDeleteGraphics(windowGraphics);
}

}  // namespace TS
