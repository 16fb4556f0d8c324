/*
 * Builds menu trees from string-table entries, and copies and tears them down. CreateFromStrings
 * splits each key into pieces and keeps only entries whose number continues their list. It groups
 * them into a top-level list and one list per named submenu. BuildFromEntries then turns those
 * lists into items, recursing into a submenu item for every id ending in a dot. Every insertion
 * here goes through InsertItem, which links the item back to its menu, and DetachAll undoes those
 * links from the last item down.
 */
#include "ControlBase/MenuDescriptor.h"

#include <cwchar>
#include <cwctype>

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Pieces of a key split at every "." (empty pieces kept).
std::vector<std::wstring> SplitKey(const std::wstring& key) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    for (;;) {
        const size_t dot = key.find(L'.', start);
        // When no dot is left, npos as the length takes the rest of the key; otherwise the piece
        // stops just before the dot, so "0.FILE." gives "0", "FILE" and "".
        pieces.push_back(key.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
        if (dot == std::wstring::npos)
            return pieces;
        start = dot + 1;
    }
}

int32_t ReadNumber(const std::wstring& text) {
    // Text with no leading base-10 digits reads as 0 and trailing text is ignored, so "2x" reads
    // as 2; the long is narrowed to 32 bits.
    return static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
}

}  // namespace

LMenuDescriptor::LMenuDescriptor() = default;

LMenuDescriptor::~LMenuDescriptor() = default;

RCPtr<LMenuDescriptor> LMenuDescriptor::Create() {
    return RCPtr<LMenuDescriptor>(new LMenuDescriptor());
}

LMenuItemDescriptor* LMenuDescriptor::GetItem(uint32_t index) const {
    // An index past the end yields null rather than failing; the returned raw pointer adds no
    // reference, the array keeps it.
    return index < m_Items.GetCount() ? m_Items.GetAtConst(index)->Get() : nullptr;
}

TSRESULT LMenuDescriptor::InsertItem(uint32_t index, const RCPtr<LMenuItemDescriptor>& item) {
    const int32_t result = m_Items.InsertAt(index, item);
    // The back link is set only when the insert succeeded and the item is not null.
    if (result >= 0 && item)
        item->SetParentMenu(RCPtr<LMenuDescriptor>(this));
    return result;
}

TSRESULT LMenuDescriptor::AddItem(uint32_t index, const W& text, const W& id, bool enabled, bool checked) {
    return InsertItem(index, LMenuItemDescriptor::Create(text, id, enabled, checked));
}

TSRESULT LMenuDescriptor::InsertSeparator(uint32_t index) {
    return InsertItem(index, LMenuItemDescriptor::CreateSeparator());
}

void LMenuDescriptor::SetParentMenu(const RCPtr<LMenuDescriptor>& menu) {
    // The parent counts the references its children hold on it: one is given back for the old
    // parent and one taken for the new, so passing the same menu again stays balanced.
    if (m_ParentMenu)
        m_ParentMenu->AddHeldReferences(-1);
    m_ParentMenu = menu;
    if (m_ParentMenu)
        m_ParentMenu->AddHeldReferences(1);
}

TSRESULT LMenuDescriptor::GetItemState(uint32_t index, LMenuItemState& state) const {
    // Cleared first, so on failure the caller sees disabled, unchecked and empty text rather than
    // stale values.
    state = LMenuItemState();
    const LMenuItemDescriptor* item = GetItem(index);
    if (item == nullptr)
        return E_INVALIDARG;
    state.m_Enabled = item->m_Enabled;
    state.m_Checked = item->m_Checked;
    state.m_Text = item->m_Text;
    return S_OK;
}

void LMenuDescriptor::CloneItemsInto(LMenuDescriptor& copy) const {
    // Each clone goes to the end of copy, so the order is kept; CloneItem recurses through this
    // for submenus.
    for (uint32_t i = 0; i < m_Items.GetCount(); ++i)
        copy.InsertItem(copy.GetItemCount(), GetItem(i)->CloneItem());
}

RCPtr<LMenuDescriptor> LMenuDescriptor::Clone() const {
    RCPtr<LMenuDescriptor> copy = Create();
    CloneItemsInto(*copy);
    return copy;
}

void LMenuDescriptor::DetachAll() {
    // Held for the whole loop so this menu is not freed while its items are still being detached
    // from it.
    RCPtr<LMenuDescriptor> self(this);
    // Walks from the last item down, so removing one does not shift the indices still to visit.
    for (uint32_t i = m_Items.GetCount(); i-- > 0;) {
        RCPtr<LMenuItemDescriptor> item = *m_Items.GetAt(i);
        if (item)
            item->SetParentMenu(RCPtr<LMenuDescriptor>());
        m_Items.RemoveRange(i, 1);
    }
    SetParentMenu(RCPtr<LMenuDescriptor>());
}

TSRESULT LMenuDescriptor::OnLastExternalRelease() {
    // Breaking the item-to-menu links lets the tree go, since those back pointers would otherwise
    // keep it alive.
    DetachAll();
    return S_OK;
}

