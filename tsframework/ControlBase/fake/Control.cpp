// Stand-in control base: a tree that owns its children, draws and hit-tests them by
// stacking order (ClipToParent, then Z_Order), takes the capture on a press and the
// focus along its children, and lays itself out by the rules that refer to the
// parent, the client area or itself. What needs looks, named references, docking,
// conditions or notifications is left to the control system.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ControlBase/Control.h"

namespace TS {
namespace {

// Keeps a tree of controls in which each parent holds counted references to its children and each
// child a plain pointer back, cleared when the parent is destroyed. Drawing and hit testing visit
// children in stacking order: children that clip to the parent come before those that do not, and
// each group is ordered by ascending Z order. Non-clipping children are only collected during a
// draw, for a separate pass. Invalidations climb the parent chain to the root window, shifting by
// client and scroll offsets at each level. Focus and capture are per-control flags reported to the
// root window found at the top of the tree. Layout computes each rectangle from position and size
// rules and then clamps it by fixed size limits.
const LLayoutDescriptor& DefaultLayout() {
    // A single default is shared by every control without a layout of its own; it is built on
    // first use and held until static destruction, so the returned reference stays valid.
    static const RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    return *layout;
}

// Half away from zero, as a double.
double R(double v) {
    return static_cast<double>(ClampedRound(v));
}

bool IsButton(int32_t button) {
    // Only 1, 2 and 4 count as buttons; each is a single bit, so BeginMouseCapture can test it
    // against the root window's button mask.
    return button == 1 || button == 2 || button == 4;
}

}  // namespace

// A control starts unfocusable, with an empty rectangle and full opacity; ApplyDescriptor later
// sets the rectangle and focusability from a layout.
LControl::LControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : m_Parent(parent.Get()),
      m_Name(name),
      m_Rect{0, 0, 0, 0},
      m_ScrollOffset{0, 0},
      m_Opacity(1.0f),
      m_Initialized(false),
      m_NotFocusable(true),
      m_HasFocus(false),
      m_Captured(false),
      m_PointerOver(false),
      m_UseParentToolTip(false) {
    // The parent's array takes a counted reference, while the back pointer stays raw, so a child
    // never keeps its parent alive. A new child is appended last, so among children with equal
    // stacking keys it is drawn last and hit-tested first.
    if (m_Parent != nullptr)
        m_Parent->m_Children.Append(RCPtr<LControl>(this));
}

LControl::~LControl() {
    // Children can outlive this control through other references, so their back pointers are
    // cleared to stop them reaching a destroyed parent.
    for (uint32_t i = 0; i < m_Children.GetCount(); ++i)
        (*m_Children.GetAt(i))->m_Parent = nullptr;
}

// The layout is cloned, so hiding in Detach or new rules from SetLayoutRules never touch the
// descriptor. A negative tab stop makes the control unfocusable. The rectangle starts at the
// absolute position and size, without evaluating any rules. A descriptor without a layout leaves
// both the rectangle and focusability as they were.
TSRESULT LControl::ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) {
    m_Descriptor = descriptor;
    if (descriptor && descriptor->m_Layout) {
        m_Layout = descriptor->m_Layout->Clone();
        m_NotFocusable = m_Layout->m_TabStop < 0;
        m_Rect = {m_Layout->m_XPositionAbs, m_Layout->m_YPositionAbs, m_Layout->m_XSizeAbs, m_Layout->m_YSizeAbs};
    }
    return S_OK;
}

TSRESULT LControl::CreateChildren(const ConstRCPtr<LControlDescriptor>&) {
    return S_OK;
}

TSRESULT LControl::Initialize() {
    return S_OK;
}

TSRESULT LControl::PostInitialize() {
    return S_OK;
}

// --- the tree

TSRESULT LControl::SetRootWindow(const RCPtr<IRootWindowServices>& rootWindow) {
    // Only a top-level control holds a root window; children reach it by walking up in
    // GetRootWindow.
    if (m_Parent != nullptr)
        return E_FAIL;
    m_RootWindow = rootWindow;
    return S_OK;
}

