/*
 * Tests LFreetypeFontRenderer against DejaVu faces copied into a per-process fonts folder and a
 * synthesised font that has names but no glyphs. Each test gets one RecordingProcessor as both the
 * drawing and the measuring processor, a FreeType font renderer over it, and rendering services
 * whose measurement renderer forwards font metrics to that font renderer. Tests draw through
 * Render and then check the logged processor calls and the glyph records the processor kept. Font
 * hands out a new font object on every call, so metrics held by shared fonts cannot carry over
 * between tests.
 */
#include "Renderer/FontRenderer/FontRenderer.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <string>
#include <vector>

#include "ObjectBase/TestSupport.h"
#include "Renderer/D3D9Renderer.h"
#include "Renderer/Font.h"
#include "Renderer/FontRenderer/FontTestSupport.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;
using Glyph = LGlyphProcessor::SGlyph;

// Records what the font renderer hands over. It caches like an atlas when asked to:
// a code seen before is answered from the cache with needs 0.
class RecordingProcessor : public LGlyphProcessor {
public:
    // A copy of each handed-over record, kept after ProcessGlyph returns; m_Bitmap stays null for
    // a glyph the processor answered from its cache.
    struct Seen {
        int32_t m_Code;
        float m_X;
        int m_Left;
        int m_Right;
        int m_AdvanceX;
        uint32_t m_GlyphIndex;
        ConstRCPtr<LPixelBuffer<unsigned char>> m_Bitmap;
    };

    // m_Seen is cleared per text but m_Cache is not, so a second rendering of the same text finds
    // every code already cached.
    void BeginFont(const ConstRCPtr<LFont>&, int flags) override {
        m_Calls.push_back("BeginFont " + std::to_string(flags));
        m_Seen.clear();
    }
    void EndFont() override { m_Calls.push_back("EndFont"); }
    // With caching off every code asks for load, box and bitmap; with caching on a code processed
    // before is filled in and answered with 0, so no bitmap comes with it.
    uint16_t FindGlyph(SGlyph& glyph) override {
        m_Calls.push_back("FindGlyph");
        const auto found = m_Cache.find(glyph.m_Code);
        if (!m_Caching || found == m_Cache.end())
            return GlyphNeedsLoad | GlyphNeedsBox | GlyphNeedsBitmap;
        found->second.FillIn(glyph);
        return 0;
    }
    // emplace leaves an existing entry in place, so a repeated code keeps the values of its first
    // hand-over.
    void ProcessGlyph(const SGlyph& glyph) override {
        m_Calls.push_back("ProcessGlyph");
        m_Seen.push_back({glyph.m_Code, glyph.m_X, glyph.m_Left, glyph.m_Right, glyph.m_AdvanceX, glyph.m_GlyphIndex,
                          glyph.m_Bitmap});
        SCachedGlyph cached;
        cached.TakeFrom(glyph);
        m_Cache.emplace(glyph.m_Code, cached);
    }
    // Only the values a test puts into m_Bounds, which is what the font renderer's GetTextBounds
    // reads back through the measuring processor.
    void GetBounds(float& left, float& top, float& right, float& bottom) const override {
        left = m_Bounds[0];
        top = m_Bounds[1];
        right = m_Bounds[2];
        bottom = m_Bounds[3];
    }

    bool m_Caching = false;
    float m_Bounds[4] = {0, 0, 0, 0};
    std::vector<std::string> m_Calls;
    std::vector<Seen> m_Seen;
    std::map<int32_t, SCachedGlyph> m_Cache;
};

// Fonts measure through the font renderer, as they do through the OpenGL renderer.
class MeasuringRenderer : public LD3D9Renderer {
public:
    // Only the metrics are overridden, so fonts built in these tests take their height, ascent and
    // descent from the FreeType renderer.
    explicit MeasuringRenderer(const ConstRCPtr<LFontRenderer>& fonts) : m_Fonts(fonts) {}
    TSRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& height, int& ascent, int& descent) const override {
        return m_Fonts->GetFontMetrics(font, height, ascent, descent);
    }
    ConstRCPtr<LFontRenderer> m_Fonts;
};

