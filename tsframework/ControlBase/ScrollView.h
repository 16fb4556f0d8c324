#pragma once
// A control whose content (its children) can be larger than what it shows: it keeps
// the content's size (the client extent), shows the scroll bars the skin gives it
// ("hBar", "vBar", with the "corner" between them) through their layout as the
// extent needs them, keeps their ranges and steps in line with the visible area,
// scrolls when a bar moves or the wheel turns, and moves the bars when it scrolls.
#include <cstdint>

#include "ControlBase/Control.h"

namespace TS {

// What a scroll view asks of its scroll bars; the scroll bar control implements it.
class IScrollBar {
public:
    // The thumb's share of the track; the thumb is sized again.
    virtual void SetThumbFraction(float fraction) = 0;
    virtual float GetThumbFraction() const = 0;
    // Normalised steps of a page and of a line.
    virtual void SetPageStep(float step) = 0;
    virtual float GetPageStep() const = 0;
    virtual void SetLineStep(float step) = 0;
    virtual float GetLineStep() const = 0;

protected:
    ~IScrollBar() = default;
};

class LScrollView : public LControl {
public:
    LScrollView(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // Added virtual operations.
    virtual TSRESULT OnClientExtentChanged();
    virtual TSRESULT OnViewportChanged();
    virtual TSRESULT OnScrollBarVisibilityChanged(int32_t reserved);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT BeginUpdate() override;
    TSRESULT EndUpdate() override;
    TSRESULT OnScrollOffsetChanged(const PointT<double>& oldOffset, const PointT<double>& newOffset) override;
    TSRESULT OnChildLayoutChanged(const RCPtr<LControl>& child) override;
    TSRESULT SetScrollOffset(const PointT<double>& offset) override;
    RectT<double> GetScrollRange() override;
    RectT<double> GetViewportRect() override;
    TSRESULT OnChildRemoved(const RCPtr<LControl>& child, uint32_t position) override;
    TSRESULT ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    TSRESULT HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) override;
    TSRESULT HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) override;
    TSRESULT Initialize() override;

    // mode: 0 set from outside only, 1 the width follows the children, 2 the height, 3 both.
    TSRESULT SetAutoExtent(int32_t mode, int32_t marginX, int32_t marginY);
    // 1 when both differ by less than ten double epsilons from the present extent.
    TSRESULT SetClientExtent(double width, double height);
    TSRESULT UpdateClientExtent();
    TSRESULT UpdateScrollBars();
    TSRESULT UpdateScrollBarRanges();
    // The width the vertical bar and the height the horizontal bar take, at (0, 0).
    RectT<double> GetScrollBarSizes() const;
    // Rows of itemHeight on the vertical axis (0: units).
    void SetItemMode(int32_t modeY, int32_t itemHeight);

    const PointT<double>& GetClientExtent() const { return m_ClientExtent; }
    const RCPtr<LControl>& GetHorizontalBar() const { return m_HBar; }
    const RCPtr<LControl>& GetVerticalBar() const { return m_VBar; }

protected:
    ~LScrollView() override;

private:
    TSRESULT SubscribeScrollBars();
    void SetScrollBarShown(int32_t axis, bool shown);
    void UpdateBarRange(int32_t axis);
    bool RowsOnVerticalAxis() const { return m_ItemModeY != 0 && m_ItemHeight > 0; }
    int OnBarMoved(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LScrollView>> m_Handlers;
    bool m_UpdatingBars;
    bool m_Scrolling;
    bool m_UpdatesSuspended;
    RCPtr<LControl> m_HBar;
    RCPtr<LControl> m_VBar;
    RCPtr<LControl> m_Corner;
    PointT<double> m_ClientExtent;
    double m_VBarWidth;
    double m_HBarHeight;
    int32_t m_ItemModeX;
    int32_t m_ItemModeY;
    int32_t m_ItemWidth;
    int32_t m_ItemHeight;
    int32_t m_AutoExtentMode;
    int32_t m_AutoExtentMarginX;
    int32_t m_AutoExtentMarginY;
};

}  // namespace TS
