// A control's state: its rectangle and scroll offset, clipping, visibility, enabled
// state, value and cursor. Each change keeps the unclipped counts and child orders,
// invalidates what may look different, moves the focus off controls that can no
// longer hold it and recomputes the condition bits.
#include <cmath>

#include "ControlBase/Control.h"

namespace TS {
namespace {

// Below this a size counts as unchanged: the children keep their layout.
constexpr double kSizeTolerance = 2.220446049250313e-15;

double RoundHalfAway(double v) {
    return std::trunc(v < 0 ? v - 0.5 : v + 0.5);
}

}  // namespace

// A control without its own layout descriptor reads the defaults of one function-local static
// descriptor, so the getters below never dereference null; setters that test m_Layout leave such a
// control unchanged.
const LLayoutDescriptor& LControl::Layout() const {
    static const RCPtr<LLayoutDescriptor> defaults(new LLayoutDescriptor());
    return m_Layout ? *m_Layout : *defaults;
}

bool LControl::IsVisible() const {
    return Layout().m_IsVisible;
}

// With alongChain the walk climbs through every parent; without it only this control is checked. A
// width or height that is not above zero, NaN included, also counts as hidden.
bool LControl::IsVisible(bool alongChain) const {
    for (const LControl* c = this; c != nullptr; c = alongChain ? c->m_Parent.Get() : nullptr)
        if (!c->Layout().m_IsVisible || !(c->m_Rect.m_Width > 0) || !(c->m_Rect.m_Height > 0))
            return false;
    return true;
}

// Only the descriptor flag counts here, not the size; with alongChain any disabled ancestor makes
// the result false.
bool LControl::IsEnabled(bool alongChain) const {
    for (const LControl* c = this; c != nullptr; c = alongChain ? c->m_Parent.Get() : nullptr)
        if (!c->Layout().m_IsEnabled)
            return false;
    return true;
}

bool LControl::GetClipToParent() const {
    return Layout().m_ClipToParent;
}

// Returns 1 without invalidating anything when origin and size equal the current rectangle
// exactly, otherwise S_OK. The old area is invalidated before the rectangle changes and the new
// area after, so both get repainted.
TSRESULT LControl::SetRect(const PointT<double>& origin, const PointT<double>& size) {
    if (origin.m_X == m_Rect.m_X && origin.m_Y == m_Rect.m_Y && size.m_X == m_Rect.m_Width &&
        size.m_Y == m_Rect.m_Height)
        return 1;
    const RCPtr<LControl> self = Hold();  // relatives' handlers may let go of it
    BeginUpdate();
    // Both axes must differ by less than kSizeTolerance to count as unchanged: width 1 becoming 1
    // + 2.2e-16 leaves the children unlaid, while a move alone also never relays them out.
    const bool sizeChanged = !(std::fabs(size.m_X - m_Rect.m_Width) < kSizeTolerance &&
                               std::fabs(size.m_Y - m_Rect.m_Height) < kSizeTolerance);
    InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
    if (m_UnclippedDescendants > 0)
        InvalidateUnclipped();

    m_Rect = {origin.m_X, origin.m_Y, size.m_X, size.m_Y};
    // The rounded size is computed once and handed to every look, to each child's Relayout and,
    // for a top-level control, to the root window.
    const PointT<long> whole{ClampedRound(size.m_X), ClampedRound(size.m_Y)};
    for (uint32_t i = 0; i < m_Looks.GetCount(); ++i)
        if (const RCPtr<LLook>& look = *m_Looks.GetAt(i))
            look->SetSize(whole);

    // m_InLayout blocks re-entry: while the children are placed, OnChildRectChanged calls coming
    // back from them skip this control's UpdateLayout, which runs once after the loop instead.
    if (sizeChanged && !m_InLayout) {
        m_InLayout = true;
        for (uint32_t i = 0; i < m_ChildList.GetCount(); ++i)
            RCPtr<LControl>(m_ChildList.GetAt(i, OrderRaw))->Relayout(whole);
        UpdateLayout();
        m_InLayout = false;
    }

    if (RCPtr<LControl> parent = m_Parent) {
        // Later siblings may be placed against this one: they follow while they move.
        const int32_t position = parent->IndexOfChild(this, OrderRaw);
        // The walk starts just after this control and stops at the first sibling whose
        // UpdateLayout returns anything but 1; if the control is not found (position -1) the
        // condition fails at once and no sibling is visited.
        for (uint32_t i = static_cast<uint32_t>(position) + 1; position >= 0 && i < parent->m_ChildList.GetCount(); ++i)
            if (RCPtr<LControl>(parent->m_ChildList.GetAt(i, OrderRaw))->UpdateLayout() != 1)
                break;
        // The parent then relays itself out unless it is mid-layout, and its OnChildLayoutChanged
        // hook runs.
        parent->OnChildRectChanged(RCPtr<LControl>(this));
    } else if (m_RootWindow) {
        RectT<long> screen{0, 0, 0, 0};
        m_RootWindow->GetScreenRect(screen);
        m_RootWindow->SetScreenRect({screen.m_X, screen.m_Y, whole.m_X, whole.m_Y});
    }

    // A control with no positive width or height cannot hold the focus: it passes to the parent,
    // or is dropped when there is no parent.
    if ((!(m_Rect.m_Width > 0) || !(m_Rect.m_Height > 0)) && HasOrContainsFocus()) {
        if (RCPtr<LControl> parent = m_Parent)
            parent->SetFocus(true);
        else
            KillFocus();
    }
    InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
    if (m_UnclippedDescendants > 0)
        InvalidateUnclipped();
    EndUpdate();
    return S_OK;
}

// BeginUpdate and EndUpdate do nothing in this class; SetRect brackets its work with them.
TSRESULT LControl::BeginUpdate() {
    return S_OK;
}

TSRESULT LControl::EndUpdate() {
    return S_OK;
}

// Called from a child's SetRect after the child's later siblings have been updated.
TSRESULT LControl::OnChildRectChanged(const RCPtr<LControl>& child) {
    if (!m_InLayout)
        UpdateLayout();  // the control's own size may follow its children
    OnChildLayoutChanged(child);
    return S_OK;
}

TSRESULT LControl::OnChildLayoutChanged(const RCPtr<LControl>&) {
    return S_OK;
}

// The offset is rounded per axis before comparing, so {2.4, 0} after {2, 0} returns 1 and raises
// no notification.
TSRESULT LControl::SetScrollOffset(const PointT<double>& offset) {
    const PointT<double> rounded{RoundHalfAway(offset.m_X), RoundHalfAway(offset.m_Y)};
    if (rounded == m_ScrollOffset)
        return 1;
    const RCPtr<LControl> self = Hold();
    InvalidateUnclipped();  // the unclipped descendants move with the content
    const PointT<double> old = m_ScrollOffset;
    m_ScrollOffset = rounded;
    for (uint32_t i = 0; i < m_ChildList.GetCount(); ++i)
        RCPtr<LControl>(m_ChildList.GetAt(i, OrderRaw))->OnParentScrolled(old, rounded);
    // The control's own area is invalidated only after the children have been told, since all its
    // content has moved.
    InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
    OnScrollOffsetChanged(old, rounded);
    RaiseNotification(L"NID_SCROLL_OFFSET_CHANGE", ConstRCPtr<LRefCountedObject>());

    // Another control may now lie under the pointer.
    if (IRootWindowServices* rootWindow = GetRootWindow()) {
        // The pointer is moved into the control's frame by subtracting its rounded root-window
        // position and adding the top-level control's; the test is half-open, so x equal to the
        // width lies outside. A detached tree has no root window and skips this step.
        PointT<long> cursor{0, 0};
        rootWindow->GetCursorPos(cursor);
        const PointT<long> own = GetPositionInRootWindow().Round();
        const PointT<long> top = GetTopLevelControl()->GetPositionInRootWindow().Round();
        const double x = double(cursor.m_X) - own.m_X + top.m_X;
        const double y = double(cursor.m_Y) - own.m_Y + top.m_Y;
        if (x >= 0 && y >= 0 && x < m_Rect.m_Width && y < m_Rect.m_Height)
            rootWindow->UpdateHoverAtCursor();
    }
    return S_OK;
}

TSRESULT LControl::OnScrollOffsetChanged(const PointT<double>&, const PointT<double>&) {
    return S_OK;
}

TSRESULT LControl::OnParentScrolled(const PointT<double>&, const PointT<double>&) {
    // A docked control keeps its place in the parent's visible area.
    if (Layout().m_XIsDocked || Layout().m_YIsDocked)
        UpdateLayout();
    return S_OK;
}

// Without its own layout descriptor, or with the flag already as asked, nothing changes. The
// return is the flag now in force, 1 or 0, not a result code.
TSRESULT LControl::SetClipToParent(bool clip) {
    if (!m_Layout || m_Layout->m_ClipToParent == clip)
        return GetClipToParent() ? 1 : 0;
    const RectT<double> whole{0, 0, m_Rect.m_Width, m_Rect.m_Height};
    // InvalidateRect with false ignores clipping: turning clipping on invalidates before the
    // change and turning it off invalidates after, so either way the area beyond the parent is
    // repainted.
    if (clip)
        InvalidateRect(whole, false);  // what was drawn outside the parent
    m_Layout->m_ClipToParent = clip;
    if (m_Parent) {
        // The parent's child list is marked changed and its unclipped count adjusted; for c under
        // b under a under the root, unclipping c gives each ancestor a count of 1, and clipping it
        // again returns all to 0.
        m_Parent->m_ChildList.Changed();
        m_Parent->AddUnclippedCount(clip ? -1 : 1);
    }
    if (!clip)
        InvalidateRect(whole, false);
    return clip ? 1 : 0;
}

// With no unclipped descendants only this control's own area is invalidated, and only when it does
// not clip itself. Otherwise the collected list is invalidated from its last entry to its first,
// each control with its own clipping.
TSRESULT LControl::InvalidateUnclipped() {
    if (m_UnclippedDescendants <= 0) {
        if (!GetClipToParent())
            InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, false);
        return S_OK;
    }
    RCPtrArray<LControl> list;
    CollectUnclipped(list, true, true);
    for (uint32_t i = list.GetCount(); i-- > 0;) {
        LControl& control = **list.GetAt(i);
        control.InvalidateRect({0, 0, control.m_Rect.m_Width, control.m_Rect.m_Height}, control.GetClipToParent());
    }
    return S_OK;
}

