// The device's plug-and-play state as the device tracks it. Only Started
// counts as running: timers and deferred work test for it.
#pragma once

#include <wdm.h>

enum class DevicePnpState : LONG {
    None = 0,
    Started = 1,
    StopPending = 2,
    RemovePending = 3,
    SurpriseRemoved = 4,
    Stopped = 5,
    Halted = 6,
    Removed = 7,
    PoweredDown = 8,
};
