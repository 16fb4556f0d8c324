// Plugs a simulated Selkie into the machine with its line out looped to its line
// in, opens it through Sorrel as a workstation does, streams a known signal out
// and back at the default buffer size, and tells what happened.
//
//   SelkieDemo [--deterministic] [--seconds N] [--jitter]
//
// Real time by default (the machine's clock follows the wall clock and the
// driver's streaming thread runs at its real-time priority); --deterministic
// runs the machine on its virtual clock, moved on by this program. --jitter adds
// the spread of the buffer-switch times (the benchmark runs a minute of it).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "workstation/AsioHost.h"
#include "workstation/LoopSignal.h"
#include "workstation/SelkieRig.h"

namespace {

constexpr long kDriverPositions = 0x44673033;  // 'Dg03'
constexpr long kStatusReads = 0x44673031;      // 'Dg01'

struct Options {
    bool m_Deterministic = false;
    bool m_Jitter = false;
    double m_Seconds = 2.0;
};

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--deterministic") {
            options->m_Deterministic = true;
        } else if (arg == "--jitter") {
            options->m_Jitter = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            options->m_Seconds = std::strtod(argv[++i], &end);
            if (end == nullptr || *end != '\0' || !(options->m_Seconds > 0.05) || options->m_Seconds > 3600) {
                std::fprintf(stderr, "--seconds takes a number of seconds from 0.05 to 3600\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "usage: SelkieDemo [--deterministic] [--seconds N] [--jitter]\n");
            return false;
        }
    }
    return true;
}

