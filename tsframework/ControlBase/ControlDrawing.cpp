// A control's looks, the drawing of its subtree over a dirty region, invalidation up
// to the root window, hit testing with stacking order and Z order, and conversions
// between controls' coordinates. Unclipped controls are drawn in a second pass by the
// root window; the unclipped-descendant counts let every walk skip subtrees without any.
#include <algorithm>
#include <climits>
#include <cmath>

#include "ControlBase/Control.h"

namespace TS {
namespace {

// 2^52 and 2^23 are bounds within which whole numbers stay exact in double and float, so clamped
// pixel sums keep whole values.
constexpr double kTwoPow52 = 4503599627370496.0;
constexpr float kTwoPow23 = 8388608.0f;

// Pins v to the range -2^52 to 2^52; values already inside pass through unchanged.
double Clamp52(double v) {
    return v < -kTwoPow52 ? -kTwoPow52 : (v > kTwoPow52 ? kTwoPow52 : v);
}

// A rectangle counts as having area only when both sides exceed kRectEpsilon, so slivers left by
// rounding are treated as empty.
bool HasArea(const RectT<double>& rect) {
    return rect.m_Width > kRectEpsilon && rect.m_Height > kRectEpsilon;
}

// Snaps a rectangle to whole pixels and returns it as double again.
RectT<double> WholeRect(const RectT<double>& rect) {
    return rect.Round().AsDoubleRect();
}

// Returns 0, 1 or 2 by counting which of the layout's two axes are docked; a control without a
// layout counts as 0. Child groups in drawing and hit testing are chosen by this count.
int DockedAxes(const LControl& control) {
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    return layout ? int(layout->m_XIsDocked) + int(layout->m_YIsDocked) : 0;
}

// A copy of the renderer's state, restored at the end of the scope.
class StateCopy {
public:
    explicit StateCopy(const RCPtr<LRenderer>& renderer, float opacity) : m_Renderer(renderer) {
        m_Renderer->PushState();
        // The factor multiplies the opacity already in effect, so a look at weight 0.5 inside a
        // control at 0.8 draws at 0.4.
        m_Renderer->SetOpacity(m_Renderer->GetOpacity() * opacity);
    }
    ~StateCopy() { m_Renderer->PopState(); }
    StateCopy(const StateCopy&) = delete;
    StateCopy& operator=(const StateCopy&) = delete;

private:
    RCPtr<LRenderer> m_Renderer;
};

// The origin moved by whole pixels, restored at the end of the scope.
class StateTranslation {
public:
    StateTranslation(const RCPtr<LRenderer>& renderer, const PointT<double>& offset) : m_Renderer(renderer) {
        m_Pushed = m_Renderer->GetStateDepth() != 0;
        m_Renderer->PushStateTranslate(offset);
    }
    ~StateTranslation() {
        if (m_Pushed)
            m_Renderer->PopState();
    }
    StateTranslation(const StateTranslation&) = delete;
    StateTranslation& operator=(const StateTranslation&) = delete;

private:
    RCPtr<LRenderer> m_Renderer;
    bool m_Pushed;
};

}  // namespace

// --- looks

RCPtr<LLook>& LControl::GetLook(int32_t index) {
    // Shares the lookup of the const overload, so both fall back the same way.
    return const_cast<RCPtr<LLook>&>(static_cast<const LControl*>(this)->GetLook(index));
}

// An index in range returns that slot, even if it is null or has weight 0. Any other index, such
// as -1, falls back to the first look with weight above 0, then to the first non-null look, then
// to a shared empty pointer.
const RCPtr<LLook>& LControl::GetLook(int32_t index) const {
    static const RCPtr<LLook> none;
    const uint32_t count = m_Looks.GetCount();
    if (index >= 0 && static_cast<uint32_t>(index) < count)
        return *m_Looks.GetAtConst(static_cast<uint32_t>(index));
    const int32_t visible = GetFirstVisibleLook();
    if (visible >= 0)
        return *m_Looks.GetAtConst(static_cast<uint32_t>(visible));
    for (uint32_t i = 0; i < count; ++i)
        if (*m_Looks.GetAtConst(i))
            return *m_Looks.GetAtConst(i);
    return none;
}

int32_t LControl::GetFirstVisibleLook() const {
    for (uint32_t i = 0; i < m_Looks.GetCount(); ++i)
        if (*m_Looks.GetAtConst(i) && GetLookWeight(i) > 0)
            return static_cast<int32_t>(i);
    return -1;
}

float LControl::GetLookWeight(uint32_t index) const {
    // Weights missing for an index read as 0, which makes that look hidden.
    return index < m_LookWeights.GetCount() ? *m_LookWeights.GetAtConst(index) : 0.0f;
}

// A negative Append result is an error and is returned before any weight is added. Otherwise
// weights are padded with 0 up to the look count, so a new look stays hidden until it gets a
// weight.
TSRESULT LControl::AddLook(const RCPtr<LLook>& look) {
    const int32_t position = m_Looks.Append(look);
    if (position < 0)
        return position;
    while (m_LookWeights.GetCount() < m_Looks.GetCount())
        m_LookWeights.Append(0.0f);
    return position;
}

TSRESULT LControl::SelectLook(int32_t index) {
    // A negative index converts to a huge unsigned value, for example -1 becomes 4294967295, so
    // SetLookWeight rejects it with E_INVALIDARG.
    return SetLookWeight(static_cast<uint32_t>(index), 1.0f, true);
}

TSRESULT LControl::SetLookWeight(uint32_t index, float weight, bool exclusive) {
    if (index >= m_LookWeights.GetCount())
        return E_INVALIDARG;
    bool changed = false;
    // A weight outside 0 to 1 is not stored, but an exclusive call still clears the other weights
    // below.
    if (weight >= 0 && weight <= 1 && *m_LookWeights.GetAt(index) != weight) {
        *m_LookWeights.GetAt(index) = weight;
        changed = true;
    }
    for (uint32_t i = 0; exclusive && i < m_LookWeights.GetCount(); ++i) {
        if (i != index && *m_LookWeights.GetAt(i) != 0) {
            *m_LookWeights.GetAt(i) = 0;
            changed = true;
        }
    }
    // The whole control is repainted only when some weight actually changed, so setting the same
    // weight twice costs nothing.
    if (changed)
        InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
    return S_OK;
}

TSRESULT LControl::SetLookRegion(int32_t index, const RectRegion& region) {
    const RCPtr<LLook>& look = GetLook(index);
    if (!look)
        return E_INVALIDARG;
    // The region is cleared first so CopyRects leaves exactly the given rectangles.
    look->GetRegion().Clear();
    look->GetRegion().CopyRects(region);
    InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
    return S_OK;
}

TSRESULT LControl::ResetLookRegion(int32_t index) {
    if (const RCPtr<LLook>& look = GetLook(index))
        look->GetRegion().Clear();
    return S_OK;
}

TSRESULT LControl::ResetLookRegions() {
    for (uint32_t i = 0; i < m_Looks.GetCount(); ++i)
        if (const RCPtr<LLook>& look = *m_Looks.GetAt(i))
            look->GetRegion().Clear();
    return S_OK;
}

TSRESULT LControl::ClipLookOutsideLook(int32_t a, int32_t b) {
    // Both looks go through the GetLook fallback, so an out-of-range index can still name a look.
    const RCPtr<LLook> lookA = GetLook(a);
    const RCPtr<LLook> lookB = GetLook(b);
    if (!lookA || !lookB)
        return E_INVALIDARG;
    RectRegion region;
    // Adding 0.5 before truncating rounds the size to whole pixels; a 99.6 by 40.2 control gives a
    // 100 by 40 region.
    region.AddRect(RECT{0, 0, SaturatedTruncate(m_Rect.m_Width + 0.5), SaturatedTruncate(m_Rect.m_Height + 0.5)});
    // Look a ends up covering the control except where look b's region lies.
    region.Subtract(lookB->GetRegion(), nullptr);
    region.Normalize();
    lookA->GetRegion().Clear();
    lookA->GetRegion().CopyRects(region);
    InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
    return S_OK;
}

TSRESULT LControl::SetLookImage(int32_t index, const RCPtr<LBitmap>& bitmap, int32_t resizeType, bool replacesClient) {
    const RCPtr<LLook>& look = GetLook(index);
    if (!look)
        return E_FAIL;
    const TSRESULT result = look->SetImage(ConstRCPtr<LBitmap>(bitmap.Get()), resizeType, replacesClient);
    // A result of 1 returns at once, with nothing invalidated.
    if (result == 1)
        return result;
    // Only the look found by GetFirstVisibleLook triggers a repaint, so changing a later or hidden
    // look's image leaves the screen as it is.
    if (index == GetFirstVisibleLook())
        InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
    return result;
}

TSRESULT LControl::SetLookTextPart(const ConstRCPtr<LVisualPart>& part, int32_t index) {
    const RCPtr<LLook>& look = GetLook(index);
    if (!look)
        return E_FAIL;
    // The look is checked before the part, so a missing look gives E_FAIL even when part is also
    // null.
    if (!part)
        return E_INVALIDARG;
    look->SetTextPart(part);
    return S_OK;
}

RectT<double> LControl::GetLookClientRect(int32_t index) const {
    const RCPtr<LLook>& look = GetLook(index);
    if (!look)
        return {0, 0, m_Rect.m_Width, m_Rect.m_Height};
    return look->GetClientRect().AsDoubleRect();
}

bool LControl::IsTextTruncated() const {
    const RCPtr<LLook>& look = GetLook(-1);
    if (!look || !look->GetDescriptor())
        return false;
    const TextProperties& text = look->GetDescriptor()->GetTextProperties();
    // The width is clamped to plus or minus 2^23 before it becomes a float, so a huge width cannot
    // overflow the edge arithmetic.
    const float w = static_cast<float>(std::fmax(-kTwoPow23, std::fmin(kTwoPow23, m_Rect.m_Width)));
    const float available = (text.m_RightRel * w + text.m_RightAbs) - (text.m_LeftRel * w + text.m_LeftAbs);
    const RCPtr<LFontText>& label = look->GetLabel();
    // Only the first line is measured; a label with no lines needs 0 and is never reported as
    // truncated.
    const float needed = label && label->GetLineCount() > 0 ? label->GetLineRect(0).m_Width : 0.0f;
    return needed > available;
}

uint32_t LControl::GetLookColorAtPoint(const PointT<long>& point, int32_t index) {
    const RCPtr<LLook>& look = GetLook(index);
    // Without a look the color is 0x00FFFFFF, whose top byte is 0, so IsTransparentAtPoint counts
    // that point as empty.
    return look ? look->GetColorAtPoint(point) : 0x00FFFFFFu;
}

// A point is opaque as soon as one look with weight above 0 has a non-zero top byte there; with no
// looks every point counts as transparent.
bool LControl::IsTransparentAtPoint(const PointT<long>& point) {
    for (uint32_t i = 0; i < m_Looks.GetCount(); ++i)
        if (GetLookWeight(i) > 0 && (GetLookColorAtPoint(point, static_cast<int32_t>(i)) >> 24) != 0)
            return false;
    return true;
}

// --- drawing

TSRESULT LControl::Draw(const RCPtr<LRenderer>& renderer, const RectRegion& dirty, RCPtrArray<LControl>& unclipped,
                        bool unclippedPass) {
    // Clipped controls may only be drawn in the normal pass and unclipped ones only in the
    // unclipped pass; the wrong mix is refused.
    if (GetClipToParent() == unclippedPass)
        return E_INVALIDARG;
    if (!IsVisible() || !(m_Rect.m_Width > 0) || !(m_Rect.m_Height > 0))
        return S_OK;
    RectT<double> visible = m_Rect;
    // In the unclipped pass the renderer's clip is ignored, since such controls can extend past
    // their parents.
    if (!unclippedPass)
        RectT<double>::Intersect(visible, visible, renderer->GetClip());
    if (!HasArea(visible)) {
        // Even when nothing of this control shows, its unclipped descendants are still handed to
        // the list so the second pass can draw them.
        if (m_UnclippedDescendants > 0)
            CollectUnclipped(unclipped, true, false);
        return S_OK;
    }
    const RCPtr<LControl> self = Hold();
    RenderStateGuard state(renderer, WholeRect(m_Rect), visible, ConstRCPtr<LStencil>(), true);
    // The control's opacity multiplies into the inherited one, and all looks, hooks and children
    // below draw under it.
    renderer->SetOpacity(renderer->GetOpacity() * m_Opacity);
    // The dirty region is tested against the control in local coordinates, shifted by the renderer
    // origin to match the region's space.
    if (!dirty.IntersectsDoubleRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, renderer->GetOrigin())) {
        if (m_UnclippedDescendants > 0)
            CollectUnclipped(unclipped, true, false);
        return S_OK;
    }

