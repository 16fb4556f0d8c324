// Pointer input and mouse capture. Stand-in bodies: a press focuses the control and
// takes the capture, the last release ends it, the wheel goes to the wheel hooks.
#include "ControlBase/Control.h"

namespace TS {
namespace {

bool IsButton(int32_t button) {
    return button == 1 || button == 2 || button == 4;
}

}  // namespace

TSRESULT LControl::HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>&) {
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
    if (m_Captured)
        return S_OK;  // a second button: no new capture
    if (!IsVisible())
        return 1;
    if (CanTakeFocus())
        SetFocus(true);
    BeginMouseCapture(event->m_Button, event->m_X, event->m_Y);
    return S_OK;
}

TSRESULT LControl::OnMouseUp(const ConstRCPtr<LMouseButtonParam>& event) {
    if (!event || !IsButton(event->m_Button))
        return E_INVALIDARG;
    if (m_Captured && event->m_PressedButtons == 0)
        EndMouseCapture();
    return S_OK;
}

TSRESULT LControl::BeginMouseCapture(int32_t button, int32_t, int32_t) {
    IRootWindowServices* rootWindow = GetRootWindow();
    if (m_Captured || !IsVisible() || rootWindow == nullptr)
        return 1;
    if (button != 0 && (!IsButton(button) || (rootWindow->GetMouseButtons() & button) == 0))
        return 1;
    m_Captured = true;
    rootWindow->SetCaptureControl(RCPtr<LControl>(this));
    return S_OK;
}

TSRESULT LControl::EndMouseCapture() {
    if (!m_Captured)
        return 1;
    m_Captured = false;
    if (IRootWindowServices* rootWindow = GetRootWindow())
        rootWindow->ClearCaptureControl();
    return S_OK;
}

TSRESULT LControl::OnMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    if (!event)
        return -1;
    return event->m_Direction <= 1 ? HandleMouseWheel(event) : HandleMouseHWheel(event);
}

TSRESULT LControl::OnMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) {
    return OnMouseWheel(event);
}

TSRESULT LControl::OnLeftMouseDown(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnLeftMouseUp(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnMiddleMouseDown(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnMiddleMouseUp(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnRightMouseDown(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnRightMouseUp(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>&) {
    return S_OK;
}

TSRESULT LControl::OnClick(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::OnLeftClick(const ConstRCPtr<LMouseButtonParam>& event) {
    return LeftClickAction(event);
}

TSRESULT LControl::OnMiddleClick(const ConstRCPtr<LMouseButtonParam>& event) {
    return MiddleClickAction(event);
}

TSRESULT LControl::OnRightClick(const ConstRCPtr<LMouseButtonParam>& event) {
    return RightClickAction(event);
}

TSRESULT LControl::LeftClickAction(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::MiddleClickAction(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

TSRESULT LControl::RightClickAction(const ConstRCPtr<LMouseButtonParam>&) {
    return S_OK;
}

}  // namespace TS
