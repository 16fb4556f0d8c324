#pragma once
// The GDI+ renderer (type 1), the panel's default back-end. It draws into the back
// buffer of its window's context and presents the changed rectangles at the end of
// each paint. Each bitmap is rendered once per destination size into a GDI+ cached
// bitmap and blitted thereafter; shapes keep their GDI+ paths. Fonts are scaled so
// that a font of size s has an em height of s * 96 / 72 pixels on any screen.
// GDI+ must be running while a renderer exists. User-interface thread only.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>

#include "Renderer/Gdi/GDIRenderContextInfo.h"
#include "Renderer/PurgableObjectCache.h"
#include "Renderer/Renderer.h"
#include "Utilities/Graphics/Bitmap.h"

namespace TS {

template <class T>
T GetSelf(const T& value) {
    return value;
}

class LGDIRenderer : public LRenderer {
public:
    // One GDI+ cached bitmap: a bitmap rendered at one destination size.
    class LCachedBitmap : public virtual LRefCountedObject {
    public:
        LCachedBitmap(Gdiplus::GpBitmap* bitmap, Gdiplus::GpGraphics* graphics);
        ~LCachedBitmap() override;
        Gdiplus::GpCachedBitmap* Get() const { return m_Cached; }

    private:
        Gdiplus::GpCachedBitmap* m_Cached;
    };

    // One GDI+ path, fill mode alternate: a shape's unscaled points.
    class LGraphicsPath : public virtual LRefCountedObject {
    public:
        LGraphicsPath();
        ~LGraphicsPath() override;
        Gdiplus::GpPath* Get() const { return m_Path; }

    private:
        Gdiplus::GpPath* m_Path;
    };

    // The bitmap cache's key: the bitmap object (held) and the destination size. The
    // resize type is not part of it.
    template <int Bits>
    struct CashableBitmapDescriptor {
        ConstRCPtr<LBitmap> m_Bitmap;
        int m_Width = 0;
        int m_Height = 0;

        bool operator==(const CashableBitmapDescriptor& other) const {
            return m_Bitmap.Get() == other.m_Bitmap.Get() && m_Width == other.m_Width && m_Height == other.m_Height;
        }
        // Bits 4 and up of the image's handle: every view of one image shares a bucket.
        static unsigned GetHashBits(const CashableBitmapDescriptor& key) {
            return static_cast<unsigned>((static_cast<uint64_t>(LBitmap::GetHandle(key.m_Bitmap)) >> 4) &
                                         ((1u << Bits) - 1));
        }
    };
    using BitmapKey = CashableBitmapDescriptor<8>;
    using BitmapCache =
        PurgableObjectCache<LCachedBitmap, BitmapKey, BitmapKey, &GetSelf<BitmapKey>, 8, &BitmapKey::GetHashBits>;
    // Keyed by the whole address: shapes whose addresses differ only above 32 bits
    // must not share a path.
    using PathCache = PurgableObjectCache<LGraphicsPath, PolylineT<float>, intptr_t, &PolylineT<float>::GetHandle, 8,
                                          &GetBits<8, 4, intptr_t>>;

    static constexpr int kCacheCapacity = 256;
    // Bitmaps not drawn for this long lose their renderings.
    static constexpr int32_t kPurgeInterval = 300000;

    LGDIRenderer();
    ~LGDIRenderer() override;

    TSRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& height, int& ascent, int& descent) const override;
    RectT<float> MeasureText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font) const override;
    TSRESULT InitRenderContextInfo(const RectT<long>& clientRect, HWND window,
                                   RCPtr<LRenderContextInfo>& context) override;
    int GetRendererType() const override { return RendererTypeGdiPlus; }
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

    float GetTextScale() const { return m_TextScale; }
    int GetScreenDpi() const { return m_ScreenDpi; }
    // For tests: the entries that hold a rendering, and the keys given entries.
    const BitmapCache& GetBitmapCache() const { return m_BitmapCache; }
    const PathCache& GetPathCache() const { return m_PathCache; }

private:
    enum class ShapeKind { Segments, Polyline, Polygon, Filled };

    // The graphics object of the paint, or null outside a paint.
    Gdiplus::GpGraphics* FindGraphics() const;
    void DrawShape(ShapeKind kind, const PolylineT<float>& shape, const ColorT<float>& color,
                   const PointT<float>& offset, const PointT<float>& scale, bool cacheable);
    ConstRCPtr<LCachedBitmap> RenderBitmap(const LBitmap& bitmap, int width, int height, int resizeType) const;
    void PurgeIfDue();

    float m_TextScale;
    RCPtr<LGDIRenderContextInfo> m_Context;
    Gdiplus::GpBitmap* m_MeasuringBitmap;
    int m_ScreenDpi;
    BitmapCache m_BitmapCache;
    PathCache m_PathCache;
    uint32_t m_LastPurgeTime;
};

}  // namespace TS
