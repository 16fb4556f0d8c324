/*
 * Tests of the OpenGL glyph renderer's per-font atlas, run against the GL fake, which logs each GL
 * call so a test can count them. One test drives a cached font directly to check where glyph cells
 * land, how the atlas grows, and when it uploads. The others go through the FreeType font renderer
 * or the glyph renderer's BeginFont, FindGlyph, ProcessGlyph and EndFont, checking quad positions,
 * bounds, glyph reuse and font-cache eviction. Each test starts from a reset call log with fresh
 * renderers, and fixed font metrics make every expected coordinate exact.
 */
#include "Renderer/OpenGL/GLGlyphRenderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GLFake.h"
#include "Renderer/D3D9Renderer.h"
#include "Renderer/FontRenderer/FontRenderer.h"
#include "Renderer/FontRenderer/FontTestSupport.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;
using LCachedFont = LGLGlyphRenderer::LCachedFont;
using Glyph = LGlyphProcessor::SGlyph;

// Fonts of these tests have this ascent.
class FixedMetrics : public LD3D9Renderer {
public:
    // Every font reports height 20, ascent -15 and descent 5 whatever its size, so measured line
    // tops and quad offsets below are exact numbers.
    TSRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int& height, int& ascent, int& descent) const override {
        height = 20;
        ascent = -15;
        descent = 5;
        return S_OK;
    }
};

