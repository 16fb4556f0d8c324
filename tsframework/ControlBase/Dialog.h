#pragma once
// A container whose root window closes through it: its listeners may refuse the
// close (NID_DIALOG_CLOSING with an LCancelArgs), else the window's modal loop ends
// with the dialog's result and NID_DIALOG_CLOSED follows. The close box of a dialog's
// window closes it with result 2.
#include <cstdint>

#include "ControlBase/Panel.h"

namespace TS {

// The payload of NID_DIALOG_CLOSING: a handler that sets m_Cancel keeps the dialog open.
class LCancelArgs : public virtual LRefCountedObject {
public:
    bool m_Cancel = false;

protected:
    ~LCancelArgs() override = default;
};

class LDialog : public LPanel {
public:
    LDialog(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // Stores the result and, unless a listener cancels, has the root window close
    // with it at its next idle pass.
    virtual void Close(int32_t result);
    // After the dialog has closed.
    virtual void OnDialogClosed();

    int32_t GetResult() const { return m_Result; }

protected:
    ~LDialog() override;

private:
    int32_t m_Result;
};

}  // namespace TS
