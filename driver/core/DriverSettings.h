// Values of the driver shared by every device and control-filter instance,
// written without a lock (plain 32-bit stores).
#pragma once

#include <wdm.h>

// Frames; the buffer size a client gets before it sets its own.
extern volatile ULONG DefaultBufferSize;
// Hz; the rate last asked for by a client, applied when streaming stops.
extern volatile ULONG RequestedSampleRate;
