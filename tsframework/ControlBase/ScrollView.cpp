/*
 * Keeps a scroll view's scroll bars, scroll offset and client extent in step. Initialize finds the
 * skin's bar and corner children and subscribes to the bars' value changes. UpdateScrollBars then
 * decides which bars are needed, shows or hides them by rewriting a layout size, and sets each
 * bar's range, steps and thumb from the extent and viewport. A moved bar sets the offset through
 * OnBarMoved, and a changed offset sets the bars back with their notification disabled, so the two
 * do not chase each other. The flags m_UpdatingBars, m_Scrolling and m_UpdatesSuspended keep child
 * layout changes and nested updates from re-entering that work.
 */
#include "ControlBase/ScrollView.h"

#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"

#include <algorithm>
#include <cmath>

namespace TS {
namespace {

// No limit: the scroll range of an axis whose extent is 0 or less, and the clamp for a measured
// extent.
constexpr double kUnlimited = 4503599627370496.0;           // 2^52
// Extents closer than this to the present one count as unchanged in SetClientExtent, so recomputed
// values with rounding noise raise no notification.
constexpr double kExtentTolerance = 2.220446049250313e-15;  // ten double epsilons
// The bars' notification that OnBarMoved handles and that OnScrollOffsetChanged disables while it
// moves them.
const wchar_t kValueChange[] = L"NID_VALUE_CHANGE";

// A bar counts as shown when laid out visible with a size.
bool IsShown(const RCPtr<LControl>& bar) {
    // A bar laid out with zero width or height counts as hidden, which is how SetScrollBarShown
    // hides it.
    return bar && bar->IsVisible() && bar->GetRect().m_Width > 0 && bar->GetRect().m_Height > 0;
}

// Null when the child is missing or is not a scroll bar; Initialize keeps only bars for which this
// is non-null, so later callers use the result without a check.
IScrollBar* AsScrollBar(const RCPtr<LControl>& bar) {
    return dynamic_cast<IScrollBar*>(bar.Get());
}

// The bar's value in its range's units.
double BarValue(const LControl& bar) {
    // GetValue is normalised to 0..1; for a bar with range 0..200, a value of 0.5 gives 100.
    return bar.NormalizedToValue(bar.GetValue());
}

double Limited(double v) {
    // Keeps a measured extent within plus or minus kUnlimited.
    return std::max(-kUnlimited, std::min(kUnlimited, v));
}

// Sets a flag for a scope.
class FlagScope {
public:
    // The destructor sets false, not the earlier value, so an inner scope on the same flag would
    // clear it early; UpdateScrollBars avoids nesting with its guard.
    explicit FlagScope(bool& flag) : m_Flag(flag) { m_Flag = true; }
    ~FlagScope() { m_Flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_Flag;
};

}  // namespace

// Bars and corner stay null until Initialize finds them; a zero extent means an unlimited scroll
// range.
LScrollView::LScrollView(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name),
      m_UpdatingBars(false),
      m_Scrolling(false),
      m_UpdatesSuspended(false),
      m_ClientExtent{0, 0},
      m_VBarWidth(0),
      m_HBarHeight(0),
      m_ItemModeX(0),
      m_ItemModeY(0),
      m_ItemWidth(0),
      m_ItemHeight(0),
      m_AutoExtentMode(0),
      m_AutoExtentMarginX(0),
      m_AutoExtentMarginY(0) {}

LScrollView::~LScrollView() = default;

// A new extent re-derives which bars show and their ranges.
TSRESULT LScrollView::OnClientExtentChanged() {
    return UpdateScrollBars();
}

// Hooks for derived views; the base does nothing and reports S_OK.
TSRESULT LScrollView::OnViewportChanged() {
    return S_OK;
}

TSRESULT LScrollView::OnScrollBarVisibilityChanged(int32_t) {
    return S_OK;
}

int LScrollView::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                     const ConstRCPtr<LNotification>& notification) {
    // Notifications go through this view's own handler table, which holds OnBarMoved.
    return ReceiveThroughOwnTable<LControl>(*this, m_Handlers, IsInitialized(), sender, notification);
}

int LScrollView::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LControl>(*this, m_Handlers, distributor, name);
}

