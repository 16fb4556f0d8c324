#pragma once
// The string values of a module's version resource ("CompanyName", "ProductName",
// "ProductVersion"), in the translation that suits the user. The application builds
// one per question, so the resource is read afresh every time.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Utilities/Storage/StringT.h"

namespace TS {

// One entry of a version resource's translation table.
struct VersionTranslation {
    uint16_t m_Language;
    uint16_t m_CodePage;
};
static_assert(sizeof(VersionTranslation) == 4, "the resource's layout: language, then code page");

class Version {
public:
    // Reads the module's version information. Throws the runtime error with the
    // application's error text for 903 (no module path), 902 (no version
    // information), 901 (unreadable) or 900 (no translation table); an exhausted
    // heap throws "bad allocation".
    explicit Version(HMODULE module);
    ~Version();
    Version(const Version&) = delete;
    Version& operator=(const Version&) = delete;

    StringT<wchar_t, char> GetCompanyName() const;
    StringT<wchar_t, char> GetProductName() const;
    StringT<wchar_t, char> GetProductVersion() const;
    // The value of the chosen translation; empty when it has none.
    StringT<wchar_t, char> GetStringFileInfo(const char* name) const;

    // The entry whose primary language (low 10 bits) is the user's, else the
    // system's, else English, else the first; count must not be 0.
    static size_t ChooseTranslation(const VersionTranslation* entries, size_t count, LANGID user, LANGID system);

private:
    std::unique_ptr<uint8_t[]> m_Block;
    const VersionTranslation* m_Translation;  // into m_Block; null when the table is empty
};

}  // namespace TS
