#include "core/DeviceTimer.h"

#include "core/LockGuards.h"

namespace {

constexpr LONGLONG kHundredNsPerMs = 10000;

}  // namespace

DeviceTimer::DeviceTimer(DeviceServices* device, PKDEFERRED_ROUTINE routine, PVOID context)
    : m_Device(device), m_Armed(0) {
    KeInitializeTimerEx(&m_Timer, NotificationTimer);
    KeInitializeDpc(&m_Dpc, routine, context);
    KeInitializeSpinLock(&m_Lock);
}

// The reference is taken outside the lock (the device's remove lock is not
// ours to nest) and kept only by the call that arms; one that finds the
// timer armed meanwhile gives its own back.
bool DeviceTimer::Set(ULONG dueMs, ULONG periodMs, BOOLEAN* wasQueued) {
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(dueMs) * kHundredNsPerMs;
    bool referenced = false;  // a reference this call took
    for (;;) {
        bool armed = false;
        bool spare = false;
        {
            QueuedSpinLockGuard guard(&m_Lock);
            if (m_Armed || referenced) {
                spare = m_Armed && referenced;
                InterlockedExchange(&m_Armed, 1);
                const BOOLEAN queued = KeSetTimerEx(&m_Timer, due, LONG(periodMs), &m_Dpc);
                if (wasQueued != nullptr) {
                    *wasQueued = queued;
                }
                armed = true;
            }
        }
        if (armed) {
            if (spare) {
                m_Device->ReleaseRemoveLock();
            }
            return true;
        }
        if (!m_Device->AcquireRemoveLock()) {
            return false;
        }
        referenced = true;
    }
}

bool DeviceTimer::Disarm() {
    bool wasQueued = false;
    {
        QueuedSpinLockGuard guard(&m_Lock);
        if (!m_Armed) {
            return false;
        }
        InterlockedExchange(&m_Armed, 0);
        wasQueued = KeCancelTimer(&m_Timer) != FALSE;
    }
    m_Device->ReleaseRemoveLock();
    return wasQueued;
}

bool DeviceTimer::Shutdown() {
    const bool timerQueued = Disarm();
    // An expiry just before the cancel may have its DPC queued or running.
    const bool dpcQueued = KeRemoveQueueDpc(&m_Dpc) != FALSE;
    KeFlushQueuedDpcs();
    return timerQueued || dpcQueued;
}
