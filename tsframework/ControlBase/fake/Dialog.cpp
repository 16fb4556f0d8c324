// Stand-in dialog: closing asks nobody and always goes ahead.
#include "ControlBase/Dialog.h"

namespace TS {

LDialog::LDialog(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name), m_Result(0) {}

LDialog::~LDialog() = default;

void LDialog::Close(int32_t result) {
    m_Result = result;
    if (IRootWindowServices* rootWindow = GetRootWindow())
        rootWindow->RequestClose(result);
}

}  // namespace TS
