/*
 * Helpers that reach outside a control's subtree: the hosting root control, the application's
 * string table and its message box. Each returns null, empty or 0 when its source is absent.
 */
#include "UI/Common/ViewHost.h"

#include "Application/FrameworkApp.h"

namespace TS {

IViewHost* FindViewHost(LControl& control) {
    const RCPtr<LControl> top = control.GetTopLevelControl();
    // A top-level control that is not an IViewHost gives null.
    return top ? dynamic_cast<IViewHost*>(top.Get()) : nullptr;
}

StringT<wchar_t, char> GetAppString(const wchar_t* identifier) {
    StringT<wchar_t, char> text;
    // The factory the application's controls take their tables from holds the table.
    LControlFactory* factory = LControlFactory::GetApplicationFactory();
    const RCPtr<LStringTable> table = factory != nullptr ? factory->GetApplicationStringTable() : RCPtr<LStringTable>();
    // A failed lookup can leave partial output, so the text is reset to empty.
    if (!table || !table->GetString(identifier, text))
        text = StringT<wchar_t, char>();
    return text;
}

int ShowMessageBox(const StringT<wchar_t, char>& caption, const StringT<wchar_t, char>& text, UINT flags) {
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    // Note that MessageBox takes the text before the caption.
    return application != nullptr ? application->MessageBox(text, caption, flags) : 0;
}

}  // namespace TS
