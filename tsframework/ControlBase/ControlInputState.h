#pragma once
// Whether a control can take input: it and all its ancestors visible and enabled.
#include "ControlBase/Control.h"

namespace TS {

inline bool IsEnabledOwn(const LControl& control) {
    return !control.GetLayout() || control.GetLayout()->m_IsEnabled;
}

inline bool IsVisibleInTree(const LControl& control) {
    for (const LControl* c = &control; c != nullptr; c = c->GetParent())
        if (!c->IsVisible())
            return false;
    return true;
}

inline bool IsEnabledInTree(const LControl& control) {
    for (const LControl* c = &control; c != nullptr; c = c->GetParent())
        if (!IsEnabledOwn(*c))
            return false;
    return true;
}

inline bool TakesInput(const LControl& control) {
    return IsVisibleInTree(control) && IsEnabledInTree(control);
}

}  // namespace TS
