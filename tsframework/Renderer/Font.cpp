#include "Renderer/Font.h"

#include <cwchar>

#include "Renderer/Renderer.h"
#include "Renderer/RenderingServices.h"
#include "Utilities/Storage/RCPtrArray.h"

namespace TS {

using W = StringT<wchar_t, char>;

namespace {

// The process-wide font list. Its references count as held references of the fonts.
class FontList {
public:
    static FontList& Instance() {
        static FontList list;
        return list;
    }

    // At exit the held counts go first, so that the releases below do not come back
    // into a list that is being destroyed.
    ~FontList() {
        for (uint32_t i = 0; i < m_Fonts.GetCount(); ++i)
            (*m_Fonts.GetAt(i))->AddHeldReferences(-1);
        m_Fonts.SetCount(0);
    }

    // The newest font of the description, or null.
    RCPtr<LFont> Find(const W& faceName, float size, int style) {
        for (uint32_t i = m_Fonts.GetCount(); i-- > 0;) {
            const RCPtr<LFont>& font = *m_Fonts.GetAt(i);
            const W& name = font->GetFaceName();
            const bool sameName =
                name.GetData() == faceName.GetData() || _wcsicmp(name.GetData(), faceName.GetData()) == 0;
            if (sameName && font->GetSize() == size && font->GetStyle() == style)
                return font;
        }
        return RCPtr<LFont>();
    }

    void Add(const RCPtr<LFont>& font) { m_Fonts.Append(font); }

    // Found by identity, so that a font whose size never equals itself (NaN) leaves too.
    bool Remove(const LFont* font) {
        for (uint32_t i = m_Fonts.GetCount(); i-- > 0;) {
            if (m_Fonts.GetAt(i)->Get() == font) {
                m_Fonts.RemoveRange(i, 1);
                return true;
            }
        }
        return false;
    }

private:
    FontList() = default;
    RCPtrArray<LFont> m_Fonts;
};

// Never reset: ids are not reused within a process.
int g_LastFontID = 0;

}  // namespace

LFont::LFont(const W& faceName, float size, int style)
    : LRefCountedObject(),
      m_FaceName(faceName),
      m_Size(size),
      m_Style(style),
      m_Height(-1),
      m_Ascent(0),
      m_Descent(0),
      m_UniqueID(++g_LastFontID) {}

RCPtr<LFont> LFont::GetFont(const W& faceName, float size, int style) {
    FontList& list = FontList::Instance();
    RCPtr<LFont> font = list.Find(faceName, size, style);
    if (font)
        return font;
    font = RCPtr<LFont>(new LFont(faceName, size, style));
    list.Add(font);
    font->AddHeldReferences(1);
    return font;
}

void LFont::FetchMetrics() const {
    if (m_Height >= 0)
        return;
    // Before the first root window there is nothing to measure with.
    IRenderingServices* services = GetRenderingServices();
    if (!services)
        return;
    const RCPtr<LRenderer> renderer = services->GetMeasurementRenderer();
    if (renderer)
        renderer->GetFontMetrics(ConstRCPtr<LFont>(this), m_Height, m_Ascent, m_Descent);
}

int LFont::GetHeight() const {
    FetchMetrics();
    return m_Height;
}

int LFont::GetAscent() const {
    FetchMetrics();
    return m_Ascent;
}

int LFont::GetDescent() const {
    FetchMetrics();
    return m_Descent;
}

int LFont::GetUniqueID(const ConstRCPtr<LFont>& font) {
    return font ? font->m_UniqueID : 0;
}

bool LFont::operator!=(const LFont& other) const {
    const bool sameName = m_FaceName.GetData() == other.m_FaceName.GetData() || m_FaceName.Equals(other.m_FaceName);
    return !sameName || m_Size != other.m_Size || m_Style != other.m_Style;
}

TSRESULT LFont::OnLastExternalRelease() {
    if (!FontList::Instance().Remove(this))
        return E_FAIL;
    AddHeldReferences(-1);
    return S_OK;
}

}  // namespace TS
