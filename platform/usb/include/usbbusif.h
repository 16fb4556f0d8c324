// The USB bus interface handed out by the hub's physical device object for
// IRP_MN_QUERY_INTERFACE (USB_BUS_INTERFACE_USBDI_GUID, version 1).
#pragma once

#include <wdm.h>

#include "usb.h"

// Declares the version-1 USB bus interface: a record holding a bus context and function pointers,
// which is filled in for a query-interface request. Each function takes that BusContext back as
// its first argument. InterfaceReference and InterfaceDereference take and drop a reference on the
// interface. On 64-bit targets the record is pinned at 72 bytes, so each function slot sits at a
// fixed offset.
#define USB_BUSIF_USBDI_VERSION_0 0x0000
#define USB_BUSIF_USBDI_VERSION_1 0x0001

// {B1A96A13-3DE0-4574-9B01-C08FEA9B3EA7}
inline constexpr GUID USB_BUS_INTERFACE_USBDI_GUID = {
    0xb1a96a13, 0x3de0, 0x4574, {0x9b, 0x01, 0xc0, 0x8f, 0xea, 0x9b, 0x3e, 0xa7}};

typedef struct _USBD_VERSION_INFORMATION {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
} USBD_VERSION_INFORMATION, *PUSBD_VERSION_INFORMATION;

typedef VOID (*PUSB_BUSIFFN_GETUSBDI_VERSION)(PVOID BusContext, PUSBD_VERSION_INFORMATION VersionInformation,
                                              PULONG HcdCapabilities);
typedef NTSTATUS (*PUSB_BUSIFFN_QUERY_BUS_TIME)(PVOID BusContext, PULONG CurrentUsbFrame);
typedef NTSTATUS (*PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB)(PVOID BusContext, PURB Urb);
typedef NTSTATUS (*PUSB_BUSIFFN_QUERY_BUS_INFORMATION)(PVOID BusContext, ULONG Level, PVOID BusInformationBuffer,
                                                       PULONG BusInformationBufferLength,
                                                       PULONG BusInformationActualLength);
typedef BOOLEAN (*PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED)(PVOID BusContext);

// Size and Version take 4 bytes, padded to 8, and each of the eight pointers after them takes 8
// bytes. That places BusContext at 8, QueryBusTime at 40 and IsDeviceHighSpeed at 64, for 72 bytes
// in all.
typedef struct _USB_BUS_INTERFACE_USBDI_V1 {
    USHORT Size;
    USHORT Version;
    PVOID BusContext;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
    PUSB_BUSIFFN_GETUSBDI_VERSION GetUSBDIVersion;
    PUSB_BUSIFFN_QUERY_BUS_TIME QueryBusTime;  // current 1 ms frame number
    PUSB_BUSIFFN_SUBMIT_ISO_OUT_URB SubmitIsoOutUrb;
    PUSB_BUSIFFN_QUERY_BUS_INFORMATION QueryBusInformation;
    PUSB_BUSIFFN_IS_DEVICE_HIGH_SPEED IsDeviceHighSpeed;
} USB_BUS_INTERFACE_USBDI_V1, *PUSB_BUS_INTERFACE_USBDI_V1;

#if defined(_WIN64) || defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(USB_BUS_INTERFACE_USBDI_V1) == 72, "bus interface version 1");
static_assert(offsetof(USB_BUS_INTERFACE_USBDI_V1, BusContext) == 8, "bus context");
static_assert(offsetof(USB_BUS_INTERFACE_USBDI_V1, QueryBusTime) == 40, "QueryBusTime slot");
static_assert(offsetof(USB_BUS_INTERFACE_USBDI_V1, IsDeviceHighSpeed) == 64, "IsDeviceHighSpeed slot");
#endif
