// The host's locks, conditions and precise sleep (see HostThreads.h).
#include "HostThreads.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

namespace kernel::detail {
namespace {

// A thread_local's address is distinct for each live thread and never zero, so zero can stand for
// "no owner".
uintptr_t Me() {
    thread_local char identity;
    return reinterpret_cast<uintptr_t>(&identity);
}

}  // namespace

// The recursion is the same over either host lock; Acquire, TryAcquire and
// Release are the host's own.
void HostLock::lock() {
    // The owner coming back only deepens; acquiring again would deadlock on the host lock, which
    // is not recursive.
    if (Reentered())
        return;
    Acquire();
    TakeBack(1);
}

bool HostLock::try_lock() {
    if (Reentered())
        return true;
    if (!TryAcquire())
        return false;
    TakeBack(1);
    return true;
}

void HostLock::unlock() {
    // Only the outermost unlock releases: after two locks, the first unlock takes the depth from 2
    // to 1 and returns.
    if (--m_Depth != 0)
        return;
    // The owner is cleared before the host lock is released, so the next thread to take the lock
    // does not see a stale owner.
    LetGo();
    Release();
}

bool HostLock::Reentered() {
    // A relaxed load suffices because this value can equal Me() only if this same thread stored
    // it.
    if (m_Owner.load(std::memory_order_relaxed) != Me())
        return false;
    ++m_Depth;
    return true;
}

unsigned HostLock::LetGo() {
    const unsigned depth = m_Depth;
    m_Depth = 0;
    m_Owner.store(0, std::memory_order_relaxed);
    return depth;
}

void HostLock::TakeBack(unsigned depth) {
    m_Owner.store(Me(), std::memory_order_relaxed);
    m_Depth = depth;
}

#ifdef _WIN32

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRW lock is one pointer");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "a condition variable is one pointer");

namespace {

PSRWLOCK Srw(void*& storage) {
    return reinterpret_cast<PSRWLOCK>(&storage);
}

PCONDITION_VARIABLE Variable(void*& storage) {
    return reinterpret_cast<PCONDITION_VARIABLE>(&storage);
}

using DelayExecution = LONG(WINAPI*)(BOOLEAN alertable, const LARGE_INTEGER* interval);

// The system's own delay in 100-ns units: a sleep that is not rounded up to
// whole milliseconds (Sleep is) and, not alertable, needs no server under Wine.
DelayExecution Delay() {
    // Looked up once; it is null when ntdll does not export the name, and SleepPreciselyUntil then
    // falls back to Sleep.
    static const DelayExecution delay = reinterpret_cast<DelayExecution>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDelayExecution")));
    return delay;
}

}  // namespace

void HostLock::Acquire() {
    AcquireSRWLockExclusive(Srw(m_Srw));
}

bool HostLock::TryAcquire() {
    return TryAcquireSRWLockExclusive(Srw(m_Srw)) != 0;
}

void HostLock::Release() {
    ReleaseSRWLockExclusive(Srw(m_Srw));
}

void HostCondition::notify_all() {
    WakeAllConditionVariable(Variable(m_Variable));
}

void HostCondition::notify_one() {
    WakeConditionVariable(Variable(m_Variable));
}

void HostCondition::wait_until(HostLock& lock, HostClock::time_point until) {
    const auto left = until - HostClock::now();
    if (left <= HostClock::duration::zero())
        return;
    // Rounded up so that the wait never ends early: 1.2 ms left waits 2 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The SRW lock is released and reacquired by the sleep itself; owner and depth are saved here
    // and restored after it.
    const unsigned depth = lock.LetGo();
    SleepConditionVariableSRW(Variable(m_Variable), Srw(lock.m_Srw), DWORD(ms), 0);
    lock.TakeBack(depth);
}

void RaiseToTimeCritical() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
}

void SleepPreciselyUntil(HostClock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - HostClock::now()).count();
    if (left <= 0)
        return;
    if (Delay() == nullptr) {
        // Rounds the nanoseconds up to whole milliseconds: 1,500,000 ns sleeps 2 ms.
        Sleep(DWORD((left + 999999) / 1000000));
        return;
    }
    LARGE_INTEGER interval;
    // A negative value is a relative interval in 100-ns units, rounded up: 250 ns becomes -3.
    interval.QuadPart = -((left + 99) / 100);
    Delay()(FALSE, &interval);
}

#else

void HostLock::Acquire() {
    m_Mutex.lock();
}

bool HostLock::TryAcquire() {
    return m_Mutex.try_lock();
}

void HostLock::Release() {
    m_Mutex.unlock();
}

void HostCondition::notify_all() {
    m_Variable.notify_all();
}

void HostCondition::notify_one() {
    m_Variable.notify_one();
}

void HostCondition::wait_until(HostLock& lock, HostClock::time_point until) {
    const unsigned depth = lock.LetGo();
    {
        // adopt_lock wraps the mutex this thread already holds, and release() keeps the
        // unique_lock from unlocking it on leaving the scope.
        std::unique_lock<std::mutex> held(lock.m_Mutex, std::adopt_lock);
        m_Variable.wait_until(held, until);
        held.release();
    }
    lock.TakeBack(depth);
}

void RaiseToTimeCritical() {}

void SleepPreciselyUntil(HostClock::time_point until) {
    std::this_thread::sleep_until(until);
}

#endif

}  // namespace kernel::detail
