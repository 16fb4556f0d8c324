/*
 * Tests for the GDI+ renderer, driven through a real popup window whose class owns its device
 * context. Each test gets a fresh window, renderer and GDI context from SetUp, and draws only
 * through Paint, which sets the present region, calls BeginPaint, pushes a whole-client clip,
 * optionally clears to white, runs the drawing, pops and calls EndPaint. Results are read back
 * either from the context's back buffer (Pixel) or from the window's device context (WindowPixel).
 * A test clock replaces the renderer's tick count, so cache purges happen only when a test
 * advances g_Now.
 */
#include "Renderer/Gdi/GDIRenderer.h"

#include <gtest/gtest.h>

#include <functional>

#include "ObjectBase/TestSupport.h"
#include "Renderer/D3D9Renderer.h"
#include "Renderer/Font.h"
#include "Renderer/TickCount.h"
#include "Utilities/Graphics/GdiplusTestEnvironment.h"

namespace TS {
namespace {

using namespace Gdiplus::DllExports;
using W = StringT<wchar_t, char>;

// The client size used for the window, the context and the default present region; the text test
// scans every pixel inside it.
constexpr long kWidth = 100;
constexpr long kHeight = 60;
// Packed ARGB as GdipBitmapGetPixel returns it, so Pixel results compare directly; the top byte FF
// is full opacity.
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlack = 0xFF000000;

// Converts packed ARGB to the renderer's float colour; 0x00FF0000 has zero alpha, which the fill
// test uses as a fill to be skipped.
ColorT<float> Color(uint32_t argb) {
    ColorT<float> color;
    color.SetARGB(argb);
    return color;
}

// The test's clock, stepped past the purge interval by the tests.
uint32_t g_Now = 0;
// Installed by SetUp through SetRendererTickCountFunction, so every purge decision depends only on
// how far a test has moved g_Now.
uint32_t TestClock() {
    return g_Now;
}

// A window of the native window's kind: its class keeps one device context.
HWND CreateTestWindow() {
    // The static lambda registers the class once per process; each later test reuses the same atom
    // instead of registering the class again.
    static const ATOM atom = [] {
        WNDCLASSW windowClass{};
        windowClass.style = CS_OWNDC;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"SelkieGdiRendererTest";
        return RegisterClassW(&windowClass);
    }();
    // An EXPECT, because the function must still return; a failed registration then yields a null
    // window, which SetUp asserts on.
    EXPECT_NE(atom, 0);
    return CreateWindowExW(0, L"SelkieGdiRendererTest", L"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

// A bitmap of one colour whose pixels the test may then change.
RCPtr<LBitmap> MakeBitmap(long width, long height, uint32_t argb) {
    return LBitmap::CreateFilledBitmap({width, height}, Color(argb));
}
// Writes straight into the native GDI+ bitmap, covering columns x to x + width - 1 and rows y to y
// + height - 1; for example (29, 0, 1, 20) fills column 29 down all 20 rows. The renderer does not
// see such edits while it still holds a cached rendering of the bitmap.
void SetPixels(const LBitmap& bitmap, long x, long y, long width, long height, uint32_t argb) {
    for (long i = x; i < x + width; ++i)
        for (long j = y; j < y + height; ++j)
            GdipBitmapSetPixel(bitmap.GetNativeBitmap(), i, j, argb);
}

class GdiRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is installed before the renderer is constructed, so every time value the
        // renderer reads comes from g_Now.
        g_Now = 1000;
        SetRendererTickCountFunction(&TestClock);
        m_Window = CreateTestWindow();
        ASSERT_NE(m_Window, nullptr);
        m_Renderer = RCPtr<LGDIRenderer>(new LGDIRenderer());
        ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, m_Window, m_Context), S_OK);
        // The GDI-specific context is needed for GetBackBufferForTesting; a failed cast means the
        // renderer made another back-end's context.
        m_Gdi = dynamic_cast<LGDIRenderContextInfo*>(m_Context.Get());
        ASSERT_NE(m_Gdi, nullptr);
    }
    void TearDown() override {
        // Releases the context and the renderer while the window still exists, and restores the
        // default clock last.
        m_Gdi = nullptr;
        m_Context = RCPtr<LRenderContextInfo>();
        m_Renderer = RCPtr<LGDIRenderer>();
        DestroyWindow(m_Window);
        SetRendererTickCountFunction(nullptr);
    }

