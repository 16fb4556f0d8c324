#pragma once
// The push button: plain, toggle ("AUTO_VALUE_SET") or radio ("IS_RADIO"), with
// auto-repeat on the application clock and a simulated click for Enter. It draws
// nothing itself; it selects one of fourteen looks by its state.
#include <string>

#include "ControlBase/Control.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LButton : public LControl {
public:
    LButton(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT OnValueChanged() override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT SetEnabled(bool enabled) override;
    bool ContainsPoint(const PointT<long>& point) override;
    TSRESULT LeftClickAction(const ConstRCPtr<LMouseButtonParam>& event) override;
    TSRESULT HandleKey(const RCPtr<LKeyParam>& event) override;
    TSRESULT OnIdle() override;
    TSRESULT Initialize() override;

    // Presses the button by program: the pressed look for the hold time, then a click.
    TSRESULT SimulateClick();
    // Selects the look of the current state.
    TSRESULT UpdateLookState();

    bool IsOn() const { return GetValue() >= 0.5; }
    bool IsRadio() const { return m_IsRadio; }
    bool GetAutoValueSet() const { return m_AutoValueSet; }
    // Owners that drive the button themselves.
    void SetAutoRepeat(bool autoRepeat) {
        m_AutoRepeat = autoRepeat;
        m_Repeating = false;
    }
    void SetRepeatTimes(double delay, double interval) {
        m_RepeatDelay = delay;
        m_RepeatInterval = interval;
    }
    void SetPassive(bool passive) { m_Passive = passive; }
    void SetRadio(bool radio) { m_IsRadio = radio; }
    void SetAutoValueSet(bool autoValueSet) { m_AutoValueSet = autoValueSet; }
    bool IsPassive() const { return m_Passive; }
    void SetStayPressed(bool stayPressed) { m_StayPressed = stayPressed; }

protected:
    ~LButton() override;

private:
    int OnSimulateClickNotification(const RCPtr<LNotificationDistributor>& sender,
                                    const ConstRCPtr<LNotification>& notification);
    // The end of a simulated click: the repeat notification, then the click.
    void CompleteClick();

    RCPtr<LNotificationHandler<LButton>> m_ButtonHandlers;
    bool m_AutoValueSet;
    bool m_IsRadio;
    bool m_AutoRepeat;
    bool m_Passive;
    bool m_Repeating;
    bool m_StayPressed;
    double m_RepeatInterval;
    double m_RepeatDelay;
    double m_LastRepeatTick;
    double m_RepeatCountdown;
    double m_ClickHoldTime;
    double m_ClickStartTime;
    bool m_SimulatingClick;
};

// The text of a failed registration of the simulated-click handler.
std::string ButtonRegistrationFailureText(TSRESULT result);

}  // namespace TS
