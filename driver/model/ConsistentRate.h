// The model's configuration and current rate index read as one pair.
#pragma once

#include <wdm.h>

#include "core/DeviceConfiguration.h"

class DeviceModel;

// Reads the configuration and the current rate index until their generations
// agree (applying a configuration moves them apart for a moment); the rate
// index is returned and its generation stored in *generation.
ULONG ReadConsistentRateIndex(DeviceModel* model, DeviceConfiguration* configuration, ULONG* generation);
