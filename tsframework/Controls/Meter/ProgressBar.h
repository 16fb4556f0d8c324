#pragma once
// The horizontal progress bar: an overlay child as wide as the share done, and the
// whole percentage in a label. Parts the skin leaves out are skipped.
#include "ControlBase/Control.h"
#include "Controls/Basic/Label.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LProgressBar : public LControl {
public:
    LProgressBar(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT OnValueChanged() override;
    TSRESULT Initialize() override;
    TSRESULT PostInitialize() override;

    // fraction 0..1 of the bar's width; 0.
    virtual TSRESULT ShowProgress(double fraction);

protected:
    ~LProgressBar() override;

private:
    RCPtr<LNotificationHandler<LProgressBar>> m_BarHandlers;
    RCPtr<LControl> m_ActiveOverlay;
    RCPtr<LLabel> m_TimeRemainingLabel;
    RCPtr<LLabel> m_PercentCompleteLabel;
};

}  // namespace TS
