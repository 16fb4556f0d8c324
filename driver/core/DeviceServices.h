// The device as the layers below it see it: the remove lock that every
// deferred piece of work holds, whether the device is running, and the two
// device objects that work items and requests go to. The timers, work items,
// USB engine, transport and device model reach the device only through this;
// the device implements it and must outlive everything that holds it.
#pragma once

#include <ks.h>

class DeviceServices {
public:
    // Callable at DISPATCH_LEVEL. False once removal has begun.
    virtual bool AcquireRemoveLock() = 0;
    virtual void ReleaseRemoveLock() = 0;
    // True only while the device's plug-and-play state is exactly Started.
    virtual bool IsPnpStarted() = 0;
    // Where work items are queued.
    virtual PDEVICE_OBJECT GetFunctionalDeviceObject() = 0;
    // Where requests to the USB stack go.
    virtual PDEVICE_OBJECT GetLowerDeviceObject() = 0;

protected:
    ~DeviceServices() = default;
};

// The KSDEVICE's Context is the device's DeviceServices; null before the
// device's Add has set it.
inline DeviceServices* DeviceServicesOf(PKSDEVICE device) {
    return device != nullptr ? static_cast<DeviceServices*>(device->Context) : nullptr;
}

// The device context handed to the model: the address of the device's
// KSDEVICE field.
using DeviceContext = PKSDEVICE*;
inline DeviceServices* DeviceFromContext(DeviceContext context) {
    return context != nullptr ? DeviceServicesOf(*context) : nullptr;
}
