// Answers of the driver's HRESULT-style operations that more than one layer
// gives (each layer's own answers are declared beside its operations).
#pragma once

#include <wdm.h>

// Success: the object is already in the requested state (a stream already
// running or stopped, a configuration whose generation is the current one).
constexpr HRESULT kAlreadyInState = 1;