    // One paint as the native window runs it: white first unless told otherwise.
    void Paint(const std::function<void()>& draw, const RectT<long>& present = {0, 0, kWidth, kHeight},
               bool clear = true) {
        // The present region is replaced rather than added to; Right and Bottom turn x, y, width,
        // height into RECT edges, so {0, 0, 10, 10} becomes RECT{0, 0, 10, 10}.
        RectRegion& region = m_Context->GetPresentRegion();
        region.Clear();
        region.AddRect(RECT{present.m_X, present.m_Y, present.Right(), present.Bottom()});
        ASSERT_EQ(m_Renderer->BeginPaint(m_Context), S_OK);
        // Gives the drawing a state to pop; after the matching PopState the depth check below
        // expects zero.
        m_Renderer->PushStateClip({0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}, ConstRCPtr<LStencil>(), false);
        // When clear is false the drawing lands on whatever the previous paint left in the back
        // buffer.
        if (clear)
            m_Renderer->FillRect({0, 0, kWidth, kHeight}, Color(kWhite));
        draw();
        m_Renderer->PopState();
        ASSERT_EQ(m_Renderer->EndPaint(m_Context), S_OK);
        // Catches a draw callback that pushed a state without popping it.
        EXPECT_EQ(m_Renderer->GetStateDepth(), 0u);
    }
    uint32_t Pixel(long x, long y) const {
        Gdiplus::ARGB argb = 0;
        // Reads the back buffer rather than the window, so it also sees pixels outside the present
        // region.
        EXPECT_EQ(GdipBitmapGetPixel(m_Gdi->GetBackBufferForTesting(), x, y, &argb), Gdiplus::Ok);
        return argb;
    }
    // What the window shows, as 0xFFRRGGBB.
    uint32_t WindowPixel(long x, long y) const {
        // COLORREF keeps red in its low byte; this reorders it into the test constants' layout, so
        // red 0x000000FF becomes 0xFFFF0000.
        const COLORREF c = GetPixel(GetDC(m_Window), x, y);
        return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
    void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<long>& to, int resizeType) {
        Paint([&] { m_Renderer->DrawBitmap(bitmap, to, resizeType); });
    }

    HWND m_Window = nullptr;
    RCPtr<LGDIRenderer> m_Renderer;
    RCPtr<LRenderContextInfo> m_Context;
    LGDIRenderContextInfo* m_Gdi = nullptr;
};

TEST_F(GdiRendererTest, FillsOutlinesAndLines) {
    Paint([&] {
        // Covers columns 10 to 29 and rows 10 to 19, so (29, 19) is red while (30, 10) and (9, 10)
        // lie just outside.
        m_Renderer->FillRect({10, 10, 20, 10}, Color(kRed));
        m_Renderer->DrawRect({40, 10, 20, 20}, Color(kBlue), 1);
        m_Renderer->DrawLine({0, 50}, {99, 50}, Color(kGreen), 1);
        // A transparent fill is skipped: only the outline shows.
        m_Renderer->FillAndOutlineRect({70, 10, 20, 20}, Color(0x00FF0000), Color(kBlack), 1);
    });
    EXPECT_EQ(Pixel(10, 10), kRed);
    EXPECT_EQ(Pixel(29, 19), kRed);
    EXPECT_EQ(Pixel(30, 10), kWhite);
    EXPECT_EQ(Pixel(9, 10), kWhite);
    EXPECT_EQ(Pixel(40, 20), kBlue);
    EXPECT_EQ(Pixel(50, 20), kWhite) << "an outline leaves the inside";
    EXPECT_EQ(Pixel(50, 50), kGreen);
    EXPECT_EQ(Pixel(50, 45), kWhite);
    EXPECT_EQ(Pixel(70, 20), kBlack);
    EXPECT_EQ(Pixel(80, 20), kWhite);
}

