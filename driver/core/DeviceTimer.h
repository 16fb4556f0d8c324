// The kernel timer and DPC under DpcTimer and PeriodicTimer. While armed it
// holds one reference on the device's remove lock, taken at the first arming
// and dropped when it is disarmed. Arm and Disarm may race (a pin's
// processing and its state change, the engine's tick): the armed word and
// the kernel timer change together under the timer's lock, so each arming
// takes the reference once and its disarm gives it back once.
#pragma once

#include <wdm.h>

#include "core/DeviceServices.h"

// A timer callback: passive level for a PeriodicTimer, DISPATCH_LEVEL for a DpcTimer.
using PeriodicTimerCallback = void (*)(PVOID context);

class DeviceTimer final {
public:
    // `routine` runs at every expiry with `context`. Nothing is armed yet.
    DeviceTimer(DeviceServices* device, PKDEFERRED_ROUTINE routine, PVOID context);
    DeviceTimer(const DeviceTimer&) = delete;
    DeviceTimer& operator=(const DeviceTimer&) = delete;

    // At most DISPATCH_LEVEL. The first arming takes the remove lock (false,
    // nothing armed, when it cannot); first expiry after one period, then
    // every period. `wasQueued`, when given, receives KeSetTimerEx's answer.
    bool Arm(ULONG periodMs, BOOLEAN* wasQueued = nullptr) { return Set(periodMs, periodMs, wasQueued); }
    // One expiry after `delayMs`, otherwise as Arm. The timer counts as armed,
    // and keeps its reference, until Disarm (which its DPC may call).
    bool ArmOnce(ULONG delayMs) { return Set(delayMs, 0, nullptr); }
    // Cancels the timer and drops its remove-lock reference; true when the
    // timer was still queued, false when it was not armed or not queued.
    bool Disarm();
    // Passive level: disarms and returns only once the DPC is neither queued
    // nor running. The owners call it first in their destructors. True when
    // it took back an expiry whose DPC had not begun.
    bool Shutdown();

    bool IsArmed() const { return ReadAcquire(&m_Armed) != 0; }
    // In the DPC: a remove-lock reference for one tick, taken only while the
    // device is started.
    bool AcquireForTick() { return m_Device->IsPnpStarted() && m_Device->AcquireRemoveLock(); }
    DeviceServices* GetDevice() const { return m_Device; }

private:
    bool Set(ULONG dueMs, ULONG periodMs, BOOLEAN* wasQueued);

    DeviceServices* m_Device;
    KTIMER m_Timer;
    KDPC m_Dpc;
    KSPIN_LOCK m_Lock;
    // Written under m_Lock, read without it through IsArmed.
    volatile LONG m_Armed;
};
