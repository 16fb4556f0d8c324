// KSPROPSETID_CtlParameter: one USB class request to an interface of the
// device with up to 128 bytes of data, passed through without the driver
// knowing what it means.
#pragma once

#include <ks.h>

extern const KSPROPERTY_ITEM kParameterProperties[];
extern const ULONG kParameterPropertyCount;
