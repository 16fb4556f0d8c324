// KSPROPSETID_CtlDevice: the device's description, versions, rates, buffer
// size, clock and the instance's notification event.
#pragma once

#include <ks.h>

extern const KSPROPERTY_ITEM kDeviceProperties[];
extern const ULONG kDevicePropertyCount;
