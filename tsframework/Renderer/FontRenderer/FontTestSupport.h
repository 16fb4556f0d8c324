// Shared by the tests of the OpenGL text path: a Fonts folder of the test's own
// (synthesised font files, or DejaVu copied from the system's fonts) and the
// application's services.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "Renderer/FontRenderer/FontFileInfo.h"
#include "Renderer/Renderer.h"
#include "Renderer/RenderingServices.h"

namespace TS {
namespace test {

using W = StringT<wchar_t, char>;

// Where the Debian package puts DejaVu, as Wine sees it.
inline std::wstring DejaVuFile(const wchar_t* name) {
    return std::wstring(L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\") + name;
}

// A folder under the temporary folder that stands in for the Fonts folder while it
// lives; removed with its files.
class FontsFolder {
public:
    explicit FontsFolder(const wchar_t* name) {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        s_Path = std::wstring(base) + name + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(s_Path.c_str(), nullptr);
        Clear();
        LFontFileInfo::SetFontsFolderFunction([](W& folder) -> TSRESULT {
            folder = W(s_Path.c_str());
            return S_OK;
        });
    }
    ~FontsFolder() {
        Clear();
        RemoveDirectoryW(s_Path.c_str());
        LFontFileInfo::SetFontsFolderFunction(nullptr);
        LFontFileInfo::EmptyCatalogue();
    }
    FontsFolder(const FontsFolder&) = delete;
    FontsFolder& operator=(const FontsFolder&) = delete;

    W Path(const wchar_t* name) const { return W((s_Path + L"\\" + name).c_str()); }
    W Write(const wchar_t* name, const std::string& bytes) const {
        const W path = Path(name);
        HANDLE file = CreateFileW(path.GetData(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
        return path;
    }
    // A system font copied in; false when the system lacks it.
    bool CopyDejaVu(const wchar_t* name) const {
        return CopyFileW(DejaVuFile(name).c_str(), Path(name).GetData(), FALSE) != 0;
    }
    void Clear() const {
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((s_Path + L"\\*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE)
            return;
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((s_Path + L"\\" + entry.cFileName).c_str());
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }

private:
    static inline std::wstring s_Path;
};

// The application as the OpenGL text path sees it: a default face, a measurement
// renderer and the framework texts.
class Services : public IRenderingServices {
public:
    Services() { SetRenderingServices(this); }
    ~Services() { SetRenderingServices(nullptr); }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    RCPtr<LRenderer> GetMeasurementRenderer() override { return m_Renderer; }
    TSRESULT GetDefaultFont(W& faceName, float& size, int32_t& style) override {
        if (m_DefaultFace.IsEmpty())
            return E_FAIL;
        faceName = m_DefaultFace;
        size = 9;
        style = 0;
        return S_OK;
    }
    const LStringTable* GetFrameworkStrings() override { return m_Strings; }

    RCPtr<LRenderer> m_Renderer;
    W m_DefaultFace;
    const LStringTable* m_Strings = nullptr;
};

// Font files made by the tests: the headers, table directory and naming table that
// the catalogue reads, and no glyphs.
namespace fontbytes {

inline void Put16(std::string& out, size_t at, uint32_t value) {
    out[at] = char(value >> 8);
    out[at + 1] = char(value);
}
inline void Put32(std::string& out, size_t at, uint32_t value) {
    Put16(out, at, value >> 16);
    Put16(out, at + 2, value & 0xFFFF);
}
inline std::string Be16(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += char(c >> 8);
        out += char(c & 0xFF);
    }
    return out;
}

struct Name {
    uint16_t m_Platform;
    uint16_t m_Language;
    uint16_t m_NameID;
    std::string m_Bytes;
};
// A Windows English name.
inline Name Win(uint16_t id, const std::wstring& text) {
    return {3, 0x0409, id, Be16(text)};
}
inline std::vector<Name> Family(const std::wstring& family, const std::wstring& style) {
    return {Win(1, family), Win(2, style)};
}

// One font: offset table, a 'head' and a 'name' record, the naming table. Offsets
// count from the file's start, where the font begins at base.
inline std::string MakeFont(const std::vector<Name>& names, uint32_t base = 0, const char* nameTag = "name") {
    const uint32_t tables = 2, directory = 12 + 16 * tables;
    std::string font(directory, '\0');
    Put32(font, 0, 0x10000);
    Put16(font, 4, tables);
    std::string table(6 + 12 * names.size(), '\0');
    Put16(table, 2, uint32_t(names.size()));
    Put16(table, 4, uint32_t(table.size()));
    std::string strings;
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t at = 6 + 12 * i;
        Put16(table, at, names[i].m_Platform);
        Put16(table, at + 2, names[i].m_Platform == 3 ? 1 : 0);
        Put16(table, at + 4, names[i].m_Language);
        Put16(table, at + 6, names[i].m_NameID);
        Put16(table, at + 8, uint32_t(names[i].m_Bytes.size()));
        Put16(table, at + 10, uint32_t(strings.size()));
        strings += names[i].m_Bytes;
    }
    table += strings;
    std::memcpy(&font[12], "head", 4);
    Put32(font, 12 + 8, base + directory);
    Put32(font, 12 + 12, 4);
    font += std::string(4, '\x01');
    std::memcpy(&font[28], nameTag, 4);
    Put32(font, 28 + 8, base + uint32_t(font.size()));
    Put32(font, 28 + 12, uint32_t(table.size()));
    return font + table;
}

inline std::string MakeCollection(const std::vector<std::vector<Name>>& fonts, uint32_t version = 0x10000) {
    const uint32_t header = 12 + 4 * uint32_t(fonts.size()) + (version == 0x20000 ? 12 : 0);
    std::string out(header, '\0');
    std::memcpy(&out[0], "ttcf", 4);
    Put32(out, 4, version);
    Put32(out, 8, uint32_t(fonts.size()));
    for (size_t i = 0; i < fonts.size(); ++i) {
        Put32(out, 12 + 4 * i, uint32_t(out.size()));
        out += MakeFont(fonts[i], uint32_t(out.size()));
    }
    return out;
}

}  // namespace fontbytes

}  // namespace test
}  // namespace TS
