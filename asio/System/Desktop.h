#pragma once
// What the ASIO driver does on the user's desktop: a message box, the search for
// the control panel's window and raising it, and starting the control panel. One
// place, so that tests stand in for it and nothing blocks or starts a program.
#include <windows.h>

#include <string>

namespace sorrel {

class IDesktop {
public:
    // A message box without owner, OK button only.
    virtual void ShowMessage(const char* caption, const char* text) = 0;
    // A top-level window of the class (any title), or null.
    virtual HWND FindWindowOfClass(const char* className) = 0;
    // Shows the window and brings it to the foreground.
    virtual void RaiseWindow(HWND window) = 0;
    // Starts the program at this full path, with its quoted path as the whole
    // command line; true when it started.
    virtual bool StartProgram(const char* path) = 0;

protected:
    ~IDesktop() = default;
};

// The desktop in use: the system's, or the one a test installed.
IDesktop& Desktop();
// Installs a stand-in (null: the system's again). For tests.
void SetDesktop(IDesktop* desktop);

// The command line that starts `path` and nothing else: the path in quotes, so
// that a space in a folder name cannot make another program run. Empty when the
// path itself holds a quote (no file name can).
std::string QuotedCommandLine(const char* path);

}  // namespace sorrel
