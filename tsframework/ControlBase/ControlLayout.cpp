// Layout of a control from its rules. Stand-in bodies: rules against the parent,
// the client area or the control itself, with fixed minimum and maximum sizes; named
// siblings, children, text and docking are the layout solver's.
#include "ControlBase/Control.h"

namespace TS {
namespace {

// Half away from zero, as a double.
double R(double v) {
    return static_cast<double>(ClampedRound(v));
}

}  // namespace

bool LControl::SetLayoutRules(const PositionRule& xPosition, const SizeRule& xSize, const PositionRule& yPosition,
                              const SizeRule& ySize) {
    if (!m_Layout)
        return true;
    m_Layout->SetAxisRules(0, xPosition, xSize);
    m_Layout->SetAxisRules(1, yPosition, ySize);
    UpdateLayout();
    return false;
}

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
            if (d > 0 && anchor >= 0 && anchor < 1)
                extent = d * (1.0f / (1.0f - anchor));
            else if (d < 0 && anchor > 0 && anchor <= 1)
                extent = d * (1.0f / -anchor);
        }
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
        const bool beyond = maximum ? rule.m_Abs != 0 && extent > rule.m_Abs : extent < rule.m_Abs;
        if (rule.m_Reference != SizeLimitSelf || !beyond)
            continue;
        size.Coord(axis) = rule.m_Abs;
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

TSRESULT LControl::UpdateLayout() {
    if (!m_Layout)
        return E_FAIL;
    RectT<double> rect{0, 0, 0, 0};
    if (m_Parent) {
        ComputeLayoutRect(m_Layout.Get(), m_Parent.Get(), {0, 0, 0, 0}, {0, 0}, {0, 0}, rect);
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
    ApplyMaximumSize(position, size);
    rect = {position.m_X, position.m_Y, size.m_X, size.m_Y};
    rect.SnapToPixels();
    if (rect == m_Rect)
        return 1;
    m_Rect = rect;
    return S_OK;
}

TSRESULT LControl::Relayout(const PointT<long>&) {
    UpdateLayout();
    return S_OK;
}

}  // namespace TS
