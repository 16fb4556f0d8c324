/*
 * Exercises the spin lock calls through the KernelFixture. It covers the IRQL raised on acquire
 * and restored on release, and the faults raised instead of hangs when the owner acquires twice or
 * a lock it does not own is released. The order tests switch recording on with RecordLockOrder,
 * name some locks with NameSpinLock, and take pairs of locks one way and then the other.
 * LockOrderInversions is then read; it compares identities, and two locks with one name share an
 * identity.
 */
#include <kernel/KernelFixture.h>

#include <vector>

namespace {

class SpinLock : public kernel::KernelFixture {};

// The inner queued lock is taken while already at DISPATCH_LEVEL, so its handle keeps
// DISPATCH_LEVEL as the old IRQL and its release stays there; only the outer release returns to
// PASSIVE_LEVEL.
TEST_F(SpinLock, AcquireRaisesToDispatchAndReleaseRestores) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // While held, the lock word holds the owning thread rather than zero, so KeTestSpinLock reads
    // false.
    EXPECT_FALSE(KeTestSpinLock(&lock));
    KLOCK_QUEUE_HANDLE handle;
    KSPIN_LOCK inner;
    KeInitializeSpinLock(&inner);
    KeAcquireInStackQueuedSpinLock(&inner, &handle);
    EXPECT_EQ(handle.OldIrql, DISPATCH_LEVEL);
    KeReleaseInStackQueuedSpinLock(&handle);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(KeTestSpinLock(&lock));
}

TEST_F(SpinLock, SecondAcquisitionByTheOwnerFailsInsteadOfHanging) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KLOCK_QUEUE_HANDLE first, second;
    KeAcquireInStackQueuedSpinLock(&lock, &first);
    // The first acquisition raised to DISPATCH_LEVEL, so this call passes the IRQL check. It then
    // finds this thread in the lock word, and Spin faults with SPIN_LOCK_ALREADY_OWNED before it
    // would yield forever.
    EXPECT_THROW(KeAcquireInStackQueuedSpinLockAtDpcLevel(&lock, &second), kernel::KernelFault);
    KeReleaseInStackQueuedSpinLock(&first);
}

TEST_F(SpinLock, ReleaseOfALockNotHeldFails) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // The lock word is zero, not this thread, so Give faults with SPIN_LOCK_NOT_OWNED before
    // touching the held stack.
    EXPECT_THROW(KeReleaseSpinLockFromDpcLevel(&lock), kernel::KernelFault);
}

TEST_F(SpinLock, AtDpcLevelCallsBelowDispatchFail) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // At PASSIVE_LEVEL, below DISPATCH_LEVEL, Take goes to TakeAtWrongIrql and faults with
    // IRQL_NOT_LESS_OR_EQUAL.
    EXPECT_THROW(KeAcquireSpinLockAtDpcLevel(&lock), kernel::KernelFault);
}

TEST_F(SpinLock, RecordedOrderReportsLocksTakenBothWays) {
    kernel::RecordLockOrder(true);
    KSPIN_LOCK list, pins, other;
    KeInitializeSpinLock(&list);
    KeInitializeSpinLock(&pins);
    KeInitializeSpinLock(&other);
    // Names are given after initialization because KeInitializeSpinLock erases any name kept for
    // its address.
    kernel::NameSpinLock(&list, "list");
    kernel::NameSpinLock(&pins, "pins");
    KLOCK_QUEUE_HANDLE a, b;
    KeAcquireInStackQueuedSpinLock(&list, &a);
    KeAcquireInStackQueuedSpinLock(&pins, &b);
    KeReleaseInStackQueuedSpinLock(&b);
    KeReleaseInStackQueuedSpinLock(&a);
    KeAcquireInStackQueuedSpinLock(&pins, &a);
    // The edge from pins to the unnamed other has no reverse, so no inversion is reported yet.
    KeAcquireInStackQueuedSpinLock(&other, &b);
    KeReleaseInStackQueuedSpinLock(&b);
    KeReleaseInStackQueuedSpinLock(&a);
    EXPECT_TRUE(kernel::LockOrderInversions().empty());

    KeAcquireInStackQueuedSpinLock(&pins, &a);
    // This adds the reverse of the list-to-pins edge. The report puts the smaller name first, and
    // "list" sorts before "pins".
    KeAcquireInStackQueuedSpinLock(&list, &b);
    KeReleaseInStackQueuedSpinLock(&b);
    KeReleaseInStackQueuedSpinLock(&a);
    ASSERT_EQ(kernel::LockOrderInversions().size(), 1u);
    EXPECT_EQ(kernel::LockOrderInversions()[0], "list -> pins and pins -> list");
    EXPECT_NE(kernel::Problems().find("lock order inversion"), std::string::npos);
    kernel::Reset();
}

