/*
 * Turns pointer drags, the mouse wheel and arrow keys into a normalised value, and shows that
 * value by selecting one of its frame looks. A drag runs a radial gesture when a start or end
 * angle is set, following the pointer's angle about the client centre; otherwise it runs a linear
 * gesture, where pointer travel is measured against a full range of units. Values set from outside
 * during a drag are held back until the release. Initialize reads the creation parameters and sets
 * a 0 to 127 range. PostInitialize counts the frames, finds the optional focus and disabled
 * overlay looks, and fixes the centre and the default linear range.
 */
#include "Controls/Knob/Knob.h"

#include <cmath>
#include <cwchar>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlServices.h"
#include "ObjectBase/Holder.h"

namespace TS {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kCtrl = 0x1;
constexpr int32_t kKeyPressed = 0x20000000;
constexpr int32_t kKeyNone = INT32_MIN;
constexpr int32_t kLeft = 0x25;
constexpr int32_t kUp = 0x26;
constexpr int32_t kRight = 0x27;
constexpr int32_t kDown = 0x28;

// True when the bit changed in either direction between the previous and the new conditions.
bool Changed(const LConditionsParam& conditions, uint32_t bit) {
    return ((conditions.m_NewConditions ^ conditions.m_PreviousConditions) & bit) != 0;
}

// Into [0, 360); whatever is not a finite angle counts as 0.
double WrapAngle(double angle) {
    if (!std::isfinite(angle))
        return 0;
    double wrapped = std::fmod(angle, 360.0);
    if (wrapped < 0)
        wrapped += 360.0;
    // For tiny negative angles, fmod plus 360 can round to exactly 360, which is mapped to 0. For
    // example, -30 becomes 330 and 720 becomes 0.
    return wrapped >= 360.0 ? 0 : wrapped;
}

int32_t ParamInteger(const LStringTable& params, const wchar_t* key, int32_t current) {
    StringT<wchar_t, char> text;
    if (!params.GetString(key, text))
        return current;
    const long value = std::wcstol(text.GetData(), nullptr, 10);
    // wcstol returns a long, which can be wider than 32 bits, so the result is clamped into the
    // int32_t range. Text that is not a number reads as 0.
    return value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value));
}

double ParamReal(const LStringTable& params, const wchar_t* key, double current) {
    StringT<wchar_t, char> text;
    if (!params.GetString(key, text))
        return current;
    const double value = std::wcstod(text.GetData(), nullptr);
    // Unparsable text reads as 0, and so does an infinite or NaN result.
    return std::isfinite(value) ? value : 0;
}

bool CtrlHeld() {
    IControlServices* services = GetControlServices();
    return services != nullptr && (services->GetModifierFlags() & kCtrl) != 0;
}

int32_t VirtualKey(int32_t code) {
    // The virtual key sits in bits 16 to 23 of the key code.
    return (code >> 16) & 0xFF;
}

bool IsArrow(int32_t key) {
    return key == kLeft || key == kUp || key == kRight || key == kDown;
}

ConstRCPtr<LRefCountedObject> Captured(bool on) {
    RCPtr<LHolder<bool>> holder = LHolder<bool>::Create();
    holder->Value() = on;
    // The flag travels as the notification's payload: true at the start of a drag capture, false
    // at its end.
    return ConstRCPtr<LRefCountedObject>(holder.Get());
}

}  // namespace

// A pending value of -1 means nothing is pending; only values in [0, 1] are ever applied.
LKnob::LKnob(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name),
      m_RadialMode(0),
      m_LinearFullRange(0),
      m_RadialStartAngle(0),
      m_RadialEndAngle(0),
      m_FineAdjustMultiplier(0),
      m_FrameCount(0),
      m_PreviousPoint{0, 0},
      m_EarlierPoint{0, 0},
      m_Center{0, 0},
      m_PendingValue(-1.0),
      m_ApplyPendingOnRelease(true),
      m_FocusLook(-1),
      m_DisabledLook(-1),
      m_KeyHeld(false) {}

LKnob::~LKnob() = default;