TEST_F(GdiRendererTest, ClipAndTranslationReachTheDevice) {
    Paint([&] {
        // Clipped to (20, 20, 10, 10), the origin there.
        m_Renderer->PushStateClip({20, 20, 10, 10}, {0, 0, 100, 100}, ConstRCPtr<LStencil>(), true);
        // Relative to the new origin at (20, 20), this rectangle starts at device (0, 0), but the
        // clip keeps only 20 to 29 on each axis.
        m_Renderer->FillRect({-20, -20, 100, 100}, Color(kRed));
        m_Renderer->PopState();
        m_Renderer->PushStateTranslate({60, 30});
        m_Renderer->FillRect({0, 0, 5, 5}, Color(kBlue));
        m_Renderer->PopState();
        // Drawn after both pops, so it lands at the device origin again.
        m_Renderer->FillRect({0, 0, 5, 5}, Color(kGreen));
    });
    EXPECT_EQ(Pixel(20, 20), kRed);
    EXPECT_EQ(Pixel(29, 29), kRed);
    EXPECT_EQ(Pixel(30, 25), kWhite);
    EXPECT_EQ(Pixel(19, 25), kWhite);
    EXPECT_EQ(Pixel(60, 30), kBlue);
    EXPECT_EQ(Pixel(64, 34), kBlue);
    EXPECT_EQ(Pixel(0, 0), kGreen) << "the pop moved the device back";
    EXPECT_EQ(Pixel(59, 30), kWhite);
}

TEST_F(GdiRendererTest, ColorRectListIsDrawnAtItsOffset) {
    ColorRectListT<float> list;
    list.AddRect({0, 0, 5, 5}, kRed);
    list.AddRect({5, 0, 5, 5}, kBlue);
    // Horizontal scale 2 makes each 5-wide rectangle 10 wide: red covers columns 10 to 19 and blue
    // 20 to 29 at offset (10, 20), rows 20 to 24.
    list.SetScale(2, 1);
    Paint([&] { m_Renderer->DrawColorRectList(list, {10, 20}, true); });
    EXPECT_EQ(Pixel(10, 20), kRed);
    EXPECT_EQ(Pixel(19, 24), kRed);
    EXPECT_EQ(Pixel(20, 20), kBlue);
    EXPECT_EQ(Pixel(29, 24), kBlue);
    EXPECT_EQ(Pixel(2, 2), kWhite) << "not at the origin";
    EXPECT_EQ(m_Renderer->GetOrigin(), (PointT<double>{0, 0}));
}

// A 30 x 20 tile: white, black at its top-left corner, red down its last column.
RCPtr<LBitmap> MakeTile() {
    RCPtr<LBitmap> tile = MakeBitmap(30, 20, kWhite);
    SetPixels(*tile, 0, 0, 1, 1, kBlack);
    SetPixels(*tile, 29, 0, 1, 20, kRed);
    return tile;
}

// Height 50 gives rows of 20, 20 and 10, so each tile row starts at y 0, 20 or 40. At width 80 the
// third tile is cut after 20 of its 30 columns, so column 79 is the tile's white column 19; at
// width 90 column 89 is the red column 29.
TEST_F(GdiRendererTest, TilesStartWithAWholeTileInTheCorner) {
    // 80 / 30 and 50 / 20 are below 3: single draws. 90 / 30 is 3: the texture brush.
    for (long width : {80L, 90L}) {
        RCPtr<LBitmap> tile = MakeTile();
        DrawBitmap(tile, {5, 5, width, 50}, BitmapResizeTile);
        for (long x : {0L, 30L, 60L})
            for (long y : {0L, 20L, 40L})
                EXPECT_EQ(Pixel(5 + x, 5 + y), kBlack) << width << ": tile at " << x << ", " << y;
        EXPECT_EQ(Pixel(5 + 1, 5 + 1), kWhite) << width;
        EXPECT_EQ(Pixel(5 + 59, 5 + 10), kRed) << width;
        EXPECT_EQ(Pixel(5 + width - 1, 5 + 10), width == 80 ? kWhite : kRed) << "the last column is cut";
        EXPECT_EQ(Pixel(5 + width, 5 + 10), kWhite) << width;
    }
}

