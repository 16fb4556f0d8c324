/*
 * Gives a panel its place in key and focus routing. Once initialised, a panel with a parent
 * registers OnSiblingKey in its own handler table for the parent's sibling-key notification.
 * ReceiveNotification then lets that table answer before the scroll view does. MoveFocus and
 * HandleChildKey first try the panel's own children, then append the panel to the event's control
 * chain and call the parent; at the top of the tree HandleChildKey hands the key to the control
 * services as a global hot key.
 */
#include "ControlBase/Panel.h"

#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Exceptions/Exception.h"
#include "Utilities/Debug/DebugTracer.h"

namespace TS {
namespace {

const wchar_t kSiblingKey[] = L"NID_SIBLING_KEY";

}  // namespace

std::string PanelRegistrationFailureText(TSRESULT result) {
    return ExceptionText("Failed Result", {ResultCodeToString(result)}, "TS::LPanel::Initialize", "Controls\\Panel",
                         36);
}

LPanel::LPanel(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name) : LScrollView(parent, name) {}

LPanel::~LPanel() = default;

int LPanel::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                const ConstRCPtr<LNotification>& notification) {
    // The panel's own handlers are asked only once IsInitialized holds.
    return ReceiveThroughOwnTable<LScrollView>(*this, m_PanelHandlers, IsInitialized(), sender, notification);
}

int LPanel::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LScrollView>(*this, m_PanelHandlers, distributor, name);
}

TSRESULT LPanel::Initialize() {
    const TSRESULT result = LScrollView::Initialize();
    // A base failure is returned as is, and a panel without parent registers nothing.
    if (result < 0 || GetParent() == nullptr)
        return result;
    // Sibling keys come from the parent, which distributes them to its children.
    m_PanelHandlers = LNotificationHandler<LPanel>::Create(this);
    const int added = m_PanelHandlers->AddHandler(
        &LPanel::OnSiblingKey, RCPtr<LNotificationDistributor>(RCPtr<LControl>(GetParent())), kSiblingKey, 0);
    // A negative result is thrown and caught here, so the failure is only traced and reported as
    // E_FAIL.
    if (added < 0) {
        try {
            throw FailedResultException(PanelRegistrationFailureText(added));
        } catch (const FailedResultException& failure) {
            // The panel works on without sibling keys.
            GetDebugTracer().TraceLine(0, "%s", failure.what());
            return E_FAIL;
        }
    }
    return S_OK;
}

RCPtr<LControl> LPanel::GetNextTabChild(const RCPtr<LControl>& child, bool backwards) {
    RCPtr<LControl> next = LControl::GetNextTabChild(child, backwards);
    // Without a parent the base order, wrap included, is kept.
    if (!next || GetParent() == nullptr)
        return next;
    // A nested panel does not wrap: Tab leaves it after its last child.
    const int32_t from = IndexOfChild(child.Get(), OrderTab);
    const int32_t to = IndexOfChild(next.Get(), OrderTab);
    // Example: tab indices 0 to 2, moving forward from 2, the base gives 0; 0 is not past 2, so
    // null is returned.
    if (backwards ? to >= from : to <= from)
        return RCPtr<LControl>();
    return next;
}

TSRESULT LPanel::MoveFocus(const RCPtr<LKeyParam>& event) {
    // A null event is refused with 1.
    if (!event)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    const bool backwards = (event->m_KeyCode & kKeyCodeShift) != 0;
    // With Ctrl held, the children are not searched and the event goes straight to the parent.
    if ((event->m_KeyCode & kKeyCodeCtrl) == 0) {
        RCPtr<LControl> from;
        if (event->m_Controls.GetCount() != 0)
            from = RCPtr<LControl>(
                dynamic_cast<LControl*>(event->m_Controls.GetAt(event->m_Controls.GetCount() - 1)->Get()));
        RCPtr<LControl> next = GetNextTabChild(from, backwards);
        // The child count plus one bounds the loop, and it also stops on null or on coming back to
        // the start.
        for (uint32_t steps = GetChildList().GetCount() + 1; steps-- > 0 && next && next.Get() != from.Get();) {
            if (next->CanTakeFocus() || next->HasFocusableDescendant()) {
                next->SetFocus(!backwards);
                return S_OK;
            }
            if (!TakesInput(*from))
                from = next;
            next = GetNextTabChild(next, backwards);
        }
    }
    // The panel appends itself so the parent knows which child the move came from.
    event->m_Controls.Append(RCPtr<LRefCountedObject>(self));
    if (LControl* parent = GetParent())
        parent->MoveFocus(event);
    return S_OK;
}

TSRESULT LPanel::HandleChildKey(const RCPtr<LKeyParam>& event) {
    if (!event)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    // A result of 0 means one of the children used the key.
    if (DistributeSiblingKey(event) == 0)
        return S_OK;
    if (LControl* parent = GetParent()) {
        event->m_Controls.Append(RCPtr<LRefCountedObject>(self));
        return parent->HandleChildKey(event);
    }
    if (IControlServices* services = GetControlServices()) {
        KeyTriple key;
        key.m_Code = event->m_KeyCode;
        key.m_SideModifiers = event->m_Flags;
        // m_Value is 1 for the first press of the key, 0 otherwise.
        key.m_Value = event->m_First ? 1 : 0;
        services->HandleGlobalHotKey(key);
    }
    return S_OK;
}

int LPanel::OnSiblingKey(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    const LSiblingKeyParam* param =
        notification ? dynamic_cast<const LSiblingKeyParam*>(notification->GetPayload().Get()) : nullptr;
    // A notification without a sibling-key payload is still reported as handled with 1.
    if (param == nullptr)
        return 1;
    // A key without origin: the children are asked from the last tab stop down.
    RCPtr<LKeyParam> key =
        LKeyParam::Create(param->m_Key.m_Code, param->m_Key.m_SideModifiers, param->m_Key.m_Value != 0, true);
    const TSRESULT used = DistributeSiblingKey(key);
    // The result is written into the payload so the distributing parent can read it back.
    const_cast<LSiblingKeyParam*>(param)->m_Handled = used;
    // Returning non-zero keeps the scroll view's own routing from also receiving this
    // notification.
    return 1;
}

}  // namespace TS