double LKnob::SetValue(double value) {
    if (IsLeftDragging()) {
        // While dragging, the gesture owns the value. An outside value is stored, and the
        // unchanged current value is returned.
        m_PendingValue = value;
        return GetValue();
    }
    return LControl::SetValue(value);
}

TSRESULT LKnob::OnValueChanged() {
    // Without frames there is nothing to select.
    if (m_FrameCount == 0)
        return S_OK;
    // The value picks the nearest frame: with 64 frames, 0.5 gives round(63 × 0.5) = 32.
    return SelectLook(static_cast<int32_t>(std::round((m_FrameCount - 1) * GetValue())));
}

TSRESULT LKnob::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LControl::OnConditionsChanged(conditions);
    if (!conditions)
        return result;
    if (CameOn(*conditions, ConditionLeftDragging)) {
        const RectT<double>& rect = GetRect();
        // The press point is taken relative to the control's rect, the same frame as m_Center, and
        // both points of the move history start there.
        const PointT<long> press{ClampedRound(conditions->m_PointerX - rect.m_X),
                                 ClampedRound(conditions->m_PointerY - rect.m_Y)};
        m_PreviousPoint = press;
        m_EarlierPoint = press;
        // A radial knob jumps to the pressed angle at once; a linear one waits for movement.
        if (m_RadialMode != 0)
            RadialGesture(press);
        m_PendingValue = -1.0;
        RaiseNotification(L"NID_VALUE_CHANGE_CAPTURE", Captured(true));
    } else if (WentOff(*conditions, ConditionLeftDragging)) {
        // A value that arrived during the drag replaces the gesture's value only on release, and
        // only if it lies in [0, 1].
        if (m_ApplyPendingOnRelease && m_PendingValue >= 0 && m_PendingValue <= 1)
            LControl::SetValue(m_PendingValue);
        m_PendingValue = -1.0;
        RaiseNotification(L"NID_VALUE_CHANGE_CAPTURE", Captured(false));
    } else if (WentOff(*conditions, ConditionHasFocus) && m_KeyHeld) {
        m_KeyHeld = false;
        RaiseNotification(L"NID_VALUE_CHANGE_KEY_UP", ConstRCPtr<LRefCountedObject>());
    }
    // An overlay index of -1 means PostInitialize found no such look, so nothing is applied.
    if (Changed(*conditions, ConditionHasFocus) && m_FocusLook > 0)
        ApplyOverlay(m_FocusLook, CameOn(*conditions, ConditionHasFocus));
    if (Changed(*conditions, ConditionEnabled) && m_DisabledLook > 0)
        ApplyOverlay(m_DisabledLook, WentOff(*conditions, ConditionEnabled));
    return result;
}

void LKnob::ApplyOverlay(int32_t overlayLook, bool on) {
    RCPtr<LBitmap> bitmap;
    int32_t resizeType = 0;
    if (on) {
        if (const RCPtr<LLook>& look = GetLook(overlayLook)) {
            if (const ConstRCPtr<LVisualPart>& part = look->GetClientPart()) {
                bitmap = RCPtr<LBitmap>(const_cast<LBitmap*>(part->GetBitmap().Get()));
                resizeType = part->GetResizeType();
            }
        }
    }
    // Every frame gets the overlay bitmap, or a null bitmap when the overlay is off.
    for (uint32_t i = m_FrameCount; i-- > 0;)
        SetLookImage(static_cast<int32_t>(i), bitmap, resizeType, false);
}

TSRESULT LKnob::OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>& event) {
    const TSRESULT result = LControl::OnMouseMoveHook(event);
    // Moves count only while a left drag is under way.
    if (!event || !IsLeftDragging())
        return result;
    const PointT<long> point{event->m_X, event->m_Y};
    if (m_RadialMode != 0)
        RadialGesture(point);
    else
        LinearGesture(point);
    return result;
}

