/*
 * Draws with GDI+ into the back buffer of an LGDIRenderContextInfo. The buffer is adopted in
 * BeginPaint and presented and released in EndPaint; outside that pair most drawing calls return
 * at once. Text is measured on a private 1x1 bitmap, so layout works without a window. Shapes are
 * kept as GDI+ paths and bitmaps as cached bitmaps pre-rendered at their destination size. The
 * bitmap cache is purged on a timer after a paint. Every Translate or clip change is mirrored into
 * the paint's graphics object, so shapes drawn with an offset can shift the world transform and
 * restore it afterwards.
 */
#include "Renderer/Gdi/GDIRenderer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "Exceptions/Exception.h"
#include "Renderer/Font.h"
#include "Renderer/Gdi/GdiMetrics.h"
#include "Renderer/TickCount.h"

namespace TS {

using namespace Gdiplus::DllExports;
using W = StringT<wchar_t, char>;

namespace {

// Owners of the GDI+ objects that one operation makes and deletes before it returns.
struct GdiDeleter {
    // One overload per GDI+ type lets a single deleter serve every GdiPtr. Solid fills and
    // textures are brushes, so they are released with GdipDeleteBrush.
    void operator()(Gdiplus::GpGraphics* p) const { GdipDeleteGraphics(p); }
    void operator()(Gdiplus::GpPen* p) const { GdipDeletePen(p); }
    void operator()(Gdiplus::GpBrush* p) const { GdipDeleteBrush(p); }
    void operator()(Gdiplus::GpSolidFill* p) const { GdipDeleteBrush(p); }
    void operator()(Gdiplus::GpTexture* p) const { GdipDeleteBrush(p); }
    void operator()(Gdiplus::GpFont* p) const { GdipDeleteFont(p); }
    void operator()(Gdiplus::GpFontFamily* p) const { GdipDeleteFontFamily(p); }
    void operator()(Gdiplus::GpStringFormat* p) const { GdipDeleteStringFormat(p); }
    void operator()(Gdiplus::GpRegion* p) const { GdipDeleteRegion(p); }
    void operator()(Gdiplus::GpBitmap* p) const { GdipDisposeImage(p); }
    void operator()(Gdiplus::GpMatrix* p) const { GdipDeleteMatrix(p); }
    void operator()(Gdiplus::GpPath* p) const { GdipDeletePath(p); }
};
// A null GdiPtr never reaches the deleter, so an object whose creation failed is simply empty.
template <class T>
using GdiPtr = std::unique_ptr<T, GdiDeleter>;

// A GDI+ object made by a GDI+ creation call into its out pointer.
template <class T, class F>
GdiPtr<T> Make(F create) {
    // The creation call's status is ignored. The pointer starts null so that a call that writes
    // nothing gives an empty result, and callers test the pointer instead of a status.
    T* object = nullptr;
    create(&object);
    return GdiPtr<T>(object);
}

// The width is in world units, so the world transform also scales the pen.
GdiPtr<Gdiplus::GpPen> MakePen(const ColorT<float>& color, float width) {
    return Make<Gdiplus::GpPen>(
        [&](Gdiplus::GpPen** out) { GdipCreatePen1(color.GetARGB(), width, Gdiplus::UnitWorld, out); });
}

GdiPtr<Gdiplus::GpSolidFill> MakeBrush(const ColorT<float>& color) {
    return Make<Gdiplus::GpSolidFill>([&](Gdiplus::GpSolidFill** out) { GdipCreateSolidFill(color.GetARGB(), out); });
}

// A font and the family it was made of.
struct GdiFont {
    GdiPtr<Gdiplus::GpFontFamily> m_Family;
    GdiPtr<Gdiplus::GpFont> m_Font;
};

// Takes ownership of the family and keeps it in the result only when the font is made, because
// GetFontMetrics reads cell metrics from the family. On failure the family is deleted when this
// function returns, and a font written despite a failing status is deleted here.
GdiFont TryFont(GdiPtr<Gdiplus::GpFontFamily> family, float size, int style, Gdiplus::Unit unit) {
    GdiFont font;
    if (!family)
        return font;
    Gdiplus::GpFont* made = nullptr;
    if (GdipCreateFont(family.get(), size, style, unit, &made) == Gdiplus::Ok && made) {
        font.m_Family = std::move(family);
        font.m_Font.reset(made);
    } else if (made) {
        GdipDeleteFont(made);
    }
    return font;
}

// The face of the description at size; a face that is not installed, or that gives
// no font, falls back to the generic sans-serif family. No font when neither works.
GdiFont MakeFont(const LFont& description, float size, Gdiplus::Unit unit) {
    // A null collection makes GDI+ look the face name up among the installed fonts.
    GdiFont font = TryFont(Make<Gdiplus::GpFontFamily>([&](Gdiplus::GpFontFamily** out) {
                               GdipCreateFontFamilyFromName(description.GetFaceName().GetData(), nullptr, out);
                           }),
                           size, description.GetStyle(), unit);
    if (font.m_Font)
        return font;
    return TryFont(
        Make<Gdiplus::GpFontFamily>([](Gdiplus::GpFontFamily** out) { GdipGetGenericFontFamilySansSerif(out); }), size,
        description.GetStyle(), unit);
}

constexpr float kSourceLimit = 8388608.0f;

// Keeps a bitmap view's coordinates within ±kSourceLimit before they reach GDI+. A view width of
// 1e9, for example, becomes kSourceLimit.
float ClampSource(float v) {
    return std::min(std::max(v, -kSourceLimit), kSourceLimit);
}

// An offset of 1e20, for example, becomes 2^52 before it is added to the origin.
double ClampOffset(double v) {
    constexpr double kLimit = 4503599627370496.0;  // 2^52
    return std::min(std::max(v, -kLimit), kLimit);
}

// The source rectangle is in the image's pixels, and the destination is in the world coordinates
// of graphics.
void DrawImageRect(Gdiplus::GpGraphics* graphics, Gdiplus::GpImage* image, float x, float y, float width, float height,
                   float sx, float sy, float sw, float sh) {
    GdipDrawImageRectRect(graphics, image, x, y, width, height, sx, sy, sw, sh, Gdiplus::UnitPixel, nullptr, nullptr,
                          nullptr);
}

}  // namespace

// The cached form is built for the given graphics object. If GDI+ refuses, m_Cached stays null.
LGDIRenderer::LCachedBitmap::LCachedBitmap(Gdiplus::GpBitmap* bitmap, Gdiplus::GpGraphics* graphics)
    : LRefCountedObject(), m_Cached(nullptr) {
    GdipCreateCachedBitmap(bitmap, graphics, &m_Cached);
}

LGDIRenderer::LCachedBitmap::~LCachedBitmap() {
    if (m_Cached)
        GdipDeleteCachedBitmap(m_Cached);
}

// With alternate filling, regions where a polygon overlaps itself alternate between filled and
// empty.
LGDIRenderer::LGraphicsPath::LGraphicsPath() : LRefCountedObject(), m_Path(nullptr) {
    GdipCreatePath(Gdiplus::FillModeAlternate, &m_Path);
}

LGDIRenderer::LGraphicsPath::~LGraphicsPath() {
    if (m_Path)
        GdipDeletePath(m_Path);
}

// The 1x1 bitmap gives MeasureText a graphics object with no window. The screen DPI stays 96 when
// no screen device context is available.
LGDIRenderer::LGDIRenderer()
    : LRenderer(),
      m_TextScale(1.0f),
      m_MeasuringBitmap(nullptr),
      m_ScreenDpi(96),
      m_BitmapCache(kCacheCapacity),
      m_PathCache(kCacheCapacity),
      m_LastPurgeTime(GetRendererTickCount()) {
    GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppARGB, nullptr, &m_MeasuringBitmap);
    if (HDC screen = ::GetDC(nullptr)) {
        m_ScreenDpi = GetDeviceCaps(screen, LOGPIXELSX);
        ::ReleaseDC(nullptr, screen);
    }
}

