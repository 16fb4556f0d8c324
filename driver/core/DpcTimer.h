// Periodic work at DISPATCH_LEVEL: the timer's DPC calls the callback
// directly. The USB engine's 1 ms MIDI output timer is one; the engine arms it.
// While armed it holds one reference on the device's remove lock, and each
// tick holds another while its callback runs.
#pragma once

#include "core/DeviceTimer.h"

class DpcTimer final {
public:
    DpcTimer(DeviceServices* device, PeriodicTimerCallback callback, PVOID context);
    // Passive level. Stops the timer and returns only once its DPC is neither
    // queued nor running, so the memory can go right after.
    ~DpcTimer();
    DpcTimer(const DpcTimer&) = delete;
    DpcTimer& operator=(const DpcTimer&) = delete;

    // Arms the timer: armed time = `armedTime`; the first arming takes the
    // remove lock (false and nothing armed when it cannot); first expiry
    // after one period, then every period. At most DISPATCH_LEVEL.
    bool Arm(LONGLONG armedTime, ULONG periodMs);
    // Disarms and drops the remove-lock reference; true when the timer was
    // still queued, false when it was not active or had already fired.
    bool Stop();
    // Passive level: stops the timer and returns once no run of its DPC is
    // queued or under way, also a late run that goes on beside the next one
    // on another processor, so that what the callback reaches may go.
    void StopAndFlush();

    bool IsActive() const { return m_Timer.IsArmed(); }
    LONGLONG GetArmedTime() const { return ReadAcquire64(&m_ArmedTime); }

private:
    static KDEFERRED_ROUTINE TimerDpc;

    DeviceTimer m_Timer;
    // Interlocked: the tick's DPC clears it beside the engine's Arm and Stop.
    volatile LONGLONG m_ArmedTime;
    PeriodicTimerCallback m_Callback;
    PVOID m_CallbackContext;
};
