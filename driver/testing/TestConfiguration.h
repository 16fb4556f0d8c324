// The device configuration the driver's tests and benchmarks run with; free of
// the test framework so that benchmark programs can use it too.
#pragma once

#include "core/DeviceConfiguration.h"

namespace streamtest {

constexpr ULONG kRates[] = {44100, 48000};
constexpr ULONG kFramesPerPacket[] = {46, 50};
constexpr ULONG kMinimumFrames[] = {64, 64};

// The Selkie's shape: four 16-bit inputs and outputs in one interleaved buffer each.
inline DeviceConfiguration TestConfiguration(ULONG generation) {
    DeviceConfiguration c{};
    c.Generation = generation;
    c.InputChannels = 4;
    c.InputSampleFormat = 2;
    c.InputChannelsPerBuffer = 4;
    c.OutputChannels = 4;
    c.OutputSampleFormat = 2;
    c.OutputChannelsPerBuffer = 4;
    c.RateCount = 2;
    c.Rates = kRates;
    c.FramesPerPacket = kFramesPerPacket;
    c.MinimumBufferFrames = kMinimumFrames;
    c.MaximumBufferFrames = 4096;
    c.MarginFrames = 512;
    return c;
}

}  // namespace streamtest