LGDIRenderer::~LGDIRenderer() {
    if (m_MeasuringBitmap)
        GdipDisposeImage(m_MeasuringBitmap);
}

// Null between paints and when the context could not make a graphics object; the clip and
// transform mirroring depends on this to do nothing outside a paint.
Gdiplus::GpGraphics* LGDIRenderer::FindGraphics() const {
    return m_Context ? m_Context->FindGraphics() : nullptr;
}

// Makes the font in pixel units at its nominal size. The line height comes from the font height at
// 72 DPI, and ascent and descent come from the family's cell metrics, scaled by the size and em
// height through GdiMetrics. On E_FAIL the output integers are left as they were.
TSRESULT LGDIRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, int& height, int& ascent, int& descent) const {
    if (!font)
        return E_FAIL;
    const GdiFont gdiFont = MakeFont(*font, font->GetSize(), Gdiplus::UnitPixel);
    if (!gdiFont.m_Font)
        return E_FAIL;
    Gdiplus::REAL heightAt72 = 0;
    Gdiplus::REAL size = 0;
    UINT16 cellAscent = 0;
    UINT16 cellDescent = 0;
    UINT16 emHeight = 0;
    const int style = font->GetStyle();
    GdipGetFontHeightGivenDPI(gdiFont.m_Font.get(), 72.0f, &heightAt72);
    GdipGetFontSize(gdiFont.m_Font.get(), &size);
    GdipGetCellAscent(gdiFont.m_Family.get(), style, &cellAscent);
    GdipGetCellDescent(gdiFont.m_Family.get(), style, &cellDescent);
    GdipGetEmHeight(gdiFont.m_Family.get(), style, &emHeight);
    // Returns before GdiMetrics can be given a zero em height.
    if (emHeight == 0)
        return E_FAIL;
    height = GdiMetrics::LineHeight(heightAt72);
    ascent = GdiMetrics::Ascent(cellAscent, size, emHeight);
    descent = GdiMetrics::Descent(cellDescent, size, emHeight);
    return S_OK;
}