TSRESULT LControl::Detach() {
    // Capture is released first, while the root window can still be reached through the parent
    // chain.
    if (m_Captured)
        EndMouseCapture();
    if (m_Layout)
        m_Layout->m_IsVisible = false;
    // A top-level control has no siblings to leave, so it only drops its root window.
    if (m_Parent == nullptr)
        return SetRootWindow(RCPtr<IRootWindowServices>());
    RCPtrArray<LControl>& siblings = m_Parent->m_Children;
    // The search runs from the end, and only the first match is removed.
    for (uint32_t i = siblings.GetCount(); i-- > 0;) {
        if (siblings.GetAt(i)->Get() == this) {
            // The local reference keeps this control alive until the function returns, because
            // removing it from the array may release the parent's reference.
            RCPtr<LControl> self(this);  // the parent held the last reference, perhaps
            m_Parent = nullptr;
            RCPtr<LControl> removed;
            siblings.RemoveItem(i, removed);
            break;
        }
    }
    return S_OK;
}

IRootWindowServices* LControl::GetRootWindow() const {
    const LControl* top = this;
    // Only the topmost ancestor's root window counts; any root window set on a child is ignored.
    while (top->m_Parent != nullptr)
        top = top->m_Parent;
    return top->m_RootWindow.Get();
}

RCPtr<LControl> LControl::GetTopLevelControl() {
    LControl* top = this;
    while (top->m_Parent != nullptr)
        top = top->m_Parent;
    return RCPtr<LControl>(top);
}

TSRESULT LControl::SetScrollOffset(const PointT<double>& offset) {
    // Offsets are rounded to whole units, so (2.5, -2.5) becomes (3, -3). This keeps the content
    // shift in Draw and HitTest on whole pixels.
    m_ScrollOffset = {R(offset.m_X), R(offset.m_Y)};
    return S_OK;
}

const LLayoutDescriptor& LControl::Layout() const {
    // Without a layout, visibility, clipping, Z order and the limits all take the default
    // descriptor's values.
    return m_Layout ? *m_Layout : DefaultLayout();
}

bool LControl::IsVisible() const {
    return Layout().m_IsVisible;
}

bool LControl::GetClipToParent() const {
    return Layout().m_ClipToParent;
}

std::vector<RCPtr<LControl>> LControl::GetStackingOrder() const {
    std::vector<RCPtr<LControl>> order;
    for (uint32_t i = 0; i < m_Children.GetCount(); ++i)
        order.push_back(*m_Children.GetAtConst(i));
    // The sort is stable, so ties keep insertion order. As an example, children A (clips, z 5), B
    // (no clip, z 0) and C (clips, z 1) are ordered C, A, B.
    std::stable_sort(order.begin(), order.end(), [](const RCPtr<LControl>& a, const RCPtr<LControl>& b) {
        if (a->GetClipToParent() != b->GetClipToParent())
            return a->GetClipToParent();
        return a->Layout().m_ZOrder < b->Layout().m_ZOrder;
    });
    return order;
}

// --- drawing, invalidation, hit testing

