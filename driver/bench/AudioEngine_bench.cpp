// The driver's cost of one 1 ms period with client streams of 4 inputs and
// 4 outputs at 48 kHz, beside memcpy of the bytes that period moves for one
// client (48 frames × 4 channels × 4 bytes, in and out). One iteration is one
// period as the isochronous streams drive it: an OUT transfer given back, a
// capture period with its tick, the next OUT transfer's buffer. Arguments:
// the number of clients (all mixing into the output) and their sample bytes.

#include <kernel/Machine.h>

#include <cstring>
#include <memory>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/ClientStreamBuffer.h"
#include "audio/StreamManager.h"
#include "bench/BenchClient.h"
#include "bench/BenchReport.h"
#include "testing/TestConfiguration.h"

namespace {

constexpr ULONG kFrames = 48;
constexpr ULONG kHalf = 256;

class Host : public IAudioEngineHost {
public:
    bool IsStreaming() override { return false; }
    void SetAudioConfiguration(const DeviceConfiguration&) override {}
    NTSTATUS SetSampleRate(ULONG, ULONG) override { return STATUS_SUCCESS; }
    void RequestStreaming(ULONG) override {}
    ULONG GetGuardFrames() override { return 400; }
    ULONG GetCaptureCallbackDelay() override { return 3; }
};

void BM_DriverPeriod(benchmark::State& state) {
    kernel::Reset();
    {
        Host host;
        AudioEngine engine(&host);
        engine.ApplyEngineConfiguration(streamtest::TestConfiguration(1));
        ULONG generation = 1;
        engine.SelectRateIndex(&generation, 1);  // 48 kHz
        StreamManager manager(&engine);
        const ULONG clients = ULONG(state.range(0));
        const ULONG sampleBytes = ULONG(state.range(1));
        std::vector<std::unique_ptr<bench::Client>> streams;
        for (ULONG c = 0; c < clients; ++c) {
            // Quiet levels: the mix of all clients stays clear of the limits.
            streams.push_back(
                std::make_unique<bench::Client>(&manager, kHalf, sampleBytes, sampleBytes == 3 ? 0x1000 : 0x100000));
        }
        engine.ResetForStreaming(false);

        std::vector<SHORT> capture(kFrames * 4, 0x1234);
        PUCHAR captureBuffers[1] = {reinterpret_cast<PUCHAR>(capture.data())};
        std::vector<UCHAR> own[10];
        PUCHAR transfers[10];
        for (ULONG t = 0; t < 10; ++t) {
            own[t].assign(kFrames * 8, 0);
            transfers[t] = own[t].data();
            engine.GetRenderBuffer(t, kFrames, 0, &transfers[t], t - 1, kFrames);
        }
        ULONG t = 10;
        for (auto _ : state) {
            const ULONG slot = t % 10;
            benchmark::DoNotOptimize(transfers[slot][0]);
            engine.RetireRenderCopy(0, own[slot].data());
            engine.ProcessCapturePeriod(t, captureBuffers, kFrames, 0, kFrames, 150);
            transfers[slot] = own[slot].data();
            engine.GetRenderBuffer(t, kFrames, 0, &transfers[slot], t - 1, kFrames);
            ++t;
        }
        for (const auto& client : streams) {
            if (!client->Started || client->Statuses != 0) {
                state.SkipWithError("a client stream did not start or reported a status");
            }
        }
    }
    kernel::Reset();
    state.SetBytesProcessed(state.iterations() * kFrames * 4 * 4 * 2);
    state.SetLabel("vs BM_MemcpySameBytes");
}
BENCHMARK(BM_DriverPeriod)->Args({1, 4})->Args({3, 4})->Args({1, 3})->Args({3, 3})->MinTime(1.0);
// A fixed count for instruction counting under callgrind (100 simulated
// seconds): --benchmark_filter=BM_DriverPeriod/iterations
// --toggle-collect='*BM_DriverPeriod*', then divide by 100000.
BENCHMARK(BM_DriverPeriod)->Args({1, 4})->Iterations(100000);

void BM_MemcpySameBytes(benchmark::State& state) {
    std::vector<UCHAR> source(kFrames * 4 * 4 * 2, 1);
    std::vector<UCHAR> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.size());
}
BENCHMARK(BM_MemcpySameBytes);
BENCHMARK(BM_MemcpySameBytes)->Iterations(100000);

}  // namespace

SELKIE_BENCHMARK_MAIN();
