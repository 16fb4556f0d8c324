#pragma once
// A test library in place of Quillon.dll that records how the binding calls it.
// Built twice: with all eight exports (as Quillon.dll, so that a binding with the
// default path finds it beside the test program) and with only some of them.
// As the library does, it keeps the devices connected until they are disconnected
// or QLN_ReleaseAll frees everything, and refuses sets for any other device.
#include <cstdint>

#include "Binding/QuillonApi.h"

struct RecordedCall {
    char m_Name[32];
    DeviceId m_Id;
    int32_t m_First;
    int32_t m_Second;
    const void* m_Pointer;  // the Variant or the callback handed over
    void* m_Context;
};

// What each export answers, so that a test sees the result passed through.
constexpr int32_t kRecorderDeviceCount = 2;
constexpr int32_t kRecorderConnectResult = 11;
constexpr int32_t kRecorderRequestResult = 12;
constexpr int32_t kRecorderGetResult = 13;
constexpr int32_t kRecorderSetResult = 14;  // for a connected device
constexpr int32_t kRecorderUnconnectedResult = -16;
constexpr int32_t kRecorderDisconnectResult = 15;

typedef void(__cdecl* Recorder_LastCallFn)(RecordedCall* call);
typedef void(__cdecl* Recorder_SetConnectedFn)(int32_t connected);
typedef int32_t(__cdecl* Recorder_ReleaseAllCountFn)();
