#pragma once
// The status bar: shows the latest status text posted to it at the next idle pass,
// or a text at once, and its own "LABEL" text when reset.
//
// Declared interface of the standard controls' status bar, with what the
// application core calls; until the standard controls land, a stand-in that
// records the texts implements it (fake/).
#include "ControlBase/Control.h"
#include "Exceptions/ResultCodes.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LStatusBar : public LControl {
public:
    LStatusBar(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // Shown at the next idle pass; only the latest text of a pass is shown.
    virtual TSRESULT PostText(const StringT<wchar_t, char>& text);
    // Shown now, after the texts still queued.
    virtual TSRESULT SetTextNow(const StringT<wchar_t, char>& text);
    // The "LABEL" text of the status bar's string table.
    StringT<wchar_t, char> GetDefaultText() const;

    // What the bar shows.
    const StringT<wchar_t, char>& GetShownText() const { return m_Shown; }

protected:
    ~LStatusBar() override;

private:
    StringT<wchar_t, char> m_Shown;
    StringT<wchar_t, char> m_Posted;
};

}  // namespace TS