// Works in points, unlike GetFontMetrics, and reports the extent of the measured character range.
// Its x is always 0, and its y and height are the ascent and line height from GetFontMetrics.
// Their status is ignored, so a failure there leaves both at 0.
RectT<float> LGDIRenderer::MeasureText(const W& text, const ConstRCPtr<LFont>& font) const {
    if (text.IsEmpty() || !font)
        return {0, 0, 0, 0};
    const GdiFont gdiFont = MakeFont(*font, font->GetSize(), Gdiplus::UnitPoint);
    int height = 0;
    int ascent = 0;
    int descent = 0;
    GetFontMetrics(font, height, ascent, descent);
    // Without a font or a measuring bitmap, the text still gets a line's height and only its width
    // is 0.
    if (!gdiFont.m_Font || !m_MeasuringBitmap)
        return {0, static_cast<float>(ascent), 0, static_cast<float>(height)};

    auto graphics = Make<Gdiplus::GpGraphics>(
        [&](Gdiplus::GpGraphics** out) { GdipGetImageGraphicsContext(m_MeasuringBitmap, out); });
    auto format = Make<Gdiplus::GpStringFormat>(
        [](Gdiplus::GpStringFormat** out) { GdipCreateStringFormat(0, LANG_NEUTRAL, out); });
    const INT length = static_cast<INT>(text.GetLength());
    const Gdiplus::CharacterRange range(0, length);
    GdipSetStringFormatMeasurableCharacterRanges(format.get(), 1, &range);
    // Trimming is off and trailing spaces are measured, so "ab " is wider than "ab". That matters
    // to callers that lay out text split at spaces.
    GdipSetStringFormatTrimming(format.get(), Gdiplus::StringTrimmingNone);
    GdipSetStringFormatFlags(format.get(), Gdiplus::StringFormatFlagsMeasureTrailingSpaces);
    auto region = Make<Gdiplus::GpRegion>([](Gdiplus::GpRegion** out) { GdipCreateRegion(out); });
    Gdiplus::GpRegion* regions[1] = {region.get()};
    const Gdiplus::RectF layout(0, 0, 9999, 9999);
    Gdiplus::GpRectF bounds{};
    // If any object is missing or the measuring call fails, bounds stays zero and the width is
    // computed from 0.
    if (graphics && format && region &&
        GdipMeasureCharacterRanges(graphics.get(), text.GetData(), length, gdiFont.m_Font.get(), layout, format.get(),
                                   1, regions) == Gdiplus::Ok)
        GdipGetRegionBounds(region.get(), graphics.get(), &bounds);
    // The right edge X + Width counts a leading offset as width. GdiMetrics::TextWidth converts it
    // using the screen DPI.
    const float width = GdiMetrics::TextWidth(bounds.X + bounds.Width, m_ScreenDpi);
    return {0, static_cast<float>(ascent), width, static_cast<float>(height)};
}

