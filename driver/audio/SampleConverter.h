// Sample-format conversion between interleaved frames: the one routine through
// which every sample of the driver changes width, byte order or place.
//
// A sample width is a signed byte count: 2, 3, 4 little-endian (narrower
// samples in the high-order bits of 4); -2, -3 big-endian; -4 a 32-bit word of
// a label byte (written 0x40) followed by a 24-bit big-endian sample.
#pragma once

#include <wdm.h>

bool IsSampleWidthValid(LONG width);

// True when ConvertSamples handles this pair of valid widths.
bool IsSampleConversionSupported(LONG sourceWidth, LONG destinationWidth);

// Where a run of channels lies in interleaved frames: every frame holds
// `FrameChannels` samples of `Width`, and the run begins at channel
// `FirstChannel` of each frame.
struct SampleLayout {
    ULONG FrameChannels;
    ULONG FirstChannel;
    LONG Width;
};

// Interleaved frames in memory from `Data` on, laid out as `Layout` says.
template <class Byte>
struct SampleSpanOf {
    Byte* Data;
    SampleLayout Layout;
};
using SampleSpan = SampleSpanOf<VOID>;             // written
using ConstSampleSpan = SampleSpanOf<const VOID>;  // read

// Frames kept in one or more buffers that split each frame's channels
// equally (one interleaved buffer, one per stereo pair, one per channel):
// `Layout` describes the whole frame across the buffers, read from frame
// `FirstFrame` of each buffer on.
struct SampleBuffers {
    const VOID* const* Buffers;
    ULONG BufferCount;
    ULONG FirstFrame;
    SampleLayout Layout;
};

// The channels of a block, each on its own: the sample of channel j in frame
// k lies at Data[j] + k * FrameStride bytes, all of `Width`. A null channel
// is left out (nothing is read or written for it). Interleaved frames,
// one buffer per channel or per stereo pair all fit this shape, so a block
// can move between any two of them in one pass over its frames.
template <class Byte>
struct SampleChannelsOf {
    Byte* const* Data;
    ULONG FrameStride;
    LONG Width;
};
using SampleChannels = SampleChannelsOf<VOID>;             // written
using ConstSampleChannels = SampleChannelsOf<const VOID>;  // read

// Copies `channels` channels of `frames` frames: source channel
// source.Layout.FirstChannel + j of each source frame goes to destination
// channel destination.Layout.FirstChannel + j of the same destination frame,
// converted; with `mix` the converted sample is added to the destination's,
// saturating at the destination width.
// Returns S_OK; E_POINTER, E_INVALIDARG or E_NOTIMPL (unsupported pair) before
// anything is written. Called at DISPATCH_LEVEL in the USB completion path: it
// allocates nothing, takes no lock and never reads past the last source sample.
HRESULT ConvertSamples(const SampleSpan& destination, const ConstSampleSpan& source, ULONG channels, ULONG frames,
                       bool mix);

// The same for channels laid out one by one: source channel j goes to
// destination channel j, for j below `channels`; a channel null on either
// side is skipped. E_INVALIDARG also for a frame stride shorter than a sample.
HRESULT ConvertChannels(const SampleChannels& destination, const ConstSampleChannels& source, ULONG channels,
                        ULONG frames, bool mix);

// The two entries above through the plain per-sample loops only: the
// reference that the vector loops are held to.
HRESULT ConvertSamplesScalar(const SampleSpan& destination, const ConstSampleSpan& source, ULONG channels, ULONG frames,
                             bool mix);
HRESULT ConvertChannelsScalar(const SampleChannels& destination, const ConstSampleChannels& source, ULONG channels,
                              ULONG frames, bool mix);
