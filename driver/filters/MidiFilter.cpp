#include "filters/MidiFilter.h"

// MIDI filters have no pins yet.
bool IsAnyMidiFilterPinActive(PKSFILTER) {
    return false;
}
