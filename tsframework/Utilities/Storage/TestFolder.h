// Shared by the file tests: a folder of their own under the temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "Utilities/Storage/StringT.h"
#include "Utilities/Storage/TSFile.h"

namespace TS {

// Removed with the files it holds when the test ends; subfolders are the test's to remove.
class TestFolder : public ::testing::Test {
protected:
    using W = StringT<wchar_t, char>;

    void SetUp() override {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        m_Folder = std::wstring(base) + L"tsfile_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_Folder.c_str(), nullptr);
    }
    void TearDown() override {
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((m_Folder + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring path = m_Folder + L"\\" + entry.cFileName;
                if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
        RemoveDirectoryW(m_Folder.c_str());
    }

    W Folder() const { return W(m_Folder.c_str()); }
    W Path(const wchar_t* name) const { return W((m_Folder + L"\\" + name).c_str()); }

    void Create(const wchar_t* name, const std::string& content) {
        TSFile file(Path(name), W(), TSFILE_WRITE | TSFILE_CREATE);
        file.Write(content.data(), static_cast<uint32_t>(content.size()), 0);
    }

    static bool Exists(const W& path) { return GetFileAttributesW(path.GetData()) != INVALID_FILE_ATTRIBUTES; }

    std::wstring m_Folder;
};

}  // namespace TS
