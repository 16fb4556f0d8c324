#pragma once
// The signal-level meter: an overlay child whose length shows the level, an optional
// peak marker moving between two markers of the skin, and a clip light that follows
// new clips or, latching, stays lit until the user clicks it. Parts the skin leaves
// out are skipped.
#include <cstdint>

#include "ControlBase/Control.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LLevelMeter : public LControl {
public:
    LLevelMeter(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // A plain SetValue moves the meter too.
    TSRESULT OnValueChanged() override;
    TSRESULT Initialize() override;
    TSRESULT PostInitialize() override;

    virtual TSRESULT SetLevel(double level, double peak);
    virtual TSRESULT SetLevelPeakClip(double level, double peak, int32_t clipCount);
    // E_FAIL without a clip light.
    virtual TSRESULT SetClipLatching(bool on);
    virtual bool IsClipLit();
    virtual int32_t GetClipCount();
    virtual void SetClipCount(int32_t clipCount);

protected:
    ~LLevelMeter() override;

private:
    int OnClipClick(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int Axis() const { return m_Orientation == 1 ? 1 : 0; }

    RCPtr<LNotificationHandler<LLevelMeter>> m_MeterHandlers;
    int32_t m_ClipCount;
    bool m_ClipLatching;
    PointT<double> m_PeakLoOrigin;
    PointT<double> m_PeakHiOrigin;
    RCPtr<LControl> m_PeakMarker;
    RCPtr<LControl> m_ActiveOverlay;
    RCPtr<LControl> m_ClipButton;
    bool m_Updating;
    int32_t m_Orientation;
};

}  // namespace TS
