#pragma once
// What the range controls share: a point taken one level up the tree and absolute
// layout values along one axis.
#include "ControlBase/ConditionChanges.h"
#include "ControlBase/Control.h"

namespace TS {

// A point of the control's coordinates in its parent's: the control's origin added,
// less the parent's scroll offset, plus the origin of the parent's look client area.
inline PointT<double> ToParentCoordinates(const LControl& control, const PointT<double>& point) {
    PointT<double> out{point.m_X + control.GetRect().m_X, point.m_Y + control.GetRect().m_Y};
    if (const LControl* parent = control.GetParent()) {
        const RectT<double> client = parent->GetLookClientRect(-1);
        out.m_X += client.m_X - parent->GetScrollOffset().m_X;
        out.m_Y += client.m_Y - parent->GetScrollOffset().m_Y;
    }
    return out;
}

// The absolute position and/or size of the control's layout rules along the axis
// (0 x, 1 y); the control is laid out again.
inline void SetAxisAbsolute(LControl& control, int axis, const double* position, const double* size) {
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    if (!layout)
        return;
    PositionRule positionRule;
    SizeRule sizeRule;
    layout->GetAxisRules(axis, positionRule, sizeRule);
    if (position != nullptr)
        positionRule.m_Abs = *position;
    if (size != nullptr)
        sizeRule.m_Abs = *size;
    control.SetAxisPlacement(axis, positionRule, sizeRule);
}

}  // namespace TS
