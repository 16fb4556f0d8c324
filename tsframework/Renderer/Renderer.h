#pragma once
// The framework's one drawing interface. Every control, look, visual part and text
// draws through it; the back-ends (GDI+, OpenGL and the null renderer) implement it.
// The render state (origin, clip, opacity, stencil) and its stack of saved states
// live here; back-ends override only what must also move their device (clip,
// translation, viewport). Renderers are used on the user-interface thread only.
#include <windows.h>

#include <cstddef>
#include <deque>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Renderer/RenderContextInfo.h"
#include "Renderer/Stencil.h"
#include "Utilities/Color/Color.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Graphics/ColorRectList.h"
#include "Utilities/Graphics/Polyline.h"
#include "Utilities/Storage/StringT.h"

// The renderer's own DrawText, not the Win32 macro.
#undef DrawText

namespace TS {

class LBitmap;
class LFont;

// Renderer type codes: the "RendererType" setting and GetRendererType.
enum RendererType : int {
    RendererTypeOpenGL = 0,
    RendererTypeGdiPlus = 1,
    RendererTypeNull = 2,
};

// Resize types of DrawBitmap.
enum BitmapResizeType : int {
    BitmapResizeStretch = 0,
    BitmapResizeTile = 1,
    BitmapResizeCenter = 2,
};

// Text measurement: what fonts and text layout need of a renderer.
class LMeasurementRenderer : public virtual LRefCountedObject {
public:
    // Whole pixels: the line height, the ascent negative (baseline to the top of the
    // line box, negated) and the descent positive. A renderer that measures nothing
    // leaves the outputs as they were.
    virtual TSRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& height, int& ascent, int& descent) const = 0;
    // The box of one line of text relative to its baseline origin.
    virtual RectT<float> MeasureText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font) const = 0;
};

// A saved render state: copies of the renderer's state at a push. The viewport is
// not saved.
struct RenderState {
    RenderState(const PointT<double>& origin, const RectT<double>& clip, float opacity, bool stencilSet,
                const ConstRCPtr<LStencil>& stencil)
        : m_Origin(origin), m_Clip(clip), m_Opacity(opacity), m_StencilSet(stencilSet), m_Stencil(stencil) {}
    virtual ~RenderState() = default;

    PointT<double> m_Origin;
    RectT<double> m_Clip;
    float m_Opacity;
    bool m_StencilSet;
    ConstRCPtr<LStencil> m_Stencil;
};

class LRenderer : public LMeasurementRenderer {
public:
    // A new renderer of the type; any type without a back-end throws the domain error.
    // Defined beside the back-ends (ts_renderer_factory), which build on this layer.
    static RCPtr<LRenderer> Create(int type, const RectT<long>& clientRect, HWND window);

    // The virtual operations after the two of measurement, in their fixed order.
    virtual TSRESULT InitRenderContextInfo(const RectT<long>& clientRect, HWND window,
                                           RCPtr<LRenderContextInfo>& context) = 0;
    virtual int GetRendererType() const = 0;
    virtual TSRESULT SetViewport(const RectT<long>& viewport);
    virtual TSRESULT SetStencil(const ConstRCPtr<LStencil>& stencil);
    virtual TSRESULT BeginPaint(const ConstRCPtr<LRenderContextInfo>& context);
    virtual TSRESULT EndPaint(const ConstRCPtr<LRenderContextInfo>& context);
    // Coordinates are local: relative to the origin. One line of text with the top
    // left of its line box at position.
    virtual void DrawText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font,
                          const PointT<long>& position, const ColorT<float>& color) = 0;
    virtual void DrawRect(const RectT<long>& rect, const ColorT<float>& color, float lineWidth) = 0;
    virtual void FillRect(const RectT<long>& rect, const ColorT<float>& color) = 0;
    virtual void FillAndOutlineRect(const RectT<long>& rect, const ColorT<float>& fill, const ColorT<float>& outline,
                                    float lineWidth) = 0;
    // Each rectangle, scaled by the list's scales and moved by offset, filled with its
    // colour. A cacheable list may keep prepared geometry keyed by its handle.
    virtual void DrawColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset, bool cacheable) = 0;
    virtual void DrawLine(const PointT<float>& from, const PointT<float>& to, const ColorT<float>& color,
                          float lineWidth) = 0;
    // Each point p of the shape at offset + scale * p.
    virtual void DrawLineSegments(const PolylineT<float>& shape, const ColorT<float>& color,
                                  const PointT<float>& offset, const PointT<float>& scale, bool cacheable) = 0;
    virtual void DrawPolyline(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                              const PointT<float>& scale, bool cacheable) = 0;
    virtual void DrawPolygon(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                             const PointT<float>& scale, bool cacheable) = 0;
    virtual void FillPolygon(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                             const PointT<float>& scale, bool cacheable) = 0;
    // resizeType: a BitmapResizeType.
    virtual void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<long>& destination, int resizeType) = 0;
    // Saves the state and moves the origin by the rounded offset; nothing at all
    // while the stack is empty.
    virtual void PushStateTranslate(const PointT<double>& offset);
    // Saves the state, then clips and moves the origin to the frame: relative to the
    // origin, or in window coordinates when relative is false.
    virtual void PushStateClip(const RectT<double>& frame, const RectT<double>& clip,
                               const ConstRCPtr<LStencil>& stencil, bool relative);
    virtual void PushState();
    // Restores the last saved state; nothing when none is saved.
    virtual void PopState();
    virtual void SetClipRect(const RectT<double>& clip);
    virtual void Translate(const PointT<double>& offset);

    // The state that drawing clients read and, for the opacity and the stencil flag,
    // set directly.
    const PointT<double>& GetOrigin() const { return m_Origin; }
    const RectT<double>& GetClip() const { return m_Clip; }
    const RectT<long>& GetViewport() const { return m_Viewport; }
    float GetOpacity() const { return m_Opacity; }
    void SetOpacity(float opacity) { m_Opacity = opacity; }
    bool IsStencilSet() const { return m_StencilSet; }
    void SetStencilSet(bool set) { m_StencilSet = set; }
    const ConstRCPtr<LStencil>& GetStencil() const { return m_Stencil; }
    size_t GetStateDepth() const { return m_States.size(); }

protected:
    LRenderer();
    ~LRenderer() override;

    // The generic colour-rectangle drawing: each rectangle, from the last, rounded to
    // whole pixels and given to FillRect with the origin moved by offset meanwhile.
    // A back-end whose device carries the origin moves it through Translate.
    void FillColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset, bool moveDevice = false);

private:
    void SaveState();

    PointT<double> m_Origin;
    RectT<double> m_Clip;
    RectT<long> m_Viewport;
    float m_Opacity;
    bool m_StencilSet;
    ConstRCPtr<LStencil> m_Stencil;
    std::deque<RenderState> m_States;
};

// Pushes a clipped state on a renderer for one scope and pops it on every way out.
// When the push itself throws, nothing is popped.
class RenderStateGuard {
public:
    RenderStateGuard(const RCPtr<LRenderer>& renderer, const RectT<double>& frame, const RectT<double>& clip,
                     const ConstRCPtr<LStencil>& stencil, bool relative);
    ~RenderStateGuard();

    RenderStateGuard(const RenderStateGuard&) = delete;
    RenderStateGuard& operator=(const RenderStateGuard&) = delete;

private:
    RCPtr<LRenderer> m_Renderer;
};

}  // namespace TS
