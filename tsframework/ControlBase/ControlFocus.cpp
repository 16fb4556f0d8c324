// Keyboard focus, the way a key travels (local hot keys, the control, its siblings'
// local hot keys, the containers, the window's and the application's hot keys) and
// Tab through the containers' tab order.
#include "ControlBase/Control.h"
#include "ControlBase/ControlInputState.h"

#include <algorithm>
#include <vector>

namespace TS {
namespace {

// Name of the sibling-key notification. OnKeyEvent sends it to the control itself,
// DistributeSiblingKey delivers it to a parent's registered children, and InitializeLocalHotKeys
// registers handlers under it.
const wchar_t kSiblingKey[] = L"NID_SIBLING_KEY";

// Packs a key event for hot-key lookup: the key code, the flags as side modifiers, and a value of
// 1 for a first press or 0 otherwise.
KeyTriple KeyOf(const LKeyParam& key) {
    KeyTriple triple;
    triple.m_Code = key.m_KeyCode;
    triple.m_SideModifiers = key.m_Flags;
    triple.m_Value = key.m_First ? 1 : 0;
    return triple;
}

// The root window's hot keys, then the application's.
void OfferToHotKeyManagers(IRootWindowServices* rootWindow, const KeyTriple& key) {
    // A window result other than 1 ends the key here. A result of 1, or having no root window,
    // hands the key to the application's services.
    if (rootWindow != nullptr && rootWindow->HandleHotKey(key) != 1)
        return;
    if (IControlServices* services = GetControlServices())
        services->HandleGlobalHotKey(key);
}

}  // namespace

// --- who may hold the focus

bool LControl::FocusRequestStaysHere() const {
    // A control without a parent, or one that is itself a focus scope, keeps its own focus
    // request.
    if (!m_Parent || m_FocusScope)
        return true;
    // Walks up to the nearest focus scope or the root, that one included. Any not-focusable
    // ancestor on the way makes RequestFocus pass the request to the parent instead.
    for (const LControl* ancestor = m_Parent.Get(); ancestor != nullptr; ancestor = ancestor->m_Parent.Get()) {
        if (ancestor->m_NotFocusable)
            return false;
        if (ancestor->m_FocusScope || !ancestor->m_Parent)
            break;
    }
    return true;
}

RCPtr<LControl> LControl::GetFocusedChild() const {
    // Scans the raw order from the end, so the last child that holds or contains the focus is
    // returned. The result is empty when no child does.
    for (uint32_t i = m_ChildList.GetCount(); i-- > 0;) {
        const RCPtr<LControl>& child = m_ChildList.GetAt(i, OrderRaw);
        if (child->m_HasFocus || child->m_ContainsFocus)
            return child;
    }
    return RCPtr<LControl>();
}

LControl* LControl::FindFocusHolder() {
    // Follows the focus chain down to the control that holds the focus itself, and returns nullptr
    // when this control is off the chain.
    if (m_HasFocus)
        return this;
    RCPtr<LControl> child = GetFocusedChild();
    return child ? child->FindFocusHolder() : nullptr;
}

RCPtr<LControl> LControl::GetNextTabChild(const RCPtr<LControl>& child, bool backwards) {
    // Returns empty for a null child, for a control that isn't a direct child, and for one that
    // isn't in the tab order.
    if (!child || child->m_Parent.Get() != this)
        return RCPtr<LControl>();
    const int32_t count = static_cast<int32_t>(m_ChildList.GetCount());
    const int32_t start = IndexOfChild(child.Get(), OrderTab);
    if (start < 0)
        return RCPtr<LControl>();
    // With a single child, that child is the answer only if it takes input. Otherwise the walk
    // below never returns the start child itself.
    if (count == 1)
        return TakesInput(*child) ? child : RCPtr<LControl>();
    for (int32_t step = 1; step < count; ++step) {
        // The double modulo keeps the index positive when going backwards. With count 4, start 0
        // and step 1, ((-1 % 4) + 4) % 4 gives 3.
        const int32_t position = ((start + (backwards ? -step : step)) % count + count) % count;
        const RCPtr<LControl>& next = m_ChildList.GetAt(static_cast<uint32_t>(position), OrderTab);
        if (TakesInput(*next))
            return next;
    }
    return RCPtr<LControl>();
}

namespace {

// The first child from start on (start included) that can hold the focus, walking
// the container's tab order; at most one round, whatever the walk returns.
RCPtr<LControl> FirstFocusableFrom(LControl& container, RCPtr<LControl> start, bool backwards) {
    if (!start)
        return RCPtr<LControl>();
    RCPtr<LControl> next = start;
    // The first check is start itself. The count + 1 limit bounds the walk, which also ends when
    // it returns to start or comes back empty.
    for (uint32_t steps = container.GetChildList().GetCount() + 1; steps-- > 0 && next;) {
        if (next->CanTakeFocus() || next->HasFocusableDescendant())
            return next;
        next = container.GetNextTabChild(next, backwards);
        if (next.Get() == start.Get())
            break;
    }
    return RCPtr<LControl>();
}

}  // namespace

// Starts at tab position 0 and walks forward. The result is empty when no child can take the focus
// or has a descendant that can.
RCPtr<LControl> LControl::GetFirstFocusableChild() {
    if (m_ChildList.GetCount() == 0)
        return RCPtr<LControl>();
    return FirstFocusableFrom(*this, m_ChildList.GetAt(0, OrderTab), false);
}

RCPtr<LControl> LControl::GetLastFocusableChild() {
    const uint32_t count = m_ChildList.GetCount();
    if (count == 0)
        return RCPtr<LControl>();
    // Starts at the last tab position and walks backward, so a backward move enters a container at
    // its end.
    return FirstFocusableFrom(*this, m_ChildList.GetAt(count - 1, OrderTab), true);
}

// --- moving the focus

bool LControl::TakeContainsFocus(LControl* from) {
    // Called on the parent by a child (from) that is taking the focus. If this control is already
    // on the chain, whichever other child holds or contains the focus is cleared with KillFocus,
    // and the ancestors above need no change. The result is true when there was nothing to clear.
    if (m_ContainsFocus) {
        for (uint32_t i = m_ChildList.GetCount(); i-- > 0;) {
            RCPtr<LControl> child = m_ChildList.GetAt(i, OrderRaw);
            if (child.Get() != from && (child->m_HasFocus || child->m_ContainsFocus))
                return child->KillFocus() != 0;
        }
        return true;
    }
    if (m_HasFocus) {
        // This control held the focus itself and now only contains it. The window's focused
        // control is left alone here, because SetFocus on the new holder sets it.
        m_HasFocus = false;
        m_ContainsFocus = true;
        UpdateConditions();
        return true;
    }
    // Not yet on the chain, so this control is marked and the call climbs until every ancestor up
    // to the root contains the focus. The root, having no parent, reports success.
    m_ContainsFocus = true;
    const bool taken = !m_Parent || m_Parent->TakeContainsFocus(this);
    UpdateConditions();
    return taken;
}

TSRESULT LControl::SetFocus(bool forward) {
    // Hold keeps this control alive while flags change along the tree and handlers run.
    const RCPtr<LControl> self = Hold();
    IRootWindowServices* rootWindow = GetRootWindow();
    // A current holder whose CanLoseFocus returns false blocks every other control from taking the
    // focus.
    if (!m_HasFocus && rootWindow != nullptr) {
        RCPtr<LControl> focused = rootWindow->GetFocusHolder();
        if (focused && focused.Get() != this && !focused->CanLoseFocus())
            return E_FAIL;
    }
    const bool canTake = CanTakeFocus();
    if (m_HasFocus && canTake)
        return S_OK;
    // A control with focusable descendants passes the focus down rather than keeping it. It
    // prefers the child already on the chain, and otherwise takes the first child (forward) or the
    // last child (backward), recursively.
    if (HasFocusableDescendant()) {
        if (m_ContainsFocus) {
            RCPtr<LControl> child = GetFocusedChild();
            if (child && (child->CanTakeFocus() || child->HasFocusableDescendant()))
                return child->SetFocus(forward);
        }
        RCPtr<LControl> first = forward ? GetFirstFocusableChild() : GetLastFocusableChild();
        return first ? first->SetFocus(forward) : E_FAIL;
    }
    if (canTake) {
        TSRESULT result = 0;
        // The focus moves up from a descendant, so the chain below is cleared. The result is 1
        // when a child was killed and 0 otherwise.
        if (m_ContainsFocus) {
            m_HasFocus = true;
            m_ContainsFocus = false;
            RCPtr<LControl> child = GetFocusedChild();
            result = child && child->KillFocus() != 0 ? 1 : 0;
        } else {
            m_HasFocus = true;
            // The result is 1 when the parent chain accepted the focus, and 0 for a top-level
            // control, which has no parent to ask.
            result = m_Parent ? (m_Parent->TakeContainsFocus(this) ? 1 : 0) : 0;
        }
        // This runs after the child's KillFocus, which clears the window's focused control, so the
        // new registration is not wiped out.
        if (rootWindow != nullptr)
            rootWindow->SetFocusedControl(self);
        UpdateConditions();
        return result;
    }
    // This control holds the focus but can no longer take it and has nothing below that can, so
    // the call refuses.
    if (m_HasFocus)
        return E_FAIL;
    // Neither focusable nor a container: the focus goes back to the top of the tree
    // when the tree has it, but never to this control itself.
    RCPtr<LControl> top = GetTopLevelControl();
    if (top.Get() != this && (top->m_HasFocus || top->m_ContainsFocus))
        return top->SetFocus(true);
    // Nothing in the tree was given the focus.
    return 1;
}

TSRESULT LControl::KillFocus() {
    // A holder clears its own flag and the window's focused control, then returns 1. A container
    // clears its flag and recurses into its child on the chain, returning 1 only when that walk
    // reached a holder.
    const RCPtr<LControl> self = Hold();
    if (m_HasFocus) {
        m_HasFocus = false;
        UpdateConditions();
        if (IRootWindowServices* rootWindow = GetRootWindow())
            rootWindow->ClearFocusedControl();
        return 1;
    }
    m_ContainsFocus = false;
    RCPtr<LControl> child = GetFocusedChild();
    const bool killed = child && child->KillFocus() != 0;
    UpdateConditions();
    return killed ? 1 : 0;
}

bool LControl::CanLoseFocus() {
    // The default lets the focus go. SetFocus asks the current holder through this method before
    // moving the focus elsewhere.
    return true;
}

TSRESULT LControl::SetNotFocusable(bool notFocusable) {
    // The flag is mirrored in the sign of the layout's tab stop, where a negative value means not
    // focusable. The call returns 1 when both already agree, and S_OK after a change.
    const RCPtr<LControl> self = Hold();
    const bool signAgrees = !m_Layout || (m_Layout->m_TabStop < 0) == notFocusable;
    if (m_NotFocusable == notFocusable && signAgrees)
        return 1;
    m_NotFocusable = notFocusable;
    if (!signAgrees) {
        const int32_t tabStop = m_Layout->m_TabStop;
        // Zero cannot carry a sign, so it becomes -1. Otherwise the sign flips: 3 becomes -3, -3
        // becomes 3, and -1 becomes 1.
        m_Layout->m_TabStop = tabStop == 0 ? -1 : -tabStop;
    }
    if (m_Parent)
        m_Parent->m_ChildList.Changed();
    // If the control can take focus again while its parent holds the focus itself, the focus moves
    // down into it. If it loses focusability while holding the focus, the focus is handed to the
    // parent, whose SetFocus takes it when nothing else below qualifies.
    if ((CanTakeFocus() || HasFocusableDescendant()) && m_Parent && m_Parent->m_HasFocus) {
        SetFocus(true);
    } else if (notFocusable && m_HasFocus) {
        // A control without parent gives the focus up instead.
        if (m_Parent)
            m_Parent->SetFocus(true);
        else
            KillFocus();
    }
    return S_OK;
}

TSRESULT LControl::RequestFocus(const RCPtr<LControl>&) {
    // The focus is taken here when allowed. Otherwise the request goes up with this control as the
    // requester, and the requester argument is ignored. A top-level control that is not focusable
    // drops the request, and the call returns S_OK in every case.
    if (!m_NotFocusable && FocusRequestStaysHere())
        SetFocus(true);
    else if (m_Parent)
        m_Parent->RequestFocus(Hold());
    return S_OK;
}

// --- keys

TSRESULT LControl::OnKeyEvent(const RCPtr<LKeyParam>& event) {
    // Returns 1 for a null event or for a control that doesn't take input.
    if (!event || !TakesInput(*this))
        return 1;
    const RCPtr<LControl> self = Hold();
    const KeyTriple key = KeyOf(*event);
    RCPtr<LSiblingKeyParam> sibling(new LSiblingKeyParam(key, ConstRCPtr<LControl>(self)));
    // The control's own local hot keys get the key first, through the direct handler that
    // InitializeLocalHotKeys registers.
    SendNotificationTo(self, kSiblingKey, ConstRCPtr<LRefCountedObject>(sibling));
    // An m_Handled of 0 means a local hot key took the key. HandleKey returns 1 when it leaves the
    // key alone, so either way of handling it ends the walk.
    if (sibling->m_Handled == 0 || HandleKey(event) != 1)
        return S_OK;
    // The key's path now ends with this control. The parent reads that last entry as the origin in
    // MoveFocus and in sibling distribution.
    event->m_Controls.Append(RCPtr<LRefCountedObject>(self));
    IRootWindowServices* rootWindow = GetRootWindow();
    if (IsTabPress(key.m_Code)) {
        // A control that wants Tab keeps it: the focus doesn't move and no container sees the key.
        if (m_WantsTab)
            return S_OK;
        if (m_Parent)
            m_Parent->MoveFocus(event);
        else if (rootWindow != nullptr)
            rootWindow->MoveFocusToNextWindow(event);
        return S_OK;
    }
    // Other keys go to the parent's sibling distribution and then to the hot-key managers. A
    // top-level control goes straight to the managers.
    if (m_Parent)
        m_Parent->HandleChildKey(event);
    else
        OfferToHotKeyManagers(rootWindow, key);
    return S_OK;
}

TSRESULT LControl::HandleKey(const RCPtr<LKeyParam>&) {
    // By default every key is left unhandled, which is a result of 1.
    return 1;
}

TSRESULT LControl::HandleChildKey(const RCPtr<LKeyParam>& event) {
    if (!event)
        return 1;
    // A result of 0 means one of the siblings' local hot keys took the key. Otherwise the key goes
    // to the window's hot keys and then the application's.
    if (DistributeSiblingKey(event) == 0)
        return S_OK;
    OfferToHotKeyManagers(GetRootWindow(), KeyOf(*event));
    return S_OK;
}

TSRESULT LControl::OrderSiblingKeyClients(const RCPtr<LKeyParam>& key, const RCPtrArray<LNotificationReceiver>& clients,
                                          Array<uint32_t>& order) {
    // Clients that are this control's children in the tab order get their tab position. All other
    // clients get increasing positions starting at INT32_MIN, so they sort before every child, and
    // the stable sort keeps them in their given order.
    struct Record {
        uint32_t m_Index;
        int64_t m_Position;
        bool m_Focusable;
    };
    std::vector<Record> records;
    int64_t outside = INT32_MIN;
    for (uint32_t i = 0; i < clients.GetCount(); ++i) {
        LControl* control = dynamic_cast<LControl*>(clients.GetAtConst(i)->Get());
        // Only an LControl that isn't marked not focusable counts as focusable. Any other receiver
        // counts as not focusable.
        Record record{i, 0, control != nullptr && !control->m_NotFocusable};
        const int32_t position =
            control != nullptr && control->m_Parent.Get() == this ? IndexOfChild(control, OrderTab) : -1;
        record.m_Position = position >= 0 ? position : outside++;
        records.push_back(record);
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.m_Position < b.m_Position; });
    // The origin is the last control on the key's path. With an empty path the origin position
    // stays -1, so every child counts as after it.
    int64_t originPosition = -1;
    if (key && key->m_Controls.GetCount() != 0) {
        const LControl* origin =
            dynamic_cast<const LControl*>(key->m_Controls.GetAtConst(key->m_Controls.GetCount() - 1)->Get());
        if (origin != nullptr)
            originPosition = IndexOfChild(origin, OrderTab);
    }
    order.SetCount(0);
    // Leading not-focusable entries go first, so DistributeSiblingKey, which reads from the end,
    // asks them last. The rest are rotated: with children at 0 to 3 and the origin at 1, the order
    // is 2, 3, 0, 1. They are then asked as 1 (the origin, skipped), 0, 3, 2, which is backward
    // from the origin with wrapping.
    size_t first = 0;
    while (first < records.size() && !records[first].m_Focusable)
        order.Append(records[first++].m_Index);
    for (size_t i = first; i < records.size(); ++i)
        if (records[i].m_Position > originPosition)
            order.Append(records[i].m_Index);
    for (size_t i = first; i < records.size(); ++i)
        if (records[i].m_Position <= originPosition)
            order.Append(records[i].m_Index);
    return S_OK;
}

