/*
 * Runs a scrollbar made of skin parts found by name: a channel holding a thumb button, and dec and
 * inc step buttons. The value is used as a fraction 0..1 of the free track. EndUpdate derives the
 * track from the channel's client area, sizes the thumb and places it. Pressing the channel on
 * either side of the thumb steps one page and repeats on idle while the pointer stays on that
 * side. Dragging the thumb sets the value from its position and defers outside SetValue calls
 * until the drag ends. Step buttons and masked sibling keys change the value by lines, by pages,
 * or to an end.
 */
#include "Controls/Range/Scrollbar.h"

#include <algorithm>
#include <cmath>

#include "ControlBase/ControlInputState.h"
#include "ControlBase/ControlServices.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Range/RangeSupport.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

const wchar_t kLeftDrag[] = L"NID_LEFT_DRAG_CONDITION_CHANGE";
const wchar_t kHover[] = L"NID_HOVER_CONDITION_CHANGE";
const wchar_t kMouseMove[] = L"NID_MOUSE_MOVE";
const wchar_t kAutoRepeat[] = L"NID_BUTTON_AUTOREPEAT";
const wchar_t kSiblingKey[] = L"NID_SIBLING_KEY";

// The keys of the mask bits, in bit order, with the orientation they need (-1 either)
// and what they do: a step of -1 or +1 line or page, or 0 / 1 for Home and End.
struct BarKey {
    int32_t m_Code;
    int32_t m_Orientation;
    int32_t m_Kind;  // 0 line, 1 page, 2 absolute
    double m_Amount;
};
// The index of each entry is the bit of m_KeyMask that enables it. A lookup takes the first entry
// whose code, mask bit and orientation all match.
constexpr BarKey kBarKeys[8] = {
    {0x20260000, 1, 0, -1}, {0x20280000, 1, 0, 1}, {0x20250000, 0, 0, -1}, {0x20270000, 0, 0, 1},
    {0x20210000, 1, 1, -1}, {0x20220000, 1, 1, 1}, {0x20240000, -1, 2, 0}, {0x20230000, -1, 2, 1},
};

}  // namespace

LScrollbar::LScrollbar(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name),
      m_Orientation(1),
      m_LineStep(0.02),
      m_PageStep(0.2),
      m_ThumbFraction(0.1),
      m_MinThumbLength(10),
      m_ThumbLength(0),
      m_TrackStart(0),
      m_TrackEnd(0),
      m_TrackOrigin(0),
      m_ThumbDragging(false),
      m_GrabOffsetX(0),
      m_GrabOffsetY(0),
      m_PagingZone(0),
      m_PagingInterval(0.2),
      m_PagingDelay(0.4),
      m_LastPagingTick(0),
      m_PagingCountdown(0),
      m_PendingValue(-1.0),
      m_KeyMask(0) {
    // The base version is called, so no thumb update runs before the parts exist.
    LControl::SetValueRange(0, 100, 0);
}

LScrollbar::~LScrollbar() {
    m_Thumb = RCPtr<LButton>();
    m_Channel = RCPtr<LControl>();
    m_Handlers = RCPtr<LNotificationHandler<LScrollbar>>();
}

int LScrollbar::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                    const ConstRCPtr<LNotification>& notification) {
    return ReceiveThroughOwnTable<LControl>(*this, m_Handlers, IsInitialized(), sender, notification);
}

int LScrollbar::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LControl>(*this, m_Handlers, distributor, name);
}

