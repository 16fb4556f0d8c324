/*
 * Lays a thumb button along a straight track between two marker children, "thumbStart" and
 * "thumbEnd", and keeps the thumb's origin and the normalized value (0 to 1) in step. Initialize
 * clones the start marker's descriptor into an undocked "thumb" and hooks its move and drag
 * notifications; UpdateThumbPosition places it from the value, by square root when that scale is
 * on. Dragging the thumb projects the pointer onto the track and derives the value from the
 * distance along it, holding back values set from outside until release. Pressing elsewhere steps
 * toward the pointer by m_TrackStep, repeated from OnIdle, and arrows and the wheel step by one
 * range unit.
 */
#include "Controls/Range/Slider.h"

#include <algorithm>
#include <cmath>

#include "ControlBase/ControlFactory.h"
#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Range/RangeSupport.h"
#include "ObjectBase/Holder.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// The thumb's drag and move notifications are heard; the capture, key down and key up names are
// raised by the slider itself.
const wchar_t kLeftDrag[] = L"NID_LEFT_DRAG_CONDITION_CHANGE";
const wchar_t kMouseMove[] = L"NID_MOUSE_MOVE";
const wchar_t kCapture[] = L"NID_VALUE_CHANGE_CAPTURE";
const wchar_t kKeyDown[] = L"NID_VALUE_CHANGE_KEY_DOWN";
const wchar_t kKeyUp[] = L"NID_VALUE_CHANGE_KEY_UP";

// A key code carries the pressed bit while held down; a release with the empty-key bit goes to the
// panel. The virtual key sits in bits 16 to 23.
constexpr int32_t kPressedBit = 0x20000000;
constexpr uint32_t kEmptyKeyBit = 0x80000000u;
constexpr int32_t kLeftKey = 0x25;
constexpr int32_t kUpKey = 0x26;
constexpr int32_t kRightKey = 0x27;
constexpr int32_t kDownKey = 0x28;

// Placement and comparisons use rounded origins, so a thumb at a fractional position compares
// equal to its target and is not moved again.
PointT<double> RoundedOrigin(const LControl& control) {
    return {static_cast<double>(ClampedRound(control.GetRect().m_X)),
            static_cast<double>(ClampedRound(control.GetRect().m_Y))};
}

// Unrounded, used where the track's length is measured.
PointT<double> Origin(const LControl& control) {
    return {control.GetRect().m_X, control.GetRect().m_Y};
}

double Distance(const PointT<double>& a, const PointT<double>& b) {
    return std::hypot(b.m_X - a.m_X, b.m_Y - a.m_Y);
}

// Payload of the capture notification: true when a thumb drag starts, false when it ends.
ConstRCPtr<LRefCountedObject> CaptureFlag(bool on) {
    RCPtr<LHolder<bool>> holder = LHolder<bool>::Create();
    holder->Value() = on;
    return ConstRCPtr<LRefCountedObject>(holder);
}

}  // namespace

// m_PendingValue -1 means no held value; m_TrackStep 0.1 is a tenth of the normalized range per
// paging step.
LSlider::LSlider(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LPanel(parent, name),
      m_ThumbDragging(false),
      m_GrabOffsetX(0),
      m_GrabOffsetY(0),
      m_TrackStep(0.1),
      m_TrackRepeating(false),
      m_LastTrackTick(0),
      m_TrackCountdown(0),
      m_PendingValue(-1.0),
      m_ApplyPendingOnRelease(true),
      m_AnnounceOnRelease(false),
      m_KeyHeld(false),
      m_SquareRootScale(false) {}

LSlider::~LSlider() {
    m_ThumbStart = RCPtr<LControl>();
    m_ThumbEnd = RCPtr<LControl>();
    m_Thumb = RCPtr<LButton>();
    m_SliderHandlers = RCPtr<LNotificationHandler<LSlider>>();
}

int LSlider::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                 const ConstRCPtr<LNotification>& notification) {
    return ReceiveThroughOwnTable<LPanel>(*this, m_SliderHandlers, IsInitialized(), sender, notification);
}

int LSlider::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LPanel>(*this, m_SliderHandlers, distributor, name);
}

// --- lifecycle

