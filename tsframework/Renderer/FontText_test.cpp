#include "Renderer/FontText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Renderer/D3D9Renderer.h"
#include "Renderer/RenderingServices.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Every character advances the same width; a line is 16 pixels high.
class FixedAdvanceRenderer : public LD3D9Renderer {
public:
    TSRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int& height, int& ascent, int& descent) const override {
        height = 16;
        ascent = -12;
        descent = 4;
        return S_OK;
    }
    RectT<float> MeasureText(const W& text, const ConstRCPtr<LFont>&) const override {
        ++m_Measures;
        return {m_X, -12, m_Advance * static_cast<float>(text.GetLength()) - m_X, 16};
    }

    float m_Advance = 10;
    // Part of the advance reported as an offset instead of width.
    float m_X = 0;
    mutable int m_Measures = 0;
};

// A second font object of a description that the shared list already has.
class PrivateFont : public LFont {
public:
    PrivateFont(const W& face, float size, int style) : LFont(face, size, style) {}
};

class FontTextTest : public ::testing::Test, public IRenderingServices {
protected:
    void SetUp() override { SetRenderingServices(this); }
    void TearDown() override { SetRenderingServices(nullptr); }
    RCPtr<LRenderer> GetMeasurementRenderer() override { return m_Renderer; }

    RCPtr<LFontText> Make(const wchar_t* text, int width, int height, bool wrap) {
        RCPtr<LFontText> label = LFontText::Create(W(text), m_Font);
        label->SetWrap(wrap);
        label->SetBoxSize(width, height);
        return label;
    }
    static std::vector<std::wstring> Lines(const LFontText& label) {
        std::vector<std::wstring> lines;
        for (uint32_t i = 0; i < label.GetLineCount(); ++i)
            lines.push_back(label.GetLine(i).GetData());
        return lines;
    }

    RCPtr<FixedAdvanceRenderer> m_Renderer{new FixedAdvanceRenderer()};
    RCPtr<LFont> m_Font = LFont::GetFont(W(L"Fixed Advance"), 12, 0);
};

TEST_F(FontTextTest, BreaksLinesAtSpacesHyphensAndLineFeeds) {
    struct Case {
        const wchar_t* m_Text;
        int m_BoxWidth;
        bool m_Wrap;
        std::vector<std::wstring> m_Lines;
    } cases[] = {
        {L"well-known words", 120, true, {L"well-known", L"words"}},
        {L"well-known words", 60, true, {L"well-", L"known", L"words"}},
        {L"ab cd-efgh", 70, true, {L"ab cd-", L"efgh"}},    // the hyphen after the last space fits
        {L"abcdefghij", 50, true, {L"abcdefghij"}},         // nothing to break at: the word stays whole
        {L"abcde fghij", 110, true, {L"abcde", L"fghij"}},  // exactly the box width does not fit
        {L"abcde fg", 50, true, {L"abcde", L"fg"}},         // a part before a space may fill the box
        {L"ab \t\r cd", 30, true, {L"ab", L"cd"}},          // the blanks after a break belong to no line
        {L"ab cd", 100, true, {L"ab cd"}},
        {L"a\n\nb", 100, false, {L"a", L"", L"b"}},
        {L"a\n", 100, false, {L"a"}},
        {L"", 100, true, {L""}},
        {L"a\r\nb", 100, false, {L"a\r", L"b"}},
        {L"ab cd\nef gh", 30, true, {L"ab", L"cd", L"ef", L"gh"}},
    };
    for (const Case& c : cases) {
        RCPtr<LFontText> label = Make(c.m_Text, c.m_BoxWidth, 100, c.m_Wrap);
        EXPECT_EQ(Lines(*label), c.m_Lines) << c.m_Text << " in " << c.m_BoxWidth;
    }
}

