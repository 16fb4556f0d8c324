// KSPROPSETID_CtlStreaming: the instance's client audio stream (buffers,
// events, start and stop, output-ready reports, status, position, waits) and
// the device's clock sources, channels, latencies and buffer-size limits.
#pragma once

#include <ks.h>

extern const KSPROPERTY_ITEM kStreamingProperties[];
extern const ULONG kStreamingPropertyCount;
