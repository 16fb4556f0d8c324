/*
 * Calls the callback straight from the timer's DPC. Arm records the armed time, Stop clears it,
 * and each expiry clears it and calls the callback under its own remove-lock reference.
 */
#include "core/DpcTimer.h"

DpcTimer::DpcTimer(DeviceServices* device, PeriodicTimerCallback callback, PVOID context)
    : m_Timer(device, TimerDpc, this), m_ArmedTime(0), m_Callback(callback), m_CallbackContext(context) {}

DpcTimer::~DpcTimer() {
    StopAndFlush();
}

bool DpcTimer::Arm(LONGLONG armedTime, ULONG periodMs) {
    InterlockedExchange64(&m_ArmedTime, armedTime);
    return m_Timer.Arm(periodMs);
}

bool DpcTimer::Stop() {
    if (!m_Timer.IsArmed()) {
        return false;
    }
    InterlockedExchange64(&m_ArmedTime, 0);
    return m_Timer.Disarm();
}

void DpcTimer::StopAndFlush() {
    Stop();
    m_Timer.Shutdown();
}

// DISPATCH_LEVEL, at every expiry.
void DpcTimer::TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* timer = static_cast<DpcTimer*>(context);
    // Cleared before the callback, so the callback reads 0.
    InterlockedExchange64(&timer->m_ArmedTime, 0);
    // When no reference can be had, the callback is skipped and nothing is released.
    if (!timer->m_Timer.AcquireForTick()) {
        return;
    }
    timer->m_Callback(timer->m_CallbackContext);
    timer->m_Timer.GetDevice()->ReleaseRemoveLock();
}
