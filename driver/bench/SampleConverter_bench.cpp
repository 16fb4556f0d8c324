// Converter throughput beside memcpy of the same destination bytes, and beside
// a plain per-sample loop that decodes and encodes through run-time switches.
// Bytes per second count the destination bytes written; every figure names
// its memcpy baseline, and the closing table gives the ratios.
#include "audio/SampleConverter.h"

#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchReport.h"

namespace {

// Convert and PlainLoop work on interleaved stereo frames; Split and JoinMix use their own fixed
// count of four channels.
constexpr ULONG Channels = 2;

// A width may be negative (the am824 cases pass -4); its magnitude is the bytes per sample, so -4
// and 4 both give 4.
ULONG SampleBytes(LONG width) {
    return ULONG(width < 0 ? -width : width);
}

// A fixed-seed linear congruential sequence, so every run and every benchmark converts the same
// bytes; unsigned arithmetic wraps modulo 2^32.
std::vector<UCHAR> Noise(size_t bytes) {
    std::vector<UCHAR> data(bytes);
    ULONG state = 12345;
    for (UCHAR& b : data) {
        state = state * 1103515245 + 12345;
        // Takes bits 16 to 23 of the state, which vary more than the lowest bits of this
        // generator.
        b = UCHAR(state >> 16);
    }
    return data;
}

void Against(benchmark::State& state, ULONG frameBytes) {
    // Names the memcpy baseline that RatioReporter divides by: widen_16_to_32 at 48 frames writes
    // 2 channels × 4 bytes, so its label is "vs Memcpy/bytes_of_8_per_frame/48", a benchmark
    // registered below.
    state.SetLabel("vs Memcpy/bytes_of_" + std::to_string(frameBytes) + "_per_frame/" + std::to_string(state.range(0)));
}

void Convert(benchmark::State& state, LONG sourceWidth, LONG destinationWidth, bool mix) {
    const ULONG frames = ULONG(state.range(0));
    const auto source = Noise(size_t(frames) * Channels * SampleBytes(sourceWidth));
    // Filled with noise rather than zeros so the mixing cases add to non-zero samples.
    auto destination = Noise(size_t(frames) * Channels * SampleBytes(destinationWidth));
    for (auto _ : state) {
        HRESULT hr = ConvertSamples({destination.data(), {Channels, 0, destinationWidth}},
                                    {source.data(), {Channels, 0, sourceWidth}}, Channels, frames, mix);
        benchmark::DoNotOptimize(hr);
        // Forces the destination writes to happen on every iteration instead of being folded away.
        benchmark::ClobberMemory();
    }
    // Only destination bytes are counted, so a widening conversion is credited with its larger
    // output.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(destination.size()));
    Against(state, Channels * SampleBytes(destinationWidth));
}

// The period's own shapes: four interleaved device channels split into one
// buffer per channel (capture), and four buffers mixed into interleaved
// frames (render); in one pass, or one strided pass per channel.
void Split(benchmark::State& state, LONG sourceWidth, LONG destinationWidth, bool onePass) {
    const ULONG frames = ULONG(state.range(0));
    // For a 16-bit source, s is 2 and one interleaved frame of four channels spans 8 bytes.
    const ULONG s = SampleBytes(sourceWidth), d = SampleBytes(destinationWidth);
    const auto source = Noise(size_t(frames) * 4 * s);
    std::vector<std::vector<UCHAR>> planes(4, Noise(size_t(frames) * d));
    VOID* into[4];
    const VOID* from[4];
    for (ULONG j = 0; j < 4; ++j) {
        into[j] = planes[j].data();
        // from[j] starts at channel j inside the first interleaved frame; ConvertChannels then
        // steps 4 × s bytes per frame, while each plane steps d bytes.
        from[j] = source.data() + j * s;
    }
    for (auto _ : state) {
        if (onePass) {
            benchmark::DoNotOptimize(
                ConvertChannels({into, d, destinationWidth}, {from, 4 * s, sourceWidth}, 4, frames, false));
        } else {
            for (ULONG j = 0; j < 4; ++j) {
                // The per-channel variant reads the same interleaved source four times, each pass
                // picking channel j out of a four-wide frame.
                benchmark::DoNotOptimize(ConvertSamples({into[j], {1, 0, destinationWidth}},
                                                        {source.data(), {4, j, sourceWidth}}, 1, frames, false));
            }
        }
        benchmark::ClobberMemory();
    }
    // Counts the four planes together: frames × 4 channels × d bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * frames * 4 * d);
    Against(state, 4 * d);
}

void JoinMix(benchmark::State& state, LONG sourceWidth, LONG destinationWidth, bool onePass) {
    const ULONG frames = ULONG(state.range(0));
    const ULONG s = SampleBytes(sourceWidth), d = SampleBytes(destinationWidth);
    std::vector<std::vector<UCHAR>> planes(4, Noise(size_t(frames) * s));
    auto destination = Noise(size_t(frames) * 4 * d);
    VOID* into[4];
    const VOID* from[4];
    for (ULONG j = 0; j < 4; ++j) {
        // The mirror of Split: each plane lands at channel j of the interleaved destination, which
        // advances 4 × d bytes per frame, and mix adds into what is already there.
        into[j] = destination.data() + j * d;
        from[j] = planes[j].data();
    }
    for (auto _ : state) {
        if (onePass) {
            benchmark::DoNotOptimize(
                ConvertChannels({into, 4 * d, destinationWidth}, {from, s, sourceWidth}, 4, frames, true));
        } else {
            for (ULONG j = 0; j < 4; ++j) {
                benchmark::DoNotOptimize(ConvertSamples({destination.data(), {4, j, destinationWidth}},
                                                        {from[j], {1, 0, sourceWidth}}, 1, frames, true));
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(destination.size()));
    Against(state, 4 * d);
}

// The baseline: one plain copy of exactly the bytes a converter writes for the same frame count.
void Memcpy(benchmark::State& state, ULONG frameBytes) {
    const size_t bytes = size_t(state.range(0)) * frameBytes;
    const auto source = Noise(bytes);
    std::vector<UCHAR> destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The straightforward loop: per sample, switch on the widths.
LONG DecodeAny(const UCHAR* p, LONG width) {
    // Little-endian decode; any other width, negative ones included, yields 0.
    switch (width) {
        case 2:
            return SHORT(p[0] | p[1] << 8);
        case 3:
            // Puts the 24-bit value in the top three bytes and shifts back arithmetically, so 0xFF
            // 0xFF 0xFF becomes 0xFFFFFF00 and then -1.
            return LONG(ULONG(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
        case 4:
            return LONG(p[0] | p[1] << 8 | p[2] << 16 | ULONG(p[3]) << 24);
        default:
            return 0;
    }
}

void EncodeAny(UCHAR* p, LONG width, LONG v) {
    // Writes the low width bytes, least significant first; a negative width writes nothing.
    for (LONG i = 0; i < width; ++i)
        p[i] = UCHAR(ULONG(v) >> (8 * i));
}

void PlainLoop(benchmark::State& state, LONG sourceWidth, LONG destinationWidth, bool mix) {
    const ULONG frames = ULONG(state.range(0));
    const auto source = Noise(size_t(frames) * Channels * SampleBytes(sourceWidth));
    auto destination = Noise(size_t(frames) * Channels * SampleBytes(destinationWidth));
    // Eight bits per byte of width difference: 16 to 32 gives 16, 24 to 32 gives 8; a narrower
    // destination gives a negative shift, taken as a right shift.
    const int shift = 8 * int(destinationWidth - sourceWidth);
    // The largest signed value of the destination width: width 2 gives 32767, and the clamp range
    // is -32768 to 32767.
    const LONG max = LONG((ULONGLONG(1) << (8 * destinationWidth - 1)) - 1);
    for (auto _ : state) {
        for (size_t i = 0; i < size_t(frames) * Channels; ++i) {
            const LONG v = DecodeAny(&source[i * size_t(sourceWidth)], sourceWidth);
            // The left shift goes through ULONG so negative samples widen by their bit pattern: -1
            // shifted by 16 becomes -65536.
            LONGLONG c = shift >= 0 ? LONG(ULONG(v) << shift) : v >> -shift;
            UCHAR* d = &destination[i * size_t(destinationWidth)];
            if (mix) {
                // Summed in 64 bits, so two full-scale samples cannot wrap before the clamp below.
                c += DecodeAny(d, destinationWidth);
                if (c > max)
                    c = max;
                if (c < -max - 1)
                    c = -max - 1;
            }
            EncodeAny(d, destinationWidth, LONG(c));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(destination.size()));
    Against(state, Channels * SampleBytes(destinationWidth));
}

}  // namespace

// 48 frames: one millisecond at 48 kHz; 4096: a buffer in the first-level
// cache; 65536: streaming through the outer caches.
#define FRAMES Arg(48)->Arg(4096)->Arg(65536)
// The three frame sizes here are the only ones Against can name: 2 × 2, 2 × 4, 4 × 2 and 2 × 4
// bytes, and 4 × 4 bytes.
BENCHMARK_CAPTURE(Memcpy, bytes_of_4_per_frame, 4)->FRAMES;
BENCHMARK_CAPTURE(Memcpy, bytes_of_8_per_frame, 8)->FRAMES;
BENCHMARK_CAPTURE(Memcpy, bytes_of_16_per_frame, 16)->FRAMES;
BENCHMARK_CAPTURE(Convert, copy_16_to_16, 2, 2, false)->FRAMES;
BENCHMARK_CAPTURE(Convert, widen_16_to_32, 2, 4, false)->FRAMES;
BENCHMARK_CAPTURE(PlainLoop, widen_16_to_32, 2, 4, false)->FRAMES;
BENCHMARK_CAPTURE(Convert, widen_24_to_32, 3, 4, false)->FRAMES;
BENCHMARK_CAPTURE(PlainLoop, widen_24_to_32, 3, 4, false)->FRAMES;
BENCHMARK_CAPTURE(Convert, label_32_to_am824, 4, -4, false)->FRAMES;
BENCHMARK_CAPTURE(Convert, mix_16_into_16, 2, 2, true)->FRAMES;
BENCHMARK_CAPTURE(PlainLoop, mix_16_into_16, 2, 2, true)->FRAMES;
BENCHMARK_CAPTURE(Convert, mix_32_into_32, 4, 4, true)->FRAMES;
BENCHMARK_CAPTURE(Convert, mix_32_into_am824, 4, -4, true)->FRAMES;
BENCHMARK_CAPTURE(Split, four_16_into_32_planes_one_pass, 2, 4, true)->FRAMES;
BENCHMARK_CAPTURE(Split, four_16_into_32_planes_per_channel, 2, 4, false)->FRAMES;
BENCHMARK_CAPTURE(JoinMix, four_32_planes_into_16_one_pass, 4, 2, true)->FRAMES;
BENCHMARK_CAPTURE(JoinMix, four_32_planes_into_16_per_channel, 4, 2, false)->FRAMES;

// Runs every registration through RatioReporter, which prints each converter's time as a multiple
// of its memcpy baseline.
SELKIE_BENCHMARK_MAIN();
