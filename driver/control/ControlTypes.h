// What clients of the control filter send and receive: the property sets'
// identifiers and the fixed layouts of their requests and data. The layouts
// cross the user/kernel boundary from 64-bit and 32-bit processes, so every
// size and offset is pinned.
#pragma once

#include <ks.h>

#include <cstddef>

#include "usb/UsbTransport.h"

// {7B2E94D1-3C58-4A6F-B1E7-29D04D6B1F13}
DEFINE_GUID(KSPROPSETID_CtlDevice, 0x7B2E94D1, 0x3C58, 0x4A6F, 0xB1, 0xE7, 0x29, 0xD0, 0x4D, 0x6B, 0x1F, 0x13);
// {A4D17C39-E825-4B03-96FA-1C7E38B25D64}
DEFINE_GUID(KSPROPSETID_CtlStreaming, 0xA4D17C39, 0xE825, 0x4B03, 0x96, 0xFA, 0x1C, 0x7E, 0x38, 0xB2, 0x5D, 0x64);
// {C86F2A05-4D91-4E7B-8A32-F50B19D6E7C8}
DEFINE_GUID(KSPROPSETID_CtlParameter, 0xC86F2A05, 0x4D91, 0x4E7B, 0x8A, 0x32, 0xF5, 0x0B, 0x19, 0xD6, 0xE7, 0xC8);
// {1E5B8D72-A6C4-4F39-BD08-7352C9E4A1F6}
DEFINE_GUID(KSPROPSETID_CtlMidi, 0x1E5B8D72, 0xA6C4, 0x4F39, 0xBD, 0x08, 0x73, 0x52, 0xC9, 0xE4, 0xA1, 0xF6);
// The ASIO class identifier {5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}: the
// control filter's reference GUID.
DEFINE_GUID(CLSID_SelkieAsio, 0x5C1A7E20, 0x93B4, 0x4D6F, 0xA2, 0xE8, 0x0B, 0x7D, 0x4C, 0x9F, 0x1E, 0x36);

// Event ids within the sets of the same GUIDs.
constexpr ULONG KSEVENT_CTLDEVICE_CHANGED = 0;
constexpr ULONG KSEVENT_CTLPARAMETER_CHANGED = 0;
constexpr ULONG KSEVENT_CTLMIDI_NOTIFY = 0;

