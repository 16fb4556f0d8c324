// The audio filters' format rules: what a proposed format must be, how a
// client's data range and a pin's range meet, and what a pin accepts as its
// connection format.
#pragma once

#include <ks.h>

#include "filters/AudioHost.h"

// Sizes of the formats the intersection produces.
constexpr ULONG kWaveFormatResultBytes = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);        // 104
constexpr ULONG kDsoundFormatResultBytes = sizeof(KSDATAFORMAT) + 8 + sizeof(WAVEFORMATEXTENSIBLE);  // 112
// A KSDATAFORMAT with a WAVEFORMATEX behind it.
constexpr ULONG kWaveFormatMinimumBytes = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);  // 82

constexpr USHORT kWaveFormatDolbyDigital = 0x92;
constexpr USHORT kWaveFormatWmaPro = 0x164;

// The wave format of a connection format: after the 64-byte header for the
// WAVEFORMATEX specifier, after 8 more bytes for the DSOUND specifier; null
// for other specifiers. `bytes` is what lies behind it in the format.
const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT* format, ULONG* bytes);
// The bytes of the wave format a pin keeps: 18 for PCM and the compressed
// tags, 40 for the extensible form, 0 for any other tag.
ULONG WaveFormatCopyBytes(const WAVEFORMATEX* wave);

bool IsCompressedSubFormat(const GUID& subFormat);

// KSPROPERTY_PIN_PROPOSEDATAFORMAT for pin `pinId` of the filter whose
// descriptor is given: STATUS_SUCCESS or STATUS_NO_MATCH.
NTSTATUS ValidateWaveFormat(AudioHost* host, const KSFILTER_DESCRIPTOR* descriptor, ULONG pinId,
                            const KSDATAFORMAT* format, ULONG formatBytes);

// The data intersection of a client's range with one range of a pin.
NTSTATUS IntersectAudioRange(AudioHost* host, bool render, const KSDATARANGE* callerRange,
                             const KSDATARANGE* descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);

// Whether a pin takes `format` as its connection format; `range` is the
// pin's range the format matched. Refusals are STATUS_NO_MATCH, or
// STATUS_INSUFFICIENT_RESOURCES when the device is not ready for pins.
NTSTATUS CheckPinFormat(AudioHost* host, bool render, const KSDATAFORMAT* format, const KSDATARANGE* range);

// The device can take pins: a started model, no endpoint rebuild, and the
// started plug-and-play state.
bool IsReadyForPins(AudioHost* host);
// No client stream runs and no audio pin is active.
bool IsDeviceIdle(AudioHost* host);