    // Client parts of all weighted looks are drawn before the non-client parts of any, so borders
    // lie over every look's fill.
    const uint32_t looks = m_Looks.GetCount();
    for (uint32_t i = 0; i < looks; ++i) {
        if (const RCPtr<LLook> look = *m_Looks.GetAt(i); look && GetLookWeight(i) > 0) {
            StateCopy copy(renderer, GetLookWeight(i));
            look->DrawClient(renderer, dirty);
        }
    }
    for (uint32_t i = 0; i < looks; ++i) {
        if (const RCPtr<LLook> look = *m_Looks.GetAt(i); look && GetLookWeight(i) > 0) {
            StateCopy copy(renderer, GetLookWeight(i));
            look->DrawNonClient(renderer, dirty);
        }
    }
    // The before-children hook runs after the looks, so whatever it draws lies above them and
    // under the children.
    DrawHookPieces(renderer, dirty, false);

    // Children and label once per visible look, at that look's weight.
    for (uint32_t pass = 0; pass < ContentPassCount(); ++pass) {
        const int32_t index = ContentPassLook(pass);
        // A pass for a look with weight 0 draws neither its label nor the children.
        if (index < -1)
            continue;
        const RCPtr<LLook> look = index >= 0 ? *m_Looks.GetAt(static_cast<uint32_t>(index)) : RCPtr<LLook>();
        StateCopy copy(renderer, index >= 0 ? GetLookWeight(static_cast<uint32_t>(index)) : 1.0f);
        const RectT<double> c = WholeRect(GetLookClientRect(index));
        if (look)
            look->DrawLabelText(renderer, dirty, m_LabelTextFollowsScroll ? m_ScrollOffset : PointT<double>{0, 0});
        if (m_ChildList.GetCount() == 0)
            continue;
        // Content coordinates put children at the client corner less the scroll offset; a client
        // at (4, 20) scrolled by (0, 30) puts child (0, 0) at (4, -10).
        const PointT<double> content{c.m_X - m_ScrollOffset.m_X, c.m_Y - m_ScrollOffset.m_Y};
        const RectT<double> clip = look ? look->GetClientClipRect().AsDoubleRect() : c;
        RectT<double> shown{0, 0, 0, 0};
        uint32_t next = 0;
        // Clipped children are drawn only when the client clip rectangle overlaps the renderer's
        // clip with real area.
        if (HasArea(clip) && RectT<double>::Intersect(shown, clip, renderer->GetClip()) && HasArea(shown)) {
            RenderStateGuard clipped(renderer, clip, clip, look ? look->GetClientStencil() : ConstRCPtr<LStencil>(),
                                     true);
            // Taking clip's corner off the content point means children with a client at (4, 20),
            // clip at (4, 20) and scroll (0, 30) are moved by (0, -30).
            StateTranslation translated(renderer, {content.m_X - clip.m_X, content.m_Y - clip.m_Y});
            // The groups follow stacking order: undocked children first, then those docked on one
            // axis, each call starting where the last stopped.
            next = DrawChildGroup(next, 0, renderer, dirty, unclipped, false);
            next = DrawChildGroup(next, 1, renderer, dirty, unclipped, false);
        } else {
            // With no visible client area the same groups are walked only to advance the index and
            // collect unclipped descendants.
            next = DrawChildGroup(next, 0, renderer, dirty, unclipped, true);
            next = DrawChildGroup(next, 1, renderer, dirty, unclipped, true);
        }
        // Fully docked children (a scroll view's bars) are not cut to the client area.
        StateTranslation translated(renderer, content);
        // The fully docked group draws only if the earlier groups reached its start; a child that
        // breaks the group order ends the walk for this pass.
        DrawChildGroup(next, 2, renderer, dirty, unclipped, false);
    }
    DrawHookPieces(renderer, dirty, true);

