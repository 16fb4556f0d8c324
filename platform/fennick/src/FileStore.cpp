#include "FileStore.h"

#include <windows.h>

namespace fennick {
namespace {

// Settings files are small; anything larger is no settings file.
const DWORD kLargestFile = 16 * 1024 * 1024;

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_Handle(handle) {}
    ~FileHandle() {
        if (Valid())
            CloseHandle(m_Handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool Valid() const { return m_Handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_Handle; }
    bool Close() {
        HANDLE handle = m_Handle;
        m_Handle = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != FALSE;
    }

private:
    HANDLE m_Handle;
};

}  // namespace

bool WidePath(const char* utf8, std::wstring& path) {
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, NULL, 0);
    if (length <= 1)
        return false;
    path.assign(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &path[0], length);
    path.resize(static_cast<size_t>(length - 1));
    return true;
}

std::wstring FileIdentity(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], NULL);
    if (length >= full.size()) {
        full.assign(length, L'\0');
        length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], NULL);
    }
    if (length == 0 || length >= full.size())
        full = path;
    else
        full.resize(length);
    if (!full.empty())
        CharUpperBuffW(&full[0], static_cast<DWORD>(full.size()));
    return full;
}

Result ReadWholeFile(const std::wstring& path, std::string& content, bool& exists) {
    content.clear();
    exists = false;
    FileHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!file.Valid()) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Ok : ErrorFile;
    }
    exists = true;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size))
        return ErrorFile;
    if (size.QuadPart > kLargestFile)
        return ErrorFormat;
    content.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!content.empty() &&
        (!ReadFile(file.Get(), &content[0], static_cast<DWORD>(content.size()), &read, NULL) || read != content.size()))
        return ErrorFile;
    return Ok;
}

Result ReplaceWholeFile(const std::wstring& path, const std::string& content) {
    std::wstring temporary = path + L".new";
    {
        FileHandle file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
        if (!file.Valid())
            return ErrorFile;
        DWORD written = 0;
        bool ok = (content.empty() ||
                   (WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written, NULL) &&
                    written == content.size())) &&
                  FlushFileBuffers(file.Get());
        ok = file.Close() && ok;
        if (!ok) {
            DeleteFileW(temporary.c_str());
            return ErrorFile;
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return ErrorFile;
    }
    return Ok;
}

Result SetAside(const std::wstring& path, std::wstring& aside) {
    for (int attempt = 1; attempt <= 100; ++attempt) {
        aside = path + L".damaged" + (attempt == 1 ? std::wstring() : L"-" + std::to_wstring(attempt));
        if (MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
            return Ok;
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            break;
    }
    aside.clear();
    return ErrorFile;
}

void Trace(const std::wstring& text) {
    OutputDebugStringW((L"Fennick: " + text + L"\n").c_str());
}

}  // namespace fennick
