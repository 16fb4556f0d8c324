#pragma once
// The control filter's requests as its clients send them and the driver takes
// them: the property sets' identifiers, the property and event ids, the status
// bits and the fixed layouts of the request headers and data. They cross the
// user/kernel boundary from 64-bit and 32-bit processes, so every size and
// offset is pinned, and they are written with fixed-width types only: the
// driver, the ASIO driver and the device-parameter library include this one
// header, each over its own platform.
#include <cstddef>
#include <cstdint>

// A property set's identifier, laid out as a GUID.
struct CTL_SET_ID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(CTL_SET_ID) == 16, "layout");

constexpr bool operator==(const CTL_SET_ID& a, const CTL_SET_ID& b) {
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}
constexpr bool operator!=(const CTL_SET_ID& a, const CTL_SET_ID& b) {
    return !(a == b);
}

// The same identifier as the platform's own GUID type.
template <class Guid>
constexpr Guid CtlGuid(const CTL_SET_ID& id) {
    return Guid{id.Data1,
                id.Data2,
                id.Data3,
                {id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                 id.Data4[7]}};
}

// An identifier from the platform's own GUID type.
template <class Guid>
constexpr CTL_SET_ID CtlSetId(const Guid& id) {
    return CTL_SET_ID{static_cast<uint32_t>(id.Data1),
                      static_cast<uint16_t>(id.Data2),
                      static_cast<uint16_t>(id.Data3),
                      {id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                       id.Data4[7]}};
}

// {7B2E94D1-3C58-4A6F-B1E7-29D04D6B1F13}
inline constexpr CTL_SET_ID CTLSET_DEVICE = {0x7B2E94D1, 0x3C58, 0x4A6F, {0xB1, 0xE7, 0x29, 0xD0, 0x4D, 0x6B, 0x1F, 0x13}};
// {A4D17C39-E825-4B03-96FA-1C7E38B25D64}
inline constexpr CTL_SET_ID CTLSET_STREAMING = {0xA4D17C39, 0xE825, 0x4B03, {0x96, 0xFA, 0x1C, 0x7E, 0x38, 0xB2, 0x5D, 0x64}};
// {C86F2A05-4D91-4E7B-8A32-F50B19D6E7C8}
inline constexpr CTL_SET_ID CTLSET_PARAMETER = {0xC86F2A05, 0x4D91, 0x4E7B, {0x8A, 0x32, 0xF5, 0x0B, 0x19, 0xD6, 0xE7, 0xC8}};
// {1E5B8D72-A6C4-4F39-BD08-7352C9E4A1F6}
inline constexpr CTL_SET_ID CTLSET_MIDI = {0x1E5B8D72, 0xA6C4, 0x4F39, {0xBD, 0x08, 0x73, 0x52, 0xC9, 0xE4, 0xA1, 0xF6}};

// KSPROPERTY_TYPE_GET and _SET.
constexpr uint32_t CTL_PROPERTY_GET = 1;
constexpr uint32_t CTL_PROPERTY_SET = 2;

// Event ids within the event sets of the same identifiers.
constexpr uint32_t KSEVENT_CTLDEVICE_CHANGED = 0;
constexpr uint32_t KSEVENT_CTLPARAMETER_CHANGED = 0;
constexpr uint32_t KSEVENT_CTLMIDI_NOTIFY = 0;

// The header of every request (the KSPROPERTY layout).
struct CTL_PROPERTY {
    CTL_SET_ID Set;
    uint32_t Id;
    uint32_t Flags;
};
static_assert(sizeof(CTL_PROPERTY) == 24 && offsetof(CTL_PROPERTY, Id) == 16, "layout");

// An indexed request: the header, the index, 4 bytes the driver ignores.
struct KSP_CTLINDEX {
    CTL_PROPERTY Property;
    uint32_t Index;
    uint32_t Reserved;
};
static_assert(sizeof(KSP_CTLINDEX) == 32 && offsetof(KSP_CTLINDEX, Index) == 24, "layout");

