// The device as the control filter sees it: what the audio filters see of it
// and more. The class driver hands a filter only its KSDEVICE; the device
// object in the KSDEVICE's Context implements this (it is the device's
// FilterHost too).
#pragma once

#include <ks.h>

#include "filters/MidiHost.h"

class ControlHost : public MidiHost {
public:
    // KSEVENT id 0 of the set on every open control instance. Up to DISPATCH_LEVEL.
    virtual void GenerateControlEvent(const GUID* eventSet) = 0;
    // Passive level. Calls `visit` for every open control instance while none
    // can open or close; `visit` may generate events and visit again.
    virtual void VisitControlInstances(void (*visit)(PKSFILTER filter, PVOID context), PVOID context) = 0;

protected:
    ~ControlHost() = default;
};

// The control filter's host; null before the device's Add has set it.
inline ControlHost* ControlHostOf(PKSDEVICE device) {
    return static_cast<ControlHost*>(FilterHostOf(device));
}
