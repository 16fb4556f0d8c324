// USB request blocks (URBs), USBD status codes and the interface and pipe
// information that the USB stack hands to a function driver. Layouts follow
// the 64-bit platform; the sizes the driver allocates by number are pinned.
#pragma once

#include <wdm.h>

#include "usbspec.h"

// Defines the USBD status codes, the URB function codes and transfer flags, and the records a
// function driver fills in to talk to the USB stack: pipe and interface information, plus one URB
// variant for each kind of request. Every URB variant begins with the same header, and the URB
// union overlays them, so a request is read through UrbHeader.Function first and then through the
// matching member. Records that end in a one-element array (interface pipes, isochronous packets)
// vary in length and are sized with the GET_ macros rather than sizeof. On 64-bit targets, static
// asserts pin the sizes and offsets so that byte counts computed by number match the layouts.
typedef LONG USBD_STATUS;
typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

// A status is read as a signed LONG. Pending (0x40000000) is not negative, so it passes
// USBD_SUCCESS, and only USBD_PENDING tells it apart, by its top two bits being 01. Every code
// with the top bit set is an error, in both the 0x8... and 0xC... families; 0xC0000001 >> 30 is 3,
// not 1.
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
#define USBD_PENDING(Status) ((ULONG)(Status) >> 30 == 1)
#define USBD_ERROR(Status) ((USBD_STATUS)(Status) < 0)

#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_CRC ((USBD_STATUS)0xC0000001L)
#define USBD_STATUS_BTSTUFF ((USBD_STATUS)0xC0000002L)
#define USBD_STATUS_DATA_TOGGLE_MISMATCH ((USBD_STATUS)0xC0000003L)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_DATA_OVERRUN ((USBD_STATUS)0xC0000008L)
#define USBD_STATUS_DATA_UNDERRUN ((USBD_STATUS)0xC0000009L)
#define USBD_STATUS_BUFFER_OVERRUN ((USBD_STATUS)0xC000000CL)
#define USBD_STATUS_BUFFER_UNDERRUN ((USBD_STATUS)0xC000000DL)
#define USBD_STATUS_NOT_ACCESSED ((USBD_STATUS)0xC000000FL)
#define USBD_STATUS_XACT_ERROR ((USBD_STATUS)0xC0000011L)
#define USBD_STATUS_BABBLE_DETECTED ((USBD_STATUS)0xC0000012L)
#define USBD_STATUS_ENDPOINT_HALTED ((USBD_STATUS)0xC0000030L)
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_ERROR_BUSY ((USBD_STATUS)0x80000400L)
#define USBD_STATUS_INVALID_PIPE_HANDLE ((USBD_STATUS)0x80000600L)
#define USBD_STATUS_NO_BANDWIDTH ((USBD_STATUS)0x80000700L)
#define USBD_STATUS_INTERNAL_HC_ERROR ((USBD_STATUS)0x80000800L)
#define USBD_STATUS_ERROR_SHORT_TRANSFER ((USBD_STATUS)0x80000900L)
#define USBD_STATUS_BAD_START_FRAME ((USBD_STATUS)0xC0000A00L)
#define USBD_STATUS_ISOCH_REQUEST_FAILED ((USBD_STATUS)0xC0000B00L)
#define USBD_STATUS_NOT_SUPPORTED ((USBD_STATUS)0xC0000E00L)
#define USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR ((USBD_STATUS)0xC0000F00L)
#define USBD_STATUS_INSUFFICIENT_RESOURCES ((USBD_STATUS)0xC0001000L)
#define USBD_STATUS_SET_CONFIG_FAILED ((USBD_STATUS)0xC0002000L)
#define USBD_STATUS_BUFFER_TOO_SMALL ((USBD_STATUS)0xC0003000L)
#define USBD_STATUS_INTERFACE_NOT_FOUND ((USBD_STATUS)0xC0004000L)
#define USBD_STATUS_INAVLID_PIPE_FLAGS ((USBD_STATUS)0xC0005000L)
#define USBD_STATUS_TIMEOUT ((USBD_STATUS)0xC0006000L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)
#define USBD_STATUS_STATUS_NOT_MAPPED ((USBD_STATUS)0xC0008000L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0xC0010000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ((USBD_STATUS)0xC0020000L)
#define USBD_STATUS_ISO_TD_ERROR ((USBD_STATUS)0xC0030000L)
#define USBD_STATUS_ISO_NA_LATE_USBPORT ((USBD_STATUS)0xC0040000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_LATE ((USBD_STATUS)0xC0050000L)