class FontRendererTest : public ::testing::Test {
protected:
    FontRendererTest() : m_Folder(L"selkie_fontrenderer_") {}
    // Each ASSERT fails when the system lacks that DejaVu file. The processor must exist before
    // the font renderer, and the font renderer before the services that forward to it.
    void SetUp() override {
        ASSERT_TRUE(m_Folder.CopyDejaVu(L"DejaVuSans.ttf"));
        ASSERT_TRUE(m_Folder.CopyDejaVu(L"DejaVuSansMono.ttf"));
        m_Folder.Write(L"broken.ttf", test::fontbytes::MakeFont(test::fontbytes::Family(L"Broken", L"Regular")));
        m_Processor = RCPtr<RecordingProcessor>(new RecordingProcessor());
        m_Fonts = RCPtr<LFreetypeFontRenderer>(new LFreetypeFontRenderer(m_Processor, m_Processor));
        m_Services.m_Renderer = RCPtr<LRenderer>(new MeasuringRenderer(m_Fonts));
        m_Services.m_DefaultFace = W(L"DejaVu Sans");
    }
    // Releases the services' renderer and the font renderer while the fonts folder still stands in
    // for the Fonts folder.
    void TearDown() override {
        m_Services.m_Renderer = RCPtr<LRenderer>();
        m_Fonts = RCPtr<LFreetypeFontRenderer>();
    }

    // A font object of this test alone: shared fonts keep metrics between tests.
    static RCPtr<LFont> Font(const wchar_t* face, float size) {
        // The size grows by 1e-4 per call; the third call for size 12 asks for 12.0003.
        static int serial = 0;
        return LFont::GetFont(W(face), size + float(++serial) * 1e-4f, 0);
    }
    int Render(const wchar_t* text, const RCPtr<LFont>& font) {
        m_Processor->m_Calls.clear();
        // Start 0, a limit of 0 (none) and flags 15, the sum of all four processor flags.
        return m_Fonts->RenderText(W(text), font, m_Processor, 0, 0.0f, 15);
    }

    test::FontsFolder m_Folder;
    test::Services m_Services;
    RCPtr<RecordingProcessor> m_Processor;
    RCPtr<LFreetypeFontRenderer> m_Fonts;
};

TEST_F(FontRendererTest, AnEmptyTextOnlyBracketsTheFont) {
    const RCPtr<LFont> font = Font(L"DejaVu Sans", 12);
    EXPECT_EQ(Render(L"", font), 0);
    EXPECT_EQ(m_Processor->m_Calls, (std::vector<std::string>{"BeginFont 15", "EndFont"}));
    const RectT<float> box = m_Fonts->MeasureText(W(), font);
    ASSERT_LT(font->GetAscent(), 0);
    // The box of an empty text is one pixel wide and spans ascent to descent; an ascent of -11 and
    // a descent of 3 give {0, -11, 1, 14}.
    EXPECT_EQ(box, (RectT<float>{0, float(font->GetAscent()), 1, float(font->GetDescent() - font->GetAscent())}));
}

// Caching stays off, so every glyph comes with a bitmap; at 7.5 each pixel is 0 or 255, while at 8
// some pixel lies in between.
TEST_F(FontRendererTest, SmallSizesRenderMonochrome) {
    for (float size : {7.5f, 8.0f}) {
        ASSERT_EQ(Render(L"Qg", LFont::GetFont(W(L"DejaVu Sans"), size, 0)), 2);
        bool grey = false;
        for (const auto& seen : m_Processor->m_Seen) {
            ASSERT_TRUE(seen.m_Bitmap);
            for (int y = 0; y < seen.m_Bitmap->GetHeight(); ++y)
                for (int x = 0; x < seen.m_Bitmap->GetWidth(); ++x) {
                    const unsigned char v = *seen.m_Bitmap->GetPixelAddress(x, y);
                    grey = grey || (v != 0 && v != 255);
                }
        }
        EXPECT_EQ(grey, size >= 8.0f) << size;
    }
}

TEST_F(FontRendererTest, KerningAt48PointsMovesTheSecondGlyph) {
    // "A" alone gives the plain advance; in "AV" the pair's kerning pulls V closer.
    for (const wchar_t* face : {L"DejaVu Sans", L"DejaVu Sans Mono"}) {
        const RCPtr<LFont> font = Font(face, 48);
        ASSERT_EQ(Render(L"A", font), 1);
        // The advance is 26.6 fixed point, so dividing by 64 gives pixels: 2112 becomes 33.
        const float advance = m_Processor->m_Seen[0].m_AdvanceX / 64.0f;
        ASSERT_EQ(Render(L"AV", font), 2);
        ASSERT_EQ(m_Processor->m_Seen.size(), 2u);
        const float v = m_Processor->m_Seen[1].m_X;
        if (W(face) == W(L"DejaVu Sans"))
            EXPECT_LT(v, advance - 1.0f) << "kerned";
        else
            EXPECT_EQ(v, advance) << "no kerning in the monospaced face";

        // A first glyph reaching left of the origin moves right only in a face with kerning.
        ASSERT_EQ(Render(L"j", font), 1);
        // m_Left is relative to the pen, so a j reaching two pixels left of it (m_Left -2) starts
        // at x 2 in the kerned face.
        const auto& j = m_Processor->m_Seen[0];
        if (W(face) == W(L"DejaVu Sans"))
            EXPECT_EQ(j.m_X, j.m_Left < 0 ? float(-j.m_Left) : 0.0f);
        else
            EXPECT_EQ(j.m_X, 0.0f);
    }
}

