#include "Controls/FileDropper/FileDropper.h"

#include "ControlBase/ConditionChanges.h"

namespace TS {

LFileDropper::LFileDropper(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name) {}

LFileDropper::~LFileDropper() = default;

TSRESULT LFileDropper::EndDrag() {
    const TSRESULT result = LControl::EndDrag();
    // Hidden at once, detached at the next idle step.
    if (LControl* parent = GetParent())
        RCPtr<LControl>(parent)->RemoveChildDeferred(RCPtr<LControl>(this));
    return result;
}

TSRESULT LFileDropper::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LControl::OnConditionsChanged(conditions);
    if (conditions && CameOn(*conditions, ConditionLeftPressed)) {
        // Set before the press is classified, so that the press itself starts the drag.
        SetDragMode(1, 3);
        SetDragThreshold(0);
    }
    return result;
}

TSRESULT LFileDropper::PostInitialize() {
    SetNotFocusable(true);
    SetVisible(true);
    return S_OK;
}

}  // namespace TS
