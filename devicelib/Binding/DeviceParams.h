#pragma once
// The device parameters as the device-parameter library numbers them: the control
// panel's (its root module's first identifier is 0, so offsets and identifiers are
// the same numbers) and the ASIO driver's monitor parameters.
#include <cstdint>

// Panel parameters 0 to 10.
constexpr int32_t kParamVersion = 0;          // 0 and 1: two versions of the device software
constexpr int32_t kParamBufferSizeRange = 2;  // record list {minimum, maximum, step (-1: doubling)}
constexpr int32_t kParamBufferSize = 3;       // int32 frames
constexpr int32_t kParamSampleRates = 4;      // record list {current position, locked position, rates...}
constexpr int32_t kParamSampleRate = 5;       // double Hz
constexpr int32_t kParamClockSource = 6;      // int32 position in the clock-source list
constexpr int32_t kParamClockState = 7;       // int32: 0 external clock absent, 1 normal, 2 rate mismatch
constexpr int32_t kParamClockSources = 8;     // record list of {type code, second integer} lists
constexpr int32_t kParamStreaming = 9;        // bool
constexpr int32_t kParamAudioStatus = 10;     // second audio-status value
constexpr int32_t kParamCount = 11;

// Read on demand, never cached by the panel.
constexpr int32_t kParamAttached = -2;     // bool; empty: the hardware configuration cannot be used
constexpr int32_t kParamLatencies = -248;  // record list {input, output}

// Sent by the ASIO driver.
constexpr int32_t PARAM_ID_MONITOR_GAIN = -249;     // type 6, MonitorGain
constexpr int32_t PARAM_ID_MONITOR_ENABLE = -250;   // bool
constexpr int32_t PARAM_ID_MONITOR_CONTROL = -251;  // bool

// The data of a PARAM_ID_MONITOR_GAIN value.
struct MonitorGain {
    double m_LeftDb;
    double m_RightDb;
    int32_t m_Channel;  // the channel's index within its device
};
static_assert(sizeof(MonitorGain) == 24, "the monitor-gain record is 24 bytes in both builds");
