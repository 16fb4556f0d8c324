/*
 * Drives the OpenGL renderer through complete paints on a real 100 by 60 window and checks the
 * pixels that land in the back buffer and, after EndPaint, in the front buffer. The fixture builds
 * the renderer for each test on a window whose class keeps its own device context. Its Paint
 * helper runs BeginPaint, a full-area clip, an optional white fill, the test's drawing and
 * EndPaint, in that order. A second fixture reads textures back from the driver while an open
 * paint keeps the context current, and any error box caught during a test fails it.
 */
#include "Renderer/OpenGL/GLRenderer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Renderer/Font.h"
#include "Renderer/FontRenderer/FontTestSupport.h"
#include "Renderer/OpenGL/GLGlyphRenderer.h"
#include "Renderer/OpenGL/GLTestSupport.h"
#include "Utilities/Graphics/GdiplusTestEnvironment.h"

namespace TS {
namespace {

using test::Color;
using W = StringT<wchar_t, char>;

// The window's client size in pixels; ReadBuffer, Pixel and InkIn all index buffers of exactly
// this size.
constexpr long kWidth = 100;
constexpr long kHeight = 60;
// Colours are 0xAARRGGBB words, the same layout Pixel returns, so they compare directly.
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kGreen = 0xFF00FF00;

// Makes a bitmap of the given size filled with one colour.
RCPtr<LBitmap> MakeBitmap(long width, long height, uint32_t argb) {
    return LBitmap::CreateFilledBitmap({width, height}, Color(argb));
}
// Writes a colour into the width by height rectangle at x, y one pixel at a time, directly on the
// native GDI+ bitmap; the tests use it to mark quadrants and corners.
void SetPixels(const LBitmap& bitmap, long x, long y, long width, long height, uint32_t argb) {
    for (long i = x; i < x + width; ++i)
        for (long j = y; j < y + height; ++j)
            Gdiplus::DllExports::GdipBitmapSetPixel(bitmap.GetNativeBitmap(), i, j, argb);
}

// The OpenGL renderer on a test window, made as the native window makes it.
class GLRendererTest : public ::testing::Test {
protected:
    GLRendererTest() : m_Folder(L"selkie_glrenderer_") {}

    // Order matters: the font is copied and named as the default face before the renderer exists,
    // and the window exists before the renderer is built on it; InitRenderContextInfo then fills
    // m_Context for the whole client area.
    void SetUp() override {
        ASSERT_TRUE(m_Folder.CopyDejaVu(L"DejaVuSans.ttf"));
        m_Services.m_DefaultFace = W(L"DejaVu Sans");
        m_Window = test::CreateOwnDCWindow(kWidth, kHeight, true);
        ASSERT_NE(m_Window, nullptr);
        // One glyph renderer serves as both arguments of the FreeType font renderer.
        const ConstRCPtr<LGlyphProcessor> glyphs(new LGLGlyphRenderer());
        m_Renderer = RCPtr<LRenderer>(new LGLRenderer(new LFreetypeFontRenderer(glyphs, glyphs), m_Window));
        // Kept as a raw pointer for GL-only calls such as GetRenderingContext and GetTextureCache;
        // m_Renderer owns the object.
        m_GL = dynamic_cast<LGLRenderer*>(m_Renderer.Get());
        ASSERT_NE(m_GL, nullptr);
        m_Services.m_Renderer = m_Renderer;
        ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, m_Window, m_Context), S_OK);
    }
    // Releases in the reverse order of SetUp, the services' reference first, so the renderer is
    // gone before its window is destroyed; any error box recorded during the test fails it here.
    void TearDown() override {
        EXPECT_TRUE(m_Boxes.m_Boxes.empty());
        m_Services.m_Renderer = RCPtr<LRenderer>();
        m_Context = RCPtr<LRenderContextInfo>();
        m_GL = nullptr;
        m_Renderer = RCPtr<LRenderer>();
        DestroyWindow(m_Window);
    }

