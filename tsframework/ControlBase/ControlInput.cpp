// Pointer input and mouse capture: a press focuses the control and takes the
// capture, moves past the drag threshold turn the press into a drag, a release over
// the control clicks, and wheel turns climb until a control uses them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ControlBase/Control.h"
#include "ControlBase/ControlInputState.h"

namespace TS {
namespace {

// Limited clamps each operand of the press-point sum to ±2^52, a range in which a double holds
// every integer exactly.
constexpr double kCoordinateLimit = 4503599627370496.0;  // 2^52

// Buttons are single bits. OnMouseDown routes 1 to the left hook, 2 to the middle and 4 to the
// right, and BeginMouseCapture tests the same bit against GetMouseButtons, so a combination such
// as 3 is refused.
bool IsButton(int32_t button) {
    return button == 1 || button == 2 || button == 4;
}

// Example: 1e20 becomes 2^52, -1e20 becomes -2^52, and 7 stays 7.
double Limited(double v) {
    return v < -kCoordinateLimit ? -kCoordinateLimit : (v > kCoordinateLimit ? kCoordinateLimit : v);
}

}  // namespace

// A negative value returns E_INVALIDARG and keeps the old threshold. With 0, BeginMouseCapture
// turns a press into a drag at once. With 1, OnMouseMove needs the larger of the x and y
// differences to reach 1.
TSRESULT LControl::SetDragThreshold(int32_t threshold) {
    if (threshold < 0)
        return E_INVALIDARG;
    m_DragThreshold = threshold;
    return S_OK;
}

// OnMouseUp reads the hover flag: a release is a click only while m_PointerOver is set.
TSRESULT LControl::OnMouseEnter() {
    m_PointerOver = true;
    UpdateConditions();
    return S_OK;
}

TSRESULT LControl::OnMouseLeave() {
    m_PointerOver = false;
    UpdateConditions();
    return S_OK;
}

// Handles one button going down. Null events and values other than 1, 2 or 4 are refused. Only
// when no capture is held yet does it check input, move focus and, after the hook and the
// NID_MOUSE_DOWN notification, take the capture. A second button pressed during a capture runs its
// hook and notification but sets no press flag, so the press state stays tied to the first button.
TSRESULT LControl::OnMouseDown(const ConstRCPtr<LMouseButtonParam>& event) {
    if (!event || !IsButton(event->m_Button))
        return E_INVALIDARG;
    // The counted reference lives until return, keeping this control alive while hooks and
    // notification handlers run.
    const RCPtr<LControl> self = Hold();
    // The capture state is read before any hook runs, so the focus and capture steps below follow
    // the state at the moment of the press.
    const bool hadCapture = m_Captured;
    if (!hadCapture) {
        // A control that is hidden or disabled, itself or through an ancestor, returns 1 here: it
        // gets no focus, no hook and no notification.
        if (!TakesInput(*this))
            return 1;
        // A focusable control takes focus itself when FocusRequestStaysHere agrees; otherwise the
        // parent is asked to focus on this control's behalf.
        if (!m_NotFocusable && FocusRequestStaysHere())
            SetFocus(true);
        else if (m_Parent)
            m_Parent->RequestFocus(self);
    }
    // IsButton has already passed, so the default case is button 4.
    switch (event->m_Button) {
        case 1:
            OnLeftMouseDown(event);
            break;
        case 2:
            OnMiddleMouseDown(event);
            break;
        default:
            OnRightMouseDown(event);
            break;
    }
    RaiseNotification(L"NID_MOUSE_DOWN", ConstRCPtr<LRefCountedObject>(event));
    // The capture comes last. BeginMouseCapture records the press point and sets this button's
    // pressed flag.
    if (!hadCapture)
        BeginMouseCapture(event->m_Button, event->m_X, event->m_Y);
    return S_OK;
}

// While a press has not yet become a drag, this measures how far the pointer has moved from the
// press point and, at the threshold, turns the press into a drag. Then it runs the move hook and
// notifies. For a left drag with a nonzero drag mode, it also feeds OnDragMove.
TSRESULT LControl::OnMouseMove(const ConstRCPtr<LPointWithModifiersParam>& event) {
    if (!event)
        return E_INVALIDARG;
    const RCPtr<LControl> self = Hold();
    if (m_LeftPressed || m_MiddlePressed || m_RightPressed) {
        // m_PressPoint is stored in the parent's frame (press plus m_Rect origin). Subtracting the
        // current m_Rect origin gives the press in this control's coordinates.
        const int32_t pressX = ClampedRound(m_PressPoint.m_X - m_Rect.m_X);
        const int32_t pressY = ClampedRound(m_PressPoint.m_Y - m_Rect.m_Y);
        // The distance is the larger of the x and y differences, taken in 64 bits so the
        // subtraction cannot overflow. Example: press at 20,20 and move to 21,25 give max(1, 5) =
        // 5.
        const int64_t distance = std::max(std::llabs(static_cast<int64_t>(event->m_X) - pressX),
                                          std::llabs(static_cast<int64_t>(event->m_Y) - pressY));
        // The nested move below runs while the pressed flag is still set and no dragging flag is.
        // Its distance is 0, so with a positive threshold it only runs the hook and notification
        // at the press point, without recursing again.
        if (distance >= m_DragThreshold) {
            // The drag starts where the button went down.
            OnMouseMove(LPointWithModifiersParam::Create({pressX, pressY}, event->m_Modifiers));
            // Left is checked before middle and right. Only the press that starts a capture sets a
            // flag, and EndMouseCapture clears them all.
            bool* const dragging =
                m_LeftPressed ? &m_LeftDragging : (m_MiddlePressed ? &m_MiddleDragging : &m_RightDragging);
            *dragging = true;
            // With every pressed flag clear, later moves skip the threshold test until the next
            // capture.
            m_LeftPressed = m_MiddlePressed = m_RightPressed = false;
            UpdateConditions();
        }
    }
    OnMouseMoveHook(event);
    RaiseNotification(L"NID_MOUSE_MOVE", ConstRCPtr<LRefCountedObject>(event));
    // Only left drags reach OnDragMove. BeginMouseCapture resets the drag mode to 0 on each left
    // press.
    if (m_LeftDragging && m_DragMode != 0)
        OnDragMove(event);
    return S_OK;
}

// Runs the release hook for the button, then decides on a click from the state that button left
// behind. The click needs the pointer over the control and either a press still under the
// threshold, or a drag with drag mode 0. The capture ends only when no buttons remain down, and
// the click comes after that.
TSRESULT LControl::OnMouseUp(const ConstRCPtr<LMouseButtonParam>& event) {
    if (!event || !IsButton(event->m_Button))
        return E_INVALIDARG;
    const RCPtr<LControl> self = Hold();
    // An uncaptured control still handles a release while it can take input.
    if (!m_Captured && !TakesInput(*this))
        return 1;
    bool pressed = false;
    bool dragging = false;
    switch (event->m_Button) {
        case 1:
            OnLeftMouseUp(event);
            // The flags are read after the hook, so a hook that changes them changes the click
            // outcome.
            pressed = m_LeftPressed;
            dragging = m_LeftDragging;
            break;
        case 2:
            OnMiddleMouseUp(event);
            pressed = m_MiddlePressed;
            dragging = m_MiddleDragging;
            break;
        default:
            OnRightMouseUp(event);
            pressed = m_RightPressed;
            dragging = m_RightDragging;
            break;
    }
    // Example: with threshold 1, a press at 20 and a release at 21 leave m_LeftDragging set. With
    // drag mode 0 that is a click; with drag mode 3 it is not. A release at 300, off the control,
    // never clicks.
    const bool click = m_PointerOver && (pressed || (dragging && m_DragMode == 0));
    RaiseNotification(L"NID_MOUSE_UP", ConstRCPtr<LRefCountedObject>(event));
    // m_PressedButtons holds the buttons still down after this release. After a right release with
    // the left button held, the capture stays.
    if (m_Captured && event->m_PressedButtons == 0)
        EndMouseCapture();
    // The click was decided before EndMouseCapture cleared the flags. The enabled check runs now,
    // after the hooks and the notification.
    if (click && IsEnabledInTree(*this))
        OnClick(event);
    return S_OK;
}

// Takes the capture for one button, or with button 0 without any press state. It returns 1 when
// already captured, when the control cannot take input, or when the button is not down in the root
// window. The press point is stored in the parent's frame for OnMouseMove's threshold test.
TSRESULT LControl::BeginMouseCapture(int32_t button, int32_t x, int32_t y) {
    if (m_Captured || !TakesInput(*this))
        return 1;
    const RCPtr<LControl> self = Hold();
    IRootWindowServices* rootWindow = GetRootWindow();
    if (button != 0) {
        // GetMouseButtons is a mask of the buttons down now, so a button already released is not
        // captured.
        if (!IsButton(button) || rootWindow == nullptr || (rootWindow->GetMouseButtons() & button) == 0)
            return 1;
        // Example: a press at local 10,10 on a control whose rectangle starts at 200,50 stores
        // 210,60.
        m_PressPoint = {Limited(x) + Limited(m_Rect.m_X), Limited(y) + Limited(m_Rect.m_Y)};
    }
    m_Captured = true;
    // m_Captured is set even without a root window, so EndMouseCapture can still undo it.
    if (rootWindow != nullptr)
        rootWindow->SetCaptureControl(self);
    bool* pressed = nullptr;
    bool* dragging = nullptr;
    if (button == 1) {
        pressed = &m_LeftPressed;
        dragging = &m_LeftDragging;
        // Each left press starts with drag mode 0. A subclass can choose a mode from the condition
        // change raised just below, as the test's Dragger does.
        m_DragMode = 0;
    } else if (button == 2) {
        pressed = &m_MiddlePressed;
        dragging = &m_MiddleDragging;
    } else if (button == 4) {
        pressed = &m_RightPressed;
        dragging = &m_RightDragging;
    }
    if (pressed != nullptr)
        *pressed = true;
    UpdateConditions();
    // With threshold 0 the press becomes a drag without any move. m_Captured is checked again
    // because the condition handlers just run may have ended the capture.
    if (m_DragThreshold == 0 && pressed != nullptr && m_Captured) {
        *pressed = false;
        *dragging = true;
        UpdateConditions();
        // The first drag move is at the press point in the control's coordinates, with no
        // modifiers.
        if (m_LeftDragging && m_DragMode != 0)
            OnDragMove(LPointWithModifiersParam::Create({x, y}, 0));
    }
    return S_OK;
}

// Clears the press and drag flags of every button, not only the one that started the capture, and
// releases the root window's capture. Without a capture it returns 1 and changes nothing.
TSRESULT LControl::EndMouseCapture() {
    if (!m_Captured)
        return 1;
    const RCPtr<LControl> self = Hold();
    m_Captured = false;
    m_LeftPressed = m_MiddlePressed = m_RightPressed = false;
    m_LeftDragging = m_MiddleDragging = m_RightDragging = false;
    if (IRootWindowServices* rootWindow = GetRootWindow())
        rootWindow->ClearCaptureControl();
    UpdateConditions();
    return S_OK;
}

// --- the wheel

TSRESULT LControl::HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>&) {
    // 1 means the turn was not used, so OnMouseWheel passes it on. Any other result stops the
    // search and is returned.
    return 1;
}

