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

// Copies `channels` channels of `frames` frames: source channel
// firstSourceChannel + j of each source frame goes to destination channel
// firstDestinationChannel + j of the same destination frame, converted; with
// `mix` the converted sample is added to the destination's, saturating at the
// destination width.
// Returns S_OK; E_POINTER, E_INVALIDARG or E_NOTIMPL (unsupported pair) before
// anything is written. Called at DISPATCH_LEVEL in the USB completion path: it
// allocates nothing, takes no lock and never reads past the last source sample.
HRESULT ConvertSamples(PVOID destination, const VOID* source, ULONG sourceChannels, ULONG firstSourceChannel,
                       LONG sourceWidth, ULONG destinationChannels, ULONG firstDestinationChannel,
                       LONG destinationWidth, ULONG channels, ULONG frames, bool mix);