RCPtr<LMenuDescriptor> LMenuDescriptor::CreateFromStrings(const Entries& entries) {
    EntryList topLevel;
    SubmenuMap submenus;
    for (uint32_t i = 0; i < entries.GetCount(); ++i) {
        const LStringTable::Entry& entry = *entries.GetAtConst(i);
        const std::wstring key = entry.m_Key.GetData();
        const std::vector<std::wstring> pieces = SplitKey(key);
        // Keys with no dot, such as "LABEL", are not menu entries.
        if (pieces.size() < 2)
            continue;
        std::wstring menuName;
        int32_t number = -1;
        // An empty first piece (key ".A") leaves number at -1, which never equals a list size, so
        // the entry is dropped.
        if (!pieces[0].empty()) {
            // A decimal digit, tested on the wide character: the narrow test is
            // undefined past 255.
            if (pieces[0][0] >= L'0' && pieces[0][0] <= L'9') {
                // Top-level form: "2.QUIT" gives number 2 and id "QUIT".
                number = ReadNumber(pieces[0]);
            } else {
                // Submenu form: "FILE.0.NEW" goes to the FILE list as number 0 with id "NEW".
                menuName = pieces[0];
                number = ReadNumber(pieces[1]);
            }
        }
        const size_t idPiece = menuName.empty() ? 1 : 2;
        std::wstring id = idPiece < pieces.size() ? pieces[idPiece] : std::wstring();
        // SplitKey leaves a trailing dot as an empty last piece, so the dot is put back on the id
        // to mark a submenu reference: "0.FILE." yields "FILE.".
        if (!key.empty() && key.back() == L'.')
            id += L'.';
        EntryList& list = menuName.empty() ? topLevel : submenus[menuName];
        // Only the next expected number is kept: in 0, 1, 10, 2 the 10 meets size 2 and is
        // dropped, then 2 meets size 2 and is kept; duplicates and gaps are dropped the same way.
        if (number == static_cast<int32_t>(list.size()))
            list.emplace_back(id, entry.m_Value.GetData());
    }
    // Holds the names of submenus being built on the current path; empty at the top level.
    std::set<std::wstring> open;
    return BuildFromEntries(topLevel, submenus, RCPtr<LMenuDescriptor>(), open);
}

RCPtr<LMenuDescriptor> LMenuDescriptor::BuildFromEntries(const EntryList& list, const SubmenuMap& submenus,
                                                         const RCPtr<LMenuDescriptor>& given,
                                                         std::set<std::wstring>& open) {
    RCPtr<LMenuDescriptor> menu = given;
    if (menu)
        menu->DetachAll();
    else
        menu = Create();
    for (const auto& pair : list) {
        const std::wstring& id = pair.first;
        // Only the first bar splits: "A|one|two" gives text "A" and status "one|two"; no bar gives
        // an empty status.
        const size_t bar = pair.second.find(L'|');
        const W text(pair.second.substr(0, bar).c_str());
        const W status(bar == std::wstring::npos ? L"" : pair.second.substr(bar + 1).c_str());
        if (!id.empty() && id.back() == L'.') {
            // Trailing dots are stripped to find the submenu's list: "FILE." looks up FILE.
            const std::wstring name = id.substr(0, id.find_last_not_of(L'.') + 1);
            const auto found = submenus.find(name);
            // A name with no list, or one already open above (P inside Q inside P), drops the item
            // entirely, so no empty submenu item appears.
            if (found == submenus.end() || open.count(name) != 0)
                continue;
            // The submenu item carries no id; its children are built into it by the recursive
            // call.
            RCPtr<LMenuItemDescriptor> item = LMenuItemDescriptor::Create(text, W(), true, false);
            // A failed insert at any depth fails the whole build with null.
            if (menu->InsertItem(menu->GetItemCount(), item) < 0)
                return RCPtr<LMenuDescriptor>();
            if (!status.IsEmpty())
                item->m_StatusText = status;
            // A name is open only while its own items are built, so the same submenu may still
            // appear under two different parents.
            open.insert(name);
            const RCPtr<LMenuDescriptor> built = BuildFromEntries(found->second, submenus, item, open);
            open.erase(name);
            if (!built)
                return RCPtr<LMenuDescriptor>();
        } else if (id == L"-") {
            // The entry's text is not used for a separator.
            if (menu->InsertSeparator(menu->GetItemCount()) < 0)
                return RCPtr<LMenuDescriptor>();
        } else {
            RCPtr<LMenuItemDescriptor> item = LMenuItemDescriptor::Create(text, W(id.c_str()), true, false);
            if (menu->InsertItem(menu->GetItemCount(), item) < 0)
                return RCPtr<LMenuDescriptor>();
            // Plain items take the status even when it is empty, unlike submenu items.
            item->m_StatusText = status;
        }
    }
    return menu;
}

RCPtr<LMenuItemDescriptor> LMenuItemDescriptor::Create(const W& text, const W& id, bool enabled, bool checked) {
    RCPtr<LMenuItemDescriptor> item(new LMenuItemDescriptor());
    item->m_Text = text;
    item->m_Id = id;
    item->m_Enabled = enabled;
    item->m_Checked = checked;
    return item;
}

RCPtr<LMenuItemDescriptor> LMenuItemDescriptor::CreateSeparator() {
    RCPtr<LMenuItemDescriptor> item(new LMenuItemDescriptor());
    // A separator has no text, id or children, and keeps the default enabled and unchecked flags.
    item->m_IsSeparator = true;
    return item;
}

RCPtr<LMenuItemDescriptor> LMenuItemDescriptor::CloneItem() const {
    RCPtr<LMenuItemDescriptor> copy(new LMenuItemDescriptor());
    copy->m_Text = m_Text;
    copy->m_Id = m_Id;
    copy->m_Enabled = m_Enabled;
    copy->m_Checked = m_Checked;
    copy->m_IsSeparator = m_IsSeparator;
    copy->m_StatusText = m_StatusText;
    copy->m_HotKeyText = m_HotKeyText;
    // Children are cloned after the fields, recursively, and InsertItem gives each the copy as its
    // parent.
    CloneItemsInto(*copy);
    return copy;
}

}  // namespace TS
