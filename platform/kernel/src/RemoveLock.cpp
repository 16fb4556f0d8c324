// Remove locks: a count biased by one until removal begins; the remover's
// wait ends when the last holder releases.
#include "MachineState.h"

using namespace kernel::detail;

namespace {

// Faults when the caller's size differs from sizeof(IO_REMOVE_LOCK), before the lock is touched.
void CheckSize(ULONG RemlockSize, const char* call) {
    if (RemlockSize != sizeof(IO_REMOVE_LOCK)) {
        Fault(kernel::kFaultMisuse, std::string(call) + " with a lock size of " + std::to_string(RemlockSize) +
                                        " (expected " + std::to_string(sizeof(IO_REMOVE_LOCK)) + ")");
    }
}

// Removal is marked on one thread while holders acquire on others: the flag
// and the count are ordered as the interlocked operations beside them are.
bool IsRemoved(const IO_REMOVE_LOCK* lock) {
    return __atomic_load_n(&lock->Common.Removed, __ATOMIC_SEQ_CST) != 0;
}

}  // namespace

void IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes, ULONG HighWatermark,
                              ULONG RemlockSize) {
    CheckSize(RemlockSize, "IoInitializeRemoveLockEx");
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoInitializeRemoveLockEx");
    Lock->Common.Removed = FALSE;
    // The count starts at 1, a bias that only the remover drops; reaching 0 is valid only after
    // removal has begun.
    Lock->Common.IoCount = 1;
    KeInitializeEvent(&Lock->Common.RemoveEvent, SynchronizationEvent, FALSE);
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR File, ULONG Line, ULONG RemlockSize) {
    CheckSize(RemlockSize, "IoAcquireRemoveLockEx");
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoAcquireRemoveLockEx");
    // Counting before reading the flag means a concurrent remover either sees this holder in the
    // count and waits, or this call sees the flag and backs its count out.
    InterlockedIncrement(&RemoveLock->Common.IoCount);
    if (!IsRemoved(RemoveLock))
        return STATUS_SUCCESS;
    // Backing out can drop the last reference after the remover has already dropped the bias, so
    // the event must still be signalled here.
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) == 0)
        KeSetEvent(&RemoveLock->Common.RemoveEvent, 0, FALSE);
    return STATUS_DELETE_PENDING;
}

void IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize) {
    CheckSize(RemlockSize, "IoReleaseRemoveLockEx");
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoReleaseRemoveLockEx");
    LONG count = InterlockedDecrement(&RemoveLock->Common.IoCount);
    // Outside removal the bias keeps the count at 1 or more. Example: with no other acquisition, a
    // release takes the initial 1 to 0 while removal has not begun, and faults.
    if (count < 0 || (count == 0 && !IsRemoved(RemoveLock))) {
        Fault(kernel::kFaultMisuse, "IoReleaseRemoveLockEx without a matching acquisition");
    }
    if (count == 0)
        KeSetEvent(&RemoveLock->Common.RemoveEvent, 0, FALSE);
}

void IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize) {
    CheckSize(RemlockSize, "IoReleaseRemoveLockAndWaitEx");
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWaitEx");
    if (IsRemoved(RemoveLock))
        Fault(kernel::kFaultMisuse, "IoReleaseRemoveLockAndWaitEx called twice");
    // The flag is set before the count drops, so any acquire that sees the lower count also sees
    // removal.
    __atomic_store_n(&RemoveLock->Common.Removed, BOOLEAN(TRUE), __ATOMIC_SEQ_CST);
    // The caller's own acquisition, then the bias.
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) <= 0) {
        Fault(kernel::kFaultMisuse, "IoReleaseRemoveLockAndWaitEx without holding the lock");
    }
    // Example: after init the count is 1, the caller's acquire makes it 2 and another holder makes
    // it 3. The two decrements give 2, then 1, so the remover waits until that holder's release
    // reaches 0 and sets the event.
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) > 0) {
        KeWaitForSingleObject(&RemoveLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
    }
}
