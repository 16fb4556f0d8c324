#pragma once
// The few system calls of the application core that would block a test, reach
// outside the process or cannot be made to fail on purpose: message boxes, shell
// opens, window-class registration and the version-resource reads. Each goes
// through this table, which tests replace entry by entry; the program keeps the
// system's own functions. User-interface thread only.
#include <windows.h>

namespace TS {

struct SystemCalls {
    int(WINAPI* m_MessageBox)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
    HINSTANCE(WINAPI* m_ShellExecute)
    (HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show);
    ATOM(WINAPI* m_RegisterClass)(const WNDCLASSW* windowClass);
    DWORD(WINAPI* m_GetModuleFileName)(HMODULE module, LPWSTR path, DWORD size);
    DWORD(WINAPI* m_GetFileVersionInfoSize)(LPCWSTR file, LPDWORD handle);
    BOOL(WINAPI* m_GetFileVersionInfo)(LPCWSTR file, DWORD handle, DWORD size, LPVOID data);
    BOOL(WINAPI* m_VerQueryValue)(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);
};

// The table in use; changes apply to every later call.
SystemCalls& GetSystemCalls();
// The system's own functions.
SystemCalls DefaultSystemCalls();

// Replaces the table while it lives (tests).
class ScopedSystemCalls {
public:
    explicit ScopedSystemCalls(const SystemCalls& calls) : m_Saved(GetSystemCalls()) { GetSystemCalls() = calls; }
    ~ScopedSystemCalls() { GetSystemCalls() = m_Saved; }
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

private:
    SystemCalls m_Saved;
};

}  // namespace TS
