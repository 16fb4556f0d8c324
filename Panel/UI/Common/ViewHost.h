#pragma once
// What the device view and its panels need from outside their own subtree. The
// window's root control (the main control) implements IViewHost: it passes the
// user's choices on to the engine and reads the engine's values. Texts and message
// boxes come from the running application.
#include <windows.h>

#include <cstdint>

#include "ControlBase/Control.h"
#include "Utilities/Storage/StringT.h"
#include "Variant/Variant.h"

namespace TS {

class IViewHost {
public:
    // A value the user chose, by identifier (the root module's first identifier plus
    // the parameter's offset).
    virtual int OnParamValueChanged(int32_t id, const Variant& value) = 0;
    // The engine's present value of the parameter at that offset; empty without an engine.
    virtual Variant GetEngineParamValue(int32_t offset) = 0;

protected:
    ~IViewHost() = default;
};

// The top-level control of the control's tree, when it is a host; else null.
IViewHost* FindViewHost(LControl& control);

// The text of the identifier in the application's own string table ("|" and the
// application's name, from the application's control factory); empty when the
// identifier is missing or there is no factory.
StringT<wchar_t, char> GetAppString(const wchar_t* identifier);

// The application's message box (owned by the active root window); its result, or 0
// without an application.
int ShowMessageBox(const StringT<wchar_t, char>& caption, const StringT<wchar_t, char>& text, UINT flags);

}  // namespace TS
