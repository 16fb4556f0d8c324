// Context menus, tool tips and command states. A context menu's items work exactly
// like the hot keys bound to their commands; the pop-up menu and the tool tip are
// created from the skin ("contextMenu", "toolTip") for each showing.
#include <algorithm>
#include <string>
#include <vector>

#include "ControlBase/Control.h"
#include "ControlBase/ControlFactory.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// A control of the skin descriptor of that name, created as a child of parent.
RCPtr<LControl> CreateFromSkin(const wchar_t* name, const RCPtr<LControl>& parent) {
    // Returns an empty pointer when there is no factory or no descriptor of that name. The result
    // of CreateControl is not checked, so the control may stay empty.
    RCPtr<LControl> control;
    LControlFactory* factory = LControlFactory::GetApplicationFactory();
    if (factory == nullptr)
        return control;
    ConstRCPtr<LControlDescriptor> descriptor = factory->FindControlDescriptor(W(name));
    if (!descriptor)
        return control;
    factory->CreateControl(control, descriptor, parent);
    return control;
}

// Cuts strip characters from the front of each key. Example: strip 13 turns "CONTEXT_MENU.Copy"
// into "Copy".
RCPtr<LMenuDescriptor> MenuFromEntries(const Array<LStringTable::Entry>& entries, size_t strip) {
    Array<LStringTable::Entry> stripped;
    for (uint32_t i = 0; i < entries.GetCount(); ++i) {
        const LStringTable::Entry& entry = *entries.GetAtConst(i);
        stripped.Append({entry.m_Key.MidFrom(static_cast<int32_t>(strip)), entry.m_Value});
    }
    return LMenuDescriptor::CreateFromStrings(stripped);
}

}  // namespace

// The control's own text wins; otherwise the string table's TOOLTIP entry is used.
StringT<wchar_t, char> LControl::GetToolTipText() const {
    StringT<wchar_t, char> text = m_ToolTipText;
    if (text.IsEmpty() && m_StringTable)
        m_StringTable->GetString(L"TOOLTIP", text);
    return text;
}

// Each showing creates a fresh tool-tip child from the skin. Nothing is shown when there is no
// text or the created control is no IToolTip. Hiding looks up a child named toolTip.
TSRESULT LControl::ShowToolTip(bool show) {
    const RCPtr<LControl> self = Hold();
    if (show) {
        const W text = GetToolTipText();
        if (text.IsEmpty())
            return S_OK;
        RCPtr<LControl> control = CreateFromSkin(L"toolTip", self);
        if (IToolTip* toolTip = dynamic_cast<IToolTip*>(control.Get())) {
            control->SetText(text);
            toolTip->Show();
        }
        return S_OK;
    }
    RCPtr<LControl> control = FindChild(W(L"toolTip"));
    if (IToolTip* toolTip = dynamic_cast<IToolTip*>(control.Get()))
        toolTip->Hide();
    return S_OK;
}

// Climbs while the text is empty and m_UseParentToolTip is set. Returns null when the control
// reached still has no text.
LControl* LControl::GetToolTipOwner() {
    LControl* owner = this;
    while (owner->GetToolTipText().IsEmpty() && owner->m_UseParentToolTip && owner->m_Parent)
        owner = owner->m_Parent.Get();
    return owner->GetToolTipText().IsEmpty() ? nullptr : owner;
}

// The base answers 1 and leaves the state untouched.
TSRESULT LControl::QueryCommandState(const RCPtr<LMenuDescriptor>&, int32_t, const wchar_t*, LMenuItemState&) {
    return 1;
}

RCPtr<LMenuDescriptor>& LControl::GetContextMenu() {
    return m_ContextMenu;
}

TSRESULT LControl::OnContextMenuOpening(const RCPtr<IPopupMenu>&) {
    return S_OK;
}

// Recurses into submenus and skips items with an empty id. Only ids that are hot-key commands, of
// the root window or global, get a direct handler. Removal happens only when a handler table
// exists.
void LControl::ChangeMenuCommandHandlers(const LMenuDescriptor& menu, bool add) {
    IRootWindowServices* rootWindow = GetRootWindow();
    IControlServices* services = GetControlServices();
    for (uint32_t i = 0; i < menu.GetItemCount(); ++i) {
        const LMenuItemDescriptor* item = menu.GetItem(i);
        if (item == nullptr)
            continue;
        if (item->IsSubmenu()) {
            ChangeMenuCommandHandlers(*item, add);
            continue;
        }
        const wchar_t* command = item->m_Id.GetData();
        if (command[0] == 0)
            continue;
        const bool hotKeyCommand = (rootWindow != nullptr && rootWindow->HasHotKeyCommand(command)) ||
                                   (services != nullptr && services->HasGlobalHotKeyCommand(command));
        if (!hotKeyCommand)
            continue;
        if (add)
            HandlerTable()->AddDirectHandler(&LControl::HandleMenuCommand, command);
        else if (m_HandlerTable)
            m_HandlerTable->RemoveHandler(RCPtr<LNotificationDistributor>(), command);
    }
}