// A glyph bitmap whose pixel (x, y) is 1 + (x + 3 y) mod 250.
ConstRCPtr<LPixelBuffer<unsigned char>> Bitmap(int width, int height) {
    // Stride equals width, so rows are packed; every value lies in 1..250, never 0, so a zero in
    // the atlas can only be border or unwritten space. For example, pixel (2, 1) holds 1 + (2 + 3)
    // = 6.
    RCPtr<LPixelBuffer<unsigned char>> bitmap(new LPixelBuffer<unsigned char>(width, height, width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *bitmap->GetPixelAddress(x, y) = static_cast<unsigned char>(1 + (x + 3 * y) % 250);
    return bitmap;
}
// Compares the atlas at (u + x, v + y) with the pattern Bitmap writes, so it finds both a
// misplaced glyph and one lost when the atlas grew.
bool HoldsBitmap(const LCachedFont& font, int u, int v, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (*font.GetAtlas()->GetPixelAddress(u + x, v + y) != 1 + (x + 3 * y) % 250)
                return false;
    return true;
}

class GlyphAtlasTest : public ::testing::Test {
protected:
    GlyphAtlasTest() : m_Folder(L"selkie_atlas_") {}
    void SetUp() override {
        // Clears the fake's call log so each test's glTexSubImage2D and glBegin counts start at
        // zero.
        glfake::Reset();
        ASSERT_TRUE(m_Folder.CopyDejaVu(L"DejaVuSans.ttf"));
        m_Services.m_DefaultFace = W(L"DejaVu Sans");
        m_Services.m_Renderer = RCPtr<LRenderer>(new FixedMetrics());
        m_Glyphs = RCPtr<LGLGlyphRenderer>(new LGLGlyphRenderer());
        m_Fonts = RCPtr<LFreetypeFontRenderer>(new LFreetypeFontRenderer(m_Glyphs, m_Glyphs));
    }
    void TearDown() override {
        // Drops the font renderer first, since it holds the glyph renderer; the glyph renderer's
        // last reference then goes here.
        m_Fonts = RCPtr<LFreetypeFontRenderer>();
        m_Glyphs = RCPtr<LGLGlyphRenderer>();
    }
    // The atlas of a font, as the glyph renderer holds it.
    ConstRCPtr<LCachedFont> Atlas(const RCPtr<LFont>& font) { return *m_Glyphs->GetFontCache().Lookup(font, false); }

    test::FontsFolder m_Folder;
    test::Services m_Services;
    RCPtr<LGLGlyphRenderer> m_Glyphs;
    RCPtr<LFreetypeFontRenderer> m_Fonts;
};

TEST_F(GlyphAtlasTest, CellsFillRowsAndTheAtlasGrowsKeepingThem) {
    // A cached font built by hand, outside the glyph renderer's font cache, so AddGlyph can be
    // driven with synthetic bitmaps.
    RCPtr<LCachedFont> font(new LCachedFont(LFont::GetFont(W(L"DejaVu Sans"), 10, 0)));
    EXPECT_EQ(font->GetAtlas()->GetWidth(), 512);
    EXPECT_EQ(font->GetAtlas()->GetHeight(), 16);
    // A new atlas starts wholly dirty: the third dirty entry is the full width of 512, and
    // UpdateTexture clears it to 0.
    EXPECT_EQ(font->GetDirty()[2], 512);
    EXPECT_EQ(font->GetRowHeight(), 10);
    font->UpdateTexture();
    EXPECT_EQ(glfake::Count("glTexSubImage2D(0,0,512,16,0x1906)"), 1);
    EXPECT_EQ(font->GetDirty()[2], 0);

    struct Step {
        int m_Width, m_Height;
        int m_U, m_V;  // where the bitmap lands
        int m_AtlasHeight;
    };
    // Each cell is its bitmap plus a one-pixel border, and the first row starts at the row height
    // of 10. For example, 500 x 3 lands at (1, 1) and uses 502 columns, so 20 wide (22 with
    // border) cannot follow and goes to the next row at v 11. That row's tallest cell is 12 + 2 =
    // 14 high, so the row after starts at 10 + 14 and its bitmap lands at v 25. The height doubles
    // (16, 32, 64) when a cell would pass the bottom.
    const Step steps[] = {
        {500, 3, 1, 1, 16},   // fits the first row
        {20, 12, 1, 11, 32},  // would reach 512 across: a new row below the first, the atlas grows
        {5, 2, 23, 11, 32},   // beside it
        {505, 1, 1, 25, 32},  // a new row below the tallest cell of the last one (14)
        {600, 4, 1, 28, 64},  // wider than a row: cut to 510 columns
        {3, 3, 1, 34, 64},    // the cut glyph filled its row
    };
    for (const Step& s : steps) {
        LGlyphProcessor::SCachedGlyph glyph;
        const ConstRCPtr<LPixelBuffer<unsigned char>> bitmap = Bitmap(s.m_Width, s.m_Height);
        // The third argument is false here, so the loop uploads nothing; the count check after the
        // loop relies on this.
        font->AddGlyph(bitmap.Get(), glyph, false);
        EXPECT_EQ(glyph.m_AtlasX, s.m_U) << s.m_Width;
        EXPECT_EQ(glyph.m_AtlasY, s.m_V) << s.m_Width;
        EXPECT_EQ(font->GetAtlas()->GetHeight(), s.m_AtlasHeight) << s.m_Width;
        // Only 510 columns fit between the two border columns of a 512-wide atlas, hence the min.
        EXPECT_TRUE(HoldsBitmap(*font, s.m_U, s.m_V, std::min(s.m_Width, 510), s.m_Height)) << s.m_Width;
    }
    EXPECT_TRUE(HoldsBitmap(*font, 1, 1, 500, 3)) << "growing keeps every earlier glyph";
    // Column 0 of the first row is the left border of the first cell.
    EXPECT_EQ(*font->GetAtlas()->GetPixelAddress(0, 1), 0) << "a border of zero around each cell";
    EXPECT_EQ(glfake::Count("glTexSubImage2D"), 1) << "nothing uploaded without being asked";
    font->UpdateTexture();
    EXPECT_EQ(glfake::Count("glTexSubImage2D(0,0,512,64,0x1906)"), 1);
    // A space has a cell but copies nothing.
    LGlyphProcessor::SCachedGlyph space;
    // A zero-sized bitmap: it gets a cell, and the total upload count must stay at the two uploads
    // so far even with the third argument true.
    const ConstRCPtr<LPixelBuffer<unsigned char>> empty(new LPixelBuffer<unsigned char>(0, 0, 0));
    font->AddGlyph(empty.Get(), space, true);
    EXPECT_EQ(glfake::Count("glTexSubImage2D"), 2);
}

TEST_F(GlyphAtlasTest, MeasuringAddsGlyphsThatDrawingThenUploadsOnce) {
    const RCPtr<LFont> font = LFont::GetFont(W(L"DejaVu Sans"), 12, 0);
    // Measuring alone must place the three glyphs in the atlas without touching GL; the box top is
    // the fixed ascent and its height the fixed line height.
    const RectT<float> box = m_Fonts->MeasureText(W(L"AVA"), font);
    EXPECT_EQ(box.m_X, 0);
    EXPECT_EQ(box.m_Y, -15);
    EXPECT_GT(box.m_Width, 20);
    EXPECT_EQ(box.m_Height, 20);
    EXPECT_EQ(glfake::Count("glTexSubImage2D"), 0);
    const ConstRCPtr<LCachedFont> atlas = Atlas(font);
    // The atlas's fill position; it stays the same through drawing if no glyph is added.
    const int x = atlas->GetX();

    // Three glyphs drawn, with one upload of the glyphs measuring added and one glBegin per glyph.
    ASSERT_EQ(m_Fonts->RenderText(W(L"AVA"), font, m_Glyphs, 0, 0, 15), 3);
    EXPECT_EQ(glfake::Count("glTexSubImage2D"), 1);
    EXPECT_EQ(Atlas(font)->GetX(), x) << "no glyph added";
    EXPECT_EQ(glfake::Count("glBegin(7)"), 3);
    EXPECT_EQ(Atlas(font).Get(), atlas.Get());
}

TEST_F(GlyphAtlasTest, QuadsSitOnTheBaselineBelowTheLineTop) {
    const RCPtr<LFont> font = LFont::GetFont(W(L"DejaVu Sans"), 11, 0);
    // Makes the font current for FindGlyph and ProcessGlyph until EndFont.
    m_Glyphs->BeginFont(font, 15);
    Glyph glyph;
    glyph.m_Code = 'x';
    // A glyph not yet in the atlas gives 7, one found gives 0, as the second look-up below shows.
    EXPECT_EQ(m_Glyphs->FindGlyph(glyph), 7);
    glyph.m_Left = 1;
    glyph.m_Top = -6;
    glyph.m_Right = 7;
    glyph.m_Bottom = 0;
    // The advance is in 64ths of a pixel: 8 * 64 + 10 is 8 whole pixels plus a fraction.
    glyph.m_AdvanceX = 8 * 64 + 10;
    glyph.m_GlyphIndex = 91;
    glyph.m_X = 20;
    glyph.m_Bitmap = Bitmap(6, 6);
    glfake::Log().clear();
    m_Glyphs->ProcessGlyph(glyph);
    // Destination (l + px, t - a - py) to (r + px, b - a - py) with the ascent -15.
    EXPECT_EQ(glfake::Count("glVertex2f(21,9)"), 1);
    EXPECT_EQ(glfake::Count("glVertex2f(27,15)"), 1);
    float left, top, right, bottom;
    m_Glyphs->GetBounds(left, top, right, bottom);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, -6);
    // 20 + 8, the fraction of the advance dropped.
    EXPECT_EQ(right, 28) << "pen x plus the whole-pixel advance";
    EXPECT_EQ(bottom, 0);

    // Found again, from the atlas.
    Glyph again;
    again.m_Code = 'x';
    // The second look-up returns the index and box stored by ProcessGlyph rather than asking the
    // font again.
    EXPECT_EQ(m_Glyphs->FindGlyph(again), 0);
    EXPECT_EQ(again.m_GlyphIndex, 91u);
    EXPECT_EQ(again.m_Right, 7);
    m_Glyphs->EndFont();
    // Still 0 after EndFont, so the look-up does not need a current font.
    EXPECT_EQ(m_Glyphs->FindGlyph(again), 0);
    glfake::Log().clear();
    // Same glyph again with no current font: no GL call at all.
    m_Glyphs->ProcessGlyph(glyph);
    EXPECT_TRUE(glfake::Log().empty()) << "nothing without a current font";
}

TEST_F(GlyphAtlasTest, BoundsReachTheBaselineAndRepeatsAreCachedOnce) {
    const RCPtr<LFont> font = LFont::GetFont(W(L"DejaVu Sans"), 14, 0);
    // Two underscores; the renderer's bounds cover both.
    ASSERT_EQ(m_Fonts->RenderText(W(L"__"), font, m_Glyphs, 0, 0, 3), 2);
    float left, top, right, bottom;
    m_Glyphs->GetBounds(left, top, right, bottom);
    EXPECT_EQ(top, 0) << "glyphs below the baseline still reach up to it";
    EXPECT_GT(bottom, 0);
    // Both underscores share one atlas entry.
    EXPECT_EQ(Atlas(font)->GetGlyphCount(), 1u);
}

TEST_F(GlyphAtlasTest, TheSeventeenthFontReplacesTheOneUsedLongestAgo) {
    std::vector<RCPtr<LFont>> fonts;
    // Held here, a replaced atlas lives on, so its address cannot come back
    // for the new one.
    std::vector<ConstRCPtr<LCachedFont>> atlases;
    // Seventeen sizes, 8 through 24, each a distinct font; keeping each atlas in the vector lets
    // pointer comparison tell a reused atlas from a new one.
    for (int i = 0; i < 17; ++i) {
        fonts.push_back(LFont::GetFont(W(L"DejaVu Sans"), 8.0f + i, 0));
        m_Glyphs->BeginFont(fonts.back(), 2);
        atlases.push_back(m_Glyphs->GetCurrentFont());
        m_Glyphs->EndFont();
    }
    // Touching the second font keeps its atlas, which shows the seventeenth did not evict it.
    m_Glyphs->BeginFont(fonts[1], 2);
    EXPECT_EQ(m_Glyphs->GetCurrentFont().Get(), atlases[1].Get());
    m_Glyphs->EndFont();
    m_Glyphs->BeginFont(fonts[0], 2);
    // The first font, used longest ago, lost its atlas and gets a new, empty one.
    EXPECT_NE(m_Glyphs->GetCurrentFont().Get(), atlases[0].Get()) << "a new atlas for the replaced font";
    EXPECT_EQ(m_Glyphs->GetCurrentFont()->GetGlyphCount(), 0u);
    m_Glyphs->EndFont();
}

}  // namespace
}  // namespace TS
