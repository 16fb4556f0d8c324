/*
 * Declares the null renderer, the back end of type RendererTypeNull that the factory builds. Every
 * draw and fill call has an empty body except DrawColorRectList, which forwards to the base. Font
 * metrics leave their outputs untouched, and text measures are all zeros. Its render context is
 * the base kind, built from the client rectangle and window alone. State pushing and popping come
 * unchanged from LRenderer, so callers may use the same begin, clip and end sequence as with any
 * back end.
 */
#pragma once
// The null renderer (type 2): measures nothing and draws nothing, but keeps the
// render state and its stack like every renderer.
#include "Renderer/Renderer.h"

namespace TS {

// The null renderer's render context adds nothing.
class LD3D9RenderContextInfo : public LRenderContextInfo {
public:
    // The rectangle and window go straight to the base; nothing else is stored.
    LD3D9RenderContextInfo(const RectT<long>& clientRect, HWND window) : LRenderContextInfo(clientRect, window) {}
};

class LD3D9Renderer : public LRenderer {
public:
    LD3D9Renderer() = default;

    // S_OK; the outputs are left as they were.
    TSRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& height, int& ascent, int& descent) const override;
    // Four zeros for any text.
    RectT<float> MeasureText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font) const override;
    TSRESULT InitRenderContextInfo(const RectT<long>& clientRect, HWND window,
                                   RCPtr<LRenderContextInfo>& context) override;
    // The factory test expects this to equal the number the renderer was created with.
    int GetRendererType() const override { return RendererTypeNull; }
    // Empty bodies: the arguments are neither checked nor kept.
    void DrawText(const StringT<wchar_t, char>&, const ConstRCPtr<LFont>&, const PointT<long>&,
                  const ColorT<float>&) override {}
    void DrawRect(const RectT<long>&, const ColorT<float>&, float) override {}
    void FillRect(const RectT<long>&, const ColorT<float>&) override {}
    void FillAndOutlineRect(const RectT<long>&, const ColorT<float>&, const ColorT<float>&, float) override {}
    // The only drawing call with a body; see the source for the forwarding.
    void DrawColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset, bool cacheable) override;
    void DrawLine(const PointT<float>&, const PointT<float>&, const ColorT<float>&, float) override {}
    void DrawLineSegments(const PolylineT<float>&, const ColorT<float>&, const PointT<float>&, const PointT<float>&,
                          bool) override {}
    void DrawPolyline(const PolylineT<float>&, const ColorT<float>&, const PointT<float>&, const PointT<float>&,
                      bool) override {}
    void DrawPolygon(const PolylineT<float>&, const ColorT<float>&, const PointT<float>&, const PointT<float>&,
                     bool) override {}
    void FillPolygon(const PolylineT<float>&, const ColorT<float>&, const PointT<float>&, const PointT<float>&,
                     bool) override {}
    void DrawBitmap(const ConstRCPtr<LBitmap>&, const RectT<long>&, int) override {}
};

}  // namespace TS
