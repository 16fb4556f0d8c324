/*
 * A splitter dragged along one axis, with its drag limited by the controls that lean on it.
 * Orientation 0 shows the north-south cursor and sets the Y part of the drag range, while other
 * orientations use X. When a left drag starts, OnConditionsChanged records the press point.
 * BeginDrag then works out the grab offset and narrows the drag limits, first from the control its
 * position rule names (the anchor) and then from later siblings whose size or position rules name
 * the splitter. While the drag moves, the anchor's absolute size follows the drag delta, and
 * EndDrag ties the splitter back to the anchor with its saved rule. The drag mode and the look
 * follow the dragging, hover, focus and enabled state.
 */
#include "Controls/Splitter/Splitter.h"

#include <algorithm>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlServices.h"

namespace TS {
namespace {

// The drag maximum used when nothing limits it, reset at each BeginDrag.
constexpr double kNoLimit = 4503599627370496.0;  // 2^52

// Without a layout the rules are left as the caller made them.
void AxisRules(const LControl& control, int axis, PositionRule& position, SizeRule& size) {
    if (const RCPtr<LLayoutDescriptor>& layout = control.GetLayout())
        layout->GetAxisRules(axis, position, size);
}

double Extent(const RectT<double>& rect, int axis) {
    return axis == 0 ? rect.m_Width : rect.m_Height;
}

double Origin(const RectT<double>& rect, int axis) {
    return axis == 0 ? rect.m_X : rect.m_Y;
}

}  // namespace

LSplitterBase::LSplitterBase(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name, int32_t orientation)
    : LControl(parent, name),
      m_Orientation(orientation),
      m_DragMin(0),
      m_DragMax(kNoLimit),
      m_SavedPositionAbs(0),
      m_SavedPositionRel(0),
      m_AnchorPositionAbs(0),
      m_AnchorSizeAbs(0),
      m_GrabOffset(0),
      m_DragPress{0, 0} {}

LSplitterBase::~LSplitterBase() {
    m_Anchor = RCPtr<LControl>();
}

TSRESULT LSplitterBase::Initialize() {
    const TSRESULT result = LControl::Initialize();
    if (IControlServices* services = GetControlServices())
        SetCursor(services->GetUICursor(m_Orientation == 0 ? L"UI_CURSOR_SIZE_NS" : L"UI_CURSOR_SIZE_WE"));
    return result;
}

TSRESULT LSplitterBase::BeginDrag() {
    const int axis = Axis();
    const double position = Origin(GetRect(), axis);
    m_DragMin = 0;
    m_DragMax = kNoLimit;
    // The press coordinate less the splitter's origin. For example, a press at 105 on a splitter
    // at 100 gives 5, which GetDragRange adds back so the range is in pointer terms.
    m_GrabOffset = m_DragPress.Coord(axis) - position;
    m_Anchor = RCPtr<LControl>();

    PositionRule rule;
    SizeRule size;
    AxisRules(*this, axis, rule, size);
    LControl* parent = GetParent();
    // Only a position rule that refers to a named control gives an anchor.
    if (rule.m_Reference == PositionControl && parent != nullptr) {
        m_Anchor = parent->FindChild(rule.m_ControlName);
    }
    if (m_Anchor) {
        m_SavedPositionAbs = rule.m_Abs;
        m_SavedPositionRel = rule.m_Rel;
        // Free of the anchor while it moves.
        PositionRule free = rule;
        free.m_Reference = PositionClient;
        free.m_Abs = position;
        free.m_Rel = 0;
        SetAxisPlacement(axis, free, size);

        PositionRule anchorPosition;
        SizeRule anchorSize;
        AxisRules(*m_Anchor, axis, anchorPosition, anchorSize);
        m_AnchorPositionAbs = anchorPosition.m_Abs;
        m_AnchorSizeAbs = anchorSize.m_Abs;
        const double minimum = m_Anchor->MeasureLayoutSize().Coord(axis);
        // The splitter may move back by as much as the anchor can shrink. For example, at position
        // 200 with an anchor of 150 whose minimum is 50, the drag minimum is 100.
        m_DragMin = std::max(m_DragMin, position - (m_AnchorSizeAbs - minimum));
        const double maximum = m_Anchor->GetAbsoluteMaxSize().Coord(axis);
        // A maximum of 0 or less counts as none, and then the anchor sets no upper bound.
        if (maximum > 0)
            m_DragMax = std::min(m_DragMax, position + (maximum - m_AnchorSizeAbs));
    }
    LimitByDependents(position);
    return LControl::BeginDrag();
}

// Only siblings after this one in layout order are checked, starting at m_LayoutOrder + 1, clamped
// at 0.
void LSplitterBase::LimitByDependents(double position) {
    LControl* parent = GetParent();
    if (parent == nullptr || !GetLayout())
        return;
    const int axis = Axis();
    const StringT<wchar_t, char>& name = GetName();
    const uint32_t count = parent->GetChildList().GetCount();
    const int64_t first = static_cast<int64_t>(GetLayout()->m_LayoutOrder) + 1;
    for (int64_t i = std::max<int64_t>(first, 0); i < count; ++i) {
        const RCPtr<LControl> child = parent->GetChildList().GetAt(static_cast<uint32_t>(i), OrderRaw);
        if (!child || child.Get() == this)
            continue;
        PositionRule rule;
        SizeRule size;
        AxisRules(*child, axis, rule, size);
        const bool sizeNamesSplitter = size.m_Reference == SizeControl && size.m_ControlName == name;
        const bool positionNamesSplitter = rule.m_Reference == PositionControl && rule.m_ControlName == name;
        // A child counts if its size rule names the splitter, or if its position rule names it and
        // its size is not self-based.
        if (!sizeNamesSplitter && !(positionNamesSplitter && size.m_Reference != SizeSelf))
            continue;
        const float rel = sizeNamesSplitter ? size.m_Rel : rule.m_Rel;
        const int direction = rel != 0 ? 1 : -1;
        const double present = Extent(child->GetRect(), axis);
        const double minimum = child->MeasureLayoutSize().Coord(axis);
        const double maximum = child->GetAbsoluteMaxSize().Coord(axis);
        // What the child may shrink by, and grow by before it passes its maximum.
        const double shrink = present - minimum;
        // A grow of −1 marks a child without a maximum, which then limits only one side.
        const double grow = maximum > 0 ? std::max(0.0, maximum - present) : -1;
        // When direction > 0, moving forward shrinks the child. For example, at position 200 a
        // child of 120 with minimum 40 and maximum 150 gives a drag max of 280 and a drag min of
        // 170.
        if (direction > 0) {
            m_DragMax = std::min(m_DragMax, position + shrink);
            if (grow >= 0)
                m_DragMin = std::max(m_DragMin, position - grow);
        } else {
            m_DragMin = std::max(m_DragMin, position - shrink);
            if (grow >= 0)
                m_DragMax = std::min(m_DragMax, position + grow);
        }
    }
}

TSRESULT LSplitterBase::GetDragRange(RectT<double>& range) {
    // If the limits cross, the extent is 0. Only the drag axis of the range is written.
    const double start = m_DragMin + m_GrabOffset;
    const double extent = std::max(0.0, m_DragMax - m_DragMin);
    if (m_Orientation == 0) {
        range.m_Y = start;
        range.m_Height = extent;
    } else {
        range.m_X = start;
        range.m_Width = extent;
    }
    return S_OK;
}

TSRESULT LSplitterBase::OnDragMoved(const ConstRCPtr<LPointWithModifiersParam>& event) {
    const TSRESULT result = LControl::OnDragMoved(event);
    if (!m_Anchor)
        return result;
    const int axis = Axis();
    PositionRule position;
    SizeRule size;
    AxisRules(*m_Anchor, axis, position, size);
    // The delta from GetLastDragDelta is added to the anchor size saved at BeginDrag. For example,
    // 150 plus a delta of 30 gives 180.
    size.m_Abs = m_AnchorSizeAbs + GetLastDragDelta().Coord(axis);
    m_Anchor->SetAxisPlacement(axis, position, size);
    return result;
}

TSRESULT LSplitterBase::EndDrag() {
    if (m_Anchor) {
        // Back against the anchor, so that it follows the anchor's new size.
        const int axis = Axis();
        PositionRule rule;
        SizeRule size;
        AxisRules(*this, axis, rule, size);
        // This restores the saved reference offsets, which BeginDrag replaced with a client
        // position.
        rule.m_Reference = PositionControl;
        rule.m_ControlName = m_Anchor->GetName();
        rule.m_Rel = m_SavedPositionRel;
        rule.m_Abs = m_SavedPositionAbs;
        SetAxisPlacement(axis, rule, size);
    }
    return LControl::EndDrag();
}

TSRESULT LSplitterBase::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LControl::OnConditionsChanged(conditions);
    if (conditions) {
        if (CameOn(*conditions, ConditionLeftDragging)) {
            // The press point that BeginDrag turns into the grab offset. The second drag-mode
            // argument is 2 for orientation 0 and 1 otherwise.
            m_DragPress = {conditions->m_PointerX, conditions->m_PointerY};
            SetDragMode(3, m_Orientation == 0 ? 2 : 1);
        } else if (WentOff(*conditions, ConditionLeftDragging)) {
            // The anchor is released when the drag ends, so OnDragMoved resizes nothing
            // afterwards.
            m_Anchor = RCPtr<LControl>();
        }
    }
    SelectStateLook();
    return result;
}

// The look is 6 when disabled. Otherwise a captured left drag gives 2 with the pointer over and 1
// without, hover without capture gives 1, anything else gives 0, and focus adds 3. For example,
// focused and hovered gives 4.
void LSplitterBase::SelectStateLook() {
    int32_t look = 0;
    if (!IsEnabled(true)) {
        look = 6;
    } else {
        if (HasCapture() && IsLeftDragging())
            look = IsPointerOver() ? 2 : 1;
        else
            look = IsPointerOver() && !HasCapture() ? 1 : 0;
        if (HasFocus())
            look += 3;
    }
    SelectLook(look);
}

}  // namespace TS
