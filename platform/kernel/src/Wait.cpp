// Dispatcher objects and waits. In the deterministic machine a passive-level
// wait runs due DPC-level events, moving time forward, until its objects are
// signalled or its time-out passes; work items never run inside a wait.
#include "MachineState.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <limits>

namespace kernel::detail {
namespace {

enum ObjectType : UCHAR {
    kNotificationEvent = 0,
    kSynchronizationEvent = 1,
    kMutant = 2,
    kSemaphore = 5,
    kNotificationTimer = 8,
    kSynchronizationTimer = 9,
};

constexpr LONGLONG kForever = std::numeric_limits<LONGLONG>::max();

PKTHREAD Me() {
    return KeGetCurrentThread();
}

// Under the machine lock: whether this thread could take the object now.
bool Ready(DISPATCHER_HEADER* header) {
    switch (header->Type) {
        case kMutant:
            return header->SignalState > 0 || reinterpret_cast<PKMUTANT>(header)->OwnerThread == Me();
        case kNotificationEvent:
        case kSynchronizationEvent:
        case kSemaphore:
        case kNotificationTimer:
        case kSynchronizationTimer:
            return header->SignalState > 0;
        default:
            Fault(kernel::kFaultMisuse, "waiting on an object that is not an initialised dispatcher object");
    }
}

void Take(DISPATCHER_HEADER* header) {
    switch (header->Type) {
        case kMutant: {
            auto* mutant = reinterpret_cast<PKMUTANT>(header);
            mutant->OwnerThread = Me();
            --header->SignalState;
            ++CurrentThread().mutexes;
            break;
        }
        case kSynchronizationEvent:
        case kSynchronizationTimer:
            header->SignalState = 0;
            break;
        case kSemaphore:
            --header->SignalState;
            break;
        default:
            break;
    }
}

// The wait loop shared by every wait. `satisfy` runs under the machine lock
// and returns the index of the object it took, or -1.
NTSTATUS WaitUntil(const std::function<LONG()>& satisfy, PLARGE_INTEGER timeout, const char* call) {
    bool poll = timeout && timeout->QuadPart == 0;
    RequireIrqlAtMost(poll ? DISPATCH_LEVEL : APC_LEVEL, call);
    Guard guard(MachineLock());
    LONGLONG deadline = timeout ? ToInterruptTime(timeout->QuadPart) : kForever;
    for (bool first = true;; first = false) {
        LONG index = satisfy();
        if (index >= 0) {
            if (!first) {
                guard.unlock();
                WaitEnds();
            }
            return STATUS_WAIT_0 + index;
        }
        if (poll || kernel::Now() >= deadline)
            return STATUS_TIMEOUT;
        if (first)
            WaitBegins();
        if (RealTime()) {
            // Threaded: the machine's threads run the events; the waiter blocks.
            auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            if (deadline != kForever && RealTimeOf(deadline) < limit)
                limit = RealTimeOf(deadline);
            MachineChanged().wait_until(guard, limit);
            continue;
        }
        guard.unlock();
        if (RunDpcQueue() > 0) {
            guard.lock();
            continue;
        }
        LONGLONG next = EarliestEvent();
        if (next >= 0 && next <= deadline) {
            if (RunNextEvent(deadline))
                RunDpcQueue();
            guard.lock();
            continue;
        }
        if (deadline != kForever) {
            // Nothing is due before the time-out, and no thread-level code runs
            // meanwhile: the clock moves to it.
            guard.lock();
            MoveClockTo(deadline);
            continue;
        }
        guard.lock();
        if (!MachineSettings().blockingWaits) {
            std::string text = std::string(call) + ": a wait without a time-out that nothing can satisfy";
            if (kernel::PendingWorkItems() > 0)
                text += " (work items are queued, but they never run inside a wait)";
            text += "; a test that satisfies it from another thread turns on kernel::SetBlockingWaits";
            Fault(kernel::kFaultWaitNeverSatisfied, text);
        }
        MachineChanged().wait_for(guard, std::chrono::milliseconds(20));
    }
}

}  // namespace

void SignalTimerExpiry(PKTIMER timer) {
    timer->Header.SignalState = 1;
    NotifyChanged();
}

}  // namespace kernel::detail

