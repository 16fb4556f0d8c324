// Tool tips, context menus and command states. Stand-in bodies: the tool tip text
// comes from the string table's TOOLTIP entry; a control has no context menu.
#include "ControlBase/Control.h"

namespace TS {

StringT<wchar_t, char> LControl::GetToolTipText() const {
    StringT<wchar_t, char> text;
    if (m_StringTable)
        m_StringTable->GetString(L"TOOLTIP", text);
    return text;
}

TSRESULT LControl::ShowToolTip(bool) {
    return S_OK;
}

LControl* LControl::GetToolTipOwner() {
    LControl* owner = this;
    while (owner->GetToolTipText().IsEmpty() && owner->m_UseParentToolTip && owner->m_Parent)
        owner = owner->m_Parent.Get();
    return owner;
}

TSRESULT LControl::QueryCommandState(const wchar_t*, int32_t&) {
    return 1;
}

RCPtr<LRefCountedObject>& LControl::GetContextMenu() {
    return m_ContextMenu;
}

TSRESULT LControl::OnContextMenuOpening(const RCPtr<LRefCountedObject>&) {
    return S_OK;
}

}  // namespace TS
