/*
 * Implements the push button as a look selector driven by condition changes, value changes and the
 * idle pass. Pointer conditions start and stop auto-repeat. OnIdle then counts the repeat interval
 * down on the clock Now() reads and ends any simulated click once its hold time has passed. Enter
 * and the NID_SIMULATE_CLICK notification both go through SimulateClick. The flags
 * m_SimulatingClick and m_Repeating share one idle request, and whichever ends last releases it.
 */
#include "Controls/Basic/Button.h"

#include <vector>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Exceptions/Exception.h"

namespace TS {
namespace {

// Bits of the control's condition mask that OnConditionsChanged watches for transitions.
constexpr uint32_t kCaptured = 1u << 3;
constexpr uint32_t kLeftPressed = 1u << 4;
constexpr uint32_t kHover = 1u << 12;
// The key code word of virtual key 0x0D going down with no modifiers: 0x20000000 | 0x0D << 16.
constexpr int32_t kEnterDown = 0x200D0000;

}  // namespace

std::string ButtonRegistrationFailureText(TSRESULT result) {
    return ExceptionText("Failed Result", {ResultCodeToString(result)}, "TS::LButton::Initialize", "Controls\\Button",
                         49);
}

LButton::LButton(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name),
      m_AutoValueSet(false),
      m_IsRadio(false),
      m_AutoRepeat(false),
      m_Passive(false),
      m_Repeating(false),
      m_StayPressed(false),
      m_RepeatInterval(0.1),
      m_RepeatDelay(0.3),
      m_LastRepeatTick(0),
      m_RepeatCountdown(0),
      m_ClickHoldTime(0.15),
      m_ClickStartTime(0),
      m_SimulatingClick(false) {}

LButton::~LButton() {
    m_ButtonHandlers = RCPtr<LNotificationHandler<LButton>>();
}

int LButton::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                 const ConstRCPtr<LNotification>& notification) {
    return ReceiveThroughOwnTable<LControl>(*this, m_ButtonHandlers, IsInitialized(), sender, notification);
}

int LButton::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LControl>(*this, m_ButtonHandlers, distributor, name);
}

TSRESULT LButton::Initialize() {
    const TSRESULT result = LControl::Initialize();
    if (result < 0)
        return result;
    m_ButtonHandlers = LNotificationHandler<LButton>::Create(this);
    const int added = m_ButtonHandlers->AddDirectHandler(&LButton::OnSimulateClickNotification, L"NID_SIMULATE_CLICK");
    if (added < 0)
        throw FailedResultException(ButtonRegistrationFailureText(added));
    // Create parameters are read only after the base initialisation succeeded, and they override
    // the defaults set in the constructor.
    if (const ConstRCPtr<LControlDescriptor>& descriptor = GetDescriptor()) {
        if (const RCPtr<LStringTable>& parameters = descriptor->m_CreateParams) {
            StringT<wchar_t, char> text;
            if (parameters->GetString(L"AUTO_VALUE_SET", text))
                m_AutoValueSet = IsTrueText(text);
            if (parameters->GetString(L"IS_RADIO", text))
                m_IsRadio = IsTrueText(text);
        }
    }
    return S_OK;
}

int LButton::OnSimulateClickNotification(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    if (IsEnabled(true))
        SimulateClick();
    return 1;
}

TSRESULT LButton::UpdateLookState() {
    if (m_Passive || m_SimulatingClick)
        return S_OK;
    const bool on = IsOn();
    // Disabled buttons use look 6, or 13 when on. Enabled looks are 0 normal, 1 hover or dragged
    // off, and 2 pressed, with 7 added when on and 3 added when focused. For example, an on,
    // focused button hovered without capture gets 1 + 7 + 3 = 11.
    if (!IsEnabled(true))
        return SelectLook(on ? 13 : 6);
    const bool dragged = HasCapture() && IsLeftDragging();
    int32_t look = 0;
    if (dragged && (IsPointerOver() || m_StayPressed))
        look = 2;
    else if ((dragged && !IsPointerOver() && !m_StayPressed) || (IsPointerOver() && !HasCapture()))
        look = 1;
    if (on)
        look += 7;
    if (HasFocus())
        look += 3;
    SelectLook(look);
    return S_OK;
}

TSRESULT LButton::OnValueChanged() {
    const TSRESULT result = LControl::OnValueChanged();
    // Only a radio button that turns on clears the other radio buttons among its siblings. Those
    // siblings turn off, so their own OnValueChanged does not recurse further.
    if (m_IsRadio && IsOn() && GetParent() != nullptr) {
        // Held while they change: their handlers may change the child list.
        std::vector<RCPtr<LControl>> siblings;
        const RCPtrArray<LControl>& children = GetParent()->GetChildren();
        for (uint32_t i = children.GetCount(); i-- > 0;)
            siblings.push_back(*children.GetAtConst(i));
        for (const RCPtr<LControl>& child : siblings) {
            LButton* sibling = dynamic_cast<LButton*>(child.Get());
            if (sibling != nullptr && sibling != this && sibling->m_IsRadio)
                sibling->SetValue(0.0);
        }
    }
    UpdateLookState();
    return result;
}

