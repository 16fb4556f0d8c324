#include "UI/Common/ViewHost.h"

#include "Application/FrameworkApp.h"

namespace TS {

IViewHost* FindViewHost(LControl& control) {
    const RCPtr<LControl> top = control.GetTopLevelControl();
    return top ? dynamic_cast<IViewHost*>(top.Get()) : nullptr;
}

StringT<wchar_t, char> GetAppString(const wchar_t* identifier) {
    StringT<wchar_t, char> text;
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    if (application == nullptr || !application->GetApplicationStringTable())
        return text;
    if (!application->GetApplicationStringTable()->GetString(identifier, text))
        text = StringT<wchar_t, char>();
    return text;
}

int ShowMessageBox(const StringT<wchar_t, char>& caption, const StringT<wchar_t, char>& text, UINT flags) {
    LFrameworkApp* application = LFrameworkApp::GetInstance();
    return application != nullptr ? application->MessageBox(text, caption, flags) : 0;
}

}  // namespace TS