TEST_F(SpinLock, LocksOfOneKindShareANameAcrossInstances) {
    kernel::RecordLockOrder(true);
    KSPIN_LOCK list, firstPins, secondPins;
    KeInitializeSpinLock(&list);
    KeInitializeSpinLock(&firstPins);
    KeInitializeSpinLock(&secondPins);
    kernel::NameSpinLock(&list, "audio list");
    kernel::NameSpinLock(&firstPins, "filter pins");
    kernel::NameSpinLock(&secondPins, "filter pins");
    KLOCK_QUEUE_HANDLE a, b;
    KeAcquireInStackQueuedSpinLock(&list, &a);
    KeAcquireInStackQueuedSpinLock(&firstPins, &b);
    KeReleaseInStackQueuedSpinLock(&b);
    KeReleaseInStackQueuedSpinLock(&a);
    KeAcquireInStackQueuedSpinLock(&secondPins, &a);
    KeAcquireInStackQueuedSpinLock(&list, &b);
    KeReleaseInStackQueuedSpinLock(&b);
    KeReleaseInStackQueuedSpinLock(&a);
    // The two locks of one name share an identity. Taking list then firstPins, and secondPins then
    // list, therefore makes both edges between the same two identities.
    EXPECT_EQ(kernel::LockOrderInversions().size(), 1u) << "another filter's pin lock, the same order rule";

    kernel::Reset();
    kernel::RecordLockOrder(true);
    kernel::NameSpinLock(&firstPins, "filter pins");
    kernel::NameSpinLock(&secondPins, "filter pins");
    // Reinitializing erases firstPins's name, so it gets an address identity of its own. The edges
    // firstPins to list and list to secondPins then join three identities and form no cycle.
    KeInitializeSpinLock(&firstPins);  // the memory now holds a lock of another kind
    KeAcquireInStackQueuedSpinLock(&firstPins, &a);
    KeAcquireInStackQueuedSpinLock(&list, &b);
    KeReleaseInStackQueuedSpinLock(&b);
    KeReleaseInStackQueuedSpinLock(&a);
    KeAcquireInStackQueuedSpinLock(&list, &a);
    KeAcquireInStackQueuedSpinLock(&secondPins, &b);
    KeReleaseInStackQueuedSpinLock(&b);
    KeReleaseInStackQueuedSpinLock(&a);
    EXPECT_TRUE(kernel::LockOrderInversions().empty()) << "no stale name";
    kernel::Reset();
}

