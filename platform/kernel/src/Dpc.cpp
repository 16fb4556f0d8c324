// DPCs: one queue, drained at DISPATCH_LEVEL by whoever pumps the machine
// (a test, the top-level pump, or a passive-level wait).
#include "MachineState.h"

#include <chrono>
#include <optional>
#include <sstream>

namespace kernel::detail {
namespace {

// Linked through the DPCs' own list entries, as the processor's queue is:
// queueing a DPC allocates nothing.
LIST_ENTRY& DpcQueue() {
    static LIST_ENTRY* queue = [] {
        auto* head = new LIST_ENTRY;
        InitializeListHead(head);
        return head;
    }();
    return *queue;
}

PKDPC DpcOf(PLIST_ENTRY entry) {
    return CONTAINING_RECORD(entry, KDPC, DpcListEntry);
}

template <class Visit>
void ForEachQueued(Visit visit) {
    for (PLIST_ENTRY e = DpcQueue().Flink; e != &DpcQueue(); e = e->Flink) {
        if (!visit(DpcOf(e)))
            return;
    }
}

bool IsQueued(PKDPC dpc) {
    bool found = false;
    ForEachQueued([&](PKDPC queued) { return !(found = queued == dpc); });
    return found;
}

PVOID QueuedMark() {
    return reinterpret_cast<PVOID>(&DpcQueue());
}

// DPC routines taken off the queue and not yet returned, on any thread.
size_t running = 0;

struct Running {
    Running() { ++running; }  // under the machine lock
    ~Running() {
        Guard guard(MachineLock());
        --running;
        NotifyChanged();
    }
};

}  // namespace

bool DpcQueued() {
    Guard guard(MachineLock());
    return !IsListEmpty(&DpcQueue());
}

size_t RunDpcQueue() {
    size_t ran = 0;
    for (;;) {
        PKDPC dpc;
        PVOID argument1, argument2;
        std::optional<Running> counted;
        {
            Guard guard(MachineLock());
            if (IsListEmpty(&DpcQueue()))
                return ran;
            dpc = DpcOf(RemoveHeadList(&DpcQueue()));
            dpc->DpcData = nullptr;
            argument1 = dpc->SystemArgument1;
            argument2 = dpc->SystemArgument2;
            counted.emplace();
        }
        AtDispatch level("a DPC routine");
        dpc->DeferredRoutine(dpc, dpc->DeferredContext, argument1, argument2);
        ++ran;
    }
}

void ResetDpcs() {
    InitializeListHead(&DpcQueue());
}

size_t QueuedDpcCount() {
    size_t count = 0;
    ForEachQueued([&](PKDPC) { return ++count != 0; });
    return count;
}

void ReportDpcs(std::vector<std::string>& out) {
    if (const size_t count = QueuedDpcCount())
        out.push_back(std::to_string(count) + " DPC(s) still queued");
}

std::string QueuedDpcsIn(const void* begin, size_t size) {
    std::string found;
    ForEachQueued([&](PKDPC dpc) {
        if (Inside(dpc, begin, size))
            found = "a queued DPC";
        else if (Inside(dpc->DeferredContext, begin, size))
            found = "the context of a queued DPC";
        return found.empty();
    });
    return found;
}

}  // namespace kernel::detail

using namespace kernel::detail;

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    {
        // A queued DPC is linked into a processor's queue; wiping it corrupts
        // that queue. The storage is asked about by address only: before this
        // call its fields hold whatever the memory held.
        Guard guard(MachineLock());
        if (IsQueued(Dpc)) {
            Fault(TIMER_OR_DPC_INVALID, "KeInitializeDpc on a queued DPC");
        }
    }
    std::memset(Dpc, 0, sizeof(*Dpc));
    Dpc->Type = 0x13;
    Dpc->Importance = MediumImportance;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    RequireIrqlAtMost(HIGH_LEVEL, "KeInsertQueueDpc");
    Guard guard(MachineLock());
    if (Dpc->DpcData)
        return FALSE;
    if (!Dpc->DeferredRoutine)
        Fault(TIMER_OR_DPC_INVALID, "KeInsertQueueDpc on a DPC without a routine");
    Dpc->DpcData = QueuedMark();
    Dpc->SystemArgument1 = SystemArgument1;
    Dpc->SystemArgument2 = SystemArgument2;
    if (Dpc->Importance == HighImportance) {
        InsertHeadList(&DpcQueue(), &Dpc->DpcListEntry);
    } else {
        InsertTailList(&DpcQueue(), &Dpc->DpcListEntry);
    }
    NotifyChanged();
    WakeDpcThread();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
    Guard guard(MachineLock());
    if (!Dpc->DpcData)
        return FALSE;
    RemoveEntryList(&Dpc->DpcListEntry);
    Dpc->DpcData = nullptr;
    return TRUE;
}

void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance) {
    Dpc->Importance = UCHAR(Importance);
}

void KeFlushQueuedDpcs() {
    RequireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
    RunDpcQueue();
    // A DPC another thread already took (the machine's DPC thread, or a
    // test's pump) may still be running: a wait as any other.
    Guard guard(MachineLock());
    if (running == 0)
        return;
    WaitBegins();
    while (running > 0) {
        MachineChanged().wait_for(guard, std::chrono::milliseconds(20));
    }
    guard.unlock();
    WaitEnds();
}

namespace kernel {

size_t PendingDpcs() {
    Guard guard(MachineLock());
    return QueuedDpcCount();
}

}  // namespace kernel