TEST_F(GdiRendererTest, CentresStretchesAndRejectsUnknownResizeTypes) {
    // Left half red, right half blue, centred in 25 x 25 at (-2.5, 2.5).
    RCPtr<LBitmap> halves = MakeBitmap(30, 20, kRed);
    SetPixels(*halves, 15, 0, 15, 20, kBlue);
    Paint(
        [&] {
            m_Renderer->FillRect({0, 0, kWidth, kHeight}, Color(kGreen));
            m_Renderer->DrawBitmap(halves, {0, 0, 25, 25}, BitmapResizeCenter);
            // Stretching 30 x 20 to 60 x 40 doubles both axes: red covers x 40 to 70, blue 70 to
            // 100, and nothing is drawn below y 40.
            m_Renderer->DrawBitmap(halves, {40, 0, 60, 40}, BitmapResizeStretch);
        },
        {0, 0, kWidth, kHeight}, false);
    EXPECT_EQ(Pixel(0, 12), kRed);
    EXPECT_EQ(Pixel(24, 12), kBlue);
    EXPECT_EQ(Pixel(10, 1), kGreen) << "nothing above 2.5";
    EXPECT_EQ(Pixel(10, 23), kGreen) << "nothing below 22.5";
    EXPECT_EQ(Pixel(10, 4), kRed);
    EXPECT_EQ(Pixel(45, 5), kRed);
    EXPECT_EQ(Pixel(65, 35), kRed) << "the left half stretched to 30";
    EXPECT_EQ(Pixel(75, 5), kBlue);
    EXPECT_EQ(Pixel(95, 35), kBlue);
    EXPECT_EQ(Pixel(70, 45), kGreen);

    // Resize type 7 at the bitmap's own size is a plain draw; at another size it is refused.
    RCPtr<LBitmap> tile = MakeTile();
    // ThrownText yields "(nothing thrown)" when the call returns normally.
    EXPECT_EQ(ThrownText([&] { DrawBitmap(tile, {0, 0, 30, 20}, 7); }), "(nothing thrown)");
    EXPECT_EQ(Pixel(0, 0), kBlack);
    EXPECT_EQ(Pixel(29, 5), kRed);
    // The refusal is tested inside an explicit paint so that it reaches the resize check; EndPaint
    // still succeeds after the throw.
    ASSERT_EQ(m_Renderer->BeginPaint(m_Context), S_OK);
    EXPECT_EQ(ThrownText([&] {
                  m_Renderer->DrawBitmap(tile, {0, 0, 60, 20}, 7);
              }),
              "Invalid Argument : Invalid ResizeType passed to DrawBitmap. : TS::LGDIRenderer::DrawBitmap : "
              "Renderer\\Gdi\\GDIRenderer : Line 595");
    EXPECT_EQ(m_Renderer->EndPaint(m_Context), S_OK);
}

