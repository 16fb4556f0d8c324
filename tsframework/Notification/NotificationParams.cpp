/*
 * Defines the Create functions of the event payloads. Each one runs new on its class, so the
 * pooled classes draw memory from their own ReuseAllocator through the class's operator new, while
 * LKeyParam comes from the heap. The caller gets the object in a counted pointer.
 */
#include "Notification/NotificationParams.h"

namespace TS {

namespace {

// The pools exist before the program starts and go at exit.
[[maybe_unused]] const bool s_PoolsReady =
    (GetReusePool<LPointWithModifiersParam>(), GetReusePool<LMouseButtonParam>(), GetReusePool<LMouseWheelParam>(),
     GetReusePool<LConditionsParam>(), GetReusePool<LValueParam>(), GetReusePool<LMenuActivationParam>(), true);

}  // namespace

// Returned as a const counted pointer, so receivers can read the payload but not change it.
ConstRCPtr<LPointWithModifiersParam> LPointWithModifiersParam::Create(const PointT<long>& point, int32_t modifiers) {
    return ConstRCPtr<LPointWithModifiersParam>(new LPointWithModifiersParam(point, modifiers));
}

ConstRCPtr<LMouseButtonParam> LMouseButtonParam::Create(int32_t button, const PointT<long>& point, int32_t modifiers,
                                                        bool doubleClick, int32_t pressedButtons) {
    return ConstRCPtr<LMouseButtonParam>(new LMouseButtonParam(button, point, modifiers, doubleClick, pressedButtons));
}

ConstRCPtr<LMouseWheelParam> LMouseWheelParam::Create(const PointT<long>& point, int32_t modifiers, int32_t direction) {
    return ConstRCPtr<LMouseWheelParam>(new LMouseWheelParam(point, modifiers, direction));
}

// Returned as a mutable pointer, unlike the others, so key routing can append to m_Controls.
RCPtr<LKeyParam> LKeyParam::Create(int32_t keyCode, int32_t flags, bool first, bool second) {
    return RCPtr<LKeyParam>(new LKeyParam(keyCode, flags, first, second));
}

ConstRCPtr<LConditionsParam> LConditionsParam::Create(int32_t previousConditions, int32_t newConditions,
                                                      const PointT<double>& pointer) {
    return ConstRCPtr<LConditionsParam>(new LConditionsParam(previousConditions, newConditions, pointer));
}

ConstRCPtr<LValueParam> LValueParam::Create(double normalizedValue, double scaledValue) {
    return ConstRCPtr<LValueParam>(new LValueParam(normalizedValue, scaledValue));
}

}  // namespace TS
