/*
 * Draws a signal level on child controls found by name. SetLevelPeakClip is the one drawing path:
 * it moves the clip light, stores the level as the control's value, sizes the overlay through
 * ShowOverlayLength, and places the peak marker. A plain SetValue reaches the same path through
 * OnValueChanged with a peak of 0. Initialize must run before PostInitialize. Initialize looks up
 * the parts. PostInitialize reads the orientation and the marker origins from the laid-out
 * rectangles, then draws the current value.
 */
#include "Controls/Meter/LevelMeter.h"

#include <cmath>

#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Meter/Overlay.h"

namespace TS {

LLevelMeter::LLevelMeter(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name),
      m_ClipCount(0),
      m_ClipLatching(false),
      m_PeakLoOrigin{0, 0},
      m_PeakHiOrigin{0, 0},
      m_Updating(false),
      m_Orientation(0) {}

LLevelMeter::~LLevelMeter() {
    m_PeakMarker = RCPtr<LControl>();
    m_ActiveOverlay = RCPtr<LControl>();
    m_ClipButton = RCPtr<LControl>();
    m_MeterHandlers = RCPtr<LNotificationHandler<LLevelMeter>>();
}

// Notifications go through the meter's own handler table, so the clip-click handler added by
// SetClipLatching is reached from here.
int LLevelMeter::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                     const ConstRCPtr<LNotification>& notification) {
    return ReceiveThroughOwnTable<LControl>(*this, m_MeterHandlers, IsInitialized(), sender, notification);
}

int LLevelMeter::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LControl>(*this, m_MeterHandlers, distributor, name);
}

// While SetLevelPeakClip is storing the level, m_Updating is set, and the change is not drawn a
// second time. Otherwise that inner pass would redraw with a peak of 0 and hide the marker just
// placed.
TSRESULT LLevelMeter::OnValueChanged() {
    if (!m_Updating)
        SetLevelPeakClip(GetValue(), 0, m_ClipCount);
    return S_OK;
}

TSRESULT LLevelMeter::SetLevel(double level, double peak) {
    return SetLevelPeakClip(level, peak, m_ClipCount);
}

// The clip light comes on whenever the count differs from the stored one. With the count
// unchanged, it goes out only when not latching; a latched light stays as it is. For example,
// counts 0 then 1 light it, and a second 1 puts it out unless latching is on.
TSRESULT LLevelMeter::SetLevelPeakClip(double level, double peak, int32_t clipCount) {
    if (m_ClipButton) {
        if (clipCount != m_ClipCount)
            m_ClipButton->SetValue(1.0);
        else if (!m_ClipLatching)
            m_ClipButton->SetValue(0.0);
    }
    m_ClipCount = clipCount;
    m_Updating = true;
    // SetValue calls back into OnValueChanged. The flag makes that call return without drawing.
    SetValue(level);
    m_Updating = false;

    const RectT<double>& rect = GetRect();
    if (m_ActiveOverlay) {
        // Vertical: the overlay covers what lies above the level; horizontal: up to it.
        const double length = m_Orientation == 1 ? rect.m_Height * (1 - level) : rect.m_Width * level;
        ShowOverlayLength(*m_ActiveOverlay, Axis(), length);
    }
    if (m_PeakMarker) {
        // The travel is the distance between the two skin markers along the axis. With the low
        // marker at x 0 and the high one at x 100, a peak of 0.3 gives an offset of 30, and 0.004
        // gives round(0.4) = 0, which hides the marker.
        const double travel = m_PeakHiOrigin.Coord(Axis()) - m_PeakLoOrigin.Coord(Axis());
        const double offset = std::round(travel * peak);
        // The second test is true only for NaN. That happens for example when travel is infinite
        // and the peak is 0.
        if (offset == 0 || offset != offset) {
            m_PeakMarker->SetVisible(false);
        } else {
            m_PeakMarker->SetVisible(true);
            if (const RCPtr<LLayoutDescriptor>& layout = m_PeakMarker->GetLayout()) {
                PositionRule position;
                SizeRule size;
                layout->GetAxisRules(Axis(), position, size);
                // Only the absolute position changes; the marker keeps the other parts of its
                // layout rules and its size.
                position.m_Abs = offset;
                m_PeakMarker->SetAxisPlacement(Axis(), position, size);
            }
        }
    }
    return S_OK;
}

