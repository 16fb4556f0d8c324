/*
 * Builds and queries the process-wide font catalogue. BuildCatalogue empties the FontCatalogue
 * singleton and lists the "*.ttf" files, then the "*.ttc" files, of the folder that the folder
 * function names. ScanFile hands each file, or each font of a ttcf collection, to ScanFont through
 * FontFileReader, whose big-endian reads are bounded by the file size. Every (family, subfamily)
 * pair that ScanFont finds is filed into an entry's style slot. GetFileID maps a font object to an
 * entry, caches that choice and fills an empty style slot from a neighbour, then returns index * 4
 * + style. Ids are positions in the current list, so a rebuild or EmptyCatalogue can change them
 * or make them invalid.
 */
#include "Renderer/FontRenderer/FontFileInfo.h"

#include <shlobj.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Exceptions/Exception.h"
#include "Renderer/Font.h"
#include "Renderer/RenderingServices.h"
#include "Utilities/Storage/PathUtils.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringArray.h"
#include "Utilities/Storage/TSFile.h"

namespace TS {

using W = StringT<wchar_t, char>;

namespace FontNames {

bool IsWantedRecord(uint16_t platform, uint16_t language, uint16_t nameID) {
    // Macintosh names count only with language 0 and Windows names only with 0x0409. For example,
    // (1, 0x0409, 1) is rejected even though 0x0409 is accepted on platform 3.
    const bool language_ok = (platform == 1 && language == 0) || (platform == 3 && language == 0x0409);
    return language_ok && (nameID == 1 || nameID == 2);
}

W Decode(uint16_t platform, const uint8_t* bytes, uint32_t length) {
    W text;
    // Macintosh strings go to AssignUtf8 as they are. Their length bounds them, and no terminating
    // zero is looked for.
    if (platform == 1) {
        text.AssignUtf8(reinterpret_cast<const char*>(bytes), length);
        return text;
    }
    std::vector<wchar_t> units;
    // Units are read as big-endian pairs, and i + 1 < length drops a trailing odd byte, so a
    // length of 3 yields one unit.
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        const wchar_t unit = static_cast<wchar_t>((bytes[i] << 8) | bytes[i + 1]);
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    // The appended zero keeps the vector non-empty, so data() points at storage even for an empty
    // name. The count passed to AssignChars leaves the zero out.
    units.push_back(0);
    text.AssignChars(units.data(), static_cast<uint32_t>(units.size() - 1));
    return text;
}

// The comparisons are exact against lower-case text, so the subfamily must already be lowered.
// Names such as "bold oblique" or "book" fall to slot 0.
int StyleSlot(const W& lowerStyle) {
    if (lowerStyle.EqualsChars(L"bold"))
        return 1;
    if (lowerStyle.EqualsChars(L"italic"))
        return 2;
    if (lowerStyle.EqualsChars(L"bold italic"))
        return 3;
    return 0;
}

const int* SlotOrder(int style) {
    // Each row starts with the style itself. For example, bold italic (3) tries 3, then bold 1,
    // then italic 2, then regular 0. The & 3 keeps any int inside the four rows.
    static const int kOrders[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 3, 0, 1}, {3, 1, 2, 0}};
    return kOrders[style & 3];
}

}  // namespace FontNames

// The process-wide list and map, and the scan that fills them.
class FontCatalogue {
public:
    static FontCatalogue& Instance() {
        static FontCatalogue catalogue;
        return catalogue;
    }

    // Newest first, so that a family met again finds its own entry.
    RCPtr<LFontFileInfo> FindFamily(const W& family) const {
        // i-- > 0 walks from GetCount() - 1 down to 0 and does nothing on an empty list.
        // EqualsChars compares exactly, so the letter case of the family name matters.
        for (uint32_t i = m_List.GetCount(); i-- > 0;) {
            const RCPtr<LFontFileInfo>& entry = *m_List.GetAtConst(i);
            if (entry->m_Family.EqualsChars(family.GetData()))
                return entry;
        }
        return RCPtr<LFontFileInfo>();
    }