    // Direct unclipped children are queued for the root window's second pass; in this pass they
    // are never drawn.
    for (uint32_t i = 0; i < m_ChildList.GetCount(); ++i) {
        const RCPtr<LControl>& child = m_ChildList.GetAt(i, OrderStacking);
        if (!child->GetClipToParent() && child->IsVisible(false))
            unclipped.Append(child);
    }
    return S_OK;
}

// The children are drawn and hit once per look whose weight is above 0; a control
// without looks shows them once, in its whole rectangle.
uint32_t LControl::ContentPassCount() const {
    return m_Looks.GetCount() == 0 ? 1 : m_Looks.GetCount();
}

// The look of a pass: -1 for the one pass without looks, below -1 for a look not shown.
int32_t LControl::ContentPassLook(uint32_t pass) const {
    if (m_Looks.GetCount() == 0)
        return -1;
    return GetLookWeight(pass) > 0 ? static_cast<int32_t>(pass) : -2;
}

// Children in stacking order from start while they are clipped with dockedAxes docked
// axes; skipped ones still hand on their unclipped descendants.
uint32_t LControl::DrawChildGroup(uint32_t start, int dockedAxes, const RCPtr<LRenderer>& renderer,
                                  const RectRegion& dirty, RCPtrArray<LControl>& unclipped, bool skip) {
    // Returns the index of the first child outside the group, which is where the next group
    // begins. Children docked on 0, 0, 1 and 2 axes give 2 for group 0 and 3 for group 1.
    uint32_t i = start;
    for (; i < m_ChildList.GetCount(); ++i) {
        RCPtr<LControl> child = m_ChildList.GetAt(i, OrderStacking);
        if (!child->GetClipToParent() || DockedAxes(*child) != dockedAxes)
            break;
        if (!skip)
            child->Draw(renderer, dirty, unclipped, false);
        else if (child->m_UnclippedDescendants > 0)
            child->CollectUnclipped(unclipped, true, false);
    }
    return i;
}

