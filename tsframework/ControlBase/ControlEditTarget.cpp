// The edit-target chain: edit commands go to the nearest control up the parent
// chain that edits.
#include <stdexcept>

#include "ControlBase/Control.h"
#include "Exceptions/Exception.h"

namespace TS {

bool LControl::IsEditTarget() const {
    return false;
}

RCPtr<LControl> LControl::GetEditTarget() {
    if (IsEditTarget())
        return RCPtr<LControl>(this);
    return m_Parent ? m_Parent->GetEditTarget() : RCPtr<LControl>();
}

bool LControl::CanPerformEdit(int32_t) {
    return false;
}

TSRESULT LControl::PerformEdit(int32_t) {
    throw Exception<std::logic_error>(TS_EXCEPTION_TEXT("Logic Error : LControl::PerformEdit must be overridden",
                                                        "TS::LControl::PerformEdit",
                                                        "tsframework\\include\\../ControlBase/Control", 582));
}

}  // namespace TS