TEST_F(FontRendererTest, CachedGlyphsCostNoRasterisingAndKeepTheirPlaces) {
    m_Processor->m_Caching = true;
    const RCPtr<LFont> font = Font(L"DejaVu Sans", 20);
    ASSERT_EQ(Render(L"AVA", font), 3);
    // Within the first rendering the second A is already cached, so only it arrives without a
    // bitmap.
    const auto first = m_Processor->m_Seen;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(first[0].m_Bitmap);
    EXPECT_FALSE(first[2].m_Bitmap) << "the second A came from the cache";
    ASSERT_EQ(Render(L"AVA", font), 3);
    const auto second = m_Processor->m_Seen;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(second[i].m_Bitmap) << i;
        // Places and glyph indices must not depend on whether a glyph was rasterised or came from
        // the cache.
        EXPECT_EQ(second[i].m_X, first[i].m_X) << i;
        EXPECT_EQ(second[i].m_GlyphIndex, first[i].m_GlyphIndex) << i;
    }
}

TEST_F(FontRendererTest, CharactersWithoutAGlyphAreSkipped) {
    const RCPtr<LFont> font = Font(L"DejaVu Sans Mono", 20);
    ASSERT_EQ(Render(L"A\xFFFF"
                     L"A",
                     font),
              3);
    // All three characters count as consumed, yet only the two A's are handed over; the second
    // sits at exactly one advance, so the skipped character adds no width.
    ASSERT_EQ(m_Processor->m_Seen.size(), 2u);
    EXPECT_EQ(m_Processor->m_Seen[1].m_X, m_Processor->m_Seen[0].m_AdvanceX / 64.0f);
}

TEST_F(FontRendererTest, MetricsKeepTheNominalLineHeight) {
    const RCPtr<LFont> font = Font(L"DejaVu Sans", 9);
    int height = -1, ascent = 0, descent = 0;
    // At a size of 9 the line height is at least 12 and never less than descent minus ascent.
    ASSERT_EQ(m_Fonts->GetFontMetrics(font, height, ascent, descent), S_OK);
    EXPECT_LT(ascent, 0);
    EXPECT_GT(descent, 0);
    EXPECT_GE(height, 12);
    EXPECT_GE(height, descent - ascent);
}

TEST_F(FontRendererTest, AFaceThatCannotBeOpenedDrawsAndMeasuresNothing) {
    // A text measured before leaves its bounds in the processor.
    m_Processor->m_Bounds[2] = 50;
    m_Processor->m_Bounds[3] = 9;
    const RCPtr<LFont> broken = Font(L"Broken", 12);
    EXPECT_EQ(Render(L"Hello", broken), 0);
    EXPECT_TRUE(m_Processor->m_Calls.empty());
    int height = -1, ascent = 0, descent = 0;
    EXPECT_EQ(m_Fonts->GetFontMetrics(broken, height, ascent, descent), E_FAIL);
    EXPECT_EQ(height, -1);
    // The stale bounds of 50 by 9 do not show up: the box is that of an empty text with zero
    // metrics.
    EXPECT_EQ(m_Fonts->MeasureText(W(L"Hello"), broken), (RectT<float>{0, 0, 1, 0})) << "as for an empty text";

    m_Services.m_DefaultFace = W();
    // With no default face to fall back on, an unknown face throws from the catalogue before the
    // processor is called at all.
    EXPECT_EQ(ThrownText([&] { Render(L"x", Font(L"Nowhere", 12)); }),
              "Runtime Error : TS::LFontFileInfo::GetFileID : Renderer\\FontRenderer\\FontFileInfo : Line 464");
    EXPECT_TRUE(m_Processor->m_Calls.empty());
}

TEST_F(FontRendererTest, RequestFaceOpensTheCataloguedPath) {
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    // The catalogue's identifier for the face, handed to RequestFace as the cache manager would
    // hand it.
    const int id = LFontFileInfo::GetFileID(Font(L"DejaVu Sans", 10));
    EXPECT_EQ(m_Fonts->RequestFace(id, library, nullptr, &face), 0);
    ASSERT_NE(face, nullptr);
    EXPECT_STREQ(face->family_name, "DejaVu Sans");
    FT_Done_Face(face);
    // An identifier the catalogue does not know gives FreeType's cannot-open error; the caller
    // frees an opened face with FT_Done_Face.
    EXPECT_EQ(m_Fonts->RequestFace(4000, library, nullptr, &face), FT_Err_Cannot_Open_Resource);
    FT_Done_FreeType(library);
}

}  // namespace
}  // namespace TS