TSRESULT LGDIRenderer::InitRenderContextInfo(const RectT<long>& clientRect, HWND window,
                                             RCPtr<LRenderContextInfo>& context) {
    context = RCPtr<LRenderContextInfo>(new LGDIRenderContextInfo(clientRect, window));
    return context ? S_OK : E_FAIL;
}

// Adopts the context and keeps it until EndPaint, so the drawing calls in between find it through
// m_Context. Contexts of other back-ends are refused.
TSRESULT LGDIRenderer::BeginPaint(const ConstRCPtr<LRenderContextInfo>& context) {
    // Only this back-end's contexts can be painted.
    const LGDIRenderContextInfo* gdiContext = dynamic_cast<const LGDIRenderContextInfo*>(context.Get());
    if (!gdiContext)
        return E_INVALIDARG;
    // The const_cast is needed because the renderer holds a mutable reference to the context it
    // draws into.
    if (gdiContext != m_Context.Get())
        m_Context = RCPtr<LGDIRenderContextInfo>(const_cast<LGDIRenderContextInfo*>(gdiContext));
    m_Context->PrepareGraphics();
    Gdiplus::GpGraphics* graphics = m_Context->FindGraphics();
    // With no graphics object the paint still counts as begun, and EndPaint will present and
    // release the context.
    if (!graphics)
        return S_OK;
    Gdiplus::REAL dpi = 0;
    // Text sizes are scaled by 96/DPI. A buffer at 120 DPI gives 0.8, so a 10 point font is drawn
    // at 8 points.
    if (GdipGetDpiX(graphics, &dpi) == Gdiplus::Ok && dpi > 0)
        m_TextScale = 96.0f / dpi;
    GdipSetSmoothingMode(graphics, Gdiplus::SmoothingModeHighSpeed);
    GdipSetInterpolationMode(graphics, Gdiplus::InterpolationModeNearestNeighbor);
    GdipSetPixelOffsetMode(graphics, Gdiplus::PixelOffsetModeHighSpeed);
    GdipSetCompositingMode(graphics, Gdiplus::CompositingModeSourceOver);
    // The new graphics object has an identity transform, so an origin set before the paint must be
    // applied here.
    const PointT<double>& origin = GetOrigin();
    if (origin.m_X != 0 || origin.m_Y != 0)
        GdipTranslateWorldTransform(graphics, static_cast<float>(origin.m_X), static_cast<float>(origin.m_Y),
                                    Gdiplus::MatrixOrderAppend);
    return S_OK;
}

