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
    static constexpr size_t kLocks = 64;
    static constexpr size_t kEdges = 256;
    struct LockSlot {
        const void* lock;
        ULONG identity;
    };
    struct EdgeSlot {
        ULONG held, taken;
    };
    ULONG epoch = 0;
    LockSlot locks[kLocks];
    EdgeSlot edges[kEdges];
};

RecordCache& ThreadCache() {
    thread_local RecordCache cache;
    return cache;
}

inline size_t Mix(ULONG_PTR v) {
    v ^= v >> 17;
    v *= 0x9E3779B1u;
    return size_t(v ^ (v >> 15));
}

ULONG_PTR OwnerWord() {
    return reinterpret_cast<ULONG_PTR>(&CurrentThread());
}

// The identity under which the taken lock is kept on the thread's stack.
ULONG Record(ThreadState& thread, PKSPIN_LOCK lock) {
    if (!recording.load(std::memory_order_relaxed))
        return 0;
    RecordCache& cache = ThreadCache();
    const ULONG now = epoch.load(std::memory_order_acquire);
    if (cache.epoch != now) {
        std::memset(cache.locks, 0, sizeof cache.locks);
        std::memset(cache.edges, 0, sizeof cache.edges);
        cache.epoch = now;
    }
    RecordCache::LockSlot& slot = cache.locks[Mix(reinterpret_cast<ULONG_PTR>(lock)) % RecordCache::kLocks];
    ULONG taken = slot.lock == lock ? slot.identity : 0;
    if (taken == 0) {
        Guard guard(MachineLock());
        taken = IdentityOf(lock);
        slot = {lock, taken};
    }
    for (const HeldLock& held : thread.held) {
        if (held.identity == 0)
            continue;
        RecordCache::EdgeSlot& edge = cache.edges[Mix(ULONG_PTR(held.identity) << 20 ^ taken) % RecordCache::kEdges];
        if (edge.held == held.identity && edge.taken == taken)
            continue;
        Guard guard(MachineLock());
        Order().edges.emplace(held.identity, taken);
        edge = {held.identity, taken};
    }
    return taken;
}

void Take(PKSPIN_LOCK lock, const char* call) {
    ThreadState& thread = CurrentThread();
    if (thread.irql < DISPATCH_LEVEL || thread.irql > HIGH_LEVEL) {
        RequireIrqlAtMost(HIGH_LEVEL, call);
        Fault(IRQL_NOT_LESS_OR_EQUAL, std::string(call) + " below DISPATCH_LEVEL");
    }
    ULONG_PTR me = OwnerWord();
    if (__atomic_load_n(lock, __ATOMIC_ACQUIRE) == me) {
        Fault(SPIN_LOCK_ALREADY_OWNED, std::string(call) + ": spin lock already owned by this thread");
    }
    const ULONG identity = Record(thread, lock);
    for (;;) {
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
        std::this_thread::yield();
    }
    thread.held.push_back({lock, identity});
}

void Give(PKSPIN_LOCK lock, const char* call) {
    ThreadState& thread = CurrentThread();
    if (__atomic_load_n(lock, __ATOMIC_ACQUIRE) != OwnerWord()) {
        Fault(SPIN_LOCK_NOT_OWNED, std::string(call) + ": spin lock not owned by this thread");
    }
    // Locks are mostly released in the reverse order of their acquisition.
    if (!thread.held.empty() && thread.held.back().lock == lock) {
        thread.held.pop_back();
    } else {
        for (auto it = thread.held.rbegin(); it != thread.held.rend(); ++it) {
            if (it->lock == lock) {
                thread.held.erase(std::next(it).base());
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
    ThreadState& thread = CurrentThread();
    thread.held.push_back({SpinLock, Record(thread, SpinLock)});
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
