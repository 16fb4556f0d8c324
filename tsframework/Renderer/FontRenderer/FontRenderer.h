#pragma once
// The font renderer of the OpenGL text path: a line of text in an LFont becomes
// positioned glyphs, handed one by one to a glyph processor that caches, draws or
// measures them. LFreetypeFontRenderer rasterises with FreeType through its cache
// manager and finds font files through the font catalogue. User-interface thread only.
#include <cstdint>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Renderer/FontRenderer/GlyphProcessor.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/StringT.h"

// FreeType's handles, without its headers.
typedef struct FT_LibraryRec_* FT_Library;
typedef struct FTC_ManagerRec_* FTC_Manager;
typedef struct FT_FaceRec_* FT_Face;
typedef int FT_Error;

namespace TS {

class LFont;

class LFontRenderer : public virtual LRefCountedObject {
public:
    LFontRenderer(const ConstRCPtr<LGlyphProcessor>& drawing, const ConstRCPtr<LGlyphProcessor>& measuring);

    // The box of the text relative to its baseline origin, through the measuring
    // processor (flags 3).
    virtual RectT<float> MeasureText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font) const;
    // Whole pixels: height, ascent (negative), descent.
    virtual TSRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& height, int& ascent, int& descent) const = 0;
    // The characters consumed: the text's length, 0 for an empty text or when the
    // font's size cannot be had. A limit of 0 or below means none.
    virtual int RenderText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font,
                           const ConstRCPtr<LGlyphProcessor>& processor, int start, float limit, int flags) const = 0;
    // The measuring processor's bounds; zeros without one.
    virtual void GetTextBounds(float& left, float& top, float& right, float& bottom) const;

    const ConstRCPtr<LGlyphProcessor>& GetMeasuringProcessor() const { return m_Measuring; }

protected:
    ~LFontRenderer() override;

    ConstRCPtr<LGlyphProcessor> m_Drawing;
    ConstRCPtr<LGlyphProcessor> m_Measuring;
};

class LFreetypeFontRenderer : public LFontRenderer {
public:
    // Builds the font catalogue and the FreeType state; a failure shows only later,
    // as failing size look-ups.
    LFreetypeFontRenderer(const ConstRCPtr<LGlyphProcessor>& drawing, const ConstRCPtr<LGlyphProcessor>& measuring);

    TSRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& height, int& ascent, int& descent) const override;
    int RenderText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>& font,
                   const ConstRCPtr<LGlyphProcessor>& processor, int start, float limit, int flags) const override;

    // The cache manager's face requester: FT_New_Face of the catalogue's path of the
    // face identifier, face index 0.
    FT_Error RequestFace(int faceID, FT_Library library, void* requestData, FT_Face* face) const;

    bool HasCacheManager() const { return m_Manager != nullptr; }

protected:
    ~LFreetypeFontRenderer() override;

private:
    FT_Library m_Library;
    FTC_Manager m_Manager;
};

}  // namespace TS
