/*
 * Walks USB descriptor buffers and builds a select-configuration URB. USBD_ParseDescriptors steps
 * through descriptors by their length byte, using NextDescriptor to stop at any that is shorter
 * than 2 bytes or runs past the buffer. USBD_ParseConfigurationDescriptorEx repeats that search
 * for interface descriptors and filters them by field, with -1 matching anything.
 * USBD_CreateConfigurationRequestEx sizes and fills one URB with a record per listed interface,
 * and points each list entry at its record.
 */
#include "usbdlib.h"

namespace {

constexpr ULONG kUsbdTag = 0x44425355;  // 'USBD'

// Next descriptor inside [start, end), or null: a descriptor shorter than 2
// bytes or running past the end ends the walk.
PUCHAR NextDescriptor(PUCHAR at, PUCHAR end) {
    // The length byte and the type byte must both lie inside the buffer before either is read.
    if (at + 2 > end)
        return nullptr;
    const UCHAR length = at[0];
    if (length < 2 || at + length > end)
        return nullptr;
    // Returns `at` itself once the descriptor there is whole, so the caller reads it and then
    // advances by its length.
    return at;
}

}  // namespace

PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength, PVOID StartPosition,
                                             LONG DescriptorType) {
    if (!DescriptorBuffer || !StartPosition)
        return nullptr;
    PUCHAR begin = static_cast<PUCHAR>(DescriptorBuffer);
    PUCHAR end = begin + TotalLength;
    PUCHAR at = static_cast<PUCHAR>(StartPosition);
    // A start at or past the end, such as begin + TotalLength, finds nothing.
    if (at < begin || at >= end)
        return nullptr;
    while ((at = NextDescriptor(at, end)) != nullptr) {
        if (at[1] == DescriptorType)
            return reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(at);
        // Each step is at least 2 bytes, so the walk always ends.
        at += at[0];
    }
    return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol) {
    if (!ConfigurationDescriptor)
        return nullptr;
    PUCHAR begin = reinterpret_cast<PUCHAR>(ConfigurationDescriptor);
    // The walk stays within wTotalLength bytes of the configuration descriptor.
    const ULONG total = ConfigurationDescriptor->wTotalLength;
    PUCHAR end = begin + total;
    PVOID at = StartPosition;
    for (;;) {
        auto* d = USBD_ParseDescriptors(begin, total, at, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (!d)
            return nullptr;
        auto* i = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(d);
        // An interface descriptor shorter than the struct, or cut off by the end, is skipped
        // rather than returned, and the search goes on after it.
        const bool whole = d->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
                           reinterpret_cast<PUCHAR>(d) + sizeof(USB_INTERFACE_DESCRIPTOR) <= end;
        if (whole && (InterfaceNumber == -1 || i->bInterfaceNumber == InterfaceNumber) &&
            (AlternateSetting == -1 || i->bAlternateSetting == AlternateSetting) &&
            (InterfaceClass == -1 || i->bInterfaceClass == InterfaceClass) &&
            (InterfaceSubClass == -1 || i->bInterfaceSubClass == InterfaceSubClass) &&
            (InterfaceProtocol == -1 || i->bInterfaceProtocol == InterfaceProtocol))
            return i;
        // Restarting just past this descriptor keeps a match from being returned twice.
        at = reinterpret_cast<PUCHAR>(d) + d->bLength;
    }
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    if (!ConfigurationDescriptor || !InterfaceList)
        return nullptr;
    // Starts with the URB head up to the interface records, then adds one record per entry; the
    // list ends at the first entry with no descriptor.
    SIZE_T size = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    ULONG interfaces = 0;
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor; ++e, ++interfaces)
        size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
    // With no interfaces the URB is still a whole select-configuration request.
    if (size < sizeof(struct _URB_SELECT_CONFIGURATION))
        size = sizeof(struct _URB_SELECT_CONFIGURATION);
    if (size > 0xFFFF)
        return nullptr;  // the URB header's length is 16 bits
    // Zeroed memory leaves every pipe field but MaximumTransferSize at zero. The caller owns the
    // URB and frees it with ExFreePool.
    auto* urb = static_cast<PURB>(ExAllocatePoolZero(NonPagedPool, size, kUsbdTag));
    if (!urb)
        return nullptr;
    urb->UrbHeader.Length = USHORT(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
    auto* at = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
    for (ULONG n = 0; n < interfaces; ++n) {
        PUSB_INTERFACE_DESCRIPTOR d = InterfaceList[n].InterfaceDescriptor;
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        info->Length = USHORT(GET_USBD_INTERFACE_SIZE(d->bNumEndpoints));
        info->InterfaceNumber = d->bInterfaceNumber;
        info->AlternateSetting = d->bAlternateSetting;
        info->NumberOfPipes = d->bNumEndpoints;
        for (ULONG p = 0; p < d->bNumEndpoints; ++p)
            info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        // Lets the caller find its interface's record, and the pipe handles in it, after the
        // request completes.
        InterfaceList[n].Interface = info;
        // Records sit back to back, as sized above: for example 40 + 24 + 24 + 24 + 72 gives 184
        // bytes.
        at += info->Length;
    }
    return urb;
}
