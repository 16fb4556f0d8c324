// Standard USB descriptors and requests (chapter 9) and the audio-class and
// MIDI-streaming codes this package meets. Layouts are the wire layouts:
// packed, little-endian, sizes pinned below.
#pragma once

#include <wdm.h>

// Descriptor type codes. Each is the value in a descriptor's bDescriptorType and the high byte of
// a GET_DESCRIPTOR wValue, so wValue 0x0100 asks for the device descriptor.
#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05
#define USB_DEVICE_QUALIFIER_DESCRIPTOR_TYPE 0x06
#define USB_OTHER_SPEED_CONFIGURATION_DESCRIPTOR_TYPE 0x07
#define USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE 0x0B

// Standard bRequest codes. Class and vendor requests reuse the same byte with meanings of their
// own.
#define USB_REQUEST_GET_STATUS 0x00
#define USB_REQUEST_CLEAR_FEATURE 0x01
#define USB_REQUEST_SET_FEATURE 0x03
#define USB_REQUEST_SET_ADDRESS 0x05
#define USB_REQUEST_GET_DESCRIPTOR 0x06
#define USB_REQUEST_SET_DESCRIPTOR 0x07
#define USB_REQUEST_GET_CONFIGURATION 0x08
#define USB_REQUEST_SET_CONFIGURATION 0x09
#define USB_REQUEST_GET_INTERFACE 0x0A
#define USB_REQUEST_SET_INTERFACE 0x0B
#define USB_REQUEST_SYNC_FRAME 0x0C

// Feature selector for CLEAR_FEATURE or SET_FEATURE sent to an endpoint, with the endpoint address
// in wIndex.
#define USB_FEATURE_ENDPOINT_STALL 0x0000

// bmRequestType fields.
#define BMREQUEST_HOST_TO_DEVICE 0
// These are unshifted field values: direction goes to bit 7, type to bits 5-6 and recipient to
// bits 0-4. So IN, class, interface gives 0x80 | 1 << 5 | 1 = 0xA1.
#define BMREQUEST_DEVICE_TO_HOST 1
#define BMREQUEST_STANDARD 0
#define BMREQUEST_CLASS 1
#define BMREQUEST_VENDOR 2
#define BMREQUEST_TO_DEVICE 0
#define BMREQUEST_TO_INTERFACE 1
#define BMREQUEST_TO_ENDPOINT 2
#define BMREQUEST_TO_OTHER 3

// Bit 7 of bEndpointAddress is the direction, and the transfer type sits in the low two bits of
// bmAttributes.
#define USB_ENDPOINT_DIRECTION_MASK 0x80
#define USB_ENDPOINT_DIRECTION_IN(addr) (((addr)&USB_ENDPOINT_DIRECTION_MASK) != 0)
#define USB_ENDPOINT_DIRECTION_OUT(addr) (((addr)&USB_ENDPOINT_DIRECTION_MASK) == 0)
#define USB_ENDPOINT_TYPE_MASK 0x03
#define USB_ENDPOINT_TYPE_CONTROL 0x00
#define USB_ENDPOINT_TYPE_ISOCHRONOUS 0x01
#define USB_ENDPOINT_TYPE_BULK 0x02
#define USB_ENDPOINT_TYPE_INTERRUPT 0x03

// Values for bDeviceClass or bInterfaceClass.
#define USB_DEVICE_CLASS_AUDIO 0x01
#define USB_DEVICE_CLASS_VENDOR_SPECIFIC 0xFF