TSRESULT LScrollbar::Initialize() {
    if (LControl::Initialize() < 0)
        return E_FAIL;
    m_Handlers = LNotificationHandler<LScrollbar>::Create(this);
    if (const RCPtr<LControl>& channel = FindChild(W(L"channel"))) {
        m_Channel = channel;
        const RCPtr<LNotificationDistributor> sender(channel);
        // The channel reports presses, captures and hovers, which drive paging.
        m_Handlers->AddHandler(&LScrollbar::OnChannelDrag, sender, kLeftDrag, 0);
        m_Handlers->AddHandler(&LScrollbar::OnChannelHover, sender, kHover, 0);
        m_Thumb = RCPtr<LButton>(dynamic_cast<LButton*>(channel->FindChild(W(L"thumb")).Get()));
        if (m_Thumb) {
            const RCPtr<LNotificationDistributor> thumb(m_Thumb);
            m_Handlers->AddHandler(&LScrollbar::OnThumbMove, thumb, kMouseMove, 0);
            m_Handlers->AddHandler(&LScrollbar::OnThumbDrag, thumb, kLeftDrag, 0);
            // The thumb stays pressed, so that it keeps the look it has while being dragged.
            m_Thumb->SetStayPressed(true);
        }
    }
    RCPtr<LButton> steps[2];
    const wchar_t* names[2] = {L"dec", L"inc"};
    for (int i = 0; i < 2; ++i) {
        steps[i] = RCPtr<LButton>(dynamic_cast<LButton*>(FindChild(W(names[i])).Get()));
        if (!steps[i])
            continue;
        // Auto-repeat makes a held step button send repeated notifications. Each one steps one
        // line in OnStep.
        m_Handlers->AddHandler(&LScrollbar::OnStep, RCPtr<LNotificationDistributor>(steps[i]), kAutoRepeat, 0);
        steps[i]->SetAutoRepeat(true);
    }
    if (steps[0] && steps[1]) {
        const RectT<double>& dec = steps[0]->GetRect();
        const RectT<double>& inc = steps[1]->GetRect();
        // The orientation is decided by how the step buttons are placed. For example, dec at (0,
        // 0) and inc at (0, 100) give 0 <= 100, so the bar is vertical (1). A tie also counts as
        // vertical. With either button missing, the default of 1 stays.
        m_Orientation = std::fabs(inc.m_X - dec.m_X) <= std::fabs(inc.m_Y - dec.m_Y) ? 1 : 0;
    }
    EndUpdate();
    // All eight keys are enabled, and the sibling-key handlers are registered now that the table
    // exists.
    SetKeyMask(255);
    return S_OK;
}

TSRESULT LScrollbar::PostInitialize() {
    SetNotFocusable(true);
    for (const wchar_t* name : {L"dec", L"inc"})
        if (const RCPtr<LControl>& step = FindChild(W(name)))
            step->SetNotFocusable(true);
    if (m_Channel)
        m_Channel->SetNotFocusable(true);
    if (m_Thumb) {
        m_Thumb->SetNotFocusable(true);
        const RectT<double>& thumb = m_Thumb->GetRect();
        // The minimum length along the track is the thumb's extent across it: the width for a
        // vertical bar.
        m_MinThumbLength = Axis() == 1 ? thumb.m_Width : thumb.m_Height;
    }
    EndUpdate();
    return S_OK;
}

// During a drag, the value is only remembered as pending and the current value is returned. The
// drag end applies the pending value.
double LScrollbar::SetValue(double value) {
    if (m_ThumbDragging) {
        m_PendingValue = value;
        return GetValue();
    }
    const double result = LControl::SetValue(value);
    UpdateThumbPosition();
    return result;
}

TSRESULT LScrollbar::SetValueRange(double minimum, double maximum, int32_t scale) {
    // The value passes through NormalizedToValue before the range changes and back through
    // ValueToNormalized after. The thumb is then placed for the result.
    const double remembered = NormalizedToValue(GetValue());
    const TSRESULT result = LControl::SetValueRange(minimum, maximum, scale);
    SetValue(ValueToNormalized(remembered));
    UpdateThumbPosition();
    return result < 0 ? result : S_OK;
}

// Only the low eight bits are stored. The handlers are added only when the mask goes from zero to
// nonzero and the table exists. A mask of 0x1FF stores 0xFF and still returns E_INVALIDARG.
TSRESULT LScrollbar::SetKeyMask(int32_t mask) {
    const uint8_t previous = m_KeyMask;
    m_KeyMask = static_cast<uint8_t>(mask & 0xFF);
    if (previous == 0 && m_KeyMask != 0 && m_Handlers) {
        if (LControl* parent = GetParent())
            m_Handlers->AddHandler(&LScrollbar::OnSiblingKey, RCPtr<LNotificationDistributor>(RCPtr<LControl>(parent)),
                                   kSiblingKey, 0);
        m_Handlers->AddDirectHandler(&LScrollbar::OnSiblingKey, kSiblingKey);
    }
    return (mask & ~0xFF) != 0 ? E_INVALIDARG : S_OK;
}

void LScrollbar::SetThumbFraction(float fraction) {
    m_ThumbFraction = fraction;
    UpdateThumbSize();
}

// --- track and thumb