TEST_F(SpinLock, ALockMadeWhereAnotherWasCarriesNoneOfItsOrder) {
    kernel::RecordLockOrder(true);
    KSPIN_LOCK list;
    KSPIN_LOCK reused;
    KeInitializeSpinLock(&list);
    KeInitializeSpinLock(&reused);
    KLOCK_QUEUE_HANDLE a, b;
    // With recording on, this records the address identity of reused before list.
    KeAcquireInStackQueuedSpinLock(&reused, &a);
    KeAcquireInStackQueuedSpinLock(&list, &b);
    KeReleaseInStackQueuedSpinLock(&b);
    KeReleaseInStackQueuedSpinLock(&a);
    // Freed memory now holds a lock of another kind, taken the other way.
    KeInitializeSpinLock(&reused);
    KeAcquireInStackQueuedSpinLock(&list, &a);
    KeAcquireInStackQueuedSpinLock(&reused, &b);
    KeReleaseInStackQueuedSpinLock(&b);
    KeReleaseInStackQueuedSpinLock(&a);
    // Reinitializing reused erased its address identity and moved the epoch. The second use
    // therefore got a new identity, and list to it is not the reverse of the first edge.
    EXPECT_TRUE(kernel::LockOrderInversions().empty());
    // The same lock taken both ways is still caught.
    KeAcquireInStackQueuedSpinLock(&reused, &a);
    // The new identity is now taken before list too, giving both edges between the same
    // identities.
    KeAcquireInStackQueuedSpinLock(&list, &b);
    KeReleaseInStackQueuedSpinLock(&b);
    KeReleaseInStackQueuedSpinLock(&a);
    EXPECT_EQ(kernel::LockOrderInversions().size(), 1u);
    kernel::Reset();
}

TEST_F(SpinLock, DpcThatReturnsHoldingALockFails) {
    // The lock is static because the lambda captures nothing, so it converts to a plain routine
    // and can still name the lock.
    static KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KDPC dpc;
    KeInitializeDpc(
        &dpc, [](PKDPC, PVOID, PVOID, PVOID) { KeAcquireSpinLockAtDpcLevel(&lock); }, nullptr);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    EXPECT_THROW(kernel::RunDpcs(), kernel::KernelFault);
    kernel::Reset();
}

TEST_F(SpinLock, LoweringIrqlWhileHoldingALockFails) {
    KSPIN_LOCK a, b;
    KeInitializeSpinLock(&a);
    KeInitializeSpinLock(&b);
    KIRQL oldA, oldB;
    KeAcquireSpinLock(&a, &oldA);
    KeAcquireSpinLock(&b, &oldB);
    // Releasing a first lowers IRQL to PASSIVE_LEVEL while b is still held, and that call is
    // expected to fault.
    EXPECT_THROW(KeReleaseSpinLock(&a, oldA), kernel::KernelFault) << "released out of order to PASSIVE";
    kernel::Reset();
}

// The thread's record of held locks is bounded: one lock past it is a
// fault that leaves the lock free, never a corrupted record.
TEST_F(SpinLock, HoldingMoreLocksThanTheRecordTakesFails) {
    kernel::RecordLockOrder(true);
    // The first 64 locks are expected to fill the held record, so the 65th is the one past it.
    std::vector<KSPIN_LOCK> locks(65);
    KIRQL old;
    // The at-DPC-level calls fault below DISPATCH_LEVEL, so the IRQL is raised by hand first.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (size_t i = 0; i < 64; ++i) {
        KeInitializeSpinLock(&locks[i]);
        KeAcquireSpinLockAtDpcLevel(&locks[i]);
    }
    KeInitializeSpinLock(&locks[64]);
    EXPECT_THROW(KeAcquireSpinLockAtDpcLevel(&locks[64]), kernel::KernelFault);
    // Take stores zero back into the lock word before faulting, so the overflowing lock reads
    // free.
    EXPECT_TRUE(KeTestSpinLock(&locks[64]));
    // The locks are released in reverse order, so each Give pops the top of the held stack.
    for (size_t i = 64; i-- > 0;) {
        KeReleaseSpinLockFromDpcLevel(&locks[i]);
    }
    KeLowerIrql(old);
    // Each lock was taken while the earlier ones were held, but only in one order, so no edge has
    // a reverse.
    EXPECT_TRUE(kernel::LockOrderInversions().empty());
}

}  // namespace