TSRESULT LControl::DistributeSiblingKey(const RCPtr<LKeyParam>& event) {
    // Returns S_OK once a client marks the key handled. It returns 1 when none does, when nothing
    // is registered, or when the notification can't be created.
    if (!event)
        return 1;
    const RCPtr<LControl> self = Hold();
    RCPtr<LNotificationClientPool> pool = FindClientPool(InternNotificationName(kSiblingKey));
    if (!pool || pool->GetCount() == 0)
        return 1;
    RCPtrArray<LNotificationReceiver> clients;
    for (uint32_t i = 0; i < pool->GetCount(); ++i)
        if (RCPtr<LNotificationRegisteredClientInfo> info = pool->GetAt(static_cast<int32_t>(i)))
            clients.Append(info->GetClient());
    Array<uint32_t> order;
    OrderSiblingKeyClients(event, clients, order);
    ConstRCPtr<LControl> origin;
    if (event->m_Controls.GetCount() != 0)
        origin = ConstRCPtr<LControl>(
            dynamic_cast<const LControl*>(event->m_Controls.GetAtConst(event->m_Controls.GetCount() - 1)->Get()));
    // A fresh parameter carries the origin and the m_Handled flag that the clients' handlers
    // clear.
    RCPtr<LSiblingKeyParam> sibling(new LSiblingKeyParam(KeyOf(*event), origin));
    ConstRCPtr<LNotification> notification = LNotification::Create(kSiblingKey, ConstRCPtr<LRefCountedObject>(sibling));
    if (!notification)
        return 1;
    for (uint32_t n = order.GetCount(); n-- > 0;) {
        const RCPtr<LNotificationReceiver>& client = *clients.GetAt(*order.GetAt(n));
        // The origin already offered the key to its own local hot keys in OnKeyEvent.
        if (!client ||
            static_cast<const LRefCountedObject*>(client.Get()) == static_cast<const LRefCountedObject*>(origin.Get()))
            continue;
        // Delivered through the distributor, as its registration asks.
        for (uint32_t i = 0; i < pool->GetCount(); ++i) {
            // The client's registration is looked up again so the notification is delivered at its
            // index, with this control as the distributor.
            RCPtr<LNotificationRegisteredClientInfo> info = pool->GetAt(static_cast<int32_t>(i));
            if (info && info->GetClient().Get() == client.Get()) {
                pool->DeliverToClient(RCPtr<LNotificationDistributor>(self), static_cast<int32_t>(i), notification);
                break;
            }
        }
        // The check runs after each client, so the first client that handles the key stops the
        // rest.
        if (sibling->m_Handled == 0)
            return S_OK;
    }
    return 1;
}