    void File(const W& family, const W& lowerStyle, const W& path) {
        RCPtr<LFontFileInfo> entry = FindFamily(family);
        if (!entry) {
            // A new entry's index equals its position in m_List. GetFilePath relies on this when
            // it uses id >> 2 as a list position.
            entry = RCPtr<LFontFileInfo>(new LFontFileInfo(static_cast<int>(m_List.GetCount())));
            if (m_List.Append(entry) < 0)
                throw ExceptionNoMsg<std::bad_alloc>();
            entry->m_Family = family;
        }
        // A later file with the same family and style replaces the earlier path.
        entry->m_Paths[FontNames::StyleSlot(lowerStyle)] = path;
    }

    void Empty() {
        m_Map.clear();
        m_List.SetCount(0);
    }

    RCPtrArray<LFontFileInfo> m_List;
    // Keyed by the font object; holding the font keeps its address unique.
    std::map<const LFont*, std::pair<ConstRCPtr<LFont>, RCPtr<LFontFileInfo>>> m_Map;
    LFontFileInfo::FontsFolderFunction m_FontsFolder = nullptr;
};

namespace {

// Reads of a font file that never reach beyond its size; a read that would, or that
// comes back short, fails.
class FontFileReader {
public:
    explicit FontFileReader(TSFile& file) : m_File(file), m_Size(file.GetLength()) {}

    uint32_t GetSize() const { return m_Size; }

    bool Read(uint64_t offset, void* buffer, uint32_t count) {
        // offset > m_Size is tested first so that m_Size - offset cannot wrap. For example, with
        // size 100, offset 98 and count 4 the read fails because 4 > 2. The 0x7FFFFFFF cap keeps
        // the end of the read within the int32_t offset that TSFile::Read takes.
        if (offset > m_Size || count > m_Size - offset || offset + count > 0x7FFFFFFF)
            return false;
        if (count == 0)
            return true;
        // A short read counts as a failure.
        return m_File.Read(buffer, count, static_cast<int32_t>(offset)) == static_cast<int32_t>(count);
    }
    bool U16(uint64_t offset, uint16_t& value) {
        uint8_t b[2];
        if (!Read(offset, b, 2))
            return false;
        // Font data is big-endian: the bytes 0x01 0x02 give 0x0102.
        value = static_cast<uint16_t>((b[0] << 8) | b[1]);
        return true;
    }
    bool U32(uint64_t offset, uint32_t& value) {
        uint8_t b[4];
        if (!Read(offset, b, 4))
            return false;
        value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        return true;
    }

    // How many records of size each fit between offset and the end of the file.
    uint32_t Fit(uint64_t offset, uint32_t count, uint32_t size) const {
        // The room is computed in 64 bits. For example, file size 100, offset 12 and record size
        // 16 give room 5, so a count of 65535 yields 5.
        const uint64_t room = offset >= m_Size ? 0 : (m_Size - offset) / size;
        return static_cast<uint32_t>(count < room ? count : room);
    }

private:
    TSFile& m_File;
    uint32_t m_Size;
};

// The 'name' table's offset among the table records; false without one.
bool FindNameTable(FontFileReader& reader, uint64_t fontOffset, uint32_t& tableOffset) {
    uint16_t tableCount = 0;
    // The table count sits 4 bytes into the font header, and the 16-byte table records start at
    // 12. Fit keeps a hostile count within the file.
    if (!reader.U16(fontOffset + 4, tableCount))
        return false;
    const uint64_t records = fontOffset + 12;
    const uint32_t count = reader.Fit(records, tableCount, 16);
    for (uint32_t i = 0; i < count; ++i) {
        char tag[5] = {};
        // A zero first tag byte, or a record the file cannot hold, ends the search as not found.
        // tag keeps a fifth zero byte so _stricmp sees a terminated string.
        if (!reader.Read(records + 16ull * i, tag, 4) || tag[0] == 0)
            return false;
        // _stricmp ignores case, so a tag of "NAME" also matches. The table's offset is the
        // record's third field, 8 bytes in.
        if (_stricmp(tag, "name") == 0)
            return reader.U32(records + 16ull * i + 8, tableOffset);
    }
    return false;
}

// Files each (family, style) pair of one font's naming table.
void ScanFont(FontCatalogue& catalogue, FontFileReader& reader, uint64_t fontOffset, const W& path) {
    uint32_t table = 0;
    if (!FindNameTable(reader, fontOffset, table))
        return;
    uint16_t recordCount = 0, storage = 0;
    // The name table holds its record count at +2 and the start of its string storage at +4. Its
    // 12-byte records follow at +6.
    if (!reader.U16(uint64_t(table) + 2, recordCount) || !reader.U16(uint64_t(table) + 4, storage))
        return;
    const uint32_t count = reader.Fit(uint64_t(table) + 6, recordCount, 12);
    W family, style;
    bool hasFamily = false, hasStyle = false;
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[12];
        if (!reader.Read(uint64_t(table) + 6 + 12ull * i, record, 12))
            return;
        // field(n) is the record's nth big-endian 16-bit value: platform, encoding, language, name
        // id, length, string offset.
        auto field = [&](int n) { return static_cast<uint16_t>((record[2 * n] << 8) | record[2 * n + 1]); };
        const uint16_t platform = field(0), language = field(2), nameID = field(3), length = field(4);
        if (!FontNames::IsWantedRecord(platform, language, nameID))
            continue;
        bytes.resize(length);
        // A string starts at the table plus storage plus its own offset. A read past the file
        // abandons the rest of this font but keeps the pairs already filed.
        if (!reader.Read(uint64_t(table) + storage + field(5), bytes.data(), length))
            return;
        const W text = FontNames::Decode(platform, bytes.data(), length);
        // An empty name is skipped, so a later record with the same id can supply it.
        if (text.IsEmpty())
            continue;
        // Only the first style and the first family since the last filing are kept. The subfamily
        // is lowered so that StyleSlot can match it.
        if (nameID == 2 && !hasStyle) {
            style = text.ToLower();
            hasStyle = true;
        } else if (nameID == 1 && !hasFamily) {
            family = text;
            hasFamily = true;
        }
        // Each complete pair is filed and the flags are reset. A table whose Macintosh and Windows
        // records name different families therefore files the font under both.
        if (hasFamily && hasStyle) {
            catalogue.File(family, style, path);
            hasFamily = hasStyle = false;
        }
    }
}