// The root window's receiver is used when it knows the command, and the global one otherwise. It
// receives a new notification with the command name and no payload. Always returns 1.
int LControl::HandleMenuCommand(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    if (!notification)
        return 1;
    const wchar_t* command = notification->GetName();
    IRootWindowServices* rootWindow = GetRootWindow();
    RCPtr<LNotificationReceiver> receiver;
    if (rootWindow != nullptr && rootWindow->HasHotKeyCommand(command))
        receiver = rootWindow->GetHotKeyReceiver();
    else if (IControlServices* services = GetControlServices())
        receiver = services->GetGlobalHotKeyReceiver();
    ConstRCPtr<LNotification> forwarded = LNotification::Create(command, ConstRCPtr<LRefCountedObject>());
    if (receiver && forwarded)
        receiver->Receive(RCPtr<LNotificationDistributor>(), forwarded);
    return 1;
}

// The old menu's handlers are removed before the new menu is stored, so handlers only ever track
// the current menu.
TSRESULT LControl::SetContextMenu(const ConstRCPtr<LMenuDescriptor>& menu) {
    const RCPtr<LControl> self = Hold();
    if (m_ContextMenu)
        ChangeMenuCommandHandlers(*m_ContextMenu, false);
    m_ContextMenu = RCPtr<LMenuDescriptor>(const_cast<LMenuDescriptor*>(menu.Get()));
    if (m_ContextMenu)
        ChangeMenuCommandHandlers(*m_ContextMenu, true);
    return S_OK;
}

// Returns 1 when the skin gives no pop-up menu. The pop-up starts hidden, and OnContextMenuOpening
// runs before it is shown at the cursor.
TSRESULT LControl::ShowContextMenu(const RCPtr<LMenuDescriptor>& menu) {
    const RCPtr<LControl> self = Hold();
    RCPtr<LControl> control = CreateFromSkin(L"contextMenu", self);
    RCPtr<IPopupMenu> popup(dynamic_cast<IPopupMenu*>(control.Get()));
    if (!popup)
        return 1;
    control->SetVisible(false);
    popup->SetMenu(ConstRCPtr<LMenuDescriptor>(menu));
    OnContextMenuOpening(popup);
    popup->ShowAtCursor();
    return S_OK;
}

// Keys with the dotted prefix make one menu. Otherwise each name before the first dot makes its
// own menu. Example: "CONTEXT_MENU2.Open" and "CONTEXT_MENU2.Close" give one menu holding Open and
// Close.
void LControl::GetContextMenuFromStrings(RCPtrArray<LMenuDescriptor>& out) const {
    const RCPtr<LStringTable> table = GetStringTable();
    if (!table)
        return;
    const std::wstring prefix = L"CONTEXT_MENU";
    Array<LStringTable::Entry> entries;
    table->GetEntriesWithPrefix(W((prefix + L".").c_str()), entries);
    if (entries.GetCount() != 0) {
        if (RCPtr<LMenuDescriptor> menu = MenuFromEntries(entries, prefix.size() + 1))
            out.Append(menu);
        return;
    }
    table->GetEntriesWithPrefix(W(prefix.c_str()), entries);
    std::vector<std::wstring> names;
    for (uint32_t i = 0; i < entries.GetCount(); ++i) {
        const std::wstring key = entries.GetAtConst(i)->m_Key.GetData();
        const size_t dot = key.find(L'.');
        if (dot != std::wstring::npos)
            names.push_back(key.substr(0, dot));
    }
    // By 16-bit code units.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
            return static_cast<uint16_t>(x) < static_cast<uint16_t>(y);
        });
    });
    // std::unique only drops adjacent duplicates, so the sort above must come first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::wstring& name : names) {
        Array<LStringTable::Entry> menuEntries;
        table->GetEntriesWithPrefix(W(name.c_str()), menuEntries);
        if (RCPtr<LMenuDescriptor> menu = MenuFromEntries(menuEntries, name.size() + 1))
            out.Append(menu);
    }
}

// Built on the first call and reused afterwards. The reference counted as held is added only once.
RCPtr<LMenuItemUpdater> LControl::GetMenuItemUpdater() {
    if (!m_MenuItemUpdater) {
        m_MenuItemUpdater = RCPtr<LMenuItemUpdater>(new LMenuItemUpdater(RCPtr<LControl>(this)));
        // The updater's pointer back counts as held by this control.
        AddHeldReferences(1);
    }
    return m_MenuItemUpdater;
}

}  // namespace TS
