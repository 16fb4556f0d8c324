#pragma once
// A draggable divider between two areas of a panel. Dragging it resizes the sibling
// its position rule names (its anchor); the drag stops where the anchor or a sibling
// laid out against the splitter would pass its minimum or maximum size.
// LSplitterH is a horizontal bar moving along Y; LSplitterV a vertical one along X.
#include <cstdint>

#include "ControlBase/Control.h"

namespace TS {

class LSplitterBase : public LControl {
public:
    // orientation 0: horizontal (moves along Y); 1: vertical (moves along X).
    LSplitterBase(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name, int32_t orientation);

    TSRESULT BeginDrag() override;
    TSRESULT OnDragMoved(const ConstRCPtr<LPointWithModifiersParam>& event) override;
    TSRESULT EndDrag() override;
    TSRESULT GetDragRange(RectT<double>& range) override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT Initialize() override;

protected:
    ~LSplitterBase() override;

private:
    int Axis() const { return m_Orientation == 0 ? 1 : 0; }
    void LimitByDependents(double position);
    void SelectStateLook();

    int32_t m_Orientation;
    double m_DragMin;
    double m_DragMax;
    double m_SavedPositionAbs;
    float m_SavedPositionRel;
    RCPtr<LControl> m_Anchor;
    double m_AnchorPositionAbs;
    double m_AnchorSizeAbs;
    // Where in the splitter the pointer took it, on the drag axis: the base limits the
    // pointer, the range is meant for the splitter.
    double m_GrabOffset;
    PointT<double> m_DragPress;
};

class LSplitterH : public LSplitterBase {
public:
    LSplitterH(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name) : LSplitterBase(parent, name, 0) {}

protected:
    ~LSplitterH() override = default;
};

class LSplitterV : public LSplitterBase {
public:
    LSplitterV(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name) : LSplitterBase(parent, name, 1) {}

protected:
    ~LSplitterV() override = default;
};

}  // namespace TS