TSRESULT LControl::Draw(const RCPtr<LRenderer>& renderer, const RectRegion& dirty, RCPtrArray<LControl>& unclipped,
                        bool unclippedPass) {
    // Each child belongs to exactly one pass: clipping children to the normal pass and
    // non-clipping children to the unclipped pass. A call in the other pass is rejected.
    if (GetClipToParent() == unclippedPass)
        return E_INVALIDARG;
    if (!IsVisible() || m_Rect.m_Width <= 0 || m_Rect.m_Height <= 0)
        return S_OK;
    RectT<double> visible = m_Rect;
    // In the normal pass the visible part is the rectangle cut by the renderer's clip, and an
    // empty cut ends the draw. The unclipped pass keeps the whole rectangle.
    if (!unclippedPass && !RectT<double>::Intersect(visible, visible, renderer->GetClip()))
        return S_OK;
    const RectT<long> frame = m_Rect.Round();
    RenderStateGuard state(renderer,
                           {double(frame.m_X), double(frame.m_Y), double(frame.m_Width), double(frame.m_Height)},
                           visible, ConstRCPtr<LStencil>(), true);
    // Opacity multiplies with the value the renderer already holds, so 0.5 drawn under 0.5 gives
    // 0.25.
    renderer->SetOpacity(renderer->GetOpacity() * m_Opacity);
    // If the dirty region misses the control's local bounds, the control and its whole subtree are
    // skipped, including non-clipping children.
    if (!dirty.IntersectsDoubleRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, renderer->GetOrigin()))
        return S_OK;
    DrawBeforeChildren(renderer);
    const std::vector<RCPtr<LControl>> children = GetStackingOrder();
    if (!children.empty()) {
        // Children are framed at the negative scroll offset and clipped to this control's size, so
        // a scroll of 10 moves content 10 units up or left.
        RenderStateGuard content(renderer, {-m_ScrollOffset.m_X, -m_ScrollOffset.m_Y, m_Rect.m_Width, m_Rect.m_Height},
                                 {0, 0, m_Rect.m_Width, m_Rect.m_Height}, ConstRCPtr<LStencil>(), true);
        for (const RCPtr<LControl>& child : children)
            if (child->GetClipToParent())
                child->Draw(renderer, dirty, unclipped, false);
    }
    DrawAfterChildren(renderer);
    // Non-clipping children are only queued here, in stacking order and after DrawAfterChildren,
    // for the caller's unclipped pass.
    for (const RCPtr<LControl>& child : children)
        if (!child->GetClipToParent() && child->IsVisible() && child->m_Rect.m_Width > 0 && child->m_Rect.m_Height > 0)
            unclipped.Append(child);
    return S_OK;
}

TSRESULT LControl::DrawBeforeChildren(const RCPtr<LRenderer>&) {
    return S_OK;
}

TSRESULT LControl::DrawAfterChildren(const RCPtr<LRenderer>&) {
    return S_OK;
}

// Returns the parent's area in this control's coordinates by negating this control's offset in the
// parent. For example, a child at x 30 in a parent with client x 5 and scroll 10 gives a = 25, so
// the parent starts at -25. A top-level control uses the screen size instead, and with no root
// window it uses its own bounds.
RectT<double> LControl::GetParentRectLocal() const {
    if (m_Parent != nullptr) {
        const RectT<double> client = m_Parent->GetLookClientRect(-1);
        const double a = m_Rect.m_X - m_Parent->m_ScrollOffset.m_X + client.m_X;
        const double b = m_Rect.m_Y - m_Parent->m_ScrollOffset.m_Y + client.m_Y;
        return {-a, -b, m_Parent->m_Rect.m_Width, m_Parent->m_Rect.m_Height};
    }
    if (m_RootWindow) {
        RectT<long> screen{0, 0, 0, 0};
        m_RootWindow->GetScreenRect(screen);
        return {-m_Rect.m_X, -m_Rect.m_Y, static_cast<double>(screen.m_Width), static_cast<double>(screen.m_Height)};
    }
    return {0, 0, m_Rect.m_Width, m_Rect.m_Height};
}

TSRESULT LControl::InvalidateRect(const RectT<double>& rect, bool clip) {
    // Returns 1 when nothing is invalidated: the control is hidden or empty, or the clipped area
    // is empty.
    if (!IsVisible() || m_Rect.m_Width <= 0 || m_Rect.m_Height <= 0)
        return 1;
    RectT<double> area = rect;
    if (clip && GetClipToParent()) {
        if (!RectT<double>::Intersect(area, area, GetParentRectLocal()))
            return 1;
    } else {
        // Clipping applies only while every level on the way up clips to its parent. Once a
        // non-clipping control is passed, no higher level clips the area.
        clip = false;
    }
    if (m_Parent == nullptr) {
        if (m_RootWindow)
            m_RootWindow->InvalidateRect(area.Round());
        return S_OK;
    }
    const RectT<double> client = m_Parent->GetLookClientRect(-1);
    // Both the offset and the area are rounded at each level, so a child area at x 2.4 inside a
    // child at x 10.6 becomes 2 + 11 = 13 in the parent.
    const PointT<double> origin{R(m_Rect.m_X - m_Parent->m_ScrollOffset.m_X + client.m_X),
                                R(m_Rect.m_Y - m_Parent->m_ScrollOffset.m_Y + client.m_Y)};
    const RectT<long> whole = area.Round();
    return m_Parent->InvalidateRect(
        {whole.m_X + origin.m_X, whole.m_Y + origin.m_Y, double(whole.m_Width), double(whole.m_Height)}, clip);
}

