#pragma once
// The process-wide tracer: leveled printf-style trace operations writing to a narrow
// and a wide stream. The streams go to the system debugger by default, to UDP
// datagrams once a port is set, or to a console window once one is attached. The
// program's start-up picks the channel from its command line; the tracer has no lock
// and is driven from the user-interface thread.
#include <cstdarg>
#include <cstdint>
#include <ostream>
#include <string>

#include "Utilities/Debug/DebugStream.h"

namespace TS {

class DebugTracer : private IDebugTarget {
public:
    explicit DebugTracer(IDebugOutput& output = SystemDebugOutput());
    ~DebugTracer();
    DebugTracer(const DebugTracer&) = delete;
    DebugTracer& operator=(const DebugTracer&) = delete;

    // Nothing is written when level is above the threshold (1 at start).
    virtual void Trace(int level, const wchar_t* format, ...);
    virtual void Trace(int level, const char* format, ...);
    virtual void TraceLine(int level, const wchar_t* format, ...);
    virtual void TraceLine(int level, const char* format, ...);

    // Opens a console window (500 lines) for the process and writes to its standard
    // error from then on.
    void AttachConsole();
    // host (copied when not null) and port; a port above 0 sends every later flush
    // of the debug streams as a datagram.
    void SetUdpTarget(const char* host, int32_t port);

    const std::string& GetHost() const override { return m_Host; }
    int32_t GetPort() const override { return m_Port; }
    int32_t GetLevelThreshold() const { return m_LevelThreshold; }
    void SetLevelThreshold(int32_t level) { m_LevelThreshold = level; }
    std::ostream& GetNarrowOutput() const { return *m_NarrowOutput; }
    std::wostream& GetWideOutput() const { return *m_WideOutput; }

private:
    void Write(std::ostream& out, bool line, const char* format, va_list args);
    void Write(std::wostream& out, bool line, const wchar_t* format, va_list args);

    basic_dostream<char> m_NarrowDebugStream;
    basic_dostream<wchar_t> m_WideDebugStream;
    std::ostream* m_NarrowOutput;
    std::wostream* m_WideOutput;
    std::string m_Host;
    int32_t m_Port;
    int32_t m_LevelThreshold;
};

// The one tracer of the process, built on first use.
DebugTracer& GetDebugTracer();

}  // namespace TS