// Returns 1 only when this control and every ancestor are visible with positive size, whatever was
// changed.
TSRESULT LControl::SetVisible(bool visible) {
    if (m_Layout && m_Layout->m_IsVisible != visible) {
        const RCPtr<LControl> self = Hold();
        const RectT<double> whole{0, 0, m_Rect.m_Width, m_Rect.m_Height};
        if (!visible) {
            // While still visible: the area it covered is painted again.
            InvalidateRect(whole, GetClipToParent());
            InvalidateUnclipped();
        }
        m_Layout->m_IsVisible = visible;
        // On showing, the focus moves here when the parent holds it and this control or a
        // descendant can take it; invalidation comes after the flag, since InvalidateRect on a
        // hidden control returns 1 and invalidates nothing.
        if (visible) {
            if ((CanTakeFocus() || HasFocusableDescendant()) && m_Parent && m_Parent->m_HasFocus)
                SetFocus(true);
            InvalidateRect(whole, GetClipToParent());
            InvalidateUnclipped();
        } else if (HasOrContainsFocus()) {
            if (RCPtr<LControl> parent = m_Parent)
                parent->SetFocus(true);
            else
                KillFocus();
        }
        // Conditions are recomputed last, once the flag and the focus are final.
        UpdateConditions();
    }
    return IsVisible(true) ? 1 : 0;
}

