// A passive-level work item that holds the device's remove lock from its
// allocation until Finish, so that the device's Remove waits for it. The
// owner's request and the item lie in one pool block: a request is a plain
// structure whose first member is the DeviceWorkItem, named Item. Every user
// queues it on the delayed work queue.
#pragma once

#include <wdm.h>

#include <cstddef>

#include "core/DeviceServices.h"

struct DeviceWorkItem {
    PIO_WORKITEM WorkItem;
    DeviceServices* Device;
    ULONG Tag;

    // Any IRQL up to DISPATCH_LEVEL. Takes the remove lock, then allocates
    // the zeroed request (`bytes`, pool tag `tag`) and its I/O work item.
    // STATUS_DELETE_PENDING when there is no device or removal has begun,
    // STATUS_INSUFFICIENT_RESOURCES when an allocation fails; on failure
    // nothing is held.
    static NTSTATUS Allocate(DeviceServices* device, ULONG tag, SIZE_T bytes, DeviceWorkItem** item);
    // The routine receives the item (the request) as its context.
    void Queue(PIO_WORKITEM_ROUTINE routine);
    // The common tail of every work routine: frees the I/O work item and the
    // request, then releases the remove lock. Afterwards neither the request
    // nor (when the device is being removed) the device may be touched.
    static void Finish(DeviceWorkItem* item);
};

// Allocates a request of type T, which begins with `DeviceWorkItem Item`.
template <class T>
NTSTATUS AllocateDeviceWork(DeviceServices* device, ULONG tag, T** request) {
    static_assert(offsetof(T, Item) == 0, "the work item leads the request");
    DeviceWorkItem* item = nullptr;
    const NTSTATUS status = DeviceWorkItem::Allocate(device, tag, sizeof(T), &item);
    *request = NT_SUCCESS(status) ? reinterpret_cast<T*>(item) : nullptr;
    return status;
}
