// The run-time audio filter: one filter factory per audio endpoint, whose
// descriptor (pins, data ranges, topology, categories) is built from the
// endpoint's description; the filter instances opened on it and the pins they
// carry.
#pragma once

#include <ks.h>

#include "filters/AudioHost.h"

constexpr LONG kEndpointLine = 0;
constexpr LONG kEndpointDigital = 1;
constexpr LONG kEndpointMixed = 3;
constexpr LONG kEndpointNone = -1;
constexpr UCHAR kEndpointRender = 0;
constexpr UCHAR kEndpointCapture = 1;

// One audio endpoint, built on the stack by the endpoint rebuild and copied
// whole into its factory's AudioFilter.
struct EndpointDescription {
    ULONG OsVersion;
    WCHAR Name[32];  // NUL-terminated, at most 31 characters
    ULONG FirstChannel;
    ULONG ChannelCount;
    LONG Kind;
    UCHAR Speaker;    // presented with the speaker category
    UCHAR Direction;  // kEndpointRender or kEndpointCapture
    UCHAR Digital;
    const GUID* PinName;
    ULONG LowestRate;
    ULONG HighestRate;
    UCHAR Enable;  // the new factory's interfaces start on
};

// The audio filter descriptors' reference GUID, which tells the audio
// factories apart from the device's others.
DEFINE_GUID(AudioFilterReferenceGuid, 0xE93C40B8, 0x71D2, 0x4C6A, 0x9F, 0x15, 0xB6, 0xA8, 0x2D, 0x0E, 0x43, 0x7A);
// The system's class of audio endpoints behind a kernel-streaming filter.
DEFINE_GUID(AudioEndpointClsid, 0x17CCA71B, 0xECD7, 0x11D0, 0xB9, 0x08, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

enum class AudioFilterKind { Capture, Render, DigitalCapture, DigitalRender };

// Data-range groups of the descriptor.
constexpr ULONG kCaptureRanges = 0;
constexpr ULONG kRenderRanges = 1;
constexpr ULONG kCompressedRanges = 2;

class AudioFilter {
public:
    explicit AudioFilter(const EndpointDescription& description);
    virtual ~AudioFilter();
    AudioFilter(const AudioFilter&) = delete;
    AudioFilter& operator=(const AudioFilter&) = delete;

    // Null for a description without channels or when memory is short. The
    // new factory's interface values are written and its interfaces switched
    // by the description's enable flag; the object lives in the factory's bag.
    static AudioFilter* CreateAudioFilter(PKSDEVICE device, const EndpointDescription& description);
    // The factory's AudioFilter when it is an audio factory, else null.
    static AudioFilter* FromFactory(PKSFILTERFACTORY factory);

    // E_FAIL when a descriptor exists already, E_OUTOFMEMORY.
    HRESULT BuildFilterDescriptor();
    // 0, or E_FAIL when the factory or its interfaces fail.
    HRESULT CreateAudioFilterFactory(PKSDEVICE device);

    // A rebuild reuses the factory: new first channel, channel count and
    // rates. Under the device mutex.
    void Update(ULONG firstChannel, ULONG channelCount, ULONG lowestRate, ULONG highestRate);

    PKSFILTERFACTORY Factory() const { return m_Factory; }
    const EndpointDescription& Description() const { return m_Description; }
    bool IsEnabled() const { return m_Enabled != 0; }
    void SetEnabled(bool enabled) { m_Enabled = enabled ? 1 : 0; }
    AudioFilterKind Kind() const;
    const KSFILTER_DESCRIPTOR* Descriptor() const { return m_Descriptor; }

    // Reference string of an endpoint name: A-Z, 0-9 and "_" of at most its
    // first 32 characters, letters upper-cased and no-break spaces as "_".
    static void ReferenceString(const WCHAR* name, WCHAR (&reference)[33]);

private:
    struct RangeGroup {
        ULONG Count;
        KSDATARANGE_AUDIO* Ranges;
        PKSDATARANGE* Pointers;
    };

    HRESULT BuildRanges(RangeGroup* group, ULONG count, const GUID* const* subFormats, ULONG bitsMin, ULONG bitsMax);
    void WriteInterfaceValues();

    PKSFILTERFACTORY m_Factory = nullptr;
    UCHAR m_Enabled = 0;
    EndpointDescription m_Description;
    KSFILTER_DESCRIPTOR* m_Descriptor = nullptr;
    KSPIN_DESCRIPTOR_EX* m_Pins = nullptr;
    ULONG m_PinCount = 0;
    RangeGroup m_Groups[3] = {};
};

// Under the filter's pin lock: whether any pin of the filter is active.
// Called with the device's audio-list lock held.
bool IsAnyAudioFilterPinActive(PKSFILTER filter);