int32_t LControl::GetEffectiveZOrder() const {
    // Takes the largest Z order among this control and its non-clipping ancestors. INT32_MIN means
    // the whole chain clips, so the chain has no rank of its own.
    int32_t z = INT32_MIN;
    for (const LControl* c = this; c != nullptr; c = c->m_Parent)
        if (!c->GetClipToParent())
            z = std::max(z, c->Layout().m_ZOrder);
    return z;
}

// The point is in this control's coordinates, and children are tried from the top of the stacking
// order down. A clipping child is tried only before any hit, and only while the point lies inside
// this control and all its ancestors. Non-clipping children are always tried, because they may
// extend past their parents. A later hit replaces an earlier one only with a strictly higher
// effective Z order.
RCPtr<LControl> LControl::HitTest(const PointT<long>& point, bool insideAncestors, PointT<long>& outPoint,
                                  int32_t& bestZ) {
    outPoint = {0, 0};
    if (!IsVisible() || m_Rect.m_Width <= 0 || m_Rect.m_Height <= 0)
        return RCPtr<LControl>();
    const bool inside = point.m_X >= 0 && point.m_Y >= 0 && point.m_X < m_Rect.m_Width && point.m_Y < m_Rect.m_Height;
    RCPtr<LControl> best;
    const std::vector<RCPtr<LControl>> children = GetStackingOrder();
    // Adding the rounded scroll offset undoes the content shift that Draw applies.
    const PointT<long> content{point.m_X + ClampedRound(m_ScrollOffset.m_X),
                               point.m_Y + ClampedRound(m_ScrollOffset.m_Y)};
    for (size_t i = children.size(); i-- > 0;) {
        const RCPtr<LControl>& child = children[i];
        if (!((!best && inside && insideAncestors) || !child->GetClipToParent()))
            continue;
        const RectT<long> origin = child->m_Rect.Round();
        PointT<long> childPoint{0, 0};
        RCPtr<LControl> found = child->HitTest({content.m_X - origin.m_X, content.m_Y - origin.m_Y},
                                               insideAncestors && inside, childPoint, bestZ);
        if (found && (!best || found->GetEffectiveZOrder() > best->GetEffectiveZOrder())) {
            best = found;
            outPoint = childPoint;
        }
    }
    if (best) {
        // Raising bestZ means that, when a parent tries a control itself, that control must
        // outrank the hit already found.
        bestZ = best->GetEffectiveZOrder();
        return best;
    }
    const int32_t z = GetEffectiveZOrder();
    // The control itself counts in two cases: its whole chain clips and the point is inside every
    // ancestor, or it has a rank above bestZ.
    const bool ranks = (z == INT32_MIN && insideAncestors) || (z > INT32_MIN && z > bestZ);
    // IsTransparentAtPoint returns true here, so this base control never hits itself; only an
    // override that reports an opaque point can.
    if (!inside || !ranks || IsTransparentAtPoint(point))
        return RCPtr<LControl>();
    outPoint = point;
    bestZ = z;
    return RCPtr<LControl>(this);
}

bool LControl::IsTransparentAtPoint(const PointT<long>&) {
    return true;  // no looks: nothing is drawn anywhere
}

RectT<double> LControl::GetLookClientRect(int32_t) const {
    // With no looks, the client area is the whole control at offset 0, so client offsets in the
    // layout, invalidation and position sums are zero.
    return {0, 0, m_Rect.m_Width, m_Rect.m_Height};
}