RCPtr<LControlDescriptor> LSlider::MakeThumbDescriptor() const {
    // Null unless the start marker has both a descriptor and a layout and an application factory
    // exists.
    LControlFactory* factory = LControlFactory::GetApplicationFactory();
    if (!m_ThumbStart || !m_ThumbStart->GetDescriptor() || !m_ThumbStart->GetLayout() || factory == nullptr)
        return RCPtr<LControlDescriptor>();
    RCPtr<LLayoutDescriptor> layout = m_ThumbStart->GetLayout()->Clone();
    // Docking, tab stop, anchors and relative positions are cleared so the thumb is placed only by
    // the absolute coordinates set through SetAxisAbsolute.
    layout->m_XIsDocked = false;
    layout->m_YIsDocked = false;
    layout->m_TabStop = 0;
    layout->m_XPlacementAnchor = 0;
    layout->m_YPlacementAnchor = 0;
    layout->m_XPositionRel = 0;
    layout->m_YPositionRel = 0;
    RCPtr<LControlDescriptor> descriptor;
    // Named "thumb", the name AddChild accepts and EndUpdate searches for.
    return factory->CloneControlDescriptor(descriptor, m_ThumbStart->GetDescriptor(), layout, W(L"thumb"));
}

TSRESULT LSlider::Initialize() {
    if (LPanel::Initialize() < 0)
        return E_FAIL;
    m_SliderHandlers = LNotificationHandler<LSlider>::Create(this);
    m_ThumbEnd = FindChild(W(L"thumbEnd"));
    m_ThumbStart = FindChild(W(L"thumbStart"));
    // Without both markers there is no track for a thumb to travel.
    const RCPtr<LControlDescriptor> descriptor = m_ThumbEnd ? MakeThumbDescriptor() : RCPtr<LControlDescriptor>();
    if (descriptor) {
        RCPtr<LControl> created;
        try {
            LControlFactory::GetApplicationFactory()->CreateControl(created, descriptor, RCPtr<LControl>(this));
        } catch (...) {
            // A marker of a class the factory cannot make: no thumb.
            created = RCPtr<LControl>();
        }
        // A created control that is not a button is detached below, leaving the slider without a
        // thumb.
        m_Thumb = RCPtr<LButton>(dynamic_cast<LButton*>(created.Get()));
        if (m_Thumb) {
            m_Thumb->SetVisible(true);
            const RCPtr<LNotificationDistributor> thumb(m_Thumb);
            m_SliderHandlers->AddHandler(&LSlider::OnThumbMove, thumb, kMouseMove, 0);
            m_SliderHandlers->AddHandler(&LSlider::OnThumbDrag, thumb, kLeftDrag, 0);
            m_Thumb->SetStayPressed(true);
        } else if (created) {
            created->Detach();
        }
    }
    // Places the thumb, then sets the default linear range 0 to 127.
    EndUpdate();
    SetValueRange(0, 127, 0);
    SetDragThreshold(0);
    return S_OK;
}

// The markers only supply positions, so they are hidden once the thumb exists.
TSRESULT LSlider::PostInitialize() {
    if (m_ThumbEnd)
        m_ThumbEnd->SetVisible(false);
    if (m_ThumbStart)
        m_ThumbStart->SetVisible(false);
    EndUpdate();
    return S_OK;
}

TSRESULT LSlider::AddChild(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor) {
    // A child with a descriptor, or a null one, goes straight to the panel; a bare child is
    // accepted only as "thumb" with the cloned marker descriptor, E_FAIL otherwise.
    if (descriptor || !child)
        return LPanel::AddChild(child, descriptor);
    if (child->GetName() != W(L"thumb"))
        return E_FAIL;
    const RCPtr<LControlDescriptor> thumb = MakeThumbDescriptor();
    if (!thumb)
        return E_FAIL;
    const TSRESULT result = LPanel::AddChild(child, ConstRCPtr<LControlDescriptor>(thumb));
    child->SetVisible(true);
    return result;
}

TSRESULT LSlider::EndUpdate() {
    // Picks up a "thumb" child added after Initialize when none was created there.
    if (!m_Thumb && m_ThumbStart && m_ThumbEnd)
        m_Thumb = RCPtr<LButton>(dynamic_cast<LButton*>(FindChild(W(L"thumb")).Get()));
    UpdateThumbPosition();
    return S_OK;
}

// --- value and track

double LSlider::SetValue(double value) {
    // The dragged thumb governs the value: the outside value is kept for release in OnThumbDrag
    // and the current one returned.
    if (m_ThumbDragging) {
        m_PendingValue = value;
        return GetValue();
    }
    const double result = LControl::SetValue(value);
    UpdateThumbPosition();
    return result;
}

