// Rewrites the system's stored default formats of this device's audio
// endpoints to a new rate (Windows Vista and 7 keep them in the endpoint store).
#pragma once

#include <wdm.h>

class StreamingDevice;

// Any IRQL; above passive level the fix-up defers itself to a work item.
NTSTATUS FixEndpointFormats(StreamingDevice* device, ULONG rate);
