// Holds an in-stack queued spin lock for one scope. Raises to DISPATCH_LEVEL
// on the first acquisition and restores the caller's IRQL on release, so it
// may be nested in any order the lock order allows.
#pragma once

#include <wdm.h>

class QueuedSpinLockGuard {
public:
    explicit QueuedSpinLockGuard(PKSPIN_LOCK lock) { KeAcquireInStackQueuedSpinLock(lock, &m_Handle); }
    ~QueuedSpinLockGuard() { KeReleaseInStackQueuedSpinLock(&m_Handle); }
    QueuedSpinLockGuard(const QueuedSpinLockGuard&) = delete;
    QueuedSpinLockGuard& operator=(const QueuedSpinLockGuard&) = delete;

private:
    KLOCK_QUEUE_HANDLE m_Handle;
};