TSRESULT LSlider::SetSquareRootScale(bool squareRoot) {
    // 1 signals no change; the thumb is only re-placed when the scale flips.
    if (squareRoot == m_SquareRootScale)
        return 1;
    m_SquareRootScale = squareRoot;
    UpdateThumbPosition();
    return S_OK;
}

// Example: start (10, 50), end (110, 50), value 0.25 gives x 35; under the square-root scale t is
// 0.5 and x 60. Skipped mid-drag so the pointer keeps control of the thumb.
void LSlider::UpdateThumbPosition() {
    if (m_ThumbDragging || !HasTrack())
        return;
    const double t = m_SquareRootScale ? std::sqrt(GetValue()) : GetValue();
    const PointT<double> s = RoundedOrigin(*m_ThumbStart);
    const PointT<double> e = RoundedOrigin(*m_ThumbEnd);
    const double x = ClampedRound(s.m_X + (e.m_X - s.m_X) * t);
    const double y = ClampedRound(s.m_Y + (e.m_Y - s.m_Y) * t);
    const PointT<double> thumb = RoundedOrigin(*m_Thumb);
    if (x == thumb.m_X && y == thumb.m_Y)
        return;
    SetAxisAbsolute(*m_Thumb, 0, &x, nullptr);
    SetAxisAbsolute(*m_Thumb, 1, &y, nullptr);
}

// The inverse of UpdateThumbPosition: distance over length, squared under the square-root scale.
// With length 100 and the thumb 50 along, the value is 0.5, or 0.25 squared; the thumb is then
// snapped to that value's exact spot.
void LSlider::ValueFromThumb() {
    if (!HasTrack())
        return;
    const double length = Distance(Origin(*m_ThumbStart), Origin(*m_ThumbEnd));
    // Markers that coincide give no track to measure along: the value stays.
    if (!(length > 0))
        return;
    const double d = Distance(Origin(*m_ThumbStart), RoundedOrigin(*m_Thumb));
    LControl::SetValue(m_SquareRootScale ? (d * d) / (length * length) : d / length);
    UpdateThumbPosition();
}

PointT<double> LSlider::ProjectOntoTrack(const PointT<double>& point) const {
    if (!HasTrack())
        return point;
    // The grab offset keeps the point where the thumb was grabbed under the pointer.
    const PointT<double> p{point.m_X - m_GrabOffsetX, point.m_Y - m_GrabOffsetY};
    const PointT<double> s = RoundedOrigin(*m_ThumbStart);
    const PointT<double> e = RoundedOrigin(*m_ThumbEnd);
    PointT<double> out;
    // A vertical track keeps the thumb's x and takes the rounded y; a horizontal one the reverse.
    if (s.m_X == e.m_X) {
        out = {std::trunc(m_Thumb->GetRect().m_X), static_cast<double>(ClampedRound(p.m_Y))};
    } else if (s.m_Y == e.m_Y) {
        out = {static_cast<double>(ClampedRound(p.m_X)), std::trunc(m_Thumb->GetRect().m_Y)};
    } else {
        // The foot of the perpendicular, in single precision.
        const float g = static_cast<float>(e.m_Y - s.m_Y) / static_cast<float>(e.m_X - s.m_X);
        const float h = static_cast<float>(s.m_Y) - static_cast<float>(s.m_X) * g;
        const float normal = -1.0f / g;
        const float px = static_cast<float>(p.m_X);
        const float py = static_cast<float>(p.m_Y);
        // Intersects the track y = g·x + h with the perpendicular through p. Example: s (0, 0), e
        // (100, 100) gives g 1, h 0; p (60, 40) lands at (50, 50).
        const float x = static_cast<float>(ClampedRound((py - px * normal - h) / (g - normal)));
        out = {x, static_cast<double>(ClampedRound(x * g + h))};
    }
    // Clamped to the box spanned by the markers, so the thumb never leaves the track's ends.
    out.m_X = std::max(std::min(s.m_X, e.m_X), std::min(std::max(s.m_X, e.m_X), out.m_X));
    out.m_Y = std::max(std::min(s.m_Y, e.m_Y), std::min(std::max(s.m_Y, e.m_Y), out.m_Y));
    return out;
}

