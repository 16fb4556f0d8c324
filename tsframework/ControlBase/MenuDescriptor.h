#pragma once
// Menus: a menu is a list of items, and an item with items of its own is a submenu.
// Menus are written in string tables as numbered entries (CreateFromStrings) and are
// shared through counted pointers; an item's pointer back to its menu is counted as
// held by the menu, so releasing the last outside pointer frees the whole tree.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ControlBase/StringTable.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/TaggableObject.h"
#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/ArrayUtils.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LMenuItemDescriptor;

// An item's state as menu controls and command targets exchange it.
struct LMenuItemState {
    bool m_Enabled = false;
    bool m_Checked = false;
    StringT<wchar_t, char> m_Text;
};

class LMenuDescriptor : public virtual LTaggableObject {
public:
    using Entries = Array<LStringTable::Entry>;

    static RCPtr<LMenuDescriptor> Create();
    // The menu of the entries "<n>.<id>", "<menu>.<n>.<id>", "<n>.<submenu>." and
    // "<n>.-" in the order given; null when building fails.
    static RCPtr<LMenuDescriptor> CreateFromStrings(const Entries& entries);

    TSRESULT AddItem(uint32_t index, const StringT<wchar_t, char>& text, const StringT<wchar_t, char>& id, bool enabled,
                     bool checked);
    TSRESULT InsertItem(uint32_t index, const RCPtr<LMenuItemDescriptor>& item);
    TSRESULT InsertSeparator(uint32_t index);
    void SetParentMenu(const RCPtr<LMenuDescriptor>& menu);
    // E_INVALIDARG (state cleared) for an index past the items.
    TSRESULT GetItemState(uint32_t index, LMenuItemState& state) const;
    // A deep copy without parent.
    RCPtr<LMenuDescriptor> Clone() const;
    void DetachAll();

    const RCPtrArray<LMenuItemDescriptor>& GetItems() const { return m_Items; }
    uint32_t GetItemCount() const { return m_Items.GetCount(); }
    LMenuItemDescriptor* GetItem(uint32_t index) const;
    LMenuDescriptor* GetParentMenu() const { return m_ParentMenu.Get(); }

    TSRESULT OnLastExternalRelease() override;

protected:
    LMenuDescriptor();
    ~LMenuDescriptor() override;

    using EntryList = std::vector<std::pair<std::wstring, std::wstring>>;
    using SubmenuMap = std::map<std::wstring, EntryList>;
    // Builds into menu (emptied first), or a new menu when null. Submenus already
    // open on the way down are skipped: entries that name each other in a cycle
    // would otherwise nest for ever.
    static RCPtr<LMenuDescriptor> BuildFromEntries(const EntryList& list, const SubmenuMap& submenus,
                                                   const RCPtr<LMenuDescriptor>& menu, std::set<std::wstring>& open);
    void CloneItemsInto(LMenuDescriptor& copy) const;

private:
    RCPtrArray<LMenuItemDescriptor> m_Items;
    RCPtr<LMenuDescriptor> m_ParentMenu;
};

class LMenuItemDescriptor : public LMenuDescriptor {
public:
    static RCPtr<LMenuItemDescriptor> Create(const StringT<wchar_t, char>& text, const StringT<wchar_t, char>& id,
                                             bool enabled, bool checked);
    static RCPtr<LMenuItemDescriptor> CreateSeparator();

    RCPtr<LMenuItemDescriptor> CloneItem() const;
    bool IsSubmenu() const { return GetItemCount() != 0; }
    StringT<wchar_t, char> ToString() const override { return m_Text; }

    StringT<wchar_t, char> m_Text;
    StringT<wchar_t, char> m_HotKeyText;
    StringT<wchar_t, char> m_StatusText;
    StringT<wchar_t, char> m_Id;
    bool m_Enabled = true;
    bool m_Checked = false;
    bool m_IsSeparator = false;

protected:
    LMenuItemDescriptor() = default;
    ~LMenuItemDescriptor() override = default;
};

}  // namespace TS