void ScanFile(FontCatalogue& catalogue, TSFile& file, const W& path) {
    FontFileReader reader(file);
    uint8_t tag[4];
    uint32_t version = 0, fonts = 0;
    if (!reader.Read(0, tag, 4))
        return;
    // Anything not tagged ttcf is scanned as a single font at offset 0.
    if (tag[0] != 't' || tag[1] != 't' || tag[2] != 'c' || tag[3] != 'f') {
        ScanFont(catalogue, reader, 0, path);
        return;
    }
    // The collection header holds the version at 4, the font count at 8 and the 32-bit font
    // offsets from 12.
    if (!reader.U32(4, version) || !reader.U32(8, fonts))
        return;
    // Only as many offsets as the file can hold.
    std::vector<uint32_t> offsets(reader.Fit(12, fonts, 4));
    // All offsets are read before any font is scanned, so a failed offset read drops the whole
    // collection.
    for (uint32_t i = 0; i < offsets.size(); ++i)
        if (!reader.U32(12 + 4ull * i, offsets[i]))
            return;
    for (uint32_t offset : offsets)
        ScanFont(catalogue, reader, offset, path);
}

TSRESULT SystemFontsFolder(W& folder) {
    wchar_t path[MAX_PATH] = {};
    // Any failure of the shell call becomes E_FAIL, which BuildCatalogue returns.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_FONTS, reinterpret_cast<HANDLE>(-1), SHGFP_TYPE_DEFAULT, path)))
        return E_FAIL;
    folder = W(path);
    return S_OK;
}

}  // namespace

LFontFileInfo::LFontFileInfo(int index) : LRefCountedObject(), m_Index(index) {}

void LFontFileInfo::SetFontsFolderFunction(FontsFolderFunction function) {
    FontCatalogue::Instance().m_FontsFolder = function;
}