void LSlider::StepTowardPoint(const PointT<double>& point) {
    if (!HasTrack())
        return;
    const double length = Distance(Origin(*m_ThumbStart), Origin(*m_ThumbEnd));
    if (!(length > 0))
        return;
    const RectT<double>& thumb = m_Thumb->GetRect();
    // The point is taken as the thumb's centre, then projected; u is the target's normalized
    // value.
    const PointT<double> target =
        ProjectOntoTrack({point.m_X - ClampedRound(thumb.m_Width / 2), point.m_Y - ClampedRound(thumb.m_Height / 2)});
    const PointT<double> s = RoundedOrigin(*m_ThumbStart);
    const double dThumb = Distance(s, RoundedOrigin(*m_Thumb));
    const double dTarget = Distance(s, target);
    double u = Distance(Origin(*m_ThumbStart), target) / length;
    if (m_SquareRootScale)
        u *= u;
    const double value = GetValue();
    const RCPtr<LControl> self = HoldControl(this);
    // Moves at most one track step toward the target. Example: value 0.5, target 0.8 gives 0.6;
    // target 0.55 gives 0.55. The rounded distances from the start choose the direction.
    LControl::SetValue(dThumb > dTarget ? std::max(u, value - m_TrackStep) : std::min(u, value + m_TrackStep));
    UpdateThumbPosition();
}

// --- pointer

TSRESULT LSlider::LeftClickAction(const ConstRCPtr<LMouseButtonParam>& event) {
    if (event)
        StepTowardPoint({static_cast<double>(event->m_X), static_cast<double>(event->m_Y)});
    return S_OK;
}

// Look 2 when disabled, 1 while focus is within, 0 otherwise.
void LSlider::SelectStateLook() {
    if (!IsEnabled(true))
        SelectLook(2);
    else
        SelectLook(ContainsFocus() ? 1 : 0);
}

TSRESULT LSlider::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LPanel::OnConditionsChanged(conditions);
    if (!conditions)
        return result;
    const RCPtr<LControl> self = HoldControl(this);
    // A change that touches left dragging returns early and skips the focus and enabled looks
    // below. Repeating starts with the first repeat 0.3 s away; the idle request is released only
    // if repeating took one, keeping requests balanced.
    const uint32_t changed = static_cast<uint32_t>(conditions->m_NewConditions ^ conditions->m_PreviousConditions);
    if ((changed & ConditionLeftDragging) != 0) {
        if (CameOn(*conditions, ConditionLeftDragging) && IsEnabled(true)) {
            m_TrackRepeating = true;
            RequestIdle();
            m_LastTrackTick = Now();
            m_TrackCountdown = 0.3;
        } else if (WentOff(*conditions, ConditionLeftDragging) && m_TrackRepeating) {
            m_TrackRepeating = false;
            ReleaseIdleRequest();
        }
        return result;
    }
    if (WentOff(*conditions, ConditionContainsFocus)) {
        // Focus leaving while an arrow is held raises key up without a payload, so listeners do
        // not see a key stuck down.
        if (m_KeyHeld) {
            m_KeyHeld = false;
            RaiseNotification(kKeyUp, ConstRCPtr<LRefCountedObject>());
        }
        SelectLook(IsEnabled(true) ? 0 : 2);
    } else if (CameOn(*conditions, ConditionContainsFocus)) {
        SelectLook(1);
    } else if ((changed & ConditionEnabled) != 0) {
        SelectStateLook();
    }
    return result;
}

TSRESULT LSlider::OnIdle() {
    const TSRESULT result = LPanel::OnIdle();
    // Counts down only while repeating, hovered and enabled; the tick is not advanced otherwise,
    // so time spent away is subtracted at the next hovered idle.
    if (!m_TrackRepeating || (GetConditions() & ConditionHover) == 0 || !IsEnabled(true))
        return result;
    const RCPtr<LControl> self = HoldControl(this);
    const double now = Now();
    m_TrackCountdown -= now - m_LastTrackTick;
    m_LastTrackTick = now;
    if (m_TrackCountdown > 0)
        return result;
    // After the first 0.3 s, steps come every 0.1 s. The cursor is turned into slider coordinates
    // by subtracting the slider's position in the root window.
    m_TrackCountdown = 0.1;
    PointT<long> cursor{0, 0};
    if (IRootWindowServices* window = GetRootWindow())
        window->GetCursorPos(cursor);
    const PointT<double> origin = GetPositionInRootWindow();
    StepTowardPoint({cursor.m_X - origin.m_X, cursor.m_Y - origin.m_Y});
    return result;
}