// Each call puts the light out, even when latching is already in the requested state. Switching on
// adds a left-click handler on the clip button. Switching off removes that handler.
TSRESULT LLevelMeter::SetClipLatching(bool on) {
    if (!m_ClipButton)
        return E_FAIL;
    m_ClipButton->SetValue(0.0);
    if (on == m_ClipLatching)
        return S_OK;
    m_ClipLatching = on;
    const RCPtr<LNotificationDistributor> button(m_ClipButton.Get());
    if (on) {
        if (m_MeterHandlers)
            m_MeterHandlers->AddHandler(&LLevelMeter::OnClipClick, button, L"NID_LEFT_CLICK", 0);
    } else {
        Unregister(button, L"NID_LEFT_CLICK");
    }
    return S_OK;
}

// A click on a lit light puts it out and raises NID_CLIPLIGHT_UNLATCHED. A click on an unlit light
// does nothing.
int LLevelMeter::OnClipClick(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    if (IsClipLit()) {
        m_ClipButton->SetValue(0.0);
        RaiseNotification(L"NID_CLIPLIGHT_UNLATCHED", ConstRCPtr<LRefCountedObject>());
    }
    return 1;
}

bool LLevelMeter::IsClipLit() {
    return m_ClipButton && m_ClipButton->GetValue() >= 0.5;
}

int32_t LLevelMeter::GetClipCount() {
    return m_ClipCount;
}

// Only the stored count changes; the light stays as it is. The next SetLevelPeakClip with this
// same count therefore sees no new clip.
void LLevelMeter::SetClipCount(int32_t clipCount) {
    m_ClipCount = clipCount;
}

TSRESULT LLevelMeter::Initialize() {
    const TSRESULT result = LControl::Initialize();
    // The handler table must exist before SetClipLatching can add the clip-click handler to it.
    m_MeterHandlers = LNotificationHandler<LLevelMeter>::Create(this);
    m_PeakMarker = FindChild(L"peakLo");
    if (m_PeakMarker)
        m_PeakMarker->SetUseParentToolTip(true);
    m_ActiveOverlay = FindChild(L"activeOverlay");
    if (m_ActiveOverlay)
        m_ActiveOverlay->SetUseParentToolTip(true);
    m_ClipButton = FindChild(L"clipButton");
    return result;
}

TSRESULT LLevelMeter::PostInitialize() {
    const RectT<double>& rect = GetRect();
    // A meter taller than wide is vertical (1). A square one counts as horizontal.
    m_Orientation = rect.m_Height > rect.m_Width ? 1 : 0;
    if (m_PeakMarker) {
        m_PeakMarker->SetVisible(false);
        m_PeakMarker->SetNotFocusable(true);
        // The marker's starting place is the zero point of its travel. The high marker is hidden
        // and serves only to give the far end.
        m_PeakLoOrigin = {m_PeakMarker->GetRect().m_X, m_PeakMarker->GetRect().m_Y};
        if (const RCPtr<LControl>& peakHi = FindChild(L"peakHi")) {
            peakHi->SetVisible(false);
            peakHi->SetNotFocusable(true);
            m_PeakHiOrigin = {peakHi->GetRect().m_X, peakHi->GetRect().m_Y};
        } else {
            // Without the far end the marker has no travel: no peak is shown.
            m_PeakMarker = RCPtr<LControl>();
        }
    }
    if (m_ActiveOverlay) {
        m_ActiveOverlay->SetVisible(false);
        m_ActiveOverlay->SetNotFocusable(true);
    }
    if (m_ClipButton)
        m_ClipButton->SetNotFocusable(true);
    SetNotFocusable(true);
    // Draws the starting value. With a peak of 0, the marker stays hidden.
    OnValueChanged();
    return S_OK;
}

}  // namespace TS
