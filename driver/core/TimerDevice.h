// The device a timer serves, as its timers see it: the remove lock that every
// armed timer and every queued tick holds, the plug-and-play state a tick
// tests, and the functional device object tick work items are queued for.
// StreamingDevice provides it; it must outlive every timer of the device.
#pragma once

#include <wdm.h>

class TimerDevice {
public:
    // Callable at DISPATCH_LEVEL. False once removal has begun.
    virtual bool AcquireRemoveLock() = 0;
    virtual void ReleaseRemoveLock() = 0;
    // True only while the device's plug-and-play state is exactly Started.
    virtual bool IsPnpStarted() = 0;
    virtual PDEVICE_OBJECT GetFunctionalDeviceObject() = 0;

protected:
    ~TimerDevice() = default;
};

// A timer callback: passive level for a PeriodicTimer, DISPATCH_LEVEL for a DpcTimer.
using PeriodicTimerCallback = void (*)(PVOID context);
