// Periodic work from a kernel timer whose callback runs at passive level in
// a work item, holding the device's remove lock while armed.
//
// Stand-in until the timer proper exists: it keeps its settings and arms
// nothing (the product model's clock poll never runs for the Selkie).
#pragma once

#include <wdm.h>

#include "StreamingDevice.h"

using PeriodicTimerCallback = void (*)(PVOID context);

class PeriodicTimer {
public:
    PeriodicTimer(DeviceContext deviceContext, ULONG periodMs, PeriodicTimerCallback callback, PVOID context);
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    virtual void SetCallback(PeriodicTimerCallback callback, PVOID context);  // 0
    virtual BOOLEAN Start(ULONG periodMs);                                    // 1
    virtual void Stop();                                                      // 2

private:
    DeviceContext m_DeviceContext;
    UCHAR m_Active = 0;
    ULONG m_Period;
    PeriodicTimerCallback m_Callback;
    PVOID m_CallbackContext;
};