using namespace kernel::detail;

// ---- events -------------------------------------------------------------------------

namespace kernel::detail {
namespace {

// Events whose changes are mirrored to an object of the host (a user-mode
// process's event); under the machine lock. Each setting of a mirror has its
// own serial: a change queued for one never reaches a later mirror of an
// event made at the same address (a host's next event).
struct EventMirror {
    ULONGLONG serial;
    std::function<void(bool)> mirror;
};

std::map<PRKEVENT, EventMirror>& Mirrors() {
    static auto* mirrors = new std::map<PRKEVENT, EventMirror>;
    return *mirrors;
}

// Threaded mode: setting a host event may be a round trip to the Windows
// server, so the changes are queued under the machine lock, in the order they
// were made, and the mirror thread makes them with the lock let go. The queue
// is fixed, so that queueing allocates nothing; a change that finds it full
// waits for room, and every change takes its turn in the order the events
// changed, so none goes ahead of one made before it.
struct MirrorQueue {
    static constexpr size_t kCapacity = 4096;
    struct Change {
        PRKEVENT event;
        ULONGLONG serial;  // of the mirror it was queued for
        bool signalled;
    };
    Change changes[kCapacity];
    size_t head = 0;
    size_t count = 0;
    ULONGLONG turns = 0;   // turns ever given to changes, in the order they were made
    ULONGLONG served = 0;  // turns ever taken (queued, or made at once)
    ULONGLONG queued = 0;  // changes ever queued
    ULONGLONG made = 0;    // changes ever taken by the mirror thread and made
    ULONGLONG serials = 0;
    bool threaded = false;
    PRKEVENT calling = nullptr;  // the event whose mirror runs now
};

MirrorQueue& Queue() {
    static auto* queue = new MirrorQueue;
    return *queue;
}

HostCondition& MirrorWake() {
    static auto* wake = new HostCondition;
    return *wake;
}

HostCondition& MirrorDone() {
    static auto* done = new HostCondition;
    return *done;
}

// Under the machine lock (`guard`), right after the event changed. A
// passive-level caller (a host thread's request) returns once its change is
// made, so that what it set or reset holds when its request returns;
// DPC-level callers wait only for their turn and for room in the queue.
void Mirror(Guard& guard, PRKEVENT event, bool signalled) {
    if (Mirrors().find(event) == Mirrors().end())
        return;
    MirrorQueue& queue = Queue();
    kernel::TraceMark(kernel::TracePoint::kEventChanged, signalled);
    const ULONGLONG turn = ++queue.turns;
    for (bool first = true;
         queue.served + 1 != turn || (queue.threaded && queue.count == MirrorQueue::kCapacity); first = false) {
        if (first)
            WaitBegins();
        MirrorDone().wait_for(guard, std::chrono::milliseconds(20));
    }
    ++queue.served;
    if (queue.turns != queue.served)
        MirrorDone().notify_all();  // the next turn's change waits
    // Looked up again: a wait lets the lock go, and the mirror may be gone.
    auto found = Mirrors().find(event);
    if (found == Mirrors().end())
        return;
    if (!queue.threaded) {
        found->second.mirror(signalled);
        return;
    }
    queue.changes[(queue.head + queue.count) % MirrorQueue::kCapacity] = {event, found->second.serial, signalled};
    ++queue.count;
    const ULONGLONG ticket = ++queue.queued;
    MirrorWake().notify_one();
    if (CurrentThread().irql != PASSIVE_LEVEL)
        return;
    while (queue.threaded && queue.made < ticket)
        MirrorDone().wait_for(guard, std::chrono::milliseconds(20));
}

}  // namespace

void ResetEventMirrors() {
    Mirrors().clear();
}

void StartMirroring() {
    Guard guard(MachineLock());
    Queue().threaded = true;
}

void RunMirrors(const std::atomic<bool>& stopping) {
    MirrorQueue& queue = Queue();
    Guard guard(MachineLock());
    for (;;) {
        if (queue.count == 0) {
            if (stopping)
                break;
            MirrorWake().wait_for(guard, std::chrono::milliseconds(20));
            continue;
        }
        const MirrorQueue::Change change = queue.changes[queue.head];
        queue.head = (queue.head + 1) % MirrorQueue::kCapacity;
        --queue.count;
        auto found = Mirrors().find(change.event);
        if (found != Mirrors().end() && found->second.serial == change.serial) {
            // The entry stays while it runs: SetEventMirror waits for it.
            queue.calling = change.event;
            std::function<void(bool)>& mirror = found->second.mirror;
            guard.unlock();
            kernel::TraceMark(kernel::TracePoint::kHostEventSetting, change.signalled);
            mirror(change.signalled);
            kernel::TraceMark(kernel::TracePoint::kHostEventSet, change.signalled);
            guard.lock();
            queue.calling = nullptr;
        }
        ++queue.made;
        MirrorDone().notify_all();
    }
    queue.threaded = false;
    MirrorDone().notify_all();
}

void WakeMirrorThread() {
    MirrorWake().notify_all();
}

}  // namespace kernel::detail

