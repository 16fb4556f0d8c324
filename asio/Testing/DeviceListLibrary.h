#pragma once
// A device-parameter library in place of Quillon.dll for the ASIO driver's tests:
// QLN_FindDevices lists the bytes a test gave it, and every connect and parameter
// set is recorded. The test loads it too (the same module as the driver's
// bindings) and drives it through the extra exports below.
#include <cstdint>

#include "Binding/QuillonApi.h"

struct DeviceListCall {
    char m_Name[24];  // "QLN_ConnectDevice", "QLN_SetParamValue", ...
    DeviceId m_Id;
    int32_t m_ParamId;
    int32_t m_Value;  // a set's value as an integer
    // A set's 24-byte record of external data (a monitor gain), else zeros.
    double m_Gains[2];
    int32_t m_Channel;
};

// The bytes QLN_FindDevices lists (a copy is kept); null and 0 for no devices.
typedef void(__cdecl* DeviceList_SetBytesFn)(const void* bytes, uint32_t size);
// Copies up to `capacity` recorded calls, oldest first, and forgets them all;
// returns how many there were.
typedef uint32_t(__cdecl* DeviceList_TakeCallsFn)(DeviceListCall* calls, uint32_t capacity);
// Waits until at least `count` calls named `name` are recorded and not yet
// taken; 1 when they are, 0 when `timeoutMs` passed first.
typedef int32_t(__cdecl* DeviceList_WaitForCallsFn)(const char* name, uint32_t count, uint32_t timeoutMs);
// Holds the next QLN_SetParamValue of this parameter and value inside the
// library until DeviceList_LetHeldGo (or a generous minute); it is recorded when
// it returns. Arming again forgets an earlier hold.
typedef void(__cdecl* DeviceList_HoldSetFn)(int32_t paramId, int32_t value);
// Waits until the held call is inside the library; its thread's identifier, or
// 0 when `timeoutMs` passed first.
typedef uint32_t(__cdecl* DeviceList_WaitForHeldFn)(uint32_t timeoutMs);
// The thread of the call held now, or 0 when none is.
typedef uint32_t(__cdecl* DeviceList_HeldThreadFn)();
// Lets the held call return (and any later one matching a hold no longer armed).
typedef void(__cdecl* DeviceList_LetHeldGoFn)();