void LKnob::LinearGesture(const PointT<long>& p) {
    const bool ctrl = CtrlHeld();
    double dx = static_cast<double>(p.m_X) - m_PreviousPoint.m_X;
    double dy = static_cast<double>(p.m_Y) - m_PreviousPoint.m_Y;
    const double ex = static_cast<double>(p.m_X) - m_EarlierPoint.m_X;
    const double ey = static_cast<double>(p.m_Y) - m_EarlierPoint.m_Y;
    const double e = ex - ey;
    // A mostly diagonal move counts along its main direction only.
    if (dx > 0 && dy > 0) {
        if (e > 0 && dy > dx)
            dy = 0;
        else if (e < 0 && dx > dy)
            dx = 0;
    } else if (dx < 0 && dy < 0) {
        if (e > 0 && dy > dx)
            dx = 0;
        else if (e < 0 && dx > dy)
            dy = 0;
    }
    // A full range below 2 units has no step to move by.
    if (m_LinearFullRange >= 2) {
        // Moving right or up raises the value. Over a range of 128 units, 127 pixels cover the
        // whole range.
        double delta = (dx - dy) / (m_LinearFullRange - 1);
        double steps = m_LinearFullRange - 1.0;
        if (ctrl) {
            delta *= m_FineAdjustMultiplier;
            // With Ctrl held and the default multiplier 0.25, each pixel moves a quarter as far,
            // and the grid grows to 128 / 0.25 - 1 = 511 steps.
            steps = m_LinearFullRange / m_FineAdjustMultiplier - 1;
        }
        if (steps >= 1) {
            double t = GetValue() + delta;
            t = t < 0 ? 0 : (t > 1 ? 1 : t);
            // The clamped result snaps to the step grid. For example, from 0, a move 10 pixels
            // right over 128 units gives round(127 × 10/127) / 127 = 10/127.
            LControl::SetValue(std::round(steps * t) / steps);
        }
    }
    // The history shifts by one point, so the next diagonal test can look two points back.
    m_EarlierPoint = m_PreviousPoint;
    m_PreviousPoint = p;
}

void LKnob::RadialGesture(const PointT<long>& p) {
    const double dx = static_cast<double>(p.m_X) - m_Center.m_X;
    const double dy = static_cast<double>(p.m_Y) - m_Center.m_Y;
    // A pointer exactly on the centre has no angle, so the value is left as it is.
    if (dx == 0 && dy == 0)
        return;
    // With y growing downwards, adding 90° puts 0° straight up and makes angles grow clockwise: a
    // point right of the centre gives 90.
    double angle = WrapAngle((std::atan2(dy, dx) + kPi / 2) * 180.0 / kPi);
    const double s = m_RadialStartAngle;
    double e = m_RadialEndAngle;
    // The arc is unwrapped so that it increases from s to e. For start 225 and end 135, e becomes
    // 495; a pointer straight up reads 0, then 360, giving (360 - 225) / 270 = 0.5.
    if (s >= e)
        e += 360;
    if (s >= angle)
        angle += 360;
    if (s <= angle && angle <= e) {
        const double value = (angle - s) / (e - s);
        if (value >= 0 && value <= 1)
            LControl::SetValue(value);
        return;
    }
    // The dead zone: its first half belongs to the end, its second to the start.
    LControl::SetValue(angle <= e + (s + 360 - e) / 2 ? 1.0 : 0.0);
}

void LKnob::StepUnits(double units) {
    // Steps are in range units: with the 0 to 127 range, one step moves the value by 1/127.
    SetValue(ValueToNormalized(NormalizedToValue(GetValue()) + units));
}

TSRESULT LKnob::HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    if (!event)
        return 1;
    // Direction 1 steps up one unit; every other direction steps down.
    StepUnits(event->m_Direction == 1 ? 1 : -1);
    return S_OK;
}

TSRESULT LKnob::HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    if (!event)
        return 1;
    // Direction 3 steps up one unit; every other direction steps down.
    StepUnits(event->m_Direction == 3 ? 1 : -1);
    return S_OK;
}

