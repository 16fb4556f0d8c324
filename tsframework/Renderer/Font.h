#pragma once
// The framework's font description: face name, size in points at 96 dots per inch,
// and style (0 regular, 1 bold, 2 italic, 3 bold italic). One object exists per
// description at a time, shared through a process-wide list, so per-font caches can
// key by its unique id. Line metrics are fetched once from the application's
// measurement renderer. User-interface thread only.
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LFont : public virtual LRefCountedObject {
public:
    // The shared font of the description; the face name's letter case is ignored.
    static RCPtr<LFont> GetFont(const StringT<wchar_t, char>& faceName, float size, int style);

    // Line height in pixels; -1 while no renderer has measured the font.
    int GetHeight() const;
    // Negative: baseline to the top of the line box. 0 until measured.
    int GetAscent() const;
    // 0 until measured.
    int GetDescent() const;

    // Ids count from 1 in a process and are never reused.
    static int GetUniqueID(const ConstRCPtr<LFont>& font);

    const StringT<wchar_t, char>& GetFaceName() const { return m_FaceName; }
    float GetSize() const { return m_Size; }
    int GetStyle() const { return m_Style; }

    // Face names compare case-sensitively here, unlike in GetFont.
    bool operator!=(const LFont& other) const;

    // Leaves the list when only the list still holds the font.
    TSRESULT OnLastExternalRelease() override;

protected:
    // Outside the list: only GetFont makes shared fonts.
    LFont(const StringT<wchar_t, char>& faceName, float size, int style);

private:
    // Asks the measurement renderer while the height is still unknown.
    void FetchMetrics() const;

    StringT<wchar_t, char> m_FaceName;
    float m_Size;
    int m_Style;
    mutable int m_Height;
    mutable int m_Ascent;
    mutable int m_Descent;
    int m_UniqueID;
};

}  // namespace TS