TSRESULT LButton::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LControl::OnConditionsChanged(conditions);
    if (conditions) {
        // The repeat countdown only runs while the pointer is over the button, so the tick is
        // reset on re-entry. Otherwise the time spent away would be subtracted all at once.
        if (m_AutoRepeat && CameOn(*conditions, kHover)) {
            // Time spent outside the button does not count.
            m_LastRepeatTick = Now();
        } else if (CameOn(*conditions, kLeftPressed) && m_AutoRepeat && IsEnabled(true) && !m_Repeating) {
            // A press raises the first repeat notification at once and waits the longer delay
            // before the next.
            m_Repeating = true;
            RequestIdle();
            m_LastRepeatTick = Now();
            m_RepeatCountdown = m_RepeatDelay;
            RaiseNotification(L"NID_BUTTON_AUTOREPEAT", ConstRCPtr<LRefCountedObject>());
        } else if (WentOff(*conditions, kCaptured) && m_AutoRepeat && m_Repeating) {
            m_Repeating = false;
            // A simulated click still in progress keeps the idle request; OnIdle releases it when
            // the click ends.
            if (!m_SimulatingClick)
                ReleaseIdleRequest();
        }
    }
    UpdateLookState();
    return result;
}

TSRESULT LButton::SetEnabled(bool enabled) {
    const TSRESULT result = LControl::SetEnabled(enabled);
    UpdateLookState();
    return result;
}

bool LButton::ContainsPoint(const PointT<long>& point) {
    return !m_Passive && LControl::ContainsPoint(point);
}

TSRESULT LButton::LeftClickAction(const ConstRCPtr<LMouseButtonParam>&) {
    if (!m_AutoValueSet)
        return S_OK;
    // A radio button set by click always goes on; a toggle flips between 1 and 0.
    SetValue(m_IsRadio || !IsOn() ? 1.0 : 0.0);
    return S_OK;
}

TSRESULT LButton::HandleKey(const RCPtr<LKeyParam>& event) {
    if (event && event->m_KeyCode == kEnterDown) {
        SimulateClick();
        return S_OK;
    }
    // 1 tells the caller the key was not used, so it can go on to other handlers.
    return 1;
}

void LButton::CompleteClick() {
    if (m_AutoRepeat)
        RaiseNotification(L"NID_BUTTON_AUTOREPEAT", ConstRCPtr<LRefCountedObject>());
    IRootWindowServices* window = GetRootWindow();
    // The synthetic click is a left-button event at 0,0 carrying the buttons that are really down
    // now.
    const int32_t buttons = window != nullptr ? window->GetMouseButtons() : 0;
    OnLeftClick(LMouseButtonParam::Create(1, {0, 0}, 0, false, buttons));
}

TSRESULT LButton::SimulateClick() {
    // Holding a reference keeps the button alive while focus and click handlers run.
    const RCPtr<LControl> self = HoldControl(this);
    // A second simulated click before the first finished completes the first immediately, so each
    // call still yields one click.
    if (m_SimulatingClick)
        CompleteClick();
    m_SimulatingClick = true;
    SetFocus(true);
    RequestIdle();
    m_ClickStartTime = Now();
    // Shows the pressed look (2, or 9 when on). UpdateLookState leaves it alone while
    // m_SimulatingClick is set.
    SelectLook(IsOn() ? 9 : 2);
    const RectT<double>& rect = GetRect();
    InvalidateRect({0, 0, rect.m_Width, rect.m_Height}, true);
    return S_OK;
}

TSRESULT LButton::OnIdle() {
    const RCPtr<LControl> self = HoldControl(this);
    if (m_SimulatingClick && Now() - m_ClickStartTime >= m_ClickHoldTime) {
        m_SimulatingClick = false;
        if (!m_Repeating)
            ReleaseIdleRequest();
        m_ClickStartTime = 0;
        // The flag is cleared first so the look is restored before the click's handlers run.
        UpdateLookState();
        CompleteClick();
    }
    if (m_Repeating && IsPointerOver() && IsEnabled(true)) {
        const double now = Now();
        // Subtracts the elapsed time from the countdown. With a delay of 0.3, an idle pass 0.35
        // after the press gives -0.05, which fires a notification and resets the countdown to 0.1.
        m_RepeatCountdown -= now - m_LastRepeatTick;
        m_LastRepeatTick = now;
        if (m_RepeatCountdown <= 0) {
            // The overshoot is dropped.
            m_RepeatCountdown = m_RepeatInterval;
            RaiseNotification(L"NID_BUTTON_AUTOREPEAT", ConstRCPtr<LRefCountedObject>());
        }
    }
    return S_OK;
}

}  // namespace TS
