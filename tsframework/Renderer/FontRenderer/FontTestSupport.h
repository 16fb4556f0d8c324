// Shared by the tests of the OpenGL text path: a Fonts folder of the test's own
// (synthesised font files, or DejaVu copied from the system's fonts) and the
// application's services.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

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

}  // namespace test
}  // namespace TS
