#pragma once
// The rotary knob: a film strip of frame looks, one selected by the value (0..127,
// linear). The user turns it by dragging right or up, or, when radial angles are
// given, by pointing around its centre; arrow keys and the wheel step one unit.
#include <cstdint>

#include "ControlBase/Control.h"

namespace TS {

class LKnob : public LControl {
public:
    LKnob(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // During a drag the value is held back and applied when the drag ends.
    double SetValue(double value) override;
    TSRESULT OnValueChanged() override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>& event) override;
    TSRESULT HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) override;
    TSRESULT HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) override;
    TSRESULT HandleKey(const RCPtr<LKeyParam>& event) override;
    TSRESULT Initialize() override;
    TSRESULT PostInitialize() override;

protected:
    ~LKnob() override;

private:
    void LinearGesture(const PointT<long>& point);
    void RadialGesture(const PointT<long>& point);
    // The value moved by whole range units, through SetValue.
    void StepUnits(double units);
    // Every frame look gets the overlay look's bitmap, or loses its image.
    void ApplyOverlay(int32_t overlayLook, bool on);

    int32_t m_RadialMode;
    int32_t m_LinearFullRange;
    double m_RadialStartAngle;
    double m_RadialEndAngle;
    double m_FineAdjustMultiplier;
    uint32_t m_FrameCount;
    PointT<long> m_PreviousPoint;
    PointT<long> m_EarlierPoint;
    PointT<long> m_Center;
    double m_PendingValue;
    bool m_ApplyPendingOnRelease;
    int32_t m_FocusLook;
    int32_t m_DisabledLook;
    bool m_KeyHeld;
};

}  // namespace TS
