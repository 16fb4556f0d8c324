#pragma once
// The control filter's requests as its user-mode clients send them: the property
// set identifiers, the property identifiers in use, and the fixed layouts of the
// request headers and data blocks. They cross into the kernel from 64-bit and
// 32-bit processes, so every size and offset is pinned.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace sorrel {

constexpr DWORD kIoctlKsProperty = 0x2F0003;  // IOCTL_KS_PROPERTY

constexpr ULONG kKsPropertyTypeGet = 1;
constexpr ULONG kKsPropertyTypeSet = 2;

// {7B2E94D1-3C58-4A6F-B1E7-29D04D6B1F13}
constexpr GUID kCtlDeviceSet = {0x7B2E94D1, 0x3C58, 0x4A6F, {0xB1, 0xE7, 0x29, 0xD0, 0x4D, 0x6B, 0x1F, 0x13}};
// {A4D17C39-E825-4B03-96FA-1C7E38B25D64}
constexpr GUID kCtlStreamingSet = {0xA4D17C39, 0xE825, 0x4B03, {0x96, 0xFA, 0x1C, 0x7E, 0x38, 0xB2, 0x5D, 0x64}};

// Device set.
enum : ULONG {
    KSPROPERTY_CTLDEVICE_DESCRIPTION = 0,
    KSPROPERTY_CTLDEVICE_VERSIONS = 1,
    KSPROPERTY_CTLDEVICE_SAMPLE_RATE = 4,
    KSPROPERTY_CTLDEVICE_BUFFER_SIZE = 5,
    KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT = 7,
    KSPROPERTY_CTLDEVICE_RELEASE_NOTIFICATION_EVENT = 8,
    KSPROPERTY_CTLDEVICE_CLOCK_STATE = 10,
    KSPROPERTY_CTLDEVICE_RATE_STATE = 14,
    KSPROPERTY_CTLDEVICE_RATE_ENTRY = 15,
};

// Streaming set.
enum : ULONG {
    KSPROPERTY_CTLSTREAMING_CLOCK_SOURCES = 0,
    KSPROPERTY_CTLSTREAMING_RUNNING = 1,
    KSPROPERTY_CTLSTREAMING_INPUT_BUFFERS = 3,
    KSPROPERTY_CTLSTREAMING_OUTPUT_BUFFERS = 4,
    KSPROPERTY_CTLSTREAMING_EVENTS = 5,
    KSPROPERTY_CTLSTREAMING_RELEASE_EVENTS = 6,
    KSPROPERTY_CTLSTREAMING_RELEASE_INPUT_BUFFERS = 7,
    KSPROPERTY_CTLSTREAMING_RELEASE_OUTPUT_BUFFERS = 8,
    KSPROPERTY_CTLSTREAMING_OUTPUT_READY = 9,
    KSPROPERTY_CTLSTREAMING_START = 10,
    KSPROPERTY_CTLSTREAMING_STOP = 11,
    KSPROPERTY_CTLSTREAMING_STATUS = 12,
    KSPROPERTY_CTLSTREAMING_POSITION = 15,
    KSPROPERTY_CTLSTREAMING_INPUT_CHANNEL = 16,
    KSPROPERTY_CTLSTREAMING_OUTPUT_CHANNEL = 17,
    KSPROPERTY_CTLSTREAMING_RATE_SUPPORTED = 18,
    KSPROPERTY_CTLSTREAMING_LATENCIES = 19,
    KSPROPERTY_CTLSTREAMING_BUFFER_SIZES = 20,
};