TSRESULT LControl::MoveFocus(const RCPtr<LKeyParam>& event) {
    // The start point is the child that passed the Tab up, which is the last entry on the key's
    // path. Shift reverses the direction.
    if (!event)
        return 1;
    const RCPtr<LControl> self = Hold();
    const bool backwards = (event->m_KeyCode & kKeyCodeShift) != 0;
    auto passUp = [&](const RCPtr<LKeyParam>& key) {
        // Adding this container to the path lets the parent continue from it.
        key->m_Controls.Append(RCPtr<LRefCountedObject>(self));
        if (m_Parent)
            m_Parent->MoveFocus(key);
        else if (IRootWindowServices* rootWindow = GetRootWindow())
            rootWindow->MoveFocusToNextWindow(key);
        return S_OK;
    };
    if ((event->m_KeyCode & kKeyCodeCtrl) != 0) {
        // Ctrl+Tab leaves the container as a plain Tab that may climb further.
        RCPtr<LKeyParam> climbing = LKeyParam::Create(backwards ? 0x2000009 : 9, 0, false, false);
        for (uint32_t i = 0; i < event->m_Controls.GetCount(); ++i)
            climbing->m_Controls.Append(*event->m_Controls.GetAt(i));
        return passUp(climbing);
    }
    // When m_Second is set, Tab stays inside this container and wraps. When it is clear, reaching
    // the end passes the key up.
    const bool wraps = event->m_Second;
    RCPtr<LControl> from;
    if (event->m_Controls.GetCount() != 0)
        from =
            RCPtr<LControl>(dynamic_cast<LControl*>(event->m_Controls.GetAt(event->m_Controls.GetCount() - 1)->Get()));
    RCPtr<LControl> next = GetNextTabChild(from, backwards);
    // Each step visits another child; a round more than the children ends it.
    for (uint32_t steps = m_ChildList.GetCount() + 1; steps-- > 0;) {
        // There is no other candidate. A wrapping container leaves the focus where it is, and a
        // non-wrapping one passes the key up.
        if (!next || next.Get() == from.Get())
            return wraps ? S_OK : passUp(event);
        if (!wraps) {
            const int32_t fromPosition = IndexOfChild(from.Get(), OrderTab);
            const int32_t nextPosition = IndexOfChild(next.Get(), OrderTab);
            // Without wrapping, a step that isn't past from in the walk's direction means the walk
            // went round the end, so the key climbs to the parent.
            if (backwards ? nextPosition >= fromPosition : nextPosition <= fromPosition)
                return passUp(event);
        }
        if (next->CanTakeFocus() || next->HasFocusableDescendant()) {
            // Moving forward enters a container at its first focusable child, and moving backward
            // enters it at its last.
            next->SetFocus(!backwards);
            return S_OK;
        }
        // GetNextTabChild only returns children that take input. If from isn't one, the walk would
        // never meet it again, so from moves to the latest candidate.
        if (!TakesInput(*from))
            from = next;
        next = GetNextTabChild(next, backwards);
    }
    return S_OK;
}

