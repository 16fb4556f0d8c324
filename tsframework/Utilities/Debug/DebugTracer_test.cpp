/*
 * Tests the debug tracer and the datagram sender. RecordingOutput captures the text the tracer
 * hands to the debugger and datagram calls, so the tests can check piece sizes, level filtering,
 * line endings and UTF-8 conversion. A loopback Receiver collects real datagrams to check the
 * three-part announcement and the host fallback, while fake resolvers record each name they are
 * asked for. A held lookup shows that a bounded resolve returns before its lookup has answered.
 * The console test runs a separate probe program detached and reads its exit code; ChildProcess
 * ends the probe, and what it started, if it hangs.
 */
#include "Utilities/Debug/DebugTracer.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <tlhelp32.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Utilities/Debug/TraceDatagram.h"

namespace TS {
namespace {

// Records where the debug buffers send their text.
struct RecordingOutput : IDebugOutput {
    void ToDebugger(const char* text) override { m_Narrow.push_back(text); }
    void ToDebugger(const wchar_t* text) override { m_Wide.push_back(text); }
    // A null host is recorded as "(none)", so a test can tell a null host from an empty one.
    void ToDatagram(const char* host, int32_t port, const char* text) override {
        m_Datagrams.push_back(text);
        m_Host = host ? host : "(none)";
        m_Port = port;
    }
    std::vector<std::string> m_Narrow;
    std::vector<std::wstring> m_Wide;
    std::vector<std::string> m_Datagrams;
    std::string m_Host;
    int32_t m_Port = 0;
};

// Compares lengths rather than texts, so a failure shows how the text was cut into pieces.
template <class S>
std::vector<size_t> Sizes(const std::vector<S>& texts) {
    std::vector<size_t> sizes;
    for (const S& text : texts)
        sizes.push_back(text.size());
    return sizes;
}

TEST(DebugTracer, LongTextLeavesIn1023CharacterPieces) {
    RecordingOutput output;
    {
        DebugTracer tracer(output);
        // 2500 characters leave as 1023 + 1023 + 454. The 2046 wide characters are exactly two
        // full pieces, with nothing left over.
        tracer.Trace(1, "%s", std::string(2500, 'n').c_str());
        tracer.Trace(1, L"%s", std::wstring(2046, L'w').c_str());
        EXPECT_EQ(Sizes(output.m_Narrow), (std::vector<size_t>{1023, 1023, 454}));
        EXPECT_EQ(Sizes(output.m_Wide), (std::vector<size_t>{1023, 1023}));

        output.m_Narrow.clear();
        // 1000 'a' and then 30 'b': the first piece fills at 1000 + 23 = 1023 and leaves. The
        // remaining 7 'b' stay pending.
        tracer.GetNarrowOutput() << std::string(1000, 'a');
        tracer.GetNarrowOutput() << std::string(30, 'b');
        EXPECT_EQ(Sizes(output.m_Narrow), (std::vector<size_t>{1023})) << "the second write fills the first piece";
        EXPECT_EQ(output.m_Narrow[0].substr(1000), std::string(23, 'b'));
        tracer.GetNarrowOutput().put('c');
    }
    // The pending 7 'b' plus the 'c' (8 characters) go out only from the tracer's destructor.
    EXPECT_EQ(output.m_Narrow.back(), std::string(7, 'b') + "c") << "pending text leaves when the tracer goes";
}

TEST(DebugTracer, LevelsFormatsAndLines) {
    RecordingOutput output;
    DebugTracer tracer(output);
    // Level 2 is above the threshold of 1 and is dropped. Levels 0 and 1 pass, and TraceLine adds
    // the "\n".
    tracer.Trace(2, "%d", 5);
    tracer.TraceLine(2, L"%d", 5);
    EXPECT_TRUE(output.m_Narrow.empty() && output.m_Wide.empty()) << "above the threshold of 1";
    tracer.TraceLine(0, "%s=%d", "rate", 48000);
    tracer.TraceLine(1, L"%s %c", L"wide", L'x');
    EXPECT_EQ(output.m_Narrow, (std::vector<std::string>{"rate=48000\n"}));
    EXPECT_EQ(output.m_Wide, (std::vector<std::wstring>{L"wide x\n"}));
    // Raising the threshold to 3 lets the same level-2 call through.
    tracer.SetLevelThreshold(3);
    tracer.Trace(2, "%s", "now");
    EXPECT_EQ(output.m_Narrow.back(), "now");
}

TEST(DebugTracer, PortSendsDatagramsWideTextAsUtf8) {
    RecordingOutput output;
    DebugTracer tracer(output);
    // A new tracer reports port -1, before any target is set.
    EXPECT_EQ(tracer.GetPort(), -1);
    tracer.SetUdpTarget(nullptr, 9000);
    // The wide text is converted and arrives as UTF-8 bytes in one datagram.
    tracer.Trace(1, L"%s", L"\u00e9t\u00e9");
    EXPECT_EQ(output.m_Datagrams, (std::vector<std::string>{"\xc3\xa9t\xc3\xa9"}));
    EXPECT_EQ(output.m_Host, "(none)");
    EXPECT_EQ(output.m_Port, 9000);
    tracer.SetUdpTarget("MYHOST", 9001);
    tracer.Trace(1, "x");
    EXPECT_EQ(output.m_Host, "MYHOST");
    tracer.SetUdpTarget(nullptr, 9002);
    tracer.Trace(1, "y");
    EXPECT_EQ(output.m_Host, "MYHOST") << "no host keeps the one set before";
    // Port 0 sends to the debugger again. "x" and "y" went as datagrams, so "z" is the only narrow
    // text.
    tracer.SetUdpTarget("", 0);
    tracer.Trace(1, "z");
    EXPECT_EQ(output.m_Narrow, (std::vector<std::string>{"z"})) << "port 0: back to the debugger";
}

// A UDP socket on the loopback address that collects what arrives.
class Receiver {
public:
    // The address is left with port 0, so bind picks a free port, which getsockname then reads
    // back.
    Receiver() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_Socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
        // A 3000 ms receive timeout, so Next returns "(none)" instead of blocking forever when a
        // datagram is missing.
        DWORD timeout = 3000;
        setsockopt(m_Socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    }
    ~Receiver() { closesocket(m_Socket); }

