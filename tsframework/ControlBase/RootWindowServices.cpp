/*
 * Default bodies for the root window services' optional queries: each reports nothing there, a
 * null control or receiver, and the hit test also sets the local point to (0, 0).
 */
#include "ControlBase/RootWindowServices.h"

#include "ControlBase/Control.h"

namespace TS {

RCPtr<LControl> IRootWindowServices::GetFocusHolder() {
    return RCPtr<LControl>();
}

const RCPtr<LControl>& IRootWindowServices::GetPreviouslyFocusedControl() const {
    static const RCPtr<LControl> none;
    return none;
}

RCPtr<LNotificationReceiver> IRootWindowServices::GetHotKeyReceiver() {
    return RCPtr<LNotificationReceiver>();
}

RCPtr<LControl> IRootWindowServices::HitTestPoint(const PointT<long>&, bool, PointT<long>& local) {
    local = {0, 0};
    return RCPtr<LControl>();
}

}  // namespace TS