// Audio class 1.0 and MIDI streaming 1.0.
#define USB_AUDIO_SUBCLASS_AUDIOCONTROL 0x01
#define USB_AUDIO_SUBCLASS_AUDIOSTREAMING 0x02
#define USB_AUDIO_SUBCLASS_MIDISTREAMING 0x03
// Class-specific descriptor types of the audio and MIDI classes. The subtype codes below are read
// from the byte after bDescriptorType.
#define USB_AUDIO_CS_INTERFACE 0x24
#define USB_AUDIO_CS_ENDPOINT 0x25
#define USB_AUDIO_AC_HEADER 0x01
#define USB_AUDIO_AC_INPUT_TERMINAL 0x02
#define USB_AUDIO_AC_OUTPUT_TERMINAL 0x03
#define USB_AUDIO_AC_FEATURE_UNIT 0x06
#define USB_AUDIO_AS_GENERAL 0x01
#define USB_AUDIO_AS_FORMAT_TYPE 0x02
#define USB_AUDIO_EP_GENERAL 0x01
#define USB_AUDIO_FORMAT_TYPE_I 0x01
#define USB_AUDIO_FORMAT_PCM 0x0001
#define USB_MIDI_MS_HEADER 0x01
#define USB_MIDI_IN_JACK 0x02
#define USB_MIDI_OUT_JACK 0x03
#define USB_MIDI_JACK_EMBEDDED 0x01
#define USB_MIDI_JACK_EXTERNAL 0x02
#define USB_MIDI_MS_GENERAL 0x01
// Each GET code is its SET code with bit 7 set, e.g. SET_CUR 0x01 and GET_CUR 0x81.
#define USB_AUDIO_SET_CUR 0x01
#define USB_AUDIO_GET_CUR 0x81
#define USB_AUDIO_SET_MIN 0x02
#define USB_AUDIO_GET_MIN 0x82
#define USB_AUDIO_SET_MAX 0x03
#define USB_AUDIO_GET_MAX 0x83
#define USB_AUDIO_SET_RES 0x04
#define USB_AUDIO_GET_RES 0x84
#define USB_AUDIO_SAMPLING_FREQ_CONTROL 0x01

#pragma pack(push, 1)

// The 8 bytes sent in the setup stage; the 16-bit fields are little-endian on the wire.
typedef struct _USB_DEFAULT_PIPE_SETUP_PACKET {
    UCHAR bmRequestType;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
} USB_DEFAULT_PIPE_SETUP_PACKET, *PUSB_DEFAULT_PIPE_SETUP_PACKET;

// The two bytes that every descriptor starts with, enough to step over one of unknown type by its
// bLength.
typedef struct _USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
} USB_COMMON_DESCRIPTOR, *PUSB_COMMON_DESCRIPTOR;

// 18 bytes long, with idVendor, idProduct and bcdDevice at offsets 8, 10 and 12.
typedef struct _USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

// What the device would report at its other speed; it carries no vendor or product IDs.
typedef struct _USB_DEVICE_QUALIFIER_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    UCHAR bNumConfigurations;
    UCHAR bReserved;
} USB_DEVICE_QUALIFIER_DESCRIPTOR, *PUSB_DEVICE_QUALIFIER_DESCRIPTOR;

// wTotalLength counts this header plus every interface, endpoint and class-specific descriptor
// after it.
typedef struct _USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

// bNumEndpoints leaves out endpoint 0.
typedef struct _USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

// wMaxPacketSize holds the packet size in bits 0-10 and, for high-speed periodic endpoints, the
// extra transactions per microframe in bits 11-12.
typedef struct _USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;

// Variable length: bLength gives the real size, and bString[1] only names the first UTF-16 unit,
// which is why sizeof gives 4.
typedef struct _USB_STRING_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    WCHAR bString[1];
} USB_STRING_DESCRIPTOR, *PUSB_STRING_DESCRIPTOR;

#pragma pack(pop)

// A change in packing or field types fails the build here instead of silently shifting wire
// layouts.
static_assert(sizeof(USB_DEFAULT_PIPE_SETUP_PACKET) == 8, "setup packet is 8 bytes on the wire");
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18, "device descriptor layout");
static_assert(sizeof(USB_DEVICE_QUALIFIER_DESCRIPTOR) == 10, "qualifier descriptor layout");
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9, "configuration descriptor layout");
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9, "interface descriptor layout");
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7, "endpoint descriptor layout");
static_assert(sizeof(USB_STRING_DESCRIPTOR) == 4, "string descriptor layout");
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, bcdDevice) == 12, "bcdDevice offset");
static_assert(offsetof(USB_CONFIGURATION_DESCRIPTOR, wTotalLength) == 2, "wTotalLength offset");
