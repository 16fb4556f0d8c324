#pragma once
// The hand-over between the font renderer, which turns text into positioned glyphs,
// and a glyph processor, which caches, draws or measures them. For each character the
// processor first says what it still needs (FindGlyph); the font renderer produces
// that and hands the record over (ProcessGlyph). User-interface thread only.
#include <cstdint>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Graphics/PixelBuffer.h"

namespace TS {

class LFont;

// Processor flags of BeginFont. 1 has no effect on the OpenGL glyph renderer.
enum GlyphProcessorFlags : int {
    GlyphFlagMeasure = 1,
    GlyphFlagBounds = 2,
    GlyphFlagUpdateTexture = 4,
    GlyphFlagDraw = 8,
};
// What FindGlyph asks for: any non-zero value loads the glyph; 2 or 4 its pixel box;
// 4 a bitmap. 0: the processor filled in the record from its own cache.
enum GlyphNeeds : uint16_t {
    GlyphNeedsLoad = 1,
    GlyphNeedsBox = 2,
    GlyphNeedsBitmap = 4,
};

class LGlyphProcessor : public virtual LRefCountedObject {
public:
    // One character on its way through the font renderer.
    struct SGlyph {
        // The position of the next character once this one got a glyph index.
        int32_t m_Index = 0;
        // The UTF-16 code unit, zero-extended.
        int32_t m_Code = 0;
        // Pen position in pixels from the text origin; y upward (FreeType's sense).
        float m_X = 0;
        float m_Y = 0;
        // Pixel box relative to the pen, y downward; 8 bits each, so large boxes wrap.
        int8_t m_Left = 0;
        int8_t m_Top = 0;
        int8_t m_Right = 0;
        int8_t m_Bottom = 0;
        // 26.6 fixed point, y upward.
        int16_t m_AdvanceX = 0;
        int16_t m_AdvanceY = 0;
        // 0: none.
        uint32_t m_GlyphIndex = 0;
        // 8-bit coverage, 0 transparent; only when the processor asked for it.
        ConstRCPtr<LPixelBuffer<unsigned char>> m_Bitmap;
    };

    // What an atlas remembers of one glyph; code 0 stands for an absent one.
    struct SCachedGlyph {
        int32_t m_Code = 0;
        uint32_t m_GlyphIndex = 0;
        int8_t m_Left = 0;
        int8_t m_Top = 0;
        int8_t m_Right = 0;
        int8_t m_Bottom = 0;
        int16_t m_AdvanceX = 0;
        int16_t m_AdvanceY = 0;
        // The glyph's top-left pixel in the atlas.
        uint16_t m_AtlasX = 0;
        uint16_t m_AtlasY = 0;

        static long GetUniqueID(const SCachedGlyph& glyph) { return glyph.m_Code; }

        // The record's code, box, advance and glyph index.
        void TakeFrom(const SGlyph& glyph) {
            m_Code = glyph.m_Code;
            m_GlyphIndex = glyph.m_GlyphIndex;
            m_Left = glyph.m_Left;
            m_Top = glyph.m_Top;
            m_Right = glyph.m_Right;
            m_Bottom = glyph.m_Bottom;
            m_AdvanceX = glyph.m_AdvanceX;
            m_AdvanceY = glyph.m_AdvanceY;
        }
        // Box, advance and glyph index into the record, as a processor that knows the
        // glyph answers.
        void FillIn(SGlyph& glyph) const {
            glyph.m_GlyphIndex = m_GlyphIndex;
            glyph.m_Left = m_Left;
            glyph.m_Top = m_Top;
            glyph.m_Right = m_Right;
            glyph.m_Bottom = m_Bottom;
            glyph.m_AdvanceX = m_AdvanceX;
            glyph.m_AdvanceY = m_AdvanceY;
        }
    };

    // BeginFont and EndFont bracket one text.
    virtual void BeginFont(const ConstRCPtr<LFont>& font, int flags) = 0;
    virtual void EndFont() = 0;
    // The needs (GlyphNeeds) for the record's code.
    virtual uint16_t FindGlyph(SGlyph& glyph) = 0;
    // The processor may keep the record's bitmap.
    virtual void ProcessGlyph(const SGlyph& glyph) = 0;
    // Left, top, right, bottom of the text so far.
    virtual void GetBounds(float& left, float& top, float& right, float& bottom) const = 0;
};

}  // namespace TS
