// The run-time MIDI filter, as far as the device asks it.
#pragma once

#include <ks.h>

// Under the filter's pin lock: whether any pin of the filter is active.
// Called with the device's MIDI-list lock held.
bool IsAnyMidiFilterPinActive(PKSFILTER filter);
