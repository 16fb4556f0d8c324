/*
 * Close stores the result even if the close is then cancelled, raises NID_DIALOG_CLOSING with a
 * fresh LCancelArgs and stops if a listener set m_Cancel; otherwise it asks the root window, if
 * any, to close, then raises NID_DIALOG_CLOSED and calls OnDialogClosed.
 */
#include "ControlBase/Dialog.h"

#include "ControlBase/ControlInputState.h"

namespace TS {

LDialog::LDialog(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LPanel(parent, name), m_Result(0) {}

LDialog::~LDialog() = default;

void LDialog::Close(int32_t result) {
    // Keeps the dialog alive through listeners that may release it.
    const RCPtr<LControl> self = HoldControl(this);
    m_Result = result;
    RCPtr<LCancelArgs> args(new LCancelArgs());
    RaiseNotification(L"NID_DIALOG_CLOSING", ConstRCPtr<LRefCountedObject>(args));
    if (args->m_Cancel)
        return;
    if (IRootWindowServices* rootWindow = GetRootWindow())
        rootWindow->RequestClose(m_Result);
    RaiseNotification(L"NID_DIALOG_CLOSED", ConstRCPtr<LRefCountedObject>());
    OnDialogClosed();
}

void LDialog::OnDialogClosed() {}

}  // namespace TS