TSRESULT LScrollbar::EndUpdate() {
    if (!m_Thumb || !m_Channel)
        return S_OK;
    const int axis = Axis();
    const RectT<double> client = m_Channel->GetLookClientRect(-1);
    // The track origin is the channel's position plus the origin of its client area along the
    // axis. OnThumbMove subtracts it to turn bar coordinates into track positions.
    m_TrackOrigin = PointT<double>{m_Channel->GetRect().m_X, m_Channel->GetRect().m_Y}.Coord(axis) +
                    PointT<double>{client.m_X, client.m_Y}.Coord(axis);
    m_TrackStart = 0;
    m_TrackEnd = axis == 1 ? client.m_Height : client.m_Width;
    UpdateThumbSize();
    UpdateThumbPosition();
    return S_OK;
}

void LScrollbar::UpdateThumbSize() {
    if (!m_Thumb)
        return;
    // For example, a 200 track with fraction 0.1 gives 20, above the minimum of 10, and
    // trunc(20.5) = 20. A fraction of 0.02 gives 4, which is raised to 10.
    m_ThumbLength = std::trunc(std::max(m_MinThumbLength, (m_TrackEnd - m_TrackStart) * m_ThumbFraction) + 0.5);
    SetAxisAbsolute(*m_Thumb, Axis(), nullptr, &m_ThumbLength);
    UpdateThumbPosition();
}

void LScrollbar::UpdateThumbPosition() {
    if (m_ThumbDragging || !m_Thumb)
        return;
    // The thumb's start is the free track times the value. For a 200 track and a 20 thumb at value
    // 0.5, that is 180 × 0.5 = 90.
    const double position = ClampedRound((m_TrackEnd - m_TrackStart - m_ThumbLength) * GetValue() + m_TrackStart);
    const RectT<double>& rect = m_Thumb->GetRect();
    // Setting the same position again would lay the thumb out for nothing.
    if (position != (Axis() == 1 ? rect.m_Y : rect.m_X))
        SetAxisAbsolute(*m_Thumb, Axis(), &position, nullptr);
}

// --- paging

int32_t LScrollbar::ZoneAt(const PointT<double>& channelPoint) const {
    if (!m_Thumb || !m_Channel)
        return 0;
    const int axis = Axis();
    // The track and the thumb lie in the channel's content coordinates.
    const RectT<double> client = m_Channel->GetLookClientRect(-1);
    // The point moves from the channel's coordinates into its content: less the client origin,
    // plus the scroll offset.
    const double p = channelPoint.Coord(axis) - PointT<double>{client.m_X, client.m_Y}.Coord(axis) +
                     m_Channel->GetScrollOffset().Coord(axis);
    const RectT<double>& thumb = m_Thumb->GetRect();
    const double start = axis == 1 ? thumb.m_Y : thumb.m_X;
    // Zone 1 is before the thumb and zone 2 after it; 0 is on the thumb. For a thumb at 90 with
    // length 20, p = 50 gives 1, p = 150 gives 2 and p = 100 gives 0. The ends are inclusive, so p
    // = 90 gives 1.
    if (m_TrackStart <= p && p <= start)
        return 1;
    if (start + m_ThumbLength <= p && p <= m_TrackEnd)
        return 2;
    return 0;
}

int32_t LScrollbar::PointerZone() const {
    if (!m_Channel || !m_Channel->IsPointerOver())
        return 0;
    IRootWindowServices* window = GetRootWindow();
    if (window == nullptr)
        return 0;
    PointT<long> cursor{0, 0};
    window->GetCursorPos(cursor);
    const PointT<double> origin = m_Channel->GetPositionInRootWindow();
    // The cursor from the root window, less the channel's position in that window, gives a point
    // in the channel's coordinates.
    return ZoneAt({cursor.m_X - origin.m_X, cursor.m_Y - origin.m_Y});
}

void LScrollbar::ResetChannelLook() {
    if (!m_Channel)
        return;
    m_Channel->ResetLookRegions();
    m_Channel->SetLookWeight(0, 1.0f, true);
}