// ---- device set ---------------------------------------------------------------
enum : ULONG {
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

// An indexed request: the property, the index, 4 bytes the driver ignores.
struct KSP_CTLINDEX {
    KSPROPERTY Property;
    ULONG Index;
    ULONG Reserved;
};
static_assert(sizeof(KSP_CTLINDEX) == 32 && offsetof(KSP_CTLINDEX, Index) == 24, "layout");

constexpr ULONG kDescriptionNameBytes = 32;
constexpr ULONG kDescriptionGroupTags = 36;

struct CTLDEVICE_DESCRIPTION {
    ULONG InputChannels;
    ULONG OutputChannels;
    ULONG ProductId;
    ULONG One;
    ULONG DescriptionValue;
    char Name[kDescriptionNameBytes];
    ULONG InputGroupTags[kDescriptionGroupTags];
    ULONG OutputGroupTags[kDescriptionGroupTags];
    ULONG Trailer;
};
static_assert(sizeof(CTLDEVICE_DESCRIPTION) == 344, "layout");
static_assert(offsetof(CTLDEVICE_DESCRIPTION, Name) == 20, "layout");
static_assert(offsetof(CTLDEVICE_DESCRIPTION, InputGroupTags) == 52, "layout");
static_assert(offsetof(CTLDEVICE_DESCRIPTION, OutputGroupTags) == 196, "layout");
static_assert(offsetof(CTLDEVICE_DESCRIPTION, Trailer) == 340, "layout");

// Driver version 7.0.0.3500, then the device's firmware version.
struct CTLDEVICE_VERSIONS {
    ULONG Major;
    ULONG Minor;
    ULONG Sub;
    ULONG Build;
    ULONG Reserved;
    ULONG Firmware[4];
};
static_assert(sizeof(CTLDEVICE_VERSIONS) == 36 && offsetof(CTLDEVICE_VERSIONS, Firmware) == 20, "layout");

struct CTLDEVICE_RATE_STATE {
    ULONG Generation;
    ULONG RateCount;
    ULONG CurrentIndex;
    LONG RunningIndex;  // -1 when no stream runs
};
static_assert(sizeof(CTLDEVICE_RATE_STATE) == 16, "layout");

struct CTLDEVICE_RATE_ENTRY {
    ULONG Generation;
    ULONG Index;
    ULONG Rate;
};
static_assert(sizeof(CTLDEVICE_RATE_ENTRY) == 12, "layout");

struct CTLDEVICE_MODEL_OPTION {
    USHORT Enable;
    USHORT Value;
};
static_assert(sizeof(CTLDEVICE_MODEL_OPTION) == 4, "layout");

// ---- streaming set ------------------------------------------------------------
enum : ULONG {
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
constexpr ULONG CTLSTREAMING_STATUS_STREAM_ERROR = 0x01;
constexpr ULONG CTLSTREAMING_STATUS_OVERRUN = 0x02;
constexpr ULONG CTLSTREAMING_STATUS_RENDER_ERROR = 0x04;
constexpr ULONG CTLSTREAMING_STATUS_CAPTURE_ERROR = 0x08;
constexpr ULONG CTLSTREAMING_STATUS_BUFFER_SIZE_CHANGED = 0x10;
constexpr ULONG CTLSTREAMING_STATUS_RESET = 0x20;
constexpr ULONG CTLSTREAMING_STATUS_RATE_MISMATCH = 0x40;
constexpr ULONG CTLSTREAMING_STATUS_CLOCK_LOST = 0x80;
constexpr ULONG CTLSTREAMING_STATUS_RESTART = 0x100;  // never stored

// A device has at most this many channels per direction: the slots of a
// buffer block.
constexpr ULONG kClientChannels = 20;

struct CTLSTREAMING_BUFFER_SLOT {
    ULONG64 Half[2];
};
struct CTLSTREAMING_BUFFERS {
    CTLSTREAMING_BUFFER_SLOT Slots[kClientChannels];
    ULONG BytesPerHalf;
    ULONG Padding;
};
static_assert(sizeof(CTLSTREAMING_BUFFERS) == 328 && offsetof(CTLSTREAMING_BUFFERS, BytesPerHalf) == 320, "layout");
// What a 64-bit block must hold at least: the slots and the bytes per half.
constexpr ULONG kBuffersBytes64 = offsetof(CTLSTREAMING_BUFFERS, BytesPerHalf) + sizeof(ULONG);

struct CTLSTREAMING_BUFFERS32 {
    ULONG Slots[kClientChannels][2];
    ULONG BytesPerHalf;
};
static_assert(sizeof(CTLSTREAMING_BUFFERS32) == 164 && offsetof(CTLSTREAMING_BUFFERS32, BytesPerHalf) == 160, "layout");

struct CTLSTREAMING_EVENTS {
    ULONG64 Events[2];
};
struct CTLSTREAMING_EVENTS32 {
    ULONG Events[2];
    ULONG Unused[2];
};
static_assert(sizeof(CTLSTREAMING_EVENTS) == 16 && sizeof(CTLSTREAMING_EVENTS32) == 16, "layout");

struct CTLSTREAMING_POSITION {
    ULONG64 Position;  // frames
    ULONG64 Time;      // nanoseconds
};
static_assert(sizeof(CTLSTREAMING_POSITION) == 16, "layout");

constexpr ULONG kChannelNameUnits = 64;
constexpr ULONG kChannelNameCopied = 32;
struct CTLSTREAMING_CHANNEL_INFO {
    WCHAR Name[kChannelNameUnits];
    ULONG Group;
};
static_assert(sizeof(CTLSTREAMING_CHANNEL_INFO) == 132 && offsetof(CTLSTREAMING_CHANNEL_INFO, Group) == 128, "layout");

struct CTLSTREAMING_LATENCIES {
    LONG Input;
    LONG Output;
};
static_assert(sizeof(CTLSTREAMING_LATENCIES) == 8, "layout");

struct CTLSTREAMING_BUFFER_SIZES {
    ULONG Minimum;
    ULONG Maximum;
    ULONG Preferred;
    ULONG Granularity;
};
static_assert(sizeof(CTLSTREAMING_BUFFER_SIZES) == 16, "layout");

// What a client may place in a wait request's data; the driver neither reads
// nor writes it.
constexpr ULONG kWaitDataBytes = 24;

// ---- parameter set ------------------------------------------------------------
constexpr ULONG KSPROPERTY_CTLPARAMETER_REQUEST = 0;
constexpr ULONG kParameterRequestSelector = 0x1000;
constexpr ULONG kParameterDataBytesMinimum = 128;

// One class request to an interface of the device, and the transfer length.
struct KSP_CTLPARAMETER {
    KSPROPERTY Property;
    ULONG Selector;
    ClassRequestRecord Request;
    UCHAR Reserved[56];
};
static_assert(sizeof(KSP_CTLPARAMETER) == 96, "layout");
static_assert(offsetof(KSP_CTLPARAMETER, Selector) == 24 && offsetof(KSP_CTLPARAMETER, Request) == 28, "layout");
static_assert(offsetof(KSP_CTLPARAMETER, Request) + offsetof(ClassRequestRecord, Length) == 36, "layout");

// ---- MIDI set -------------------------------------------------------------------
enum : ULONG {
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
    ULONG Slot;
    ULONG Unused0;
    ULONG64 Buffer;
    ULONG Length;
    ULONG Unused1;
};
static_assert(sizeof(CTLMIDI_WRITE) == 24 && offsetof(CTLMIDI_WRITE, Buffer) == 8 &&
                  offsetof(CTLMIDI_WRITE, Length) == 16,
              "layout");

// Request of KSPROPERTY_CTLMIDI_READ.
struct KSP_CTLMIDI_READ {
    KSPROPERTY Property;
    ULONG Slot;
    ULONG Unused0;
    ULONG64 Buffer;
    ULONG Length;
    ULONG Unused1;
};
static_assert(sizeof(KSP_CTLMIDI_READ) == 48 && offsetof(KSP_CTLMIDI_READ, Slot) == 24 &&
                  offsetof(KSP_CTLMIDI_READ, Buffer) == 32 && offsetof(KSP_CTLMIDI_READ, Length) == 40,
              "layout");

// Data of KSPROPERTY_CTLMIDI_READ.
struct CTLMIDI_READ_RESULT {
    LONGLONG Time;  // 100-ns units on the performance-counter time base
    ULONG ByteCount;
    ULONG Complete;  // 1: one whole short message; 0: SysEx data
};
static_assert(sizeof(CTLMIDI_READ_RESULT) == 16, "layout");
