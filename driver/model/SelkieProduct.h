// The Selkie's fixed data: identity, channel layout, rates and the tables
// indexed by rate. Read by the product model only.
#pragma once

#include "core/DeviceConfiguration.h"

namespace selkie {

constexpr ULONG kVendorId = 0x2E9B;
constexpr ULONG kProductId = 0x0A47;
constexpr ULONG kInputChannels = 4;
constexpr ULONG kOutputChannels = 4;
constexpr ULONG kMidiInputPorts = 1;
constexpr ULONG kMidiOutputPorts = 1;
constexpr ULONG kDescriptionValue = 512;
constexpr ULONG kDescriptionTrailer = 96;
constexpr ULONG kPinBufferFrames = 128;
constexpr ULONG kClockSourceCount = 1;

extern const WCHAR kHardwareId[];  // "USB\VID_2E9B&PID_0A47&MI_00"
extern const WCHAR kModelNameW[];  // "Selkie"
extern const char kModelNameA[];

extern const ULONG kRates[];
extern const ULONG kRateCount;
extern const ULONG kBufferGranularity[];  // per rate index

struct LatencyEntry {
    ULONG Rate;
    ULONG ExtraInputFrames;
    ULONG ExtraOutputFrames;
};
// Extra frames for a rate; null when the rate has no entry.
const LatencyEntry* FindLatencyEntry(ULONG rate);

// The default records with the given generation.
DeviceConfiguration DefaultConfiguration(ULONG generation);
MidiConfiguration DefaultMidiConfiguration(ULONG generation);

}  // namespace selkie