void LScrollbar::UpdateChannelLook() {
    if (!m_Channel)
        return;
    // A channel with one look has nothing to show the paging with.
    if (m_PagingZone == 0 || PointerZone() != m_PagingZone || m_Channel->GetLookCount() < 2 || !m_Thumb) {
        ResetChannelLook();
        return;
    }
    const int axis = Axis();
    const RectT<double> client = m_Channel->GetLookClientRect(-1);
    const RectT<double>& thumb = m_Thumb->GetRect();
    const PointT<double>& scroll = m_Channel->GetScrollOffset();
    const double clientStart = axis == 1 ? client.m_Y : client.m_X;
    const double clientLength = axis == 1 ? client.m_Height : client.m_Width;
    // The thumb's rectangle is in content coordinates. Removing the scroll offset and adding the
    // client origin puts it in the coordinates of the channel's looks.
    const double thumbStart = clientStart + (axis == 1 ? thumb.m_Y - scroll.m_Y : thumb.m_X - scroll.m_X);
    double from = clientStart;
    double to = thumbStart;
    // Zone 1 lights from the client start to the thumb, and zone 2 from the thumb's end to the
    // client end. A negative span becomes 0.
    if (m_PagingZone == 2) {
        from = thumbStart + m_ThumbLength;
        to = clientStart + clientLength;
    }
    RectT<double> lit = client;
    if (axis == 1) {
        lit.m_Y = from;
        lit.m_Height = std::max(0.0, to - from);
    } else {
        lit.m_X = from;
        lit.m_Width = std::max(0.0, to - from);
    }
    RectRegion region;
    region.AddDoubleRect(lit);
    m_Channel->SetLookRegion(1, region);
    m_Channel->ClipLookOutsideLook(0, 1);
    m_Channel->SetLookWeight(1, 1.0f, true);
}

void LScrollbar::StopPaging() {
    m_PagingZone = 0;
    ResetChannelLook();
    ReleaseIdleRequest();
}

int LScrollbar::OnChannelDrag(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    const LConditionsParam* conditions = ConditionsOf(notification);
    if (conditions == nullptr || !m_Channel)
        return 1;
    // The reference keeps the scrollbar alive until the handler returns.
    const RCPtr<LControl> self = HoldControl(this);
    if (CameOn(*conditions, ConditionLeftPressed) && m_PagingZone == 0) {
        const RectT<double>& rect = m_Channel->GetRect();
        // The pointer, less the channel's origin, gives a point in the channel's coordinates. A
        // press on the thumb gives zone 0, and no paging starts.
        m_PagingZone = ZoneAt({conditions->m_PointerX - rect.m_X, conditions->m_PointerY - rect.m_Y});
        if (m_PagingZone != 0) {
            // The first page step happens at once. Repeats wait for m_PagingDelay, then come every
            // m_PagingInterval, measured in the units of Now().
            SetValue(GetValue() + (m_PagingZone == 1 ? -m_PageStep : m_PageStep));
            m_LastPagingTick = Now();
            m_PagingCountdown = m_PagingDelay;
            RequestIdle();
        }
    } else if (WentOff(*conditions, ConditionCaptured) && m_PagingZone != 0) {
        StopPaging();
        return 1;
    }
    UpdateChannelLook();
    return 1;
}

int LScrollbar::OnChannelHover(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    const LConditionsParam* conditions = ConditionsOf(notification);
    if (conditions == nullptr || m_PagingZone == 0)
        return 1;
    if (CameOn(*conditions, ConditionHover))
        m_LastPagingTick = Now();
    UpdateChannelLook();
    return 1;
}

TSRESULT LScrollbar::OnIdle() {
    if (m_PagingZone == 0 || PointerZone() != m_PagingZone)
        return S_OK;
    const RCPtr<LControl> self = HoldControl(this);
    const double now = Now();
    // For example, a countdown of 0.4 after 0.15 is 0.25. After another 0.3 it is −0.05, so one
    // page is stepped and the countdown restarts at 0.2, with the overshoot dropped.
    m_PagingCountdown -= now - m_LastPagingTick;
    m_LastPagingTick = now;
    if (m_PagingCountdown <= 0) {
        m_PagingCountdown = m_PagingInterval;
        SetValue(GetValue() + (m_PagingZone == 1 ? -m_PageStep : m_PageStep));
        UpdateChannelLook();
    }
    return S_OK;
}

// --- thumb drag

