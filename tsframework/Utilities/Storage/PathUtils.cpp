/*
 * These are Windows path helpers built on a three-way test: IsDirectory asks FileStatus and
 * reports a missing path, a file or a directory. EnsureDirectory, FileExists and EnumerateFiles
 * decide their answers from that test. CreatePathDirectories walks the separators and creates each
 * prefix in turn. GetLongPath and EnumerateFiles wrap the Win32 calls and turn the system's
 * failures into empty or error results.
 */
#include "Utilities/Storage/PathUtils.h"

#include <io.h>
#include <windows.h>

#include "filestatus/FileStatus.h"

namespace TS {

using W = StringT<wchar_t, char>;

namespace {

constexpr uint32_t kDirectoryAttribute = 0x10;

// -1 when the path does not exist, else whether it is a directory.
int IsDirectory(const W& path) {
    mfc::FileStatus status;
    if (!mfc::GetFileStatus(path.GetData(), status))
        return -1;
    return (status.m_Attribute & kDirectoryAttribute) != 0 ? 1 : 0;
}

bool Exists(const W& path) {
    // With mode 0, _waccess checks only that the path exists, so a directory counts as well as a
    // file.
    return _waccess(path.GetData(), 0) == 0;
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

}  // namespace

TSRESULT EnsureDirectory(const W& path) {
    const int directory = IsDirectory(path);
    // A directory that is already there answers 1, which keeps it apart from the 0 returned when
    // one had to be created.
    if (directory == 1)
        return 1;
    if (directory == 0)
        return E_FAIL;
    // Only -1 reaches this line, meaning nothing is at the path, so every level is built, the last
    // one included.
    return CreatePathDirectories(path, false) ? 0 : E_FAIL;
}

bool FileExists(const W& path) {
    return IsDirectory(path) == 0;
}

W GetLongPath(const W& path) {
    wchar_t longPath[MAX_PATH];
    const DWORD length = GetLongPathNameW(path.GetData(), longPath, MAX_PATH);
    // A result that does not fit is the size it would need, not a path.
    if (length == 0 || length >= MAX_PATH)
        return W();
    W result;
    // length excludes the terminator, because a successful call returns the count of characters
    // written without it.
    result.AssignChars(longPath, length);
    return result;
}

TSRESULT EnumerateFiles(const W& folder, const W& pattern, IArray<W>& files) {
    files.RemoveAll();
    if (IsDirectory(folder) != 1)
        return E_NOTIMPL;
    // The same prefix serves the search pattern and every name listed, so each result is a full
    // path.
    const W prefix = folder + W(L"\\");
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((prefix + pattern).GetData(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_NO_MORE_FILES ? 0 : E_FAIL;
    do {
        // Matching directories, such as one named sub.ttf for the pattern *.ttf, are skipped.
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.Append(prefix + W(entry.cFileName));
    } while (FindNextFileW(search, &entry));
    // The error is read before FindClose so that what is checked is the reason the loop stopped.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        return E_FAIL;
    return static_cast<TSRESULT>(files.GetCount());
}

W MakeValidFileName(const W& text) {
    W valid(text);
    valid.ReplaceAny(L"\\/:*?\"<>|&;,^()", L'_');
    return valid;
}

bool CreatePathDirectories(const W& path, bool parentsOnly) {
    const uint32_t length = path.GetLength();
    const wchar_t* chars = path.GetData();
    int32_t lastSeparator = -1;
    // Starting at 1 keeps a leading separator from producing an empty prefix. For C:\A\B this
    // tries C: and C:\A, and then the whole path unless parentsOnly.
    for (uint32_t i = 1; i < length; ++i) {
        if (!IsSeparator(chars[i]))
            continue;
        lastSeparator = static_cast<int32_t>(i);
        // Failures, such as a directory that is there already, are expected.
        CreateDirectoryW(path.Left(static_cast<int32_t>(i)).GetData(), nullptr);
    }
    if (!parentsOnly) {
        CreateDirectoryW(chars, nullptr);
        return Exists(path);
    }
    // No separator after the first character means there is no parent to check, as with
    // "nofolder".
    if (lastSeparator < 0)
        return true;
    // The parent is the prefix before the last separator; for P\Q\leaf.txt that is P\Q.
    return Exists(path.Left(lastSeparator));
}

}  // namespace TS