TSRESULT LScrollView::Initialize() {
    // The base must succeed first; on failure nothing is looked up or subscribed.
    const TSRESULT result = LControl::Initialize();
    if (result < 0)
        return result;
    // The table must exist before SubscribeScrollBars, which adds the bar handlers only when it is
    // non-null.
    m_Handlers = LNotificationHandler<LScrollView>::Create(this);
    m_Corner = FindChild(StringT<wchar_t, char>(L"corner"));
    const RCPtr<LControl>& hBar = FindChild(StringT<wchar_t, char>(L"hBar"));
    // A child named hBar that is not a scroll bar is ignored, as if absent.
    m_HBar = AsScrollBar(hBar) != nullptr ? hBar : RCPtr<LControl>();
    const RCPtr<LControl>& vBar = FindChild(StringT<wchar_t, char>(L"vBar"));
    m_VBar = AsScrollBar(vBar) != nullptr ? vBar : RCPtr<LControl>();
    // Its result is not passed on; Initialize reports S_OK once the base succeeded.
    SubscribeScrollBars();
    return S_OK;
}

TSRESULT LScrollView::SubscribeScrollBars() {
    // Thickness comes first from the corner's layout descriptor, then from the bars' present
    // rects; a thickness the corner set is kept even if a bar differs.
    m_VBarWidth = 0;
    m_HBarHeight = 0;
    if (m_Corner && m_Corner->GetDescriptor() && m_Corner->GetDescriptor()->m_Layout) {
        m_VBarWidth = m_Corner->GetDescriptor()->m_Layout->m_XSizeAbs;
        m_HBarHeight = m_Corner->GetDescriptor()->m_Layout->m_YSizeAbs;
    }
    // Only before the view is marked initialised, so a later call from ApplyDescriptor adds no
    // further handlers.
    if (!IsInitialized() && m_Handlers) {
        if (m_HBar)
            m_Handlers->AddHandler(&LScrollView::OnBarMoved, RCPtr<LNotificationDistributor>(m_HBar), kValueChange, 0);
        if (m_VBar)
            m_Handlers->AddHandler(&LScrollView::OnBarMoved, RCPtr<LNotificationDistributor>(m_VBar), kValueChange, 0);
    }
    // A hidden bar has zero size across, so a thickness read from its rect is 0 then.
    if (m_HBarHeight == 0 && m_HBar)
        m_HBarHeight = m_HBar->GetRect().m_Height;
    if (m_VBarWidth == 0 && m_VBar)
        m_VBarWidth = m_VBar->GetRect().m_Width;
    return UpdateScrollBars();
}

TSRESULT LScrollView::SetAutoExtent(int32_t mode, int32_t marginX, int32_t marginY) {
    // The measure runs at once; with mode 0 UpdateClientExtent does nothing and the extent stays
    // where it was.
    m_AutoExtentMode = mode;
    m_AutoExtentMarginX = marginX;
    m_AutoExtentMarginY = marginY;
    UpdateClientExtent();
    return S_OK;
}

void LScrollView::SetItemMode(int32_t modeY, int32_t itemHeight) {
    // No bar update follows; the row height applies at the next UpdateScrollBars, such as the one
    // a new SetClientExtent starts.
    m_ItemModeY = modeY;
    m_ItemHeight = itemHeight;
}

TSRESULT LScrollView::SetClientExtent(double width, double height) {
    // Both axes must be within tolerance to skip: 50 by 300 set twice returns 1 the second time
    // and raises nothing.
    if (std::fabs(width - m_ClientExtent.m_X) < kExtentTolerance &&
        std::fabs(height - m_ClientExtent.m_Y) < kExtentTolerance)
        return 1;
    // Held so the view outlives the bar update and listeners below even if one drops its other
    // references.
    const RCPtr<LControl> self = HoldControl(this);
    m_ClientExtent = {width, height};
    // Bars are brought in line before listeners hear of the change, so they read the new ranges.
    OnClientExtentChanged();
    RaiseNotification(L"NID_CLIENT_EXTENT_CHANGE", ConstRCPtr<LRefCountedObject>());
    return S_OK;
}