TSRESULT LControl::HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>&) {
    return 1;
}

// Routes a wheel turn upward from this control: each control is asked in turn, and the first
// result other than 1 is returned. Normally the next one asked is the parent. When a control is
// not clipped to its parent, or its parent is not clipped, the next one is whatever the hit test
// finds under the pointer with every control passed over this way excluded. It returns 1 when no
// control uses the turn.
TSRESULT LControl::OnMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    // A null event returns -1, unlike the E_INVALIDARG of the button handlers.
    if (!event)
        return -1;
    // Directions 0 and 1 go to HandleMouseWheel, all others to HandleMouseHWheel.
    const bool vertical = event->m_Direction == 0 || event->m_Direction == 1;
    std::vector<RCPtr<LControl>> asked;
    std::vector<RCPtr<LControl>> tried;
    auto wasAsked = [&](const LControl* control) {
        for (const RCPtr<LControl>& c : asked)
            if (c.Get() == control)
                return true;
        return false;
    };
    RCPtr<LControl> current(this);
    // The loop ends at a null control or at one already asked, since a hit test can land back on a
    // control asked earlier.
    while (current && !wasAsked(current.Get())) {
        asked.push_back(current);
        const TSRESULT result = vertical ? current->HandleMouseWheel(event) : current->HandleMouseHWheel(event);
        if (result != 1)
            return result;
        LControl* parent = current->m_Parent.Get();
        // Example from the tests: a turn at 205,25 on a step in a bar asks step, then bar by
        // parent. The bar's parent list is unclipped, so a hit test without bar finds list. The
        // list is unclipped, so a hit test without bar and list finds host, then under and root
        // follow by parent.
        if (!current->GetClipToParent() || (parent != nullptr && !parent->GetClipToParent())) {
            // What lies under the pointer once the unclipped controls are passed over.
            tried.push_back(current);
            // tried keeps growing across the loop, so each later hit test still skips every
            // control passed over so far.
            IRootWindowServices* rootWindow = GetRootWindow();
            RCPtr<LControl> found;
            if (rootWindow != nullptr) {
                // The exclusion flags are set only for this one hit test and cleared right after
                // it.
                for (const RCPtr<LControl>& c : tried)
                    c->m_ExcludedFromHitTest = true;
                PointT<long> local{0, 0};
                found = rootWindow->HitTestPoint({event->m_X, event->m_Y}, true, local);
                for (const RCPtr<LControl>& c : tried)
                    c->m_ExcludedFromHitTest = false;
            }
            // With no root window, or nothing hit, found stays null and the loop ends with 1.
            current = found;
        } else {
            // A null parent ends the loop.
            current = RCPtr<LControl>(parent);
        }
    }
    return 1;
}

