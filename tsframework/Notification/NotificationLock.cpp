/*
 * Wraps a Windows critical section. In a test build it also records each lock's owning thread, its
 * re-entry depth and a per-thread stack of held locks. It checks each first entry against that
 * stack, and it reports a Leave by a thread that does not own the lock. Enter and Leave must pair
 * on the same thread.
 */
#include "Notification/NotificationLock.h"

#include "Notification/NotificationChecks.h"

#ifdef TS_NOTIFICATION_CHECKS
#include <string>
#endif

namespace TS {

#ifdef TS_NOTIFICATION_CHECKS
namespace {

// The sections the calling thread holds, innermost last.
constexpr int32_t kMaxHeld = 16;
// Past kMaxHeld nested sections, further ones are entered but not recorded, so they are not
// checked as outer locks.
thread_local const NotificationLock* t_Held[kMaxHeld];
thread_local int32_t t_HeldCount = 0;

// Only the pool's lock may enclose another (the name table's, inside Create).
bool MayEnclose(const NotificationLock& outer, const NotificationLock& inner) {
    // Example: Pool (1) outside NameTable (2) passes; Queue (4) outside Pool (1) is reported
    // because the outer lock is not the pool.
    return outer.GetRank() == NotificationLockRank::Pool && inner.GetRank() > outer.GetRank();
}

}  // namespace
#endif

NotificationLock::NotificationLock(NotificationLockRank rank, const char* name)
#ifdef TS_NOTIFICATION_CHECKS
    : m_Rank(rank),
      m_Name(name),
      m_Owner(0),
      m_Depth(0)
#endif
{
    InitializeCriticalSection(&m_Section);
}

NotificationLock::~NotificationLock() {
    DeleteCriticalSection(&m_Section);
}

#ifdef TS_NOTIFICATION_CHECKS

void NotificationLock::Enter() {
    const DWORD self = GetCurrentThreadId();
    // A re-entry by the owner skips the order check and the stack, so the queue lock entered twice
    // logs nothing and is listed once.
    if (m_Owner.load() == self) {
        EnterCriticalSection(&m_Section);
        ++m_Depth;
        return;
    }
    for (int32_t i = 0; i < t_HeldCount; ++i) {
        if (!MayEnclose(*t_Held[i], *this))
            ReportNotificationLockViolation(std::string(t_Held[i]->GetName()) + " encloses " + m_Name);
    }
    EnterCriticalSection(&m_Section);
    m_Owner = self;
    m_Depth = 1;
    if (t_HeldCount < kMaxHeld)
        t_Held[t_HeldCount++] = this;
}

void NotificationLock::Leave() {
    // A Leave by a thread that does not own the lock is reported and leaves the section as it is.
    if (m_Owner.load() != GetCurrentThreadId()) {
        ReportNotificationLockViolation(std::string(m_Name) + " left by a thread that does not own it");
        return;
    }
    // Only the last Leave clears the owner and removes the lock from the stack. The stack is
    // searched from its innermost end and closed up, so sections left out of order keep the rest
    // in order.
    if (--m_Depth == 0) {
        m_Owner = 0;
        for (int32_t i = t_HeldCount; i-- > 0;) {
            if (t_Held[i] == this) {
                for (int32_t j = i; j + 1 < t_HeldCount; ++j)
                    t_Held[j] = t_Held[j + 1];
                --t_HeldCount;
                break;
            }
        }
    }
    LeaveCriticalSection(&m_Section);
}

void NotificationLock::AssertHeld(const char* what) const {
    if (m_Owner.load() != GetCurrentThreadId())
        ReportNotificationLockViolation(std::string(what) + " touched without " + m_Name);
}

#else

void NotificationLock::Enter() {
    EnterCriticalSection(&m_Section);
}

void NotificationLock::Leave() {
    LeaveCriticalSection(&m_Section);
}

#endif

NotificationLock& GetNotificationQueueLock() {
    static NotificationLock lock(NotificationLockRank::Queue, "the queue lock");
    return lock;
}

}  // namespace TS
