// Dragging controls: within the parent's view with auto-scroll at its edges (mode 3)
// or freely over the window onto a drop target (mode 1); the timed auto-scroll runs
// at idle time on the application clock.
#include <cmath>
#include <vector>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/Control.h"
#include "ControlBase/ControlInputState.h"

namespace TS {
namespace {

// Moves a control with the pointer in two drag modes. Mode 3 keeps it inside its parent's visible
// content and auto-scrolls the parent when the pointer nears an edge; mode 1 unclips and docks the
// control, finds a drop target under the pointer and auto-scrolls that target. BeginDrag records
// the start state, OnDragMove turns each move into new absolute positions and scroll requests, and
// EndDrag restores clip and docking and delivers the drop. Each active auto-scroll axis holds one
// idle request, and StepAutoScroll advances it and replays a drag move.
constexpr double kCoordinateLimit = 4503599627370496.0;  // 2^52
constexpr double kEdge = 30.0;                           // the auto-scroll zone along an edge
// Auto-scroll speed per unit of depth into an edge zone; at depth 0 the speed is already 15.
constexpr double kSpeedPerUnit = 15.0;

double Limited(double v) {
    return v < -kCoordinateLimit ? -kCoordinateLimit : (v > kCoordinateLimit ? kCoordinateLimit : v);
}

double Clamp(double v, double low, double high) {
    return v < low ? low : (v > high ? high : v);
}

// One axis' position rule replaced, the other rules kept.
void SetAxisPosition(LControl& control, int axis, const PositionRule& position) {
    // Reads both axes' rules and writes all four back with only the given axis changed; a control
    // without a layout record is left alone.
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    if (!layout)
        return;
    PositionRule positions[2];
    SizeRule sizes[2];
    layout->GetAxisRules(0, positions[0], sizes[0]);
    layout->GetAxisRules(1, positions[1], sizes[1]);
    positions[axis] = position;
    control.SetLayoutRules(positions[0], sizes[0], positions[1], sizes[1]);
}

PositionRule AxisPosition(const LControl& control, int axis) {
    PositionRule position;
    SizeRule size;
    // Without a layout record, a default-constructed rule is returned.
    if (control.GetLayout())
        control.GetLayout()->GetAxisRules(axis, position, size);
    return position;
}

}  // namespace

// Only stored here. In OnDragMove bit 1 and bit 2 of axes enable moving along x and y, and in mode
// 3 any bit of 0xd permits parent auto-scroll on x and any bit of 0x32 on y.
TSRESULT LControl::SetDragMode(int32_t mode, int32_t axes) {
    m_DragMode = mode;
    m_DragAxes = axes;
    return S_OK;
}

TSRESULT LControl::ApplyDragDelta() {
    // Rebases the drag: the press point moves by the last delta, and the current size, parent
    // scroll offset and absolute layout values become the new start, so later deltas are measured
    // from here.
    m_PressPoint = {m_PressPoint.m_X + m_LastDelta.m_X, m_PressPoint.m_Y + m_LastDelta.m_Y};
    m_DragStartSize = {m_Rect.m_Width, m_Rect.m_Height};
    m_DragStartScrollOffset = m_Parent ? m_Parent->GetScrollOffset() : PointT<double>{0, 0};
    if (m_Layout) {
        m_DragStartLayout[0] = m_Layout->m_XPositionAbs;
        m_DragStartLayout[1] = m_Layout->m_YPositionAbs;
        m_DragStartLayout[2] = m_Layout->m_XSizeAbs;
        m_DragStartLayout[3] = m_Layout->m_YSizeAbs;
    }
    return S_OK;
}

TSRESULT LControl::BeginDrag() {
    // Returns 1 unless a left-button drag is under way.
    if (!m_LeftDragging)
        return 1;
    const RCPtr<LControl> self = Hold();
    m_DragStartSize = {m_Rect.m_Width, m_Rect.m_Height};
    m_DragStartScrollOffset = m_Parent ? m_Parent->GetScrollOffset() : PointT<double>{0, 0};
    // Mode 1 lifts the control out of its parent's clip, remembering the old clip state and which
    // axes were docked, so EndDrag can undo both.
    if (m_DragMode == 1) {
        m_DropTarget = RCPtr<LControl>();
        m_WasUnclipped = !GetClipToParent();
        SetClipToParent(false);
        for (int axis = 0; axis < 2; ++axis) {
            PositionRule position = AxisPosition(*this, axis);
            (axis == 0 ? m_XWasDocked : m_YWasDocked) = position.m_Docked;
            if (!position.m_Docked) {
                // Floats where it is on the screen, whatever the parent scrolls.
                position.m_Docked = true;
                // Example: at x 120 in content with the parent scrolled by 40, the docked position
                // is 80, which stays put as the parent scrolls.
                position.m_Abs = (axis == 0 ? m_Rect.m_X : m_Rect.m_Y) - m_DragStartScrollOffset.Coord(axis);
                SetAxisPosition(*this, axis, position);
            }
        }
    }
    // With a zero delta, ApplyDragDelta only records the start state.
    m_LastDelta = {0, 0};
    ApplyDragDelta();
    return S_OK;
}

TSRESULT LControl::OnDragMove(const ConstRCPtr<LPointWithModifiersParam>& event) {
    if (!event)
        return E_INVALIDARG;
    const RCPtr<LControl> self = Hold();
    m_InDragMove = true;
    // Pointer coordinates are limited to plus or minus 2^52 first; pointer is the same point in
    // root-window coordinates for hit testing.
    const double px = Limited(event->m_X);
    const double py = Limited(event->m_Y);
    const PointT<double> origin = GetPositionInRootWindow();
    const PointT<double> pointer{origin.m_X + px, origin.m_Y + py};
    // d is how far the control's origin must move to keep the pressed point under the pointer.
    double d[2] = {m_Rect.m_X + px - m_PressPoint.m_X, m_Rect.m_Y + py - m_PressPoint.m_Y};
    int32_t direction[2] = {0, 0};
    double distance[2] = {0, 0};
    const RCPtr<LControl> parent = m_Parent;

    if (m_DragMode != 1 && parent) {
        const PointT<double> scroll = parent->GetScrollOffset();
        const RectT<double> viewport = parent->GetViewportRect();
        // The parent's visible area in content coordinates; GetDragRange may narrow range, and the
        // base leaves it equal to the view.
        const RectT<double> view{viewport.m_X + scroll.m_X, viewport.m_Y + scroll.m_Y, viewport.m_Width,
                                 viewport.m_Height};
        RectT<double> range = view;
        GetDragRange(range);
        if (m_DragMode == 3) {
            const double content[2] = {m_Rect.m_X + px, m_Rect.m_Y + py};
            for (int axis = 0; axis < 2; ++axis) {
                const double v = axis == 0 ? view.m_X : view.m_Y;
                const double w = axis == 0 ? view.m_Width : view.m_Height;
                const double r = axis == 0 ? range.m_X : range.m_Y;
                const double rw = axis == 0 ? range.m_Width : range.m_Height;
                const double press = m_PressPoint.Coord(axis);
                const bool allowed = (m_DragAxes & (axis == 0 ? 0xd : 0x32)) != 0;
                // The half of the view the pointer is in decides which edge is tested.
                if (content[axis] > v + w * 0.5) {
                    // The zone is 30 wide, shrunk by how far the drag range reaches past that view
                    // edge. Example: view and range 0 to 200 give margin 30; with press 10 the
                    // zone starts at d 160, so d 170 scrolls forward at distance 10.
                    const double margin = Clamp(std::trunc(v + w) - std::trunc(r + rw) + kEdge, 0, kEdge);
                    const double edge = (v + w - press) - margin;
                    if (d[axis] >= edge && allowed) {
                        direction[axis] = 1;
                        distance[axis] = d[axis] - edge;
                    }
                } else {
                    // Mirror image at the start edge: a range reaching 10 before the view leaves a
                    // zone 20 wide.
                    const double margin = Clamp(kEdge - std::trunc(std::trunc(v) - r), 0, kEdge);
                    const double edge = (v - press) + margin;
                    if (edge >= d[axis] && allowed) {
                        direction[axis] = -1;
                        distance[axis] = edge - d[axis];
                    }
                }
            }
        }
        for (int axis = 0; axis < 2; ++axis) {
            const double low = (axis == 0 ? range.m_X : range.m_Y) - m_PressPoint.Coord(axis);
            const double high = low + (axis == 0 ? range.m_Width : range.m_Height);
            // A delta outside the range is clamped, and that axis's auto-scroll is cancelled
            // because the control cannot go further.
            if (d[axis] < low || d[axis] > high) {
                d[axis] = Clamp(d[axis], low, high);
                direction[axis] = 0;
            }
        }
        // m_LastDelta changes only in this branch, so mode 1 and drags without a parent leave it
        // as it was.
        m_LastDelta = {d[0], d[1]};
    }

    // A docked position subtracts the parent's scroll change since the drag started, so scrolling
    // does not carry it away from the pointer.
    if (m_DragMode == 1 || m_DragMode == 3) {
        const PointT<double> scroll = parent ? parent->GetScrollOffset() : PointT<double>{0, 0};
        for (int axis = 0; axis < 2; ++axis) {
            if ((m_DragAxes & (1 << axis)) == 0)
                continue;
            PositionRule position = AxisPosition(*this, axis);
            double value = m_DragStartLayout[axis] + d[axis];
            if (position.m_Docked)
                value -= scroll.Coord(axis) - m_DragStartScrollOffset.Coord(axis);
            position.m_Abs = value;
            SetAxisPosition(*this, axis, position);
        }
    }

    // Auto-scroll goes to the parent, or in mode 1 to the current drop target, which may be none.
    LControl* host = parent.Get();
    if (m_DragMode == 1) {
        DecideDropTarget(pointer, direction, distance);
        host = m_DropTarget.Get();
    }
    if (host != nullptr)
        UpdateAutoScroll(host, direction, distance);

    OnDragMoved(event);
    m_InDragMove = false;
    return S_OK;
}

// Hit-tests the pointer with the dragged control excluded, then asks FindDropTarget for a control
// that accepts it. A change of target stops the old one's auto-scroll before OnDragLeave and sends
// OnDragEnter to the new one; the cursor shows whether a drop is possible. direction and distance
// are rewritten for the target's edge zones.
void LControl::DecideDropTarget(const PointT<double>& pointer, int32_t (&direction)[2], double (&distance)[2]) {
    const RCPtr<LControl> self = Hold();
    IRootWindowServices* rootWindow = GetRootWindow();
    if (rootWindow == nullptr)
        return;
    const PointT<long> rounded{ClampedRound(pointer.m_X), ClampedRound(pointer.m_Y)};
    PointT<long> local{0, 0};
    m_ExcludedFromHitTest = true;
    RCPtr<LControl> found = rootWindow->HitTestPoint(rounded, false, local);
    m_ExcludedFromHitTest = false;
    RCPtr<LControl> target = found ? found->FindDropTarget(self, pointer) : RCPtr<LControl>();
    // The hit test's local point is used unless the target differs from the control hit; then it
    // is recomputed from the target's root-window position.
    PointT<double> inTarget{static_cast<double>(local.m_X), static_cast<double>(local.m_Y)};
    if (target && target.Get() != found.Get()) {
        const PointT<double> targetOrigin = target->GetPositionInRootWindow();
        inTarget = {pointer.m_X - targetOrigin.m_X, pointer.m_Y - targetOrigin.m_Y};
    }
    if (target.Get() != m_DropTarget.Get()) {
        if (RCPtr<LControl> old = m_DropTarget) {
            old->StopAutoScroll(0);
            old->StopAutoScroll(1);
            old->OnDragLeave(self);
        }
        m_DropTarget = target;
        if (target) {
            rootWindow->SetCursorByName(L"UI_CURSOR_DROP_MOVE");
            target->OnDragEnter(self);
        }
    }
    if (!target) {
        rootWindow->SetCursorByName(L"UI_CURSOR_NO_DROP");
        return;
    }
    target->OnDragOver(self, pointer);
    const int32_t allowed = target->GetAutoScrollDirections(self);
    if (allowed == 0)
        return;
    const RectT<double> client = target->GetLookClientRect(-1);
    const PointT<double> scroll = target->GetScrollOffset();
    // The pointer in the target's content coordinates: scroll added, look client origin
    // subtracted.
    const double content[2] = {inTarget.m_X + scroll.m_X - client.m_X, inTarget.m_Y + scroll.m_Y - client.m_Y};
    const double size[2] = {client.m_Width, client.m_Height};
    // Bits of the target's allowed directions: 0x4 and 0x20 scroll toward the end of x and y, 0x8
    // and 0x10 toward the start.
    const int32_t towardEnd[2] = {0x4, 0x20};
    const int32_t towardStart[2] = {0x8, 0x10};
    for (int axis = 0; axis < 2; ++axis) {
        const double s = scroll.Coord(axis);
        // Example: client height 100 and scroll 0 put the end zone at 70 to 100; content y 85
        // gives direction 1 and distance 15 when 0x20 is allowed.
        if (content[axis] >= s + size[axis] - kEdge) {
            if ((allowed & towardEnd[axis]) != 0) {
                direction[axis] = 1;
                distance[axis] = content[axis] - (s + size[axis] - kEdge);
            }
        } else if (content[axis] <= s + kEdge && (allowed & towardStart[axis]) != 0) {
            direction[axis] = -1;
            distance[axis] = s + kEdge - content[axis];
        }
    }
}

// No direction on either axis stops both. Otherwise each axis with a direction starts or updates
// within the host's scroll range and the others stop; the dragged control goes in as target, so
// each step replays its drag move.
void LControl::UpdateAutoScroll(LControl* host, const int32_t (&direction)[2], const double (&distance)[2]) {
    RCPtr<LControl> keep(host);
    if (direction[0] == 0 && direction[1] == 0) {
        host->StopAutoScroll(0);
        host->StopAutoScroll(1);
        return;
    }
    const RectT<double> range = host->GetScrollRange();
    for (int axis = 0; axis < 2; ++axis) {
        if (direction[axis] == 0) {
            host->StopAutoScroll(axis);
            continue;
        }
        const double low = axis == 0 ? range.m_X : range.m_Y;
        const double high = low + (axis == 0 ? range.m_Width : range.m_Height);
        // Example: distance 10 toward the end gives speed 165, distance 0 toward the start gives
        // -15.
        host->StartAutoScroll(axis, (distance[axis] + 1) * kSpeedPerUnit * direction[axis], high, low, Hold());
    }
}

TSRESULT LControl::OnDragMoved(const ConstRCPtr<LPointWithModifiersParam>&) {
    return S_OK;
}

// Modes other than 1 only stop the parent's auto-scroll. Mode 1 restores the arrow cursor and clip
// state, turns axes docked only for the drag back into content positions, then calls Drop and
// OnDragLeave on any target.
TSRESULT LControl::EndDrag() {
    const RCPtr<LControl> self = Hold();
    const RCPtr<LControl> parent = m_Parent;
    if (m_DragMode != 1) {
        if (parent) {
            parent->StopAutoScroll(0);
            parent->StopAutoScroll(1);
        }
        return S_OK;
    }
    if (IRootWindowServices* rootWindow = GetRootWindow())
        rootWindow->SetCursorByName(L"UI_CURSOR_ARROW");
    if (!m_WasUnclipped)
        SetClipToParent(true);
    const PointT<double> scroll = parent ? parent->GetScrollOffset() : PointT<double>{0, 0};
    for (int axis = 0; axis < 2; ++axis) {
        if (axis == 0 ? m_XWasDocked : m_YWasDocked)
            continue;
        PositionRule position = AxisPosition(*this, axis);
        position.m_Docked = false;
        // Reverses BeginDrag's subtraction using the parent's scroll at the end of the drag.
        position.m_Abs += scroll.Coord(axis);
        SetAxisPosition(*this, axis, position);
    }
    if (RCPtr<LControl> target = m_DropTarget) {
        target->StopAutoScroll(0);
        target->StopAutoScroll(1);
        target->Drop(self);
        target->OnDragLeave(self);
        m_DropTarget = RCPtr<LControl>();
    }
    return S_OK;
}

// Walks from this control to one that accepts the drop: a clipped control passes the question to
// its parent, while an unclipped one is hit-tested through, with it, all earlier unclipped ones
// and the dragged control excluded. Null when nothing accepts, there is no root window or a
// control would be asked twice.
RCPtr<LControl> LControl::FindDropTarget(const RCPtr<LControl>& dragged, const PointT<double>& point) {
    IRootWindowServices* rootWindow = GetRootWindow();
    std::vector<RCPtr<LControl>> asked;
    std::vector<RCPtr<LControl>> tried;
    RCPtr<LControl> current(this);
    while (current) {
        // No control is asked twice: a clipped child of an unclipped control would
        // otherwise be found again and again.
        for (const RCPtr<LControl>& c : asked)
            if (c.Get() == current.Get())
                return RCPtr<LControl>();
        asked.push_back(current);
        if (current->CanAcceptDrop(dragged))
            return current;
        if (current->GetClipToParent()) {
            current = RCPtr<LControl>(current->m_Parent.Get());
            continue;
        }
        tried.push_back(current);
        if (rootWindow == nullptr)
            return RCPtr<LControl>();
        if (dragged)
            dragged->m_ExcludedFromHitTest = true;
        for (const RCPtr<LControl>& c : tried)
            c->m_ExcludedFromHitTest = true;
        PointT<long> local{0, 0};
        RCPtr<LControl> found =
            rootWindow->HitTestPoint({ClampedRound(point.m_X), ClampedRound(point.m_Y)}, true, local);
        for (const RCPtr<LControl>& c : tried)
            c->m_ExcludedFromHitTest = false;
        if (dragged)
            dragged->m_ExcludedFromHitTest = false;
        current = found;
    }
    return RCPtr<LControl>();
}

bool LControl::CanAcceptDrop(const RCPtr<LControl>&) {
    return false;
}

int32_t LControl::GetAutoScrollDirections(const RCPtr<LControl>&) {
    return 0;
}

RectT<double> LControl::GetScrollRange() {
    // Default scroll range is 0 to 2^52 on both axes.
    return {0, 0, kCoordinateLimit, kCoordinateLimit};
}

RectT<double> LControl::GetViewportRect() {
    // The viewport is the look client area placed at 0, 0.
    const RectT<double> client = GetLookClientRect(-1);
    return {0, 0, client.m_Width, client.m_Height};
}

TSRESULT LControl::GetDragRange(RectT<double>&) {
    return S_OK;
}

TSRESULT LControl::OnDragEnter(const RCPtr<LControl>&) {
    return S_OK;
}

TSRESULT LControl::OnDragOver(const RCPtr<LControl>&, const PointT<double>&) {
    return S_OK;
}

TSRESULT LControl::OnDragLeave(const RCPtr<LControl>&) {
    return S_OK;
}

TSRESULT LControl::Drop(const RCPtr<LControl>&) {
    return E_FAIL;
}

// --- timed auto-scroll

TSRESULT LControl::StartAutoScroll(int32_t axis, double speed, double upper, double lower,
                                   const RCPtr<LControl>& target) {
    // axis & 1 maps any axis number onto the two slots. An active axis is updated in place; only
    // starting an inactive one stamps the time and requests idle time.
    AutoScrollAxis& state = m_AutoScroll[axis & 1];
    state.m_Speed = speed;
    state.m_High = upper;
    state.m_Low = lower;
    state.m_Target = target;
    if (!state.m_Active) {
        state.m_Active = true;
        state.m_Time = Now();
        RequestIdle();
    }
    return S_OK;
}

TSRESULT LControl::StopAutoScroll(int32_t axis) {
    AutoScrollAxis& state = m_AutoScroll[axis & 1];
    // The target is always cleared; returning 1 for an axis already stopped means each idle
    // request is released once.
    state.m_Target = RCPtr<LControl>();
    if (!state.m_Active)
        return 1;
    state.m_Active = false;
    ReleaseIdleRequest();
    return S_OK;
}

void LControl::StepAutoScroll() {
    const RCPtr<LControl> self = Hold();
    for (int axis = 0; axis < 2; ++axis) {
        AutoScrollAxis& state = m_AutoScroll[axis];
        if (!state.m_Active)
            continue;
        const double now = Now();
        // Whole units scrolled since the stamped time. Example: speed 150 over 0.1 gives 15, and
        // the time advances by 15 / 150 = 0.1; while a slow speed yields a rounded step of 0, the
        // time is not moved and the fraction keeps accumulating.
        const int32_t step = ClampedRound((now - state.m_Time) * state.m_Speed);
        if (step != 0) {
            // The clock moves on only by what the whole units used, so that slow
            // speeds still add up to steps.
            state.m_Time += state.m_Speed != 0 ? step / state.m_Speed : 0;
            PointT<double> offset = GetScrollOffset();
            // The new offset is clamped to the low and high bounds given at start.
            const double moved = Clamp(offset.Coord(axis) + step, state.m_Low, state.m_High);
            (axis == 0 ? offset.m_X : offset.m_Y) = moved;
            SetScrollOffset(offset);
        }
        // With a target, the cursor position is turned into the target's local coordinates and
        // replayed as a drag move, so the dragged control follows the scrolling content.
        RCPtr<LControl> target = state.m_Target;
        IRootWindowServices* rootWindow = GetRootWindow();
        if (target && rootWindow != nullptr) {
            PointT<long> pointer{0, 0};
            rootWindow->GetCursorPos(pointer);
            const PointT<long> origin = target->GetPositionInRootWindow().Round();
            IControlServices* services = GetControlServices();
            target->OnDragMove(
                LPointWithModifiersParam::Create({pointer.m_X - origin.m_X, pointer.m_Y - origin.m_Y},
                                                 services != nullptr ? services->GetModifierFlags() : 0));
        }
    }
}

}  // namespace TS
