// Stand-in status bar: a posted text is shown when the next one is set at once.
#include "Controls/StatusBar.h"

namespace TS {

LStatusBar::LStatusBar(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name) : LControl(parent, name) {}

LStatusBar::~LStatusBar() = default;

TSRESULT LStatusBar::PostText(const StringT<wchar_t, char>& text) {
    m_Posted = text;
    return S_OK;
}

TSRESULT LStatusBar::SetTextNow(const StringT<wchar_t, char>& text) {
    m_Posted.Clear();
    m_Shown = text;
    return S_OK;
}

StringT<wchar_t, char> LStatusBar::GetDefaultText() const {
    StringT<wchar_t, char> text;
    if (RCPtr<LStringTable> table = GetStringTable())
        table->GetString(L"LABEL", text);
    return text;
}

}  // namespace TS
