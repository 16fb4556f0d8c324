// A control's condition bits and their announcement: the hook, the notifications
// through the control's own distributor, the cursor, drags starting and ending, the
// pointer re-test and the children whose enabled and visible bits follow. Also the
// focus states that the focus logic reads.
#include "ControlBase/Control.h"

namespace TS {
namespace {

// The per-bit notifications, in the order they are raised.
struct BitNotification {
    // One or more condition bits. An entry fires when any of its bits changed, so pressing and
    // dragging share one drag notification.
    uint32_t m_Bits;
    const wchar_t* m_Name;
};
// Raised in this order, after the general NID_CONDITION_CHANGE.
constexpr BitNotification kBitNotifications[] = {
    {ConditionHasFocus, L"NID_HAS_FOCUS_CONDITION_CHANGE"},
    {ConditionContainsFocus, L"NID_CONTAINS_FOCUS_CONDITION_CHANGE"},
    {ConditionHover, L"NID_HOVER_CONDITION_CHANGE"},
    {ConditionCaptured, L"NID_CAPTURE_CONDITION_CHANGE"},
    {ConditionLeftPressed | ConditionLeftDragging, L"NID_LEFT_DRAG_CONDITION_CHANGE"},
    {ConditionMiddlePressed | ConditionMiddleDragging, L"NID_MIDDLE_DRAG_CONDITION_CHANGE"},
    {ConditionRightPressed | ConditionRightDragging, L"NID_RIGHT_DRAG_CONDITION_CHANGE"},
    {ConditionEnabled, L"NID_ENABLED_CONDITION_CHANGE"},
    {ConditionVisible, L"NID_VISIBLITY_CONDITION_CHANGE"},
};

}  // namespace

// The ten flags fill bits 0 to 9 in array order. Enabled needs this control's layout and every
// enabled ancestor. Forced hover sets the hover bit without the pointer being over the control.
uint32_t LControl::GetConditions() const {
    const bool flags[] = {m_HasFocus,      m_ContainsFocus, m_PointerOver,  m_Captured,       m_LeftPressed,
                          m_MiddlePressed, m_RightPressed,  m_LeftDragging, m_MiddleDragging, m_RightDragging};
    uint32_t bits = 0;
    for (uint32_t i = 0; i < sizeof flags / sizeof flags[0]; ++i)
        if (flags[i])
            bits |= 1u << i;
    if (Layout().m_IsEnabled && (!m_Parent || m_Parent->IsEnabled(true)))
        bits |= ConditionEnabled;
    if (IsVisible(true))
        bits |= ConditionVisible;
    if (m_PointerOver || m_ForcedHover)
        bits |= ConditionHover;
    return bits;
}

// Compares against the last announced bits, which are kept in the shared parameter object. That
// object is reused and overwritten on each change, not copied. The order is: cursor, drag end,
// hook, general and per-bit notifications, drag start, hover re-test, children.
void LControl::UpdateConditions() {
    const uint32_t bits = GetConditions();
    if (bits == static_cast<uint32_t>(m_ConditionsParam->m_NewConditions))
        return;
    const RCPtr<LControl> self = Hold();  // handlers may let go of it
    const RCPtr<LConditionsParam> parameter = m_ConditionsParam;
    const uint32_t previous = static_cast<uint32_t>(parameter->m_NewConditions);
    parameter->m_PreviousConditions = static_cast<int32_t>(previous);
    parameter->m_NewConditions = static_cast<int32_t>(bits);
    parameter->m_PointerX = m_PressPoint.m_X;
    parameter->m_PointerY = m_PressPoint.m_Y;
    const uint32_t changed = previous ^ bits;
    // Example: a bit set in previous but clear in bits makes became(bit, false) true and
    // became(bit, true) false.
    auto became = [&](uint32_t bit, bool set) { return (changed & bit) != 0 && ((bits & bit) != 0) == set; };

    // The cursor is handled only when the control has its own cursor. Entering without capture
    // applies it and saves the old one. Leaving without capture, or losing capture while outside,
    // restores the saved cursor.
    if (m_Cursor != 0) {
        if (became(ConditionPointerOver, true) && !m_Captured) {
            m_SavedCursor = ApplyCursor();
        } else if ((became(ConditionPointerOver, false) && !m_Captured) ||
                   (became(ConditionCaptured, false) && !m_PointerOver)) {
            if (IRootWindowServices* rootWindow = GetRootWindow())
                rootWindow->SetControlCursor(m_SavedCursor);
        }
    }
    // EndDrag runs before the hook and notifications, and BeginDrag after them. Handlers therefore
    // see an ended drag already torn down and a starting drag not yet set up.
    if (m_DragMode != 0 && became(ConditionLeftDragging, false))
        EndDrag();
    OnConditionsChanged(parameter);
    const ConstRCPtr<LRefCountedObject> payload(parameter.Get());
    RaiseNotification(L"NID_CONDITION_CHANGE", payload);
    for (const BitNotification& entry : kBitNotifications)
        if ((changed & entry.m_Bits) != 0)
            RaiseNotification(entry.m_Name, payload);
    if (m_DragMode != 0 && became(ConditionLeftDragging, true))
        BeginDrag();

    // When the control turns invisible under the pointer, or loses capture while the pointer is
    // outside, the pointer is re-tested so another control can take the hover.
    if ((m_PointerOver && (changed & ConditionVisible) != 0 && !IsVisible(true) && !m_Captured) ||
        (became(ConditionCaptured, false) && !m_PointerOver))
        RetestHover();
    // Children's enabled and visible bits depend on this control's, so only changes to those two
    // cascade down.
    if ((changed & (ConditionEnabled | ConditionVisible)) != 0)
        for (uint32_t i = m_ChildList.GetCount(); i-- > 0;)
            RCPtr<LControl>(m_ChildList.GetAt(i, OrderRaw))->UpdateConditions();
}

TSRESULT LControl::OnConditionsChanged(const RCPtr<LConditionsParam>&) {
    return S_OK;
}

void LControl::SetForcedHover(bool hover) {
    if (hover == m_ForcedHover)
        return;
    m_ForcedHover = hover;
    UpdateConditions();
}

void LControl::RetestHover() const {
    if (IRootWindowServices* rootWindow = GetRootWindow())
        rootWindow->UpdateHoverAtCursor();
}

// The walk stops at the first focus scope. A not-focusable flag on the scope itself still counts,
// because it is checked first.
bool LControl::IsNotFocusable(bool alongChain) const {
    if (!alongChain)
        return m_NotFocusable;
    for (const LControl* c = this; c != nullptr; c = c->m_Parent.Get()) {
        if (c->m_NotFocusable)
            return true;
        if (c->m_FocusScope)
            return false;
    }
    return false;
}

// A control with a focusable descendant gives focus way to it. A focus scope ignores not-focusable
// ancestors.
bool LControl::CanTakeFocus() const {
    if (!IsVisible(true) || !Layout().m_IsEnabled || (m_Parent && !m_Parent->IsEnabled(true)))
        return false;
    if (m_NotFocusable || HasFocusableDescendant())
        return false;
    return !m_Parent || m_FocusScope || !m_Parent->IsNotFocusable(true);
}

// Recursive together with CanTakeFocus. A hidden, disabled or not-focusable control hides its
// whole subtree from focus.
bool LControl::HasFocusableDescendant() const {
    if (!IsVisible(true) || !IsEnabled(true) || m_NotFocusable)
        return false;
    for (uint32_t i = m_ChildList.GetCount(); i-- > 0;) {
        const RCPtr<LControl>& child = m_ChildList.GetAt(i, OrderRaw);
        if (child->CanTakeFocus() || child->HasFocusableDescendant())
            return true;
    }
    return false;
}

}  // namespace TS