TSRESULT LScrollView::UpdateClientExtent() {
    // Mode 0 leaves the extent to SetClientExtent callers; 1 reports that nothing changed.
    if (m_AutoExtentMode == 0)
        return 1;
    double right = 0;
    double bottom = 0;
    const RCPtrArray<LControl>& children = GetChildren();
    // Children docked on an axis, such as the bars, are left out on that axis; a child without a
    // layout counts on both. Rows at y 0, 30 and 60, each 30 high, give bottom 90, and a margin of
    // 5 makes the height 95.
    for (uint32_t i = children.GetCount(); i-- > 0;) {
        const LControl& child = **children.GetAtConst(i);
        const RectT<long> rect = child.GetRect().Round();
        const RCPtr<LLayoutDescriptor>& layout = child.GetLayout();
        if (!layout || !layout->m_XIsDocked)
            right = std::max(right, static_cast<double>(rect.m_X) + rect.m_Width);
        if (!layout || !layout->m_YIsDocked)
            bottom = std::max(bottom, static_cast<double>(rect.m_Y) + rect.m_Height);
    }
    const double width = Limited(right + m_AutoExtentMarginX);
    const double height = Limited(bottom + m_AutoExtentMarginY);
    // The axis the mode does not follow keeps its present extent; an unknown mode changes nothing.
    switch (m_AutoExtentMode) {
        case 1:
            return SetClientExtent(width, m_ClientExtent.m_Y);
        case 2:
            return SetClientExtent(m_ClientExtent.m_X, height);
        case 3:
            return SetClientExtent(width, height);
        default:
            return 1;
    }
}

RectT<double> LScrollView::GetScrollBarSizes() const {
    // The corner's size wins over the bars' rects when a corner exists.
    if (m_Corner)
        return {0, 0, m_Corner->GetRect().m_Width, m_Corner->GetRect().m_Height};
    return {0, 0, m_VBar ? m_VBar->GetRect().m_Width : 0, m_HBar ? m_HBar->GetRect().m_Height : 0};
}

RectT<double> LScrollView::GetViewportRect() {
    const RectT<double> client = GetLookClientRect(-1);
    const RectT<double> bars = GetScrollBarSizes();
    // Clamped at 0 so a view smaller than its bars has an empty viewport; a 100 by 100 view with a
    // vertical bar 10 wide and no horizontal bar gives 90 by 100.
    return {0, 0, std::max(0.0, client.m_Width - bars.m_Width), std::max(0.0, client.m_Height - bars.m_Height)};
}

RectT<double> LScrollView::GetScrollRange() {
    const RectT<double> viewport = GetViewportRect();
    // Extent 300 over a viewport 100 high gives 200; an extent of 0 or less gives kUnlimited so
    // drags are not stopped.
    const double width = m_ClientExtent.m_X > 0 ? std::max(0.0, m_ClientExtent.m_X - viewport.m_Width) : kUnlimited;
    const double height = m_ClientExtent.m_Y > 0 ? std::max(0.0, m_ClientExtent.m_Y - viewport.m_Height) : kUnlimited;
    return {0, 0, width, height};
}

