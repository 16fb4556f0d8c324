// The learned completion lag of the isochronous input transfers, in
// milliseconds, kept in the shared key of the driver package (32-bit
// registry view) from one device stop to the next start. Passive level.
#pragma once

#include <wdm.h>

// Only a REG_DWORD of four bytes is taken: any other type or size counts as
// a missing value (STATUS_OBJECT_TYPE_MISMATCH), and the caller then uses
// its default.
NTSTATUS ReadCaptureCallbackDelay(ULONG* value);
NTSTATUS WriteCaptureCallbackDelay(ULONG value);
