// Started by the tracer's tests: attaches the process tracer to a new console and
// answers with its exit code, since the console takes over its standard streams.
// Built as a window program, as the control panel is, so it starts without a console.
#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

#include "Utilities/Debug/DebugTracer.h"

int main() {
    TS::DebugTracer& tracer = TS::GetDebugTracer();
    tracer.AttachConsole();
    if (&tracer.GetNarrowOutput() != &std::cerr || &tracer.GetWideOutput() != &std::wcerr)
        return 1;
    HANDLE error = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
    if (error == INVALID_HANDLE_VALUE || GetFileType(error) != FILE_TYPE_CHAR)
        return 2;
    // Some consoles do not report their size; one that does must have 500 lines.
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(screen, &info) && info.dwSize.Y != 500)
        return 3;
    return 0;
}
