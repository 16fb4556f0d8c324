/*
 * Defines the shared settings with their initial values: 512 frames and 44100 Hz.
 */
#include "core/DriverSettings.h"

volatile ULONG DefaultBufferSize = 512;
volatile ULONG RequestedSampleRate = 44100;
