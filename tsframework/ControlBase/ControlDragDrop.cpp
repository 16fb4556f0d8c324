// Dragging controls, dropping them on others, and the scroll range and viewport that
// auto-scrolling reads. The defaults of a control that neither drags nor accepts drops.
#include "ControlBase/Control.h"

namespace TS {

TSRESULT LControl::SetDragMode(int32_t mode, int32_t axes) {
    m_DragMode = mode;
    m_DragAxes = axes;
    return S_OK;
}

TSRESULT LControl::BeginDrag() {
    return S_OK;
}

TSRESULT LControl::ApplyDragDelta() {
    return S_OK;
}

TSRESULT LControl::OnDragMove(const PointT<double>&) {
    return S_OK;
}

TSRESULT LControl::OnDragMoved(const PointT<double>&) {
    return S_OK;
}

TSRESULT LControl::EndDrag() {
    return S_OK;
}

RCPtr<LControl> LControl::FindDropTarget(const PointT<long>&) {
    return RCPtr<LControl>();
}

bool LControl::CanAcceptDrop(const RCPtr<LControl>&) {
    return false;
}

int32_t LControl::GetAutoScrollDirections(const PointT<double>&) {
    return 0;
}

RectT<double> LControl::GetScrollRange() {
    return {0, 0, 4503599627370496.0, 4503599627370496.0};
}

RectT<double> LControl::GetViewportRect() {
    for (uint32_t i = 0; i < m_Looks.GetCount(); ++i)
        if (*m_LookWeights.GetAt(i) > 0) {
            const RectT<double> client = GetLookClientRect(static_cast<int32_t>(i));
            return {0, 0, client.m_Width, client.m_Height};
        }
    return {0, 0, m_Rect.m_Width, m_Rect.m_Height};
}

TSRESULT LControl::GetDragRange(RectT<double>&) {
    return S_OK;
}

TSRESULT LControl::OnDragEnter(const RCPtr<LControl>&) {
    return S_OK;
}

TSRESULT LControl::OnDragOver(const RCPtr<LControl>&, const PointT<double>&) {
    return S_OK;
}

TSRESULT LControl::OnDragLeave(const RCPtr<LControl>&) {
    return S_OK;
}

TSRESULT LControl::Drop(const RCPtr<LControl>&, const PointT<double>&) {
    return E_FAIL;
}

}  // namespace TS
