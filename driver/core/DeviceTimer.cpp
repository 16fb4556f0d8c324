#include "core/DeviceTimer.h"

namespace {

constexpr LONGLONG kHundredNsPerMs = 10000;

}  // namespace

DeviceTimer::DeviceTimer(DeviceServices* device, PKDEFERRED_ROUTINE routine, PVOID context)
    : m_Device(device), m_Armed(0) {
    KeInitializeTimerEx(&m_Timer, NotificationTimer);
    KeInitializeDpc(&m_Dpc, routine, context);
}

bool DeviceTimer::Arm(ULONG periodMs, BOOLEAN* wasQueued) {
    if (!m_Armed) {
        if (!m_Device->AcquireRemoveLock()) {
            return false;
        }
        m_Armed = 1;
    }
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(periodMs) * kHundredNsPerMs;
    const BOOLEAN queued = KeSetTimerEx(&m_Timer, due, LONG(periodMs), &m_Dpc);
    if (wasQueued != nullptr) {
        *wasQueued = queued;
    }
    return true;
}

bool DeviceTimer::Disarm() {
    if (!m_Armed) {
        return false;
    }
    m_Armed = 0;
    const bool wasQueued = KeCancelTimer(&m_Timer) != FALSE;
    m_Device->ReleaseRemoveLock();
    return wasQueued;
}

void DeviceTimer::Shutdown() {
    Disarm();
    // An expiry just before the cancel may have its DPC queued or running.
    KeRemoveQueueDpc(&m_Dpc);
    KeFlushQueuedDpcs();
}
