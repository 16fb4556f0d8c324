#pragma once
// The font catalogue of the OpenGL text path: which TrueType file of the Fonts folder
// holds a font. A scan reads the family and subfamily names of every "*.ttf" and
// "*.ttc" file with the catalogue's own reader and files each family's regular, bold,
// italic and bold italic file. Process-wide: built by the font renderer's constructor
// and emptied by its destructor. Font files are outside input: every count and offset
// is bounded by the file's size. User-interface thread only.
#include <windows.h>

#include <cstdint>

#include "Exceptions/ResultCodes.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LFont;

class LFontFileInfo : public virtual LRefCountedObject {
public:
    using W = StringT<wchar_t, char>;

    explicit LFontFileInfo(int index);

    // Empties the catalogue and scans the Fonts folder: S_OK, or E_FAIL when the
    // folder cannot be had (the catalogue stays empty). A read error of the file
    // layer throws.
    static TSRESULT BuildCatalogue();
    // Entry index * 4 + style. The font's face name, else the application's default
    // face, compared exactly; neither installed throws the runtime error.
    static int GetFileID(const ConstRCPtr<LFont>& font);
    // The style slot (id mod 4) of entry id / 4; empty out of range.
    static W GetFilePath(int fileID);
    static void EmptyCatalogue();

    // The catalogue, for tests and diagnostics.
    static uint32_t GetCount();
    static RCPtr<LFontFileInfo> GetEntry(uint32_t index);

    const W& GetFamily() const { return m_Family; }
    // Slots 0..3 in the order of font styles: regular, bold, italic, bold italic.
    const W& GetPath(int slot) const { return m_Paths[slot & 3]; }
    int GetIndex() const { return m_Index; }

    // Where the Fonts folder is; tests point it at a folder of their own. Null
    // restores the system's folder.
    using FontsFolderFunction = TSRESULT (*)(W& folder);
    static void SetFontsFolderFunction(FontsFolderFunction function);

private:
    friend class FontCatalogue;

    W m_Family;
    W m_Paths[4];
    int m_Index;
};

// The name-table arithmetic of the reader, apart so that it can be tested alone.
namespace FontNames {
// Platform 1 with language 0, or platform 3 with language 0x0409; names 1 and 2 only.
bool IsWantedRecord(uint16_t platform, uint16_t language, uint16_t nameID);
// A name string: platform 1 as UTF-8, platform 3 as big-endian UTF-16; it ends at
// its length or its first zero unit.
StringT<wchar_t, char> Decode(uint16_t platform, const uint8_t* bytes, uint32_t length);
// The style slot of a lower-case subfamily: "bold" 1, "italic" 2, "bold italic" 3,
// anything else 0.
int StyleSlot(const StringT<wchar_t, char>& lowerStyle);
// The slots tried for a style, the first not empty chosen (the last even when empty).
const int* SlotOrder(int style);
}  // namespace FontNames

}  // namespace TS