int Fail(const char* what, long code = 0) {
    std::printf("FAILED: %s", what);
    if (code != 0) {
        std::printf(" (ASIO error %ld)", code);
    }
    std::printf("\n");
    return 1;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

int Run(const Options& options) {
    workstation::SelkieRig rig;
    std::string error;
    if (!rig.Start(!options.m_Deterministic, &error)) {
        return Fail(error.c_str());
    }
    uint32_t device = 0;
    if (!rig.Plug(true, &device)) {
        return Fail("the simulated Selkie cannot be plugged in");
    }
    IASIO* asio = rig.CreateDriver();
    if (asio == nullptr) {
        return Fail("Sorrel does not create its driver object");
    }
    int result = 0;
    const char* summary = "";
    {
        char name[40] = {};
        asio->getDriverName(name);
        if (asio->init(nullptr) == 0) {
            char message[128] = {};
            asio->getErrorMessage(message);
            asio->Release();
            return Fail(message);
        }
        long inputs = 0, outputs = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        long inputLatency = 0, outputLatency = 0;
        ASIOSampleRate rate = 0;
        asio->getChannels(&inputs, &outputs);
        asio->getBufferSize(&minimum, &maximum, &preferred, &granularity);
        asio->getSampleRate(&rate);
        std::vector<std::string> names;
        for (long c = 0; c < std::min(inputs, outputs); ++c) {
            ASIOChannelInfo info = {};
            info.channel = c;
            info.isInput = 1;
            asio->getChannelInfo(&info);
            names.push_back(info.name);
        }
        asio->future(kDriverPositions, nullptr);

        workstation::AsioHost host(*asio);
        const long channels = std::min(inputs, outputs);
        ASIOError code = host.CreateBuffers(channels, channels, preferred);
        if (code != ASE_OK) {
            asio->Release();
            return Fail("createBuffers", code);
        }
        asio->getLatencies(&inputLatency, &outputLatency);

        std::printf("Selkie demo (%s machine)\n", options.m_Deterministic ? "deterministic" : "real-time");
        std::printf("  driver            %s (version %ld)\n", name, asio->getDriverVersion());
        std::printf("  device            %ld inputs, %ld outputs:", inputs, outputs);
        for (const std::string& n : names) {
            std::printf(" \"%s\"", n.c_str());
        }
        std::printf("\n  sample rate       %.0f Hz\n", rate);
        std::printf("  buffer size       %ld frames (%.2f ms; sizes %ld to %ld, step %ld)\n", preferred,
                    preferred * 1000.0 / rate, minimum, maximum, granularity);
        std::printf("  latency           input %ld frames (%.2f ms), output %ld frames (%.2f ms)\n", inputLatency,
                    inputLatency * 1000.0 / rate, outputLatency, outputLatency * 1000.0 / rate);

        code = asio->start();
        if (code != ASE_OK) {
            host.DisposeBuffers();
            asio->Release();
            return Fail("start", code);
        }
        const uint32_t milliseconds = static_cast<uint32_t>(options.m_Seconds * 1000.0);
        bool kept = true;
        if (options.m_Deterministic) {
            kept = workstation::RunDeterministic(rig.Machine(), host, milliseconds);
        } else {
            Sleep(milliseconds);
        }
        ASIOSamples position = {};
        ASIOTimeStamp stamp = {};
        asio->getSamplePosition(&position, &stamp);
        const uint64_t driverFrames = (static_cast<uint64_t>(position.hi) << 32) | position.lo;
        asio->stop();
        uint32_t statusReads = 0;
        asio->future(kStatusReads, &statusReads);

        // The time information carries the driver's position of each half: a
        // step of more than one half is a half the host never saw, a step back
        // a restart of the stream by the driver.
        const std::vector<workstation::SwitchRecord> records = host.SwitchRecords();
        const uint64_t half = static_cast<uint64_t>(preferred);
        uint64_t missed = 0;
        uint32_t restarts = 0;
        for (size_t i = 1; i < records.size(); ++i) {
            const uint64_t from = records[i - 1].m_SamplePosition;
            const uint64_t to = records[i].m_SamplePosition;
            if (to < from) {
                ++restarts;
            } else if (to - from > half) {
                missed += (to - from) / half - 1;
            }
        }
        if (!records.empty() && driverFrames >= records.back().m_SamplePosition + half) {
            missed += (driverFrames - records.back().m_SamplePosition) / half - 1;
        }
        const double period = preferred * 1e9 / rate;
        std::vector<double> intervals;
        uint32_t late = 0;
        for (size_t i = 1; i < records.size(); ++i) {
            const double interval =
                static_cast<double>(records[i].m_HostNanoseconds - records[i - 1].m_HostNanoseconds);
            intervals.push_back(interval);
            late += interval > 1.5 * period ? 1 : 0;
        }
        uint32_t outOfTurn = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            outOfTurn += records[i].m_Half != static_cast<long>(i % 2) ? 1 : 0;
        }
        std::printf("  streamed          %.2f s of %s time\n", options.m_Seconds,
                    options.m_Deterministic ? "machine" : "wall-clock");
        std::printf("  buffer switches   %zu (halves out of turn: %u)\n", records.size(), outOfTurn);
        if (options.m_Deterministic) {
            std::printf("  late or missed    %llu missed; lateness not measured on the virtual clock\n",
                        static_cast<unsigned long long>(missed));
        } else {
            std::printf("  late or missed    %u late (over 1.5 periods apart), %llu missed\n", late,
                        static_cast<unsigned long long>(missed));
        }
        std::printf("  driver reports    %u status word%s read", statusReads, statusReads == 1 ? "" : "s");
        if (restarts != 0) {
            std::printf("; it restarted the stream %u time%s", restarts, restarts == 1 ? "" : "s");
        }
        std::printf("\n");
        const std::vector<long> messages = host.Messages();
        const size_t resets = static_cast<size_t>(std::count(messages.begin(), messages.end(), kAsioResetRequest));
        if (resets != 0) {
            std::printf("  reset requests    %zu\n", resets);
        }

        bool returned = true;
        uint32_t glitches = 0;
        for (long c = 0; c < channels; ++c) {
            const workstation::LoopResult loop = workstation::AnalyseLoop(
                host.Captured(static_cast<uint32_t>(c)), static_cast<uint32_t>(c), host.FramesPlayed());
            returned = returned && loop.m_Returned;
            glitches += loop.m_Glitches;
            std::printf("  loop OUT %ld > IN %ld  ", c + 1, c + 1);
            if (!loop.m_Returned) {
                std::printf("nothing came back\n");
                continue;
            }
            std::printf("%s, %llu samples, round trip %lld frames (%.2f ms)",
                        loop.m_BitExact ? "bit-exact" : "NOT bit-exact",
                        static_cast<unsigned long long>(loop.m_Compared), static_cast<long long>(loop.m_DelayFrames),
                        loop.m_DelayFrames * 1000.0 / rate);
            if (!loop.m_BitExact) {
                std::printf(
                    "; %u glitch%s from frame %lld, %llu samples lost, round trip then %lld frames", loop.m_Glitches,
                    loop.m_Glitches == 1 ? "" : "es", static_cast<long long>(loop.m_FirstGlitchFrame),
                    static_cast<unsigned long long>(loop.m_Mismatches), static_cast<long long>(loop.m_LastDelayFrames));
            }
            std::printf("\n");
        }
        if (options.m_Jitter && !intervals.empty()) {
            std::printf("  switch intervals  period %.3f ms; p50 %.3f, p90 %.3f, p99 %.3f, p99.9 %.3f, max %.3f ms\n",
                        period / 1e6, Percentile(intervals, 50) / 1e6, Percentile(intervals, 90) / 1e6,
                        Percentile(intervals, 99) / 1e6, Percentile(intervals, 99.9) / 1e6,
                        Percentile(intervals, 100) / 1e6);
            std::vector<double> deviation;
            for (double interval : intervals) {
                deviation.push_back(interval > period ? interval - period : period - interval);
            }
            std::printf("  jitter            |interval - period| p50 %.3f, p99 %.3f, max %.3f ms\n",
                        Percentile(deviation, 50) / 1e6, Percentile(deviation, 99) / 1e6,
                        Percentile(deviation, 100) / 1e6);
        }

        host.DisposeBuffers();
        asio->Release();
        // A stream that ran and returned the signal is a working driver; glitches
        // where the machine or the host fell behind real time are reported, not failed.
        if (!kept || !returned || outOfTurn != 0 ||
            (options.m_Deterministic && (glitches != 0 || missed != 0 || restarts != 0))) {
            result = 1;
        }
        summary = glitches == 0 ? "the signal came back bit-exact"
                                : "the signal came back with glitches where switches came late";
    }
    const std::string problems = rig.Stop();
    if (!problems.empty()) {
        std::printf("  machine           left with: %s\n", problems.c_str());
        result = 1;
    }
    if (result == 0) {
        std::printf("OK: %s\n", summary);
    } else {
        std::printf("FAILED: see above\n");
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return 2;
    }
    return Run(options);
}
