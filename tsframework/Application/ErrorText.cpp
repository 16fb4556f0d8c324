/*
 * Turns an error code into its message, from the framework table's format or the built-in start-up
 * text, with the code written in as decimal.
 */
#include "Application/ErrorText.h"

#include <string>

#include "Application/FrameworkApp.h"
#include "ControlBase/StringTable.h"

namespace TS {

StringT<wchar_t, char> GetErrorText(int code, const LStringTable* frameworkTable) {
    StringT<wchar_t, char> format(
        L"The application encountered problems during startup and will now close.  (Error code = %d)");
    if (frameworkTable != nullptr)
        frameworkTable->GetString(L"EXCEPTION_ID", format);
    std::wstring text(format.GetData());
    const size_t at = text.find(L"%d");
    // Only the first "%d" is replaced, e.g. code 902 gives "(Error code = 902)"; a format without
    // one comes back unchanged.
    if (at != std::wstring::npos)
        text.replace(at, 2, std::to_wstring(code));
    return StringT<wchar_t, char>(text.c_str());
}

StringT<wchar_t, char> GetErrorText(int code) {
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    RCPtr<LStringTable> table = application != nullptr ? application->GetFrameworkStringTable() : RCPtr<LStringTable>();
    return GetErrorText(code, table.Get());
}

}  // namespace TS
