// Run-time filter factories: the audio endpoints and MIDI ports that the
// device presents, built from the model's configuration, and the display
// names of the driver's pin-name GUIDs.
#pragma once

#include <ks.h>

// Once per system, at device Add on Windows Vista and later (passive level).
void RegisterPinNames();
// At device start, after the USB engine started (passive level). The
// factories reach the device through its FilterHost.
void BuildFilterFactories(PKSDEVICE device);
// At start and whenever the model reports a new configuration; may be called
// at dispatch level under the model lock, and then defers itself.
void RebuildAudioEndpoints(PKSDEVICE device);
