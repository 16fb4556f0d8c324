/*
 * Label control: never focusable, and its tool tip is its own text while that text is truncated,
 * otherwise the base control's tool tip.
 */
#include "Controls/Basic/Label.h"

namespace TS {

LLabel::LLabel(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name) : LControl(parent, name) {}

LLabel::~LLabel() = default;

TSRESULT LLabel::PostInitialize() {
    SetNotFocusable(true);
    return S_OK;
}

StringT<wchar_t, char> LLabel::GetToolTipText() const {
    if (IsTextTruncated())
        return StringT<wchar_t, char>(GetText());
    return LControl::GetToolTipText();
}

}  // namespace TS