TSRESULT LScrollView::UpdateScrollBars() {
    // Re-entry from the extent and layout changes made below returns 1 at once.
    if (m_UpdatingBars)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    FlagScope updating(m_UpdatingBars);
    // Bar thickness as laid out now; a hidden bar has zero size across, so it counts as not
    // present.
    const double presentWidth = m_Corner ? m_Corner->GetRect().m_Width : (m_VBar ? m_VBar->GetRect().m_Width : 0);
    const double presentHeight = m_Corner ? m_Corner->GetRect().m_Height : (m_HBar ? m_HBar->GetRect().m_Height : 0);
    const bool verticalPresent = presentWidth > 0;
    const bool horizontalPresent = presentHeight > 0;
    const RectT<double> viewport = GetViewportRect();
    // Viewport plus each present bar's thickness: the area if no bars were shown.
    const double fullWidth = viewport.m_Width + (verticalPresent ? m_VBarWidth : 0);
    const double fullHeight = viewport.m_Height + (horizontalPresent ? m_HBarHeight : 0);
    // May change the extent; the UpdateScrollBars that SetClientExtent starts returns at the
    // guard, leaving the decision to this call.
    UpdateClientExtent();
    // Vertical is decided first, horizontal against the width left by it, then vertical again
    // against the height a horizontal bar takes. In a 100 by 100 area with bars 10 thick, an
    // extent of 105 by 95 needs a horizontal bar, and then 95 > 90 needs the vertical one too.
    bool needVertical = m_ClientExtent.m_Y > fullHeight;
    const bool needHorizontal = m_ClientExtent.m_X > fullWidth - (needVertical ? m_VBarWidth : 0);
    if (needHorizontal && !needVertical)
        needVertical = m_ClientExtent.m_Y > fullHeight - m_HBarHeight;
    // Ranges are set after showing or hiding, since the viewport they use changes with the bars.
    SetScrollBarShown(1, needVertical);
    SetScrollBarShown(0, needHorizontal);
    UpdateScrollBarRanges();
    if (IsShown(m_VBar) != verticalPresent)
        OnScrollBarVisibilityChanged(0);
    if (IsShown(m_HBar) != horizontalPresent)
        OnScrollBarVisibilityChanged(0);
    const RectT<double> after = GetViewportRect();
    if (after.m_Width != viewport.m_Width || after.m_Height != viewport.m_Height)
        OnViewportChanged();
    // Measured again once the bars and offset have settled.
    UpdateClientExtent();
    return S_OK;
}

void LScrollView::SetScrollBarShown(int32_t axis, bool shown) {
    const RCPtr<LControl>& bar = axis == 1 ? m_VBar : m_HBar;
    // Nothing is done when the bar already matches, so repeated calls do not rewrite layout rules.
    if (!bar || IsShown(bar) == shown)
        return;
    // Shown and hidden through the size across the bar; the skin lays the bars
    // out against the corner.
    const RCPtr<LControl>& sized = m_Corner ? m_Corner : bar;
    // A bar or corner without a layout cannot be shown or hidden this way and stays as it is.
    const RCPtr<LLayoutDescriptor>& layout = sized->GetLayout();
    if (!layout)
        return;
    PositionRule positions[2];
    SizeRule sizes[2];
    layout->GetAxisRules(0, positions[0], sizes[0]);
    layout->GetAxisRules(1, positions[1], sizes[1]);
    // The vertical bar is sized across on the x axis (index 0), the horizontal one on y; the other
    // axis keeps its rules.
    SizeRule& size = sizes[axis == 1 ? 0 : 1];
    size = SizeRule();
    size.m_Reference = SizeSelf;
    // Truncated thickness when shown, 0 when hidden; positions are written back unchanged.
    size.m_Abs = shown ? std::trunc(axis == 1 ? m_VBarWidth : m_HBarHeight) : 0;
    sized->SetLayoutRules(positions[0], sizes[0], positions[1], sizes[1]);
}

TSRESULT LScrollView::UpdateScrollBarRanges() {
    UpdateBarRange(0);
    UpdateBarRange(1);
    return S_OK;
}

