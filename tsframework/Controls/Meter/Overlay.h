#pragma once
// The overlay of a meter or progress bar: shown with a length along one axis, hidden
// below one unit.
#include "ControlBase/Control.h"

namespace TS {

// length is rounded half away from zero first (std::round); the size rule of the axis becomes
// "Self" with that absolute value, its relative part kept.
void ShowOverlayLength(LControl& overlay, int axis, double length);

}  // namespace TS
