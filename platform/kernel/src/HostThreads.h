// The host's locking and sleeping under the machine: a recursive lock and
// condition variables on the system's slim reader/writer lock in Windows
// builds (the threads library's mutex goes through the Windows server under
// Wine), the standard library's elsewhere, and a sleep precise to a fraction
// of a millisecond. The one place of the kernel layer that calls the host's
// threading; no kernel type crosses it. Internal to platform/kernel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

namespace kernel::detail {

using HostClock = std::chrono::steady_clock;

// Recursive for its owner, as the machine's lock has always been.
class HostLock {
public:
    HostLock() = default;
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;
    void lock();
    bool try_lock();
    void unlock();

private:
    friend class HostCondition;
    void Acquire();
    bool TryAcquire();
    void Release();
    // The owner again: one level deeper, nothing acquired.
    bool Reentered();
    // Around a condition's wait: the owner lets go at any depth and takes
    // the lock back at the same depth.
    unsigned LetGo();
    void TakeBack(unsigned depth);
    std::atomic<uintptr_t> m_Owner{0};
    unsigned m_Depth = 0;
#ifdef _WIN32
    void* m_Srw = nullptr;  // SRWLOCK_INIT
#else
    std::mutex m_Mutex;
#endif
};

class HostCondition {
public:
    HostCondition() = default;
    HostCondition(const HostCondition&) = delete;
    HostCondition& operator=(const HostCondition&) = delete;
    void notify_all();
    void notify_one();
    // Lets go of the lock (at whatever depth this thread holds it) until
    // notified or `until`; holds it as before on return.
    void wait_until(HostLock& lock, HostClock::time_point until);
    template <class Guard>
    void wait_until(Guard& guard, HostClock::time_point until) {
        wait_until(*guard.mutex(), until);
    }
    template <class Guard, class Duration>
    void wait_for(Guard& guard, Duration duration) {
        wait_until(*guard.mutex(), HostClock::now() + duration);
    }

private:
#ifdef _WIN32
    void* m_Variable = nullptr;  // CONDITION_VARIABLE_INIT
#else
    std::condition_variable m_Variable;
#endif
};

// The calling thread runs at the host's highest thread priority short of the
// real-time class, as a DPC or a kernel wake-up outranks every thread of a
// running system. Elsewhere than in Windows builds a thread keeps its priority.
void RaiseToTimeCritical();

// Sleeps until `until` without a round trip to the Windows server, to within
// a fraction of a millisecond on an idle host.
void SleepPreciselyUntil(HostClock::time_point until);

}  // namespace kernel::detail
