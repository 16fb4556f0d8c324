/*
 * Keeps one glyph atlas texture per font and turns glyph-processor calls into atlas cells,
 * textured quads and a bounding box. BeginFont takes the font's LCachedFont from m_FontCache,
 * creating it when absent, and makes it current. For each glyph, FindGlyph must run before
 * ProcessGlyph: it leaves its lookup in m_CurrentGlyph, and ProcessGlyph caches a missed glyph,
 * then draws or measures as the flags ask. Without a current font both do nothing.
 */
#include "Renderer/OpenGL/GLGlyphRenderer.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace TS {

namespace {

// A cell wider than this would not fit in one atlas row with its border.
constexpr int kWidestGlyph = LGLGlyphRenderer::kAtlasWidth - 2;

void Unite(float box[4], float left, float top, float right, float bottom) {
    box[0] = std::min(box[0], left);
    box[1] = std::min(box[1], top);
    box[2] = std::max(box[2], right);
    box[3] = std::max(box[3], bottom);
}

}  // namespace

// ---------------------------------------------------------------------- LCachedFont

LGLGlyphRenderer::LCachedFont::LCachedFont(const ConstRCPtr<LFont>& font)
    : LGLTexture(), m_Font(font), m_X(0), m_Y(0), m_RowHeight(0), m_Dirty{0, 0, 0, 0} {
    // A zero-width cell as tall as the font size creates the atlas; since its bottom meets the
    // atlas height, the atlas grows at once and is all marked dirty.
    Reserve(0, font ? static_cast<int>(font->GetSize()) : 0);
}

void LGLGlyphRenderer::LCachedFont::Reserve(int cellWidth, int cellHeight) {
    // A row ends when the cell would reach column 512: at m_X 500 a cell 12 wide starts a new row,
    // one 11 wide does not.
    if (m_X + cellWidth >= kAtlasWidth) {
        m_X = 0;
        m_Y += m_RowHeight;
        m_RowHeight = 0;
    }
    m_RowHeight = std::max(m_RowHeight, cellHeight);
    if (!m_Atlas)
        m_Atlas = ConstRCPtr<LPixelBuffer<unsigned char>>(
            new LPixelBuffer<unsigned char>(kAtlasWidth, m_RowHeight, kAtlasWidth));
    const int bottom = m_Y + cellHeight;
    if (bottom >= m_Atlas->GetHeight()) {
        int height = NextPowerOfTwo(bottom);
        while (height < bottom)
            height *= 2;
        const_cast<LPixelBuffer<unsigned char>&>(*m_Atlas).SetHeight(height);
        // Growth marks the whole atlas dirty so the next UpdateTexture uploads it, new rows
        // included.
        m_Dirty[0] = 0;
        m_Dirty[1] = 0;
        m_Dirty[2] = static_cast<float>(kAtlasWidth);
        m_Dirty[3] = static_cast<float>(m_Atlas->GetHeight());
    }
}

void LGLGlyphRenderer::LCachedFont::AddGlyph(const LPixelBuffer<unsigned char>* bitmap, SCachedGlyph& glyph,
                                             bool updateTexture) {
    // A glyph wider than a row is cut to the row.
    const int width = bitmap ? std::min(bitmap->GetWidth(), kWidestGlyph) : 0;
    const int height = bitmap ? bitmap->GetHeight() : 0;
    // Each cell has a one-pixel border: a 10 by 14 bitmap reserves 12 by 16 and is copied one
    // pixel in from the cell's corner.
    Reserve(width + 2, height + 2);
    glyph.m_AtlasX = static_cast<uint16_t>(m_X + 1);
    glyph.m_AtlasY = static_cast<uint16_t>(m_Y + 1);
    CopyGlyph(bitmap, glyph.m_AtlasX, glyph.m_AtlasY);
    m_X += width + 2;
    if (updateTexture)
        UpdateTexture();
}

void LGLGlyphRenderer::LCachedFont::CopyGlyph(const LPixelBuffer<unsigned char>* bitmap, int u, int v) {
    if (!bitmap || bitmap->GetHeight() == 0 || !m_Atlas)
        return;
    const int width = std::min(bitmap->GetWidth(), kAtlasWidth - u);
    auto& atlas = const_cast<LPixelBuffer<unsigned char>&>(*m_Atlas);
    for (int r = 0; r < bitmap->GetHeight() && width > 0; ++r) {
        const unsigned char* from = bitmap->GetPixelAddress(0, r);
        unsigned char* to = atlas.GetPixelAddress(u, v + r);
        // Rows that a failed growth left outside the atlas are not written.
        if (!from || !to || !bitmap->GetPixelAddress(width - 1, r) || !atlas.GetPixelAddress(u + width - 1, v + r))
            continue;
        std::memcpy(to, from, static_cast<size_t>(width));
    }
    UniteDirty(static_cast<float>(u - 1), static_cast<float>(v - 1), static_cast<float>(bitmap->GetWidth() + 2),
               static_cast<float>(bitmap->GetHeight() + 2));
}

void LGLGlyphRenderer::LCachedFont::UniteDirty(float x, float y, float width, float height) {
    // A width or height not above FLT_EPSILON, NaN included, means nothing is dirty, so the first
    // change replaces the box instead of uniting with zeros.
    const bool empty = !(m_Dirty[2] > FLT_EPSILON) || !(m_Dirty[3] > FLT_EPSILON);
    if (empty) {
        m_Dirty[0] = x;
        m_Dirty[1] = y;
        m_Dirty[2] = width;
        m_Dirty[3] = height;
        return;
    }
    // Unite works on corners, so the box goes to right and bottom and back: dirty (2, 2, 10, 10)
    // and a cell (20, 0, 5, 5) give (2, 0, 23, 12).
    float box[4] = {m_Dirty[0], m_Dirty[1], m_Dirty[0] + m_Dirty[2], m_Dirty[1] + m_Dirty[3]};
    Unite(box, x, y, x + width, y + height);
    m_Dirty[0] = box[0];
    m_Dirty[1] = box[1];
    m_Dirty[2] = box[2] - box[0];
    m_Dirty[3] = box[3] - box[1];
}

