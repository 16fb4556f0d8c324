/*
 * Holds the Selkie's fixed tables of names, rates, packet sizes, buffer limits and latencies, and
 * builds default audio and MIDI configuration records from them. The records store pointers into
 * these static arrays, so records built for different generations share the same storage.
 */
#include "model/SelkieProduct.h"

namespace selkie {

const WCHAR kHardwareId[] = u"USB\\VID_2E9B&PID_0A47&MI_00";
const WCHAR kModelNameW[] = u"Selkie";
const char kModelNameA[] = "Selkie";

const ULONG kRates[] = {48000};
// An element count, so adding a rate to kRates raises RateCount with it.
const ULONG kRateCount = sizeof(kRates) / sizeof(kRates[0]);
const ULONG kBufferGranularity[] = {32};

namespace {

const ULONG kFramesPerPacket[] = {50};
const ULONG kMinimumBufferFrames[] = {64};
const ULONG kLineTags[] = {kGroupLine, kGroupLine, kGroupLine, kGroupLine};
const WCHAR* const kInputNames[] = {u"In 1", u"In 2", u"In 3", u"In 4"};
const WCHAR* const kOutputNames[] = {u"Out 1", u"Out 2", u"Out 3", u"Out 4"};

// Both MIDI directions share these one-element name, id and value arrays.
const WCHAR* const kMidiPortNames[] = {kModelNameW};
const LONG kMidiPortIds[] = {0};
const ULONG kMidiOutputValues[] = {0};

const LatencyEntry kLatencyTable[] = {
    {48000, 54, 55},
};

// Each per-rate table must have one entry per listed rate, or compilation fails.
static_assert(sizeof(kFramesPerPacket) / sizeof(ULONG) == sizeof(kRates) / sizeof(ULONG), "one per rate");
static_assert(sizeof(kMinimumBufferFrames) / sizeof(ULONG) == sizeof(kRates) / sizeof(ULONG), "one per rate");
static_assert(sizeof(kBufferGranularity) / sizeof(ULONG) == sizeof(kRates) / sizeof(ULONG), "one per rate");

}  // namespace

// Linear search that returns null for an unlisted rate such as 44100.
const LatencyEntry* FindLatencyEntry(ULONG rate) {
    for (const LatencyEntry& entry : kLatencyTable) {
        if (entry.Rate == rate) {
            return &entry;
        }
    }
    return nullptr;
}

DeviceConfiguration DefaultConfiguration(ULONG generation) {
    // Value-initialised so the fields not set here, such as endpoint counts, endpoint pointers and
    // PassthroughPlane, are zero.
    DeviceConfiguration record{};
    record.Generation = generation;
    record.InputChannels = kInputChannels;
    record.InputSampleFormat = 2;
    record.InputChannelsPerBuffer = kInputChannels;
    record.InputGroupTags = kLineTags;
    record.InputChannelNames = kInputNames;
    record.OutputChannels = kOutputChannels;
    record.OutputSampleFormat = 2;
    record.OutputChannelsPerBuffer = kOutputChannels;
    record.OutputGroupTags = kLineTags;
    record.OutputChannelNames = kOutputNames;
    record.RateCount = kRateCount;
    record.Rates = kRates;
    record.FramesPerPacket = kFramesPerPacket;
    record.MinimumBufferFrames = kMinimumBufferFrames;
    // Fixed limits shared by every listed rate.
    record.MaximumBufferFrames = 2048;
    record.MarginFrames = 512;
    return record;
}

MidiConfiguration DefaultMidiConfiguration(ULONG generation) {
    MidiConfiguration record{};
    record.Generation = generation;
    record.InputPortCount = kMidiInputPorts;
    record.InputPortNames = kMidiPortNames;
    record.InputPortIds = kMidiPortIds;
    record.OutputPortCount = kMidiOutputPorts;
    record.OutputPortNames = kMidiPortNames;
    record.OutputPortIds = kMidiPortIds;
    record.OutputPortValues = kMidiOutputValues;
    return record;
}

}  // namespace selkie