TSRESULT LFontFileInfo::BuildCatalogue() {
    FontCatalogue& catalogue = FontCatalogue::Instance();
    // The catalogue is emptied before the folder lookup, so a failing lookup leaves it empty
    // rather than holding the old entries.
    catalogue.Empty();
    W folder;
    const FontsFolderFunction find = catalogue.m_FontsFolder ? catalogue.m_FontsFolder : &SystemFontsFolder;
    if (FAILED(find(folder)))
        return E_FAIL;
    StringArrayW files, collections;
    EnumerateFiles(folder, W(L"*.ttf"), files);
    EnumerateFiles(folder, W(L"*.ttc"), collections);
    // Single fonts are scanned before collections, and this order sets the entry indexes.
    for (uint32_t i = 0; i < collections.GetCount(); ++i)
        files.Append(*collections.GetAt(i));
    for (uint32_t i = 0; i < files.GetCount(); ++i) {
        const W& path = *files.GetAt(i);
        std::unique_ptr<TSFile> file;
        try {
            // A file that cannot be opened is skipped. The catch covers only the opening, so
            // errors thrown while scanning propagate.
            file.reset(new TSFile(path, W(), 0));
        } catch (const std::runtime_error&) {
            continue;  // cannot be opened; a read error later is thrown on
        }
        ScanFile(catalogue, *file, path);
    }
    return S_OK;
}

int LFontFileInfo::GetFileID(const ConstRCPtr<LFont>& font) {
    FontCatalogue& catalogue = FontCatalogue::Instance();
    RCPtr<LFontFileInfo> entry;
    // The map is keyed by the font object's address. A font seen before reuses its entry even if
    // the default face has changed since.
    const auto found = catalogue.m_Map.find(font.Get());
    if (found != catalogue.m_Map.end()) {
        entry = found->second.second;
    } else {
        // A null font skips the face lookup and goes straight to the default face.
        if (font)
            entry = catalogue.FindFamily(font->GetFaceName());
        if (!entry) {
            W face;
            float size = 0;
            int32_t style = 0;
            IRenderingServices* services = GetRenderingServices();
            if (services && SUCCEEDED(services->GetDefaultFont(face, size, style)))
                entry = catalogue.FindFamily(face);
        }
        if (!entry)
            throw Exception<std::runtime_error>(TS_EXCEPTION_TEXT("Runtime Error", "TS::LFontFileInfo::GetFileID",
                                                                  "Renderer\\FontRenderer\\FontFileInfo", 464));
        // The chosen entry is cached, including a fallback to the default face.
        catalogue.m_Map[font.Get()] = std::make_pair(font, entry);
    }
    // Styles beyond bold italic would index past the four slots.
    const int style = font ? (font->GetStyle() & 3) : 0;
    const int* order = FontNames::SlotOrder(style);
    // order[3] is taken when the first three slots are all empty, even if it is empty too.
    int chosen = order[3];
    for (int i = 0; i < 3; ++i) {
        if (!entry->m_Paths[order[i]].IsEmpty()) {
            chosen = order[i];
            break;
        }
    }
    // The chosen path is copied into the style's own slot so that GetFilePath of the returned id
    // finds it. For example, with regular and bold filed, italic's order 2, 3, 0, 1 picks 0, and
    // slot 2 gets the regular path. Bold italic's order 3, 1, 2, 0 then picks bold.
    if (entry->m_Paths[style].IsEmpty())
        entry->m_Paths[style] = entry->m_Paths[chosen];
    // For example, entry 1 with bold italic gives 1 * 4 + 3 = 7.
    return entry->m_Index * 4 + style;
}

LFontFileInfo::W LFontFileInfo::GetFilePath(int fileID) {
    const FontCatalogue& catalogue = FontCatalogue::Instance();
    // id >> 2 selects the entry and id & 3 the slot. With two entries, id 8 (entry 2) and id -1
    // both give an empty path.
    if (fileID < 0 || static_cast<uint32_t>(fileID >> 2) >= catalogue.m_List.GetCount())
        return W();
    return (*catalogue.m_List.GetAtConst(static_cast<uint32_t>(fileID >> 2)))->m_Paths[fileID & 3];
}

void LFontFileInfo::EmptyCatalogue() {
    FontCatalogue::Instance().Empty();
}

uint32_t LFontFileInfo::GetCount() {
    return FontCatalogue::Instance().m_List.GetCount();
}

RCPtr<LFontFileInfo> LFontFileInfo::GetEntry(uint32_t index) {
    const FontCatalogue& catalogue = FontCatalogue::Instance();
    // An index out of range yields a null pointer.
    return index < catalogue.m_List.GetCount() ? *catalogue.m_List.GetAtConst(index) : RCPtr<LFontFileInfo>();
}

}  // namespace TS
