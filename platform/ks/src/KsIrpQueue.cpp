// Cancelable IRP queues. The queue's spin lock travels with each queued IRP
// so that the cancel routine can find it.
#include "KsInternal.h"

namespace {

// Index into the IRP's driver context where each queued IRP carries a pointer to its queue's spin
// lock; KsCancelRoutine reads it back from the same slot.
constexpr size_t kQueueLockSlot = 3;  // Tail.Overlay.DriverContext[3]

PLIST_ENTRY EntryOf(PIRP irp) {
    return &irp->Tail.Overlay.ListEntry;
}

// The inverse of EntryOf: steps back from the embedded list entry by its offset inside IRP to
// reach the IRP that holds it.
PIRP IrpOf(PLIST_ENTRY entry) {
    return reinterpret_cast<PIRP>(reinterpret_cast<PUCHAR>(entry) - offsetof(IRP, Tail.Overlay.ListEntry));
}

}  // namespace

void KsAddIrpToCancelableQueue(PLIST_ENTRY QueueHead, PKSPIN_LOCK SpinLock, PIRP Irp,
                               KSLIST_ENTRY_LOCATION ListLocation, PDRIVER_CANCEL DriverCancel) {
    // A null DriverCancel selects KsCancelRoutine, which unlinks the IRP under the lock stored in
    // the IRP and completes it with STATUS_CANCELLED.
    PDRIVER_CANCEL cancel = DriverCancel != nullptr ? DriverCancel : KsCancelRoutine;
    // Stored before the IRP is linked, so a cancel routine that fires as soon as it is set can
    // already find the queue lock.
    Irp->Tail.Overlay.DriverContext[kQueueLockSlot] = SpinLock;
    KIRQL irql;
    KeAcquireSpinLock(SpinLock, &irql);
    PLIST_ENTRY entry = EntryOf(Irp);
    if (ListLocation == KsListEntryHead) {
        entry->Flink = QueueHead->Flink;
        entry->Blink = QueueHead;
        QueueHead->Flink->Blink = entry;
        QueueHead->Flink = entry;
    } else {
        entry->Flink = QueueHead;
        entry->Blink = QueueHead->Blink;
        QueueHead->Blink->Flink = entry;
        QueueHead->Blink = entry;
    }
    // Set only after linking and still under the queue lock, so a cancel routine never meets the
    // IRP outside the list.
    IoSetCancelRoutine(Irp, cancel);
    // Cancelled before its routine was in place: it is cancelled now.
    const bool cancelNow = ReadUCharAcquire(&Irp->Cancel) && IoSetCancelRoutine(Irp, nullptr) != nullptr;
    KeReleaseSpinLock(SpinLock, irql);
    // Runs after the queue lock is dropped, because the cancel routine takes the cancel spin lock
    // and then the queue lock itself; it expects the cancel spin lock held, with the IRQL to
    // restore saved in CancelIrql.
    if (cancelNow) {
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        Irp->CancelIrql = cancelIrql;
        cancel(nullptr, Irp);
    }
}

PIRP KsRemoveIrpFromCancelableQueue(PLIST_ENTRY QueueHead, PKSPIN_LOCK SpinLock, KSLIST_ENTRY_LOCATION ListLocation,
                                    KSIRP_REMOVAL_OPERATION RemovalOperation) {
    KIRQL irql;
    KeAcquireSpinLock(SpinLock, &irql);
    PIRP found = nullptr;
    const bool single =
        RemovalOperation == KsAcquireOnlySingleItem || RemovalOperation == KsAcquireAndRemoveOnlySingleItem;
    // KsListEntryHead walks Flink from the front and any other location walks Blink from the back;
    // the walk ends on coming back to the head.
    for (PLIST_ENTRY entry = ListLocation == KsListEntryHead ? QueueHead->Flink : QueueHead->Blink; entry != QueueHead;
         entry = ListLocation == KsListEntryHead ? entry->Flink : entry->Blink) {
        PIRP irp = IrpOf(entry);
        // An IRP whose cancel routine is gone is being cancelled: its routine
        // takes it off the queue.
        if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
            found = irp;
            if (RemovalOperation == KsAcquireAndRemove || RemovalOperation == KsAcquireAndRemoveOnlySingleItem) {
                RemoveEntryList(entry);
                // Self-linking the removed entry makes a later RemoveEntryList on it harmless.
                InitializeListHead(entry);
            }
            break;
        }
        // In the single-item modes only the first IRP in the chosen direction is looked at; if it
        // is being cancelled, null comes back even when IRPs behind it are free.
        if (single) {
            break;
        }
    }
    KeReleaseSpinLock(SpinLock, irql);
    return found;
}

// Called with the cancel spin lock held.
void KsCancelRoutine(PDEVICE_OBJECT, PIRP Irp) {
    auto* lock = static_cast<PKSPIN_LOCK>(Irp->Tail.Overlay.DriverContext[kQueueLockSlot]);
    // DPC-level acquire because holding the cancel spin lock has already raised the IRQL.
    KeAcquireSpinLockAtDpcLevel(lock);
    PLIST_ENTRY entry = EntryOf(Irp);
    RemoveEntryList(entry);
    InitializeListHead(entry);
    KeReleaseSpinLockFromDpcLevel(lock);
    // The cancel spin lock is released before completion, going back to the IRQL saved when it was
    // taken.
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
}

void KsCompletePendingRequest(PIRP Irp) {
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
}