PointT<double> LControl::GetPositionInRootWindow() const {
    PointT<double> position{m_Rect.m_X, m_Rect.m_Y};
    // Each ancestor adds its position and client offset and subtracts its scroll offset, up to and
    // including the top-level control.
    for (const LControl* ancestor = m_Parent; ancestor != nullptr; ancestor = ancestor->m_Parent) {
        const RectT<double> client = ancestor->GetLookClientRect(-1);
        position.m_X += client.m_X + ancestor->m_Rect.m_X - ancestor->m_ScrollOffset.m_X;
        position.m_Y += client.m_Y + ancestor->m_Rect.m_Y - ancestor->m_ScrollOffset.m_Y;
    }
    return position;
}

// --- tool tips

StringT<wchar_t, char> LControl::GetToolTipText() const {
    StringT<wchar_t, char> text;
    // Without a string table the text stays empty.
    if (m_StringTable)
        m_StringTable->GetString(L"TOOLTIP", text);
    return text;
}

TSRESULT LControl::ShowToolTip(bool) {
    return S_OK;
}

LControl* LControl::GetToolTipOwner() {
    LControl* owner = this;
    // The walk goes up while a control has no text and defers to its parent. It stops at a control
    // with text, a control without the flag, or the top, and that control may still have no text.
    while (owner->GetToolTipText().IsEmpty() && owner->m_UseParentToolTip && owner->m_Parent != nullptr)
        owner = owner->m_Parent;
    return owner;
}

// --- focus

bool LControl::HasFocusableDescendant() const {
    // A hidden or unfocusable control hides its whole subtree from focus, even focusable
    // descendants.
    if (!IsVisible() || m_NotFocusable)
        return false;
    for (uint32_t i = m_Children.GetCount(); i-- > 0;) {
        const RCPtr<LControl>& child = *m_Children.GetAtConst(i);
        if (child->CanTakeFocus() || child->HasFocusableDescendant())
            return true;
    }
    return false;
}

bool LControl::CanTakeFocus() const {
    for (const LControl* c = this; c != nullptr; c = c->m_Parent)
        if (!c->IsVisible())
            return false;
    // Together with HasFocusableDescendant this sends focus to the deepest focusable controls. A
    // control that has a focusable descendant cannot take focus itself.
    return !m_NotFocusable && !HasFocusableDescendant();
}

LControl* LControl::FindFocusHolder() {
    if (m_HasFocus)
        return this;
    // The search is depth-first from the last child and stops at the first control whose focus
    // flag is set.
    for (uint32_t i = m_Children.GetCount(); i-- > 0;)
        if (LControl* holder = (*m_Children.GetAt(i))->FindFocusHolder())
            return holder;
    return nullptr;
}

// A control with focusable descendants passes focus down. It goes first to the child whose subtree
// already holds focus. Otherwise it goes to the first eligible child, counted from the front when
// forward and from the back when not.
TSRESULT LControl::SetFocus(bool forward) {
    if (HasFocusableDescendant()) {
        const uint32_t count = m_Children.GetCount();
        for (uint32_t i = count; i-- > 0;) {
            const RCPtr<LControl>& child = *m_Children.GetAt(i);
            if (child->FindFocusHolder() != nullptr && (child->CanTakeFocus() || child->HasFocusableDescendant()))
                return child->SetFocus(forward);
        }
        for (uint32_t n = 0; n < count; ++n) {
            const RCPtr<LControl>& child = *m_Children.GetAt(forward ? n : count - 1 - n);
            if (child->CanTakeFocus() || child->HasFocusableDescendant())
                return child->SetFocus(forward);
        }
        return E_FAIL;
    }
    if (!CanTakeFocus())
        return E_FAIL;
    // When this control already has focus, nothing is killed or reported again.
    if (m_HasFocus)
        return S_OK;
    // The old holder anywhere in the tree loses focus before the flag is set, so the tree never
    // has two holders.
    if (LControl* holder = GetTopLevelControl()->FindFocusHolder())
        holder->KillFocus();
    m_HasFocus = true;
    if (IRootWindowServices* rootWindow = GetRootWindow())
        rootWindow->SetFocusedControl(RCPtr<LControl>(this));
    return S_OK;
}