namespace kernel {

void SetEventMirror(PKEVENT event, std::function<void(bool signalled)> mirror) {
    Guard guard(MachineLock());
    while (Queue().calling == event)
        MirrorDone().wait_for(guard, std::chrono::milliseconds(20));
    if (mirror)
        Mirrors()[event] = {++Queue().serials, std::move(mirror)};
    else
        Mirrors().erase(event);
}

}  // namespace kernel

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    std::memset(Event, 0, sizeof(*Event));
    Event->Header.Type = Type == NotificationEvent ? kNotificationEvent : kSynchronizationEvent;
    Event->Header.SignalState = State ? 1 : 0;
    InitializeListHead(&Event->Header.WaitListHead);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    Guard guard(MachineLock());
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 1;
    NotifyChanged();
    Mirror(guard, Event, true);
    return previous;
}

void KeClearEvent(PRKEVENT Event) {
    Guard guard(MachineLock());
    Event->Header.SignalState = 0;
    Mirror(guard, Event, false);
}

LONG KeResetEvent(PRKEVENT Event) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent");
    Guard guard(MachineLock());
    LONG previous = Event->Header.SignalState;
    Event->Header.SignalState = 0;
    Mirror(guard, Event, false);
    return previous;
}

LONG KeReadStateEvent(PRKEVENT Event) {
    Guard guard(MachineLock());
    return Event->Header.SignalState;
}

// ---- mutexes ------------------------------------------------------------------------

void KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) {
    std::memset(Mutex, 0, sizeof(*Mutex));
    Mutex->Header.Type = kMutant;
    Mutex->Header.SignalState = 1;
    InitializeListHead(&Mutex->Header.WaitListHead);
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex");
    Guard guard(MachineLock());
    if (Mutex->OwnerThread != Me() || Mutex->Header.SignalState > 0) {
        Fault(kernel::kFaultMisuse, "KeReleaseMutex by a thread that does not own the mutex");
    }
    LONG previous = Mutex->Header.SignalState++;
    --CurrentThread().mutexes;
    if (Mutex->Header.SignalState > 0) {
        Mutex->OwnerThread = nullptr;
        NotifyChanged();
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX Mutex) {
    Guard guard(MachineLock());
    return Mutex->Header.SignalState;
}

// ---- semaphores ---------------------------------------------------------------------

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
    std::memset(Semaphore, 0, sizeof(*Semaphore));
    Semaphore->Header.Type = kSemaphore;
    Semaphore->Header.SignalState = Count;
    Semaphore->Limit = Limit;
    InitializeListHead(&Semaphore->Header.WaitListHead);
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseSemaphore");
    Guard guard(MachineLock());
    LONG previous = Semaphore->Header.SignalState;
    if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment) {
        Fault(kernel::kFaultMisuse, "KeReleaseSemaphore beyond the semaphore's limit");
    }
    Semaphore->Header.SignalState = previous + Adjustment;
    NotifyChanged();
    return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
    Guard guard(MachineLock());
    return Semaphore->Header.SignalState;
}

