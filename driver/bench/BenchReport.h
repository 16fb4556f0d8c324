// The main of every benchmark program: the console table, then each figure
// as a ratio. A benchmark names its baseline in its label ("vs NAME", the
// full name of another benchmark of the same run); a counter named
// "simulated_s_per_s" is already a ratio to real time. Ratios compare CPU
// time: on a shared machine wall time also counts the waits for a core.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            m_Times[run.benchmark_name()] = run.GetAdjustedCPUTime();
            m_Runs.push_back(run);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-52s %14s\n", "figure", "ratio (CPU time)");
        for (const Run& run : m_Runs) {
            const std::string& label = run.report_label;
            auto counter = run.counters.find("simulated_s_per_s");
            if (counter != run.counters.end()) {
                std::printf("%-52s %10.1fx real time\n", run.benchmark_name().c_str(), double(counter->second));
            }
            if (label.rfind("vs ", 0) != 0)
                continue;
            auto baseline = m_Times.find(label.substr(3));
            if (baseline == m_Times.end() || baseline->second <= 0)
                continue;
            std::printf("%-52s %10.2fx %s\n", run.benchmark_name().c_str(),
                        run.GetAdjustedCPUTime() / baseline->second, label.substr(3).c_str());
        }
    }

private:
    std::map<std::string, double> m_Times;
    std::vector<Run> m_Runs;
};

}  // namespace bench

#define SELKIE_BENCHMARK_MAIN()                                 \
    int main(int argc, char** argv) {                           \
        benchmark::Initialize(&argc, argv);                     \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) \
            return 1;                                           \
        bench::RatioReporter reporter;                          \
        benchmark::RunSpecifiedBenchmarks(&reporter);           \
        benchmark::Shutdown();                                  \
        return 0;                                               \
    }
