// Spin locks, in-stack queued spin locks and the recorder of their order.
// The lock word holds the owning thread, so a second acquisition by the
// owner and a release by a stranger are caught instead of hanging.
#include "MachineState.h"

#include <atomic>
#include <map>
#include <set>
#include <cstring>
#include <sstream>
#include <unordered_map>
#include <thread>

namespace kernel::detail {
namespace {

// Checked without the machine lock on every acquisition.
std::atomic<bool> recording{false};
std::atomic<bool> named{false};
// Moves whenever a lock's identity may change (a name given or forgotten, a
// reset): the per-thread caches below are then stale.
std::atomic<ULONG> epoch{1};

// Every lock seen while recording gets a small identity: one per name, so
// locks of one kind share it, else one per address. Edges are pairs of
// identities; the text of a report is built only when one is asked for.
struct LockOrderState {
    std::map<const void*, std::string> names;
    std::map<std::string, ULONG> byName;
    std::unordered_map<const void*, ULONG> byAddress;  // unnamed locks
    std::vector<std::string> texts{std::string()};     // identity -> name; 0 is none
    std::set<std::pair<ULONG, ULONG>> edges;           // (held, then taken)
};

LockOrderState& Order() {
    static auto* state = new LockOrderState;
    return *state;
}

ULONG NewIdentity(std::string text) {
    Order().texts.push_back(std::move(text));
    return ULONG(Order().texts.size() - 1);
}

// Under the machine lock.
ULONG IdentityOf(PKSPIN_LOCK lock) {
    LockOrderState& order = Order();
    auto name = order.names.find(lock);
    if (name != order.names.end()) {
        auto found = order.byName.find(name->second);
        if (found != order.byName.end())
            return found->second;
        return order.byName[name->second] = NewIdentity(name->second);
    }
    auto found = order.byAddress.find(lock);
    if (found != order.byAddress.end())
        return found->second;
    std::ostringstream text;
    text << static_cast<const void*>(lock);
    return order.byAddress[lock] = NewIdentity(text.str());
}

// Per-thread, direct-mapped: an acquisition the thread has made before
// costs two probes and no lock.
struct RecordCache {
    static constexpr int kLockBits = 8;
    static constexpr int kEdgeBits = 10;
    struct LockSlot {
        const void* lock;
        ULONG identity;
    };
    struct EdgeSlot {
        ULONG held, taken;
    };
    ULONG epoch = 0;
    LockSlot locks[size_t(1) << kLockBits];
    EdgeSlot edges[size_t(1) << kEdgeBits];
};

RecordCache& ThreadCache() {
    thread_local RecordCache cache;
    return cache;
}

// The top bits of a multiplicative hash: every bit of the key reaches them,
// so aligned addresses and small identities spread over the whole cache.
template <int Bits>
inline size_t Slot(unsigned long long key) {
    return size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - Bits));
}

ULONG RecordTaken(ThreadState& thread, PKSPIN_LOCK lock);

// The identity under which the taken lock is kept on the thread's stack.
inline ULONG Record(ThreadState& thread, PKSPIN_LOCK lock) {
    return recording.load(std::memory_order_relaxed) ? RecordTaken(thread, lock) : 0;
}

ULONG RecordTaken(ThreadState& thread, PKSPIN_LOCK lock) {
    RecordCache& cache = ThreadCache();
    const ULONG now = epoch.load(std::memory_order_acquire);
    if (cache.epoch != now) {
        std::memset(cache.locks, 0, sizeof cache.locks);
        std::memset(cache.edges, 0, sizeof cache.edges);
        cache.epoch = now;
    }
    RecordCache::LockSlot& slot = cache.locks[Slot<RecordCache::kLockBits>(reinterpret_cast<ULONG_PTR>(lock))];
    ULONG taken = slot.lock == lock ? slot.identity : 0;
    if (taken == 0) {
        Guard guard(MachineLock());
        taken = IdentityOf(lock);
        slot = {lock, taken};
    }
    for (const HeldLock& held : thread.held) {
        if (held.identity == 0)
            continue;
        RecordCache::EdgeSlot& edge =
            cache.edges[Slot<RecordCache::kEdgeBits>(static_cast<unsigned long long>(held.identity) << 32 | taken)];
        if (edge.held == held.identity && edge.taken == taken)
            continue;
        Guard guard(MachineLock());
        Order().edges.emplace(held.identity, taken);
        edge = {held.identity, taken};
    }
    return taken;
}

// The lock word holds the owner; the thread's stack of held locks keeps the
// order for the IRQL and DPC checks.
// The faults leave the hot paths: their messages are built out of line.
[[noreturn]] __attribute__((noinline, cold)) void LockFault(ULONG code, const char* call, const char* what) {
    Fault(code, std::string(call) + what);
}

[[noreturn]] __attribute__((noinline, cold)) void TakeAtWrongIrql(const char* call) {
    RequireIrqlAtMost(HIGH_LEVEL, call);
    LockFault(IRQL_NOT_LESS_OR_EQUAL, call, " below DISPATCH_LEVEL");
}

__attribute__((noinline)) void Spin(PKSPIN_LOCK lock, ULONG_PTR me, ULONG_PTR owner, const char* call) {
    if (owner == me)
        LockFault(SPIN_LOCK_ALREADY_OWNED, call, ": spin lock already owned by this thread");
    for (;;) {
        std::this_thread::yield();
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
    }
}

