// Spin locks, in-stack queued spin locks and the recorder of their order.
// The lock word holds the owning thread, so a second acquisition by the
// owner and a release by a stranger are caught instead of hanging.
#include "MachineState.h"

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace kernel::detail {
namespace {

// Checked without the machine lock on every acquisition.
std::atomic<bool> recording{false};
std::atomic<bool> named{false};

struct LockOrderState {
    std::map<const void*, std::string> names;
    std::set<std::pair<std::string, std::string>> edges;  // (held, then taken)
};

LockOrderState& Order() {
    static auto* state = new LockOrderState;
    return *state;
}

std::string KeyOf(PKSPIN_LOCK lock) {
    auto found = Order().names.find(lock);
    if (found != Order().names.end())
        return found->second;
    std::ostringstream text;
    text << static_cast<const void*>(lock);
    return text.str();
}

ULONG_PTR OwnerWord() {
    return reinterpret_cast<ULONG_PTR>(&CurrentThread());
}

void Record(PKSPIN_LOCK lock) {
    if (!recording)
        return;
    ThreadState& thread = CurrentThread();
    Guard guard(MachineLock());
    std::string taken = KeyOf(lock);
    for (PKSPIN_LOCK held : thread.held)
        Order().edges.emplace(KeyOf(held), taken);
}

void Take(PKSPIN_LOCK lock, const char* call) {
    RequireIrqlAtMost(HIGH_LEVEL, call);
    ThreadState& thread = CurrentThread();
    if (thread.irql < DISPATCH_LEVEL)
        Fault(IRQL_NOT_LESS_OR_EQUAL, std::string(call) + " below DISPATCH_LEVEL");
    ULONG_PTR me = OwnerWord();
    if (__atomic_load_n(lock, __ATOMIC_ACQUIRE) == me) {
        Fault(SPIN_LOCK_ALREADY_OWNED, std::string(call) + ": spin lock already owned by this thread");
    }
    Record(lock);
    for (;;) {
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
        std::this_thread::yield();
    }
    thread.held.push_back(lock);
}

void Give(PKSPIN_LOCK lock, const char* call) {
    ThreadState& thread = CurrentThread();
    if (__atomic_load_n(lock, __ATOMIC_ACQUIRE) != OwnerWord()) {
        Fault(SPIN_LOCK_NOT_OWNED, std::string(call) + ": spin lock not owned by this thread");
    }
    for (auto it = thread.held.rbegin(); it != thread.held.rend(); ++it) {
        if (*it == lock) {
            thread.held.erase(std::next(it).base());
            break;
        }
    }
    __atomic_store_n(lock, ULONG_PTR(0), __ATOMIC_RELEASE);
}

}  // namespace

void ResetLocks() {
    Order() = LockOrderState{};
    recording = false;
    named = false;
}

void ReportLocks(std::vector<std::string>& out) {
    for (const std::string& inversion : LockOrderInversions())
        out.push_back("lock order inversion: " + inversion);
}

}  // namespace kernel::detail

using namespace kernel::detail;

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    *SpinLock = 0;
    if (named) {
        // A name left by an earlier lock at this address does not carry over.
        Guard guard(MachineLock());
        Order().names.erase(SpinLock);
    }
    if (recording) {
        // Nor does the order an earlier unnamed lock at this address was
        // taken in: pool memory is reused, and the new lock is another one.
        Guard guard(MachineLock());
        if (Order().names.count(SpinLock) == 0) {
            const std::string key = KeyOf(SpinLock);
            auto& edges = Order().edges;
            for (auto it = edges.begin(); it != edges.end();) {
                it = it->first == key || it->second == key ? edges.erase(it) : std::next(it);
            }
        }
    }
}

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
    KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
    Take(SpinLock, "KeAcquireSpinLock");
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    KIRQL old;
    KeAcquireSpinLock(SpinLock, &old);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    Give(SpinLock, "KeReleaseSpinLock");
    KeLowerIrql(NewIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    Take(SpinLock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    Give(SpinLock, "KeReleaseSpinLockFromDpcLevel");
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    if (CurrentThread().irql < DISPATCH_LEVEL)
        Fault(IRQL_NOT_LESS_OR_EQUAL, "KeTryToAcquireSpinLockAtDpcLevel");
    ULONG_PTR expected = 0;
    if (!__atomic_compare_exchange_n(SpinLock, &expected, OwnerWord(), false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        return FALSE;
    }
    Record(SpinLock);
    CurrentThread().held.push_back(SpinLock);
    return TRUE;
}

BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock) {
    return __atomic_load_n(SpinLock, __ATOMIC_ACQUIRE) == 0;
}

void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireInStackQueuedSpinLock");
    KeRaiseIrql(DISPATCH_LEVEL, &LockHandle->OldIrql);
    Take(SpinLock, "KeAcquireInStackQueuedSpinLock");
    LockHandle->LockQueue.Lock = SpinLock;
    LockHandle->LockQueue.Next = nullptr;
}

void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) {
    PKSPIN_LOCK lock = LockHandle->LockQueue.Lock;
    LockHandle->LockQueue.Lock = nullptr;
    Give(lock, "KeReleaseInStackQueuedSpinLock");
    KeLowerIrql(LockHandle->OldIrql);
}

void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
    Take(SpinLock, "KeAcquireInStackQueuedSpinLockAtDpcLevel");
    LockHandle->LockQueue.Lock = SpinLock;
    LockHandle->LockQueue.Next = nullptr;
    LockHandle->OldIrql = DISPATCH_LEVEL;
}

void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle) {
    PKSPIN_LOCK lock = LockHandle->LockQueue.Lock;
    LockHandle->LockQueue.Lock = nullptr;
    Give(lock, "KeReleaseInStackQueuedSpinLockFromDpcLevel");
}

namespace kernel {

void RecordLockOrder(bool on) {
    recording = on;
}

void NameSpinLock(PKSPIN_LOCK lock, const char* name) {
    Guard guard(MachineLock());
    Order().names[lock] = name;
    named = true;
}

std::vector<std::string> LockOrderInversions() {
    Guard guard(MachineLock());
    std::vector<std::string> found;
    for (const auto& edge : Order().edges) {
        if (edge.first < edge.second && Order().edges.count({edge.second, edge.first})) {
            found.push_back(edge.first + " -> " + edge.second + " and " + edge.second + " -> " + edge.first);
        }
    }
    return found;
}

}  // namespace kernel