// ---- waits ---------------------------------------------------------------------------

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout) {
    auto* header = static_cast<DISPATCHER_HEADER*>(Object);
    return WaitUntil(
        [header]() -> LONG {
            if (!Ready(header))
                return -1;
            Take(header);
            return 0;
        },
        Timeout, "KeWaitForSingleObject");
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) {
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS || (Count > THREAD_WAIT_OBJECTS && !WaitBlockArray)) {
        Fault(0x0000000C, "KeWaitForMultipleObjects: too many objects for the wait blocks given");
    }
    return WaitUntil(
        [&]() -> LONG {
            if (WaitType == WaitAny) {
                for (ULONG i = 0; i < Count; ++i) {
                    auto* header = static_cast<DISPATCHER_HEADER*>(Object[i]);
                    if (Ready(header)) {
                        Take(header);
                        return LONG(i);
                    }
                }
                return -1;
            }
            for (ULONG i = 0; i < Count; ++i) {
                if (!Ready(static_cast<DISPATCHER_HEADER*>(Object[i])))
                    return -1;
            }
            for (ULONG i = 0; i < Count; ++i)
                Take(static_cast<DISPATCHER_HEADER*>(Object[i]));
            return 0;
        },
        Timeout, "KeWaitForMultipleObjects");
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval) {
    // A delay is a wait even when it is zero long: never at DISPATCH_LEVEL.
    RequireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
    if (Interval->QuadPart == 0)
        return STATUS_SUCCESS;
    WaitUntil([]() -> LONG { return -1; }, Interval, "KeDelayExecutionThread");
    return STATUS_SUCCESS;
}

// ---- fast mutexes -----------------------------------------------------------------------

void ExInitializeFastMutex(PFAST_MUTEX FastMutex) {
    std::memset(FastMutex, 0, sizeof(*FastMutex));
    FastMutex->Count = 1;
}

void ExAcquireFastMutex(PFAST_MUTEX FastMutex) {
    RequireIrqlAtMost(APC_LEVEL, "ExAcquireFastMutex");
    {
        // Another thread may be taking or letting go of it now.
        Guard guard(MachineLock());
        if (FastMutex->Owner == Me())
            Fault(kernel::kFaultMisuse, "ExAcquireFastMutex: already owned by this thread");
    }
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    WaitUntil(
        [FastMutex]() -> LONG {
            if (FastMutex->Count <= 0)
                return -1;
            FastMutex->Count = 0;
            FastMutex->Owner = Me();
            return 0;
        },
        nullptr, "ExAcquireFastMutex");
    FastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) {
    RequireIrqlAtMost(APC_LEVEL, "ExTryToAcquireFastMutex");
    Guard guard(MachineLock());
    if (FastMutex->Count <= 0)
        return FALSE;
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    FastMutex->Count = 0;
    FastMutex->Owner = Me();
    FastMutex->OldIrql = old;
    return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX FastMutex) {
    KIRQL old;
    {
        Guard guard(MachineLock());
        if (FastMutex->Owner != Me())
            Fault(kernel::kFaultMisuse, "ExReleaseFastMutex by a thread that does not own it");
        old = KIRQL(FastMutex->OldIrql);
        FastMutex->Owner = nullptr;
        FastMutex->Count = 1;
        NotifyChanged();
    }
    KeLowerIrql(old);
}