TSRESULT LControl::KillFocus() {
    if (m_HasFocus) {
        m_HasFocus = false;
        if (IRootWindowServices* rootWindow = GetRootWindow())
            rootWindow->ClearFocusedControl();
        return 1;
    }
    // Returns 1 when a flag was cleared, here or by the holder below, and 0 when no control in
    // this subtree held focus.
    LControl* holder = FindFocusHolder();
    return holder != nullptr ? holder->KillFocus() : 0;
}

bool LControl::CanLoseFocus() {
    return true;
}

// --- layout

bool LControl::SetLayoutRules(const PositionRule& xPosition, const SizeRule& xSize, const PositionRule& yPosition,
                              const SizeRule& ySize) {
    // Returns true when there is no layout to change. It returns false once the rules for axis 0
    // (x) and axis 1 (y) are set and the layout is recomputed.
    if (!m_Layout)
        return true;
    m_Layout->SetAxisRules(0, xPosition, xSize);
    m_Layout->SetAxisRules(1, yPosition, ySize);
    UpdateLayout();
    return false;
}

// Position rules: Parent gives rel × parent extent + abs + parent origin, Client gives rel ×
// client extent + abs, and other references give the named origin + abs. Size rules: Self gives
// abs, with negatives clamped to 0. Otherwise the rule gives a far edge, and the extent stretches
// from the position to it. For example, rel 0.5 of a parent 200 wide with abs 10 and origin 0
// places x at 110.
TSRESULT ComputeLayoutRect(const LLayoutDescriptor* layout, const LControl* parent, const RectT<double>& screenRect,
                           const PointT<double>& clientExtent, const PointT<double>& namedOrigin, RectT<double>& out) {
    if (layout == nullptr)
        return E_INVALIDARG;
    // The frame of the pass: the parent's rectangle and client area, or for a
    // top-level control the screen and the root window's client area.
    RectT<double> parentFrame = screenRect;
    RectT<double> client{0, 0, clientExtent.m_X, clientExtent.m_Y};
    if (parent != nullptr) {
        const RectT<double> c = parent->GetLookClientRect(-1);
        // The parent's origin is its negated client offset, so Parent positions count from the
        // parent's outer edge, not from its client area.
        parentFrame = {-c.m_X, -c.m_Y, parent->GetRect().m_Width, parent->GetRect().m_Height};
        client = {0, 0, c.m_Width, c.m_Height};
    }
    for (int axis = 0; axis < 2; ++axis) {
        PositionRule position;
        SizeRule size;
        layout->GetAxisRules(axis, position, size);
        const double parentOrigin = axis == 0 ? parentFrame.m_X : parentFrame.m_Y;
        const double parentExtent = axis == 0 ? parentFrame.m_Width : parentFrame.m_Height;
        const double clientExtentAxis = axis == 0 ? client.m_Width : client.m_Height;
        // A named sibling stands for nothing here: origin and extent 0 (the named
        // origin without a parent).
        const double namedOriginAxis = parent == nullptr ? namedOrigin.Coord(axis) : 0.0;
        double pos = 0;
        switch (position.m_Reference) {
            case PositionParent:
                pos = R(position.m_Rel * parentExtent) + position.m_Abs + parentOrigin;
                break;
            case PositionClient:
                pos = R(position.m_Rel * clientExtentAxis) + position.m_Abs;
                break;
            default:
                pos = namedOriginAxis + position.m_Abs;
                break;
        }
        double extent = 0;
        const float anchor = position.m_Anchor;
        if (size.m_Reference == SizeSelf) {
            extent = size.m_Abs < 0 ? 0 : size.m_Abs;
        } else {
            double origin = namedOriginAxis;
            double reference = 0;
            if (size.m_Reference == SizeParent) {
                origin = parentOrigin;
                reference = parentExtent;
            } else if (size.m_Reference == SizeClient) {
                origin = 0;
                reference = clientExtentAxis;
            }
            const double farEdge = R(size.m_Rel * reference) + origin + size.m_Abs;
            const double d = farEdge - pos;
            // The part of the extent on the far edge's side of the anchor must reach that edge.
            // For example, anchor 0.5 at position 100 with the far edge at 200 gives d 100 and
            // extent 200. With anchor 1, position 100 and far edge 40, d is -60 and the extent is
            // 60. Any other combination, including d 0, gives extent 0.
            if (d > 0 && anchor >= 0 && anchor < 1)
                extent = d * (1.0f / (1.0f - anchor));
            else if (d < 0 && anchor > 0 && anchor <= 1)
                extent = d * (1.0f / -anchor);
        }
        // Anchor 0.5 above moves 100 to 0, giving 0..200; anchor 1 moves 100 to 40, giving
        // 40..100.
        pos -= anchor * extent;
        if (axis == 0) {
            out.m_X = pos;
            out.m_Width = extent;
        } else {
            out.m_Y = pos;
            out.m_Height = extent;
        }
    }
    // Edges rounded, sizes derived.
    const double left = R(out.m_X);
    const double top = R(out.m_Y);
    // For example, x 10.4 with width 5.3 becomes left 10, right R(15.7) = 16, width 6.
    out = {left, top, R(out.m_X + out.m_Width) - left, R(out.m_Y + out.m_Height) - top};
    return S_OK;
}

