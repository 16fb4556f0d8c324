/*
 * Renders and measures text through FreeType's cache manager. Each LFreetypeFontRenderer owns a
 * FreeType library and a cache manager. The manager asks RequestFace for a face by file id, and
 * GetFilePath turns that id into a catalogue path. LookupSize turns a font into a sized face from
 * its file id and point size. RenderText walks the text one 16-bit unit at a time, asks the glyph
 * processor what it lacks, and fetches only that from FreeType. MeasureText runs the same walk
 * with the measuring processor and then reads that processor's bounds.
 */
#include "Renderer/FontRenderer/FontRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_GLYPH_H

#include <algorithm>

#include "Renderer/Font.h"
#include "Renderer/FontRenderer/FontFileInfo.h"

namespace TS {

using W = StringT<wchar_t, char>;

namespace {

// The catalogue is process-wide: built by the first font renderer, emptied by the
// last, so that a second OpenGL window does not lose the first one's fonts.
int g_CatalogueUsers = 0;

// The manager passes back the renderer given to FTC_Manager_New, and the face id carries the file
// id inside the pointer value.
FT_Error RequestFaceCallback(FTC_FaceID faceID, FT_Library library, FT_Pointer requestData, FT_Face* face) {
    const auto* renderer = static_cast<const LFreetypeFontRenderer*>(requestData);
    return renderer->RequestFace(static_cast<int>(reinterpret_cast<intptr_t>(faceID)), library, requestData, face);
}

// The sized face of a font: 26.6 points at 96 dots per inch. GetFileID throws when
// no installed font matches.
FT_Size LookupSize(FTC_Manager manager, const ConstRCPtr<LFont>& font) {
    FTC_ScalerRec scaler{};
    // GetFileID runs first and may throw even when the manager is null.
    scaler.face_id = reinterpret_cast<FTC_FaceID>(static_cast<intptr_t>(LFontFileInfo::GetFileID(font)));
    scaler.width = 0;
    // The size is in 26.6 fixed point at 96 dpi: size 10 gives 640, about 13 pixels.
    scaler.height = static_cast<FT_UInt>(font->GetSize() * 64.0f);
    scaler.pixel = 0;
    scaler.x_res = 96;
    scaler.y_res = 96;
    FT_Size size = nullptr;
    // Returns null when FreeType could not be set up or when the face or size cannot be had;
    // callers treat null as failure.
    if (!manager || FTC_Manager_LookupSize(manager, &scaler, &size) != 0)
        return nullptr;
    return size;
}

// The slot's bitmap as 8-bit coverage: monochrome bits spread to 0 or 255.
ConstRCPtr<LPixelBuffer<unsigned char>> CoverageOf(const FT_Bitmap& bitmap) {
    const int width = static_cast<int>(bitmap.width);
    const int rows = static_cast<int>(bitmap.rows);
    // Monochrome rows pack 8 pixels per byte, most significant bit first: x = 10 reads bit 5 of
    // byte 1.
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        RCPtr<LPixelBuffer<unsigned char>> buffer(new LPixelBuffer<unsigned char>(width, rows, width));
        for (int y = 0; y < rows; ++y) {
            // pitch is the stride in bytes from one row to the next.
            const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(bitmap.pitch) * y;
            unsigned char* out = buffer->GetPixelAddress(0, y);
            for (int x = 0; x < width; ++x)
                out[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
        }
        return buffer;
    }
    // Other modes are taken as one byte per pixel, and an empty bitmap is wrapped with no buffer
    // pointer.
    return ConstRCPtr<LPixelBuffer<unsigned char>>(
        new LPixelBuffer<unsigned char>(width, rows, bitmap.pitch, rows > 0 ? bitmap.buffer : nullptr));
}

}  // namespace

LFontRenderer::LFontRenderer(const ConstRCPtr<LGlyphProcessor>& drawing, const ConstRCPtr<LGlyphProcessor>& measuring)
    : LRefCountedObject(), m_Drawing(drawing), m_Measuring(measuring) {}

LFontRenderer::~LFontRenderer() = default;

RectT<float> LFontRenderer::MeasureText(const W& text, const ConstRCPtr<LFont>& font) const {
    // Measuring starts at index 0 with no width limit and asks the processor for bounds.
    const int consumed = RenderText(text, font, m_Measuring, 0, 0.0f, GlyphFlagMeasure | GlyphFlagBounds);
    float left = 0, top = 0, right = 0, bottom = 0;
    // Without a size nothing was measured: the box of an empty text, not the last one.
    if (consumed > 0)
        GetTextBounds(left, top, right, bottom);
    const float ascent = static_cast<float>(font->GetAscent());
    const float descent = static_cast<float>(font->GetDescent());
    // ascent is negative, so the box covers at least the line's ascent and descent. For example,
    // ascent -9, descent 3 and ink from -7 to 2 give y -9 and height 12. The width counts the
    // rightmost pixel, hence the + 1.
    const float y = std::min(top, ascent);
    return RectT<float>{left, y, right + 1.0f - left, std::max(bottom, descent) - y};
}

void LFontRenderer::GetTextBounds(float& left, float& top, float& right, float& bottom) const {
    // Without a measuring processor the box is all zero.
    if (!m_Measuring) {
        left = top = right = bottom = 0;
        return;
    }
    m_Measuring->GetBounds(left, top, right, bottom);
}

LFreetypeFontRenderer::LFreetypeFontRenderer(const ConstRCPtr<LGlyphProcessor>& drawing,
                                             const ConstRCPtr<LGlyphProcessor>& measuring)
    : LFontRenderer(drawing, measuring), m_Library(nullptr), m_Manager(nullptr) {
    // Only the first live renderer builds the catalogue. An E_FAIL build leaves it empty, after
    // which GetFileID throws.
    if (g_CatalogueUsers++ == 0) {
        try {
            LFontFileInfo::BuildCatalogue();
        } catch (...) {
            // A throwing build undoes the count, so the next renderer tries again. This object's
            // destructor will not run to decrement it.
            --g_CatalogueUsers;
            throw;
        }
    }
    // On failure both handles stay null. LookupSize then returns null, so metrics return E_FAIL
    // and rendering consumes nothing.
    if (FT_Init_FreeType(&m_Library) != 0) {
        m_Library = nullptr;
        return;
    }
    // The cache holds at most 8 faces, 16 sizes and 4194304 bytes. This renderer is the request
    // data handed back to RequestFaceCallback.
    if (FTC_Manager_New(m_Library, 8, 16, 4194304, &RequestFaceCallback, this, &m_Manager) != 0)
        m_Manager = nullptr;
}

LFreetypeFontRenderer::~LFreetypeFontRenderer() {
    // The manager is released before the library it was created from.
    if (m_Manager)
        FTC_Manager_Done(m_Manager);
    if (m_Library)
        FT_Done_FreeType(m_Library);
    // The last renderer empties the catalogue, which also drops GetFileID's cached font mappings.
    if (--g_CatalogueUsers == 0)
        LFontFileInfo::EmptyCatalogue();
}

FT_Error LFreetypeFontRenderer::RequestFace(int faceID, FT_Library library, void*, FT_Face* face) const {
    // An id outside the catalogue gives an empty path, so FT_New_Face fails and the cache reports
    // that error. Face index 0 opens the first font of the file.
    const StringT<char, wchar_t> path = LFontFileInfo::GetFilePath(faceID).ToUtf8();
    return FT_New_Face(library, path.GetData(), 0, face);
}

TSRESULT LFreetypeFontRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, int& height, int& ascent,
                                               int& descent) const {
    const FT_Size size = LookupSize(m_Manager, font);
    if (!size)
        return E_FAIL;
    const FT_Size_Metrics& metrics = size->metrics;
    // FreeType metrics are in 26.6, so >> 6 gives pixels. The ascender is positive upward, so
    // ascent becomes negative. The descender is negative, so descent becomes positive.
    ascent = -static_cast<int>(metrics.ascender >> 6);
    descent = -static_cast<int>(metrics.descender >> 6);
    // This is the point size in pixels at 96 dpi: 12 points gives 16, which sets a lower bound for
    // the height.
    const int nominal = static_cast<int>(96.0f * font->GetSize() / 72.0f);
    // For example, FreeType height 14, nominal 16 and extent 15 give a height of 16.
    height = std::max({static_cast<int>(metrics.height >> 6), nominal, descent - ascent});
    return S_OK;
}