TEST_F(GdiRendererTest, RenderingsAreCachedPerBitmapObjectAndSize) {
    // Tiled, x 35 is red; stretched it is blue.
    RCPtr<LBitmap> halves = MakeBitmap(30, 20, kRed);
    SetPixels(*halves, 15, 0, 15, 20, kBlue);
    DrawBitmap(halves, {0, 0, 60, 20}, BitmapResizeStretch);
    EXPECT_EQ(Pixel(35, 10), kBlue);
    // The key ignores the resize type, so the tiled draw at 60 x 20 reuses the stretched rendering
    // and x 35 stays blue.
    DrawBitmap(halves, {0, 0, 60, 20}, BitmapResizeTile);
    EXPECT_EQ(Pixel(35, 10), kBlue) << "the same bitmap and size: the first rendering";
    // A 60 x 21 key is new, so the tile is rendered: x 35 is column 5 of the second tile, which is
    // red.
    DrawBitmap(halves, {0, 0, 60, 21}, BitmapResizeTile);
    EXPECT_EQ(Pixel(35, 10), kRed) << "another size: a new rendering";

    // The sub-bitmap shares the image handle, and so the hash bucket, but the key compares the
    // bitmap object pointers, so it gets an entry of its own.
    RCPtr<LBitmap> sameImage = halves->CreateSubBitmap(0, 0, 0, 0);
    ASSERT_EQ(LBitmap::GetHandle(sameImage), LBitmap::GetHandle(halves));
    DrawBitmap(halves, {0, 0, 60, 20}, BitmapResizeStretch);
    DrawBitmap(sameImage, {0, 0, 60, 20}, BitmapResizeTile);
    EXPECT_EQ(Pixel(35, 10), kRed) << "another bitmap object over the same image: its own entry";
}

TEST_F(GdiRendererTest, BitmapsNotDrawnForFiveMinutesAreRenderedAgain) {
    RCPtr<LBitmap> early = MakeBitmap(10, 10, kRed);
    RCPtr<LBitmap> kept = MakeBitmap(10, 10, kRed);
    PolylineT<float> shape;
    shape.Append({0, 0});
    shape.Append({0, 9});
    auto drawAll = [&](bool both) {
        Paint([&] {
            if (both)
                m_Renderer->DrawBitmap(early, {0, 0, 20, 20}, BitmapResizeStretch);
            m_Renderer->DrawBitmap(kept, {30, 0, 20, 20}, BitmapResizeStretch);
            m_Renderer->DrawPolyline(shape, Color(kBlack), {60, 0}, {1, 1}, true);
        });
    };
    // Draws the early bitmap only in this first paint; the kept bitmap and the shape are drawn in
    // every paint.
    drawAll(true);
    g_Now += 300001;
    drawAll(false);  // the first purge: nothing is older than it
    g_Now += 300000;
    drawAll(false);  // not yet five minutes since the first purge
    g_Now += 1;
    Paint([] {});  // the second purge drops what was not drawn since the first

    // Both bitmaps turn blue; only a bitmap whose rendering was purged can show the change.
    SetPixels(*early, 0, 0, 10, 10, kBlue);
    SetPixels(*kept, 0, 0, 10, 10, kBlue);
    *shape.GetAt(1) = {9, 0};  // moved without marking it changed
    drawAll(true);
    EXPECT_EQ(Pixel(10, 10), kBlue) << "rendered anew";
    EXPECT_EQ(Pixel(40, 10), kRed) << "still the cached rendering";
    EXPECT_EQ(Pixel(60, 5), kBlack) << "paths are never purged";
    EXPECT_EQ(Pixel(65, 0), kWhite);
}

TEST_F(GdiRendererTest, OnlyThePresentRegionReachesTheWindow) {
    // With the whole client area presented, the window receives the red fill.
    Paint([&] { m_Renderer->FillRect({0, 0, kWidth, kHeight}, Color(kRed)); });
    EXPECT_EQ(WindowPixel(50, 30), kRed);

    // A partial paint keeps the back buffer: what was drawn outside the region stays
    // there but does not reach the window.
    Paint([&] { m_Renderer->FillRect({0, 0, kWidth, kHeight}, Color(kBlue)); }, {0, 0, 10, 10}, false);
    EXPECT_EQ(WindowPixel(5, 5), kBlue);
    EXPECT_EQ(WindowPixel(50, 30), kRed);
    EXPECT_EQ(Pixel(50, 30), kBlue);

    Paint([&] { m_Renderer->FillRect({0, 0, 10, 10}, Color(kGreen)); }, {0, 0, 10, 10}, false);
    EXPECT_EQ(Pixel(50, 30), kBlue) << "old pixels outside the region";

    // The whole client area to present: a new, empty back buffer.
    Paint([] {}, {0, 0, kWidth, kHeight}, false);
    // The top byte is the alpha; zero means the new back buffer is transparent rather than kept
    // from the last paint.
    EXPECT_EQ(Pixel(50, 30) >> 24, 0u);
    EXPECT_EQ(Pixel(5, 5) >> 24, 0u);
}