int LSlider::OnThumbDrag(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    const LConditionsParam* conditions = ConditionsOf(notification);
    if (conditions == nullptr || !m_Thumb)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    // The grab offset is the pointer minus the thumb's origin; any held value from before is
    // dropped.
    if (CameOn(*conditions, ConditionLeftDragging)) {
        m_ThumbDragging = true;
        const RectT<double>& thumb = m_Thumb->GetRect();
        m_GrabOffsetX = ClampedRound(conditions->m_PointerX - thumb.m_X);
        m_GrabOffsetY = ClampedRound(conditions->m_PointerY - thumb.m_Y);
        m_PendingValue = -1.0;
        RaiseNotification(kCapture, CaptureFlag(true));
    } else if (WentOff(*conditions, ConditionLeftDragging) && m_ThumbDragging) {
        m_ThumbDragging = false;
        const double pending = m_PendingValue;
        m_PendingValue = -1.0;
        // A held value is applied only if allowed and within 0 to 1, -1 meaning none. With
        // m_AnnounceOnRelease, a held value equal to the current one is announced here explicitly
        // before being set.
        if (m_ApplyPendingOnRelease && pending >= 0 && pending <= 1) {
            if (m_AnnounceOnRelease && pending == GetValue())
                RaiseNotification(L"NID_VALUE_CHANGE",
                                  ConstRCPtr<LRefCountedObject>(new LValueParam(pending, NormalizedToValue(pending))));
            LControl::SetValue(pending);
            UpdateThumbPosition();
        }
        RaiseNotification(kCapture, CaptureFlag(false));
    }
    return 1;
}

int LSlider::OnThumbMove(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    const LPointParam* point =
        notification ? dynamic_cast<const LPointParam*>(notification->GetPayload().Get()) : nullptr;
    if (point == nullptr || !m_ThumbDragging || !HasTrack())
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    // The pointer arrives in the thumb's coordinates and is turned into the slider's before
    // projecting; an unchanged position does nothing.
    const PointT<double> projected = ProjectOntoTrack(
        ToParentCoordinates(*m_Thumb, {static_cast<double>(point->m_X), static_cast<double>(point->m_Y)}));
    const PointT<double> thumb = RoundedOrigin(*m_Thumb);
    if (projected == thumb)
        return 1;
    SetAxisAbsolute(*m_Thumb, 0, &projected.m_X, nullptr);
    SetAxisAbsolute(*m_Thumb, 1, &projected.m_Y, nullptr);
    ValueFromThumb();
    return 1;
}

// --- wheel and keys

void LSlider::StepUnits(double units) {
    // Works in range units: range 0 to 127 at 0.5 is 63.5, one step makes 64.5, i.e. 64.5/127. It
    // goes through SetValue, so it is held back during a drag.
    SetValue(ValueToNormalized(NormalizedToValue(GetValue()) + units));
}

TSRESULT LSlider::HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    // Direction 1 steps up; any other direction, or no event, steps down. The horizontal wheel
    // uses direction 3 for up.
    StepUnits(event && event->m_Direction == 1 ? 1 : -1);
    return S_OK;
}

TSRESULT LSlider::HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    StepUnits(event && event->m_Direction == 3 ? 1 : -1);
    return S_OK;
}

TSRESULT LSlider::HandleChildKey(const RCPtr<LKeyParam>& event) {
    if (!event)
        return 1;
    const int32_t code = event->m_KeyCode;
    // Only the four arrows are handled here; every other key goes to the panel.
    const int32_t key = (code >> 16) & 0xFF;
    const bool arrow = key == kLeftKey || key == kUpKey || key == kRightKey || key == kDownKey;
    if (!arrow)
        return LPanel::HandleChildKey(event);
    const RCPtr<LControl> self = HoldControl(this);
    // A release raises key up and clears the held flag, unless it carries the empty-key bit.
    if ((code & kPressedBit) == 0) {
        if ((static_cast<uint32_t>(code) & kEmptyKeyBit) != 0)
            return LPanel::HandleChildKey(event);
        m_KeyHeld = false;
        RaiseNotification(kKeyUp, ConstRCPtr<LRefCountedObject>(event));
        return S_OK;
    }
    // Key down is raised once per hold, however often the press repeats, yet each press steps: Up
    // and Right by +1, Left and Down by -1.
    if (!m_KeyHeld) {
        m_KeyHeld = true;
        RaiseNotification(kKeyDown, ConstRCPtr<LRefCountedObject>(event));
    }
    StepUnits(key == kUpKey || key == kRightKey ? 1 : -1);
    return S_OK;
}

}  // namespace TS
