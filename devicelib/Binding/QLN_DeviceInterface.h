#pragma once
// The one binding of the device-parameter library Quillon.dll. It loads the
// library, resolves its eight exports, keeps the identifier of the device it was
// connected to and forwards every call with it. The control panel builds it with
// wide-character paths (QLN_DeviceInterface<wchar_t>), the ASIO driver with narrow
// ones (QLN_DeviceInterface<char>); nothing else differs.
//
// Every operation answers -1 while the library is not loaded, and so does one
// whose export the library lacks. The binding has no lock; the library may run
// the callback on its own thread at any time after a connect, so the callback's
// receiver synchronises itself. Only making and destroying a binding take a
// process-wide lock (the count of each library's bindings), which the last
// binding of a library holds while QLN_ReleaseAll waits for a callback in
// progress: a callback must not make or destroy a binding. As with Variant, slot 0 is an explicit deleting
// operation and the destructor is not virtual.
#include <windows.h>

#include <cstdint>

#include "Binding/QuillonApi.h"
#include "Variant/Variant.h"

// Asks for a binding that loads no library at all (an owner that works offline).
struct QLN_NoLibrary {};

template <class PathChar>
class QLN_DeviceInterface {
public:
    // A null path means Quillon.dll in the folder of the running program. When the
    // library cannot be loaded the binding stays without it.
    explicit QLN_DeviceInterface(const PathChar* libraryPath);
    // Stays without a library: every operation answers as for one that is missing.
    explicit QLN_DeviceInterface(QLN_NoLibrary);
    // Unloads the library when it is loaded, calling QLN_ReleaseAll first when this
    // is the process's last binding of that library: the release frees every
    // binding's connections, so it never runs under another binding.
    ~QLN_DeviceInterface();

    QLN_DeviceInterface(const QLN_DeviceInterface&) = delete;
    QLN_DeviceInterface& operator=(const QLN_DeviceInterface&) = delete;

    // Slots 0 to 8, in this order.
    virtual void* DeletingDestructor(unsigned int flags);
    virtual int32_t FindDevices(Variant& list);
    // Keeps the identifier for every later call, then connects.
    virtual int32_t ConnectDevice(const DeviceId& id, DeviceParamCallback callback, void* context);
    virtual int32_t RequestParamValues(int32_t first, int32_t count);
    virtual int32_t GetParamValue(int32_t paramId, Variant& value);
    virtual int32_t SetParamValue(int32_t paramId, const Variant& value);
    virtual bool IsDeviceConnected();
    // -1 without the library; otherwise writes the kept identifier and answers 0
    // when the device is connected, else -3.
    virtual int32_t GetConnectedDevice(DeviceId& id);
    virtual int32_t DisconnectDevice();

    bool IsLoaded() const { return m_Module != nullptr; }

private:
    HMODULE m_Module;
    QLN_FindDevicesFn m_FindDevices;
    QLN_ConnectDeviceFn m_ConnectDevice;
    QLN_RequestParamValuesFn m_RequestParamValues;
    QLN_GetParamValueFn m_GetParamValue;
    QLN_SetParamValueFn m_SetParamValue;
    QLN_DisconnectDeviceFn m_DisconnectDevice;
    QLN_IsDeviceConnectedFn m_IsDeviceConnected;
    QLN_ReleaseAllFn m_ReleaseAll;
    DeviceId m_DeviceId;
};

extern template class QLN_DeviceInterface<wchar_t>;
extern template class QLN_DeviceInterface<char>;
