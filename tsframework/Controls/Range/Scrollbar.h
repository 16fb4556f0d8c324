#pragma once
// The scroll bar: a thumb button inside a "channel" with the step buttons "dec" and
// "inc". Pressing the channel pages toward the press (repeating on the application
// clock while the pointer stays in that zone), dragging the thumb sets the value, the
// step buttons and the arrow, page, Home and End keys step it. Scroll views size the
// thumb and set the steps through IScrollBar.
#include <cstdint>

#include "ControlBase/ScrollView.h"
#include "Controls/Basic/Button.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LScrollbar : public LControl, public IScrollBar {
public:
    LScrollbar(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // While the thumb is dragged the value is held back until the drag ends.
    double SetValue(double value) override;
    // E_INVALIDARG leaves the range; either way the value keeps its range units.
    TSRESULT SetValueRange(double minimum, double maximum, int32_t scale) override;
    TSRESULT EndUpdate() override;
    TSRESULT OnIdle() override;
    TSRESULT Initialize() override;
    TSRESULT PostInitialize() override;

    // The keys the bar answers (bits: Up, Down, Left, Right, Page Up, Page Down, Home,
    // End); E_INVALIDARG for a mask wider than eight bits, whose low bits are taken.
    TSRESULT SetKeyMask(int32_t mask);
    void UpdateThumbSize();
    void UpdateThumbPosition();

    // IScrollBar.
    void SetThumbFraction(float fraction) override;
    float GetThumbFraction() const override { return static_cast<float>(m_ThumbFraction); }
    void SetPageStep(float step) override { m_PageStep = step; }
    float GetPageStep() const override { return static_cast<float>(m_PageStep); }
    void SetLineStep(float step) override { m_LineStep = step; }
    float GetLineStep() const override { return static_cast<float>(m_LineStep); }

    // 1 vertical, 0 horizontal.
    int32_t GetOrientation() const { return m_Orientation; }
    const RCPtr<LControl>& GetChannel() const { return m_Channel; }
    const RCPtr<LButton>& GetThumb() const { return m_Thumb; }
    double GetThumbLength() const { return m_ThumbLength; }
    double GetTrackStart() const { return m_TrackStart; }
    double GetTrackEnd() const { return m_TrackEnd; }
    bool IsThumbDragging() const { return m_ThumbDragging; }
    // 0 none, 1 toward the start, 2 toward the end.
    int32_t GetPagingZone() const { return m_PagingZone; }
    uint8_t GetKeyMask() const { return m_KeyMask; }
    void SetPagingTimes(double delay, double interval) {
        m_PagingDelay = delay;
        m_PagingInterval = interval;
    }

protected:
    ~LScrollbar() override;

private:
    int OnChannelDrag(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnChannelHover(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnThumbDrag(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnThumbMove(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnStep(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnSiblingKey(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);

    int Axis() const { return m_Orientation == 1 ? 1 : 0; }
    // The zone of a point of the channel along the axis: 0 none, 1 before the thumb,
    // 2 after it.
    int32_t ZoneAt(const PointT<double>& channelPoint) const;
    // The zone under the pointer, 0 when the pointer is not over the channel.
    int32_t PointerZone() const;
    void UpdateChannelLook();
    void ResetChannelLook();
    void StopPaging();

    RCPtr<LNotificationHandler<LScrollbar>> m_Handlers;
    int32_t m_Orientation;
    RCPtr<LControl> m_Channel;
    RCPtr<LButton> m_Thumb;
    double m_LineStep;
    double m_PageStep;
    double m_ThumbFraction;
    double m_MinThumbLength;
    double m_ThumbLength;
    double m_TrackStart;
    double m_TrackEnd;
    double m_TrackOrigin;
    bool m_ThumbDragging;
    int32_t m_GrabOffsetX;
    int32_t m_GrabOffsetY;
    int32_t m_PagingZone;
    double m_PagingInterval;
    double m_PagingDelay;
    double m_LastPagingTick;
    double m_PagingCountdown;
    double m_PendingValue;
    uint8_t m_KeyMask;
};

}  // namespace TS
