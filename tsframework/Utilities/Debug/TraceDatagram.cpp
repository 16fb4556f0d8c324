#include "Utilities/Debug/TraceDatagram.h"

#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace TS {

namespace {

// A name lookup may wait on a slow or absent name server; the tracer falls back
// rather than hold up the program for it.
constexpr auto kLookupBound = std::chrono::milliseconds(1500);

// Shared by the waiting caller and the lookup thread under m_Lock. m_Finished lets the wait tell a
// real answer from a spurious wake.
struct Lookup {
    std::mutex m_Lock;
    std::condition_variable m_Done;
    bool m_Finished = false;
    std::string m_Address;
};

void StartSockets() {
    // A static local's initializer runs once, even with concurrent callers, so WSAStartup is
    // called only once. Its result is not used.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

}  // namespace

std::string LookUpHost(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Asking only for IPv4 means the first AF_INET entry is taken.
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return {};
    std::string text;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr)
            continue;
        char dotted[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, const_cast<in_addr*>(&address->sin_addr), dotted, sizeof dotted))
            text = dotted;
        // Stops at the first IPv4 entry even if inet_ntop fails, in which case the result is
        // empty.
        break;
    }
    freeaddrinfo(found);
    return text;
}

std::string ResolveHostBounded(const char* name) {
    StartSockets();
    return ResolveHostWithin(name, &LookUpHost, kLookupBound);
}

std::string ResolveHostWithin(const char* name, HostResolver lookup, std::chrono::milliseconds bound) {
    // A null or empty name returns empty without starting a thread.
    if (!name || !*name)
        return {};
    auto state = std::make_shared<Lookup>();
    // A copy, because the thread may still run after the caller's string is gone.
    std::string copy(name);
    try {
        // The thread owns its share of the state, so it may outlive a lookup that
        // is given up on.
        std::thread([state, copy, lookup] {
            std::string address = lookup(copy.c_str());
            std::lock_guard<std::mutex> hold(state->m_Lock);
            state->m_Address = address;
            state->m_Finished = true;
            state->m_Done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    std::unique_lock<std::mutex> hold(state->m_Lock);
    // On timeout the caller returns empty. The thread keeps its share of the state and finishes
    // into that.
    if (!state->m_Done.wait_for(hold, bound, [&] { return state->m_Finished; }))
        return {};
    return state->m_Address;
}

TraceDatagramSender::TraceDatagramSender(HostResolver resolve)
    : m_Resolve(resolve), m_Started(false), m_Socket(INVALID_SOCKET), m_Destination{} {}

TraceDatagramSender::~TraceDatagramSender() {
    if (m_Socket != INVALID_SOCKET)
        closesocket(m_Socket);
}

void TraceDatagramSender::Send(const char* host, int32_t port, const char* text) {
    // The port is checked, and the destination chosen, only while there is no socket. Once a
    // socket is open, host and port are ignored.
    if (m_Socket == INVALID_SOCKET) {
        if (port <= 0 || port > 65535)
            return;
        if (!m_Started) {
            StartSockets();
            std::string address = host ? m_Resolve(host) : std::string();
            if (address.empty()) {
                char name[65] = {};
                // Passing 64 into a zeroed 65-byte buffer keeps a terminator even for a name of
                // full length.
                if (gethostname(name, sizeof name - 1) == 0)
                    address = m_Resolve(name);
            }
            m_DestinationText = address.empty() ? "127.0.0.1" : address;
            m_Destination = sockaddr_in{};
            m_Destination.sin_family = AF_INET;
            m_Destination.sin_port = htons(static_cast<u_short>(port));
            inet_pton(AF_INET, m_DestinationText.c_str(), &m_Destination.sin_addr);
            m_Started = true;
        }
        m_Socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (m_Socket == INVALID_SOCKET) {
            // A failed socket clears m_Started, so the next send resolves the destination again.
            m_Started = false;  // set up again at the next send
            return;
        }
        SendBytes("*** APPLICATION Launched on ");
        SendBytes(m_DestinationText.c_str());
        SendBytes("***\n");
    }
    // An empty first text still sends the announcement, then nothing for itself.
    SendBytes(text);
}

void TraceDatagramSender::SendBytes(const char* text) {
    // Null and empty texts are dropped, so empty strings never become zero-length datagrams.
    if (!text || !*text)
        return;
    const size_t length = std::strlen(text);
    // Errors are read and dropped: the trace text is lost, the program goes on.
    if (sendto(m_Socket, text, static_cast<int>(length), 0, reinterpret_cast<const sockaddr*>(&m_Destination),
               sizeof m_Destination) == SOCKET_ERROR)
        WSAGetLastError();
}

void SendTraceDatagram(const char* host, int32_t port, const char* text) {
    // Never destroyed: flushes during the program's end still find it.
    static TraceDatagramSender* const sender = new TraceDatagramSender();
    sender->Send(host, port, text);
}

}  // namespace TS
