/*
 * Decides which audio formats the run-time filters offer and accept. WaveFormatOf finds the
 * WAVEFORMATEX behind a connection format's header, and WaveFormatCopyBytes says how much of it a
 * pin may copy. ValidateWaveFormat answers format proposals, IntersectAudioRange builds one
 * concrete format from a client's range and a pin's range, and CheckPinFormat vets the format a
 * pin connects with. All three read the device model through the AudioHost for the current or
 * supported rates, and compressed subformats pass only while the device is idle.
 */
#include "filters/AudioFormat.h"

#include <cstring>

#include "model/ConsistentRate.h"

namespace {

// The DSOUND specifier puts 8 bytes between the 64-byte header and the wave format, so its wave
// starts at 72 rather than 64.
constexpr ULONG kDsoundWaveOffset = sizeof(KSDATAFORMAT) + 8;
// Compared with GetOsVersion's NTDDI value: below it a PCM proposal must match the current rate
// exactly, and from it on any listed rate will do.
constexpr ULONG kWindows8 = 0x06020000;

// Null unless the range is long enough to read as a KSDATARANGE_AUDIO, so channel, bit and rate
// limits are read only when they are there.
const KSDATARANGE_AUDIO* AudioRange(const KSDATARANGE* range) {
    return range != nullptr && range->FormatSize >= sizeof(KSDATARANGE_AUDIO)
               ? reinterpret_cast<const KSDATARANGE_AUDIO*>(range)
               : nullptr;
}

ULONG Min(ULONG a, ULONG b) {
    return a < b ? a : b;
}
ULONG Max(ULONG a, ULONG b) {
    return a > b ? a : b;
}

// The current rate with the configuration it belongs to.
ULONG CurrentRate(DeviceModel* model, DeviceConfiguration* configuration) {
    ULONG generation = 0;
    // The index and the configuration are read as one consistent pair; the generation is not used
    // here, and an index past the rate count yields 0.
    const ULONG index = ReadConsistentRateIndex(model, configuration, &generation);
    return index < configuration->RateCount ? configuration->Rates[index] : 0;
}

// Linear search of the configuration's rate list; an empty list matches no rate.
bool IsListedRate(const DeviceConfiguration& configuration, ULONG rate) {
    for (ULONG index = 0; index < configuration.RateCount; ++index) {
        if (configuration.Rates[index] == rate) {
            return true;
        }
    }
    return false;
}

// Container bytes of a sample of `bits`.
ULONG ContainerBytes(ULONG bits) {
    // Rounds up to whole bytes: 16 bits gives 2, 20 or 24 bits give 3, 32 bits give 4.
    return (bits + 7) / 8;
}

// Null for a missing descriptor or a pin id past the pin count, so an out-of-range id from a
// request reads nothing.
const KSPIN_DESCRIPTOR_EX* PinOf(const KSFILTER_DESCRIPTOR* descriptor, ULONG pinId) {
    if (descriptor == nullptr || pinId >= descriptor->PinDescriptorsCount) {
        return nullptr;
    }
    return &descriptor->PinDescriptors[pinId];
}

}  // namespace

// Sets *bytes to 0 first, so every null return leaves it 0. With FormatSize 104 and the
// WAVEFORMATEX specifier the wave starts at 64 and *bytes is 40; a DSOUND format of 112 gives the
// same 40 from offset 72.
const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT* format, ULONG* bytes) {
    *bytes = 0;
    if (format == nullptr) {
        return nullptr;
    }
    ULONG offset = 0;
    if (IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
        offset = sizeof(KSDATAFORMAT);
    } else if (IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND)) {
        offset = kDsoundWaveOffset;
    } else {
        return nullptr;
    }
    // The format must carry at least the 18-byte WAVEFORMATEX past the offset.
    if (format->FormatSize < offset + sizeof(WAVEFORMATEX)) {
        return nullptr;
    }
    *bytes = format->FormatSize - offset;
    return reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const UCHAR*>(format) + offset);
}

// Unknown tags give 0, which every caller treats as a refusal.
ULONG WaveFormatCopyBytes(const WAVEFORMATEX* wave) {
    switch (wave->wFormatTag) {
        case WAVE_FORMAT_PCM:
        case kWaveFormatDolbyDigital:
        case kWaveFormatWmaPro:
            return sizeof(WAVEFORMATEX);
        case WAVE_FORMAT_EXTENSIBLE:
            return sizeof(WAVEFORMATEXTENSIBLE);
        default:
            return 0;
    }
}

