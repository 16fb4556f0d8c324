/*
 * Reads a module's version block into memory, picks one translation from its table, and answers
 * string queries against that block. Every system call goes through the replaceable table, and
 * each failed read step throws with its own code.
 */
#include "Application/Version.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "Application/ErrorText.h"
#include "Application/SystemCalls.h"
#include "Exceptions/Exception.h"

namespace TS {
namespace {

constexpr uint16_t kPrimaryLanguageMask = 0x3FF;
constexpr uint16_t kEnglish = 9;

// The error text for code becomes the message; line is only the number the message shows after
// "Line".
[[noreturn]] void ThrowVersionError(int code, int line) {
    const std::string text = GetErrorText(code).ToUtf8().GetData();
    throw Exception<std::runtime_error>(
        ExceptionText("Runtime Error", {text}, "TS::Version::Version", "application\\Version", line));
}

}  // namespace

// Each wanted language is tried against the whole table before the next one, so a user match
// anywhere beats a system match earlier in the table: user 0x0809 masks to 9 and picks the first
// entry whose low bits are 9.
size_t Version::ChooseTranslation(const VersionTranslation* entries, size_t count, LANGID user, LANGID system) {
    for (uint16_t wanted : {static_cast<uint16_t>(user & kPrimaryLanguageMask),
                            static_cast<uint16_t>(system & kPrimaryLanguageMask), kEnglish}) {
        for (size_t i = 0; i < count; ++i)
            if ((entries[i].m_Language & kPrimaryLanguageMask) == wanted)
                return i;
    }
    return 0;
}

Version::Version(HMODULE module) : m_Translation(nullptr) {
    const SystemCalls& calls = GetSystemCalls();
    wchar_t path[MAX_PATH];
    const DWORD length = calls.m_GetModuleFileName(module, path, MAX_PATH);
    if (length == 0)
        ThrowVersionError(903, 150);
    // The bare file name: the search for it starts in the program's own folder.
    const std::wstring full(path, length < MAX_PATH ? length : MAX_PATH - 1);
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // text.
    const std::wstring file = full.substr(full.find_last_of(L'\\') + 1);

    DWORD handle = 0;
    const DWORD size = calls.m_GetFileVersionInfoSize(file.c_str(), &handle);
    if (size == 0)
        ThrowVersionError(902, 145);
    m_Block.reset(new (std::nothrow) uint8_t[size]);
    if (!m_Block)
        throw ExceptionNoMsg<std::bad_alloc>();
    if (!calls.m_GetFileVersionInfo(file.c_str(), handle, size, m_Block.get()))
        ThrowVersionError(901, 135);

    void* table = nullptr;
    UINT tableLength = 0;
    if (!calls.m_VerQueryValue(m_Block.get(), L"\\VarFileInfo\\Translation", &table, &tableLength))
        ThrowVersionError(900, 130);
    // The table length is in bytes: 8 bytes hold 2 four-byte entries. A null table counts as none.
    const size_t count = table != nullptr ? tableLength / sizeof(VersionTranslation) : 0;
    if (count == 0)
        return;  // nothing to choose: every value reads as missing
    const auto* entries = static_cast<const VersionTranslation*>(table);
    m_Translation = entries + ChooseTranslation(entries, count, GetUserDefaultLangID(), GetSystemDefaultLangID());
}

Version::~Version() = default;

StringT<wchar_t, char> Version::GetStringFileInfo(const char* name) const {
    if (!m_Block || m_Translation == nullptr || name == nullptr)
        return StringT<wchar_t, char>();
    char narrow[512];
    // Language and code page are written as four hex digits each, so 0x0409 and 1200 give
    // "040904b0". A name too long for 512 characters is cut.
    std::snprintf(narrow, sizeof narrow, "\\StringFileInfo\\%04x%04x\\%s", m_Translation->m_Language,
                  m_Translation->m_CodePage, name);
    const StringT<wchar_t, char> path(narrow);
    void* value = nullptr;
    UINT length = 0;
    if (!GetSystemCalls().m_VerQueryValue(m_Block.get(), path.GetData(), &value, &length) || value == nullptr)
        return StringT<wchar_t, char>();
    StringT<wchar_t, char> text;
    text.AssignChars(static_cast<const wchar_t*>(value), length);
    return text;
}

StringT<wchar_t, char> Version::GetCompanyName() const {
    return GetStringFileInfo("CompanyName");
}

StringT<wchar_t, char> Version::GetProductName() const {
    return GetStringFileInfo("ProductName");
}

StringT<wchar_t, char> Version::GetProductVersion() const {
    return GetStringFileInfo("ProductVersion");
}

}  // namespace TS