TEST_F(GdiRendererTest, ShapesKeepUnscaledPathsUntilMarkedChanged) {
    // Five points: two segments, the odd point ignored.
    PolylineT<float> segments;
    // Pairs (0,0)-(20,0) and (0,10)-(20,10) become lines at rows 10 and 20 at offset (10, 10);
    // joining the points as a polyline would cross (20, 15) and (10, 25).
    for (PointT<float> p : {PointT<float>{0, 0}, {20, 0}, {0, 10}, {20, 10}, {0, 20}})
        segments.Append(p);
    // The polygon's outline closes from (10, 10) back to (0, 0).
    PolylineT<float> triangle;
    for (PointT<float> p : {PointT<float>{0, 0}, {10, 0}, {10, 10}})
        triangle.Append(p);
    Paint([&] {
        m_Renderer->DrawLineSegments(segments, Color(kBlack), {10, 10}, {1, 1}, true);
        m_Renderer->DrawPolygon(triangle, Color(kBlue), {50, 10}, {1, 1}, true);
        // At offset (70, 10) the triangle fills where y - 10 <= x - 70, so (78, 12) is inside and
        // (72, 18) outside.
        m_Renderer->FillPolygon(triangle, Color(kRed), {70, 10}, {1, 1.0000005f}, true);
    });
    EXPECT_EQ(Pixel(20, 10), kBlack);
    EXPECT_EQ(Pixel(20, 20), kBlack);
    EXPECT_EQ(Pixel(20, 15), kWhite) << "no line from the first segment to the second";
    EXPECT_EQ(Pixel(10, 25), kWhite);
    EXPECT_EQ(Pixel(55, 15), kBlue) << "the closing side";
    EXPECT_EQ(Pixel(60, 15), kBlue);
    EXPECT_EQ(Pixel(55, 10), kBlue);
    EXPECT_EQ(Pixel(78, 12), kRed);
    EXPECT_EQ(Pixel(72, 18), kWhite);

    // Scaled: a transformed clone; the cached path stays unscaled.
    Paint([&] { m_Renderer->DrawPolygon(triangle, Color(kBlue), {50, 10}, {2, 1}, true); });
    EXPECT_EQ(Pixel(70, 15), kBlue);
    // Drawn unscaled again, the right side is back at x 60, so the scaling did not alter the
    // cached path.
    Paint([&] { m_Renderer->DrawPolygon(triangle, Color(kBlue), {50, 10}, {1, 1}, true); });
    EXPECT_EQ(Pixel(60, 15), kBlue);
    EXPECT_EQ(Pixel(70, 15), kWhite);

    // Moved points show once the shape is marked changed; the mark is taken.
    *triangle.GetAt(1) = {0, 10};
    Paint([&] { m_Renderer->DrawPolygon(triangle, Color(kBlue), {50, 10}, {1, 1}, true); });
    EXPECT_EQ(Pixel(60, 15), kBlue) << "the cached path";
    triangle.SetChanged();
    // The mark forces a rebuild: the left side now lies at x 50, and (60, 15) lies on no side of
    // the new triangle.
    Paint([&] { m_Renderer->DrawPolygon(triangle, Color(kBlue), {50, 10}, {1, 1}, false); });
    EXPECT_EQ(Pixel(50, 15), kBlue);
    EXPECT_EQ(Pixel(60, 15), kWhite);
    EXPECT_FALSE(triangle.TakeChanged());
    // Not cacheable: the path went with the draw, so the next one is built anew.
    *triangle.GetAt(1) = {10, 0};
    // Built anew from the restored point (10, 0), the original right side at x 60 returns.
    Paint([&] { m_Renderer->DrawPolygon(triangle, Color(kBlue), {50, 10}, {1, 1}, true); });
    EXPECT_EQ(Pixel(60, 15), kBlue);
}