bool IsCompressedSubFormat(const GUID& subFormat) {
    return IsEqualGUID(subFormat, KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL) ||
           IsEqualGUID(subFormat, KSDATAFORMAT_SUBTYPE_IEC61937_WMA_PRO);
}

// A null host or a host without a model reads as not ready.
bool IsReadyForPins(AudioHost* host) {
    DeviceModel* model = host != nullptr ? host->GetModel() : nullptr;
    return model != nullptr && model->IsStarted() && !host->IsEndpointRebuildPending() && host->IsPnpStarted();
}

bool IsDeviceIdle(AudioHost* host) {
    return !host->IsClientStreamRunning() && !host->IsAnyAudioPinActive();
}

// The wave is read at offset 64 once formatBytes covers the header and a WAVEFORMATEX. PCM is
// checked for rate, sample size (16 or 32), byte rate and channels; compressed subformats only for
// pin 1 taking data in, on an idle device, as 16-bit stereo.
NTSTATUS ValidateWaveFormat(AudioHost* host, const KSFILTER_DESCRIPTOR* descriptor, ULONG pinId,
                            const KSDATAFORMAT* format, ULONG formatBytes) {
    if (formatBytes < kWaveFormatMinimumBytes) {
        return STATUS_NO_MATCH;
    }
    const bool audio = IsEqualGUID(format->MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
    const bool waveSpecifier = IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const UCHAR*>(format) + 64);
    DeviceModel* model = host != nullptr ? host->GetModel() : nullptr;

    if (audio && waveSpecifier && IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
        if (format->FormatSize < kWaveFormatMinimumBytes) {
            return STATUS_SUCCESS;
        }
        if (model == nullptr) {
            return STATUS_NO_MATCH;
        }
        DeviceConfiguration configuration;
        const ULONG current = CurrentRate(model, &configuration);
        const ULONG rate = wave->nSamplesPerSec;
        // Before kWindows8 only the rate in use passes: with 48000 current, a 44100 proposal is
        // refused even when 44100 is listed, which from kWindows8 on would be accepted.
        if (host->GetOsVersion() < kWindows8 ? rate != current : !IsListedRate(configuration, rate)) {
            return STATUS_NO_MATCH;
        }
        if (wave->wBitsPerSample != 16 && wave->wBitsPerSample != 32) {
            return STATUS_NO_MATCH;
        }
        // The byte rate must be block align times rate: block align 4 at 48000 needs 192000.
        if (wave->nAvgBytesPerSec != static_cast<ULONG>(wave->nBlockAlign) * rate) {
            return STATUS_NO_MATCH;
        }
        if (wave->wFormatTag == WAVE_FORMAT_PCM && wave->cbSize == 0) {
            return wave->nChannels == 2 ? STATUS_SUCCESS : STATUS_NO_MATCH;
        }
        // An extensible format with cbSize 22 may also carry the channel count of the pin's first
        // range, its widest layout; plain PCM must be stereo.
        if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave->cbSize == 22) {
            const KSPIN_DESCRIPTOR_EX* pin = PinOf(descriptor, pinId);
            const KSDATARANGE_AUDIO* first = pin != nullptr && pin->PinDescriptor.DataRangesCount != 0
                                                 ? AudioRange(pin->PinDescriptor.DataRanges[0])
                                                 : nullptr;
            const bool channelsOk =
                wave->nChannels == 2 || (first != nullptr && wave->nChannels == first->MaximumChannels);
            return channelsOk ? STATUS_SUCCESS : STATUS_NO_MATCH;
        }
        return STATUS_NO_MATCH;
    }

    if (!audio || !IsCompressedSubFormat(format->SubFormat) || !waveSpecifier || model == nullptr) {
        return STATUS_NO_MATCH;
    }
    const KSPIN_DESCRIPTOR_EX* pin = PinOf(descriptor, pinId);
    // Only pin 1, when it takes data in, offers compressed formats.
    if (pinId != 1 || pin == nullptr || pin->PinDescriptor.DataFlow != KSPIN_DATAFLOW_IN) {
        return STATUS_NO_MATCH;
    }
    if (!IsDeviceIdle(host)) {
        return STATUS_NO_MATCH;
    }
    if (format->FormatSize < kWaveFormatMinimumBytes) {
        return STATUS_SUCCESS;
    }
    const bool ok = wave->wBitsPerSample == 16 && wave->nChannels == 2 &&
                    wave->nAvgBytesPerSec == static_cast<ULONG>(wave->nBlockAlign) * wave->nSamplesPerSec;
    return ok ? STATUS_SUCCESS : STATUS_NO_MATCH;
}

