#pragma once
// A text laid out in one font inside a box: split into lines at line feeds and, with
// wrapping on, at spaces and hyphens so that each line fits the box width; each line
// gets a rectangle aligned in the box. Every measurement goes through the
// application's measurement renderer, so the layout is the same whatever renderer
// paints it. The layout is built on demand and kept until something it depends on
// changes. User-interface thread only.
#include <cstdint>
#include <utility>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Renderer/Font.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/StringArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LFontText : public virtual LRefCountedObject {
public:
    static RCPtr<LFontText> Create(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font);

    // false when the text is equal (case-sensitively); otherwise the layout is dropped.
    bool SetText(const StringT<wchar_t, char>& text);
    // true (and the layout dropped) when the description changes; an equal font
    // replaces the old one and keeps the layout.
    bool SetFont(const ConstRCPtr<LFont>& font);
    void SetWrap(bool wrap);
    // 0 left or top, 0.5 centred, 1 right or bottom; keeps the lines.
    void SetAlignment(float horizontal, float vertical);
    void SetBoxSize(int32_t width, int32_t height);

    // Lays out first; at least 1 once laid out.
    uint32_t GetLineCount() const;
    // Empty past the last line.
    const StringT<wchar_t, char>& GetLine(uint32_t index) const;
    // In box coordinates; (0, 0, 0, 0) past the last line.
    const RectT<float>& GetLineRect(uint32_t index) const;
    // The width without wrapping, whole pixels rounded up.
    int GetNaturalWidth() const;
    // The height in a box of that width; the stored layout is not used.
    int GetHeightForWidth(int width) const;
    // The size of the laid-out block, which always reaches the box origin.
    std::pair<int, int> GetExtent() const;

    const StringT<wchar_t, char>& GetText() const { return m_Text; }
    const ConstRCPtr<LFont>& GetFont() const { return m_Font; }
    bool GetWrap() const { return m_Wrap; }
    float GetHAlign() const { return m_HAlign; }
    float GetVAlign() const { return m_VAlign; }
    int32_t GetBoxWidth() const { return m_BoxWidth; }
    int32_t GetBoxHeight() const { return m_BoxHeight; }

private:
    LFontText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font);

    void DropLines() const;
    void LayOut() const;
    // The text's lines: wrapped at width when wrap is on, else split at line feeds.
    void BreakLines(StringArrayW& lines, bool wrap, int width) const;

    StringT<wchar_t, char> m_Text;
    ConstRCPtr<LFont> m_Font;
    float m_HAlign;
    float m_VAlign;
    bool m_Wrap;
    int32_t m_BoxWidth;
    int32_t m_BoxHeight;
    // The layout cache: no lines means not laid out; no rectangles, not placed.
    mutable StringArrayW m_Lines;
    mutable Array<RectT<float>> m_LineRects;
};

}  // namespace TS
