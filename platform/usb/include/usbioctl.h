// Internal device-control codes that a USB function driver sends to the
// next-lower device object (the hub's physical device object).
#pragma once

#include <wdm.h>

#define FILE_DEVICE_USB 0x22
#define USB_CTL(function) (((ULONG)FILE_DEVICE_USB << 16) | ((ULONG)(function) << 2) | 3u)

#define IOCTL_INTERNAL_USB_SUBMIT_URB USB_CTL(0)       // 0x220003, argument 1: the URB
#define IOCTL_INTERNAL_USB_RESET_PORT USB_CTL(1)       // 0x220007
#define IOCTL_INTERNAL_USB_GET_PORT_STATUS USB_CTL(4)  // 0x220013, argument 1: ULONG status
#define IOCTL_INTERNAL_USB_CYCLE_PORT USB_CTL(7)       // 0x22001F

#define USBD_PORT_ENABLED 0x00000001
#define USBD_PORT_CONNECTED 0x00000002

static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x220003, "submit URB code");
static_assert(IOCTL_INTERNAL_USB_RESET_PORT == 0x220007, "reset port code");
static_assert(IOCTL_INTERNAL_USB_CYCLE_PORT == 0x22001F, "cycle port code");