// Sizes follow the usual KS pattern: a zero buffer asks for the size with STATUS_BUFFER_OVERFLOW,
// and a short one fails with STATUS_BUFFER_TOO_SMALL.
NTSTATUS IntersectAudioRange(AudioHost* host, bool render, const KSDATARANGE* callerRange,
                             const KSDATARANGE* descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize) {
    *dataSize = 0;
    // A caller without a format specifier takes its own range as the format.
    if (IsEqualGUID(callerRange->Specifier, KSDATAFORMAT_SPECIFIER_NONE)) {
        if (bufferSize == 0) {
            *dataSize = sizeof(KSDATAFORMAT);
            return STATUS_BUFFER_OVERFLOW;
        }
        if (bufferSize < sizeof(KSDATAFORMAT)) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(data, callerRange, sizeof(KSDATAFORMAT));
        *dataSize = sizeof(KSDATAFORMAT);
        return STATUS_SUCCESS;
    }
    const bool pcm = IsEqualGUID(callerRange->SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    // Compressed subformats intersect only on render pins.
    const bool compressed = render && IsCompressedSubFormat(callerRange->SubFormat);
    if (!IsEqualGUID(callerRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO) || (!pcm && !compressed)) {
        return STATUS_INVALID_PARAMETER;
    }
    const bool dsound = IsEqualGUID(callerRange->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
    const ULONG resultBytes = dsound ? kDsoundFormatResultBytes : kWaveFormatResultBytes;
    if (bufferSize == 0) {
        *dataSize = resultBytes;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < resultBytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The limits below are read from both ranges: each must be an audio range.
    const KSDATARANGE_AUDIO* caller = AudioRange(callerRange);
    const KSDATARANGE_AUDIO* mine = AudioRange(descriptorRange);
    DeviceModel* model = host != nullptr ? host->GetModel() : nullptr;
    if (caller == nullptr || mine == nullptr || model == nullptr) {
        return STATUS_NO_MATCH;
    }

    // A busy device keeps its rate, which must then lie in the caller's range; an idle one clamps
    // the current rate into both ranges' overlap. Caller 44100 to 96000, pin 8000 to 48000,
    // current 96000: overlap 44100 to 48000, rate 48000, which must then be supported.
    ULONG rate = 0;
    if (host->IsDeviceBusy()) {
        rate = model->GetCurrentRate();
        if (rate < caller->MinimumSampleFrequency || rate > caller->MaximumSampleFrequency) {
            return STATUS_NO_MATCH;
        }
    } else {
        const ULONG low = Max(caller->MinimumSampleFrequency, mine->MinimumSampleFrequency);
        const ULONG high = Min(caller->MaximumSampleFrequency, mine->MaximumSampleFrequency);
        if (low > high) {
            return STATUS_NO_MATCH;
        }
        DeviceConfiguration configuration;
        rate = Min(Max(CurrentRate(model, &configuration), low), high);
        if (!model->IsRateSupported(rate)) {
            return STATUS_NO_MATCH;
        }
    }

    USHORT channels = 2;
    ULONG mask = 3;
    USHORT container = 16;
    USHORT tag = WAVE_FORMAT_EXTENSIBLE;
    // Stereo overlap keeps mask 3; any other overlap takes the pin's widest channel count with no
    // mask. The container is 16 when the smaller maximum is at most 16, else 32, and must fit both
    // ranges' bit limits.
    if (pcm) {
        if (Min(caller->MaximumChannels, mine->MaximumChannels) != 2) {
            channels = static_cast<USHORT>(mine->MaximumChannels);
            mask = 0;
        }
        container = Min(caller->MaximumBitsPerSample, mine->MaximumBitsPerSample) <= 16 ? 16 : 32;
        if (container < caller->MinimumBitsPerSample || container > caller->MaximumBitsPerSample ||
            container < mine->MinimumBitsPerSample || container > mine->MaximumBitsPerSample) {
            return STATUS_NO_MATCH;
        }
    } else {
        // Compressed output keeps the stereo 16-bit defaults, so block align 4, with the tag
        // chosen by the subformat.
        tag = IsEqualGUID(callerRange->SubFormat, KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL) ? kWaveFormatDolbyDigital
                                                                                               : kWaveFormatWmaPro;
    }
    // E.g. 32-bit stereo at 48000 gives block align 8 and a byte rate of 384000.
    const USHORT blockAlign = static_cast<USHORT>(container * channels / 8);

    // The whole result is zeroed first, so the compressed form leaves cbSize and the extension 0,
    // and the DSOUND gap stays 0.
    std::memset(data, 0, resultBytes);
    auto* header = static_cast<KSDATAFORMAT*>(data);
    header->FormatSize = resultBytes;
    header->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    header->SubFormat = pcm ? KSDATAFORMAT_SUBTYPE_PCM : callerRange->SubFormat;
    header->Specifier = dsound ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    auto* wave = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(static_cast<UCHAR*>(data) +
                                                         (dsound ? kDsoundWaveOffset : sizeof(KSDATAFORMAT)));
    wave->Format.wFormatTag = tag;
    wave->Format.nChannels = channels;
    wave->Format.nSamplesPerSec = rate;
    wave->Format.nBlockAlign = blockAlign;
    wave->Format.nAvgBytesPerSec = blockAlign * rate;
    wave->Format.wBitsPerSample = container;
    if (pcm) {
        wave->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        // A 32-bit container declares 24 valid bits; a 16-bit one declares 16.
        wave->Samples.wValidBitsPerSample = container < 24 ? container : 24;
        wave->dwChannelMask = mask;
        wave->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    *dataSize = resultBytes;
    return STATUS_SUCCESS;
}

// Readiness is checked first, so a device that cannot take pins answers
// STATUS_INSUFFICIENT_RESOURCES rather than a mismatch.
NTSTATUS CheckPinFormat(AudioHost* host, bool render, const KSDATAFORMAT* format, const KSDATARANGE* range) {
    if (!IsReadyForPins(host)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    DeviceModel* model = host->GetModel();
    if (model->IsReserved() || !IsEqualGUID(format->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) {
        return STATUS_NO_MATCH;
    }
    const bool waveSpecifier = IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    const bool dsound = IsEqualGUID(format->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
    ULONG waveBytes = 0;
    const WAVEFORMATEX* wave = WaveFormatOf(format, &waveBytes);
    // The pin keeps a copy of the wave format the tag names: the format must
    // hold all of it.
    if (wave == nullptr || WaveFormatCopyBytes(wave) == 0 || waveBytes < WaveFormatCopyBytes(wave)) {
        return STATUS_NO_MATCH;
    }
    const ULONG channels = wave->nChannels;
    const ULONG bits = wave->wBitsPerSample;
    const ULONG rate = wave->nSamplesPerSec;

    if (IsEqualGUID(format->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
        const KSDATARANGE_AUDIO* limits = AudioRange(range);
        // PCM comes with the WAVEFORMATEX specifier, or with DSOUND on render pins, and needs the
        // matched range's limits.
        if (!(waveSpecifier || (render && dsound)) || limits == nullptr || channels == 0) {
            return STATUS_NO_MATCH;
        }
        if (bits < limits->MinimumBitsPerSample || bits > limits->MaximumBitsPerSample ||
            rate < limits->MinimumSampleFrequency || rate > limits->MaximumSampleFrequency) {
            return STATUS_NO_MATCH;
        }
        // The block align sizes every copy into and out of the client's
        // buffers: it must be what the channels and samples make.
        if (wave->nBlockAlign != channels * ContainerBytes(bits)) {
            return STATUS_NO_MATCH;
        }
        // Refuses 3-byte samples: 24-bit stereo has block align 6, and 6 / 2 = 3 is refused, while
        // 32-bit stereo (8 / 2 = 4) passes.
        if ((wave->nBlockAlign / channels) % 3 == 0) {
            return STATUS_NO_MATCH;
        }
        // As in the proposal: stereo or the range's maximum channel count.
        if (channels != 2 && channels != limits->MaximumChannels) {
            return STATUS_NO_MATCH;
        }
        return model->IsRateSupported(rate) ? STATUS_SUCCESS : STATUS_NO_MATCH;
    }
    if (!render || !IsCompressedSubFormat(format->SubFormat) || !(waveSpecifier || dsound)) {
        return STATUS_NO_MATCH;
    }
    // Compressed formats must be 16-bit stereo with block align 4, at a supported rate, on an idle
    // device.
    if (wave->nBlockAlign != 4 || bits != 16 || channels != 2 || !model->IsRateSupported(rate) || !IsDeviceIdle(host)) {
        return STATUS_NO_MATCH;
    }
    return STATUS_SUCCESS;
}
