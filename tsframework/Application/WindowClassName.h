#pragma once
// The application's window class, "{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}_ControlPanel":
// the main window is created with it, the single-instance mutex is named after it,
// a second instance finds the first one's window by it, and the main window's
// placement is stored in a profile section of that name.

namespace TS {

// The class identifier text that the class name and the settings folders are built from.
constexpr const wchar_t* kApplicationClassId = L"{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}";

// Builds the name once (on the first call) and makes it the application's; the
// text lives until the process ends.
const wchar_t* StoreApplicationWindowClassName();
// The stored name; null until StoreApplicationWindowClassName.
const wchar_t* GetApplicationWindowClassName();

}  // namespace TS
