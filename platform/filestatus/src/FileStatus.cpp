#include "filestatus/FileStatus.h"

#include <cwchar>

namespace mfc {

bool GetFileStatus(const wchar_t* path, FileStatus& status) {
    status = FileStatus{};
    if (!path || !*path)
        return false;
    // A pattern names no one file: the answer is about a path, never about a match.
    if (std::wcspbrk(path, L"*?"))
        return false;
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(path, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(full, GetFileExInfoStandard, &data))
        return false;
    status.m_CreationTime = data.ftCreationTime;
    status.m_LastWriteTime = data.ftLastWriteTime;
    status.m_LastAccessTime = data.ftLastAccessTime;
    status.m_Size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    status.m_Attribute = data.dwFileAttributes;
    std::wcscpy(status.m_FullName, full);
    return true;
}

}  // namespace mfc
