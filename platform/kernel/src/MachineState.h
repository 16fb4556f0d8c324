// What the kernel layer's sources share: the machine lock, the per-thread
// state (IRQL, held spin locks), fault reporting, and each topic's reset and
// leftover report. Internal to platform/kernel.
#pragma once

#include <kernel/Machine.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "HostThreads.h"

namespace kernel::detail {

// One lock guards all machine state. It is never held while driver code
// (DPC routines, work items, completion routines, scheduled actions) runs.
HostLock& MachineLock();
using Guard = std::unique_lock<HostLock>;
// Notified whenever something a waiter may be waiting for changed.
HostCondition& MachineChanged();
void NotifyChanged();  // under the machine lock
// Host threads in WaitForMachine wait apart from the kernel's own waiters, on
// MachineWorked; MachineChanges counts the notices, so such a thread that
// looked outside the lock sees whether one came since.
std::atomic<unsigned long long>& MachineChanges();
std::atomic<int>& MachineWatchers();
HostCondition& MachineWorked();
// Without the machine lock: a machine thread ran a batch of DPCs or work
// items. Takes the lock only while a host thread watches.
void NotifyWatchersOfWork();
// Threaded mode: each kind of machine thread waits on its own condition, so
// that it wakes for its own work only: the DPC thread when a DPC is queued or
// an event is scheduled, the workers when a work item is queued.
void WakeDpcThread();
void WakeWorkers();
// Threaded mode: host event mirrors are made by their own thread (Wait.cpp).
void StartMirroring();
void RunMirrors(const std::atomic<bool>& stopping);
void WakeMirrorThread();

[[noreturn]] void Fault(ULONG code, const std::string& what);

// ---- per-thread state -----------------------------------------------------------
struct HeldLock {
    PKSPIN_LOCK lock;
    ULONG identity;  // in the lock-order record (SpinLock.cpp); 0 when not recorded
};
// The spin locks a thread holds, in acquisition order. A fixed array keeps the
// thread's state free of construction and destruction, so reaching it costs
// no more than a thread-local read on every lock, IRQL and wait call.
class HeldLocks {
public:
    static constexpr size_t kCapacity = 64;
    size_t size() const { return m_Count; }
    bool empty() const { return m_Count == 0; }
    void clear() { m_Count = 0; }
    HeldLock* begin() { return m_Items; }
    HeldLock* end() { return m_Items + m_Count; }
    const HeldLock* begin() const { return m_Items; }
    const HeldLock* end() const { return m_Items + m_Count; }
    HeldLock& back() { return m_Items[m_Count - 1]; }
    void pop_back() { --m_Count; }
    bool push_back(const HeldLock& held) {
        if (m_Count == kCapacity)
            return false;
        m_Items[m_Count++] = held;
        return true;
    }
    // Removes the entry, keeping the order of the others.
    void erase(HeldLock* at) {
        for (HeldLock* next = at + 1; next != end(); ++at, ++next)
            *at = *next;
        --m_Count;
    }

private:
    HeldLock m_Items[kCapacity];
    size_t m_Count;
};
struct ThreadState {
    KIRQL irql;
    HeldLocks held;
    int dpcDepth;
    int workItemDepth;
    int mutexes;  // KMUTEX acquisitions not yet released, recursive ones included
    bool process32;  // the thread stands for a thread of a 32-bit process
};
// Zero-initialised per thread: PASSIVE_LEVEL, nothing held.
inline ThreadState& CurrentThread() {
    static_assert(PASSIVE_LEVEL == 0, "a zeroed thread state is at PASSIVE_LEVEL");
    thread_local ThreadState state;
    return state;
}
[[noreturn]] void IrqlTooHigh(KIRQL highest, const char* call);
[[noreturn]] void IrqlMisuse(const char* what);
inline void RequireIrqlAtMost(KIRQL highest, const char* call) {
    if (CurrentThread().irql > highest)
        IrqlTooHigh(highest, call);
}
// KeRaiseIrql and KeLowerIrql, with their checks, for the layer's own callers.
inline KIRQL RaiseIrql(ThreadState& thread, KIRQL to) {
    const KIRQL old = thread.irql;
    if (to < old)
        IrqlMisuse("KeRaiseIrql to a lower IRQL");
    thread.irql = to;
    return old;
}
// A work item's thread is back at PASSIVE_LEVEL (kernel::SetWorkItemPassiveHook).
void WorkItemAtPassive();
// Under the machine lock: a wait was not satisfied at once (kernel::SetWaitHook).
void WaitBegins();
// Without the machine lock: a wait that began so was satisfied (kernel::SetWaitEndHook).
void WaitEnds();
// Without the machine lock: a work item was taken off the queue (kernel::SetWorkItemTakenHook).
void WorkItemTaken();
// Without the machine lock: a pool block went back (kernel::SetPoolFreeHook).
void PoolBlockFreed(PVOID block, ULONG tag, SIZE_T bytes);
inline void LowerIrql(ThreadState& thread, KIRQL to) {
    if (to > thread.irql)
        IrqlMisuse("KeLowerIrql to a higher IRQL");
    if (to < DISPATCH_LEVEL && !thread.held.empty())
        IrqlMisuse("IRQL lowered below DISPATCH_LEVEL while a spin lock is held");
    const bool backToPassive = to == PASSIVE_LEVEL && thread.irql != PASSIVE_LEVEL;
    thread.irql = to;
    if (backToPassive && thread.workItemDepth > 0)
        WorkItemAtPassive();
}
// Raises to DISPATCH_LEVEL around driver code run by the machine and checks
// that the code came back at DISPATCH_LEVEL with no spin lock of its own held.
class AtDispatch {
public:
    explicit AtDispatch(const char* what);
    ~AtDispatch() noexcept(false);

private:
    const char* m_What;
    KIRQL m_OldIrql;
    size_t m_Held;
};

// ---- shared settings ----------------------------------------------------------
struct Settings {
    ULONG osVersion = NTDDI_WIN10;
    bool blockingWaits = false;
};
Settings& MachineSettings();

// ---- queues (Dpc.cpp, WorkItem.cpp, Clock.cpp) ----------------------------------
size_t RunDpcQueue();               // on this thread, at DISPATCH_LEVEL per DPC
size_t RunWorkQueue();              // on this thread, at PASSIVE_LEVEL per item
bool RunNextEvent(LONGLONG limit);  // the earliest event due at or before limit
LONGLONG EarliestEvent();           // -1 when none
void MoveClockTo(LONGLONG time);    // forward only, runs nothing; not in threaded mode
// Threaded mode: virtual time follows the steady clock.
void SetRealTime(bool on);
bool RealTime();
std::chrono::steady_clock::time_point RealTimeOf(LONGLONG time);
void StopThreads();  // Threads.cpp
void StartTrace();
void StopTrace();
void ReportThreads(std::vector<std::string>& out);
void ResetThreads();
bool DpcQueued();
void SignalTimerExpiry(PKTIMER timer);       // Wait.cpp: signals and wakes waiters
LONGLONG ToInterruptTime(LONGLONG dueTime);  // relative (<0) or absolute system time
// Pool.cpp asks before freeing a block whether machine queues still point
// into it (a queued DPC or work item, an armed timer, or their contexts).
std::string QueuedObjectsIn(const void* begin, size_t size);
std::string QueuedDpcsIn(const void* begin, size_t size);
std::string ArmedTimersIn(const void* begin, size_t size);
std::string QueuedWorkItemsIn(const void* begin, size_t size);
inline bool Inside(const void* p, const void* begin, size_t size) {
    auto at = reinterpret_cast<ULONG_PTR>(p), first = reinterpret_cast<ULONG_PTR>(begin);
    return p && at >= first && at < first + size;
}

// ---- per-topic reset and leftovers ------------------------------------------------
void ResetPool();
void ResetClock();
void ResetDpcs();
void ResetWorkItems();
void ResetLocks();
void ResetRegistry();
void ResetDevices();
void ResetObjects();
void ResetUserMemory();
void ResetEventMirrors();
void ResetDebugOutput();
void ReportPool(std::vector<std::string>& out);
void ReportClock(std::vector<std::string>& out);
void ReportDpcs(std::vector<std::string>& out);
void ReportWorkItems(std::vector<std::string>& out);
void ReportLocks(std::vector<std::string>& out);
void ReportRegistry(std::vector<std::string>& out);
void ReportObjects(std::vector<std::string>& out);

// ---- helpers shared by registry and strings -------------------------------------------
std::u16string Upcase(std::u16string s);
std::string Narrow(const std::u16string& s);
std::u16string FromUnicodeString(PCUNICODE_STRING s);
// The key name a run-time library relative-to/path pair stands for; false for
// a relative-to it does not know (RTL_REGISTRY_HANDLE included).
bool RtlRegistryPath(ULONG relativeTo, PCWSTR path, std::u16string* full);

// Pool blocks the machine allocates on the driver's behalf use these tags, so
// leak reports and failure injection cover them too.
constexpr ULONG kTagIrp = PoolTag("Irp ");
constexpr ULONG kTagMdl = PoolTag("Mdl ");
constexpr ULONG kTagWorkItem = PoolTag("IoWk");
constexpr ULONG kTagDevice = PoolTag("Devo");
constexpr ULONG kTagRegistryString = PoolTag("RtlS");
}  // namespace kernel::detail