// The hook once per dirty piece, clipped to it.
void LControl::DrawHookPieces(const RCPtr<LRenderer>& renderer, const RectRegion& dirty, bool after) {
    // Each dirty piece is moved from the region's space into local coordinates by taking off the
    // renderer origin, then cut to the current clip.
    for (const RectRegion::Node* node = dirty.GetFirst(); node != nullptr; node = node->m_Next) {
        const PointT<double>& origin = renderer->GetOrigin();
        RectT<double> piece{node->m_Left - origin.m_X, node->m_Top - origin.m_Y, double(node->m_Right - node->m_Left),
                            double(node->m_Bottom - node->m_Top)};
        if (!RectT<double>::Intersect(piece, piece, renderer->GetClip()) || !HasArea(piece))
            continue;
        // The guard clips the hook to this piece, so a hook that paints the whole control only
        // touches dirty pixels.
        RenderStateGuard state(renderer, {0, 0, m_Rect.m_Width, m_Rect.m_Height}, piece, ConstRCPtr<LStencil>(), true);
        if (after)
            DrawAfterChildren(renderer);
        else
            DrawBeforeChildren(renderer);
    }
}

// The default hooks draw nothing and succeed; DrawHookPieces calls them once per dirty piece.
TSRESULT LControl::DrawBeforeChildren(const RCPtr<LRenderer>&) {
    return S_OK;
}

