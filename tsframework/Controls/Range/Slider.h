#pragma once
// The linear slider: a thumb button, made as a copy of the skin's invisible marker
// "thumbStart", travels the straight track from "thumbStart" to "thumbEnd" at any
// angle. Dragging the thumb projects the pointer onto the track; pressing the track
// steps toward the pointer and repeats while held; arrow keys and the wheel step one
// unit of the 0..127 range. A skin without both markers gives a slider without thumb.
#include <cstdint>

#include "ControlBase/Panel.h"
#include "Controls/Basic/Button.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LSlider : public LPanel {
public:
    LSlider(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // Not clamped here; while the thumb is dragged the value waits for the drag's end.
    double SetValue(double value) override;
    TSRESULT EndUpdate() override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) override;
    TSRESULT HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) override;
    TSRESULT LeftClickAction(const ConstRCPtr<LMouseButtonParam>& event) override;
    TSRESULT HandleChildKey(const RCPtr<LKeyParam>& event) override;
    TSRESULT OnIdle() override;
    TSRESULT Initialize() override;
    TSRESULT AddChild(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor) override;
    TSRESULT PostInitialize() override;

    // 1 when the scale is that already.
    TSRESULT SetSquareRootScale(bool squareRoot);
    void UpdateThumbPosition();
    // The value the thumb's place on the track stands for.
    void ValueFromThumb();
    // A point of the slider's coordinates moved onto the track, in whole units.
    PointT<double> ProjectOntoTrack(const PointT<double>& point) const;
    // One press in the track: at most one track step toward the point, never past it.
    void StepTowardPoint(const PointT<double>& point);

    const RCPtr<LButton>& GetThumb() const { return m_Thumb; }
    bool IsThumbDragging() const { return m_ThumbDragging; }
    bool IsTrackRepeating() const { return m_TrackRepeating; }
    bool IsKeyHeld() const { return m_KeyHeld; }
    double GetPendingValue() const { return m_PendingValue; }
    void SetApplyPendingOnRelease(bool apply) { m_ApplyPendingOnRelease = apply; }
    void SetAnnounceOnRelease(bool announce) { m_AnnounceOnRelease = announce; }
    void SetTrackStep(double step) { m_TrackStep = step; }

protected:
    ~LSlider() override;

private:
    int OnThumbMove(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnThumbDrag(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);

    // Both markers and the thumb: the track can be used.
    bool HasTrack() const { return m_Thumb && m_ThumbStart && m_ThumbEnd; }
    // The thumb's descriptor: "thumbStart"'s, named "thumb", free of docking, anchors
    // and relative positions; null without "thumbStart".
    RCPtr<LControlDescriptor> MakeThumbDescriptor() const;
    // The value one range unit up (+1) or down (-1), through SetValue.
    void StepUnits(double units);
    void SelectStateLook();

    RCPtr<LNotificationHandler<LSlider>> m_SliderHandlers;
    RCPtr<LButton> m_Thumb;
    RCPtr<LControl> m_ThumbStart;
    RCPtr<LControl> m_ThumbEnd;
    bool m_ThumbDragging;
    int32_t m_GrabOffsetX;
    int32_t m_GrabOffsetY;
    double m_TrackStep;
    bool m_TrackRepeating;
    double m_LastTrackTick;
    double m_TrackCountdown;
    double m_PendingValue;
    bool m_ApplyPendingOnRelease;
    bool m_AnnounceOnRelease;
    bool m_KeyHeld;
    bool m_SquareRootScale;
};

}  // namespace TS