void LScrollView::UpdateBarRange(int32_t axis) {
    const RCPtr<LControl> bar = axis == 0 ? m_HBar : m_VBar;
    IScrollBar* scrollBar = AsScrollBar(bar);
    // A bar not yet attached to a parent is left alone.
    if (scrollBar == nullptr || bar->GetParent() == nullptr)
        return;
    const RectT<double> viewport = GetViewportRect();
    const double v = axis == 0 ? viewport.m_Width : viewport.m_Height;
    const double e = m_ClientExtent.Coord(axis);
    // Row mode counts whole rows. With a viewport of 80, rows 20 high and an extent of 200 there
    // are 10 rows with 4 visible, so the range is 0..6, the line step 1/6, the page step 2/3 and
    // the thumb 0.4.
    if (axis == 1 && RowsOnVerticalAxis()) {
        const int64_t rows = static_cast<int64_t>(e / m_ItemHeight);
        const int64_t visible = static_cast<int64_t>(v / m_ItemHeight);
        const double line = rows > visible ? 1.0 / static_cast<double>(rows - visible) : 1.0;
        scrollBar->SetLineStep(static_cast<float>(line));
        scrollBar->SetPageStep(static_cast<float>(std::min(1.0, static_cast<double>(visible) * line)));
        scrollBar->SetThumbFraction(
            rows > visible ? static_cast<float>(static_cast<double>(visible) / static_cast<double>(rows)) : 1.0f);
        // The present row is read in the old range and kept, clamped to the new maximum; a fitting
        // extent gives maximum 0 and value 0. The offset is not written in this branch.
        const double row = BarValue(*bar);
        const double maximum = static_cast<double>(std::max<int64_t>(0, rows - visible));
        bar->SetValueRange(0, maximum, 0);
        bar->SetValue(maximum > 0 ? std::min(row, maximum) / maximum : 0);
        return;
    }
    float thumb = 1.0f;
    float step = 1.0f;
    if (e > v) {
        thumb = static_cast<float>(v / e);
        step = static_cast<float>(std::max(0.0, std::min(1.0, v / (e - v))));
    }
    bar->SetValueRange(0, std::max(0.0, e - v), 0);
    scrollBar->SetThumbFraction(thumb);
    scrollBar->SetPageStep(step);
    scrollBar->SetLineStep(step / 10);
    // The offset follows the bar's normalised value in the new range: 0.5 with e - v = 200 puts it
    // at 100; it is written only when it changes.
    const double offset = std::max(0, ClampedRound((e - v) * bar->GetValue()));
    PointT<double> scroll = GetScrollOffset();
    if (offset != scroll.Coord(axis)) {
        scroll.Coord(axis) = offset;
        SetScrollOffset(scroll);
    }
}

int LScrollView::OnBarMoved(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
    // Any sender other than the horizontal bar is taken as the vertical one.
    const bool horizontal = m_HBar && static_cast<LNotificationDistributor*>(m_HBar.Get()) == sender.Get();
    const RCPtr<LControl>& bar = horizontal ? m_HBar : m_VBar;
    if (!bar)
        return 1;
    const double value = BarValue(*bar);
    PointT<double> offset = GetScrollOffset();
    // In row mode the vertical value is truncated to a whole row and turned into pixels, so value
    // 3 with rows 20 high gives 60; otherwise the value is rounded.
    if (horizontal)
        offset.m_X = ClampedRound(value);
    else
        offset.m_Y = RowsOnVerticalAxis() ? std::trunc(value) * m_ItemHeight : ClampedRound(value);
    SetScrollOffset(offset);
    return 1;
}

TSRESULT LScrollView::OnScrollOffsetChanged(const PointT<double>& oldOffset, const PointT<double>& newOffset) {
    // The base moves the content first; the bars follow.
    LControl::OnScrollOffsetChanged(oldOffset, newOffset);
    // Without the handler table, before Initialize, the bars are not moved.
    if (!m_Handlers)
        return S_OK;
    const RectT<double> viewport = GetViewportRect();
    for (int32_t axis = 0; axis < 2; ++axis) {
        const RCPtr<LControl> bar = axis == 0 ? m_HBar : m_VBar;
        if (!bar)
            continue;
        // The bar follows without moving the view again.
        CAutoNotificationDisabler<LScrollView> quiet(m_Handlers, RCPtr<LNotificationDistributor>(bar), kValueChange);
        // Normalised by the hidden part in pixels: offset 50 with extent 300 over a viewport of
        // 100 sets the bar to 0.25; no hidden part sets 0.
        const double span = m_ClientExtent.Coord(axis) - (axis == 0 ? viewport.m_Width : viewport.m_Height);
        bar->SetValue(span > 0 ? newOffset.Coord(axis) / span : 0);
    }
    return S_OK;
}

TSRESULT LScrollView::SetScrollOffset(const PointT<double>& offset) {
    // Marks the scroll so layout changes it causes in children do not re-measure the extent.
    FlagScope scrolling(m_Scrolling);
    return LControl::SetScrollOffset(offset);
}