TSRESULT LControl::DrawAfterChildren(const RCPtr<LRenderer>&) {
    return S_OK;
}

// Returns how many controls were appended. Only unclipped controls are added, and the whole
// subtree is walked without using the descendant counts.
uint32_t LControl::CollectUnclipped(RCPtrArray<LControl>& list, bool visibleOnly, bool includeSelf) {
    const uint32_t before = list.GetCount();
    const bool hidden = !IsVisible() || !(m_Rect.m_Width > 0) || !(m_Rect.m_Height > 0);
    if (!GetClipToParent()) {
        // With visibleOnly, a hidden unclipped control returns 0 at once, so nothing below it is
        // collected.
        if (visibleOnly && hidden)
            return 0;
        // Draw passes includeSelf false, so the control whose subtree is being walked is never
        // added itself, only its unclipped descendants.
        if (includeSelf)
            list.Append(RCPtr<LControl>(this));
    }
    // A hidden clipped control also stops the walk, since nothing inside it can show.
    if (visibleOnly && hidden)
        return list.GetCount() - before;
    for (uint32_t i = 0; i < m_ChildList.GetCount(); ++i)
        RCPtr<LControl>(m_ChildList.GetAt(i, OrderStacking))->CollectUnclipped(list, visibleOnly, true);
    return list.GetCount() - before;
}

