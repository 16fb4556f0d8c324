// How many simulated seconds of streaming the deterministic mode runs per
// wall-clock second: both streams of the simulated Selkie, no faults, the
// engine stand-in filling every OUT transfer and taking every capture period.
#include "bench/BenchReport.h"

#include <kernel/Machine.h>

#include "testing/IsochStreamsFixture.h"

namespace {

void StreamSimulatedSeconds(benchmark::State& state, usbsim::Speed speed) {
    kernel::Reset();
    {
        isotest::StreamHost host(speed);
        host.keepSamples = false;
        host.endpoints().Record(false);
        host.endpoints().SetDriftPpm(100);
        if (!NT_SUCCESS(host.Start())) {
            state.SkipWithError("streams did not start");
            return;
        }
        for (auto _ : state) {
            host.Run(1000);
            host.periods.clear();
        }
        state.counters["simulated_s_per_s"] =
            benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
        host.Stop();
    }
    kernel::Reset();
}

void FullSpeed(benchmark::State& state) {
    StreamSimulatedSeconds(state, usbsim::Speed::Full);
}
void HighSpeed(benchmark::State& state) {
    StreamSimulatedSeconds(state, usbsim::Speed::High);
}

BENCHMARK(FullSpeed)->Unit(benchmark::kMillisecond);
BENCHMARK(HighSpeed)->Unit(benchmark::kMillisecond);

}  // namespace

SELKIE_BENCHMARK_MAIN();
