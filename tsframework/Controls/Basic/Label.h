#pragma once
// The static text control: never takes the focus, and shows its whole text as tool
// tip when the text does not fit.
#include "ControlBase/Control.h"

namespace TS {

class LLabel : public LControl {
public:
    LLabel(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    TSRESULT PostInitialize() override;
    StringT<wchar_t, char> GetToolTipText() const override;

protected:
    ~LLabel() override;
};

}  // namespace TS