TSRESULT LScrollView::BeginUpdate() {
    // A flag, not a count: one EndUpdate ends any number of BeginUpdate calls.
    m_UpdatesSuspended = true;
    return S_OK;
}

TSRESULT LScrollView::EndUpdate() {
    m_UpdatesSuspended = false;
    // Children changed during the update are measured once here, then the bars follow.
    UpdateClientExtent();
    UpdateScrollBars();
    return S_OK;
}

TSRESULT LScrollView::OnChildLayoutChanged(const RCPtr<LControl>& child) {
    // Changes during a bar update, a scroll or an open BeginUpdate are ignored; EndUpdate catches
    // up on the last.
    if (m_UpdatingBars || m_Scrolling || m_UpdatesSuspended || !child)
        return S_OK;
    const RCPtr<LLayoutDescriptor>& layout = child->GetLayout();
    // A child docked on both axes, such as a bar, changes the viewport rather than the extent, so
    // the bars are redone; any other child only re-measures.
    if (layout && layout->m_XIsDocked && layout->m_YIsDocked)
        return UpdateScrollBars();
    return UpdateClientExtent();
}

TSRESULT LScrollView::OnChildRemoved(const RCPtr<LControl>& child, uint32_t position) {
    LControl::OnChildRemoved(child, position);
    // Only once attached to a root window.
    if (GetRootWindow() != nullptr)
        UpdateClientExtent();
    return S_OK;
}

TSRESULT LScrollView::ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) {
    // Before Initialize the base alone applies; Initialize finds the bars later.
    if (!IsInitialized())
        return LControl::ApplyDescriptor(descriptor);
    const int32_t mode = m_AutoExtentMode;
    // Auto extent is off while the descriptor applies, so children it changes are not measured one
    // by one.
    m_AutoExtentMode = 0;
    const TSRESULT result = LControl::ApplyDescriptor(descriptor);
    // Re-reads the corner's thickness; no handlers are added since the view is initialised.
    SubscribeScrollBars();
    m_AutoExtentMode = mode;
    UpdateClientExtent();
    UpdateScrollBars();
    // Also ends any update opened by BeginUpdate, repeating the measure and bar update.
    EndUpdate();
    return result;
}

TSRESULT LScrollView::HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    // 1 leaves the wheel unhandled, for a null event or when no bar is shown.
    if (!event)
        return 1;
    const bool horizontal = IsShown(m_HBar);
    const bool vertical = IsShown(m_VBar);
    if (!horizontal && !vertical)
        return 1;
    // With both bars shown, modifier bit 0x40 picks the horizontal one; otherwise the only shown
    // bar scrolls.
    const RCPtr<LControl> bar =
        horizontal && vertical ? ((event->m_Modifiers & 0x40) != 0 ? m_HBar : m_VBar) : (horizontal ? m_HBar : m_VBar);
    // Not null: both bars were kept only if they are scroll bars.
    IScrollBar* scrollBar = AsScrollBar(bar);
    // Modifier bit 0x8 moves a page, else a line; direction 0 raises the value and any other
    // lowers it. The bar's value change then scrolls the view through OnBarMoved.
    const double step = (event->m_Modifiers & 0x8) != 0 ? scrollBar->GetPageStep() : scrollBar->GetLineStep();
    bar->SetValue(bar->GetValue() + (event->m_Direction == 0 ? step : -step));
    return S_OK;
}

TSRESULT LScrollView::HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    if (!event)
        return 1;
    const bool horizontal = IsShown(m_HBar);
    if (!horizontal && !IsShown(m_VBar))
        return 1;
    // The horizontal wheel prefers the horizontal bar and falls back to the vertical one.
    const RCPtr<LControl> bar = horizontal ? m_HBar : m_VBar;
    IScrollBar* scrollBar = AsScrollBar(bar);
    const double step = (event->m_Modifiers & 0x8) != 0 ? scrollBar->GetPageStep() : scrollBar->GetLineStep();
    // Direction 2 raises the value, any other lowers it.
    bar->SetValue(bar->GetValue() + (event->m_Direction == 2 ? step : -step));
    return S_OK;
}

}  // namespace TS