// The rules of fixed sizes only (Self); an abs maximum of 0 is no maximum. The anchor
// keeps its point in place.
TSRESULT LControl::ApplySizeLimits(bool maximum, PointT<double>& position, PointT<double>& size) const {
    TSRESULT result = 0;
    const LLayoutDescriptor& layout = Layout();
    for (int axis = 0; axis < 2; ++axis) {
        const SizeLimitRule& rule = axis == 0 ? (maximum ? layout.m_XMaxSize : layout.m_XMinSize)
                                              : (maximum ? layout.m_YMaxSize : layout.m_YMinSize);
        const float anchor = axis == 0 ? layout.m_XPlacementAnchor : layout.m_YPlacementAnchor;
        const double extent = size.Coord(axis);
        // A maximum acts only when its abs is nonzero and exceeded; a minimum acts whenever the
        // extent is below abs.
        const bool beyond = maximum ? rule.m_Abs != 0 && extent > rule.m_Abs : extent < rule.m_Abs;
        if (rule.m_Reference != SizeLimitSelf || !beyond)
            continue;
        size.Coord(axis) = rule.m_Abs;
        // Clamping moves the position by the anchor's share of the change. For example, anchor 0.5
        // and width 100 clamped to 60 move the position by R(0.5 × 40) = 20, which keeps the
        // center in place. Returns 1 if any axis was clamped.
        position.Coord(axis) -= R(anchor * (rule.m_Abs - extent));
        result = 1;
    }
    return result;
}

TSRESULT LControl::ApplyMinimumSize(PointT<double>& position, PointT<double>& size) {
    return ApplySizeLimits(false, position, size);
}

TSRESULT LControl::ApplyMaximumSize(PointT<double>& position, PointT<double>& size) {
    return ApplySizeLimits(true, position, size);
}

// Returns E_FAIL with no layout, or with neither a parent nor a root window. Returns 1 when the
// rectangle is unchanged and S_OK when it changed.
TSRESULT LControl::UpdateLayout() {
    if (!m_Layout)
        return E_FAIL;
    RectT<double> rect{0, 0, 0, 0};
    if (m_Parent != nullptr) {
        // With a parent, ComputeLayoutRect takes the frame from that parent, so the zero screen,
        // extent and named origin passed here go unused.
        ComputeLayoutRect(m_Layout.Get(), m_Parent, {0, 0, 0, 0}, {0, 0}, {0, 0}, rect);
    } else {
        if (!m_RootWindow)
            return E_FAIL;
        // The screen seen from the client area; its size stands for the work area's.
        RectT<long> screen{0, 0, 0, 0};
        m_RootWindow->GetScreenRect(screen);
        ComputeLayoutRect(m_Layout.Get(), nullptr,
                          {-double(screen.m_X), -double(screen.m_Y), double(screen.m_Width), double(screen.m_Height)},
                          {double(screen.m_Width), double(screen.m_Height)}, {0, 0}, rect);
    }
    PointT<double> position{rect.m_X, rect.m_Y};
    PointT<double> size{rect.m_Width, rect.m_Height};
    ApplyMinimumSize(position, size);
    // The maximum is applied after the minimum, so where the two conflict the maximum wins.
    ApplyMaximumSize(position, size);
    rect = {position.m_X, position.m_Y, size.m_X, size.m_Y};
    rect.SnapToPixels();
    if (rect == m_Rect)
        return 1;
    m_Rect = rect;
    return S_OK;
}