// --- local hot keys

int LControl::HandleSiblingKey(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    // This handler is reached directly from the control's own OnKeyEvent and through the parent's
    // distribution. It looks up only the key code, not the modifiers. On a match it clears
    // m_Handled and sends a notification named after the bound command to this control, carrying
    // the same payload. It always returns 1.
    const LSiblingKeyParam* param =
        notification ? dynamic_cast<const LSiblingKeyParam*>(notification->GetPayload().Get()) : nullptr;
    if (param == nullptr || !m_LocalHotKeys || !TakesInput(*this))
        return 1;
    if (const wchar_t* command = m_LocalHotKeys->FindCommand(param->m_Key.m_Code)) {
        const_cast<LSiblingKeyParam*>(param)->m_Handled = 0;
        SendNotificationTo(Hold(), command, notification->GetPayload());
    }
    return 1;
}

TSRESULT LControl::InitializeLocalHotKeys() {
    // Bindings are read from entries under the LHK prefix of the string table. Without a table or
    // services nothing is loaded.
    const RCPtr<LStringTable> table = GetStringTable();
    IControlServices* services = GetControlServices();
    if (!table || services == nullptr)
        return S_OK;
    m_LocalHotKeys = services->LoadHotKeys(table.Get(), L"LHK");
    // A control with no bindings, or with no parent, keeps its table but registers no handler.
    if (!m_LocalHotKeys || m_LocalHotKeys->IsEmpty() || !m_Parent)
        return S_OK;
    // Registering on the parent as distributor lets DistributeSiblingKey reach this control with
    // its siblings' keys. The direct handler catches the notification the control sends to itself.
    HandlerTable()->AddHandler(&LControl::HandleSiblingKey, RCPtr<LNotificationDistributor>(m_Parent), kSiblingKey, 0);
    HandlerTable()->AddDirectHandler(&LControl::HandleSiblingKey, kSiblingKey);
    return S_OK;
}

KeyTriple LControl::GetLocalHotKey(const wchar_t* command) const {
    // Returns the first key bound to command, or a default KeyTriple when there is none.
    return m_LocalHotKeys && command != nullptr ? m_LocalHotKeys->GetFirstKey(command) : KeyTriple();
}

bool LControl::HasLocalHotKey(const wchar_t* command) const {
    // Returns false for a null or empty command.
    return command != nullptr && command[0] != 0 && m_LocalHotKeys && m_LocalHotKeys->HasCommand(command);
}

}  // namespace TS
