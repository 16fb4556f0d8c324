/*
 * Supplies the system-backed output and the two Deliver specializations that basic_debugbuf::sync
 * calls with its pending text. A port of 0 or below sends that text to the debugger and any other
 * port sends it as a datagram, with wide text first converted to UTF-8.
 */
#include "Utilities/Debug/DebugStream.h"

#include <windows.h>

#include "Utilities/Debug/TraceDatagram.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

namespace {

class SystemOutput : public IDebugOutput {
public:
    void ToDebugger(const char* text) override { OutputDebugStringA(text); }
    void ToDebugger(const wchar_t* text) override { OutputDebugStringW(text); }
    void ToDatagram(const char* host, int32_t port, const char* text) override { SendTraceDatagram(host, port, text); }
};

// An empty host is passed as null, the datagram sender's form for no host.
const char* HostOrNull(const std::string& host) {
    return host.empty() ? nullptr : host.c_str();
}

}  // namespace

IDebugOutput& SystemDebugOutput() {
    // Built on the first call and shared by every caller.
    static SystemOutput output;
    return output;
}

template <>
void basic_debugbuf<char>::Deliver(const char* text) {
    if (m_Target.GetPort() <= 0)
        m_Output.ToDebugger(text);
    else
        m_Output.ToDatagram(HostOrNull(m_Target.GetHost()), m_Target.GetPort(), text);
}

template <>
void basic_debugbuf<wchar_t>::Deliver(const wchar_t* text) {
    if (m_Target.GetPort() <= 0) {
        m_Output.ToDebugger(text);
        return;
    }
    StringT<char, wchar_t> utf8;
    utf8.ConvertFromWide(text, -1);
    m_Output.ToDatagram(HostOrNull(m_Target.GetHost()), m_Target.GetPort(), utf8.GetData());
}

}  // namespace TS
