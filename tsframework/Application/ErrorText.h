#pragma once
// The numbered error texts of the application ("Error ID 902").
#include "Utilities/Storage/StringT.h"

namespace TS {

class LStringTable;

// The running application's framework text "EXCEPTION_ID" with the code in place of
// its "%d"; without an application, a framework table or that text, the built-in
// start-up text with the code. The code is put in as text: a table's text is never
// used as a format.
StringT<wchar_t, char> GetErrorText(int code);
// The same with a given framework table (may be null).
StringT<wchar_t, char> GetErrorText(int code, const LStringTable* frameworkTable);

}  // namespace TS
