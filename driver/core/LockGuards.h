// Locks held for one scope, so that a routine with several exits cannot
// leave one held.
#pragma once

#include <wdm.h>

// An in-stack queued spin lock. Raises to DISPATCH_LEVEL on the first
// acquisition and restores the caller's IRQL on release, so it may be nested
// in any order the lock order allows.
class QueuedSpinLockGuard {
public:
    explicit QueuedSpinLockGuard(PKSPIN_LOCK lock) { KeAcquireInStackQueuedSpinLock(lock, &m_Handle); }
    ~QueuedSpinLockGuard() { KeReleaseInStackQueuedSpinLock(&m_Handle); }
    QueuedSpinLockGuard(const QueuedSpinLockGuard&) = delete;
    QueuedSpinLockGuard& operator=(const QueuedSpinLockGuard&) = delete;

private:
    KLOCK_QUEUE_HANDLE m_Handle;
};

// The same for a caller already at DISPATCH_LEVEL (completion routines,
// DPCs): the IRQL is left as it is.
class QueuedSpinLockAtDpcGuard {
public:
    explicit QueuedSpinLockAtDpcGuard(PKSPIN_LOCK lock) { KeAcquireInStackQueuedSpinLockAtDpcLevel(lock, &m_Handle); }
    ~QueuedSpinLockAtDpcGuard() { KeReleaseInStackQueuedSpinLockFromDpcLevel(&m_Handle); }
    QueuedSpinLockAtDpcGuard(const QueuedSpinLockAtDpcGuard&) = delete;
    QueuedSpinLockAtDpcGuard& operator=(const QueuedSpinLockAtDpcGuard&) = delete;

private:
    KLOCK_QUEUE_HANDLE m_Handle;
};

// A kernel mutex, waited for at passive level. A KMUTEX is recursive for
// its owner, so a routine holding one may call another that takes it again.
class KernelMutexGuard {
public:
    explicit KernelMutexGuard(PKMUTEX mutex) : m_Mutex(mutex) {
        KeWaitForSingleObject(m_Mutex, Executive, KernelMode, FALSE, nullptr);
    }
    ~KernelMutexGuard() { KeReleaseMutex(m_Mutex, FALSE); }
    KernelMutexGuard(const KernelMutexGuard&) = delete;
    KernelMutexGuard& operator=(const KernelMutexGuard&) = delete;

private:
    PKMUTEX m_Mutex;
};