// Presents the adopted context whatever context is passed. Releasing it makes the later drawing
// calls return early, while DrawBitmap throws.
TSRESULT LGDIRenderer::EndPaint(const ConstRCPtr<LRenderContextInfo>&) {
    // Outside a paint there is nothing to present.
    if (!m_Context)
        return S_OK;
    m_Context->Present();
    m_Context = RCPtr<LGDIRenderContextInfo>();
    PurgeIfDue();
    return S_OK;
}

// Taking the tick difference as signed survives the counter wrapping: a last purge at 0xFFFFFF00
// and now 0x100 give 512. Only the bitmap cache is purged. It is given the use counter recorded at
// the previous purge, and then the current counter is recorded.
void LGDIRenderer::PurgeIfDue() {
    const uint32_t now = GetRendererTickCount();
    if (static_cast<int32_t>(now - m_LastPurgeTime) <= kPurgeInterval)
        return;
    m_BitmapCache.Purge(m_BitmapCache.GetLastPurgeCounter());
    m_BitmapCache.SetLastPurgeCounter(m_BitmapCache.GetUseCounter());
    m_LastPurgeTime = now;
}

void LGDIRenderer::DrawText(const W& text, const ConstRCPtr<LFont>& font, const PointT<long>& position,
                            const ColorT<float>& color) {
    if (!m_Context)
        return;
    // The graphics object is fetched before the empty-text check, so the call throws when the
    // paint has no graphics object, even for empty text.
    Gdiplus::GpGraphics* graphics = m_Context->GetGraphics();
    if (text.IsEmpty() || !font)
        return;
    // The point size is scaled by m_TextScale, which BeginPaint set from the buffer's DPI.
    const GdiFont gdiFont = MakeFont(*font, font->GetSize() * m_TextScale, Gdiplus::UnitPoint);
    if (!gdiFont.m_Font)
        return;
    auto brush = MakeBrush(color);
    // A layout box of zero size neither wraps nor clips; the line box starts a pixel up.
    const Gdiplus::RectF layout(static_cast<float>(position.m_X), static_cast<float>(position.m_Y) - 1.0f, 0, 0);
    GdipDrawString(graphics, text.GetData(), -1, gdiFont.m_Font.get(), &layout, nullptr, brush.get());
}

void LGDIRenderer::DrawRect(const RectT<long>& rect, const ColorT<float>& color, float lineWidth) {
    if (!m_Context)
        return;
    Gdiplus::GpGraphics* graphics = m_Context->GetGraphics();
    auto pen = MakePen(color, lineWidth);
    GdipDrawRectangleI(graphics, pen.get(), rect.m_X, rect.m_Y, rect.m_Width, rect.m_Height);
}

void LGDIRenderer::FillRect(const RectT<long>& rect, const ColorT<float>& color) {
    if (!m_Context)
        return;
    Gdiplus::GpGraphics* graphics = m_Context->GetGraphics();
    auto brush = MakeBrush(color);
    GdipFillRectangleI(graphics, brush.get(), rect.m_X, rect.m_Y, rect.m_Width, rect.m_Height);
}

void LGDIRenderer::FillAndOutlineRect(const RectT<long>& rect, const ColorT<float>& fill, const ColorT<float>& outline,
                                      float lineWidth) {
    if (!m_Context)
        return;
    // A fully transparent fill or outline is skipped, so neither makes a brush or pen.
    if (fill.m_Alpha > 0)
        FillRect(rect, fill);
    if (outline.m_Alpha > 0)
        DrawRect(rect, outline, lineWidth);
}

void LGDIRenderer::DrawColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset, bool) {
    if (!m_Context)
        return;
    // The world transform carries the offset.
    FillColorRectList(list, offset, true);
}

void LGDIRenderer::DrawLine(const PointT<float>& from, const PointT<float>& to, const ColorT<float>& color,
                            float lineWidth) {
    if (!m_Context)
        return;
    Gdiplus::GpGraphics* graphics = m_Context->GetGraphics();
    auto pen = MakePen(color, lineWidth);
    GdipDrawLine(graphics, pen.get(), from.m_X, from.m_Y, to.m_X, to.m_Y);
}

