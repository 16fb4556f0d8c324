/*
 * Routes the driver's desktop actions through a replaceable IDesktop. By default this is a system
 * implementation that calls the Win32 message box, window search, show-and-foreground and process
 * creation functions; SetDesktop can install another. QuotedCommandLine builds the only command
 * line that StartProgram uses.
 */
#include "System/Desktop.h"

#include <cstring>
#include <vector>

namespace sorrel {
namespace {

class SystemDesktop final : public IDesktop {
public:
    void ShowMessage(const char* caption, const char* text) override { MessageBoxA(nullptr, text, caption, MB_OK); }
    HWND FindWindowOfClass(const char* className) override { return FindWindowA(className, nullptr); }
    void RaiseWindow(HWND window) override {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
    }
    bool StartProgram(const char* path) override {
        std::string commandLine = QuotedCommandLine(path);
        if (commandLine.empty()) {
            return false;
        }
        // CreateProcessA takes a non-const command line, so the quoted string is copied into a
        // zero-terminated buffer.
        std::vector<char> writable(commandLine.begin(), commandLine.end());
        writable.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION process = {};
        // The program is named by its full path, never searched for.
        if (!CreateProcessA(path, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            return false;
        }
        // Both handles are closed at once, because the program is only started, not waited for.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    }
};

SystemDesktop g_SystemDesktop;
IDesktop* g_Desktop = &g_SystemDesktop;

}  // namespace

IDesktop& Desktop() {
    return *g_Desktop;
}

void SetDesktop(IDesktop* desktop) {
    // Null puts the system desktop back, so Desktop() never dereferences null.
    g_Desktop = desktop != nullptr ? desktop : &g_SystemDesktop;
}

std::string QuotedCommandLine(const char* path) {
    if (path == nullptr || *path == '\0' || std::strchr(path, '"') != nullptr) {
        return std::string();
    }
    return std::string("\"") + path + "\"";
}

}  // namespace sorrel
