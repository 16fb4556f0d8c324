#pragma once
// A numeric entry field: a text box ("textBox") that shows the control's value and
// takes typed numbers, and two auto-repeating buttons ("buttonUp", "buttonDown")
// that step the value. The value is the control base's, with its range and scale;
// accepted text becomes the value, clamped and formatted.
#include <cstdint>

#include "ControlBase/Panel.h"
#include "Controls/Basic/Button.h"
#include "Controls/Text/TextBox.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LNumericUpDown : public LPanel {
public:
    LNumericUpDown(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // The text read as a number (a non-number reads as 0) becomes the value.
    TSRESULT SetText(const StringT<wchar_t, char>& text) override;
    TSRESULT OnValueChanged() override;
    // Reformats the text; the normalised value stays as it is.
    TSRESULT SetValueRange(double minimum, double maximum, int32_t scale) override;
    TSRESULT HandleChildKey(const RCPtr<LKeyParam>& event) override;
    // E_FAIL when the skin lacks one of the three children.
    TSRESULT Initialize() override;
    TSRESULT PostInitialize() override;

    StringT<wchar_t, char> FormatValue() const;
    void UpdateAllowedCharacters();

    double GetCurrentValue() const { return NormalizedToValue(GetValue()); }
    const RCPtr<LTextBox>& GetTextBox() const { return m_TextBox; }
    const RCPtr<LButton>& GetButtonUp() const { return m_ButtonUp; }
    const RCPtr<LButton>& GetButtonDown() const { return m_ButtonDown; }

protected:
    ~LNumericUpDown() override;

private:
    int OnValidating(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnValidated(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnAutoRepeat(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    double Minimum() const;
    double Maximum() const;

    RCPtr<LNotificationHandler<LNumericUpDown>> m_Handlers;
    RCPtr<LTextBox> m_TextBox;
    RCPtr<LButton> m_ButtonUp;
    RCPtr<LButton> m_ButtonDown;
    double m_Step;
    int32_t m_DecimalCount;
};

}  // namespace TS
