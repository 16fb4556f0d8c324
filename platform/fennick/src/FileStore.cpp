#include "FileStore.h"

#include <windows.h>

namespace fennick {
namespace {

// Settings files are small; anything larger is no settings file.
const DWORD kLargestFile = 16 * 1024 * 1024;

// Damaged files kept aside, so that a file damaged at every start fills no disk.
const int kKeptAside = 3;
// Earlier versions kept every damaged file, up to this name's number.
const int kHighestOldName = 100;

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
    auto name = [&](int slot) {
        return path + L".damaged" + (slot == 1 ? std::wstring() : L"-" + std::to_wstring(slot));
    };
    auto taken = [&](int slot) { return GetFileAttributesW(name(slot).c_str()) != INVALID_FILE_ATTRIBUTES; };
    auto moveTo = [&](int slot, DWORD flags) {
        aside = name(slot);
        return MoveFileExW(path.c_str(), aside.c_str(), flags | MOVEFILE_WRITE_THROUGH) != FALSE;
    };
    // The names hold the copies oldest first; the newest goes after the last one taken.
    int last = 0;
    for (int slot = 1; slot <= kKeptAside; ++slot)
        if (taken(slot))
            last = slot;
    bool moved = false;
    if (last < kKeptAside) {
        moved = moveTo(last + 1, 0);
    } else {
        // The oldest goes and the others move down one name. Should a name not come
        // free, the newest copy is written over one, so that the file still goes aside.
        DeleteFileW(name(1).c_str());
        for (int slot = 2; slot <= kKeptAside; ++slot)
            MoveFileExW(name(slot).c_str(), name(slot - 1).c_str(), MOVEFILE_WRITE_THROUGH);
        for (int slot = kKeptAside; slot >= 1 && !moved; --slot)
            moved = moveTo(slot, MOVEFILE_REPLACE_EXISTING);
    }
    if (!moved) {
        aside.clear();
        return ErrorFile;  // the file itself cannot be moved
    }
    // What earlier versions kept beyond the names in use.
    for (int slot = kKeptAside + 1; slot <= kHighestOldName; ++slot)
        DeleteFileW(name(slot).c_str());
    return Ok;
}

void Trace(const std::wstring& text) {
    OutputDebugStringW((L"Fennick: " + text + L"\n").c_str());
}

}  // namespace fennick
