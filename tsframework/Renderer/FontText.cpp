/*
 * Lays out a text in a font within a box: it splits the text at newlines, optionally wraps each
 * paragraph to the box width, then places each line by the horizontal and vertical alignment
 * factors. Lines and line rectangles are caches that LayOut fills only while they are empty; the
 * setters empty them when a value really changes (alignment empties only the rectangles), so every
 * getter calls LayOut first. Widths come from the application's measurement renderer through
 * PieceMeasurer. GetNaturalWidth and GetHeightForWidth measure afresh and leave the caches alone.
 */
#include "Renderer/FontText.h"

#include <algorithm>
#include <cmath>

#include "Renderer/Renderer.h"
#include "Renderer/RenderingServices.h"

namespace TS {

using W = StringT<wchar_t, char>;

namespace {

// Measures pieces of text in one font with the application's measurement renderer.
// Without a renderer or a font every piece measures 0 by 0.
class PieceMeasurer {
public:
    // The services are asked once, here; a measurer keeps the renderer it found for its whole
    // life.
    explicit PieceMeasurer(const ConstRCPtr<LFont>& font) : m_Font(font) {
        if (IRenderingServices* services = GetRenderingServices())
            m_Renderer = services->GetMeasurementRenderer();
    }

    // The width that the text covers: an x offset is added to the width.
    RectT<float> Measure(const W& text) const {
        if (!m_Renderer || !m_Font)
            return {0, 0, 0, 0};
        RectT<float> rect = m_Renderer->MeasureText(text, m_Font);
        // An x offset is folded into the width: x 2 with width 30 becomes x 0 with width 32; a NaN
        // x makes the width NaN.
        if (rect.m_X != 0 || std::isnan(rect.m_X)) {
            rect.m_Width += rect.m_X;
            rect.m_X = 0;
        }
        return rect;
    }
    float Width(const W& text) const { return Measure(text).m_Width; }

private:
    ConstRCPtr<LFont> m_Font;
    RCPtr<LRenderer> m_Renderer;
};

// Index of the last c among the first count characters, or -1.
int32_t LastIndexOf(const W& text, wchar_t c, int32_t count) {
    const wchar_t* data = text.GetData();
    // Walks from count - 1 down to 0; a count of 0 gives -1 straight away.
    for (int32_t i = count; i-- > 0;) {
        if (data[i] == c)
            return i;
    }
    return -1;
}

// How many characters of text start a line of at most width pixels: the whole text
// when it fits; else up to the last space whose part before it fits (or just past
// a hyphen after that space when that fits too); else up to a hyphen that fits; a
// word that cannot be broken takes the line whole.
int32_t FitCount(const W& text, int width, const PieceMeasurer& measure) {
    const float limit = static_cast<float>(width);
    if (measure.Width(text) < limit)
        return static_cast<int32_t>(text.GetLength());
    W candidate = text;
    int32_t result = 0;
    for (;;) {
        const int32_t length = static_cast<int32_t>(candidate.GetLength());
        const int32_t space = LastIndexOf(candidate, L' ', length);
        // A space at index 0 is no break point, since it would leave an empty line; such a
        // candidate goes on to the hyphen search.
        if (space >= 1) {
            const W before = candidate.Left(space);
            if (measure.Width(before) <= limit) {
                const int32_t hyphenEnd = LastIndexOf(candidate, L'-', length) + 1;
                // A hyphen counts only after the chosen space: for "ab cd-ef" with "ab" fitting,
                // the space is at 2 and hyphenEnd is 6, so 6 is taken when "ab cd-" fits, else 2.
                result = (hyphenEnd > space && measure.Width(candidate.Left(hyphenEnd)) <= limit) ? hyphenEnd : space;
                break;
            }
            // The part before the space is too wide, so the search repeats on it with the space
            // before.
            candidate = before;
            continue;
        }
        // length - 1 leaves out a hyphen in the last place, whose break would keep the candidate
        // as it is.
        const int32_t hyphenEnd = LastIndexOf(candidate, L'-', length - 1) + 1;
        if (hyphenEnd < 1) {
            // No break point is left, so the candidate, an unbreakable leading word, becomes the
            // line however wide it is.
            result = length;
            break;
        }
        const W head = candidate.Left(hyphenEnd);
        if (measure.Width(head) <= limit) {
            result = hyphenEnd;
            break;
        }
        candidate = head;
    }
    // result is below 1 only when the candidate has run empty, and then 0 is returned.
    return result < 1 ? static_cast<int32_t>(candidate.GetLength()) : result;
}

// Each paragraph broken into lines that fit width; the blanks at a break belong to
// neither line. Every paragraph gives at least one line.
void WrapParagraphs(const StringArrayW& paragraphs, int width, const PieceMeasurer& measure, StringArrayW& lines) {
    for (uint32_t p = 0; p < paragraphs.GetCount(); ++p) {
        W rest = *paragraphs.GetAtConst(p);
        // The first line of a paragraph may consume the whole paragraph, which skips the loop.
        int32_t count = FitCount(rest, width, measure);
        W line = rest.Left(count);
        while (count < static_cast<int32_t>(rest.GetLength())) {
            // Blanks after a break are dropped; if only blanks remain, the current line becomes
            // the paragraph's last.
            rest = rest.MidFrom(count).TrimLeft(L" \t\r\n");
            if (rest.IsEmpty())
                break;
            // A line is appended only once text is known to follow it. For "aa bb" with "aa"
            // fitting: "aa" is appended here and "bb" after the loop.
            lines.Append(line);
            count = FitCount(rest, width, measure);
            line = rest.Left(count);
        }
        lines.Append(line);
    }
}

}  // namespace

LFontText::LFontText(const W& text, const ConstRCPtr<LFont>& font)
    : LRefCountedObject(),
      m_Text(text),
      m_Font(font),
      m_HAlign(0),
      m_VAlign(0),
      m_Wrap(false),
      m_BoxWidth(0),
      m_BoxHeight(0) {}

RCPtr<LFontText> LFontText::Create(const W& text, const ConstRCPtr<LFont>& font) {
    return RCPtr<LFontText>(new LFontText(text, font));
}

void LFontText::DropLines() const {
    m_Lines.SetCount(0);
    m_LineRects.SetCount(0);
}

bool LFontText::SetText(const W& text) {
    // Same storage or equal contents is no change; the return tells whether the caches were
    // dropped.
    if (text.GetData() == m_Text.GetData() || text.Equals(m_Text))
        return false;
    m_Text = text;
    DropLines();
    return true;
}

bool LFontText::SetFont(const ConstRCPtr<LFont>& font) {
    // Changed when exactly one font is null, or both exist and compare unequal; an equal font is
    // still stored but keeps the caches.
    const bool changed = (!font != !m_Font) || (font && m_Font && *font != *m_Font);
    m_Font = font;
    if (changed)
        DropLines();
    return changed;
}

void LFontText::SetWrap(bool wrap) {
    if (wrap == m_Wrap)
        return;
    m_Wrap = wrap;
    DropLines();
}

// Alignment moves lines without rebreaking them, so only the rectangles are dropped.
void LFontText::SetAlignment(float horizontal, float vertical) {
    if (horizontal != m_HAlign) {
        m_HAlign = horizontal;
        m_LineRects.SetCount(0);
    }
    if (vertical != m_VAlign) {
        m_VAlign = vertical;
        m_LineRects.SetCount(0);
    }
}

// Both dimensions drop the lines, though only the width affects wrapping.
void LFontText::SetBoxSize(int32_t width, int32_t height) {
    if (width == m_BoxWidth && height == m_BoxHeight)
        return;
    m_BoxWidth = width;
    m_BoxHeight = height;
    DropLines();
}

void LFontText::BreakLines(StringArrayW& lines, bool wrap, int width) const {
    lines.SetCount(0);
    const StringArrayW paragraphs = m_Text.Split(L"\n");
    // Without wrapping the width is ignored and each paragraph is one line.
    if (!wrap) {
        lines = paragraphs;
        return;
    }
    WrapParagraphs(paragraphs, width, PieceMeasurer(m_Font), lines);
}

void LFontText::LayOut() const {
    // Lines are broken only when their cache is empty; the rectangles have a cache of their own.
    if (m_Lines.GetCount() == 0)
        BreakLines(m_Lines, m_Wrap, m_BoxWidth);
    if (m_LineRects.GetCount() != 0)
        return;
    // At least one line, so there is always one rectangle to place.
    if (m_Lines.GetCount() == 0)
        m_Lines.Append(W());
    const PieceMeasurer measure(m_Font);
    const int lineHeight = m_Font ? m_Font->GetHeight() : 0;
    const uint32_t count = m_Lines.GetCount();
    // The block height as the unsigned product, as the layout has always computed it.
    const float blockHeight = static_cast<float>(static_cast<uint32_t>(lineHeight) * count);
    // With a box 100 high, 3 lines of 15 and vertical factor 0.5, the block is 45 high and starts
    // at 27.5.
    const float top = (static_cast<float>(m_BoxHeight) - blockHeight) * m_VAlign;
    m_LineRects.SetCount(count);
    for (uint32_t i = 0; i < count; ++i) {
        const RectT<float> measured = measure.Measure(*m_Lines.GetAtConst(i));
        RectT<float>& rect = *m_LineRects.GetAt(i);
        rect.m_X = (static_cast<float>(m_BoxWidth) - measured.m_Width) * m_HAlign;
        rect.m_Y = static_cast<float>(lineHeight) * static_cast<float>(i) + top;
        rect.m_Width = measured.m_Width;
        rect.m_Height = measured.m_Height;
    }
}

uint32_t LFontText::GetLineCount() const {
    // After LayOut there is at least one rectangle, so this is never 0.
    LayOut();
    return m_LineRects.GetCount();
}

const W& LFontText::GetLine(uint32_t index) const {
    LayOut();
    // An index past the lines gives the empty string.
    return index < m_Lines.GetCount() ? *m_Lines.GetAtConst(index) : W::Empty();
}

const RectT<float>& LFontText::GetLineRect(uint32_t index) const {
    static const RectT<float> kNoLine{0, 0, 0, 0};
    LayOut();
    return index < m_LineRects.GetCount() ? *m_LineRects.GetAtConst(index) : kNoLine;
}

int LFontText::GetNaturalWidth() const {
    const PieceMeasurer measure(m_Font);
    const StringArrayW pieces = m_Text.Split(L"\n");
    float widest = 0;
    for (uint32_t i = 0; i < pieces.GetCount(); ++i)
        widest = std::max(widest, measure.Width(*pieces.GetAtConst(i)));
    // Adding 0.99 before truncating rounds up all but tiny fractions: 30.2 gives 31, 30.005 gives
    // 30.
    return static_cast<int>(widest + 0.99f);
}

int LFontText::GetHeightForWidth(int width) const {
    StringArrayW lines;
    // Breaks into a local array, so the caches and the box width stay untouched.
    BreakLines(lines, m_Wrap, width);
    const int lineHeight = m_Font ? m_Font->GetHeight() : 0;
    return static_cast<int>(lines.GetCount()) * lineHeight;
}

std::pair<int, int> LFontText::GetExtent() const {
    LayOut();
    // The extent starts at 0, so the box origin is always included: a single line at x 150 that is
    // 50 wide gives a width of 200.
    float left = 0, top = 0, right = 0, bottom = 0;
    for (uint32_t i = 0; i < m_LineRects.GetCount(); ++i) {
        const RectT<float>& rect = *m_LineRects.GetAtConst(i);
        left = std::min(left, rect.m_X);
        top = std::min(top, rect.m_Y);
        right = std::max(right, rect.Right());
        bottom = std::max(bottom, rect.Bottom());
    }
    constexpr float kLimit = 8388608.0f;
    // Width and height are held within plus or minus 8388608 before rounding.
    const float width = std::min(std::max(right - left, -kLimit), kLimit);
    const float height = std::min(std::max(bottom - top, -kLimit), kLimit);
    return {ClampedRound(width), ClampedRound(height)};
}

}  // namespace TS
