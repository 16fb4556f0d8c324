// What clients of the control filter send and receive: the request layouts
// every client shares (controlfilter/ControlRequests.h), as the driver's own
// GUIDs, and the one request that carries a driver type.
#pragma once

#include <ks.h>

#include <cstddef>

#include "controlfilter/ControlRequests.h"
#include "usb/UsbTransport.h"

inline constexpr GUID KSPROPSETID_CtlDevice = CtlGuid<GUID>(CTLSET_DEVICE);
inline constexpr GUID KSPROPSETID_CtlStreaming = CtlGuid<GUID>(CTLSET_STREAMING);
inline constexpr GUID KSPROPSETID_CtlParameter = CtlGuid<GUID>(CTLSET_PARAMETER);
inline constexpr GUID KSPROPSETID_CtlMidi = CtlGuid<GUID>(CTLSET_MIDI);
// The ASIO class identifier {5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}: the
// control filter's reference GUID.
DEFINE_GUID(CLSID_SelkieAsio, 0x5C1A7E20, 0x93B4, 0x4D6F, 0xA2, 0xE8, 0x0B, 0x7D, 0x4C, 0x9F, 0x1E, 0x36);
static_assert(sizeof(KSPROPERTY) == sizeof(CTL_PROPERTY), "layout");

// ---- parameter set ------------------------------------------------------------
// One class request to an interface of the device, and the transfer length.
struct KSP_CTLPARAMETER {
    KSPROPERTY Property;
    ULONG Selector;
    ClassRequestRecord Request;
    UCHAR Reserved[56];
};
static_assert(sizeof(KSP_CTLPARAMETER) == 96, "layout");
static_assert(offsetof(KSP_CTLPARAMETER, Selector) == 24 && offsetof(KSP_CTLPARAMETER, Request) == 28, "layout");
static_assert(offsetof(KSP_CTLPARAMETER, Request) + offsetof(ClassRequestRecord, Length) == 36, "layout");

