#pragma once
// Whether a control can take input: it and all its ancestors visible and enabled.
#include "ControlBase/Control.h"

namespace TS {

inline bool TakesInput(const LControl& control) {
    return control.IsVisible(true) && control.IsEnabled(true);
}

inline bool IsEnabledInTree(const LControl& control) {
    return control.IsEnabled(true);
}

}  // namespace TS

namespace TS {

// A counted pointer that keeps the control alive through a call, or null while the
// control is still being constructed (a count taken then would free it).
inline RCPtr<LControl> HoldControl(LControl* control) {
    return control->GetRefCount() > 0 ? RCPtr<LControl>(control) : RCPtr<LControl>();
}

}  // namespace TS