// ---- device set ---------------------------------------------------------------
enum : uint32_t {
    KSPROPERTY_CTLDEVICE_DESCRIPTION = 0,
    KSPROPERTY_CTLDEVICE_VERSIONS = 1,
    KSPROPERTY_CTLDEVICE_CLIENT_FLAG = 2,
    KSPROPERTY_CTLDEVICE_SAMPLE_RATE = 4,
    KSPROPERTY_CTLDEVICE_BUFFER_SIZE = 5,
    KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT = 7,
    KSPROPERTY_CTLDEVICE_RELEASE_NOTIFICATION_EVENT = 8,
    KSPROPERTY_CTLDEVICE_STREAM_RUNNING = 9,
    KSPROPERTY_CTLDEVICE_CLOCK_STATE = 10,
    KSPROPERTY_CTLDEVICE_MODEL_OPTION = 11,
    KSPROPERTY_CTLDEVICE_CLOCK_SOURCE = 12,
    KSPROPERTY_CTLDEVICE_CLOCK_DESCRIPTOR = 13,
    KSPROPERTY_CTLDEVICE_RATE_STATE = 14,
    KSPROPERTY_CTLDEVICE_RATE_ENTRY = 15,
    KSPROPERTY_CTLDEVICE_MODEL_COMMAND = 16,
    KSPROPERTY_CTLDEVICE_MODEL_FLAG = 17,
    KSPROPERTY_CTLDEVICE_ENGINE_FLAG = 18,
    KSPROPERTY_CTLDEVICE_MODEL_BLOB = 19,
};

constexpr uint32_t kDescriptionNameBytes = 32;
constexpr uint32_t kDescriptionGroupTags = 36;

struct CTLDEVICE_DESCRIPTION {
    uint32_t InputChannels;
    uint32_t OutputChannels;
    uint32_t ProductId;
    uint32_t One;
    uint32_t DescriptionValue;
    char Name[kDescriptionNameBytes];
    uint32_t InputGroupTags[kDescriptionGroupTags];
    uint32_t OutputGroupTags[kDescriptionGroupTags];
    uint32_t Trailer;
};
static_assert(sizeof(CTLDEVICE_DESCRIPTION) == 344, "layout");
static_assert(offsetof(CTLDEVICE_DESCRIPTION, One) == 12 && offsetof(CTLDEVICE_DESCRIPTION, Name) == 20, "layout");
static_assert(offsetof(CTLDEVICE_DESCRIPTION, InputGroupTags) == 52, "layout");
static_assert(offsetof(CTLDEVICE_DESCRIPTION, OutputGroupTags) == 196, "layout");
static_assert(offsetof(CTLDEVICE_DESCRIPTION, Trailer) == 340, "layout");

// The driver's version (7.0.0.3500: Build is the fourth word), then the
// device's firmware version.
struct CTLDEVICE_VERSIONS {
    uint32_t Major;
    uint32_t Minor;
    uint32_t Sub;
    uint32_t Build;
    uint32_t Reserved;
    uint32_t Firmware[4];
};
static_assert(sizeof(CTLDEVICE_VERSIONS) == 36 && offsetof(CTLDEVICE_VERSIONS, Build) == 12 &&
                  offsetof(CTLDEVICE_VERSIONS, Firmware) == 20,
              "layout");

struct CTLDEVICE_RATE_STATE {
    uint32_t Generation;
    uint32_t RateCount;
    uint32_t CurrentIndex;
    int32_t RunningIndex;  // -1 when no stream runs
};
static_assert(sizeof(CTLDEVICE_RATE_STATE) == 16 && offsetof(CTLDEVICE_RATE_STATE, CurrentIndex) == 8, "layout");

struct CTLDEVICE_RATE_ENTRY {
    uint32_t Generation;
    uint32_t Index;
    uint32_t Rate;
};
static_assert(sizeof(CTLDEVICE_RATE_ENTRY) == 12 && offsetof(CTLDEVICE_RATE_ENTRY, Rate) == 8, "layout");

// Reply of the clock-source query.
struct CTLDEVICE_CLOCK_INFO {
    uint32_t Reserved;  // always 0
    uint32_t SourceCount;
    uint32_t SelectedSource;
};
static_assert(sizeof(CTLDEVICE_CLOCK_INFO) == 12 && offsetof(CTLDEVICE_CLOCK_INFO, SelectedSource) == 8, "layout");

// Data of the clock-descriptor query: one source's description, by index. The
// device-parameter library lists each source as its first two words.
struct CTLDEVICE_CLOCK_DESCRIPTOR {
    uint32_t Type;
    uint32_t Value;
    uint32_t Reserved[2];
};
static_assert(sizeof(CTLDEVICE_CLOCK_DESCRIPTOR) == 16 && offsetof(CTLDEVICE_CLOCK_DESCRIPTOR, Value) == 4 &&
                  offsetof(CTLDEVICE_CLOCK_DESCRIPTOR, Reserved) == 8,
              "layout");
constexpr uint32_t kClockDescriptorBytes = sizeof(CTLDEVICE_CLOCK_DESCRIPTOR);

struct CTLDEVICE_MODEL_OPTION {
    uint16_t Enable;
    uint16_t Value;
};
static_assert(sizeof(CTLDEVICE_MODEL_OPTION) == 4, "layout");

// The notification event: the handle in 8 bytes, a 32-bit process's in the
// first four.
struct CTLDEVICE_NOTIFICATION_EVENT {
    uint64_t Event;
};
static_assert(sizeof(CTLDEVICE_NOTIFICATION_EVENT) == 8, "layout");

