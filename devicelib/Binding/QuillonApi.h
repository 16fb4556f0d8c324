#pragma once
// The C interface of the maker's device-parameter library Quillon.dll: its eight
// exports as the binding resolves them by name (C linkage, __cdecl, undecorated),
// the device identifier it hands out and the callback it reports values through.
#include <cstdint>

#include "Variant/Variant.h"

// The library's identifier of one device; opaque to the package.
struct DeviceId {
    unsigned char m_Bytes[32];
};
static_assert(sizeof(DeviceId) == 32, "device identifiers are 32 bytes");

// Values reported by the library, on a thread of its own: (context, not used,
// parameter identifier, the value).
typedef void(__cdecl* DeviceParamCallback)(void* context, int32_t unused, int32_t paramId, Variant* value);

// A negative result is a failure; QLN_GetParamValue and QLN_SetParamValue answer 0
// on success, QLN_IsDeviceConnected 0 when the device is connected.
typedef int32_t(__cdecl* QLN_FindDevicesFn)(Variant* list);
typedef int32_t(__cdecl* QLN_ConnectDeviceFn)(const DeviceId* id, DeviceParamCallback callback, void* context);
typedef int32_t(__cdecl* QLN_RequestParamValuesFn)(const DeviceId* id, int32_t first, int32_t count);
typedef int32_t(__cdecl* QLN_GetParamValueFn)(const DeviceId* id, int32_t paramId, Variant* value);
typedef int32_t(__cdecl* QLN_SetParamValueFn)(const DeviceId* id, int32_t paramId, const Variant* value);
typedef int32_t(__cdecl* QLN_DisconnectDeviceFn)(const DeviceId* id);
typedef int32_t(__cdecl* QLN_IsDeviceConnectedFn)(const DeviceId* id);
typedef void(__cdecl* QLN_ReleaseAllFn)();
