// The kernel-streaming definitions of MIDI and DirectMusic streams that the
// MIDI filters present: music data ranges and formats, the event headers of
// both stream formats, the synthesizer property sets and their records.
// These layouts cross into the system's MIDI stacks, so each size is pinned.
#pragma once

#include <ks.h>

#include <cstddef>

DEFINE_GUID(KSDATAFORMAT_TYPE_MUSIC, 0xE725D360, 0x62CC, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_MIDI, 0x1D262760, 0xE957, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_MIDI_BUS, 0x2CA15FA0, 0x6CFE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, 0x1A82F8BC, 0x3F8B, 0x11D2, 0xB7, 0x74, 0x00, 0x60, 0x08, 0x33, 0x16,
            0xC1);
DEFINE_GUID(KSMUSIC_TECHNOLOGY_PORT, 0x86C92E60, 0x62E8, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
DEFINE_GUID(KSNODETYPE_SYNTHESIZER, 0xDFF220F3, 0xF70F, 0x11D0, 0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSAUDFNAME_MIDI, 0x185FEDF8, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
DEFINE_GUID(KSAUDFNAME_DMUSIC_MPU_OUT, 0xA4DF0EB5, 0xBAAC, 0x11D2, 0xB7, 0xA8, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);
DEFINE_GUID(KSAUDFNAME_DMUSIC_MPU_IN, 0xB2EC0A7D, 0xBAAC, 0x11D2, 0xB7, 0xA8, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);
DEFINE_GUID(CLSID_MiniportDriverDMusUART, 0xD3F0CE1C, 0xFFFC, 0x11D1, 0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);
DEFINE_GUID(CLSID_MiniportDriverDMusUARTCapture, 0xD3F0CE1D, 0xFFFC, 0x11D1, 0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16,
            0xC1);
DEFINE_GUID(KSPROPSETID_Synth, 0xFEDFAE25, 0xE46E, 0x11D1, 0xAA, 0xCE, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12);
DEFINE_GUID(KSPROPSETID_SynthClock, 0xFEDFAE26, 0xE46E, 0x11D1, 0xAA, 0xCE, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12);

constexpr ULONG KSPROPERTY_SYNTH_CAPS = 2;
constexpr ULONG KSPROPERTY_SYNTH_PORTPARAMETERS = 3;
constexpr ULONG KSPROPERTY_SYNTH_CHANNELGROUPS = 4;
constexpr ULONG KSPROPERTY_SYNTH_LATENCYCLOCK = 6;
constexpr ULONG KSPROPERTY_SYNTH_MASTERCLOCK = 0;

// A property request addressed to a node of the filter.
struct KSNODEPROPERTY {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
static_assert(sizeof(KSNODEPROPERTY) == 32, "layout");

struct KSDATARANGE_MUSIC {
    KSDATARANGE DataRange;
    GUID Technology;
    ULONG Channels;
    ULONG Notes;
    ULONG ChannelMask;
};
static_assert(sizeof(KSDATARANGE_MUSIC) == 96, "layout");
static_assert(offsetof(KSDATARANGE_MUSIC, Technology) == 64, "layout");

// The header of each event in a standard MIDI stream.
struct KSMUSICFORMAT {
    ULONG TimeDeltaMs;
    ULONG ByteCount;
};
static_assert(sizeof(KSMUSICFORMAT) == 8, "layout");

// The header of each event in a DirectMusic stream; the event's bytes follow
// at offset 20, padded to a multiple of 8.
#pragma pack(push, 4)
struct DMUS_EVENTHEADER {
    ULONG cbEvent;
    ULONG dwChannelGroup;
    LONGLONG rtDelta;
    ULONG dwFlags;
};
#pragma pack(pop)
static_assert(sizeof(DMUS_EVENTHEADER) == 20 && offsetof(DMUS_EVENTHEADER, rtDelta) == 8, "layout");
constexpr ULONG DMUS_EVENT_STRUCTURED = 0x00000001;

struct SYNTHCAPS {
    GUID Guid;
    ULONG Flags;
    ULONG MemorySize;
    ULONG MaxChannelGroups;
    ULONG MaxVoices;
    ULONG MaxAudioChannels;
    ULONG EffectFlags;
    WCHAR Description[128];
};
static_assert(sizeof(SYNTHCAPS) == 296 && offsetof(SYNTHCAPS, Description) == 40, "layout");
constexpr ULONG SYNTH_PC_EXTERNAL = 0x00000002;

struct SYNTH_PORTPARAMS {
    ULONG ValidParams;
    ULONG Voices;
    ULONG ChannelGroups;
    ULONG AudioChannels;
    ULONG SampleRate;
    ULONG EffectsFlags;
    ULONG Share;
};
static_assert(sizeof(SYNTH_PORTPARAMS) == 28, "layout");
constexpr ULONG SYNTH_PORTPARAMS_CHANNELGROUPS = 0x00000002;

// A node property request of the port parameters: the node header, then the
// parameters the client asks for.
struct KSNODEPROPERTY_PORTPARAMS {
    KSNODEPROPERTY Node;
    SYNTH_PORTPARAMS Params;
};
static_assert(sizeof(KSNODEPROPERTY_PORTPARAMS) == 60, "layout");
