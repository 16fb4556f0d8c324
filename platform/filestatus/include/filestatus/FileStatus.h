#pragma once
// MFC's static file-status query (CFile::GetStatus with a path), for code that asks
// whether a path exists and what it is.
#include <windows.h>

#include <cstdint>

namespace mfc {

struct FileStatus {
    FILETIME m_CreationTime;
    FILETIME m_LastWriteTime;
    FILETIME m_LastAccessTime;
    uint64_t m_Size;
    uint32_t m_Attribute;  // FILE_ATTRIBUTE_* bits; 0x10 a directory
    wchar_t m_FullName[MAX_PATH];
};

// Fills status for an existing file or directory and returns true; false (status
// zeroed) when the path is null, empty, too long, holds wildcards or does not exist.
bool GetFileStatus(const wchar_t* path, FileStatus& status);

}  // namespace mfc
