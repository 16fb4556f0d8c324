// Test fixture for the audio endpoints: a started Selkie whose endpoints a
// stand-in of the system's audio stack finds by name, opens, and streams
// through; helpers for client ranges and formats and for the signals the
// simulated Selkie sends and receives.
#pragma once

#include <ks/AudioStack.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/AudioFilter.h"
#include "testing/DeviceFixture.h"

class AudioEndpointFixture : public DeviceFixture {
protected:
    AudioEndpointFixture() { kernel::RecordLockOrder(true); }

    static KSDATARANGE_AUDIO ClientRange(ULONG channels, ULONG minBits, ULONG maxBits, ULONG minRate = 48000,
                                         ULONG maxRate = 48000,
                                         const GUID& specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) {
        KSDATARANGE_AUDIO range{};
        range.DataRange.FormatSize = sizeof(range);
        range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        range.DataRange.Specifier = specifier;
        range.MaximumChannels = channels;
        range.MinimumBitsPerSample = minBits;
        range.MaximumBitsPerSample = maxBits;
        range.MinimumSampleFrequency = minRate;
        range.MaximumSampleFrequency = maxRate;
        return range;
    }

    // A format the way a client writes one by hand: extensible PCM.
    struct WaveFormat {
        KSDATAFORMAT Header;
        WAVEFORMATEXTENSIBLE Wave;
    };
    static WaveFormat PcmFormat(USHORT channels, USHORT bits, ULONG rate = 48000) {
        WaveFormat format{};
        format.Header.FormatSize = sizeof(format);
        format.Header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        format.Header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        format.Header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        format.Wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        format.Wave.Format.nChannels = channels;
        format.Wave.Format.nSamplesPerSec = rate;
        format.Wave.Format.wBitsPerSample = bits;
        format.Wave.Format.nBlockAlign = static_cast<USHORT>(channels * ((bits + 7) / 8));
        format.Wave.Format.nAvgBytesPerSec = format.Wave.Format.nBlockAlign * rate;
        format.Wave.Format.cbSize = 22;
        format.Wave.Samples.wValidBitsPerSample = bits;
        format.Wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        return format;
    }

    static std::u16string PathOf(const std::u16string& name) {
        for (const ks::AudioEndpoint& endpoint : ks::AudioStackClient::Endpoints()) {
            if (endpoint.Name == name) {
                return endpoint.Path;
            }
        }
        return u"";
    }

    // Opens the endpoint and creates pin 0 with the format the intersection
    // gives for `range`.
    void OpenStream(ks::AudioStackClient& client, const std::u16string& name, const KSDATARANGE_AUDIO& range,
                    bool withClock = false) {
        const std::u16string path = PathOf(name);
        ASSERT_FALSE(path.empty()) << "no endpoint named so";
        ASSERT_EQ(client.Open(path), STATUS_SUCCESS);
        std::vector<ULONGLONG> format;
        ASSERT_EQ(client.Intersect(0, range, &format), STATUS_SUCCESS);
        ASSERT_EQ(client.CreatePin(0, reinterpret_cast<const KSDATAFORMAT*>(format.data()), withClock), STATUS_SUCCESS);
    }

    // Runs the machine a millisecond at a time, calling `host` between.
    template <class Host>
    void RunFor(ULONG milliseconds, Host host) {
        for (ULONG ms = 0; ms < milliseconds; ++ms) {
            kernel::Run(kernel::kMillisecond);
            host();
        }
    }
    void RunFor(ULONG milliseconds) {
        RunFor(milliseconds, [] {});
    }

    // Every 16-bit sample the OUT endpoint received, four channels a frame.
    std::vector<SHORT> SentSamples() {
        std::vector<SHORT> samples;
        for (const selkie::OutPacketRecord& packet : m_Selkie.isoch().out_log()) {
            for (size_t i = 0; i + 1 < packet.bytes.size(); i += 2) {
                samples.push_back(static_cast<SHORT>(packet.bytes[i] | packet.bytes[i + 1] << 8));
            }
        }
        return samples;
    }

    static std::vector<SHORT> Samples(const std::vector<UCHAR>& bytes) {
        std::vector<SHORT> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
};
