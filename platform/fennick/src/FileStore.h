#pragma once
// The library's file system calls: whole-file reads and replacing writes.
#include "SettingsDocument.h"

#include <string>

namespace fennick {

// A UTF-8 path as Windows wants it; false for text that is not UTF-8.
bool WidePath(const char* utf8, std::wstring& path);

// The name under which two spellings of one file meet (full, upper case).
std::wstring FileIdentity(const std::wstring& path);

// Ok with the bytes, or with nothing and exists false when there is no such file.
Result ReadWholeFile(const std::wstring& path, std::string& content, bool& exists);

// Writes a temporary file beside it and moves it over the file, so a failed write
// leaves the old contents.
Result ReplaceWholeFile(const std::wstring& path, const std::string& content);

// Moves a file that cannot be read out of the way beside it. The three newest such
// files are kept, oldest first, as "<name>.damaged", "<name>.damaged-2" and
// "<name>.damaged-3": once all three are taken the oldest goes. ErrorFile only when
// the file itself cannot be moved.
Result SetAside(const std::wstring& path, std::wstring& aside);

// A line for whoever watches the process's debug output.
void Trace(const std::wstring& text);

}  // namespace fennick