// --- invalidation

RectT<double> LControl::GetParentRectLocal() const {
    // Gives the parent's rectangle in this control's coordinates. A child at (10, 5) in a client
    // area at (2, 3) with no scroll sees the parent starting at (-12, -8).
    if (m_Parent) {
        const RectT<double> client = m_Parent->GetLookClientRect(-1);
        const double a = m_Rect.m_X - m_Parent->m_ScrollOffset.m_X + client.m_X;
        const double b = m_Rect.m_Y - m_Parent->m_ScrollOffset.m_Y + client.m_Y;
        return {-a, -b, m_Parent->m_Rect.m_Width, m_Parent->m_Rect.m_Height};
    }
    if (m_RootWindow) {
        // A control without a parent but with a root window measures against the root window's
        // screen rectangle, with its corner negated in the same way.
        RectT<long> screen{0, 0, 0, 0};
        m_RootWindow->GetScreenRect(screen);
        const RectT<double> s = screen.AsDoubleRect();
        return {-s.m_X, -s.m_Y, s.m_Width, s.m_Height};
    }
    return {0, 0, m_Rect.m_Width, m_Rect.m_Height};
}

TSRESULT LControl::InvalidateRect(const RectT<double>& rect, bool clip) {
    // A result of 1 means nothing was invalidated, either because the control is hidden or because
    // the area lies wholly outside its parent.
    if (!IsVisible() || !(m_Rect.m_Width > 0) || !(m_Rect.m_Height > 0))
        return 1;
    RectT<double> area = rect;
    // Clipping applies only when asked for and when the control clips to its parent. Otherwise
    // clip is cleared, so no ancestor further up clips the area either.
    if (clip && GetClipToParent()) {
        if (!RectT<double>::Intersect(area, area, GetParentRectLocal()))
            return 1;
    } else {
        clip = false;
    }
    if (!m_Parent) {
        if (m_RootWindow)
            m_RootWindow->InvalidateRect(area.Round());
        return S_OK;
    }
    const RectT<double> client = m_Parent->GetLookClientRect(-1);
    const RectT<double> whole = WholeRect(area);
    // The offset into the parent is rounded to whole pixels. A child at 10.6 in a client at 2 with
    // scroll 0 adds 13, so a dirty rectangle at 0 reaches the parent at 13.
    const double ox = std::round(m_Rect.m_X - m_Parent->m_ScrollOffset.m_X + client.m_X);
    const double oy = std::round(m_Rect.m_Y - m_Parent->m_ScrollOffset.m_Y + client.m_Y);
    // Each coordinate is clamped to plus or minus 2^52 before being passed up, so sums over deep
    // trees stay exact whole numbers.
    return m_Parent->InvalidateRect(
        {Clamp52(whole.m_X + ox), Clamp52(whole.m_Y + oy), Clamp52(whole.m_Width), Clamp52(whole.m_Height)}, clip);
}