// ---- streaming set ------------------------------------------------------------
enum : uint32_t {
    KSPROPERTY_CTLSTREAMING_CLOCK_SOURCES = 0,
    KSPROPERTY_CTLSTREAMING_RUNNING = 1,
    KSPROPERTY_CTLSTREAMING_RESERVED = 2,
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
    KSPROPERTY_CTLSTREAMING_WAIT = 13,
    KSPROPERTY_CTLSTREAMING_RELEASE_WAIT = 14,
    KSPROPERTY_CTLSTREAMING_POSITION = 15,
    KSPROPERTY_CTLSTREAMING_INPUT_CHANNEL = 16,
    KSPROPERTY_CTLSTREAMING_OUTPUT_CHANNEL = 17,
    KSPROPERTY_CTLSTREAMING_RATE_SUPPORTED = 18,
    KSPROPERTY_CTLSTREAMING_LATENCIES = 19,
    KSPROPERTY_CTLSTREAMING_BUFFER_SIZES = 20,
};

// Status word bits.
constexpr uint32_t CTLSTREAMING_STATUS_STREAM_ERROR = 0x01;
constexpr uint32_t CTLSTREAMING_STATUS_OVERRUN = 0x02;
constexpr uint32_t CTLSTREAMING_STATUS_RENDER_ERROR = 0x04;
constexpr uint32_t CTLSTREAMING_STATUS_CAPTURE_ERROR = 0x08;
constexpr uint32_t CTLSTREAMING_STATUS_BUFFER_SIZE_CHANGED = 0x10;
constexpr uint32_t CTLSTREAMING_STATUS_RESET = 0x20;
constexpr uint32_t CTLSTREAMING_STATUS_RATE_MISMATCH = 0x40;
constexpr uint32_t CTLSTREAMING_STATUS_CLOCK_LOST = 0x80;
constexpr uint32_t CTLSTREAMING_STATUS_RESTART = 0x100;  // never stored

// One clock source in the ASIO clock-source record layout.
constexpr uint32_t kMaxClockSources = 12;
struct CTLSTREAMING_CLOCK_SOURCE {
    int32_t Index;
    int32_t AssociatedChannel;
    int32_t AssociatedGroup;
    int32_t IsCurrentSource;
    char Name[32];
};
struct CTLSTREAMING_CLOCK_SOURCES {
    uint32_t Count;
    CTLSTREAMING_CLOCK_SOURCE Sources[kMaxClockSources];
};
static_assert(sizeof(CTLSTREAMING_CLOCK_SOURCE) == 48 && offsetof(CTLSTREAMING_CLOCK_SOURCE, Name) == 16, "layout");
static_assert(sizeof(CTLSTREAMING_CLOCK_SOURCES) == 580 && offsetof(CTLSTREAMING_CLOCK_SOURCES, Sources) == 4,
              "layout");

// A device has at most this many channels per direction: the slots of a
// buffer block.
constexpr uint32_t kClientChannels = 20;

// Buffer blocks: a 64-bit process's, and a 32-bit process's.
struct CTLSTREAMING_BUFFER_SLOT {
    uint64_t Half[2];
};
struct CTLSTREAMING_BUFFERS {
    CTLSTREAMING_BUFFER_SLOT Slots[kClientChannels];
    uint32_t BytesPerHalf;
    uint32_t Padding;
};
static_assert(sizeof(CTLSTREAMING_BUFFERS) == 328 && offsetof(CTLSTREAMING_BUFFERS, BytesPerHalf) == 320, "layout");
// What a 64-bit block must hold at least: the slots and the bytes per half.
constexpr uint32_t kBuffersBytes64 = offsetof(CTLSTREAMING_BUFFERS, BytesPerHalf) + sizeof(uint32_t);

struct CTLSTREAMING_BUFFERS32 {
    uint32_t Slots[kClientChannels][2];
    uint32_t BytesPerHalf;
};
static_assert(sizeof(CTLSTREAMING_BUFFERS32) == 164 && offsetof(CTLSTREAMING_BUFFERS32, BytesPerHalf) == 160, "layout");

// The two buffer-switch events: 64-bit handles at 0 and 8, or a 32-bit
// process's at 0 and 4 in the same 16 bytes.
struct CTLSTREAMING_EVENTS {
    uint64_t Events[2];
};
struct CTLSTREAMING_EVENTS32 {
    uint32_t Events[2];
    uint32_t Unused[2];
};
static_assert(sizeof(CTLSTREAMING_EVENTS) == 16 && offsetof(CTLSTREAMING_EVENTS, Events[1]) == 8, "layout");
static_assert(sizeof(CTLSTREAMING_EVENTS32) == 16 && offsetof(CTLSTREAMING_EVENTS32, Events[1]) == 4, "layout");

