#pragma once
// A test library in place of Quillon.dll for the engine's tests. It records every call
// of its eight exports, answers from values a test sets, and reports values through
// the callback from a thread of its own: one report on demand or during a get or set
// of a parameter, or a seeded storm of random reports that starts when a device is
// connected and runs until it is disconnected (or, when asked, until QLN_ReleaseAll).
// Built twice: complete, as Quillon.dll, and without QLN_IsDeviceConnected, as
// QuillonPartial.dll.
//
// As the real library promises, no report runs once QLN_DisconnectDevice (unless the
// test asks otherwise) or QLN_ReleaseAll has returned, a report never runs while the
// library's lock is held, and QLN_ReleaseAll ends the reporting thread.
#include <cstdint>

#include "Binding/QuillonApi.h"

// How the library behaves; Fake_Reset takes it (with a new, empty log and values).
struct FakeSetup {
    int32_t m_DeviceCount;       // records in the list QLN_FindDevices returns; device i is 32 bytes of 0xD0 + i
    int32_t m_FindResult;        // negative: QLN_FindDevices fails and leaves the list alone
    int32_t m_ListType;          // the list's Variant type: 8 (owned bytes) or 6 (external); others give an int32
    int32_t m_Connects;          // non-zero: QLN_ConnectDevice succeeds and the device then counts as connected
    int32_t m_SetResult;         // what QLN_SetParamValue answers; values are kept only when it is not negative
    int32_t m_StormOnConnect;    // non-zero: a storm starts with QLN_ConnectDevice
    uint32_t m_StormSeed;        // the storm's seed
    int32_t m_IgnoreDisconnect;  // non-zero: reports go on after QLN_DisconnectDevice, until QLN_ReleaseAll
};

// One call of an export, in the order they came.
struct FakeCall {
    char m_Name[32];
    DeviceId m_Device;  // the identifier passed in (zeros when none)
    int32_t m_ParamId;
    uint32_t m_ThreadId;
};

typedef void(__cdecl* Fake_ResetFn)(const FakeSetup* setup);
// The library's value of a parameter (copied), and the value a test reads back.
typedef void(__cdecl* Fake_SetValueFn)(int32_t paramId, const Variant* value);
typedef void(__cdecl* Fake_GetValueFn)(int32_t paramId, Variant* value);
// Sets the value and reports it from the reporting thread; with wait, returns once the
// callback has returned. 0, or -1 when no callback is connected.
typedef int32_t(__cdecl* Fake_ReportFn)(int32_t paramId, const Variant* value, int32_t wait);
// Arms one report: the next QLN_GetParamValue of parameter during, once it has read
// its value, or accepted QLN_SetParamValue of it, once it has kept the value, reports
// (paramId, value) from the reporting thread and returns once the callback has
// returned, as a device that changes while the caller is inside the library.
typedef void(__cdecl* Fake_ReportDuringFn)(int32_t during, int32_t paramId, const Variant* value);
// Ends a storm and waits for its report in progress; the number of reports it made.
typedef int32_t(__cdecl* Fake_StopStormFn)();
typedef int32_t(__cdecl* Fake_CallCountFn)();
typedef int32_t(__cdecl* Fake_GetCallFn)(int32_t index, FakeCall* call);
// Callbacks that have returned since the last reset.
typedef int32_t(__cdecl* Fake_CallbackCountFn)();
// Non-zero while the reporting thread exists.
typedef int32_t(__cdecl* Fake_ThreadRunningFn)();
