#include "core/DpcTimer.h"

namespace {

constexpr LONGLONG kHundredNsPerMs = 10000;

}  // namespace

DpcTimer::DpcTimer(TimerDevice* device, PeriodicTimerCallback callback, PVOID context)
    : m_Device(device), m_Active(0), m_ArmedTime(0), m_Callback(callback), m_CallbackContext(context) {
    KeInitializeTimerEx(&m_Timer, NotificationTimer);
    KeInitializeDpc(&m_Dpc, TimerDpc, this);
}

DpcTimer::~DpcTimer() {
    Stop();
    // An expiry just before the cancel may have its DPC queued or running.
    KeRemoveQueueDpc(&m_Dpc);
    KeFlushQueuedDpcs();
}

bool DpcTimer::Arm(LONGLONG armedTime, ULONG periodMs) {
    m_ArmedTime = armedTime;
    if (!m_Active) {
        if (!m_Device->AcquireRemoveLock()) {
            return false;
        }
        m_Active = 1;
    }
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(periodMs) * kHundredNsPerMs;
    KeSetTimerEx(&m_Timer, due, LONG(periodMs), &m_Dpc);
    return true;
}

bool DpcTimer::Stop() {
    if (!m_Active) {
        return false;
    }
    m_ArmedTime = 0;
    m_Active = 0;
    bool wasQueued = KeCancelTimer(&m_Timer) != FALSE;
    m_Device->ReleaseRemoveLock();
    return wasQueued;
}

// DISPATCH_LEVEL, at every expiry.
void DpcTimer::TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* timer = static_cast<DpcTimer*>(context);
    timer->m_ArmedTime = 0;
    if (!timer->m_Device->IsPnpStarted() || !timer->m_Device->AcquireRemoveLock()) {
        return;
    }
    timer->m_Callback(timer->m_CallbackContext);
    timer->m_Device->ReleaseRemoveLock();
}