    // One paint as the native window runs it, white first unless told otherwise; the
    // back buffer is read before EndPaint, the front buffer after it.
    void Paint(const std::function<void()>& draw, bool clear = true) {
        ASSERT_EQ(m_Renderer->BeginPaint(m_Context), S_OK);
        // A whole-area clip, pushed and popped around the drawing, so every paint must end at
        // state depth 0.
        m_Renderer->PushStateClip({0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}, ConstRCPtr<LStencil>(), false);
        if (clear)
            m_Renderer->FillRect({0, 0, kWidth, kHeight}, Color(kWhite));
        draw();
        m_Renderer->PopState();
        m_Back = ReadBuffer(GL_BACK);
        ASSERT_EQ(m_Renderer->EndPaint(m_Context), S_OK);
        EXPECT_EQ(m_Renderer->GetStateDepth(), 0u);
        // The context is made current on the window's device context again to read the front
        // buffer, and released afterwards.
        ASSERT_TRUE(wglMakeCurrent(m_Context->GetDC(), m_GL->GetRenderingContext()));
        m_Front = ReadBuffer(GL_FRONT);
        wglMakeCurrent(nullptr, nullptr);
    }
    // Reads the whole client area as BGRA bytes, which on little-endian Windows is one 0xAARRGGBB
    // word per pixel; rows come bottom first, as OpenGL stores them.
    static std::vector<uint32_t> ReadBuffer(GLenum buffer) {
        std::vector<uint32_t> pixels(kWidth * kHeight);
        glReadBuffer(buffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    // 0xAARRGGBB with the origin at the top left.
    uint32_t Pixel(long x, long y) const { return m_Back[(kHeight - 1 - y) * kWidth + x] | 0xFF000000u; }
    // Same flip for the front buffer: (10, 10) reads index (60 - 1 - 10) * 100 + 10 = 4910, and
    // alpha is forced to full so only the colour counts.
    uint32_t FrontPixel(long x, long y) const { return m_Front[(kHeight - 1 - y) * kWidth + x] | 0xFF000000u; }
    // Pixels of a column or row that are not white.
    int InkIn(long x0, long y0, long x1, long y1) const {
        // Counts over the half-open box x0 <= x < x1, y0 <= y < y1; an empty box gives 0.
        int n = 0;
        for (long x = x0; x < x1; ++x)
            for (long y = y0; y < y1; ++y)
                n += Pixel(x, y) != kWhite;
        return n;
    }

    // Declared first, so it installs its platform hook before the renderer is made and is
    // destroyed after every other member.
    test::BoxCatcher m_Boxes;
    test::FontsFolder m_Folder;
    test::Services m_Services;
    HWND m_Window = nullptr;
    RCPtr<LRenderer> m_Renderer;
    LGLRenderer* m_GL = nullptr;
    RCPtr<LRenderContextInfo> m_Context;
    std::vector<uint32_t> m_Back;
    std::vector<uint32_t> m_Front;
};

// Fill edges are exclusive: a 20 by 10 rectangle at 10, 10 colours columns 10..29 and rows 10..19.
// A one-pixel line at y 50.5 covers only row 50, and a fill with a fully transparent outline shows
// just the fill.
TEST_F(GLRendererTest, FillsAndLinesReachTheBackAndThenTheFrontBuffer) {
    EXPECT_EQ(m_Renderer->GetRendererType(), 0);
    Paint([&] {
        m_Renderer->FillRect({10, 10, 20, 10}, Color(kRed));
        m_Renderer->DrawLine({0, 50.5f}, {100, 50.5f}, Color(kGreen), 1);
        m_Renderer->FillAndOutlineRect({70, 10, 20, 20}, Color(kBlue), Color(0x00000000), 1);
    });
    EXPECT_EQ(Pixel(10, 10), kRed);
    EXPECT_EQ(Pixel(29, 19), kRed);
    EXPECT_EQ(Pixel(30, 10), kWhite);
    EXPECT_EQ(Pixel(9, 10), kWhite);
    EXPECT_EQ(Pixel(29, 20), kWhite);
    EXPECT_EQ(Pixel(50, 50), kGreen);
    EXPECT_EQ(Pixel(50, 48), kWhite);
    EXPECT_EQ(Pixel(80, 20), kBlue);
    EXPECT_EQ(Pixel(90, 20), kWhite);
    // Every sampled pixel must reach the front buffer unchanged after EndPaint.
    for (long x : {10, 29, 50, 80})
        for (long y : {10, 19, 50})
            EXPECT_EQ(FrontPixel(x, y), Pixel(x, y)) << x << "," << y;

    // The next paint draws over what the last one left.
    Paint([&] { m_Renderer->FillRect({0, 0, 5, 5}, Color(kBlue)); }, false);
    // With clear false, the red rectangle from the first paint must survive under the new drawing.
    EXPECT_EQ(Pixel(2, 2), kBlue);
    EXPECT_EQ(Pixel(10, 10), kRed);
    EXPECT_EQ(FrontPixel(10, 10), kRed);
}

// Only the second clip rectangle, 20..39 by 10..19, receives the oversized red fill. Translating
// by 60.4 still lands the blue square on whole pixels 60..69.
TEST_F(GLRendererTest, ClipAndTranslationReachTheDevice) {
    Paint([&] {
        m_Renderer->PushStateClip({20, 10, 40, 30}, {20, 10, 20, 10}, ConstRCPtr<LStencil>(), true);
        m_Renderer->FillRect({-10, -10, 100, 100}, Color(kRed));
        m_Renderer->PopState();
        m_Renderer->PushStateTranslate({60.4, 40});
        m_Renderer->FillRect({0, 0, 10, 10}, Color(kBlue));
        m_Renderer->PopState();
    });
    EXPECT_EQ(Pixel(20, 10), kRed);
    EXPECT_EQ(Pixel(39, 19), kRed);
    EXPECT_EQ(Pixel(40, 15), kWhite);
    EXPECT_EQ(Pixel(25, 20), kWhite);
    EXPECT_EQ(Pixel(19, 10), kWhite);
    EXPECT_EQ(Pixel(60, 40), kBlue);
    EXPECT_EQ(Pixel(69, 49), kBlue);
    EXPECT_EQ(Pixel(70, 45), kWhite);
}

// Tiling repeats the 30 by 20 bitmap from the destination's corner, blue quadrant first, at x 0,
// 30, 60 and y 0, 20; the tile at 60, 20 runs on to 89, 39, past the 70 by 30 box.
TEST_F(GLRendererTest, BitmapsStretchTileAndCentre) {
    // Four quadrants, so that a tile shows where it starts.
    const RCPtr<LBitmap> tile = MakeBitmap(30, 20, kRed);
    SetPixels(*tile, 0, 0, 15, 10, kBlue);
    Paint([&] { m_Renderer->DrawBitmap(tile, {0, 0, 70, 30}, BitmapResizeTile); });
    for (long x : {0, 30, 60})
        for (long y : {0, 20}) {
            EXPECT_EQ(Pixel(x, y), kBlue) << x << "," << y;
            EXPECT_EQ(Pixel(x + 20, y + 12), kRed) << x << "," << y;
        }
    EXPECT_EQ(Pixel(85, 35), kRed) << "the last column and row are not cut at the destination";
    EXPECT_EQ(Pixel(95, 5), kWhite);

    // Linear filtering blends the edge pixels of a scaled bitmap with what lies beyond
    // the image in its texture; inside it is exact.
    const RCPtr<LBitmap> plain = MakeBitmap(10, 10, kGreen);
    Paint([&] { m_Renderer->DrawBitmap(plain, {10, 10, 40, 20}, BitmapResizeStretch); });
    EXPECT_EQ(Pixel(12, 12), kGreen);
    EXPECT_EQ(Pixel(46, 26), kGreen);
    // The bottom-right edge pixel is blended but still not white.
    EXPECT_NE(Pixel(49, 29), kWhite);
    EXPECT_EQ(Pixel(50, 20), kWhite);
    EXPECT_EQ(Pixel(20, 30), kWhite);

    const RCPtr<LBitmap> wide = MakeBitmap(20, 10, kBlue);
    // Centring a 20 by 10 bitmap in a 40 by 40 box without scaling puts it at 10..29 by 15..24.
    Paint([&] { m_Renderer->DrawBitmap(wide, {0, 0, 40, 40}, BitmapResizeCenter); });
    EXPECT_EQ(Pixel(10, 15), kBlue);
    EXPECT_EQ(Pixel(29, 24), kBlue);
    EXPECT_EQ(Pixel(9, 15), kWhite);
    EXPECT_EQ(Pixel(10, 25), kWhite);

    // A view of an image draws its own rectangle of the image's texture.
    const RCPtr<LBitmap> view = tile->CreateSubBitmap(15, 10, 15, 10);
    // The view is the bottom-right quadrant of tile, which is red.
    Paint([&] { m_Renderer->DrawBitmap(view, {0, 0, 15, 10}, BitmapResizeStretch); });
    EXPECT_EQ(Pixel(0, 0), kRed);
    EXPECT_EQ(Pixel(14, 9), kRed);
    // Only tile, plain and wide were uploaded; the view added no key.
    EXPECT_EQ(m_GL->GetTextureCache().GetKeyCount(), 3u) << "views share their image's texture";
}

// The L-shaped outline must fill everywhere but its notch, and the bow-tie outline that crosses
// itself gets no ink. Each case runs cached, uncached and cached again, so both paths and a repeat
// of the cached one are checked.
TEST_F(GLRendererTest, FillsConcaveOutlinesWithoutTheirNotch) {
    PolylineT<float> shape;
    for (const PointT<float>& p :
         std::vector<PointT<float>>{{10, 10}, {40, 10}, {40, 20}, {20, 20}, {20, 40}, {10, 40}})
        shape.Append(p);
    PolylineT<float> eight;
    for (const PointT<float>& p : std::vector<PointT<float>>{{60, 10}, {90, 40}, {90, 10}, {60, 40}})
        eight.Append(p);
    for (bool cacheable : {true, false, true}) {
        Paint([&] {
            m_Renderer->FillPolygon(shape, Color(kRed), {0, 0}, {1, 1}, cacheable);
            m_Renderer->FillPolygon(eight, Color(kBlue), {0, 0}, {1, 1}, cacheable);
        });
        EXPECT_EQ(Pixel(12, 12), kRed);
        EXPECT_EQ(Pixel(38, 18), kRed);
        EXPECT_EQ(Pixel(12, 38), kRed);
        EXPECT_EQ(Pixel(30, 30), kWhite) << "the notch stays empty";
        EXPECT_EQ(InkIn(55, 5, 95, 45), 0) << "a self-crossing outline is not filled";
    }
}

// The measured box bounds the ink: more than 40 dark pixels inside it, and none to its right,
// below it, or left of x 10.
TEST_F(GLRendererTest, TextDrawsGlyphsInsideItsMeasuredBox) {
    const RCPtr<LFont> font = LFont::GetFont(W(L"DejaVu Sans"), 20, 0);
    const RectT<float> box = m_Renderer->MeasureText(W(L"Hi"), font);
    ASSERT_GT(box.m_Width, 10);
    ASSERT_LT(box.m_Width, 60);
    Paint([&] { m_Renderer->DrawText(W(L"Hi"), font, {10, 5}, Color(0xFF000000)); });
    const long right = 10 + long(box.m_Width), bottom = 5 + long(box.m_Height);
    EXPECT_GT(InkIn(10, 5, right, bottom), 40);
    EXPECT_EQ(InkIn(right + 1, 0, kWidth, kHeight), 0);
    EXPECT_EQ(InkIn(0, bottom + 1, kWidth, kHeight), 0);
    EXPECT_EQ(InkIn(0, 0, 10, kHeight), 0);
    // "H" has two stems: a row through its middle crosses ink, white, ink.
    const long row = 5 - font->GetAscent() - 7;
    int changes = 0;
    for (long x = 10; x < right; ++x)
        changes += (Pixel(x, row) != kWhite) != (Pixel(x + 1, row) != kWhite);
    EXPECT_GE(changes, 4);
    // Drawing text leaves the renderer's origin where it was.
    EXPECT_EQ(m_GL->GetOrigin(), (PointT<double>{0, 0}));

    // An empty string draws nothing.
    Paint([&] { m_Renderer->DrawText(W(L""), font, {10, 5}, Color(0xFF000000)); });
    EXPECT_EQ(InkIn(0, 0, kWidth, kHeight), 0);
}

}  // namespace
}  // namespace TS

