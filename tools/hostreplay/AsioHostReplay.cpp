// Replays the calling orders of audio workstations against Sorrel.dll, loaded
// through DllGetClassObject and its class factory, on simulated Selkies whose
// line out is looped to their line in: the probe with dummy buffers before the
// real session, releases at odd moments, reset requests followed by opening the
// driver again, and hosts with and without time information. One line per
// order; the exit status says whether all of them held.
//
//   AsioHostReplay [--real-time]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "workstation/AsioHost.h"
#include "workstation/LoopSignal.h"
#include "workstation/SelkieRig.h"

namespace {

using workstation::AsioHost;
using workstation::HostOptions;
using workstation::SelkieRig;

constexpr long kDriverPositions = 0x44673033;  // 'Dg03'

bool g_RealTime = false;

// A failed step: what was expected, for the order's line.
struct Failure {
    std::string m_What;
};

void Check(bool condition, const std::string& what) {
    if (!condition) {
        throw Failure{what};
    }
}

void CheckOk(ASIOError code, const char* call) {
    Check(code == ASE_OK, std::string(call) + " answered " + std::to_string(code));
}

// Lets the stream run for `milliseconds`: machine time in the deterministic
// mode, wall-clock time otherwise.
void Stream(SelkieRig& rig, AsioHost& host, uint32_t milliseconds) {
    if (g_RealTime) {
        Sleep(milliseconds);
        return;
    }
    Check(workstation::RunDeterministic(rig.Machine(), host, milliseconds), "every half reaches the host in turn");
}

long Preferred(IASIO& asio) {
    long minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    CheckOk(asio.getBufferSize(&minimum, &maximum, &preferred, &granularity), "getBufferSize");
    return preferred;
}

// Opens the driver as a workstation does after its user picked it.
IASIO* Open(SelkieRig& rig) {
    IASIO* asio = rig.CreateDriver();
    Check(asio != nullptr, "the class factory creates the driver");
    if (asio->init(nullptr) == 0) {
        asio->Release();
        throw Failure{"init succeeds"};
    }
    asio->future(kDriverPositions, nullptr);
    return asio;
}

void CheckLoop(AsioHost& host, long channels) {
    Check(host.Switches() > 4, "buffer switches arrive");
    if (g_RealTime) {
        return;  // a late switch on a loaded machine may break the loop
    }
    for (long c = 0; c < channels; ++c) {
        const workstation::LoopResult loop = workstation::AnalyseLoop(host.Captured(static_cast<uint32_t>(c)),
                                                                      static_cast<uint32_t>(c), host.FramesPlayed());
        Check(loop.m_Returned && loop.m_BitExact, "input " + std::to_string(c + 1) + " returns the signal bit-exact");
    }
}

// A full session: all channels, stream, stop, dispose.
void Session(SelkieRig& rig, IASIO& asio, HostOptions options, uint32_t milliseconds) {
    long inputs = 0, outputs = 0;
    CheckOk(asio.getChannels(&inputs, &outputs), "getChannels");
    AsioHost host(asio, options);
    CheckOk(host.CreateBuffers(inputs, outputs, Preferred(asio)), "createBuffers");
    const std::vector<long> asked = host.Messages();
    Check(!asked.empty() && asked[0] == kAsioSupportsTimeInfo,
          "the driver asks whether the host takes time information");
    CheckOk(asio.start(), "start");
    Stream(rig, host, milliseconds);
    CheckOk(asio.stop(), "stop");
    CheckLoop(host, inputs < outputs ? inputs : outputs);
    for (const workstation::SwitchRecord& record : host.SwitchRecords()) {
        Check(options.m_TimeInfo ? record.m_SystemTime != 0 : record.m_SystemTime == 0,
              "time information exactly when the host takes it");
    }
    CheckOk(host.DisposeBuffers(), "disposeBuffers");
}

// The probe many workstations run when the driver is selected: dummy buffers,
// a start and a stop a few milliseconds later, then the real session.
void ProbeThenSession(SelkieRig& rig) {
    IASIO* asio = Open(rig);
    {
        AsioHost probe(*asio);
        CheckOk(probe.CreateBuffers(1, 1, Preferred(*asio)), "createBuffers (dummy)");
        CheckOk(asio->start(), "start (dummy)");
        Stream(rig, probe, 5);
        CheckOk(asio->stop(), "stop (dummy)");
        CheckOk(probe.DisposeBuffers(), "disposeBuffers (dummy)");
    }
    Session(rig, *asio, HostOptions(), 300);
    Check(asio->Release() == 0, "the last Release frees the driver");
}

void WithoutTimeInformation(SelkieRig& rig) {
    IASIO* asio = Open(rig);
    HostOptions options;
    options.m_TimeInfo = false;
    options.m_CallOutputReady = false;
    Session(rig, *asio, options, 200);
    asio->Release();
}

// Releases where a careless host makes them: the driver ends its threads and
// frees its buffers itself.
void ReleasedAtOddMoments(SelkieRig& rig) {
    struct Moment {
        const char* m_Name;
        int m_Steps;  // 0 after init, 1 after createBuffers, 2 while streaming, 3 after stop
    };
    const Moment moments[] = {{"after init", 0}, {"after createBuffers", 1}, {"while streaming", 2}, {"after stop", 3}};
    for (const Moment& moment : moments) {
        IASIO* asio = Open(rig);
        std::unique_ptr<AsioHost> host(new AsioHost(*asio));
        if (moment.m_Steps >= 1) {
            CheckOk(host->CreateBuffers(2, 2, Preferred(*asio)), "createBuffers");
        }
        if (moment.m_Steps >= 2) {
            CheckOk(asio->start(), "start");
            Stream(rig, *host, 30);
        }
        if (moment.m_Steps >= 3) {
            CheckOk(asio->stop(), "stop");
        }
        Check(asio->Release() == 0, std::string("Release ") + moment.m_Name + " frees the driver");
        const uint32_t switches = host->Switches();
        if (!g_RealTime) {
            rig.Machine().AdvanceTime(30 * 10000);
        } else {
            Sleep(30);
        }
        Sleep(10);
        Check(host->Switches() == switches, std::string("no switch after Release ") + moment.m_Name);
    }
}

// The Selkie pulled out while streaming: one reset request; the host follows
// it by opening the driver again, which finds nothing until the Selkie is back.
void ResetRequestThenReopen(SelkieRig& rig, uint32_t* device) {
    IASIO* asio = Open(rig);
    {
        AsioHost host(*asio);
        CheckOk(host.CreateBuffers(2, 2, Preferred(*asio)), "createBuffers");
        CheckOk(asio->start(), "start");
        Stream(rig, host, 30);
        Check(rig.Unplug(*device), "the Selkie is pulled out");
        const ULONGLONG deadline = GetTickCount64() + 5000;
        while (host.ResetRequests() == 0 && GetTickCount64() < deadline) {
            Sleep(1);
        }
        Check(host.ResetRequests() == 1, "one reset request");
        asio->stop();
        host.DisposeBuffers();
    }
    asio->Release();

    IASIO* gone = rig.CreateDriver();
    Check(gone != nullptr, "the class factory creates the driver");
    Check(gone->init(nullptr) == 0, "init fails without a Selkie");
    char message[128] = {};
    gone->getErrorMessage(message);
    Check(std::strcmp(message, "No hardware found or already in use!") == 0, "init says why");
    gone->Release();

    Check(rig.Plug(true, device), "the Selkie is plugged in again");
    IASIO* again = Open(rig);
    Session(rig, *again, HostOptions(), 200);
    again->Release();
}

bool Replay(const char* name, const std::function<void(SelkieRig&, uint32_t*)>& order) {
    SelkieRig rig;
    std::string error;
    std::string outcome;
    if (!rig.Start(g_RealTime, &error)) {
        outcome = "FAILED: " + error;
    } else {
        uint32_t device = 0;
        try {
            Check(rig.Plug(true, &device), "a Selkie is plugged in");
            order(rig, &device);
        } catch (const Failure& failure) {
            outcome = "FAILED: " + failure.m_What;
        }
        const bool unloadable = rig.Module().CanUnloadNow();
        const std::string problems = rig.Stop();
        if (outcome.empty() && !unloadable) {
            outcome = "FAILED: objects of the driver are still alive";
        }
        if (outcome.empty() && !problems.empty()) {
            outcome = "FAILED: the machine was left with " + problems;
        }
    }
    std::printf("%-36s %s\n", name, outcome.empty() ? "ok" : outcome.c_str());
    std::fflush(stdout);
    return outcome.empty();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--real-time") == 0) {
            g_RealTime = true;
        } else {
            std::fprintf(stderr, "usage: AsioHostReplay [--real-time]\n");
            return 2;
        }
    }
    bool all = true;
    all = Replay("probe, then the session", [](SelkieRig& rig, uint32_t*) { ProbeThenSession(rig); }) && all;
    all =
        Replay("host without time information", [](SelkieRig& rig, uint32_t*) { WithoutTimeInformation(rig); }) && all;
    all = Replay("Release at odd moments", [](SelkieRig& rig, uint32_t*) { ReleasedAtOddMoments(rig); }) && all;
    all = Replay("reset request, then open again", ResetRequestThenReopen) && all;
    return all ? 0 : 1;
}
