// Keyboard focus and keys. Stand-in bodies: the focus goes to a control or to a
// focusable descendant along the raw order; keys are not routed further.
#include "ControlBase/Control.h"

namespace TS {

LControl* LControl::FindFocusHolder() {
    if (m_HasFocus)
        return this;
    for (uint32_t i = m_ChildList.GetCount(); i-- > 0;)
        if (LControl* holder = (m_ChildList.GetAt(i, OrderRaw))->FindFocusHolder())
            return holder;
    return nullptr;
}

TSRESULT LControl::SetFocus(bool forward) {
    if (HasFocusableDescendant()) {
        const uint32_t count = m_ChildList.GetCount();
        for (uint32_t i = count; i-- > 0;) {
            const RCPtr<LControl>& child = m_ChildList.GetAt(i, OrderRaw);
            if (child->FindFocusHolder() != nullptr && (child->CanTakeFocus() || child->HasFocusableDescendant()))
                return child->SetFocus(forward);
        }
        for (uint32_t n = 0; n < count; ++n) {
            const RCPtr<LControl>& child = m_ChildList.GetAt(forward ? n : count - 1 - n, OrderRaw);
            if (child->CanTakeFocus() || child->HasFocusableDescendant())
                return child->SetFocus(forward);
        }
        return E_FAIL;
    }
    if (!CanTakeFocus())
        return E_FAIL;
    if (m_HasFocus)
        return S_OK;
    if (LControl* holder = GetTopLevelControl()->FindFocusHolder())
        holder->KillFocus();
    m_HasFocus = true;
    if (IRootWindowServices* rootWindow = GetRootWindow())
        rootWindow->SetFocusedControl(RCPtr<LControl>(this));
    return S_OK;
}

TSRESULT LControl::KillFocus() {
    if (m_HasFocus) {
        m_HasFocus = false;
        if (IRootWindowServices* rootWindow = GetRootWindow())
            rootWindow->ClearFocusedControl();
        return 1;
    }
    LControl* holder = FindFocusHolder();
    return holder != nullptr ? holder->KillFocus() : 0;
}

bool LControl::CanLoseFocus() {
    return true;
}

TSRESULT LControl::SetNotFocusable(bool notFocusable) {
    if (m_NotFocusable == notFocusable)
        return 1;
    m_NotFocusable = notFocusable;
    if (m_Parent)
        m_Parent->m_ChildList.Changed();
    return S_OK;
}

TSRESULT LControl::RequestFocus(bool forward) {
    return SetFocus(forward);
}

RCPtr<LControl> LControl::GetNextTabChild(const RCPtr<LControl>&, bool) {
    return RCPtr<LControl>();
}

TSRESULT LControl::OnKeyEvent(const RCPtr<LKeyParam>&) {
    return S_OK;
}

TSRESULT LControl::HandleKey(const RCPtr<LKeyParam>&) {
    return 1;
}

TSRESULT LControl::DistributeSiblingKey(const RCPtr<LKeyParam>&) {
    return 1;
}

TSRESULT LControl::HandleChildKey(const RCPtr<LKeyParam>&) {
    return 1;
}

TSRESULT LControl::MoveFocus(const RCPtr<LKeyParam>&) {
    return 1;
}

TSRESULT LControl::OrderSiblingKeyClients(RCPtrArray<LControl>&) {
    return S_OK;
}

}  // namespace TS