struct CTLSTREAMING_POSITION {
    uint64_t Position;  // frames
    uint64_t Time;      // nanoseconds
};
static_assert(sizeof(CTLSTREAMING_POSITION) == 16 && offsetof(CTLSTREAMING_POSITION, Time) == 8, "layout");

constexpr uint32_t kChannelNameUnits = 64;
constexpr uint32_t kChannelNameCopied = 32;
struct CTLSTREAMING_CHANNEL_INFO {
    char16_t Name[kChannelNameUnits];  // UTF-16
    uint32_t Group;
};
static_assert(sizeof(CTLSTREAMING_CHANNEL_INFO) == 132 && offsetof(CTLSTREAMING_CHANNEL_INFO, Group) == 128, "layout");

struct CTLSTREAMING_LATENCIES {
    int32_t Input;
    int32_t Output;
};
static_assert(sizeof(CTLSTREAMING_LATENCIES) == 8 && offsetof(CTLSTREAMING_LATENCIES, Output) == 4, "layout");

struct CTLSTREAMING_BUFFER_SIZES {
    uint32_t Minimum;
    uint32_t Maximum;
    uint32_t Preferred;
    uint32_t Granularity;
};
static_assert(sizeof(CTLSTREAMING_BUFFER_SIZES) == 16 && offsetof(CTLSTREAMING_BUFFER_SIZES, Granularity) == 12,
              "layout");

// What a client may place in a wait request's data; the driver neither reads
// nor writes it.
constexpr uint32_t kWaitDataBytes = 24;

// ---- parameter set ------------------------------------------------------------
constexpr uint32_t KSPROPERTY_CTLPARAMETER_REQUEST = 0;
constexpr uint32_t kParameterRequestSelector = 0x1000;
constexpr uint32_t kParameterDataBytesMinimum = 128;

// ---- MIDI set -------------------------------------------------------------------
enum : uint32_t {
    KSPROPERTY_CTLMIDI_OUTPUT_COUNT = 0,
    KSPROPERTY_CTLMIDI_INPUT_COUNT = 1,
    KSPROPERTY_CTLMIDI_EVENT = 2,
    KSPROPERTY_CTLMIDI_RELEASE_EVENT = 3,
    KSPROPERTY_CTLMIDI_OPEN_OUTPUT = 4,
    KSPROPERTY_CTLMIDI_OPEN_INPUT = 5,
    KSPROPERTY_CTLMIDI_CLOSE_OUTPUT = 6,
    KSPROPERTY_CTLMIDI_CLOSE_INPUT = 7,
    KSPROPERTY_CTLMIDI_CLOSE_ALL = 8,
    KSPROPERTY_CTLMIDI_OPEN_OUTPUT_MASK = 9,
    KSPROPERTY_CTLMIDI_OPEN_INPUT_MASK = 10,
    KSPROPERTY_CTLMIDI_DATA_MASK = 11,
    KSPROPERTY_CTLMIDI_READ = 12,
    KSPROPERTY_CTLMIDI_WRITE = 13,
};

// Data of KSPROPERTY_CTLMIDI_WRITE; the same offsets for both bitnesses (a
// 32-bit process's address is the low 32 bits of the field).
struct CTLMIDI_WRITE {
    uint32_t Slot;
    uint32_t Unused0;
    uint64_t Buffer;
    uint32_t Length;
    uint32_t Unused1;
};
static_assert(sizeof(CTLMIDI_WRITE) == 24 && offsetof(CTLMIDI_WRITE, Buffer) == 8 &&
                  offsetof(CTLMIDI_WRITE, Length) == 16,
              "layout");

// Request of KSPROPERTY_CTLMIDI_READ.
struct KSP_CTLMIDI_READ {
    CTL_PROPERTY Property;
    uint32_t Slot;
    uint32_t Unused0;
    uint64_t Buffer;
    uint32_t Length;
    uint32_t Unused1;
};
static_assert(sizeof(KSP_CTLMIDI_READ) == 48 && offsetof(KSP_CTLMIDI_READ, Slot) == 24 &&
                  offsetof(KSP_CTLMIDI_READ, Buffer) == 32 && offsetof(KSP_CTLMIDI_READ, Length) == 40,
              "layout");

// Data of KSPROPERTY_CTLMIDI_READ.
struct CTLMIDI_READ_RESULT {
    int64_t Time;  // 100-ns units on the performance-counter time base
    uint32_t ByteCount;
    uint32_t Complete;  // 1: one whole short message; 0: SysEx data
};
static_assert(sizeof(CTLMIDI_READ_RESULT) == 16 && offsetof(CTLMIDI_READ_RESULT, ByteCount) == 8, "layout");