// --- hit testing and coordinates

int32_t LControl::GetEffectiveZOrder() const {
    // The result is the highest m_ZOrder among unclipped controls on the path to the root. When
    // every control on the path clips to its parent, it stays INT32_MIN.
    int32_t z = INT32_MIN;
    for (const LControl* c = this; c != nullptr; c = c->m_Parent.Get())
        z = std::max(z, c->GetClipToParent() ? INT32_MIN : c->Layout().m_ZOrder);
    return z;
}

bool LControl::ContainsPoint(const PointT<long>& point) {
    // The point is taken relative to the control's rounded origin and compared with its exact
    // rectangle, with edges half open. For x 10.4 and width 5, point 0 maps to 10 and misses,
    // while point 1 maps to 11 and hits.
    const PointT<long> origin = PointT<double>{m_Rect.m_X, m_Rect.m_Y}.Round();
    const double px = Clamp52(double(point.m_X) + origin.m_X);
    const double py = Clamp52(double(point.m_Y) + origin.m_Y);
    return m_Rect.m_X <= px && px < m_Rect.m_X + m_Rect.m_Width && m_Rect.m_Y <= py &&
           py < m_Rect.m_Y + m_Rect.m_Height;
}

RCPtr<LControl> LControl::HitTest(const PointT<long>& point, bool insideAncestors, PointT<long>& outPoint,
                                  int32_t& bestZ) {
    // outPoint is reset first, so every failed branch reports (0, 0).
    outPoint = {0, 0};
    // A control excluded from hit testing is passed over with all inside it.
    if (m_ExcludedFromHitTest || !IsVisible() || !(m_Rect.m_Width > 0) || !(m_Rect.m_Height > 0))
        return RCPtr<LControl>();
    const bool inside = ContainsPoint(point);
    // A point outside the control can still hit unclipped descendants, so only controls without
    // any return early.
    if (!inside && m_UnclippedDescendants <= 0)
        return RCPtr<LControl>();
    const RCPtr<LControl> self = Hold();
    RCPtr<LControl> best;
    const int32_t ownZ = GetEffectiveZOrder();
    for (uint32_t pass = 0; m_ChildList.GetCount() > 0 && pass < ContentPassCount(); ++pass) {
        const int32_t index = ContentPassLook(pass);
        if (index < -1)
            continue;
        const RectT<long> c = GetLookClientRect(index).Round();
        const bool inClient =
            point.m_X >= c.m_X && point.m_Y >= c.m_Y && point.m_X < c.Right() && point.m_Y < c.Bottom();
        const PointT<long> scroll = m_ScrollOffset.Round();
        const PointT<long> content{point.m_X - c.m_X + scroll.m_X, point.m_Y - c.m_Y + scroll.m_Y};
        // Children are tried from the top of the stacking order down.
        for (uint32_t i = m_ChildList.GetCount(); i-- > 0;) {
            RCPtr<LControl> child = m_ChildList.GetAt(i, OrderStacking);
            // Once a hit is found, clipped children without unclipped descendants are no longer
            // tried. Before that they are tried if the point lies inside this control and all its
            // ancestors and in the client area, or if the child is fully docked, or if this
            // control has a z order of its own.
            const bool tried =
                (!best && ((inside && insideAncestors && (inClient || DockedAxes(*child) == 2)) || ownZ > INT32_MIN)) ||
                !child->GetClipToParent() || child->m_UnclippedDescendants > 0;
            if (!tried)
                continue;
            const PointT<long> origin = PointT<double>{child->m_Rect.m_X, child->m_Rect.m_Y}.Round();
            PointT<long> childPoint{0, 0};
            // The child's point is the content point less the child's rounded origin.
            // insideAncestors stays true only while every control down the path contains the
            // point.
            RCPtr<LControl> found = child->HitTest({content.m_X - origin.m_X, content.m_Y - origin.m_Y},
                                                   insideAncestors && inside, childPoint, bestZ);
            // A later find replaces the best only with a strictly higher effective z order, so
            // among equal ones the topmost in stacking order wins.
            if (found && (!best || found->GetEffectiveZOrder() > best->GetEffectiveZOrder())) {
                best = found;
                outPoint = childPoint;
            }
        }
    }
    if (best) {
        bestZ = best->GetEffectiveZOrder();
        return best;
    }
    bool outsideParentClient = false;
    // A clipped control that is not fully docked cannot be hit where the point lies outside its
    // parent's client area, for example under a scroll bar.
    if (m_Parent && GetClipToParent() && DockedAxes(*this) != 2) {
        PointT<double> inParent{double(point.m_X), double(point.m_Y)};
        m_Parent->ConvertPointFromControl(this, inParent);
        const PointT<long> p = inParent.Round();
        const RectT<long> c = m_Parent->GetLookClientRect(-1).Round();
        outsideParentClient = !(p.m_X >= c.m_X && p.m_Y >= c.m_Y && p.m_X < c.Right() && p.m_Y < c.Bottom());
    }
    // A control whose path has no z order needs the point inside all its ancestors. A control with
    // one must beat the best z order already found elsewhere.
    const bool ranks = (ownZ == INT32_MIN && insideAncestors) || (ownZ > INT32_MIN && ownZ > bestZ);
    // Pixels where no weighted look has a non-zero top byte let the point fall through to whatever
    // lies below.
    if (inside && !outsideParentClient && !m_ExcludedFromHitTest && ranks && !IsTransparentAtPoint(point)) {
        outPoint = point;
        bestZ = ownZ;
        return RCPtr<LControl>(this);
    }
    return RCPtr<LControl>();
}