#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_GET_CURRENT_FRAME_NUMBER 0x0007
#define URB_FUNCTION_CONTROL_TRANSFER 0x0008
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_CLASS_DEVICE 0x001A
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_CLASS_ENDPOINT 0x001C
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
#define URB_FUNCTION_CLASS_OTHER 0x001F
#define URB_FUNCTION_VENDOR_OTHER 0x0020
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE 0x0028
#define URB_FUNCTION_SYNC_RESET_PIPE 0x0030
#define URB_FUNCTION_SYNC_CLEAR_STALL 0x0031

// These are bits ORed into TransferFlags. OUT is 0, so an OUT transfer is simply one without the
// IN bit; IN with USBD_SHORT_TRANSFER_OK is 3.
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_SHORT_TRANSFER_OK 2
#define USBD_START_ISO_TRANSFER_ASAP 4
#define USBD_DEFAULT_PIPE_TRANSFER 8

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 4096

// The values match the transfer-type field, bits 0-1, of a USB endpoint descriptor's bmAttributes.
typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3
} USBD_PIPE_TYPE;

// On 64-bit targets the handle sits at offset 8, after the size, address, interval and enum, which
// makes each pipe entry 24 bytes.
typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

// Pipes starts at offset 24: the handle is at 8 and the pipe count at 16, padded to the next 8. So
// sizeof counts exactly one pipe and gives 48 bytes. A record with n pipes takes 24 + 24n bytes,
// for example 72 for two pipes, which is what GET_USBD_INTERFACE_SIZE computes.
typedef struct _USBD_INTERFACE_INFORMATION {
    USHORT Length;  // of this record including every pipe entry
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

// Size of an interface record with n pipes (n may be 0).
#define GET_USBD_INTERFACE_SIZE(n) \
    ((ULONG)(offsetof(USBD_INTERFACE_INFORMATION, Pipes) + (n) * sizeof(USBD_PIPE_INFORMATION)))

// Each entry describes one packet of an isochronous transfer: where it lies in the transfer
// buffer, its size, and its own status. An entry is 12 bytes with no padding.
typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;
    ULONG Length;
    USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;

struct _URB;

// Every variant begins with this header, so Length, Function and Status sit at the same offsets
// whatever the request. The 20 bytes of fields are padded to 24.
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Eight pointers make 64 bytes, which carry the transfer variants up to offset 128.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

// Interface starts at offset 40, and the sizeof of 88 covers one interface with one pipe. The
// other interface records follow the first, so a request's real length is 40 plus the sizes of its
// records; interfaces with one and two pipes give 40 + 48 + 72 = 160.
struct _URB_SELECT_CONFIGURATION {
    struct _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null unconfigures the device
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // first of bNumInterfaces records
};

// Interface starts at offset 32, so GET_SELECT_INTERFACE_REQUEST_SIZE(n) is 32 + 24 + 24n. That
// gives 80 for one pipe, matching sizeof, and 104 for two.
struct _URB_SELECT_INTERFACE {
    struct _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_PIPE_REQUEST {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

// The 28 bytes of fields are padded to 32; FrameNumber follows the header directly, at offset 24.
struct _URB_GET_CURRENT_FRAME_NUMBER {
    struct _URB_HEADER Hdr;
    ULONG FrameNumber;
};

// The buffer is given either by address or by MDL. The 8-byte USB setup packet sits at offset 128,
// after the 64-byte host area, and ends the record at 136.
struct _URB_CONTROL_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    UCHAR SetupPacket[8];
};

// Up to offset 128 this matches the control transfer, so its last 8 bytes overlay the setup
// packet. Index and DescriptorType fall at 130 and 131, the low and high bytes of wValue, where a
// GET_DESCRIPTOR request puts the descriptor index and type. LanguageId falls at 132, where wIndex
// lies.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

// This uses the same overlay as the descriptor request. RequestTypeReservedBits, Request, Value
// and Index take the bmRequestType, bRequest, wValue and wIndex slots at offsets 128 to 133, and
// Reserved1 takes the wLength slot at 134.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

// This is the control transfer without its setup packet: 128 bytes, ending with the host area.
struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
};

// StartFrame is at offset 128 and the packet array at 140, three ULONGs later. So
// GET_ISO_URB_SIZE(n) is 140 + 12n: 152 for one packet, matching sizeof, and 236 for eight.
struct _URB_ISOCH_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;  // at most 255 at full speed, a multiple of 8 at high speed
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

// The union is as large as its largest member, the isochronous transfer with one packet, so it is
// 152 bytes. A URB variable holds any fixed-size request, but not an isochronous transfer with
// more than one packet or a select request with more than one pipe or interface; those need a
// buffer of the size the GET_ macros give.
typedef struct _URB {
    union {
        struct _URB_HEADER UrbHeader;
        struct _URB_SELECT_INTERFACE UrbSelectInterface;
        struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        struct _URB_PIPE_REQUEST UrbPipeRequest;
        struct _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
        struct _URB_CONTROL_TRANSFER UrbControlTransfer;
        struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
        struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        struct _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    };
} URB, *PURB;

// Size of an isochronous URB with n packets.
#define GET_ISO_URB_SIZE(n) \
    ((ULONG)(offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket) + (n) * sizeof(USBD_ISO_PACKET_DESCRIPTOR)))
