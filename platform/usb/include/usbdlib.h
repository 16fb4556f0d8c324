// USBD helper routines for function drivers: descriptor parsing and building
// the select-configuration request. They run at passive or dispatch level and
// trust nothing in the descriptors they walk: a walk stays inside
// wTotalLength, and a descriptor shorter than 2 bytes or running past the end
// ends it.
#pragma once

#include <wdm.h>

#include "usb.h"

typedef struct _USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;  // filled by USBD_CreateConfigurationRequestEx
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

// The first descriptor of the type at or after StartPosition, or null.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength, PVOID StartPosition,
                                             LONG DescriptorType);

// The first interface descriptor at or after StartPosition matching every
// argument that is not -1, or null.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol);

// A select-configuration URB (pool, freed with ExFreePool) with one interface
// record per list entry up to the first null descriptor; each entry's
// Interface points at its record. Null when out of memory.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

static_assert(sizeof(USBD_INTERFACE_LIST_ENTRY) == 2 * sizeof(void*), "interface list entry");
