// The product's channel, rate and MIDI-port layout. Both records are copied
// whole between the model, the USB engine, the audio engine, the stream
// manager and the client streams; a consumer notices a change only by
// comparing generations, so the generation stays the first field.
#pragma once

#include <wdm.h>

#include <cstddef>

// Four-character channel group tags.
constexpr ULONG kGroupLine = 0x6C696E65;      // 'line' analogue line
constexpr ULONG kGroupSpdif = 0x73706466;     // 'spdf' digital
constexpr ULONG kGroupSpdifOut = 0x7370646F;  // 'spdo' digital

struct DeviceConfiguration {
    ULONG Generation;
    ULONG InputChannels;
    LONG InputSampleFormat;  // bytes per USB sample; negative = big-endian
    ULONG InputChannelsPerBuffer;
    ULONG InputExtraChannelsPerBuffer;
    ULONG InputExtraChannels;
    const ULONG* InputGroupTags;
    const WCHAR* const* InputChannelNames;
    ULONG InputEndpointCount;
    const ULONG* InputEndpointChannels;
    const WCHAR* const* InputEndpointNames;
    const GUID* const* InputEndpointPinNames;
    ULONG OutputChannels;
    LONG OutputSampleFormat;
    ULONG OutputChannelsPerBuffer;
    ULONG OutputExtraChannelsPerBuffer;
    ULONG OutputExtraChannels;
    const ULONG* OutputGroupTags;
    const WCHAR* const* OutputChannelNames;
    ULONG OutputEndpointCount;
    const ULONG* OutputEndpointChannels;
    const WCHAR* const* OutputEndpointNames;
    const GUID* const* OutputEndpointPinNames;
    UCHAR PassthroughPlane;
    ULONG RateCount;
    const ULONG* Rates;                // ascending, Hz
    const ULONG* FramesPerPacket;      // per rate, upper bound of one 1 ms packet
    const ULONG* MinimumBufferFrames;  // per rate
    ULONG MaximumBufferFrames;
    ULONG MarginFrames;
};
static_assert(offsetof(DeviceConfiguration, Generation) == 0, "generation first");
static_assert(offsetof(DeviceConfiguration, InputGroupTags) == 24, "layout");
static_assert(offsetof(DeviceConfiguration, InputEndpointChannels) == 48, "layout");
static_assert(offsetof(DeviceConfiguration, OutputChannels) == 72, "layout");
static_assert(offsetof(DeviceConfiguration, OutputGroupTags) == 96, "layout");
static_assert(offsetof(DeviceConfiguration, PassthroughPlane) == 144, "layout");
static_assert(offsetof(DeviceConfiguration, RateCount) == 148, "layout");
static_assert(offsetof(DeviceConfiguration, MarginFrames) == 180, "layout");
static_assert(sizeof(DeviceConfiguration) == 184, "layout");

struct MidiConfiguration {
    ULONG Generation;
    ULONG InputPortCount;
    const WCHAR* const* InputPortNames;
    const LONG* InputPortIds;  // negative: no MIDI filter for the port
    ULONG OutputPortCount;
    const WCHAR* const* OutputPortNames;
    const LONG* OutputPortIds;
    const ULONG* OutputPortValues;  // read by the MIDI output scheduler
};
static_assert(offsetof(MidiConfiguration, InputPortNames) == 8, "layout");
static_assert(offsetof(MidiConfiguration, OutputPortCount) == 24, "layout");
static_assert(sizeof(MidiConfiguration) == 56, "layout");