// --- input

TSRESULT LControl::HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>&) {
    // Both wheel handlers return 1, the value this file uses elsewhere when no action is taken.
    return 1;
}

TSRESULT LControl::HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>&) {
    return 1;
}

TSRESULT LControl::OnMouseEnter() {
    m_PointerOver = true;
    return S_OK;
}

TSRESULT LControl::OnMouseLeave() {
    m_PointerOver = false;
    return S_OK;
}

TSRESULT LControl::OnMouseMove(const ConstRCPtr<LPointWithModifiersParam>&) {
    return S_OK;
}

TSRESULT LControl::OnMouseDown(const ConstRCPtr<LMouseButtonParam>& event) {
    if (!event || !IsButton(event->m_Button))
        return E_INVALIDARG;
    // Further presses during a capture are accepted without changing focus or capture.
    if (m_Captured)
        return S_OK;  // a second button: no new capture
    if (!IsVisible())
        return 1;
    // A visible control takes focus if it can, then captures for the pressed button.
    if (CanTakeFocus())
        SetFocus(true);
    BeginMouseCapture(event->m_Button, event->m_X, event->m_Y);
    return S_OK;
}

TSRESULT LControl::OnMouseUp(const ConstRCPtr<LMouseButtonParam>& event) {
    if (!event || !IsButton(event->m_Button))
        return E_INVALIDARG;
    // The capture ends only when no button is still held, so releasing one of two pressed buttons
    // keeps it.
    if (m_Captured && event->m_PressedButtons == 0)
        EndMouseCapture();
    return S_OK;
}

TSRESULT LControl::BeginMouseCapture(int32_t button, int32_t, int32_t) {
    IRootWindowServices* rootWindow = GetRootWindow();
    if (m_Captured || !IsVisible() || rootWindow == nullptr)
        return 1;
    // Button 0 captures without checks. Any other value must be a button that the root window
    // reports as pressed. Returns 1 whenever no capture is taken.
    if (button != 0 && (!IsButton(button) || (rootWindow->GetMouseButtons() & button) == 0))
        return 1;
    m_Captured = true;
    rootWindow->SetCaptureControl(RCPtr<LControl>(this));
    return S_OK;
}

TSRESULT LControl::EndMouseCapture() {
    // Ending without a capture returns 1 and leaves the root window untouched.
    if (!m_Captured)
        return 1;
    m_Captured = false;
    if (IRootWindowServices* rootWindow = GetRootWindow())
        rootWindow->ClearCaptureControl();
    return S_OK;
}

TSRESULT LControl::OnKeyEvent(const RCPtr<LKeyParam>&) {
    return S_OK;
}

TSRESULT LControl::OnMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    if (!event)
        return -1;
    // Directions of 1 or less go to the vertical handler, larger ones to the horizontal.
    // OnMouseHWheel shares this dispatch, so the direction decides, not the entry point.
    return event->m_Direction <= 1 ? HandleMouseWheel(event) : HandleMouseHWheel(event);
}

TSRESULT LControl::OnMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    return OnMouseWheel(event);
}

TSRESULT LControl::Relayout(const PointT<long>&) {
    // The point is ignored and so is the layout result; S_OK is returned even when no layout
    // exists.
    UpdateLayout();
    return S_OK;
}

}  // namespace TS
