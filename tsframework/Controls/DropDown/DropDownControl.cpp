/*
 * Decides when a drop-down opens and closes. OnConditionsChanged opens it on a new left press.
 * SetFocus and KillFocus close it. The NID_MOUSE_DOWN handler that Initialize registers on this
 * control turns a close caused by focus into a skipped open, using m_ClosedByFocus and
 * m_SkipNextOpen. Subclasses supply IsDropDownOpen and ShowDropDown, and LookOfState maps the
 * resulting state to a look index.
 */
#include "Controls/DropDown/DropDownControl.h"

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Exceptions/Exception.h"

namespace TS {

LDropDownControl::LDropDownControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name), m_ClosedByFocus(false), m_SkipNextOpen(false) {}

LDropDownControl::~LDropDownControl() {
    m_DropDownHandlers = RCPtr<LNotificationHandler<LDropDownControl>>();
}

int LDropDownControl::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                          const ConstRCPtr<LNotification>& notification) {
    // This control's own table is tried first; it holds the NID_MOUSE_DOWN handler, and LControl
    // is named as the base for the rest.
    return ReceiveThroughOwnTable<LControl>(*this, m_DropDownHandlers, IsInitialized(), sender, notification);
}

int LDropDownControl::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LControl>(*this, m_DropDownHandlers, distributor, name);
}

TSRESULT LDropDownControl::Initialize() {
    const TSRESULT result = LControl::Initialize();
    m_DropDownHandlers = LNotificationHandler<LDropDownControl>::Create(this);
    // The control subscribes to its own mouse-down notification; a negative result throws through
    // CheckRegistration.
    const int added = m_DropDownHandlers->AddHandler(&LDropDownControl::OnOwnMouseDown,
                                                     RCPtr<LNotificationDistributor>(this), L"NID_MOUSE_DOWN", 0);
    CheckRegistration(added, "TS::LDropDownControl::Initialize", 61);
    return result;
}

int32_t LDropDownControl::LookOfState() const {
    if (!IsEnabled(true))
        return 6;
    if (IsDropDownOpen())
        return IsPointerOver() ? 5 : 4;
    // For example, the pointer over a closed, focused box gives 2 + 1 = 3.
    return (IsPointerOver() ? 2 : 0) + (HasOrContainsFocus() ? 1 : 0);
}

void LDropDownControl::CheckRegistration(int result, const char* function, int line) {
    // Only negative results count as failures; zero and positive results pass.
    if (result < 0)
        throw FailedResultException(
            ExceptionText("Failed Result", {ResultCodeToString(result)}, function, "Controls\\DropDownControl", line));
}

TSRESULT LDropDownControl::SetFocus(bool forward) {
    // Closing the part can move the focus and raise notifications, so this control is held alive
    // until the call returns.
    const RCPtr<LControl> self = HoldControl(this);
    const TSRESULT result = LControl::SetFocus(forward);
    // The flag is rewritten on every focus change. It is true only when this call closed an open
    // part, so a later focus change on a closed box clears it and the next press opens normally.
    if (IsDropDownOpen()) {
        ShowDropDown(false);
        m_ClosedByFocus = true;
    } else {
        m_ClosedByFocus = false;
    }
    return result;
}

TSRESULT LDropDownControl::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LControl::OnConditionsChanged(conditions);
    // Only a left press that has just come on counts. A pending skip is used up by exactly one
    // press, which leaves the part closed after the press that took the focus back.
    if (conditions && CameOn(*conditions, ConditionLeftPressed)) {
        if (m_SkipNextOpen)
            m_SkipNextOpen = false;
        else
            ShowDropDown(true);
    }
    return result;
}

TSRESULT LDropDownControl::KillFocus() {
    const RCPtr<LControl> self = HoldControl(this);
    // The part is closed before the base gives up the focus.
    ShowDropDown(false);
    return LControl::KillFocus();
}

int LDropDownControl::OnOwnMouseDown(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    // Only the skip is marked here; the press condition handled afterwards in OnConditionsChanged
    // acts on it.
    if (m_ClosedByFocus)
        m_SkipNextOpen = true;
    return 0;
}

}  // namespace TS
