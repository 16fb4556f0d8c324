#pragma once
// Scripted documents for tests and the entry test program: while any is scripted,
// every control factory reads its documents ("::APP_SKINS", a file path, ...) from
// the script instead of the program's resources and files; a name that is not
// scripted cannot be read.
#include <string>

#include "Utilities/Storage/StringT.h"

namespace TS {
namespace fake {

// The document's bytes as a file or resource would hold them.
void SetDocument(const StringT<wchar_t, char>& name, const std::string& bytes);
// Forgets the script: factories read the program's resources and files again.
void ClearDocuments();

// Makes the registration of that class name fail (E_FAIL); an empty name: none fails.
void SetFailingRegistration(const StringT<wchar_t, char>& className);

// A string-table document of one table with English texts (locale 9), in UTF-8.
std::string StringTableDocument(const wchar_t* table,
                                std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> entries);

}  // namespace fake
}  // namespace TS