TSRESULT LKnob::HandleKey(const RCPtr<LKeyParam>& event) {
    if (!event)
        return 1;
    const int32_t code = event->m_KeyCode;
    const int32_t key = VirtualKey(code);
    if (!IsArrow(key))
        return 1;
    // A release is an event without the pressed bit. One that also carries the kKeyNone (sign) bit
    // is left unhandled; otherwise it ends the held key.
    if ((code & kKeyPressed) == 0) {
        if ((code & kKeyNone) != 0)
            return 1;
        m_KeyHeld = false;
        RaiseNotification(L"NID_VALUE_CHANGE_KEY_UP", ConstRCPtr<LRefCountedObject>(event));
        return S_OK;
    }
    // Key-down is raised once per held run; repeats only step the value.
    if (!m_KeyHeld) {
        m_KeyHeld = true;
        RaiseNotification(L"NID_VALUE_CHANGE_KEY_DOWN", ConstRCPtr<LRefCountedObject>(event));
    }
    // Up and right raise the value by one unit; left and down lower it.
    StepUnits(key == kUp || key == kRight ? 1 : -1);
    return S_OK;
}

TSRESULT LKnob::Initialize() {
    const TSRESULT result = LControl::Initialize();
    if (result < 0)
        return result;
    if (const ConstRCPtr<LControlDescriptor>& descriptor = GetDescriptor()) {
        if (const RCPtr<LStringTable>& params = descriptor->m_CreateParams) {
            m_LinearFullRange = ParamInteger(*params, L"LINEAR_GESTURE_FULL_RANGE", m_LinearFullRange);
            m_RadialStartAngle = ParamReal(*params, L"RADIAL_GESTURE_START_ANGLE", m_RadialStartAngle);
            m_RadialEndAngle = ParamReal(*params, L"RADIAL_GESTURE_END_ANGLE", m_RadialEndAngle);
            m_FineAdjustMultiplier = ParamReal(*params, L"FINE_ADJUST_MULTIPLIER", m_FineAdjustMultiplier);
        }
    }
    // Radial mode is decided before wrapping, so angles such as 360 and 0 still select it although
    // both wrap to 0.
    m_RadialMode = (m_RadialStartAngle != 0 || m_RadialEndAngle != 0) ? 1 : 0;
    m_RadialStartAngle = WrapAngle(m_RadialStartAngle);
    m_RadialEndAngle = WrapAngle(m_RadialEndAngle);
    // A multiplier left unset, or given as 0, becomes 0.25.
    if (m_FineAdjustMultiplier == 0)
        m_FineAdjustMultiplier = 0.25;
    SetValueRange(0, 127, 0);
    return result;
}

TSRESULT LKnob::PostInitialize() {
    const uint32_t looks = GetLookCount();
    m_FrameCount = 0;
    // The frames are the leading run of existing looks, starting at index 0.
    while (m_FrameCount < looks && GetLook(static_cast<int32_t>(m_FrameCount)))
        ++m_FrameCount;
    auto exists = [&](uint32_t index) { return index < looks && GetLook(static_cast<int32_t>(index)); };
    // The look right after the frames is skipped. For example, with frames 0 to 63, look 65 is the
    // focus overlay and look 66 the disabled overlay.
    if (exists(m_FrameCount + 1)) {
        m_FocusLook = static_cast<int32_t>(m_FrameCount + 1);
        if (HasFocus())
            ApplyOverlay(m_FocusLook, true);
    }
    if (exists(m_FrameCount + 2)) {
        m_DisabledLook = static_cast<int32_t>(m_FrameCount + 2);
        if (!IsEnabled(true))
            ApplyOverlay(m_DisabledLook, true);
    }
    // The default range is 128 rounded to a whole multiple of the frame count: 50 frames give
    // round(2.56) × 50 = 150, and 64 frames give 128.
    if (m_RadialMode == 0 && m_LinearFullRange == 0) {
        // Without frames there is no strip to fit: the full range is 128 units.
        m_LinearFullRange =
            m_FrameCount == 0
                ? 128
                : static_cast<int32_t>(std::round(128.0 / m_FrameCount) * static_cast<double>(m_FrameCount));
    }
    // The centre used by the radial gesture is the middle of look -1's client rect, truncated to
    // whole units.
    const RectT<double> client = GetLookClientRect(-1);
    m_Center = {static_cast<long>(client.m_X + client.m_Width / 2),
                static_cast<long>(client.m_Y + client.m_Height / 2)};
    return S_OK;
}

}  // namespace TS
