#pragma once
// What the library sends the driver's control filter: the property and event
// sets it uses, in the layouts the filter takes from a process of this build's
// bitness. The library is the maker's and keeps its own declarations.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace quillon {
namespace control {

constexpr DWORD kIoctlProperty = 0x002F0003;      // IOCTL_KS_PROPERTY
constexpr DWORD kIoctlEnableEvent = 0x002F0007;   // IOCTL_KS_ENABLE_EVENT
constexpr DWORD kIoctlDisableEvent = 0x002F000B;  // IOCTL_KS_DISABLE_EVENT
constexpr uint32_t kGet = 1;
constexpr uint32_t kSet = 2;
constexpr uint32_t kEnable = 1;
constexpr uint32_t kEventHandle = 1;  // KSEVENTF_EVENT_HANDLE

// {7B2E94D1-3C58-4A6F-B1E7-29D04D6B1F13}, {A4D17C39-E825-4B03-96FA-1C7E38B25D64},
// {C86F2A05-4D91-4E7B-8A32-F50B19D6E7C8}; event sets share their property sets' GUIDs.
constexpr GUID kDeviceSet = {0x7B2E94D1, 0x3C58, 0x4A6F, {0xB1, 0xE7, 0x29, 0xD0, 0x4D, 0x6B, 0x1F, 0x13}};
constexpr GUID kStreamingSet = {0xA4D17C39, 0xE825, 0x4B03, {0x96, 0xFA, 0x1C, 0x7E, 0x38, 0xB2, 0x5D, 0x64}};
constexpr GUID kParameterSet = {0xC86F2A05, 0x4D91, 0x4E7B, {0x8A, 0x32, 0xF5, 0x0B, 0x19, 0xD6, 0xE7, 0xC8}};

// Items of the device set.
constexpr uint32_t kVersions = 1;
constexpr uint32_t kSampleRate = 4;
constexpr uint32_t kBufferSize = 5;
constexpr uint32_t kNotificationEvent = 7;
constexpr uint32_t kReleaseNotificationEvent = 8;
constexpr uint32_t kStreamRunning = 9;
constexpr uint32_t kClockState = 10;
constexpr uint32_t kClockSource = 12;
constexpr uint32_t kClockDescriptor = 13;
constexpr uint32_t kRateState = 14;
constexpr uint32_t kRateEntry = 15;
constexpr uint32_t kEngineFlag = 18;
// Items of the streaming set.
constexpr uint32_t kLatencies = 19;
constexpr uint32_t kBufferSizes = 20;
// The one event of the device set and of the parameter set.
constexpr uint32_t kChangedEvent = 0;

struct Property {
    GUID m_Set;
    uint32_t m_Id;
    uint32_t m_Flags;
};
static_assert(sizeof(Property) == 24, "KSPROPERTY");

struct IndexedProperty {
    Property m_Property;
    uint32_t m_Index;
    uint32_t m_Reserved;
};
static_assert(sizeof(IndexedProperty) == 32, "KSP_CTLINDEX");

// KSEVENTDATA with an event handle: 32 bytes in a 64-bit process, 16 in a 32-bit one.
struct EventData {
    uint32_t m_NotificationType;
    HANDLE m_Event;
    ULONG_PTR m_Reserved[2];
};
static_assert(sizeof(EventData) == 4 * sizeof(void*), "KSEVENTDATA");

struct Versions {
    uint32_t m_Driver[4];
    uint32_t m_Reserved;
    uint32_t m_Firmware[4];
};
static_assert(sizeof(Versions) == 36, "versions");

struct ClockInfo {
    uint32_t m_Zero;
    uint32_t m_Count;
    uint32_t m_Selected;
};
static_assert(sizeof(ClockInfo) == 12, "clock information");

struct ClockDescriptor {
    uint32_t m_Type;
    uint32_t m_Second;
    uint32_t m_Reserved[2];
};
static_assert(sizeof(ClockDescriptor) == 16, "clock descriptor");

struct RateState {
    uint32_t m_Generation;
    uint32_t m_Count;
    uint32_t m_Current;
    int32_t m_Running;
};
static_assert(sizeof(RateState) == 16, "rate state");

struct RateEntry {
    uint32_t m_Generation;
    uint32_t m_Index;
    uint32_t m_Rate;
};
static_assert(sizeof(RateEntry) == 12, "rate entry");

struct Latencies {
    int32_t m_Input;
    int32_t m_Output;
};

struct BufferSizes {
    uint32_t m_Minimum;
    uint32_t m_Maximum;
    uint32_t m_Preferred;
    uint32_t m_Granularity;
};
static_assert(sizeof(BufferSizes) == 16, "buffer sizes");

}  // namespace control
}  // namespace quillon