void LGDIRenderer::DrawLineSegments(const PolylineT<float>& shape, const ColorT<float>& color,
                                    const PointT<float>& offset, const PointT<float>& scale, bool cacheable) {
    DrawShape(ShapeKind::Segments, shape, color, offset, scale, cacheable);
}

void LGDIRenderer::DrawPolyline(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                                const PointT<float>& scale, bool cacheable) {
    DrawShape(ShapeKind::Polyline, shape, color, offset, scale, cacheable);
}

void LGDIRenderer::DrawPolygon(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                               const PointT<float>& scale, bool cacheable) {
    DrawShape(ShapeKind::Polygon, shape, color, offset, scale, cacheable);
}

void LGDIRenderer::FillPolygon(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                               const PointT<float>& scale, bool cacheable) {
    DrawShape(ShapeKind::Filled, shape, color, offset, scale, cacheable);
}

// Draws a shape from the path cache, keyed on the shape. A null slot means the cache gave no
// entry, and nothing is drawn.
void LGDIRenderer::DrawShape(ShapeKind kind, const PolylineT<float>& shape, const ColorT<float>& color,
                             const PointT<float>& offset, const PointT<float>& scale, bool cacheable) {
    if (!m_Context)
        return;
    Gdiplus::GpGraphics* graphics = m_Context->GetGraphics();
    ConstRCPtr<LGraphicsPath>* slot = m_PathCache.Lookup(shape, false);
    if (!slot)
        return;
    // TakeChanged is evaluated first, so the changed flag is consumed even when there is no cached
    // path to drop.
    if (shape.TakeChanged() && *slot)
        *slot = ConstRCPtr<LGraphicsPath>();
    if (!*slot) {
        RCPtr<LGraphicsPath> path(new LGraphicsPath());
        Gdiplus::GpPath* native = path->Get();
        const uint32_t count = shape.GetCount();
        // This cast relies on the shape's float points having the same layout as GpPointF.
        const Gdiplus::GpPointF* points = reinterpret_cast<const Gdiplus::GpPointF*>(shape.GetDataConst());
        if (kind == ShapeKind::Segments) {
            // Points are taken in pairs, each pair as its own figure so the segments do not join.
            // Five points give two segments, and the fifth point is ignored.
            for (uint32_t i = 0; i + 1 < count; i += 2) {
                GdipStartPathFigure(native);
                GdipAddPathLine(native, points[i].X, points[i].Y, points[i + 1].X, points[i + 1].Y);
            }
        } else if (count > 0) {
            if (kind == ShapeKind::Polyline)
                GdipAddPathLine2(native, points, static_cast<INT>(count));
            else
                GdipAddPathPolygon(native, points, static_cast<INT>(count));
        }
        *slot = path;
    }
    GdiPtr<Gdiplus::GpPen> pen;
    GdiPtr<Gdiplus::GpSolidFill> brush;
    // Filled shapes use a brush; all other kinds use a pen with the shape's own line width.
    if (kind == ShapeKind::Filled)
        brush = MakeBrush(color);
    else
        pen = MakePen(color, shape.GetLineWidth());

    // The offset goes through Translate so the world transform and the base origin stay in step.
    // Undoing it with the same clamped shift restores both.
    const PointT<double> shift{ClampOffset(offset.m_X), ClampOffset(offset.m_Y)};
    Translate(shift);
    Gdiplus::GpPath* cached = (*slot)->Get();
    auto draw = [&](Gdiplus::GpPath* path) {
        if (kind == ShapeKind::Filled)
            GdipFillPath(graphics, brush.get(), path);
        else
            GdipDrawPath(graphics, pen.get(), path);
    };
    constexpr float kScaleTolerance = 1.1920929e-6f;
    // Scales within kScaleTolerance of 1 draw the cached path directly. Any other scale, such as
    // (2, 1), draws a transformed clone, so the cached path stays unscaled.
    if (std::fabs(scale.m_X - 1.0f) < kScaleTolerance && std::fabs(scale.m_Y - 1.0f) < kScaleTolerance) {
        draw(cached);
    } else {
        auto matrix = Make<Gdiplus::GpMatrix>([](Gdiplus::GpMatrix** out) { GdipCreateMatrix(out); });
        GdipScaleMatrix(matrix.get(), scale.m_X, scale.m_Y, Gdiplus::MatrixOrderPrepend);
        auto clone = Make<Gdiplus::GpPath>([&](Gdiplus::GpPath** out) { GdipClonePath(cached, out); });
        GdipTransformPath(clone.get(), matrix.get());
        draw(clone.get());
    }
    Translate({-shift.m_X, -shift.m_Y});
    // A path that may not be cached is still built and drawn, and its slot is emptied afterwards,
    // so the next draw builds it again.
    if (!cacheable)
        *slot = ConstRCPtr<LGraphicsPath>();
}

