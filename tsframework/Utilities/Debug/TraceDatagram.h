#pragma once
// The UDP side of the debug channel: trace text sent as datagrams. The destination is
// fixed by the first send and kept for the life of the sender.
#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace TS {

// A host name looked up: the first IPv4 address in dotted form, or empty when the
// name does not resolve. Never waits longer than a short bound.
using HostResolver = std::string (*)(const char* name);

std::string ResolveHostBounded(const char* name);

// lookup (name) run on a thread of its own; empty when it has not answered within
// bound. A lookup given up on finishes on its own later.
std::string ResolveHostWithin(const char* name, HostResolver lookup, std::chrono::milliseconds bound);

// The system's name lookup, unbounded: the first IPv4 address of name, or empty.
std::string LookUpHost(const char* name);

class TraceDatagramSender {
public:
    explicit TraceDatagramSender(HostResolver resolve = &ResolveHostBounded);
    ~TraceDatagramSender();
    TraceDatagramSender(const TraceDatagramSender&) = delete;
    TraceDatagramSender& operator=(const TraceDatagramSender&) = delete;

    // Sends text (without its terminator) to the destination; the first call picks
    // the destination: host by name, else this computer's name, else 127.0.0.1, and
    // announces itself with three datagrams. Empty texts and send errors are dropped.
    // A port outside 1 .. 65535 names no destination: nothing is sent.
    void Send(const char* host, int32_t port, const char* text);

    bool HasSocket() const { return m_Socket != INVALID_SOCKET; }
    const std::string& GetDestinationText() const { return m_DestinationText; }

private:
    void SendBytes(const char* text);

    HostResolver m_Resolve;
    bool m_Started;
    SOCKET m_Socket;
    sockaddr_in m_Destination;
    std::string m_DestinationText;
};

// Through the one process-wide sender, which is never closed.
void SendTraceDatagram(const char* host, int32_t port, const char* text);

}  // namespace TS