// Size of a select-interface URB for an interface with n pipes.
#define GET_SELECT_INTERFACE_REQUEST_SIZE(n) \
    ((ULONG)(offsetof(struct _URB_SELECT_INTERFACE, Interface) + GET_USBD_INTERFACE_SIZE(n)))

#if defined(_WIN64) || defined(__x86_64__) || defined(__aarch64__)
// These are checked only on 64-bit targets, where pointers and handles take 8 bytes.
static_assert(sizeof(struct _URB_HEADER) == 24, "URB header");
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24, "pipe information");
static_assert(offsetof(USBD_INTERFACE_INFORMATION, Pipes) == 24, "interface information head");
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48, "interface information with one pipe");
static_assert(sizeof(struct _URB_SELECT_CONFIGURATION) == 88, "select configuration");
static_assert(offsetof(struct _URB_SELECT_CONFIGURATION, Interface) == 40, "select configuration head");
static_assert(sizeof(struct _URB_SELECT_INTERFACE) == 80, "select interface");
static_assert(sizeof(struct _URB_PIPE_REQUEST) == 40, "pipe request");
static_assert(sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER) == 32, "frame number");
static_assert(offsetof(struct _URB_GET_CURRENT_FRAME_NUMBER, FrameNumber) == 24, "frame number field");
static_assert(sizeof(struct _URB_CONTROL_TRANSFER) == 136, "control transfer");
static_assert(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) == 136, "descriptor request");
static_assert(offsetof(struct _URB_CONTROL_DESCRIPTOR_REQUEST, Index) == 130, "descriptor index");
static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136, "class request");
static_assert(offsetof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, Request) == 129, "class bRequest");
static_assert(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) == 128, "bulk transfer");
static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12, "iso packet");
static_assert(offsetof(struct _URB_ISOCH_TRANSFER, StartFrame) == 128, "iso start frame");
static_assert(sizeof(struct _URB_ISOCH_TRANSFER) == 152, "iso transfer with one packet");
static_assert(sizeof(URB) == 152, "URB union");
#endif