void LGLGlyphRenderer::LCachedFont::UpdateTexture() {
    if (!(m_Dirty[2] > FLT_EPSILON) || !(m_Dirty[3] > FLT_EPSILON) || !m_Atlas)
        return;
    auto& atlas = const_cast<LPixelBuffer<unsigned char>&>(*m_Atlas);
    LGLImage image;
    // The whole atlas from its top-left row is given as 8-bit alpha; the dirty box decides only
    // whether to upload, not what.
    image.SetExternal(atlas.GetPixelAddress(0, 0), kAtlasWidth, 1, kAtlasWidth, atlas.GetHeight(), GL_ALPHA,
                      GL_UNSIGNED_BYTE);
    Upload(image, GL_ALPHA, GLTextureNearest, 1.0f);
    image.Release();
    m_Dirty[0] = m_Dirty[1] = m_Dirty[2] = m_Dirty[3] = 0;
}

// ----------------------------------------------------------------- LGLGlyphRenderer

LGLGlyphRenderer::LGLGlyphRenderer() : LRefCountedObject(), m_FontCache(16), m_Bounds{0, 0, 0, 0}, m_Flags(0) {}

LGLGlyphRenderer::~LGLGlyphRenderer() = default;

void LGLGlyphRenderer::BeginFont(const ConstRCPtr<LFont>& font, int flags) {
    m_Flags = flags;
    m_Bounds[0] = m_Bounds[1] = m_Bounds[2] = m_Bounds[3] = 0;
    ConstRCPtr<LCachedFont>* slot = m_FontCache.Lookup(font, false);
    // An empty slot gets a new LCachedFont written into it in place.
    if (!*slot)
        *slot = ConstRCPtr<LCachedFont>(new LCachedFont(font));
    m_CurrentFont = *slot;
    if (flags & GlyphFlagUpdateTexture)
        const_cast<LCachedFont&>(*m_CurrentFont).UpdateTexture();
}

void LGLGlyphRenderer::EndFont() {
    m_CurrentFont = ConstRCPtr<LCachedFont>();
}

uint16_t LGLGlyphRenderer::FindGlyph(SGlyph& glyph) {
    if (!m_CurrentFont)
        return 0;
    SCachedGlyph absent;
    m_CurrentGlyph = *const_cast<LCachedFont&>(*m_CurrentFont).GetGlyphs().Find(glyph.m_Code, &absent);
    // A stored m_Code of 0 marks a miss, and the caller is asked to load, measure and render the
    // glyph before ProcessGlyph.
    if (m_CurrentGlyph.m_Code == 0)
        return GlyphNeedsLoad | GlyphNeedsBox | GlyphNeedsBitmap;
    m_CurrentGlyph.FillIn(glyph);
    return 0;
}

void LGLGlyphRenderer::ProcessGlyph(const SGlyph& glyph) {
    if (!m_CurrentFont)
        return;
    auto& font = const_cast<LCachedFont&>(*m_CurrentFont);
    // A missed glyph takes the caller's data, then its atlas cell, and is added only then, so the
    // stored copy holds its atlas position.
    if (m_CurrentGlyph.m_Code == 0) {
        m_CurrentGlyph.TakeFrom(glyph);
        font.AddGlyph(glyph.m_Bitmap.Get(), m_CurrentGlyph, (m_Flags & GlyphFlagUpdateTexture) != 0);
        font.GetGlyphs().Add(m_CurrentGlyph);
    }
    if (!(m_Flags & (GlyphFlagBounds | GlyphFlagDraw)))
        return;
    const int l = m_CurrentGlyph.m_Left, t = m_CurrentGlyph.m_Top;
    const int r = m_CurrentGlyph.m_Right, b = m_CurrentGlyph.m_Bottom;
    const float u = m_CurrentGlyph.m_AtlasX, v = m_CurrentGlyph.m_AtlasY;
    const float px = glyph.m_X, py = glyph.m_Y;
    const float a = font.GetFont() ? static_cast<float>(font.GetFont()->GetAscent()) : 0.0f;
    if (m_Flags & GlyphFlagDraw) {
        const float source[4] = {u, v, u + (r - l), v + (b - t)};
        // The quad sits at the pen with the ascent and pen y taken off: box top 2, ascent 10 and
        // pen y 5 give a top of -13.
        const float destination[4] = {l + px, t - a - py, r + px, b - a - py};
        font.Draw(source, destination);
    }
    if (m_Flags & GlyphFlagBounds) {
        const float x = px, y = t + py;
        // The width is the advance divided by 64 by the shift: an advance of 640 adds 10 pixels.
        Unite(m_Bounds, x, y, x + static_cast<float>(m_CurrentGlyph.m_AdvanceX >> 6), y + static_cast<float>(b - t));
    }
}

void LGLGlyphRenderer::GetBounds(float& left, float& top, float& right, float& bottom) const {
    left = m_Bounds[0];
    top = m_Bounds[1];
    right = m_Bounds[2];
    bottom = m_Bounds[3];
}

}  // namespace TS