TSRESULT LControl::OnMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    // Horizontal turns share the same routing. OnMouseWheel reads the direction in the event to
    // pick HandleMouseHWheel.
    return OnMouseWheel(event);
}

// --- hooks and clicks

TSRESULT LControl::OnLeftMouseDown(const ConstRCPtr<LMouseButtonParam>&) {
    // The default hooks do nothing. OnMouseDown and OnMouseUp ignore their results.
    return S_OK;
}

TSRESULT LControl::OnLeftMouseUp(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnMiddleMouseDown(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnMiddleMouseUp(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnRightMouseDown(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnRightMouseUp(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>&) {
    return S_OK;
}

// Any button other than 1, 2 or 4 returns E_INVALIDARG, for example 8.
TSRESULT LControl::OnClick(const ConstRCPtr<LMouseButtonParam>& event) {
    if (!event)
        return E_INVALIDARG;
    switch (event->m_Button) {
        case 1:
            return OnLeftClick(event);
        case 2:
            return OnMiddleClick(event);
        case 4:
            return OnRightClick(event);
        default:
            return E_INVALIDARG;
    }
}

TSRESULT LControl::OnLeftClick(const ConstRCPtr<LMouseButtonParam>& event) {
    // The action runs before the notification, so listeners see what it changed.
    LeftClickAction(event);
    RaiseNotification(L"NID_LEFT_CLICK", ConstRCPtr<LRefCountedObject>(event));
    return S_OK;
}

TSRESULT LControl::OnMiddleClick(const ConstRCPtr<LMouseButtonParam>& event) {
    MiddleClickAction(event);
    RaiseNotification(L"NID_MIDDLE_CLICK", ConstRCPtr<LRefCountedObject>(event));
    return S_OK;
}

TSRESULT LControl::OnRightClick(const ConstRCPtr<LMouseButtonParam>& event) {
    // The context menu is looked up only after the action and the notification have run.
    const RCPtr<LControl> self = Hold();
    RightClickAction(event);
    RaiseNotification(L"NID_RIGHT_CLICK", ConstRCPtr<LRefCountedObject>(event));
    RCPtr<LMenuDescriptor> menu = GetContextMenu();
    if (menu)
        ShowContextMenu(menu);
    return S_OK;
}

TSRESULT LControl::LeftClickAction(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::MiddleClickAction(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::RightClickAction(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

}  // namespace TS
