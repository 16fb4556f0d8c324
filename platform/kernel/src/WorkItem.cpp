// Work items: one queue, drained at PASSIVE_LEVEL by the top-level pump
// (kernel::RunWorkItems, kernel::Run), never inside a wait.
#include "MachineState.h"

#include <deque>

// Pool-allocated. The routine and context are set each time the item is queued. `queued` stays
// true from IoQueueWorkItem until RunWorkQueue takes the item, which catches double queueing and
// freeing a queued item.
struct _IO_WORKITEM {
    PDEVICE_OBJECT device;
    PIO_WORKITEM_ROUTINE routine;
    PVOID context;
    bool queued;
};

namespace kernel::detail {
namespace {

// One FIFO queue for every QueueType. The heap object is never destroyed.
std::deque<PIO_WORKITEM>& WorkQueue() {
    static auto* queue = new std::deque<PIO_WORKITEM>;
    return *queue;
}

}  // namespace

// Drains until the queue is empty, including items queued by routines it runs, and returns how
// many it ran.
size_t RunWorkQueue() {
    size_t ran = 0;
    for (;;) {
        // Taken under the lock: once it is not queued, the item may be queued
        // again (or freed) on another thread, and the routine may free it.
        PIO_WORKITEM_ROUTINE routine;
        PDEVICE_OBJECT device;
        PVOID context;
        {
            Guard guard(MachineLock());
            if (WorkQueue().empty())
                return ran;
            PIO_WORKITEM item = WorkQueue().front();
            WorkQueue().pop_front();
            routine = item->routine;
            device = item->device;
            context = item->context;
            item->queued = false;
        }
        WorkItemTaken();
        ThreadState& thread = CurrentThread();
        // The depth drops even when a routine or one of the checks below throws a KernelFault.
        struct Depth {
            int& depth;
            explicit Depth(int& d) : depth(d) { ++depth; }
            ~Depth() { --depth; }
        } depth(thread.workItemDepth);
        // Take raises this count and KeReleaseMutex lowers it, so any difference after the routine
        // means a mutex is still owned.
        int mutexes = thread.mutexes;
        routine(device, context);
        if (thread.irql != PASSIVE_LEVEL || !thread.held.empty()) {
            Fault(IRQL_NOT_LESS_OR_EQUAL, "a work item returned at raised IRQL or holding a spin lock");
        }
        // A system worker thread that returns owning a mutex bugchecks; here every
        // later acquisition on this thread would otherwise succeed recursively.
        if (thread.mutexes != mutexes)
            Fault(kernel::kFaultMisuse, "a work item returned owning a mutex");
        ++ran;
    }
}

void ResetWorkItems() {
    WorkQueue().clear();
}

void ReportWorkItems(std::vector<std::string>& out) {
    if (!WorkQueue().empty())
        out.push_back(std::to_string(WorkQueue().size()) + " work item(s) still queued");
}

// Names the first queued item whose context or device lies within [begin, begin + size); returns
// an empty string when none does.
std::string QueuedWorkItemsIn(const void* begin, size_t size) {
    for (PIO_WORKITEM item : WorkQueue()) {
        if (Inside(item->context, begin, size))
            return "the context of a queued work item";
        if (Inside(item->device, begin, size))
            return "the device object of a queued work item";
    }
    return {};
}

}  // namespace kernel::detail

using namespace kernel::detail;

// Returns null when the pool allocation fails. The new item is unqueued and has no routine.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateWorkItem");
    if (!DeviceObject)
        Fault(kernel::kFaultMisuse, "IoAllocateWorkItem without a device object");
    auto* item = static_cast<PIO_WORKITEM>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(IO_WORKITEM), kTagWorkItem));
    if (!item)
        return nullptr;
    *item = IO_WORKITEM{DeviceObject, nullptr, nullptr, false};
    return item;
}

// A routine may free its own item, since RunWorkQueue copied its fields and cleared `queued`
// before calling it.
void IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
    {
        Guard guard(MachineLock());
        if (IoWorkItem->queued)
            Fault(BAD_POOL_CALLER, "IoFreeWorkItem on a queued work item");
    }
    ExFreePoolWithTag(IoWorkItem, kTagWorkItem);
}

// QueueType is not stored, so every item joins the single queue in arrival order.
void IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "IoQueueWorkItem");
    Guard guard(MachineLock());
    if (IoWorkItem->queued)
        Fault(kernel::kFaultMisuse, "IoQueueWorkItem on a work item that is already queued");
    if (!WorkerRoutine)
        Fault(kernel::kFaultMisuse, "IoQueueWorkItem without a routine");
    IoWorkItem->routine = WorkerRoutine;
    IoWorkItem->context = Context;
    IoWorkItem->queued = true;
    WorkQueue().push_back(IoWorkItem);
    NotifyChanged();
    WakeWorkers();
}

namespace kernel {

// Runs routines on the calling thread, so it is allowed only at PASSIVE_LEVEL.
size_t RunWorkItems() {
    RequireIrqlAtMost(PASSIVE_LEVEL, "kernel::RunWorkItems");
    return RunWorkQueue();
}

size_t PendingWorkItems() {
    Guard guard(MachineLock());
    return WorkQueue().size();
}

}  // namespace kernel
