// Plugs a simulated Selkie into the machine with its line out looped to its line
// in, opens it through Sorrel as a workstation does, streams a known signal out
// and back at the default buffer size, and tells what happened.
//
//   SelkieDemo [--deterministic] [--seconds N] [--buffer FRAMES] [--jitter]
//
// Real time by default (the machine's clock follows the wall clock and the
// driver's streaming thread runs at its real-time priority); --deterministic
// runs the machine on its virtual clock, moved on by this program. --buffer
// streams at another size the device offers. --jitter adds the spread of the
// buffer-switch times, at 512, 128 and 64 frames unless --buffer names one
// (the benchmark runs a minute of each).
#include <windows.h>

#include <algorithm>
#include <cmath>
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
    long m_Buffer = 0;  // 0: the driver's preferred size (with --jitter: 512, 128 and 64)
};

constexpr char kUsage[] = "usage: SelkieDemo [--deterministic] [--seconds N] [--buffer FRAMES] [--jitter]\n";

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
        } else if (arg == "--buffer" && i + 1 < argc) {
            char* end = nullptr;
            const long frames = std::strtol(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0' || frames <= 0) {
                std::fprintf(stderr, "--buffer takes a buffer size in frames\n");
                return false;
            }
            options->m_Buffer = frames;
        } else {
            std::fprintf(stderr, "%s", kUsage);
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

// Whether the device offers the size: within its range, on its steps (a step
// of -1 is powers of two).
bool Offered(long frames, long minimum, long maximum, long granularity) {
    if (frames < minimum || frames > maximum) {
        return false;
    }
    if (granularity == -1) {
        return (frames & (frames - 1)) == 0;
    }
    return granularity <= 0 ? frames == minimum : (frames - minimum) % granularity == 0;
}

struct Device {
    long m_Inputs = 0;
    long m_Outputs = 0;
    long m_Minimum = 0;
    long m_Maximum = 0;
    long m_Preferred = 0;
    long m_Granularity = 0;
    ASIOSampleRate m_Rate = 0;
};

// One stream of the signal out and back at `bufferSize`; prints what happened.
// False when the driver failed or what it reported does not hold.
bool Stream(workstation::SelkieRig& rig, IASIO* asio, const Device& device, long bufferSize, const Options& options) {
    workstation::AsioHost host(*asio);
    const long channels = std::min(device.m_Inputs, device.m_Outputs);
    ASIOError code = host.CreateBuffers(channels, channels, bufferSize);
    if (code != ASE_OK) {
        Fail("createBuffers", code);
        return false;
    }
    const double rate = device.m_Rate;
    long inputLatency = 0, outputLatency = 0;
    asio->getLatencies(&inputLatency, &outputLatency);
    std::printf("  buffer size       %ld frames (%.2f ms; sizes %ld to %ld, step %ld)\n", bufferSize,
                bufferSize * 1000.0 / rate, device.m_Minimum, device.m_Maximum, device.m_Granularity);
    std::printf("  latency           input %ld frames (%.2f ms), output %ld frames (%.2f ms)\n", inputLatency,
                inputLatency * 1000.0 / rate, outputLatency, outputLatency * 1000.0 / rate);
    // Room for everything the stream records, made before it starts.
    host.Reserve(static_cast<uint64_t>((options.m_Seconds + 1.0) * rate));

    const uint64_t started = workstation::AsioHost::NowNanoseconds();
    code = asio->start();
    if (code != ASE_OK) {
        host.DisposeBuffers();
        Fail("start", code);
        return false;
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

    // The time information carries the driver's position of each half: a
    // step of more than one half is a half the host never saw, a step back a
    // restart of the stream by the driver. From wherever the driver (re)started,
    // the halves it signals alternate: a switch that repeats the half of the one
    // before it is out of turn. (The position is read when the switch is handled,
    // so it cannot tell the half of a late switch.)
    const std::vector<workstation::SwitchRecord> records = host.SwitchRecords();
    const uint64_t half = static_cast<uint64_t>(bufferSize);
    uint64_t missed = 0;
    uint32_t restarts = 0;
    uint32_t outOfTurn = 0;
    for (size_t i = 1; i < records.size(); ++i) {
        const uint64_t from = records[i - 1].m_SamplePosition;
        const uint64_t to = records[i].m_SamplePosition;
        if (to < from) {
            ++restarts;
            continue;
        }
        if (to - from > half) {
            missed += (to - from) / half - 1;
        }
        outOfTurn += records[i].m_Half == records[i - 1].m_Half ? 1 : 0;
    }
    if (!records.empty() && driverFrames >= records.back().m_SamplePosition + half) {
        missed += (driverFrames - records.back().m_SamplePosition) / half - 1;
    }
    // The driver signals one switch as the stream starts, to have the first
    // output half filled; the next comes when the device has streamed a whole
    // period. The time from start to that one is the start-up latency, and
    // lateness is counted between the switches after it.
    const size_t firstStreamed = records.size() > 1 ? 1 : 0;
    // The device moves audio in 1 ms frames and the driver signals a switch
    // in the frame that completes a period, so at a period that is not whole
    // frames the intervals alternate between the whole frames around it (1
    // and 2 ms at 64 frames). A switch is late when it comes more than half a
    // period after the longest interval the frames give.
    const double period = static_cast<double>(bufferSize) * 1e9 / rate;
    const double frame = 1e6;
    const double lateAfter = std::ceil(period / frame) * frame + 0.5 * period;
    std::vector<double> intervals;
    uint32_t late = 0;
    for (size_t i = firstStreamed + 1; i < records.size(); ++i) {
        const double interval = static_cast<double>(records[i].m_HostNanoseconds - records[i - 1].m_HostNanoseconds);
        intervals.push_back(interval);
        late += interval > lateAfter ? 1 : 0;
    }
    std::printf("  streamed          %.2f s of %s time\n", options.m_Seconds,
                options.m_Deterministic ? "machine" : "wall-clock");
    if (!records.empty() && !options.m_Deterministic) {
        std::printf(
            "  start-up latency  %.2f ms from start to the first streamed period's switch "
            "(the switch at start, after %.2f ms, primes the output)\n",
            static_cast<double>(records[firstStreamed].m_HostNanoseconds - started) / 1e6,
            static_cast<double>(records.front().m_HostNanoseconds - started) / 1e6);
    }
    std::printf("  buffer switches   %zu (halves out of turn: %u)\n", records.size(), outOfTurn);
    if (options.m_Deterministic) {
        std::printf("  late or missed    %llu missed; lateness not measured on the virtual clock\n",
                    static_cast<unsigned long long>(missed));
    } else {
        std::printf(
            "  late or missed    %u late (over %.2f ms apart: the frames' longest interval and half a period), "
            "%llu missed\n",
            late, lateAfter / 1e6, static_cast<unsigned long long>(missed));
    }
    uint32_t statusReads = 0;
    asio->future(kStatusReads, &statusReads);
    std::printf("  driver reports    %u status word%s read; it restarted the stream %u time%s\n", statusReads,
                statusReads == 1 ? "" : "s", restarts, restarts == 1 ? "" : "s");
    const std::vector<long> messages = host.Messages();
    const size_t resets = static_cast<size_t>(std::count(messages.begin(), messages.end(), kAsioResetRequest));
    if (resets != 0) {
        std::printf("  reset requests    %zu\n", resets);
    }

    bool returned = true;
    bool exact = true;
    uint64_t lost = 0;
    std::string glitches;
    for (long c = 0; c < channels; ++c) {
        const workstation::LoopResult loop = workstation::AnalyseLoop(host.Captured(static_cast<uint32_t>(c)),
                                                                      static_cast<uint32_t>(c), host.FramesPlayed());
        returned = returned && loop.m_Returned;
        exact = exact && loop.m_Returned && loop.m_BitExact;
        lost += loop.m_Mismatches;
        glitches += (c == 0 ? "" : " ") + std::to_string(loop.m_Glitches);
        std::printf("  loop OUT %ld > IN %ld  ", c + 1, c + 1);
        if (!loop.m_Returned) {
            std::printf("nothing came back\n");
            continue;
        }
        std::printf("%s, %llu samples, round trip %lld frames (%.2f ms)",
                    loop.m_BitExact ? "bit-exact" : "NOT bit-exact", static_cast<unsigned long long>(loop.m_Compared),
                    static_cast<long long>(loop.m_DelayFrames), loop.m_DelayFrames * 1000.0 / rate);
        if (!loop.m_BitExact) {
            std::printf(
                "; %u glitch%s from frame %lld, %llu samples lost, round trip then %lld frames", loop.m_Glitches,
                loop.m_Glitches == 1 ? "" : "es", static_cast<long long>(loop.m_FirstGlitchFrame),
                static_cast<unsigned long long>(loop.m_Mismatches), static_cast<long long>(loop.m_LastDelayFrames));
        }
        std::printf("\n");
    }
    const std::string lateness =
        options.m_Deterministic ? std::string("lateness not measured") : std::to_string(late) + " late switches";
    std::printf(
        "  result            %ld frames: bit-exact %s; %s, %u restarts, %llu samples lost, "
        "glitches per channel %s, halves out of turn %u\n",
        bufferSize, exact ? "yes" : "no", lateness.c_str(), restarts, static_cast<unsigned long long>(lost),
        glitches.c_str(), outOfTurn);
    if (options.m_Jitter && !intervals.empty()) {
        std::printf("  switch intervals  period %.3f ms; p50 %.3f, p90 %.3f, p99 %.3f, p99.9 %.3f, max %.3f ms\n",
                    period / 1e6, Percentile(intervals, 50) / 1e6, Percentile(intervals, 90) / 1e6,
                    Percentile(intervals, 99) / 1e6, Percentile(intervals, 99.9) / 1e6,
                    Percentile(intervals, 100) / 1e6);
        std::vector<double> deviation;
        for (double interval : intervals) {
            deviation.push_back(interval > period ? interval - period : period - interval);
        }
        std::printf("  jitter            |interval - period| p50 %.3f, p90 %.3f, p99 %.3f, p99.9 %.3f, max %.3f ms\n",
                    Percentile(deviation, 50) / 1e6, Percentile(deviation, 90) / 1e6, Percentile(deviation, 99) / 1e6,
                    Percentile(deviation, 99.9) / 1e6, Percentile(deviation, 100) / 1e6);
    }
    host.DisposeBuffers();
    // A stream that ran and returned the signal is a working driver; glitches
    // where the machine or the host fell behind real time are reported, not failed.
    return kept && returned && outOfTurn == 0 && !(options.m_Deterministic && (!exact || missed != 0 || restarts != 0));
}

int Run(const Options& options) {
    workstation::SelkieRig rig;
    std::string error;
    if (!rig.Start(!options.m_Deterministic, &error)) {
        return Fail(error.c_str());
    }
    uint32_t plugged = 0;
    if (!rig.Plug(true, &plugged)) {
        return Fail("the simulated Selkie cannot be plugged in");
    }
    IASIO* asio = rig.CreateDriver();
    if (asio == nullptr) {
        return Fail("Sorrel does not create its driver object");
    }
    char name[40] = {};
    asio->getDriverName(name);
    if (asio->init(nullptr) == 0) {
        char message[128] = {};
        asio->getErrorMessage(message);
        asio->Release();
        return Fail(message);
    }
    Device device;
    asio->getChannels(&device.m_Inputs, &device.m_Outputs);
    asio->getBufferSize(&device.m_Minimum, &device.m_Maximum, &device.m_Preferred, &device.m_Granularity);
    asio->getSampleRate(&device.m_Rate);
    std::vector<std::string> names;
    for (long c = 0; c < std::min(device.m_Inputs, device.m_Outputs); ++c) {
        ASIOChannelInfo info = {};
        info.channel = c;
        info.isInput = 1;
        asio->getChannelInfo(&info);
        names.push_back(info.name);
    }
    asio->future(kDriverPositions, nullptr);

    std::vector<long> sizes;
    if (options.m_Buffer != 0) {
        sizes.push_back(options.m_Buffer);
    } else if (options.m_Jitter) {
        sizes = {512, 128, 64};
    } else {
        sizes.push_back(device.m_Preferred);
    }
    for (long size : sizes) {
        if (!Offered(size, device.m_Minimum, device.m_Maximum, device.m_Granularity)) {
            asio->Release();
            std::fprintf(stderr, "--buffer: the device offers %ld to %ld frames in steps of %ld\n", device.m_Minimum,
                         device.m_Maximum, device.m_Granularity);
            return 2;
        }
    }

    std::printf("Selkie demo (%s machine)\n", options.m_Deterministic ? "deterministic" : "real-time");
    std::printf("  driver            %s (version %ld)\n", name, asio->getDriverVersion());
    std::printf("  device            %ld inputs, %ld outputs:", device.m_Inputs, device.m_Outputs);
    for (const std::string& n : names) {
        std::printf(" \"%s\"", n.c_str());
    }
    std::printf("\n  sample rate       %.0f Hz\n", device.m_Rate);
    bool ok = true;
    for (long size : sizes) {
        ok = Stream(rig, asio, device, size, options) && ok;
    }
    asio->Release();
    const std::string problems = rig.Stop();
    if (!problems.empty()) {
        std::printf("  machine           left with: %s\n", problems.c_str());
        ok = false;
    }
    if (ok) {
        std::printf("OK: the driver streamed and the signal came back\n");
    } else {
        std::printf("FAILED: see above\n");
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return 2;
    }
    return Run(options);
}