namespace TS {
namespace {

// Textures read back from the driver while the renderer's context is current.
class GLTextureTest : public GLRendererTest {
protected:
    // Sized by the power-of-two texture rather than the image; pack alignment 1 keeps rows tight
    // for one-byte alpha reads.
    std::vector<uint8_t> ReadTexture(const LGLTexture& texture, GLenum format, int bytes) {
        std::vector<uint8_t> pixels(size_t(texture.GetTextureWidth() * texture.GetTextureHeight()) * bytes);
        glBindTexture(GL_TEXTURE_2D, texture.GetName());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
};

// A 300 by 20 bitmap gets a 512 by 32 texture holding the image in its first rows and columns; the
// blue marker at 299, 19 shows nothing was scaled.
TEST_F(GLTextureTest, AnImageSitsInTheCornerOfAPowerOfTwoTexture) {
    const RCPtr<LBitmap> bitmap = MakeBitmap(300, 20, kRed);
    SetPixels(*bitmap, 299, 19, 1, 1, kBlue);
    // Texture calls need the renderer's context, which the open paint keeps current until
    // EndPaint.
    ASSERT_EQ(m_Renderer->BeginPaint(m_Context), S_OK);
    RCPtr<LGLTexture> texture(new LGLTexture());
    texture->SetBitmap(bitmap);
    EXPECT_EQ(texture->GetTextureWidth(), 512);
    EXPECT_EQ(texture->GetTextureHeight(), 32);
    EXPECT_EQ(texture->GetImageWidth(), 300);
    const std::vector<uint8_t> bgra = ReadTexture(*texture, GL_BGRA, 4);
    const auto at = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, &bgra[(size_t(y) * 512 + x) * 4], 4);
        return v;
    };
    EXPECT_EQ(at(0, 0), kRed);
    EXPECT_EQ(at(299, 19), kBlue);

