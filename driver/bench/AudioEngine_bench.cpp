// The driver's cost of one 1 ms period with one client stream of 4 inputs and
// 4 outputs at 48 kHz, beside memcpy of the bytes that period moves for the
// client (48 frames × 4 channels × 4 bytes, in and out). One iteration is one
// period as the isochronous streams drive it: an OUT transfer given back, a
// capture period with its tick, the next OUT transfer's buffer.
#include <benchmark/benchmark.h>

#include <kernel/Machine.h>

#include <cstring>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/ClientStreamBuffer.h"
#include "audio/StreamManager.h"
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

// An ASIO client whose host answers every half at once.
class Client : public IStreamCallback {
public:
    explicit Client(StreamManager* manager) : m_Manager(manager) {
        for (int h = 0; h < 2; ++h) {
            for (int c = 0; c < 4; ++c) {
                m_In[h][c].assign(kHalf, 0);
                m_Out[h][c].assign(kHalf, 0x01000000 * (c + 1));
                m_InPointers[h][c] = m_In[h][c].data();
                m_OutPointers[h][c] = m_Out[h][c].data();
            }
        }
        Stream = manager->RegisterClientStream(this);
        DeviceConfiguration configuration;
        manager->GetConfiguration(&configuration);
        Stream->ConfigureClientStream(configuration, kHalf, 4, 0, 0);
        OnPeriodComplete(Stream);
        manager->SetClientStreamRunning(Stream, true);
    }
    ~Client() { m_Manager->UnregisterClientStream(Stream); }

    void OnPeriodComplete(StreamHeader*) override {
        m_Half = 1 - m_Half;
        Stream->OutputBuffers = m_OutPointers[m_Half];
        Stream->OutputState = kOutputReady;
        Stream->SetBuffer(m_InPointers[m_Half], 0);
    }
    void OnConfigurationChange(StreamHeader*, ULONG) override {}
    void OnStatus(StreamHeader*, ULONG flags) override { Statuses |= flags; }

    ClientStreamBuffer* Stream = nullptr;
    ULONG Statuses = 0;

private:
    StreamManager* m_Manager;
    int m_Half = 0;
    std::vector<LONG> m_In[2][4];
    std::vector<LONG> m_Out[2][4];
    PVOID m_InPointers[2][20] = {};
    PVOID m_OutPointers[2][20] = {};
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
        Client client(&manager);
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
        if (client.Statuses != 0) {
            state.SkipWithError("the client stream reported a status");
        }
    }
    kernel::Reset();
    state.SetBytesProcessed(state.iterations() * kFrames * 4 * 4 * 2);
}
BENCHMARK(BM_DriverPeriod)->MinTime(2.0);
// A fixed count for instruction counting under callgrind (100 simulated
// seconds): --benchmark_filter=BM_DriverPeriod/iterations
// --toggle-collect='*BM_DriverPeriod*', then divide by 100000.
BENCHMARK(BM_DriverPeriod)->Iterations(100000);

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

BENCHMARK_MAIN();
