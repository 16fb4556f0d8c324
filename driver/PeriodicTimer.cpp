/*
 * Keeps a timer's callback, context and period without arming anything: Start records a nonzero
 * period and returns FALSE, and Stop clears the active flag.
 */
#include "PeriodicTimer.h"

PeriodicTimer::PeriodicTimer(DeviceContext deviceContext, ULONG periodMs, PeriodicTimerCallback callback,
                             PVOID context)
    : m_DeviceContext(deviceContext), m_Period(periodMs), m_Callback(callback), m_CallbackContext(context) {}

void PeriodicTimer::SetCallback(PeriodicTimerCallback callback, PVOID context) {
    m_Callback = callback;
    m_CallbackContext = context;
}

BOOLEAN PeriodicTimer::Start(ULONG periodMs) {
    // A zero period keeps the one given at construction or by an earlier Start.
    if (periodMs != 0) {
        m_Period = periodMs;
    }
    return FALSE;
}

void PeriodicTimer::Stop() {
    m_Active = 0;
}