TEST_F(GdiRendererTest, TextIsMeasuredAndDrawnInItsBox) {
    // The faces that skins name, and the family that stands in for missing ones.
    for (const wchar_t* face : {L"Arial", L"Microsoft Sans Serif"}) {
        Gdiplus::GpFontFamily* family = nullptr;
        EXPECT_EQ(GdipCreateFontFamilyFromName(face, nullptr, &family), Gdiplus::Ok) << face;
        if (family)
            GdipDeleteFontFamily(family);
    }
    Gdiplus::GpFontFamily* sans = nullptr;
    ASSERT_EQ(GdipGetGenericFontFamilySansSerif(&sans), Gdiplus::Ok);
    GdipDeleteFontFamily(sans);

    RCPtr<LFont> font = LFont::GetFont(W(L"Arial"), 12, 0);
    int height = 0, ascent = 0, descent = 0;
    // Fonts are scaled so size 12 has an em of 12 * 96 / 72 = 16 pixels, so the line height
    // exceeds 12; the ascent is negative, as an upward offset.
    ASSERT_EQ(m_Renderer->GetFontMetrics(font, height, ascent, descent), S_OK);
    EXPECT_GT(height, 12);
    EXPECT_LT(ascent, -8);
    EXPECT_GT(descent, 0);
    // The measured box starts at x 0 and at the ascent, and is as tall as the font's line height.
    const RectT<float> box = m_Renderer->MeasureText(W(L"Hello"), font);
    EXPECT_EQ(box.m_X, 0);
    EXPECT_EQ(box.m_Y, ascent);
    EXPECT_EQ(box.m_Height, height);
    EXPECT_GT(box.m_Width, 20);
    EXPECT_LT(box.m_Width, 60);
    EXPECT_EQ(m_Renderer->MeasureText(W(L""), font), (RectT<float>{0, 0, 0, 0}));
    // Two trailing blanks must widen the measured box.
    EXPECT_GT(m_Renderer->MeasureText(W(L"Hello  "), font).m_Width, box.m_Width) << "trailing blanks count";

    // The ink lies in the measured box whose top is one pixel above the point.
    Paint([&] { m_Renderer->DrawText(W(L"Hello"), font, {10, 20}, Color(kBlack)); });
    long inkTop = kHeight, inkBottom = -1, inkLeft = kWidth, inkRight = -1;
    // Every pixel that is not pure white counts as ink, antialiased edges included.
    for (long y = 0; y < kHeight; ++y) {
        for (long x = 0; x < kWidth; ++x) {
            if (Pixel(x, y) == kWhite)
                continue;
            inkTop = std::min(inkTop, y);
            inkBottom = std::max(inkBottom, y);
            inkLeft = std::min(inkLeft, x);
            inkRight = std::max(inkRight, x);
        }
    }
    ASSERT_GE(inkBottom, 0) << "something was drawn";
    // The ink must fit between row 19 and 19 + height and between column 10 and 10 + the measured
    // width.
    EXPECT_GE(inkTop, 19);
    EXPECT_LT(inkBottom, 19 + height);
    EXPECT_GE(inkLeft, 10);
    EXPECT_LE(inkRight, 10 + box.m_Width);
}

TEST_F(GdiRendererTest, MetricsFallBackToSansSerifAndFailWithoutAnyFont) {
    RCPtr<LFont> missing = LFont::GetFont(W(L"No Such Face At All"), 12, 0);
    RCPtr<LFont> sans = LFont::GetFont(W(L"Microsoft Sans Serif"), 12, 0);
    int expected[3] = {};
    int fallback[3] = {};
    ASSERT_EQ(m_Renderer->GetFontMetrics(sans, expected[0], expected[1], expected[2]), S_OK);
    ASSERT_EQ(m_Renderer->GetFontMetrics(missing, fallback[0], fallback[1], fallback[2]), S_OK);
    // A missing face falls back to the sans-serif family, so its metrics must match those of the
    // sans face element by element.
    EXPECT_EQ(fallback[0], expected[0]);
    EXPECT_EQ(fallback[1], expected[1]);
    EXPECT_EQ(fallback[2], expected[2]);
    EXPECT_GT(m_Renderer->MeasureText(W(L"Hello"), missing).m_Width, 0);

    // No font of a negative size can be made in any family: the outputs stay as they were.
    RCPtr<LFont> empty = LFont::GetFont(W(L"Arial"), -1, 0);
    // Sentinel values show that a failing call writes none of its outputs.
    int height = -1, ascent = 7, descent = 8;
    EXPECT_EQ(m_Renderer->GetFontMetrics(empty, height, ascent, descent), E_FAIL);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(ascent, 7);
    EXPECT_EQ(descent, 8);
}