// Returns 1 when nothing changes, including for a control without its own layout descriptor, and
// S_OK after a change.
TSRESULT LControl::SetEnabled(bool enabled) {
    if (!m_Layout || m_Layout->m_IsEnabled == enabled)
        return 1;
    const RCPtr<LControl> self = Hold();
    m_Layout->m_IsEnabled = enabled;
    if (!enabled && HasOrContainsFocus()) {
        if (RCPtr<LControl> parent = m_Parent)
            parent->SetFocus(true);
        else
            KillFocus();
    }
    // This runs after either change: if the parent holds the focus and this control or a
    // descendant can take it, the focus moves down here.
    if ((CanTakeFocus() || HasFocusableDescendant()) && m_Parent && m_Parent->m_HasFocus)
        SetFocus(true);
    UpdateConditions();
    InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
    InvalidateUnclipped();
    return S_OK;
}

// Clamps to [0, 1]: 1.5 gives 1, -1 gives 0, and NaN fails both comparisons so gives 0. Only a
// real change calls OnValueChanged and raises NID_VALUE_CHANGE with the normalized and scaled
// values; the stored value is returned either way.
double LControl::SetValue(double value) {
    const double clamped = value > 1 ? 1 : (value >= 0 ? value : 0);  // NaN gives 0
    if (clamped != m_NormalizedValue) {
        m_NormalizedValue = clamped;
        OnValueChanged();
        RaiseNotification(L"NID_VALUE_CHANGE",
                          ConstRCPtr<LRefCountedObject>(new LValueParam(clamped, NormalizedToValue(clamped))));
    }
    return m_NormalizedValue;
}

