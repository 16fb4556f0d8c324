// The device as the run-time MIDI filters and their pins see it: what the
// audio filters see of it, its MIDI router, and whether its hardware runs.
// The device object in the KSDEVICE's Context implements this.
#pragma once

#include <ks.h>

#include "filters/AudioHost.h"

class MidiInPort;
class MidiRouter;

class MidiHost : public AudioHost {
public:
    // A model exists and its hardware is started.
    virtual bool IsDeviceStarted() = 0;
    // Null while the device has none.
    virtual MidiRouter* GetMidiRouter() const = 0;
    // A capture work item's start: when an open MIDI filter instance still
    // lists the capture pin, the pin's BeginWork under the device's MIDI-list
    // lock and the instance's pin-list lock, so that the pin cannot close in
    // between. The pin's port, or null when nothing is to be done.
    virtual MidiInPort* BeginMidiCaptureWork(PKSPIN pin) = 0;

protected:
    ~MidiHost() = default;
};

// The MIDI filters' host; null before the device's Add has set it.
inline MidiHost* MidiHostOf(PKSDEVICE device) {
    return static_cast<MidiHost*>(FilterHostOf(device));
}
