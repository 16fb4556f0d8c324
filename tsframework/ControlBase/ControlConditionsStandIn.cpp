// Stand-in for the condition update until the conditions land with the control
// state: the bits are recomputed from the flags, OnConditionsChanged hears of a
// change, and a left drag starting or ending runs BeginDrag or EndDrag.
#include "ControlBase/Control.h"

namespace TS {

void LControl::UpdateConditions() {
    const int32_t previous = m_ConditionsParam->m_NewConditions;
    const bool flags[] = {m_HasFocus,      m_ContainsFocus, m_PointerOver,  m_Captured,       m_LeftPressed,
                          m_MiddlePressed, m_RightPressed,  m_LeftDragging, m_MiddleDragging, m_RightDragging};
    int32_t conditions = 0;
    for (int32_t bit = 0; bit < 10; ++bit)
        if (flags[bit])
            conditions |= 1 << bit;
    if (conditions == previous)
        return;
    m_ConditionsParam = RCPtr<LConditionsParam>(new LConditionsParam(previous, conditions, PointT<double>{0, 0}));
    // The control may choose its drag mode as the drag begins.
    OnConditionsChanged(m_ConditionsParam);
    const bool wasDragging = (previous & 0x80) != 0;
    if (m_LeftDragging != wasDragging && m_DragMode != 0) {
        if (m_LeftDragging)
            BeginDrag();
        else
            EndDrag();
    }
}

}  // namespace TS