TSRESULT LControl::OnValueChanged() {
    return S_OK;
}

// Scale 0 is linear over any bounds; scale 1 is logarithmic and needs both bounds above zero. Any
// other request returns E_INVALIDARG and keeps the old range.
TSRESULT LControl::SetValueRange(double minimum, double maximum, int32_t scale) {
    if (!(scale == 0 || (scale == 1 && minimum > 0 && maximum > 0)))
        return E_INVALIDARG;
    m_ValueMinimum = minimum;
    m_ValueMaximum = maximum;
    m_ValueScale = scale;
    return S_OK;
}

// Logarithmic: min * (max / min)^n, so 20..20000 at 0.5 gives 20 * 1000^0.5 ≈ 632.456. Linear: min
// + (max - min) * n, so -5..5 at 0.25 gives -2.5. The input is not clamped.
double LControl::NormalizedToValue(double normalized) const {
    if (m_ValueScale == 1)
        return m_ValueMinimum * std::pow(m_ValueMaximum / m_ValueMinimum, normalized);
    return m_ValueMinimum + (m_ValueMaximum - m_ValueMinimum) * normalized;
}

// The value is first clamped between the smaller and larger bound, so 5 in 20..20000 becomes 20
// and gives 0. Equal bounds give 0 instead of dividing by zero.
double LControl::ValueToNormalized(double value) const {
    const double low = std::fmin(m_ValueMinimum, m_ValueMaximum);
    const double high = std::fmax(m_ValueMinimum, m_ValueMaximum);
    const double v = value < low ? low : (value > high ? high : value);
    if (m_ValueMinimum == m_ValueMaximum)
        return 0;
    if (m_ValueScale == 1)
        return std::log(v / m_ValueMinimum) / std::log(m_ValueMaximum / m_ValueMinimum);
    return (v - m_ValueMinimum) / (m_ValueMaximum - m_ValueMinimum);
}

// The cursor is applied at once only while the pointer is over the control; otherwise it is just
// stored.
void LControl::SetCursor(int32_t cursor) {
    if (cursor == m_Cursor)
        return;
    const int32_t previous = m_Cursor;
    m_Cursor = cursor;
    if (!m_PointerOver)
        return;
    // The saved cursor stays the one from before the first of the control's own.
    const int32_t replaced = ApplyCursor();
    // ApplyCursor returns the cursor it replaced, kept only when the control had no cursor of its
    // own before (0).
    if (previous == 0)
        m_SavedCursor = replaced;
}

// Returns 0 without a root window, as in a tree not yet attached; otherwise whatever
// SetControlCursor returns.
int32_t LControl::ApplyCursor() {
    IRootWindowServices* rootWindow = GetRootWindow();
    return rootWindow != nullptr ? rootWindow->SetControlCursor(m_Cursor) : 0;
}

}  // namespace TS