TEST_F(GdiRendererTest, OutsideAPaintNothingIsDrawnAndBitmapsAreRefused) {
    RCPtr<LBitmap> tile = MakeTile();
    // A null bitmap is skipped without throwing, leaving the white clear in place.
    Paint([&] { m_Renderer->DrawBitmap(ConstRCPtr<LBitmap>(), {0, 0, 30, 20}, BitmapResizeStretch); });
    EXPECT_EQ(Pixel(0, 0), kWhite) << "a null bitmap draws nothing";

    // Another back-end's context cannot be painted.
    RCPtr<LRenderContextInfo> foreign(new LD3D9RenderContextInfo({0, 0, kWidth, kHeight}, m_Window));
    // A context of another back-end is refused before any paint begins.
    EXPECT_EQ(m_Renderer->BeginPaint(foreign), E_INVALIDARG);

    // The state moves, the device is left alone, and a stray EndPaint presents nothing.
    m_Renderer->Translate({5, 5});
    m_Renderer->SetClipRect({0, 0, 10, 10});
    EXPECT_EQ(m_Renderer->GetOrigin(), (PointT<double>{5, 5}));
    EXPECT_EQ(m_Renderer->GetClip(), (RectT<double>{0, 0, 10, 10}));
    // Outside a paint these draws find no graphics object and return without drawing; (5, 5) stays
    // white from the earlier paint.
    m_Renderer->FillRect({0, 0, 10, 10}, Color(kRed));
    m_Renderer->DrawText(W(L"x"), LFont::GetFont(W(L"Arial"), 12, 0), {0, 0}, Color(kRed));
    m_Renderer->DrawLine({0, 0}, {10, 10}, Color(kRed), 1);
    EXPECT_EQ(m_Renderer->EndPaint(m_Context), S_OK);
    // Translates back so the origin is where it was before the stray calls.
    m_Renderer->Translate({-5, -5});
    EXPECT_EQ(Pixel(5, 5), kWhite);
    // Unlike the other draws, DrawBitmap outside a paint throws instead of doing nothing.
    EXPECT_EQ(ThrownText([&] {
                  m_Renderer->DrawBitmap(tile, {0, 0, 30, 20}, BitmapResizeStretch);
              }),
              "Runtime Error : TS::LGDIRenderer::DrawBitmap : Renderer\\Gdi\\GDIRenderer : Line 604");
}

TEST_F(GdiRendererTest, AContextWithoutAGraphicsObjectRefusesToDraw) {
    // GDI+ makes no back buffer of no size, so the paint has no graphics object.
    RCPtr<LRenderContextInfo> empty;
    // Initialising a zero-size context still succeeds, and so does BeginPaint on it.
    ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, 0, 0}, m_Window, empty), S_OK);
    ASSERT_EQ(m_Renderer->BeginPaint(empty), S_OK);
    EXPECT_EQ(ThrownText([&] {
                  m_Renderer->FillRect({0, 0, 1, 1}, Color(kRed));
              }),
              "Runtime Error : Null Pointer :  : TS::LGDIRenderContextInfo::GetGraphics : "
              "Renderer\\Gdi\\GDIRenderer : Line 57");
    // EndPaint still succeeds after the throw, so the renderer is left outside a paint.
    EXPECT_EQ(m_Renderer->EndPaint(empty), S_OK);
}

}  // namespace
}  // namespace TS
