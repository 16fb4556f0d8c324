// The layout solver: a control's rectangle from its layout record, measured against
// its parent's rectangle, its parent's client area, itself or a named sibling (the
// screen and the root window for a top-level control), corrected by its minimum and
// maximum rules, its text, its anchor and docking, and snapped to whole pixels.
#include <cmath>

#include "ControlBase/Control.h"
#include "ControlBase/ControlServices.h"

namespace TS {
namespace {

// Clamp52 and Clamp23 use these bounds; a double holds every integer up to 2^52 exactly, and a
// float every integer up to 2^23.
constexpr double kTwoPow52 = 4503599627370496.0;
constexpr float kTwoPow23 = 8388608.0f;
// ApplyMaximumSize skips a children's box that is not larger than this on both axes.
constexpr double kBoxEpsilon = 2.220446049250313e-16;

// Half away from zero, as a double.
double R(double v) {
    // Examples: 2.5 gives 3, -2.5 gives -3, and 2.4 gives 2.
    return std::trunc(v < 0 ? v - 0.5 : v + 0.5);
}

double Clamp52(double v) {
    return v < -kTwoPow52 ? -kTwoPow52 : (v > kTwoPow52 ? kTwoPow52 : v);
}

float Clamp23(float v) {
    return v < -kTwoPow23 ? -kTwoPow23 : (v > kTwoPow23 ? kTwoPow23 : v);
}

// A control without a layout record counts as undocked. Axis 0 is x, axis 1 is y.
bool IsDocked(const LControl& control, int axis) {
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    return layout && (axis == 0 ? layout->m_XIsDocked : layout->m_YIsDocked);
}

const StringT<wchar_t, char>& ChildrenName() {
    // A size-limit rule with this name measures against all children together instead of one named
    // child.
    static const StringT<wchar_t, char> name(L"Children");
    return name;
}

// Origin and extent on one axis of a named sibling, or of the named origin without a
// parent; 0 and 0 for a sibling that does not exist.
void NamedReference(const LControl* parent, const StringT<wchar_t, char>& name, int axis, double scroll,
                    double namedOrigin, double& origin, double& extent) {
    origin = 0;
    extent = 0;
    // A top-level control has no siblings, so the reference is a point at namedOrigin with extent
    // 0.
    if (parent == nullptr) {
        origin = namedOrigin;
        return;
    }
    const RCPtr<LControl>& sibling = parent->FindChild(name);
    if (!sibling)
        return;
    const RectT<double>& rect = sibling->GetRect();
    origin = axis == 0 ? rect.m_X : rect.m_Y;
    // ComputeLayoutRect adds the scroll offset to a docked position, so it is taken back off here.
    if (IsDocked(*sibling, axis))
        origin -= scroll;
    extent = axis == 0 ? rect.m_Width : rect.m_Height;
}

}  // namespace

// Solves each axis on its own. The position comes from its reference, the extent from the size
// rule's far edge minus that position, then pos shifts back by the anchor share and a docked axis
// adds the scroll. Minimum and maximum rules are left to the caller. A null layout returns
// E_INVALIDARG.
TSRESULT ComputeLayoutRect(const LLayoutDescriptor* layout, const LControl* parent, const RectT<double>& screenRect,
                           const PointT<double>& clientExtent, const PointT<double>& namedOrigin, RectT<double>& out) {
    if (layout == nullptr)
        return E_INVALIDARG;
    // The frame of the pass: the parent's rectangle, client area and scroll offset, or
    // for a top-level control the screen and the root window's client area.
    RectT<double> parentFrame = screenRect;
    PointT<double> client = clientExtent;
    PointT<double> scroll{0, 0};
    if (parent != nullptr) {
        const RectT<double> c = parent->GetLookClientRect(-1);
        // The frame is relative to the parent's client origin. Example: a client area starting at
        // 4,20 gives a frame at -4,-20 with the parent's full width and height.
        parentFrame = {-c.m_X, -c.m_Y, parent->GetRect().m_Width, parent->GetRect().m_Height};
        client = {c.m_Width, c.m_Height};
        scroll = parent->GetScrollOffset();
    }
    for (int axis = 0; axis < 2; ++axis) {
        PositionRule position;
        SizeRule size;
        layout->GetAxisRules(axis, position, size);
        const double parentOrigin = axis == 0 ? parentFrame.m_X : parentFrame.m_Y;
        const double parentExtent = axis == 0 ? parentFrame.m_Width : parentFrame.m_Height;
        const double clientAxis = client.Coord(axis);
        const double scrollAxis = scroll.Coord(axis);
        double pos = 0;
        switch (position.m_Reference) {
            case PositionParent:
                // Example: rel 0.5 of a 200 wide parent, abs 10 and origin -4 give R(100) + 10 - 4
                // = 106.
                pos = R(double(position.m_Rel) * parentExtent) + position.m_Abs + parentOrigin;
                break;
            case PositionClient:
                // Client-relative positions start at 0, the client origin.
                pos = R(double(position.m_Rel) * clientAxis) + position.m_Abs;
                break;
            default: {
                double origin = 0;
                double extent = 0;
                NamedReference(parent, position.m_ControlName, axis, scrollAxis, namedOrigin.Coord(axis), origin,
                               extent);
                pos = R(double(position.m_Rel) * extent) + origin + position.m_Abs;
                break;
            }
        }
        const float anchor = position.m_Anchor;
        double extent = 0;
        if (size.m_Reference == SizeSelf) {
            // A negative self size becomes 0.
            extent = size.m_Abs < 0 ? 0 : size.m_Abs;
        } else {
            double origin = 0;
            double reference = 0;
            if (size.m_Reference == SizeParent) {
                origin = parentOrigin;
                reference = parentExtent;
            } else if (size.m_Reference == SizeClient) {
                reference = clientAxis;
            } else {
                NamedReference(parent, size.m_ControlName, axis, scrollAxis, namedOrigin.Coord(axis), origin,
                               reference);
            }
            // d is the distance from pos to the reference's far edge. Example: parent extent 200
            // at origin 0, rel 1, abs -10 and pos 50 give d = 200 - 10 - 50 = 140.
            const double d = R(double(size.m_Rel) * reference) + origin + size.m_Abs - pos;
            // The anchor point stays on pos; a far edge before pos puts the near edge there.
            if (d > 0 && anchor >= 0 && anchor < 1)
                extent = d * (1.0f / (1.0f - anchor));
            else if (d < 0 && anchor > 0 && anchor <= 1)
                extent = d * (1.0f / -anchor);
        }
        // Example: d 140 with anchor 0.5 gives extent 280 and pos 50 - 140 = -90, so the far edge
        // lands on 190. When d is 0, or the anchor is outside the range for d's sign, the extent
        // stays 0.
        pos -= anchor * extent;
        if (position.m_Docked)
            pos += scrollAxis;
        if (axis == 0) {
            out.m_X = pos;
            out.m_Width = extent;
        } else {
            out.m_Y = pos;
            out.m_Height = extent;
        }
    }
    // Positions and extents come out of the axis loop unrounded except for the R terms.
    out.RoundEdges();
    return S_OK;
}

// Computes the rectangle, applies minimum then maximum rules, snaps it and stores it with SetRect.
// A top-level control needs a root window: its own, or before initialization the services' layout
// root. Without one it returns E_FAIL.
TSRESULT LControl::UpdateLayout() {
    if (!m_Layout)
        return E_FAIL;
    RectT<double> rect{0, 0, 0, 0};
    if (m_Parent) {
        // For a child the zero arguments go unused: ComputeLayoutRect replaces the frame with the
        // parent's, and NamedReference reads the named origin only without a parent.
        ComputeLayoutRect(m_Layout.Get(), m_Parent.Get(), {0, 0, 0, 0}, {0, 0}, {0, 0}, rect);
    } else {
        IControlServices* services = GetControlServices();
        IRootWindowServices* rootWindow = m_RootWindow.Get();
        if (rootWindow == nullptr && !m_Initialized && services != nullptr)
            rootWindow = services->GetLayoutRootWindow();
        if (rootWindow == nullptr)
            return E_FAIL;
        // The screen and the pointer seen from the client area.
        RectT<long> screen{0, 0, 0, 0};
        rootWindow->GetScreenRect(screen);
        PointT<long> client{0, 0};
        rootWindow->GetClientSize(client);
        const RectT<long> workArea = services != nullptr ? services->GetWorkArea() : RectT<long>{0, 0, 0, 0};
        const PointT<long> cursor = services != nullptr ? services->GetCursorPos() : PointT<long>{0, 0};
        // The frame sits at minus the root window's screen position with the work area's size, so
        // the layout is in the window's coordinates. Example: a window at 100,50 and a cursor at
        // 130,70 give a frame origin of -100,-50 and a named origin of 30,20.
        ComputeLayoutRect(m_Layout.Get(), nullptr,
                          {Clamp52(-double(screen.m_X)), Clamp52(-double(screen.m_Y)), double(workArea.m_Width),
                           double(workArea.m_Height)},
                          {double(client.m_X), double(client.m_Y)},
                          {Clamp52(double(cursor.m_X) - screen.m_X), Clamp52(double(cursor.m_Y) - screen.m_Y)}, rect);
    }
    PointT<double> position{rect.m_X, rect.m_Y};
    PointT<double> size{rect.m_Width, rect.m_Height};
    // Minimum runs before maximum, so for self limits the maximum has the last word. Both results
    // are ignored here.
    ApplyMinimumSize(position, size);
    ApplyMaximumSize(position, size);
    rect = {position.m_X, position.m_Y, size.m_X, size.m_Y};
    rect.SnapToPixels();
    return SetRect({rect.m_X, rect.m_Y}, {rect.m_Width, rect.m_Height});
}

// The argument is unused, and the result of UpdateLayout is dropped, so this always returns S_OK.
TSRESULT LControl::Relayout(const PointT<long>&) {
    UpdateLayout();
    return S_OK;
}

// Finds the box a size-limit rule measures against. That is a named child's rectangle, or for the
// children name the span of the children on one axis. Rectangles are brought into the parent's
// frame at the position being computed: minus scroll, plus client offset, plus position. It
// returns false when neither applies, or for a maximum whose first child is docked on both axes.
bool LControl::LimitBox(int axis, const SizeLimitRule& rule, bool maximum, const PointT<double>& position,
                        PointT<double>& boxOrigin, PointT<double>& boxExtent) const {
    const RectT<double> c = GetLookClientRect(-1);
    // A child's rectangle in the parent's coordinates, at the position being computed.
    auto converted = [&](const LControl& child, bool dockedCorrection) {
        RectT<double> r = child.GetRect();
        r.m_X += -m_ScrollOffset.m_X + c.m_X + position.m_X;
        r.m_Y += -m_ScrollOffset.m_Y + c.m_Y + position.m_Y;
        if (dockedCorrection && IsDocked(child, axis)) {
            r.m_X -= m_ScrollOffset.m_X;
            r.m_Y -= m_ScrollOffset.m_Y;
        }
        return r;
    };
    if (const RCPtr<LControl>& named = FindChild(rule.m_ControlName)) {
        const RectT<double> r = converted(*named, true);
        boxOrigin = {r.m_X, r.m_Y};
        boxExtent = {r.m_Width, r.m_Height};
        return true;
    }
    if (rule.m_ControlName != ChildrenName())
        return false;
    // Both callers return early without children, so index 0 exists. The first child seeds both
    // edges, converted without the docked correction.
    const LControl& first = **m_ChildList.GetChildren().GetAtConst(0);
    if (maximum && IsDocked(first, 0) && IsDocked(first, 1))
        return false;
    const RectT<double> r0 = converted(first, false);
    double nearEdge = axis == 0 ? r0.m_X : r0.m_Y;
    double farEdge = nearEdge + (axis == 0 ? r0.m_Width : r0.m_Height);
    // Runs from the last child down to index 1. For a minimum, children not clipped to their
    // parent are left out; for a maximum all count.
    for (uint32_t i = m_ChildList.GetCount(); i-- > 1;) {
        const LControl& child = **m_ChildList.GetChildren().GetAtConst(i);
        if (!maximum && !child.GetClipToParent())
            continue;
        const RectT<double> r = converted(child, true);
        const double childNear = axis == 0 ? r.m_X : r.m_Y;
        const double childFar = childNear + (axis == 0 ? r.m_Width : r.m_Height);
        nearEdge = std::fmin(nearEdge, childNear);
        farEdge = std::fmax(farEdge, childFar);
    }
    boxOrigin = {r0.m_X, r0.m_Y};
    boxExtent = {r0.m_Width, r0.m_Height};
    // Only the axis being limited takes the span's size; the other axis keeps the first child's.
    boxExtent.Coord(axis) = farEdge - nearEdge;
    // The children's box is placed at the control's anchor point.
    const float anchor = axis == 0 ? Layout().m_XPlacementAnchor : Layout().m_YPlacementAnchor;
    // Example: a span of 80, anchor 0.5 and position 100 give a box origin of 60.
    boxOrigin.Coord(axis) = position.Coord(axis) - anchor * boxExtent.Coord(axis);
    return true;
}

// The children's extent is a client extent: the look's frame comes on top of it.
bool LControl::AddLookFrame(int axis, double& extent) const {
    // Adds the difference between the control's size and the look's client size. Example: width
    // 120 with client width 100 adds 20. It returns false without a look or when the frame is 0.
    const RCPtr<LLook>& look = GetLook(-1);
    if (!look)
        return false;
    const RectT<long>& client = look->GetClientRect();
    const double frame = axis == 0 ? m_Rect.m_Width - client.m_Width : m_Rect.m_Height - client.m_Height;
    extent += frame;
    return frame != 0;
}

// Raises each axis to its minimum. A self rule uses the larger of its abs value and the size the
// label's text needs. A named-child or children rule moves an edge to the box's far edge. It
// returns 1 if anything changed, else 0, and E_FAIL when the anchor cannot take a needed change;
// changes on the other axis stay.
TSRESULT LControl::ApplyMinimumSize(PointT<double>& position, PointT<double>& size) {
    TSRESULT result = 0;
    bool failed = false;
    const LLayoutDescriptor& layout = Layout();
    for (int axis = 0; axis < 2; ++axis) {
        const SizeLimitRule& rule = axis == 0 ? layout.m_XMinSize : layout.m_YMinSize;
        const float a = axis == 0 ? layout.m_XPlacementAnchor : layout.m_YPlacementAnchor;
        double& pos = position.Coord(axis);
        double& extent = size.Coord(axis);
        if (rule.m_Reference == SizeLimitSelf) {
            double minimum = rule.m_Abs;
            const int32_t overflow = axis == 0 ? layout.m_TextOverflowXType : layout.m_TextOverflowYType;
            const RCPtr<LLook>& look = GetLook(-1);
            // x is measured only with expand overflow; y is measured unless the overflow is clip.
            const bool measures = axis == 0 ? overflow == TextOverflowExpand : overflow != TextOverflowClip;
            if (measures && look && look->GetLabel() && look->GetDescriptor()) {
                const TextProperties& text = look->GetDescriptor()->GetTextProperties();
                LFontText& label = *look->GetLabel();
                // The y pass runs after x, so its wrap width is the x extent as already raised.
                const float w = static_cast<float>(size.m_X);
                const float h = static_cast<float>(size.m_Y);
                if (axis == 0) {
                    // The text area's width comes from its left and right edges, each rel times
                    // width plus abs, clamped to ±2^23.
                    const float area =
                        Clamp23((text.m_RightRel * w + text.m_RightAbs) - (text.m_LeftRel * w + text.m_LeftAbs));
                    const float span = text.m_RightRel - text.m_LeftRel;
                    label.SetWrap(false);
                    // With wrapping off, the natural width is one line. e is the width the text
                    // lacks, rounded up.
                    double e = std::ceil(double(label.GetNaturalWidth()) - area);
                    // With a span of 0 the text rectangle does not grow with the control.
                    if (e > 0 && span != 0) {
                        // The text area grows by span per unit of control, so the lack is divided
                        // by span. Example: text 150, area 100 and span 0.5 need 50 / 0.5 = 100
                        // more.
                        e = std::ceil(e / span);
                        minimum = std::fmax(minimum, e + extent);
                    }
                    // A self maximum below the text's need caps the minimum and turns wrapping on,
                    // so the y pass measures the wrapped height.
                    if (layout.m_XMaxSize.m_Abs > 0 && layout.m_XMaxSize.m_Reference == SizeLimitSelf &&
                        minimum > layout.m_XMaxSize.m_Abs) {
                        minimum = layout.m_XMaxSize.m_Abs;
                        label.SetWrap(true);
                    }
                } else {
                    const float area =
                        Clamp23((text.m_BottomRel * h + text.m_BottomAbs) - (text.m_TopRel * h + text.m_TopAbs));
                    const float span = text.m_BottomRel - text.m_TopRel;
                    double e = std::ceil(double(label.GetHeightForWidth(SaturatedTruncate(size.m_X))) - area);
                    if (e > 0 && span != 0) {
                        e = std::ceil(e / span);
                        minimum = std::fmax(minimum, e + extent);
                    }
                }
            }
            // Example: extent 80, minimum 100 and anchor 0.5 move pos back by R(10), so the
            // control grows on both sides.
            if (extent < minimum) {
                const double d = minimum - extent;
                extent = minimum;
                pos -= R(a * d);
                result = 1;
            }
            continue;
        }
        // Without children there is no box, and the rule is skipped.
        if (m_ChildList.GetCount() == 0)
            continue;
        PointT<double> boxOrigin{0, 0};
        PointT<double> boxExtent{0, 0};
        if (!LimitBox(axis, rule, false, position, boxOrigin, boxExtent) || !(boxExtent.Coord(axis) > 0))
            continue;
        // The rule's target edge is rel of the box's extent, plus the box origin, plus abs.
        const double farEdge = double(rule.m_Rel) * boxExtent.Coord(axis) + boxOrigin.Coord(axis) + rule.m_Abs;
        // When the near edge lies past the target, only an anchor above 0 can move it. Example:
        // pos 50, target 30 and anchor 0.5 give pos 30 and extent + 40.
        if (pos > farEdge) {
            if (a > 0 && a <= 1) {
                const double d = pos - farEdge;
                pos = farEdge;
                extent += R(d / a);
                result = 1;
            } else {
                failed = true;
            }
        } else if (pos + extent < farEdge) {
            // When the far edge falls short, anchor 1 fails. Example: pos 0, extent 50, target 100
            // and anchor 0.5 give a shift of 50, pos -50 and extent 150.
            if (a >= 0 && a < 1) {
                const double shift = R(a * (farEdge - (pos + extent)) / (1 - a));
                pos -= shift;
                extent = R(farEdge) - pos;
                result = 1;
            } else {
                failed = true;
            }
        }
        // The children's box is a client extent, so the look's frame is added.
        if (rule.m_ControlName == ChildrenName() && AddLookFrame(axis, extent))
            result = 1;
    }
    // A failure on either axis overrides the change result.
    return failed ? E_FAIL : result;
}

// The counterpart for maxima. It never fails: a box edge outside the control's span leaves that
// axis as it is.
TSRESULT LControl::ApplyMaximumSize(PointT<double>& position, PointT<double>& size) {
    TSRESULT result = 0;
    const LLayoutDescriptor& layout = Layout();
    for (int axis = 0; axis < 2; ++axis) {
        const SizeLimitRule& rule = axis == 0 ? layout.m_XMaxSize : layout.m_YMaxSize;
        const float a = axis == 0 ? layout.m_XPlacementAnchor : layout.m_YPlacementAnchor;
        double& pos = position.Coord(axis);
        double& extent = size.Coord(axis);
        if (rule.m_Reference == SizeLimitSelf) {
            // An abs value of 0 is no maximum.
            if (rule.m_Abs != 0 && extent > rule.m_Abs) {
                // d is negative, so pos moves forward. Example: extent 120 cut to 100 with anchor
                // 0.5 gives d -20 and pos + 10.
                const double d = rule.m_Abs - extent;
                extent = rule.m_Abs;
                pos -= R(a * d);
                result = 1;
            }
            continue;
        }
        if (m_ChildList.GetCount() == 0)
            continue;
        PointT<double> boxOrigin{0, 0};
        PointT<double> boxExtent{0, 0};
        if (!LimitBox(axis, rule, true, position, boxOrigin, boxExtent))
            continue;
        // The box must exceed kBoxEpsilon on both axes, not only on the one being limited.
        if (!(boxExtent.m_X > kBoxEpsilon) || !(boxExtent.m_Y > kBoxEpsilon))
            continue;
        const double farEdge = double(rule.m_Rel) * boxExtent.Coord(axis) + boxOrigin.Coord(axis) + rule.m_Abs;
        // Example: pos 0, extent 200, target 150 and anchor 0.5 give shift R(-25), pos 25 and
        // extent 125, so the far edge ends at 150.
        if (farEdge > pos && pos + extent > farEdge) {
            const double shift = R(a * (farEdge - (pos + extent)));
            pos -= shift;
            extent = R(farEdge) - pos;
            result = 1;
        }
        if (rule.m_ControlName == ChildrenName() && AddLookFrame(axis, extent))
            result = 1;
    }
    return result;
}

// Returns true when there is no layout record, when the axis is neither 0 nor 1, or when the rules
// read back differ from those passed. False means they were stored as given.
bool LControl::SetAxisPlacement(int axis, const PositionRule& position, const SizeRule& size) {
    if (!m_Layout || (axis != 0 && axis != 1))
        return true;
    if (position.m_Docked != IsDocked(*this, axis) && m_Parent)
        m_Parent->m_ChildList.Changed();  // the stacking order counts docked axes
    // The rules are stored before UpdateLayout, so the new rectangle uses them.
    m_Layout->SetAxisRules(axis, position, size);
    UpdateLayout();
    PositionRule storedPosition;
    SizeRule storedSize;
    m_Layout->GetAxisRules(axis, storedPosition, storedSize);
    return storedPosition != position || storedSize != size;
}

bool LControl::SetLayoutRules(const PositionRule& xPosition, const SizeRule& xSize, const PositionRule& yPosition,
                              const SizeRule& ySize) {
    if (!m_Layout)
        return true;
    // Both axes are set before one UpdateLayout, so neither axis is laid out with the other's old
    // rules.
    if ((xPosition.m_Docked != m_Layout->m_XIsDocked || yPosition.m_Docked != m_Layout->m_YIsDocked) && m_Parent)
        m_Parent->m_ChildList.Changed();
    m_Layout->SetAxisRules(0, xPosition, xSize);
    m_Layout->SetAxisRules(1, yPosition, ySize);
    UpdateLayout();
    PositionRule position[2];
    SizeRule size[2];
    m_Layout->GetAxisRules(0, position[0], size[0]);
    m_Layout->GetAxisRules(1, position[1], size[1]);
    return position[0] != xPosition || size[0] != xSize || position[1] != yPosition || size[1] != ySize;
}

bool LControl::SetAxisSizeLimits(int axis, const SizeLimitRule& minimum, const SizeLimitRule& maximum) {
    // A negative result from the record counts as refused: it returns true with no relayout.
    if (!m_Layout || m_Layout->SetAxisSizeLimits(axis, minimum, maximum) < 0)
        return true;
    UpdateLayout();
    SizeLimitRule storedMinimum;
    SizeLimitRule storedMaximum;
    m_Layout->GetAxisSizeLimits(axis, storedMinimum, storedMaximum);
    auto same = [](const SizeLimitRule& a, const SizeLimitRule& b) {
        return a.m_Reference == b.m_Reference && a.m_ControlName == b.m_ControlName && a.m_Rel == b.m_Rel &&
               a.m_Abs == b.m_Abs;
    };
    return !same(storedMinimum, minimum) || !same(storedMaximum, maximum);
}

// For each axis, swaps in a default SizeRule with self reference and the same control name, reads
// the resulting extent, then puts the original rule back. Each swap runs UpdateLayout, so x is
// restored before y is measured.
PointT<double> LControl::MeasureLayoutSize() {
    PointT<double> measured{0, 0};
    if (!m_Layout)
        return measured;
    for (int axis = 0; axis < 2; ++axis) {
        PositionRule position;
        SizeRule size;
        m_Layout->GetAxisRules(axis, position, size);
        SizeRule self;
        self.m_Reference = SizeSelf;
        self.m_ControlName = size.m_ControlName;
        SetAxisPlacement(axis, position, self);
        measured.Coord(axis) = axis == 0 ? m_Rect.m_Width : m_Rect.m_Height;
        SetAxisPlacement(axis, position, size);
    }
    return measured;
}

// Only self maxima have an absolute size. Others report 0, the value ApplyMaximumSize treats as no
// maximum.
PointT<double> LControl::GetAbsoluteMaxSize() const {
    const LLayoutDescriptor& layout = Layout();
    return {layout.m_XMaxSize.m_Reference == SizeLimitSelf ? layout.m_XMaxSize.m_Abs : 0,
            layout.m_YMaxSize.m_Reference == SizeLimitSelf ? layout.m_YMaxSize.m_Abs : 0};
}

}  // namespace TS