int LScrollbar::OnThumbDrag(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    const LConditionsParam* conditions = ConditionsOf(notification);
    if (conditions == nullptr || !m_Thumb)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    if (CameOn(*conditions, ConditionLeftDragging)) {
        m_ThumbDragging = true;
        const RectT<double>& thumb = m_Thumb->GetRect();
        // The grab offset is the pointer's distance from the thumb's origin. Moves subtract it, so
        // the thumb keeps its place under the pointer.
        m_GrabOffsetX = ClampedRound(conditions->m_PointerX - thumb.m_X);
        m_GrabOffsetY = ClampedRound(conditions->m_PointerY - thumb.m_Y);
        // −1 lies outside 0..1 and marks that no value has arrived during the drag.
        m_PendingValue = -1.0;
    } else if (WentOff(*conditions, ConditionLeftDragging) && m_ThumbDragging) {
        m_ThumbDragging = false;
        const double pending = m_PendingValue;
        m_PendingValue = -1.0;
        // Only a value in 0..1 that arrived during the drag is applied once the drag ends.
        if (pending >= 0 && pending <= 1)
            SetValue(pending);
    }
    return 1;
}

int LScrollbar::OnThumbMove(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    const LPointParam* point =
        notification ? dynamic_cast<const LPointParam*>(notification->GetPayload().Get()) : nullptr;
    if (point == nullptr || !m_ThumbDragging || !m_Thumb || !m_Channel)
        return 1;
    const double free = m_TrackEnd - m_TrackStart - m_ThumbLength;
    // A thumb that fills its track has nowhere to go: the value stays.
    if (!(free > 0))
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    const int axis = Axis();
    // The point is in the thumb's coordinates and goes up two levels: into the channel, then into
    // the bar.
    const PointT<double> inChannel =
        ToParentCoordinates(*m_Thumb, {static_cast<double>(point->m_X), static_cast<double>(point->m_Y)});
    const PointT<double> inBar = ToParentCoordinates(*m_Channel, inChannel);
    const RectT<double> client = GetLookClientRect(-1);
    const double grab = axis == 1 ? m_GrabOffsetY : m_GrabOffsetX;
    // The bar position, less the track origin, the bar's client origin and the grab offset, gives
    // the thumb's start on the track. It is then clamped so that the whole thumb stays on the
    // track.
    double position = ClampedRound(inBar.Coord(axis)) - ClampedRound(m_TrackOrigin) -
                      PointT<double>{client.m_X, client.m_Y}.Coord(axis) - grab;
    position = std::max(m_TrackStart, std::min(m_TrackEnd - m_ThumbLength, position));
    const RectT<double>& thumb = m_Thumb->GetRect();
    if (position == (axis == 1 ? thumb.m_Y : thumb.m_X))
        return 1;
    SetAxisAbsolute(*m_Thumb, axis, &position, nullptr);
    // For a 200 track and a 20 thumb, free is 180, so position 90 gives 0.5. The base SetValue is
    // used because this class's override would only store the value as pending during a drag.
    LControl::SetValue(std::max(0.0, std::min(1.0, (position - m_TrackStart) / free)));
    return 1;
}

// --- step buttons and keys

int LScrollbar::OnStep(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
    const LControl* button = dynamic_cast<const LControl*>(sender.Get());
    if (button == nullptr)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    // The sender's name picks the direction, one line down or up.
    if (button->GetName() == W(L"dec"))
        SetValue(GetValue() - m_LineStep);
    else if (button->GetName() == W(L"inc"))
        SetValue(GetValue() + m_LineStep);
    return 1;
}

int LScrollbar::OnSiblingKey(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    const LSiblingKeyParam* param =
        notification ? dynamic_cast<const LSiblingKeyParam*>(notification->GetPayload().Get()) : nullptr;
    if (param == nullptr || !IsVisible(true))
        return 1;
    for (int bit = 0; bit < 8; ++bit) {
        const BarKey& key = kBarKeys[bit];
        // An entry applies when the code matches, its mask bit is set, and its orientation is −1
        // or equals the bar's.
        if (key.m_Code != param->m_Key.m_Code || (m_KeyMask & (1u << bit)) == 0 ||
            (key.m_Orientation >= 0 && key.m_Orientation != m_Orientation))
            continue;
        const RCPtr<LControl> self = HoldControl(this);
        const_cast<LSiblingKeyParam*>(param)->m_Handled = 0;
        // Kind 2 jumps to 0 or 1. Otherwise the amount times a page or a line is added. For
        // example, a vertical bar at 0.5 with the page-down entry of bit 4 goes to 0.5 − 0.2 =
        // 0.3.
        if (key.m_Kind == 2)
            SetValue(key.m_Amount);
        else
            SetValue(GetValue() + key.m_Amount * (key.m_Kind == 1 ? m_PageStep : m_LineStep));
        // A key acts on the first matching entry only.
        break;
    }
    return 1;
}

}  // namespace TS
