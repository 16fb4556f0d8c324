#pragma once
// The OpenGL back-end's glyph processor: per font, one 8-bit coverage atlas 512
// pixels wide held in a texture, each glyph rasterised into it once and drawn as a
// textured quad; the same processor collects a text's bounds for measuring. Cells
// never move and are never freed; the atlas only grows in height, by powers of two.
// User-interface thread only, with the renderer's context current.
#include <cstdint>

#include "Renderer/Font.h"
#include "Renderer/FontRenderer/GlyphProcessor.h"
#include "Renderer/HashedList.h"
#include "Renderer/OpenGL/GLTexture.h"
#include "Renderer/PurgableObjectCache.h"

namespace TS {

class LGLGlyphRenderer : public LGlyphProcessor {
public:
    static constexpr int kAtlasWidth = 512;

    class LCachedFont : public LGLTexture {
    public:
        using Glyphs = HashedList<SCachedGlyph, long, &SCachedGlyph::GetUniqueID, 8>;

        explicit LCachedFont(const ConstRCPtr<LFont>& font);

        // Makes room for a cell: a new row when it would reach 512 across, a taller
        // atlas when it would reach the bottom. The cell's corner is then (x, y).
        void Reserve(int cellWidth, int cellHeight);
        // Copies the bitmap into the next cell and stores its atlas position in glyph.
        void AddGlyph(const LPixelBuffer<unsigned char>* bitmap, SCachedGlyph& glyph, bool updateTexture);
        void CopyGlyph(const LPixelBuffer<unsigned char>* bitmap, int u, int v);
        // Uploads the whole atlas when anything changed since the last upload.
        void UpdateTexture();

        const ConstRCPtr<LFont>& GetFont() const { return m_Font; }
        int GetX() const { return m_X; }
        int GetY() const { return m_Y; }
        int GetRowHeight() const { return m_RowHeight; }
        const ConstRCPtr<LPixelBuffer<unsigned char>>& GetAtlas() const { return m_Atlas; }
        const float* GetDirty() const { return m_Dirty; }
        Glyphs& GetGlyphs() { return m_Glyphs; }
        uint32_t GetGlyphCount() const { return m_Glyphs.GetCount(); }

    private:
        void UniteDirty(float x, float y, float width, float height);

        ConstRCPtr<LFont> m_Font;
        int m_X;
        int m_Y;
        int m_RowHeight;
        ConstRCPtr<LPixelBuffer<unsigned char>> m_Atlas;
        // x, y, width, height.
        float m_Dirty[4];
        Glyphs m_Glyphs;
    };

    using FontCache =
        PurgableObjectCache<LCachedFont, ConstRCPtr<LFont>, int, &LFont::GetUniqueID, 8, &GetBits<8, 4, int>>;

    LGLGlyphRenderer();
    ~LGLGlyphRenderer() override;

    void BeginFont(const ConstRCPtr<LFont>& font, int flags) override;
    void EndFont() override;
    uint16_t FindGlyph(SGlyph& glyph) override;
    void ProcessGlyph(const SGlyph& glyph) override;
    void GetBounds(float& left, float& top, float& right, float& bottom) const override;

    // For tests.
    FontCache& GetFontCache() { return m_FontCache; }
    const ConstRCPtr<LCachedFont>& GetCurrentFont() const { return m_CurrentFont; }

private:
    FontCache m_FontCache;
    ConstRCPtr<LCachedFont> m_CurrentFont;
    SCachedGlyph m_CurrentGlyph;
    float m_Bounds[4];
    int m_Flags;
};

}  // namespace TS
