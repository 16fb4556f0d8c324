#pragma once
// A value box that shows its value as a whole number of its value range and, when
// pressed, drops down a panel ("dropDownPanel") holding a slider ("slider") that edits
// the same normalised value. The panel opens at its skin position, pushed left just
// far enough to stay inside the window.
#include "ControlBase/Panel.h"
#include "Controls/DropDown/DropDownControl.h"
#include "Controls/Range/Slider.h"

namespace TS {

class LComboSlider : public LDropDownControl {
public:
    LComboSlider(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    double SetValue(double value) override;
    TSRESULT OnValueChanged() override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT Initialize() override;
    bool IsDropDownOpen() const override;
    TSRESULT ShowDropDown(bool show) override;

    const RCPtr<LPanel>& GetDropDownPanel() const { return m_DropDownPanel; }

protected:
    ~LComboSlider() override;

private:
    int OnSliderValueChange(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification);
    // The panel's "slider" child when it is a slider; null otherwise, and the steps
    // that need it are skipped.
    RCPtr<LSlider> GetSlider() const;

    RCPtr<LNotificationHandler<LComboSlider>> m_ComboSliderHandlers;
    RCPtr<LPanel> m_DropDownPanel;
};

}  // namespace TS
