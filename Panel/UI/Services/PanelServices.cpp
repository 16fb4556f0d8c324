/*
 * Implements the helpers the views use to reach the running application. Each one starts from the
 * framework's single running instance and returns an empty result (null, an empty string or 0)
 * when that instance is absent, so callers need no checks of their own.
 */
#include "Services/PanelServices.h"

#include "Application/FrameworkApp.h"
#include "Engine/RootModuleEngine.h"

namespace TS {

IPanelApplication* GetPanelApplication() {
    // dynamic_cast turns a null instance into null, and it also gives null when the running
    // application does not implement IPanelApplication.
    return dynamic_cast<IPanelApplication*>(LFrameworkApp::GetInstance());
}

RCPtr<LRootModuleEngine> GetPanelEngine() {
    IPanelApplication* application = GetPanelApplication();
    return application != nullptr ? application->GetRootModuleEngine() : RCPtr<LRootModuleEngine>();
}

StringT<wchar_t, char> GetAppString(const wchar_t* identifier) {
    StringT<wchar_t, char> text;
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    // On any failure a fresh empty string is returned, so nothing that GetString may have left in
    // text reaches the caller.
    if (application == nullptr || !application->GetApplicationStringTable() ||
        !application->GetApplicationStringTable()->GetString(identifier, text))
        return StringT<wchar_t, char>();
    return text;
}

int ShowMessageBox(const StringT<wchar_t, char>& caption, const StringT<wchar_t, char>& text, UINT flags) {
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    return application != nullptr ? application->MessageBox(text, caption, flags) : 0;
}

}  // namespace TS
