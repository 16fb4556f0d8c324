// The eight exports of the stand-in Quillon.dll: C linkage, __cdecl, names
// undecorated through Quillon.def. Nothing thrown inside leaves the library.
#include <type_traits>

#include "Binding/QuillonApi.h"
#include "Library.h"

namespace {

template <class Call>
int32_t Guarded(Call call) {
    try {
        return call();
    } catch (...) {
        return quillon::kFailed;
    }
}

quillon::Library& Lib() {
    return quillon::Library::Instance();
}

}  // namespace

extern "C" {

int32_t __cdecl QLN_FindDevices(Variant* list) {
    return Guarded([&] { return Lib().FindDevices(list); });
}

int32_t __cdecl QLN_ConnectDevice(const DeviceId* id, DeviceParamCallback callback, void* context) {
    return Guarded([&] { return Lib().Connect(id, callback, context); });
}

int32_t __cdecl QLN_RequestParamValues(const DeviceId* id, int32_t first, int32_t count) {
    return Guarded([&] { return Lib().RequestParamValues(id, first, count); });
}

int32_t __cdecl QLN_GetParamValue(const DeviceId* id, int32_t paramId, Variant* value) {
    return Guarded([&] { return Lib().GetParam(id, paramId, value); });
}

int32_t __cdecl QLN_SetParamValue(const DeviceId* id, int32_t paramId, const Variant* value) {
    return Guarded([&] { return Lib().SetParam(id, paramId, value); });
}

int32_t __cdecl QLN_DisconnectDevice(const DeviceId* id) {
    return Guarded([&] { return Lib().Disconnect(id); });
}

int32_t __cdecl QLN_IsDeviceConnected(const DeviceId* id) {
    return Guarded([&] { return Lib().IsConnected(id); });
}

void __cdecl QLN_ReleaseAll() {
    Guarded([&] {
        Lib().ReleaseAll();
        return quillon::kOk;
    });
}

}  // extern "C"

// The exports have exactly the shapes the binding calls.
static_assert(std::is_same<decltype(&QLN_FindDevices), QLN_FindDevicesFn>::value, "QLN_FindDevices");
static_assert(std::is_same<decltype(&QLN_ConnectDevice), QLN_ConnectDeviceFn>::value, "QLN_ConnectDevice");
static_assert(std::is_same<decltype(&QLN_RequestParamValues), QLN_RequestParamValuesFn>::value,
              "QLN_RequestParamValues");
static_assert(std::is_same<decltype(&QLN_GetParamValue), QLN_GetParamValueFn>::value, "QLN_GetParamValue");
static_assert(std::is_same<decltype(&QLN_SetParamValue), QLN_SetParamValueFn>::value, "QLN_SetParamValue");
static_assert(std::is_same<decltype(&QLN_DisconnectDevice), QLN_DisconnectDeviceFn>::value, "QLN_DisconnectDevice");
static_assert(std::is_same<decltype(&QLN_IsDeviceConnected), QLN_IsDeviceConnectedFn>::value, "QLN_IsDeviceConnected");
static_assert(std::is_same<decltype(&QLN_ReleaseAll), QLN_ReleaseAllFn>::value, "QLN_ReleaseAll");
