#pragma once
// A token the user picks up and drops with the framework's own drag and drop: a
// press starts moving the control with the pointer, and when the move ends it is
// handed to the drop target under the pointer, if any, and leaves its parent.
#include "ControlBase/Control.h"

namespace TS {

class LFileDropper : public LControl {
public:
    LFileDropper(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    TSRESULT EndDrag() override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT PostInitialize() override;

protected:
    ~LFileDropper() override;
};

}  // namespace TS
