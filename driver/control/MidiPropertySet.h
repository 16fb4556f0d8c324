// KSPROPSETID_CtlMidi: the instance's client MIDI ports (counts, open and
// close, masks), the MIDI event, reads and writes.
#pragma once

#include <ks.h>

extern const KSPROPERTY_ITEM kMidiProperties[];
extern const ULONG kMidiPropertyCount;