    // A 32-bit image loaded as alpha is converted; 8-bit alpha loads unchanged.
    const uint32_t grey[4] = {0xFF000000, 0xFFFFFFFF, 0xFF808080, 0};
    LGLImage image;
    image.SetExternal(const_cast<uint32_t*>(grey), 16, 4, 4, 1, GL_BGRA, GL_UNSIGNED_BYTE);
    RCPtr<LGLTexture> alpha(new LGLTexture());
    // GL_ALPHA8 makes Upload convert the 32-bit pixels to alpha: black to 255 and the all-zero
    // pixel to 0.
    alpha->Upload(image, GL_ALPHA8, 0, 1.0f);
    std::vector<uint8_t> read = ReadTexture(*alpha, GL_ALPHA, 1);
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 4), (std::vector<uint8_t>{255, 0, 128, 0}));
    const uint8_t coverage[3] = {7, 200, 0};
    image.SetExternal(const_cast<uint8_t*>(coverage), 3, 1, 3, 1, GL_ALPHA, GL_UNSIGNED_BYTE);
    // GL_ALPHA is not one of the internal formats Upload converts, so the coverage bytes load as
    // they are.
    alpha->Upload(image, GL_ALPHA, GLTextureNearest, 1.0f);
    read = ReadTexture(*alpha, GL_ALPHA, 1);
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 3), (std::vector<uint8_t>{7, 200, 0}));

    // Repeat wrapping scales the image to the texture: sources are then in its pixels.
    LGLImage wide;
    const ConstRCPtr<LBitmapData> data = bitmap->LockBits();
    wide.SetExternal(const_cast<long*>(data->GetPixelAddress(0, 0)), data->GetStride(), 4, 300, 20, GL_BGRA,
                     GL_UNSIGNED_BYTE);
    RCPtr<LGLTexture> repeated(new LGLTexture());
    // With repeat wrapping the image is scaled to 512 by 32 in place, so it now owns a new buffer.
    repeated->Upload(wide, GL_RGBA8, GLTextureRepeat, 1.0f);
    EXPECT_EQ(repeated->GetImageWidth(), 512);
    EXPECT_EQ(repeated->GetImageHeight(), 32);
    EXPECT_TRUE(wide.m_OwnsData);
    EXPECT_EQ(wide.m_Width, 512);
    ASSERT_EQ(m_Renderer->EndPaint(m_Context), S_OK);
}

}  // namespace
}  // namespace TS
