#include "Utilities/Debug/DebugTracer.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <vector>

namespace TS {

namespace {

// A standard stream re-opened on the console, in text mode and unbuffered. A window
// program's streams may have no descriptor to re-open; such a stream is given one
// over the console handle instead.
void ReopenOnConsole(FILE* stream, const char* device, const char* mode) {
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, device, mode, stream) != 0 || !reopened || _fileno(stream) < 0) {
        HANDLE handle = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        const int descriptor =
            handle == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_TEXT);
        FILE* opened = descriptor < 0 ? nullptr : _fdopen(descriptor, mode);
        if (!opened)
            return;
        *stream = *opened;  // the run-time library's streams are plain records
    }
    setvbuf(stream, nullptr, _IONBF, 0);
}

}  // namespace

DebugTracer::DebugTracer(IDebugOutput& output)
    : m_NarrowDebugStream(*this, output),
      m_WideDebugStream(*this, output),
      m_NarrowOutput(&m_NarrowDebugStream),
      m_WideOutput(&m_WideDebugStream),
      m_Port(-1),
      m_LevelThreshold(1) {}

DebugTracer::~DebugTracer() {
    // Pending text leaves while the host and port are still there to read.
    m_NarrowDebugStream.flush();
    m_WideDebugStream.flush();
}

void DebugTracer::Write(std::ostream& out, bool line, const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = _vscprintf(format, measure);
    va_end(measure);
    if (length < 0)
        return;
    std::vector<char> text(static_cast<size_t>(length) + 1);
    _vsnprintf(text.data(), text.size(), format, args);
    text[static_cast<size_t>(length)] = 0;
    out.write(text.data(), length);
    if (line)
        out << "\n";
    out.flush();
}

void DebugTracer::Write(std::wostream& out, bool line, const wchar_t* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    // The C run-time's own formatter: %s in a wide format takes a wide string.
    const int length = _vscwprintf(format, measure);
    va_end(measure);
    if (length < 0)
        return;
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1);
    _vsnwprintf(text.data(), text.size(), format, args);
    text[static_cast<size_t>(length)] = 0;
    out.write(text.data(), length);
    if (line)
        out << L"\n";
    out.flush();
}

void DebugTracer::Trace(int level, const wchar_t* format, ...) {
    if (level > m_LevelThreshold || !format)
        return;
    va_list args;
    va_start(args, format);
    Write(*m_WideOutput, false, format, args);
    va_end(args);
}

void DebugTracer::Trace(int level, const char* format, ...) {
    if (level > m_LevelThreshold || !format)
        return;
    va_list args;
    va_start(args, format);
    Write(*m_NarrowOutput, false, format, args);
    va_end(args);
}

void DebugTracer::TraceLine(int level, const wchar_t* format, ...) {
    if (level > m_LevelThreshold || !format)
        return;
    va_list args;
    va_start(args, format);
    Write(*m_WideOutput, true, format, args);
    va_end(args);
}

void DebugTracer::TraceLine(int level, const char* format, ...) {
    if (level > m_LevelThreshold || !format)
        return;
    va_list args;
    va_start(args, format);
    Write(*m_NarrowOutput, true, format, args);
    va_end(args);
}

void DebugTracer::AttachConsole() {
    // The console functions' results are not looked at: without a console the
    // tracer writes to a standard error that goes nowhere.
    AllocConsole();
    // The console's own screen buffer, whatever the inherited standard handles are.
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen, &info)) {
        COORD size = info.dwSize;
        size.Y = 500;
        SetConsoleScreenBufferSize(screen, size);
    }
    if (screen != INVALID_HANDLE_VALUE)
        CloseHandle(screen);
    ReopenOnConsole(stdout, "CONOUT$", "w");
    ReopenOnConsole(stdin, "CONIN$", "r");
    ReopenOnConsole(stderr, "CONOUT$", "w");
    std::ios::sync_with_stdio(true);
    std::cout.clear();
    std::cin.clear();
    std::cerr.clear();
    std::wcout.clear();
    std::wcin.clear();
    std::wcerr.clear();
    m_NarrowOutput = &std::cerr;
    m_WideOutput = &std::wcerr;
}

void DebugTracer::SetUdpTarget(const char* host, int32_t port) {
    if (host)
        m_Host = host;
    m_Port = port;
}

DebugTracer& GetDebugTracer() {
    static DebugTracer tracer;
    return tracer;
}

}  // namespace TS
