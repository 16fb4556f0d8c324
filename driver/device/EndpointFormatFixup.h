// Rewrites the system's stored default formats of this device's audio
// endpoints to a new rate (Windows Vista and 7 keep them in the endpoint store).
#pragma once

#include <wdm.h>

#include "core/DeviceServices.h"

// Any IRQL; above passive level the fix-up defers itself to a work item of
// the device. `hardwareIdPrefix` names the device's endpoints in the store.
NTSTATUS FixEndpointFormats(DeviceServices* device, const WCHAR* hardwareIdPrefix, ULONG rate);
