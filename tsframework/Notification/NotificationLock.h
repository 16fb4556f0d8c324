#pragma once
// The critical sections of the notification system, in the one order they may nest:
// the notification pool's lock encloses the name table's lock (Create interns under
// it); the name table's, a distributor's and the queue lock enclose no other. None of
// them is held around a call into a receiver or a release that may be the last one.
//
// A test build (TS_NOTIFICATION_CHECKS) records each section's owner and every
// thread's held sections, and logs a violation when a lock is taken against that
// order (the queue lock enclosing another lock among them) or when data that a lock
// guards is touched by a thread that does not hold it.
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace TS {

enum class NotificationLockRank : int32_t {
    Pool = 1,
    NameTable = 2,
    Distributor = 3,
    Queue = 4,
};

class NotificationLock {
public:
    NotificationLock(NotificationLockRank rank, const char* name);
    ~NotificationLock();

    NotificationLock(const NotificationLock&) = delete;
    NotificationLock& operator=(const NotificationLock&) = delete;

    // Re-entrant on the owning thread, as critical sections are.
    void Enter();
    void Leave();

#ifdef TS_NOTIFICATION_CHECKS
    // Logs a violation naming `what` unless the calling thread holds this lock.
    void AssertHeld(const char* what) const;
    NotificationLockRank GetRank() const {
        return m_Rank;
    }
    const char* GetName() const {
        return m_Name;
    }
#else
    void AssertHeld(const char*) const {}
#endif

private:
    CRITICAL_SECTION m_Section;
#ifdef TS_NOTIFICATION_CHECKS
    NotificationLockRank m_Rank;
    const char* m_Name;
    std::atomic<DWORD> m_Owner;
    int32_t m_Depth;
#endif
};

class NotificationLockGuard {
public:
    explicit NotificationLockGuard(NotificationLock& lock) : m_Lock(lock) { m_Lock.Enter(); }
    ~NotificationLockGuard() { m_Lock.Leave(); }

    NotificationLockGuard(const NotificationLockGuard&) = delete;
    NotificationLockGuard& operator=(const NotificationLockGuard&) = delete;

private:
    NotificationLock& m_Lock;
};

// The one critical section shared by every notification queue of the process.
NotificationLock& GetNotificationQueueLock();

}  // namespace TS