struct KsPropertyHeader {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
static_assert(sizeof(KsPropertyHeader) == 24, "layout");

// An indexed request: the header, the index, 4 bytes the driver ignores.
struct KSP_CTLINDEX {
    KsPropertyHeader Property;
    ULONG Index;
    ULONG Reserved;
};
static_assert(sizeof(KSP_CTLINDEX) == 32 && offsetof(KSP_CTLINDEX, Index) == 24, "layout");

struct CTLDEVICE_DESCRIPTION {
    uint32_t InputChannels;
    uint32_t OutputChannels;
    uint32_t ProductId;
    uint32_t One;
    uint32_t DescriptionValue;
    char Name[32];
    uint32_t InputGroupTags[36];
    uint32_t OutputGroupTags[36];
    uint32_t Trailer;
};
static_assert(sizeof(CTLDEVICE_DESCRIPTION) == 344, "layout");
static_assert(offsetof(CTLDEVICE_DESCRIPTION, Name) == 20 && offsetof(CTLDEVICE_DESCRIPTION, Trailer) == 340, "layout");

struct CTLDEVICE_VERSIONS {
    uint32_t Words[9];  // the fourth is the driver's build number
};
static_assert(sizeof(CTLDEVICE_VERSIONS) == 36, "layout");

struct CTLDEVICE_RATE_STATE {
    uint32_t Generation;
    uint32_t RateCount;
    uint32_t CurrentIndex;
    int32_t RunningIndex;
};
static_assert(sizeof(CTLDEVICE_RATE_STATE) == 16, "layout");

struct CTLDEVICE_RATE_ENTRY {
    uint32_t Generation;
    uint32_t Index;
    uint32_t Rate;
};
static_assert(sizeof(CTLDEVICE_RATE_ENTRY) == 12, "layout");

constexpr uint32_t kMaxClockSources = 12;
// Records in the ASIOClockSource layout.
struct CtlClockSourceRecord {
    int32_t Index;
    int32_t AssociatedChannel;
    int32_t AssociatedGroup;
    int32_t IsCurrentSource;
    char Name[32];
};
struct CTLSTREAMING_CLOCK_SOURCES {
    uint32_t Count;
    CtlClockSourceRecord Sources[kMaxClockSources];
};
static_assert(sizeof(CTLSTREAMING_CLOCK_SOURCES) == 580, "layout");

// A device has at most this many channels per direction: the slots of a block.
constexpr uint32_t kDeviceChannels = 20;

struct CTLSTREAMING_BUFFERS {
    uint64_t Slots[kDeviceChannels][2];
    uint32_t BytesPerHalf;
    uint32_t Padding;
};
static_assert(sizeof(CTLSTREAMING_BUFFERS) == 328 && offsetof(CTLSTREAMING_BUFFERS, BytesPerHalf) == 320, "layout");

struct CTLSTREAMING_BUFFERS32 {
    uint32_t Slots[kDeviceChannels][2];
    uint32_t BytesPerHalf;
};
static_assert(sizeof(CTLSTREAMING_BUFFERS32) == 164 && offsetof(CTLSTREAMING_BUFFERS32, BytesPerHalf) == 160, "layout");

// Two event handles: 64-bit at 0 and 8, or from 32-bit callers at 0 and 4.
struct CTLSTREAMING_EVENTS {
    uint8_t Bytes[16];
};

struct CTLSTREAMING_POSITION {
    uint64_t Position;  // frames
    uint64_t Time;      // nanoseconds
};
static_assert(sizeof(CTLSTREAMING_POSITION) == 16, "layout");

struct CTLSTREAMING_CHANNEL_INFO {
    uint16_t Name[64];  // UTF-16
    uint32_t Group;
};
static_assert(sizeof(CTLSTREAMING_CHANNEL_INFO) == 132 && offsetof(CTLSTREAMING_CHANNEL_INFO, Group) == 128, "layout");

struct CTLSTREAMING_LATENCIES {
    int32_t Input;
    int32_t Output;
};
static_assert(sizeof(CTLSTREAMING_LATENCIES) == 8, "layout");

struct CTLSTREAMING_BUFFER_SIZES {
    uint32_t Minimum;
    uint32_t Maximum;
    uint32_t Preferred;
    uint32_t Granularity;
};
static_assert(sizeof(CTLSTREAMING_BUFFER_SIZES) == 16, "layout");

}  // namespace sorrel