// Unlike the other drawing calls, this throws outside a paint. The cache key is the bitmap and the
// destination size, not the position, so the same bitmap drawn at the same size anywhere reuses
// one rendering.
void LGDIRenderer::DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<long>& destination, int resizeType) {
    if (!m_Context)
        throw Exception<std::runtime_error>(
            TS_EXCEPTION_TEXT("Runtime Error", "TS::LGDIRenderer::DrawBitmap", "Renderer\\Gdi\\GDIRenderer", 604));
    if (!bitmap)
        return;
    Gdiplus::GpGraphics* graphics = m_Context->GetGraphics();
    BitmapKey key;
    key.m_Bitmap = bitmap;
    key.m_Width = destination.m_Width;
    key.m_Height = destination.m_Height;
    ConstRCPtr<LCachedBitmap>* slot = m_BitmapCache.Lookup(key, false);
    if (!slot)
        return;
    if (!*slot)
        *slot = RenderBitmap(*bitmap, destination.m_Width, destination.m_Height, resizeType);
    GdipDrawCachedBitmap(graphics, (*slot)->Get(), destination.m_X, destination.m_Y);
}

// Renders the bitmap's view into a new bitmap of the destination size, compatible with the paint's
// graphics object, then wraps it as a cached bitmap for that graphics object.
ConstRCPtr<LGDIRenderer::LCachedBitmap> LGDIRenderer::RenderBitmap(const LBitmap& bitmap, int width, int height,
                                                                   int resizeType) const {
    Gdiplus::GpGraphics* graphics = m_Context->GetGraphics();
    auto target = Make<Gdiplus::GpBitmap>(
        [&](Gdiplus::GpBitmap** out) { GdipCreateBitmapFromGraphics(width, height, graphics, out); });
    auto targetGraphics = Make<Gdiplus::GpGraphics>([&](Gdiplus::GpGraphics** out) {
        if (target)
            GdipGetImageGraphicsContext(target.get(), out);
    });

    Gdiplus::GpBitmap* source = bitmap.GetNativeBitmap();
    const RectT<long>& view = bitmap.GetView();
    const float sx = ClampSource(static_cast<float>(view.m_X));
    const float sy = ClampSource(static_cast<float>(view.m_Y));
    const float sw = ClampSource(static_cast<float>(view.m_Width));
    const float sh = ClampSource(static_cast<float>(view.m_Height));
    const float dw = static_cast<float>(width);
    const float dh = static_cast<float>(height);
    // A view already at the destination size is copied one to one, whatever the resize type.
    const int mode = (sw == dw && sh == dh) ? BitmapResizeStretch : resizeType;
    Gdiplus::GpGraphics* to = targetGraphics.get();

    switch (mode) {
        case BitmapResizeStretch:
            DrawImageRect(to, source, 0, 0, dw, dh, sx, sy, sw, sh);
            break;
        case BitmapResizeTile:
            // A source tiled fewer than three times each way is drawn tile by tile. With a 100x100
            // view in 250x250 there are 2.5 repeats, so tiles go at 0, 100 and 200, and the last
            // row and column are cut off by the target. More repeats, such as 400x100, fill the
            // area with a texture brush in one call.
            if (dw / sw < 3 && dh / sh < 3) {
                const float stepX = ClampSource(sw);
                const float stepY = ClampSource(sh);
                for (float x = 0; x < dw; x += stepX) {
                    for (float y = 0; y < dh; y += stepY)
                        DrawImageRect(to, source, x, y, sw, sh, sx, sy, sw, sh);
                }
            } else {
                auto tiles = Make<Gdiplus::GpBitmap>([&](Gdiplus::GpBitmap** out) {
                    GdipCreateBitmapFromScan0(static_cast<INT>(dw), static_cast<INT>(dh), 0, PixelFormat32bppARGB,
                                              nullptr, out);
                });
                auto texture = Make<Gdiplus::GpTexture>(
                    [&](Gdiplus::GpTexture** out) { GdipCreateTextureIA(source, nullptr, sx, sy, sw, sh, out); });
                {
                    auto tilesGraphics = Make<Gdiplus::GpGraphics>([&](Gdiplus::GpGraphics** out) {
                        if (tiles)
                            GdipGetImageGraphicsContext(tiles.get(), out);
                    });
                    GdipFillRectangle(tilesGraphics.get(), texture.get(), 0, 0, dw, dh);
                }
                // The texture is filled in its own scope, so the tiles' graphics object is deleted
                // before the tiles are copied.
                DrawImageRect(to, tiles.get(), 0, 0, dw, dh, 0, 0, dw, dh);
            }
            break;
        case BitmapResizeCenter:
            // Centred without scaling: a 40 pixel view in 100 pixels starts at 30, and a view
            // larger than the destination gets a negative offset and is cropped.
            DrawImageRect(to, source, (dw - sw) * 0.5f, (dh - sh) * 0.5f, sw, sh, sx, sy, sw, sh);
            break;
        default:
            throw Exception<std::invalid_argument>(
                TS_EXCEPTION_TEXT("Invalid Argument : Invalid ResizeType passed to DrawBitmap.",
                                  "TS::LGDIRenderer::DrawBitmap", "Renderer\\Gdi\\GDIRenderer", 595));
    }
    // The target's graphics object is deleted before the cached bitmap is made, so all drawing
    // into the target has ended.
    targetGraphics.reset();
    return ConstRCPtr<LCachedBitmap>(new LCachedBitmap(target.get(), graphics));
}

// The base class always records the clip. The paint's graphics object, if there is one, has its
// clip replaced, and GDI+ applies that rectangle through the current world transform.
void LGDIRenderer::SetClipRect(const RectT<double>& clip) {
    LRenderer::SetClipRect(clip);
    if (Gdiplus::GpGraphics* graphics = FindGraphics())
        GdipSetClipRect(graphics, static_cast<float>(clip.m_X), static_cast<float>(clip.m_Y),
                        static_cast<float>(clip.m_Width), static_cast<float>(clip.m_Height),
                        Gdiplus::CombineModeReplace);
}

// The world transform is rebuilt from the whole accumulated origin instead of adding this offset,
// so it always matches GetOrigin.
void LGDIRenderer::Translate(const PointT<double>& offset) {
    LRenderer::Translate(offset);
    if (Gdiplus::GpGraphics* graphics = FindGraphics()) {
        const PointT<double>& origin = GetOrigin();
        GdipResetWorldTransform(graphics);
        GdipTranslateWorldTransform(graphics, static_cast<float>(origin.m_X), static_cast<float>(origin.m_Y),
                                    Gdiplus::MatrixOrderPrepend);
    }
}

}  // namespace TS