// The lock word holds the owner; the thread's stack of held locks keeps the
// order for the IRQL and DPC checks.
inline void Take(ThreadState& thread, PKSPIN_LOCK lock, const char* call) {
    if (thread.irql != DISPATCH_LEVEL && (thread.irql < DISPATCH_LEVEL || thread.irql > HIGH_LEVEL)) {
        TakeAtWrongIrql(call);
    }
    const ULONG_PTR me = reinterpret_cast<ULONG_PTR>(&thread);
    ULONG_PTR expected = 0;
    if (!__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        Spin(lock, me, expected, call);
    }
    // Recorded once held: the order is the same, and no other thread can
    // have changed what this one holds.
    if (!thread.held.push_back({lock, Record(thread, lock)})) {
        __atomic_store_n(lock, ULONG_PTR(0), __ATOMIC_RELEASE);
        LockFault(kernel::kFaultMisuse, call, ": too many spin locks held at once");
    }
}

inline void Give(ThreadState& thread, PKSPIN_LOCK lock, const char* call) {
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) != reinterpret_cast<ULONG_PTR>(&thread)) {
        LockFault(SPIN_LOCK_NOT_OWNED, call, ": spin lock not owned by this thread");
    }
    // Locks are mostly released in the reverse order of their acquisition.
    if (!thread.held.empty() && thread.held.back().lock == lock) {
        thread.held.pop_back();
    } else {
        for (HeldLock* it = thread.held.end(); it != thread.held.begin();) {
            --it;
            if (it->lock == lock) {
                thread.held.erase(it);
                break;
            }
        }
    }
    __atomic_store_n(lock, ULONG_PTR(0), __ATOMIC_RELEASE);
}

}  // namespace

void ResetLocks() {
    Order() = LockOrderState{};
    recording = false;
    named = false;
    epoch.fetch_add(1);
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
        if (Order().names.erase(SpinLock) != 0)
            epoch.fetch_add(1);
    }
    if (recording) {
        // Nor does the order an earlier unnamed lock at this address was
        // taken in: pool memory is reused, and the new lock is another one.
        Guard guard(MachineLock());
        if (Order().names.count(SpinLock) == 0 && Order().byAddress.erase(SpinLock) != 0) {
            // The new lock gets an identity of its own at its first use.
            epoch.fetch_add(1);
        }
    }
}

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    ThreadState& thread = CurrentThread();
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
    *OldIrql = RaiseIrql(thread, DISPATCH_LEVEL);
    Take(thread, SpinLock, "KeAcquireSpinLock");
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    KIRQL old;
    KeAcquireSpinLock(SpinLock, &old);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    ThreadState& thread = CurrentThread();
    Give(thread, SpinLock, "KeReleaseSpinLock");
    LowerIrql(thread, NewIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    Take(CurrentThread(), SpinLock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    Give(CurrentThread(), SpinLock, "KeReleaseSpinLockFromDpcLevel");
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    ThreadState& thread = CurrentThread();
    if (thread.irql < DISPATCH_LEVEL)
        Fault(IRQL_NOT_LESS_OR_EQUAL, "KeTryToAcquireSpinLockAtDpcLevel");
    ULONG_PTR expected = 0;
    if (!__atomic_compare_exchange_n(SpinLock, &expected, reinterpret_cast<ULONG_PTR>(&thread), false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)) {
        return FALSE;
    }
    if (!thread.held.push_back({SpinLock, Record(thread, SpinLock)})) {
        __atomic_store_n(SpinLock, ULONG_PTR(0), __ATOMIC_RELEASE);
        Fault(kernel::kFaultMisuse, "KeTryToAcquireSpinLockAtDpcLevel: too many spin locks held at once");
    }
    return TRUE;
}

BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock) {
    return __atomic_load_n(SpinLock, __ATOMIC_ACQUIRE) == 0;
}

void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
    ThreadState& thread = CurrentThread();
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireInStackQueuedSpinLock");
    LockHandle->OldIrql = RaiseIrql(thread, DISPATCH_LEVEL);
    Take(thread, SpinLock, "KeAcquireInStackQueuedSpinLock");
    LockHandle->LockQueue.Lock = SpinLock;
    LockHandle->LockQueue.Next = nullptr;
}

void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE LockHandle) {
    ThreadState& thread = CurrentThread();
    PKSPIN_LOCK lock = LockHandle->LockQueue.Lock;
    LockHandle->LockQueue.Lock = nullptr;
    Give(thread, lock, "KeReleaseInStackQueuedSpinLock");
    LowerIrql(thread, LockHandle->OldIrql);
}

void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock, PKLOCK_QUEUE_HANDLE LockHandle) {
    Take(CurrentThread(), SpinLock, "KeAcquireInStackQueuedSpinLockAtDpcLevel");
    LockHandle->LockQueue.Lock = SpinLock;
    LockHandle->LockQueue.Next = nullptr;
    LockHandle->OldIrql = DISPATCH_LEVEL;
}

void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE LockHandle) {
    PKSPIN_LOCK lock = LockHandle->LockQueue.Lock;
    LockHandle->LockQueue.Lock = nullptr;
    Give(CurrentThread(), lock, "KeReleaseInStackQueuedSpinLockFromDpcLevel");
}

namespace kernel {

void RecordLockOrder(bool on) {
    recording = on;
}

void NameSpinLock(PKSPIN_LOCK lock, const char* name) {
    Guard guard(MachineLock());
    Order().names[lock] = name;
    named = true;
    epoch.fetch_add(1);
}

std::vector<std::string> LockOrderInversions() {
    Guard guard(MachineLock());
    std::vector<std::string> found;
    const std::vector<std::string>& texts = Order().texts;
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& edge : Order().edges) {
        const std::string& a = texts[edge.first];
        const std::string& b = texts[edge.second];
        if (a < b && Order().edges.count({edge.second, edge.first}))
            pairs.emplace(a, b);
    }
    for (const auto& pair : pairs)
        found.push_back(pair.first + " -> " + pair.second + " and " + pair.second + " -> " + pair.first);
    return found;
}

}  // namespace kernel
