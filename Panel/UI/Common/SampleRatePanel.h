#pragma once
// The chooser of the sample rate: a combo box, one radio button per rate, or both
// (every part is optional). The parent gives it the available rates, the present
// rate and the clock mode; a choice is distributed at once as NID_SAMPLE_RATE_CHANGE
// with an LHolder<double> of the rate in Hz. The panel's own display follows only
// when the device reports the new rate back.
#include <cstdint>
#include <vector>

#include "ControlBase/Panel.h"
#include "Controls/Basic/Button.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LComboBox;

constexpr wchar_t NID_SAMPLE_RATE_CHANGE[] = L"NID_SAMPLE_RATE_CHANGE";

class LSampleRatePanel : public LPanel {
public:
    // The rate buttons' names and rates, in their fixed order.
    static constexpr int kRateButtonCount = 8;
    static const wchar_t* const kRateButtonNames[kRateButtonCount];
    static const double kRateButtonRates[kRateButtonCount];

    LSampleRatePanel(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // The factory's create function of "ControlPanel.Panel.SampleRate".
    static RCPtr<LControl>& Create(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                   const ConstRCPtr<LControlDescriptor>& descriptor);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT Initialize() override;

    // 0 when the list or the position changed, 1 when neither did; E_INVALIDARG for an
    // empty list or a position outside it, E_NOTIMPL without any part.
    int SetAvailableRates(const std::vector<double>& rates, int32_t position, bool locked);
    // 0; E_NOTIMPL without any part.
    int SetSampleRate(double rate);
    void SetExternalClock(bool on);
    bool HasRateButtons() const;

    const std::vector<double>& GetRates() const { return m_Rates; }
    int32_t GetCurrentPosition() const { return m_CurrentPosition; }
    double GetCurrentRate() const { return m_CurrentRate; }
    bool IsExternalClock() const { return m_ExternalClock; }

protected:
    ~LSampleRatePanel() override;

private:
    int OnRateButtonClick(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnRateSelected(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    void UpdateRateButtons(bool locked);
    void ShowRateNotSupported(double rate);
    // The combo box's text becomes the rate, without reporting it as a choice.
    void ShowRateText(double rate);
    int DistributeRate(double rate);

    RCPtr<LNotificationHandler<LSampleRatePanel>> m_Handlers;
    RCPtr<LComboBox> m_ComboBox;
    RCPtr<LButton> m_RateButtons[kRateButtonCount];
    std::vector<double> m_Rates;
    int32_t m_CurrentPosition;
    double m_CurrentRate;
    bool m_ExternalClock;
    bool m_UpdatingText;
};

}  // namespace TS
