#pragma once
// The factory's create function of a control class: constructs the control under its
// parent, applies the descriptor, creates the children and initialises, in one pass.
#include "ControlBase/Control.h"
#include "ControlBase/ControlDescriptor.h"

namespace TS {

template <class T>
RCPtr<LControl>& CreateControlOfClass(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                      const ConstRCPtr<LControlDescriptor>& descriptor) {
    control = RCPtr<LControl>(new T(parent, descriptor->m_Name));
    control->ApplyDescriptor(descriptor);
    control->CreateChildren(descriptor);
    control->Initialize();
    control->PostInitialize();
    control->SetInitialized();
    return control;
}

}  // namespace TS