    // The next datagram, or "(none)" when nothing came.
    std::string Next() {
        char text[4096];
        // Each recv returns one datagram. A timeout gives SOCKET_ERROR, which is negative.
        const int got = recv(m_Socket, text, sizeof text, 0);
        return got < 0 ? "(none)" : std::string(text, static_cast<size_t>(got));
    }

    int m_Port;

private:
    SOCKET m_Socket;
};

// Names passed to the fake resolvers, in call order. Each test clears it before use.
std::vector<std::string> g_Lookups;

std::string ResolveOnlyNumbers(const char* name) {
    g_Lookups.push_back(name);
    // Only the loopback literal resolves. Any other name comes back empty, as an unknown name
    // would.
    return std::string(name) == "127.0.0.1" ? name : "";
}

std::string ResolveNothing(const char* name) {
    g_Lookups.push_back(name);
    return "";
}

std::string ComputerName() {
    char name[65] = {};
    // The same call and buffer size the sender uses for its fallback: 64 characters plus a zeroed
    // terminator.
    gethostname(name, 64);
    return name;
}

TEST(TraceDatagram, FirstSendAnnouncesThenSends) {
    Receiver receiver;
    g_Lookups.clear();
    TraceDatagramSender sender(&ResolveOnlyNumbers);
    // The empty text still triggers the announcement: three datagrams, the middle one being the
    // chosen address.
    sender.Send("127.0.0.1", receiver.m_Port, "");
    EXPECT_EQ(g_Lookups, (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(receiver.Next(), "*** APPLICATION Launched on ");
    EXPECT_EQ(receiver.Next(), "127.0.0.1");
    EXPECT_EQ(receiver.Next(), "***\n");
    sender.Send("127.0.0.1", receiver.m_Port, "first");
    // A different host and port are ignored once the socket exists, so "second" still reaches this
    // receiver. No further lookup is made.
    sender.Send("elsewhere", receiver.m_Port + 1, "second");
    EXPECT_EQ(receiver.Next(), "first") << "the empty text was not sent";
    EXPECT_EQ(receiver.Next(), "second") << "the destination stays";
    EXPECT_EQ(g_Lookups.size(), 1u);
}

TEST(TraceDatagram, UnresolvedHostFallsBackToThisComputerThenLoopback) {
    Receiver receiver;
    g_Lookups.clear();
    TraceDatagramSender sender(&ResolveNothing);
    // The host resolves to nothing, then the computer name does too, so the sender falls back to
    // 127.0.0.1.
    sender.Send("NO-SUCH-HOST", receiver.m_Port, "text");
    EXPECT_EQ(g_Lookups, (std::vector<std::string>{"NO-SUCH-HOST", ComputerName()}));
    EXPECT_EQ(sender.GetDestinationText(), "127.0.0.1");
    EXPECT_EQ(receiver.Next(), "*** APPLICATION Launched on ");
    // Skips the announced address and the closing "***\n".
    receiver.Next();
    receiver.Next();
    EXPECT_EQ(receiver.Next(), "text");

    g_Lookups.clear();
    TraceDatagramSender noHost(&ResolveNothing);
    // With no host, only the computer name is looked up.
    noHost.Send(nullptr, receiver.m_Port, "");
    EXPECT_EQ(g_Lookups, (std::vector<std::string>{ComputerName()}));
}

TEST(TraceDatagram, PortOutsideTheRangeSendsNothing) {
    for (int32_t port : {0, -1, 65536, 99999}) {
        g_Lookups.clear();
        TraceDatagramSender sender(&ResolveOnlyNumbers);
        // The port is checked before any lookup, so none of these ports resolves anything or opens
        // a socket.
        sender.Send("127.0.0.1", port, "text");
        EXPECT_FALSE(sender.HasSocket()) << port;
        EXPECT_TRUE(g_Lookups.empty()) << port;
    }
}

// A lookup that answers only once the test lets it (or, should the resolve never
// give up, after a minute, so that the test ends and fails).
struct HeldLookup {
    // Guards both flags. SlowLookup waits on m_Changed until m_Released is set.
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Released = false;
    bool m_Answered = false;
};
HeldLookup g_Held;

std::string SlowLookup(const char*) {
    std::unique_lock<std::mutex> hold(g_Held.m_Lock);
    // Waits for release, or a minute at most, so that a failing test still ends.
    g_Held.m_Changed.wait_for(hold, std::chrono::minutes(1), [] { return g_Held.m_Released; });
    g_Held.m_Answered = true;
    return "10.0.0.1";
}

TEST(TraceDatagram, LookupThatDoesNotAnswerIsGivenUp) {
    // A 50 ms bound returns empty while SlowLookup is still held.
    EXPECT_EQ(ResolveHostWithin("slow", &SlowLookup, std::chrono::milliseconds(50)), "");
    {
        std::lock_guard<std::mutex> hold(g_Held.m_Lock);
        EXPECT_FALSE(g_Held.m_Answered) << "held up by the lookup";
        // Released only after the check, so the detached lookup cannot answer first. It then
        // finishes into state of its own.
        g_Held.m_Released = true;
    }
    g_Held.m_Changed.notify_all();
    // A numeric literal resolves through the real lookup well within the bound. An empty name
    // returns at once, with no thread.
    EXPECT_EQ(ResolveHostBounded("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ResolveHostBounded(""), "");
}

TEST(DebugTracer, ProcessTracerSendsToTheCommandLinesTarget) {
    Receiver receiver;
    DebugTracer& tracer = GetDebugTracer();
    // Every call returns the same process-wide tracer.
    EXPECT_EQ(&tracer, &GetDebugTracer());
    tracer.SetUdpTarget("127.0.0.1", receiver.m_Port);
    tracer.TraceLine(1, "%s", "hello");
    EXPECT_EQ(receiver.Next(), "*** APPLICATION Launched on ");
    EXPECT_EQ(receiver.Next(), "127.0.0.1");
    EXPECT_EQ(receiver.Next(), "***\n");
    EXPECT_EQ(receiver.Next(), "hello\n");
    // Puts the port back to -1, the value a new tracer reports.
    tracer.SetUdpTarget(nullptr, -1);
}

// Closes a handle when it goes.
struct ScopedHandle {
    // CreateToolhelp32Snapshot fails with INVALID_HANDLE_VALUE and OpenProcess with null. Both are
    // kept as null so one check covers them.
    explicit ScopedHandle(HANDLE handle = nullptr) : m_Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~ScopedHandle() {
        if (m_Handle)
            CloseHandle(m_Handle);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE m_Handle;
};

// Ends a process and waits (a minute at most) until it has ended.
void EndProcess(HANDLE process) {
    // Exit code ~0u, then a wait of up to 60000 ms so the caller sees the process gone.
    TerminateProcess(process, ~0u);
    WaitForSingleObject(process, 60000);
}

// The processes that the process with this id started.
std::vector<PROCESSENTRY32W> ProcessesStartedBy(DWORD id) {
    std::vector<PROCESSENTRY32W> started;
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // The loop does not run when the snapshot failed, because more starts false.
    for (BOOL more = snapshot.m_Handle && Process32FirstW(snapshot.m_Handle, &entry); more;
         more = Process32NextW(snapshot.m_Handle, &entry))
        if (entry.th32ParentProcessID == id)
            started.push_back(entry);
    return started;
}

// A child process the test owns: one the test gave up on is ended, with the processes
// it started (a console's host, which Wine gives the test's standard error: left
// behind, it would keep CTest waiting), and its handles are closed.
class ChildProcess {
public:
    ChildProcess(const std::wstring& program, DWORD flags) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // The path in quotes forms argument zero. CreateProcessW may write to the command line,
        // hence the non-const buffer.
        std::wstring commandLine = L"\"" + program + L"\"";
        if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                            &startup, &info))
            return;
        m_Process.m_Handle = info.hProcess;
        m_Thread.m_Handle = info.hThread;
        m_Id = info.dwProcessId;
    }
    ~ChildProcess() {
        // Nothing to end when the start failed, or when a zero-time wait shows the process already
        // ended.
        if (!m_Process.m_Handle || WaitForSingleObject(m_Process.m_Handle, 0) == WAIT_OBJECT_0)
            return;
        // Ended first, so that it starts nothing more; the handle held keeps its id.
        EndProcess(m_Process.m_Handle);
        // Children are found by their parent's id, which the still-open handle keeps from being
        // reused.
        for (const PROCESSENTRY32W& started : ProcessesStartedBy(m_Id)) {
            ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, started.th32ProcessID));
            if (process.m_Handle)
                EndProcess(process.m_Handle);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    HANDLE Handle() const { return m_Process.m_Handle; }

    // The names of the processes it started and that still run, to tell where it waits.
    std::string Started() const {
        std::string names;
        for (const PROCESSENTRY32W& started : ProcessesStartedBy(m_Id)) {
            const std::wstring name(started.szExeFile);
            names += " " + std::string(name.begin(), name.end());
        }
        // Each name is prefixed with a space to follow the failure message. " none" is used when
        // nothing runs.
        return names.empty() ? " none" : names;
    }

private:
    ScopedHandle m_Process;
    ScopedHandle m_Thread;
    DWORD m_Id = 0;
};

// The console takes over the process's standard streams, so it is attached in a
// program of its own, started without a console as the control panel is.
TEST(DebugTracer, AttachConsoleOpensA500LineConsole) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring probe(path);
    // The probe is expected next to the test executable, in the same directory.
    probe = probe.substr(0, probe.find_last_of(L"\\/") + 1) + L"DebugTracer_probe.exe";
    // DETACHED_PROCESS starts the probe without a console, so AttachConsole must create one.
    ChildProcess child(probe, DETACHED_PROCESS);
    ASSERT_TRUE(child.Handle()) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(child.Handle(), 60000), WAIT_OBJECT_0)
        << "the probe did not end within a minute; the processes it started that run:" << child.Started();
    // Stays 99 if GetExitCodeProcess fails, and the expectation reports that.
    DWORD code = 99;
    GetExitCodeProcess(child.Handle(), &code);
    EXPECT_EQ(code, 0u) << "1: outputs not switched, 2: standard error not on the console, 3: not 500 lines";
}

}  // namespace
}  // namespace TS
