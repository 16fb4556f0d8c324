#pragma once
// Path helpers for the application's folders, skins and settings files. They never
// throw: failures are answered with E_FAIL, E_NOTIMPL or false.
#include "Exceptions/ResultCodes.h"
#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

// 1 when path is a directory; E_FAIL when it exists as something else; otherwise
// every missing directory along it is created: 0, or E_FAIL when it still is not there.
TSRESULT EnsureDirectory(const StringT<wchar_t, char>& path);

// path exists and is not a directory.
bool FileExists(const StringT<wchar_t, char>& path);

// The long form of path; empty when it cannot be had.
StringT<wchar_t, char> GetLongPath(const StringT<wchar_t, char>& path);

// folder + "\" + name of every file (not directory) matching pattern in folder, in
// the system's order; the array is emptied first. The count, E_NOTIMPL when folder is
// not a directory, E_FAIL when the listing breaks off.
TSRESULT EnumerateFiles(const StringT<wchar_t, char>& folder, const StringT<wchar_t, char>& pattern,
                        IArray<StringT<wchar_t, char>>& files);

// text with each of \ / : * ? " < > | & ; , ^ ( ) replaced by "_".
StringT<wchar_t, char> MakeValidFileName(const StringT<wchar_t, char>& text);

// Creates each directory before a "\" or "/" (after the first character), and the
// whole path unless parentsOnly. True when the path (parentsOnly: its parent) exists.
bool CreatePathDirectories(const StringT<wchar_t, char>& path, bool parentsOnly);

}  // namespace TS