TEST_F(FontTextTest, PlacesLinesByTheAlignments) {
    RCPtr<LFontText> label = Make(L"abcd\nabcdefghijkl", 100, 100, false);
    label->SetAlignment(0.5f, 1.0f);
    ASSERT_EQ(label->GetLineCount(), 2u);
    // 32 pixels of lines at the bottom of 100; 40 wide centred at 30, 120 wide at -10.
    EXPECT_EQ(label->GetLineRect(0), (RectT<float>{30, 68, 40, 16}));
    EXPECT_EQ(label->GetLineRect(1), (RectT<float>{-10, 84, 120, 16}));
    EXPECT_EQ(label->GetLineRect(2), (RectT<float>{0, 0, 0, 0}));
    EXPECT_TRUE(label->GetLine(2).IsEmpty());
    EXPECT_EQ(label->GetExtent(), std::make_pair(120, 100)) << "from -10 to 110, and down from the box origin";

    // An offset in the measured box counts as width.
    m_Renderer->m_X = 2;
    RCPtr<LFontText> offset = Make(L"abcd", 100, 16, false);
    EXPECT_EQ(offset->GetLineRect(0).m_Width, 40);
}

TEST_F(FontTextTest, NaturalWidthRoundsUpAndHeightFollowsTheWidth) {
    RCPtr<LFontText> label = Make(L"ab\na", 100, 100, true);
    m_Renderer->m_Advance = 21.0f;
    EXPECT_EQ(label->GetNaturalWidth(), 42);
    m_Renderer->m_Advance = 21.01f;
    EXPECT_EQ(label->GetNaturalWidth(), 43);

    m_Renderer->m_Advance = 10;
    RCPtr<LFontText> words = Make(L"ab cd ef", 100, 100, true);
    EXPECT_EQ(words->GetHeightForWidth(30), 3 * 16);
    EXPECT_EQ(words->GetHeightForWidth(100), 16);
    words->SetWrap(false);
    EXPECT_EQ(words->GetHeightForWidth(30), 16) << "without wrapping only line feeds break";
}

TEST_F(FontTextTest, SettersDropOnlyWhatTheyChange) {
    RCPtr<LFontText> label = Make(L"ab cd", 30, 100, true);
    ASSERT_EQ(label->GetLineCount(), 2u);

    // Measured wider now: an alignment change recomputes the rectangles but keeps the lines.
    m_Renderer->m_Advance = 20;
    label->SetAlignment(1.0f, 0);
    ASSERT_EQ(label->GetLineCount(), 2u);
    EXPECT_EQ(label->GetLineRect(0), (RectT<float>{-10, 0, 40, 16}));

    // Equal text and an equal font keep the layout; the box size re-wraps.
    EXPECT_FALSE(label->SetText(W(L"ab cd")));
    RCPtr<LFont> twin(new PrivateFont(W(L"Fixed Advance"), 12, 0));
    EXPECT_FALSE(label->SetFont(twin));
    EXPECT_EQ(label->GetFont().Get(), twin.Get()) << "the new object is kept";
    EXPECT_EQ(label->GetLineCount(), 2u);
    label->SetBoxSize(100, 100);
    EXPECT_EQ(Lines(*label), (std::vector<std::wstring>{L"ab", L"cd"})) << "still 100 wide per line of two";
    label->SetBoxSize(200, 100);
    EXPECT_EQ(label->GetLineCount(), 1u);

    // Another description, another text and the wrap flag drop the lines.
    label->SetBoxSize(30, 100);
    m_Renderer->m_Advance = 10;
    EXPECT_TRUE(label->SetFont(LFont::GetFont(W(L"Fixed Advance"), 14, 0)));
    EXPECT_EQ(label->GetLineCount(), 2u);
    EXPECT_TRUE(label->SetFont(ConstRCPtr<LFont>()));
    EXPECT_TRUE(label->SetFont(m_Font));
    EXPECT_TRUE(label->SetText(W(L"ab cd ef")));
    EXPECT_EQ(label->GetLineCount(), 3u);
    label->SetWrap(false);
    EXPECT_EQ(label->GetLineCount(), 1u);

    // Layout is cached: asking again measures nothing.
    const int measures = m_Renderer->m_Measures;
    label->GetLineRect(0);
    label->GetExtent();
    EXPECT_EQ(m_Renderer->m_Measures, measures);
}

}  // namespace
}  // namespace TS
