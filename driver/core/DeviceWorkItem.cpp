#include "core/PoolObject.h"
#include "device/StreamingDevice.h"

// Any IRQL up to dispatch level.
DeviceWorkItem* DeviceWorkItem::Allocate(StreamingDevice* device, ULONG argument) {
    if (!device->AcquireRemoveLock()) {
        return nullptr;
    }
    auto* item =
        static_cast<DeviceWorkItem*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(DeviceWorkItem), kDevicePoolTag));
    if (item == nullptr) {
        device->ReleaseRemoveLock();
        return nullptr;
    }
    item->WorkItem = IoAllocateWorkItem(device->GetKsDevice()->FunctionalDeviceObject);
    if (item->WorkItem == nullptr) {
        ExFreePoolWithTag(item, kDevicePoolTag);
        device->ReleaseRemoveLock();
        return nullptr;
    }
    item->Device = device;
    item->Argument = argument;
    return item;
}

void DeviceWorkItem::Queue(PIO_WORKITEM_ROUTINE routine) {
    IoQueueWorkItem(WorkItem, routine, DelayedWorkQueue, this);
}

// Last call of every work routine: after it neither the item nor (when the
// device is being removed) the device may be touched.
void DeviceWorkItem::Finish(DeviceWorkItem* item) {
    StreamingDevice* device = item->Device;
    IoFreeWorkItem(item->WorkItem);
    ExFreePoolWithTag(item, kDevicePoolTag);
    device->ReleaseRemoveLock();
}