int LFreetypeFontRenderer::RenderText(const W& text, const ConstRCPtr<LFont>& font,
                                      const ConstRCPtr<LGlyphProcessor>& processorPtr, int start, float limit,
                                      int flags) const {
    const FT_Size size = LookupSize(m_Manager, font);
    // Without a face or a processor, no characters are consumed.
    if (!size || !processorPtr)
        return 0;
    // Processors are stateful objects behind const pointers.
    LGlyphProcessor& processor = const_cast<LGlyphProcessor&>(*processorPtr);
    const FT_Face face = size->face;
    const bool kerning = FT_HAS_KERNING(face);
    // Below 8 points, monochrome rendering is tried before anti-aliased rendering.
    const bool monochromeFirst = font->GetSize() < 8.0f;

    LGlyphProcessor::SGlyph glyph;
    // m_Index begins at start and becomes i + 1 after each glyph that is processed or fails to
    // load or render.
    glyph.m_Index = start;
    FT_UInt previous = 0;
    processor.BeginFont(font, flags);
    const uint32_t length = text.GetLength();
    const wchar_t* chars = text.GetData();
    uint32_t i = 0;
    for (; i < length; ++i) {
        // Each wchar_t is taken as one 16-bit code unit.
        glyph.m_Code = static_cast<int32_t>(static_cast<uint16_t>(chars[i]));
        glyph.m_GlyphIndex = 0;
        glyph.m_Bitmap = ConstRCPtr<LPixelBuffer<unsigned char>>();
        glyph.m_Left = glyph.m_Top = glyph.m_Right = glyph.m_Bottom = 0;
        glyph.m_AdvanceX = glyph.m_AdvanceY = 0;

        // FindGlyph returns which parts the processor lacks. Zero means it already holds the glyph
        // and has set m_GlyphIndex, so nothing is loaded from FreeType.
        const uint16_t needs = processor.FindGlyph(glyph);
        const FT_UInt index = needs != 0 ? FT_Get_Char_Index(face, static_cast<FT_ULong>(glyph.m_Code))
                                         : static_cast<FT_UInt>(glyph.m_GlyphIndex);
        // Index 0 is FreeType's missing glyph, so the character is skipped without moving the pen.
        if (index == 0)
            continue;
        FT_Glyph copy = nullptr;
        if (needs != 0) {
            // A glyph that fails to load or copy is skipped but still counted through m_Index.
            if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 || FT_Get_Glyph(face->glyph, &copy) != 0) {
                glyph.m_Index = static_cast<int32_t>(i + 1);
                continue;
            }
            glyph.m_GlyphIndex = index;
            // Advances stay in 26.6 units until the pen moves.
            glyph.m_AdvanceX = static_cast<int16_t>(face->glyph->advance.x);
            glyph.m_AdvanceY = static_cast<int16_t>(face->glyph->advance.y);
        }
        if (needs & (GlyphNeedsBox | GlyphNeedsBitmap)) {
            FT_BBox box;
            // FreeType's box has y pointing up; negating it gives top and bottom with y pointing
            // down.
            FT_Glyph_Get_CBox(copy, FT_GLYPH_BBOX_PIXELS, &box);
            glyph.m_Left = static_cast<int8_t>(box.xMin);
            glyph.m_Top = static_cast<int8_t>(-box.yMax);
            glyph.m_Right = static_cast<int8_t>(box.xMax);
            glyph.m_Bottom = static_cast<int8_t>(-box.yMin);
        }
        if (needs & GlyphNeedsBitmap) {
            const FT_Render_Mode first = monochromeFirst ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
            const FT_Render_Mode second = monochromeFirst ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
            // The glyph is skipped only when both modes fail, and its copy is released first.
            if (FT_Render_Glyph(face->glyph, first) != 0 && FT_Render_Glyph(face->glyph, second) != 0) {
                FT_Done_Glyph(copy);
                glyph.m_Index = static_cast<int32_t>(i + 1);
                continue;
            }
            glyph.m_Bitmap = CoverageOf(face->glyph->bitmap);
        }
        if (kerning) {
            if (previous != 0) {
                FT_Vector delta{};
                FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta);
                // Kerning deltas are in 26.6 and move the pen before this glyph is placed.
                glyph.m_X += static_cast<float>(delta.x) / 64.0f;
            } else if (glyph.m_Left < 0) {
                // The first glyph does not reach left of the origin.
                glyph.m_X -= glyph.m_Left;
            }
        }
        // A positive limit stops at the first glyph whose right edge passes it.
        if (limit > 0 && glyph.m_X + glyph.m_Right > limit) {
            // The glyph that does not fit is neither processed nor counted. i stays on it, so the
            // return value is the number of characters that fit.
            if (copy)
                FT_Done_Glyph(copy);
            break;
        }
        processor.ProcessGlyph(glyph);
        if (copy)
            FT_Done_Glyph(copy);
        // The pen moves by the advance in pixels: 640 in 26.6 is 10 pixels.
        glyph.m_X += static_cast<float>(glyph.m_AdvanceX) / 64.0f;
        glyph.m_Y += static_cast<float>(glyph.m_AdvanceY) / 64.0f;
        // The processor has had the bitmap, so it is dropped here and its reference released
        // before the next glyph.
        glyph.m_Bitmap = ConstRCPtr<LPixelBuffer<unsigned char>>();
        previous = index;
        glyph.m_Index = static_cast<int32_t>(i + 1);
    }
    processor.EndFont();
    glyph.m_Bitmap = ConstRCPtr<LPixelBuffer<unsigned char>>();
    // Returns the full length when nothing stopped the loop, otherwise the index of the glyph that
    // passed the limit.
    return static_cast<int>(i);
}

}  // namespace TS
