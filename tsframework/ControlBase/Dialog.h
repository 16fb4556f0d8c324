#pragma once
// A container whose root window closes through it: the close box of its window asks
// the dialog to close with result 2.
//
// Declared interface of the control system's dialog, with what the application core
// calls; until the control system lands, a stand-in implements it (fake/).
#include <cstdint>

#include "ControlBase/Control.h"

namespace TS {

class LDialog : public LControl {
public:
    LDialog(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // Stores the result and has the root window close with it at its next idle pass.
    virtual void Close(int32_t result);
    int32_t GetResult() const { return m_Result; }

protected:
    ~LDialog() override;

private:
    int32_t m_Result;
};

}  // namespace TS
