// Drawing, invalidation and hit testing of a control and its children in stacking
// order. Stand-in bodies without looks: a control draws through DrawBeforeChildren
// and DrawAfterChildren and is hit where IsTransparentAtPoint says it is opaque.
#include <algorithm>
#include <climits>

#include "ControlBase/Control.h"

namespace TS {
namespace {

// Half away from zero, as a double.
double R(double v) {
    return static_cast<double>(ClampedRound(v));
}

}  // namespace

TSRESULT LControl::Draw(const RCPtr<LRenderer>& renderer, const RectRegion& dirty, RCPtrArray<LControl>& unclipped,
                        bool unclippedPass) {
    if (GetClipToParent() == unclippedPass)
        return E_INVALIDARG;
    if (!IsVisible() || m_Rect.m_Width <= 0 || m_Rect.m_Height <= 0)
        return S_OK;
    RectT<double> visible = m_Rect;
    if (!unclippedPass && !RectT<double>::Intersect(visible, visible, renderer->GetClip()))
        return S_OK;
    const RectT<long> frame = m_Rect.Round();
    RenderStateGuard state(renderer,
                           {double(frame.m_X), double(frame.m_Y), double(frame.m_Width), double(frame.m_Height)},
                           visible, ConstRCPtr<LStencil>(), true);
    renderer->SetOpacity(renderer->GetOpacity() * m_Opacity);
    if (!dirty.IntersectsDoubleRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, renderer->GetOrigin()))
        return S_OK;
    DrawBeforeChildren(renderer);
    const uint32_t count = m_ChildList.GetCount();
    if (count > 0) {
        RenderStateGuard content(renderer, {-m_ScrollOffset.m_X, -m_ScrollOffset.m_Y, m_Rect.m_Width, m_Rect.m_Height},
                                 {0, 0, m_Rect.m_Width, m_Rect.m_Height}, ConstRCPtr<LStencil>(), true);
        for (uint32_t i = 0; i < count; ++i) {
            RCPtr<LControl> child = m_ChildList.GetAt(i, OrderStacking);
            if (child->GetClipToParent())
                child->Draw(renderer, dirty, unclipped, false);
        }
    }
    DrawAfterChildren(renderer);
    for (uint32_t i = 0; i < m_ChildList.GetCount(); ++i) {
        const RCPtr<LControl>& child = m_ChildList.GetAt(i, OrderStacking);
        if (!child->GetClipToParent() && child->IsVisible() && child->m_Rect.m_Width > 0 && child->m_Rect.m_Height > 0)
            unclipped.Append(child);
    }
    return S_OK;
}

TSRESULT LControl::DrawBeforeChildren(const RCPtr<LRenderer>&) {
    return S_OK;
}

TSRESULT LControl::DrawAfterChildren(const RCPtr<LRenderer>&) {
    return S_OK;
}

RectT<double> LControl::GetParentRectLocal() const {
    if (m_Parent) {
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
    if (!IsVisible() || m_Rect.m_Width <= 0 || m_Rect.m_Height <= 0)
        return 1;
    RectT<double> area = rect;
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
    const PointT<double> origin{R(m_Rect.m_X - m_Parent->m_ScrollOffset.m_X + client.m_X),
                                R(m_Rect.m_Y - m_Parent->m_ScrollOffset.m_Y + client.m_Y)};
    const RectT<long> whole = area.Round();
    return m_Parent->InvalidateRect(
        {whole.m_X + origin.m_X, whole.m_Y + origin.m_Y, double(whole.m_Width), double(whole.m_Height)}, clip);
}

int32_t LControl::GetEffectiveZOrder() const {
    int32_t z = INT32_MIN;
    for (const LControl* c = this; c != nullptr; c = c->m_Parent.Get())
        if (!c->GetClipToParent())
            z = std::max(z, c->Layout().m_ZOrder);
    return z;
}

RCPtr<LControl> LControl::HitTest(const PointT<long>& point, bool insideAncestors, PointT<long>& outPoint,
                                  int32_t& bestZ) {
    outPoint = {0, 0};
    // A control excluded from hit testing is passed over with all inside it.
    if (m_ExcludedFromHitTest || !IsVisible() || m_Rect.m_Width <= 0 || m_Rect.m_Height <= 0)
        return RCPtr<LControl>();
    const bool inside = point.m_X >= 0 && point.m_Y >= 0 && point.m_X < m_Rect.m_Width && point.m_Y < m_Rect.m_Height;
    RCPtr<LControl> best;
    const PointT<long> content{point.m_X + ClampedRound(m_ScrollOffset.m_X),
                               point.m_Y + ClampedRound(m_ScrollOffset.m_Y)};
    for (uint32_t i = m_ChildList.GetCount(); i-- > 0;) {
        RCPtr<LControl> child = m_ChildList.GetAt(i, OrderStacking);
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
        bestZ = best->GetEffectiveZOrder();
        return best;
    }
    const int32_t z = GetEffectiveZOrder();
    const bool ranks = (z == INT32_MIN && insideAncestors) || (z > INT32_MIN && z > bestZ);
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
    return {0, 0, m_Rect.m_Width, m_Rect.m_Height};
}

PointT<double> LControl::GetPositionInRootWindow() const {
    PointT<double> position{m_Rect.m_X, m_Rect.m_Y};
    for (const LControl* ancestor = m_Parent.Get(); ancestor != nullptr; ancestor = ancestor->m_Parent.Get()) {
        const RectT<double> client = ancestor->GetLookClientRect(-1);
        position.m_X += client.m_X + ancestor->m_Rect.m_X - ancestor->m_ScrollOffset.m_X;
        position.m_Y += client.m_Y + ancestor->m_Rect.m_Y - ancestor->m_ScrollOffset.m_Y;
    }
    return position;
}

bool LControl::ContainsPoint(const PointT<long>& point) {
    return point.m_X >= 0 && point.m_Y >= 0 && point.m_X < m_Rect.m_Width && point.m_Y < m_Rect.m_Height;
}

}  // namespace TS
