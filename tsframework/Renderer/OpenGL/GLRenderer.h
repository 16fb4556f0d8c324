#pragma once
// The OpenGL back-end (renderer type 0): the fixed-function pipeline of OpenGL 1.x
// through WGL and GLU, one unit per pixel with the origin at the top left, blending
// by source alpha, the scissor test for clipping, display lists for shapes marked
// cacheable, one texture per bitmap image and glyph quads for text. It draws into
// the back buffer and presents at the end of each paint without losing what the
// earlier paints left, since every paint redraws only the dirty region. Its context
// is current only between BeginPaint and EndPaint. User-interface thread only.
#include <cstdint>

#include "Renderer/FontRenderer/FontRenderer.h"
#include "Renderer/OpenGL/GLApi.h"
#include "Renderer/OpenGL/GLTexture.h"
#include "Renderer/PurgableObjectCache.h"
#include "Renderer/Renderer.h"
#include "Utilities/Graphics/Bitmap.h"

// The render context of this renderer, told apart from the other back-ends' by type.
class LGLRenderContextInfo : public TS::LRenderContextInfo {
public:
    using TS::LRenderContextInfo::LRenderContextInfo;
};

namespace TS {

// A block of consecutive display lists; every block of this renderer has one list.
class LGLDisplayList : public virtual LRefCountedObject {
public:
    static ConstRCPtr<LGLDisplayList> Create(int32_t range);
    ~LGLDisplayList() override;

    // Allocates the block on first use and starts compiling list index.
    TSRESULT BeginList(int32_t index);
    void EndList();
    TSRESULT CallLists(uint32_t start, uint32_t count) const;

    int32_t GetBase() const { return m_Base; }
    int32_t GetRange() const { return m_Range; }

private:
    explicit LGLDisplayList(int32_t range);

    int32_t m_Base;
    int32_t m_Range;
};

// The scissor box of a clip: window pixels from the bottom left, cut at the left
// and lower edges; a box with nothing in it lies one pixel right of the viewport.
struct GLScissorBox {
    int m_X;
    int m_Y;
    int m_Width;
    int m_Height;
    bool operator==(const GLScissorBox& other) const {
        return m_X == other.m_X && m_Y == other.m_Y && m_Width == other.m_Width && m_Height == other.m_Height;
    }
};
GLScissorBox ScissorBoxFor(const PointT<double>& origin, const RectT<double>& clip, const RectT<long>& viewport);

// The extension name among the WGL extensions of the device context, as a whole word.
bool HasWglExtension(HDC dc, const char* name);
// Whole-word search of an extension string.
bool ExtensionListHas(const char* extensions, const char* name);
void MakeContextCurrent(HDC dc, HGLRC context);
// Copies the whole viewport from one buffer to the other.
void CopyBackToFront(GLenum readBuffer, GLenum drawBuffer, GLenum type);

class LGLRenderer : public LRenderer {
public:
    using ShapeCache = PurgableObjectCache<LGLDisplayList, PolylineT<float>, intptr_t, &PolylineT<float>::GetHandle, 8,
                                           &GetBits<8, 4, intptr_t>>;
    using ColorRectCache = PurgableObjectCache<LGLDisplayList, ColorRectListT<float>, intptr_t,
                                               &ColorRectListT<float>::GetHandle, 8, &GetBits<8, 4, intptr_t>>;
    using TextureCache = PurgableObjectCache<LGLTexture, ConstRCPtr<LBitmap>, intptr_t, &LBitmap::GetHandle, 8,
                                             &GetBits<8, 4, intptr_t>>;

    // A purge once in this many paints, and then again after as many.
    static constexpr uint32_t kPurgeInterval = 7200;

    // Chooses a pixel format and creates the context; a failure shows an error box
    // (but for the hidden window) and throws.
    LGLRenderer(const ConstRCPtr<LFontRenderer>& fontRenderer, HWND window);
    ~LGLRenderer() override;

    // Empties every cache entry not looked up since the previous purge.
    void Purge();

    TSRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& height, int& ascent, int& descent) const override;
    RectT<float> MeasureText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font) const override;
    TSRESULT InitRenderContextInfo(const RectT<long>& clientRect, HWND window,
                                   RCPtr<LRenderContextInfo>& context) override;
    int GetRendererType() const override { return RendererTypeOpenGL; }
    TSRESULT SetViewport(const RectT<long>& viewport) override;
    TSRESULT BeginPaint(const ConstRCPtr<LRenderContextInfo>& context) override;
    TSRESULT EndPaint(const ConstRCPtr<LRenderContextInfo>& context) override;
    void DrawText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font, const PointT<long>& position,
                  const ColorT<float>& color) override;
    void DrawRect(const RectT<long>& rect, const ColorT<float>& color, float lineWidth) override;
    void FillRect(const RectT<long>& rect, const ColorT<float>& color) override;
    void FillAndOutlineRect(const RectT<long>& rect, const ColorT<float>& fill, const ColorT<float>& outline,
                            float lineWidth) override;
    void DrawColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset, bool cacheable) override;
    void DrawLine(const PointT<float>& from, const PointT<float>& to, const ColorT<float>& color,
                  float lineWidth) override;
    void DrawLineSegments(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                          const PointT<float>& scale, bool cacheable) override;
    void DrawPolyline(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                      const PointT<float>& scale, bool cacheable) override;
    void DrawPolygon(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                     const PointT<float>& scale, bool cacheable) override;
    void FillPolygon(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                     const PointT<float>& scale, bool cacheable) override;
    void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<long>& destination, int resizeType) override;
    void SetClipRect(const RectT<double>& clip) override;
    void Translate(const PointT<double>& offset) override;

    // For tests.
    bool IsDoubleBuffered() const { return m_DoubleBuffered; }
    bool SwapCopies() const { return m_SwapCopies; }
    HGLRC GetRenderingContext() const { return m_RenderingContext; }
    int GetPixelFormat() const { return m_PixelFormat; }
    const PIXELFORMATDESCRIPTOR& GetPixelFormatDescriptor() const { return m_PixelFormatDescriptor; }
    uint32_t GetPaintCount() const { return m_PaintCount; }
    ShapeCache& GetFillPolygonCache() { return m_FillPolygonCache; }
    ShapeCache& GetPolygonOutlineCache() { return m_PolygonOutlineCache; }
    ShapeCache& GetLineSegmentCache() { return m_LineSegmentCache; }
    ShapeCache& GetPolylineCache() { return m_PolylineCache; }
    ColorRectCache& GetColorRectCache() { return m_ColorRectCache; }
    TextureCache& GetTextureCache() { return m_TextureCache; }

private:
    enum class Shape { Segments, Polyline, Outline, Fill };

    // The cache step before drawing: true when a found list was replayed. Else a
    // list may be compiling (list is set) and the caller draws.
    template <class Cache, class Object>
    bool BeginCached(Cache& cache, Cache* partner, const Object& object, bool cacheable,
                     ConstRCPtr<LGLDisplayList>& list, const ColorT<float>* replayColor);
    static void EndCached(const ConstRCPtr<LGLDisplayList>& list);
    void DrawShape(Shape kind, const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                   const PointT<float>& scale, bool cacheable);
    ShapeCache* PartnerOf(Shape kind);
    ShapeCache& CacheOf(Shape kind);
    // Constructor steps from the pixel format on; the hidden window goes on every
    // way out, and a context made before a failure is deleted.
    void Construct(HWND window);

    ConstRCPtr<LFontRenderer> m_FontRenderer;
    bool m_DoubleBuffered;
    bool m_SwapCopies;
    GLenum m_TextTextureMode;
    uint32_t m_PaintCount;
    uint32_t m_PaintCountAtPurge;
    ShapeCache m_FillPolygonCache;
    ShapeCache m_PolygonOutlineCache;
    ShapeCache m_LineSegmentCache;
    ShapeCache m_PolylineCache;
    ColorRectCache m_ColorRectCache;
    TextureCache m_TextureCache;
    ConstRCPtr<LGLRenderContextInfo> m_CurrentContext;
    HGLRC m_RenderingContext;
    PIXELFORMATDESCRIPTOR m_PixelFormatDescriptor;
    int m_PixelFormat;
};

}  // namespace TS