PointT<double> LControl::GetPositionInRootWindow() const {
    PointT<double> position{m_Rect.m_X, m_Rect.m_Y};
    // Each ancestor adds its own position and its client corner and takes off its scroll offset. A
    // control at (5, 5) in a parent at (100, 50) with client (2, 20) and scroll (0, 10) lands at
    // (107, 65).
    for (const LControl* ancestor = m_Parent.Get(); ancestor != nullptr; ancestor = ancestor->m_Parent.Get()) {
        const RectT<double> client = ancestor->GetLookClientRect(-1);
        position.m_X += client.m_X + ancestor->m_Rect.m_X - ancestor->m_ScrollOffset.m_X;
        position.m_Y += client.m_Y + ancestor->m_Rect.m_Y - ancestor->m_ScrollOffset.m_Y;
    }
    return position;
}

void LControl::ConvertPointFromControl(const LControl* other, PointT<double>& point) const {
    // A null source leaves the point as it was.
    if (other == nullptr)
        return;
    // Both positions are rounded first, so the shift is always a whole number of pixels.
    const PointT<long> from = other->GetPositionInRootWindow().Round();
    const PointT<long> to = GetPositionInRootWindow().Round();
    point.m_X += Clamp52(double(from.m_X)) - Clamp52(double(to.m_X));
    point.m_Y += Clamp52(double(from.m_Y)) - Clamp52(double(to.m_Y));
}

}  // namespace TS
