#pragma once
// What the views and panels of the window need of the running program: its texts,
// its message box and its parameter engine. The application class implements
// IPanelApplication; the views reach it through the framework's running
// application, so they depend on nothing above them. User-interface thread only.
#include <windows.h>

#include "ObjectBase/RCPtr.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LRootModuleEngine;

// The part of the application class that the views use.
class IPanelApplication {
public:
    // The engine the application created at start-up; null before and when none could be made.
    virtual RCPtr<LRootModuleEngine> GetRootModuleEngine() const = 0;

protected:
    ~IPanelApplication() = default;
};

// The running application as the views see it; null without one (or when the
// running application is not the panel's).
IPanelApplication* GetPanelApplication();
// The running panel application's engine; null without one.
RCPtr<LRootModuleEngine> GetPanelEngine();

// The text of the identifier in the application's own string table ("|" and the
// application's name); empty when the identifier or the table is missing.
StringT<wchar_t, char> GetAppString(const wchar_t* identifier);
// The application's message box (owned by the active root window) with Win32
// message-box flags; its result, or 0 without a running application.
int ShowMessageBox(const StringT<wchar_t, char>& caption, const StringT<wchar_t, char>& text, UINT flags);

}  // namespace TS
