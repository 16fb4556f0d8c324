/*
 * Each failure in Allocate undoes the earlier steps in reverse, so a caller that gets an error
 * holds nothing; Queue passes the item itself as the routine's context, and Finish undoes
 * Allocate.
 */
#include "core/DeviceWorkItem.h"

NTSTATUS DeviceWorkItem::Allocate(DeviceServices* device, ULONG tag, SIZE_T bytes, DeviceWorkItem** item) {
    *item = nullptr;
    if (device == nullptr || !device->AcquireRemoveLock()) {
        return STATUS_DELETE_PENDING;
    }
    auto* request = static_cast<DeviceWorkItem*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, tag));
    if (request == nullptr) {
        device->ReleaseRemoveLock();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Zeroes the whole block, so the owner's request fields that follow the item also start at
    // zero.
    RtlZeroMemory(request, bytes);
    request->WorkItem = IoAllocateWorkItem(device->GetFunctionalDeviceObject());
    if (request->WorkItem == nullptr) {
        ExFreePoolWithTag(request, tag);
        device->ReleaseRemoveLock();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    request->Device = device;
    request->Tag = tag;
    *item = request;
    return STATUS_SUCCESS;
}

void DeviceWorkItem::Queue(PIO_WORKITEM_ROUTINE routine) {
    IoQueueWorkItem(WorkItem, routine, DelayedWorkQueue, this);
}

void DeviceWorkItem::Finish(DeviceWorkItem* item) {
    // Read before the free, because the device pointer lives in the block being freed; the remove
    // lock is released last so that Remove cannot complete while the block is still allocated.
    DeviceServices* device = item->Device;
    IoFreeWorkItem(item->WorkItem);
    ExFreePoolWithTag(item, item->Tag);
    device->ReleaseRemoveLock();
}
