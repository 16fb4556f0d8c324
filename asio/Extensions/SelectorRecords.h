#pragma once
// The private selectors of future and the records their option points to, in
// the host's layout (natural alignment, pointers of the build's width).
#include <cstddef>
#include <cstdint>

namespace sorrel {

enum : long {
    kSelectorStatusReads = 0x44673031,     // 'Dg01'
    kSelectorRateAndClock = 0x44673032,    // 'Dg02'
    kSelectorDriverPosition = 0x44673033,  // 'Dg03'
    kSelectorMonitorGain = 0x47643031,     // 'Gd01'
    kSelectorMonitorEnable = 0x47643032,   // 'Gd02'
    kSelectorSummary = 0x50543031,         // 'PT01'
    kSelectorPT02 = 0x50543032,
    kSelectorPT03 = 0x50543033,
    kSelectorPT04 = 0x50543034,
    kSelectorSetExtendedStatus = 0x50543035,  // 'PT05'
    kSelectorGetExtendedStatus = 0x50543036,  // 'PT06'
    kSelectorPT07 = 0x50543037,
    kSelectorChannelName = 0x50543038,    // 'PT08'
    kSelectorMonitorControl = 0x50543039  // 'PT09'
};

// Whether a selector switches the extended mode on: its code begins with "Gd" or "PT".
inline bool IsExtendedSelector(long selector) {
    const uint32_t prefix = static_cast<uint32_t>(selector) >> 16;
    return prefix == 0x4764 || prefix == 0x5054;
}

struct RateAndClockRecord {
    int32_t m_Rate;
    int32_t m_MasterRate;
    int32_t m_ClockSource;
    int32_t m_Locked;
};
static_assert(sizeof(RateAndClockRecord) == 16, "layout");

struct MonitorGainRecord {
    int32_t m_Input;
    uint16_t m_RightGain;  // 13 fraction bits: 8192 is unity
    uint16_t m_LeftGain;
};
static_assert(sizeof(MonitorGainRecord) == 8, "layout");

struct SummaryRequest {
    uint32_t m_Unused;
    void* m_Buffer;
    uint32_t m_Capacity;
    uint32_t m_One;  // out
};
static_assert(sizeof(SummaryRequest) == (sizeof(void*) == 8 ? 24 : 16), "layout");

struct DeviceSummary {
    uint32_t m_One;
    uint32_t m_DescriptionValue;
    const char* m_Name;
    const uint32_t* m_InputGroupTags;
    const uint32_t* m_OutputGroupTags;
    uint32_t m_Trailer;
};
static_assert(sizeof(DeviceSummary) == (sizeof(void*) == 8 ? 40 : 24), "layout");

struct ChannelNameRequest {
    int32_t m_Channel;
    int32_t m_IsInput;
    char* m_Buffer;
    uint32_t m_Capacity;  // in and out
};
static_assert(sizeof(ChannelNameRequest) == (sizeof(void*) == 8 ? 24 : 16) &&
                  offsetof(ChannelNameRequest, m_Capacity) == 8 + sizeof(void*),
              "layout");

// Decibels of the input monitor's gain and pan: pan 0 is left, 0x7FFFFFFF
// right; gain 0x20000000 is unity. A side at zero is minus infinity.
void InputMonitorGains(long gain, long pan, double* leftDb, double* rightDb);
// Decibels of a 13-bit fixed-point gain (8192 is unity).
double FixedGainDb(uint16_t gain);

}  // namespace sorrel
