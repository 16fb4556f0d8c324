/*
 * Manages a menu bar whose LComboMenu children are its menus. The first m_FixedMenuCount come from
 * the skin, and the rest are added at run time from a template descriptor. Initialize counts the
 * fixed menus and detaches any "templateMenu" child to use as the template. It then builds added
 * menus from the string table's numbered labels. CreateMenu appends a menu, and InsertMenu moves
 * contents up to place one at a position. ApplyDescriptor saves the added menus across a skin
 * reapply and rebuilds them. The control focused before the bar is kept as the target of edit
 * commands.
 */
#include "Controls/Menu/MainMenu.h"

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlFactory.h"
#include "ControlBase/ControlInputState.h"
#include "Notification/NotificationQueue.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// The skin child with this name serves only as the template for added menus and is never shown as
// a menu.
const wchar_t kTemplateName[] = L"templateMenu";
// String keys with this prefix followed by a number give the labels of added menus, e.g.
// "MENU_LABEL.0".
const wchar_t kLabelPrefix[] = L"MENU_LABEL.";
// A label number above this names no menu of a skin's bar.
constexpr long kMaxLabelNumber = 65535;

}  // namespace

LMainMenu::LMainMenu(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name), m_FixedMenuCount(0), m_HasTemplateChild(false) {}

LMainMenu::~LMainMenu() {
    m_MenuTemplate = ConstRCPtr<LControlDescriptor>();
    m_CommandTarget = RCPtr<LControl>();
}

// --- the menus

uint32_t LMainMenu::GetMenuCount() const {
    // Only LComboMenu children count; other children of the bar are ignored here and in GetMenuAt.
    uint32_t count = 0;
    const RCPtrArray<LControl>& children = GetChildren();
    for (uint32_t i = 0; i < children.GetCount(); ++i)
        count += dynamic_cast<LComboMenu*>(children.GetAtConst(i)->Get()) != nullptr ? 1 : 0;
    return count;
}

RCPtr<LComboMenu> LMainMenu::GetMenuAt(uint32_t index) const {
    const RCPtrArray<LControl>& children = GetChildren();
    for (uint32_t i = 0; i < children.GetCount(); ++i) {
        LComboMenu* menu = dynamic_cast<LComboMenu*>(children.GetAtConst(i)->Get());
        // The index counts combo menus only, and the post-decrement matches the index-th one:
        // index 1 skips the first menu (1 becomes 0) and returns the second.
        if (menu != nullptr && index-- == 0)
            return RCPtr<LComboMenu>(menu);
    }
    return RCPtr<LComboMenu>();
}

// Searches from the last menu, so with duplicate names the later menu's index is returned;
// GetMenuAt(i) is never null since i is below the count.
int32_t LMainMenu::FindMenuIndex(const StringT<wchar_t, char>& name) const {
    for (uint32_t i = GetMenuCount(); i-- > 0;)
        if (GetMenuAt(i)->GetName() == name)
            return static_cast<int32_t>(i);
    return -1;
}

// Turns a bar index into an added-menu index: with 2 fixed menus, a match at 3 gives 1, and a
// fixed menu gives -1.
int32_t LMainMenu::FindAddedMenu(const StringT<wchar_t, char>& name) const {
    const int32_t index = FindMenuIndex(name);
    return index >= m_FixedMenuCount ? index - m_FixedMenuCount : -1;
}

StringT<wchar_t, char> LMainMenu::GetAddedMenuName(uint32_t index) const {
    const RCPtr<LComboMenu> menu = GetMenuAt(static_cast<uint32_t>(m_FixedMenuCount) + index);
    return menu ? menu->GetName() : W();
}

// Only when the root window is an LNotificationQueue does the menu's popup get it as its queue.
void LMainMenu::HandQueueTo(LComboMenu& menu) {
    LNotificationQueue* queue = dynamic_cast<LNotificationQueue*>(GetRootWindow());
    const RCPtr<LPopupMenu> popup = menu.GetPopupMenu();
    if (queue != nullptr && popup)
        popup->SetNotificationQueue(RCPtr<LNotificationQueue>(queue));
}

// Any child with the name, not only a menu, blocks creation.
TSRESULT LMainMenu::CreateMenu(const StringT<wchar_t, char>& name) {
    if (FindChild(name))
        return E_INVALIDARG;
    LControlFactory* factory = LControlFactory::GetApplicationFactory();
    // Without a template there is nothing to make a menu from: a skin error.
    if (!m_MenuTemplate || !m_MenuTemplate->m_Layout || factory == nullptr)
        return E_FAIL;
    const RCPtr<LControl> self = HoldControl(this);
    const RCPtr<LLayoutDescriptor> layout = m_MenuTemplate->m_Layout->Clone();
    const uint32_t count = GetMenuCount();
    // When the template came from a detached "templateMenu" child, the first added menu keeps the
    // template's own x placement, as does a menu on an empty bar; every other menu is placed right
    // of the current last menu.
    const bool firstAdded = count == static_cast<uint32_t>(m_FixedMenuCount);
    if (!(firstAdded && m_HasTemplateChild) && count > 0) {
        // Right of the last menu.
        layout->m_XPlacementAnchor = 0;
        layout->m_XPositionToControl = PositionControl;
        layout->m_XPositionControlName = GetMenuAt(count - 1)->GetName();
        layout->m_XPositionRel = 1.0f;
        layout->m_XPositionAbs = 0;
    }
    RCPtr<LControlDescriptor> descriptor;
    // The clone carries the new layout and name; the template descriptor itself stays unchanged
    // for later menus.
    factory->CloneControlDescriptor(descriptor, m_MenuTemplate, layout, name);
    RCPtr<LControl> control;
    if (descriptor)
        factory->CreateControl(control, ConstRCPtr<LControlDescriptor>(descriptor), self);
    LComboMenu* menu = dynamic_cast<LComboMenu*>(control.Get());
    if (menu == nullptr)
        return E_FAIL;
    // Gets the same setup that Initialize gives fixed menus.
    menu->SetFocusScope(true);
    menu->SetPopupMenuItemUpdater(LControl::GetMenuItemUpdater());
    // Before the bar is attached there is no root window; OnAttached hands the queue to every menu
    // later.
    if (GetRootWindow() != nullptr)
        HandQueueTo(*menu);
    return S_OK;
}

int32_t LMainMenu::InsertMenu(const StringT<wchar_t, char>& before, const StringT<wchar_t, char>& name,
                              const StringT<wchar_t, char>& label, const RCPtr<LMenuDescriptor>& menu) {
    // Position is a bar index: an empty before appends, otherwise the added menu named before is
    // found and offset by the fixed count.
    int32_t position;
    if (!before.IsEmpty()) {
        const int32_t added = FindAddedMenu(before);
        if (added < 0)
            return E_INVALIDARG;
        position = added + m_FixedMenuCount;
    } else {
        position = static_cast<int32_t>(GetMenuCount());
    }
    // A name in use would leave two menus with one name: nothing changes.
    const TSRESULT created = CreateMenu(name);
    if (created < 0)
        return created;
    const RCPtr<LControl> self = HoldControl(this);
    // The controls stay in place and their contents move up by one.
    for (int32_t k = static_cast<int32_t>(GetMenuCount()) - 1; k > position; --k) {
        const RCPtr<LComboMenu> upper = GetMenuAt(static_cast<uint32_t>(k));
        const RCPtr<LComboMenu> lower = GetMenuAt(static_cast<uint32_t>(k - 1));
        const RCPtr<LPopupMenu> upperPopup = upper->GetPopupMenu();
        const RCPtr<LMenuDescriptor> lowerMenu = lower->GetMenu();
        if (upperPopup && lowerMenu)
            upperPopup->SetMenu(ConstRCPtr<LMenuDescriptor>(lowerMenu));
        upper->SetText(lower->GetText());
        const W lowerName = lower->GetName();
        lower->SetName(lowerName + W(L"_"));
        upper->SetName(lowerName);
    }
    const RCPtr<LComboMenu> target = GetMenuAt(static_cast<uint32_t>(position));
    target->SetText(label);
    if (const RCPtr<LPopupMenu> popup = target->GetPopupMenu())
        if (menu)
            popup->SetMenu(ConstRCPtr<LMenuDescriptor>(menu));
    target->SetName(name);
    // The result is an added-menu index, not a bar index.
    return position - m_FixedMenuCount;
}

int32_t LMainMenu::InsertMenuAt(uint32_t index, const StringT<wchar_t, char>& name, const StringT<wchar_t, char>& label,
                                const RCPtr<LMenuDescriptor>& menu) {
    // Index equal to the added count appends, e.g. 3 added menus and index 3; index 4 returns
    // E_INVALIDARG.
    const uint32_t added = GetMenuCount() - static_cast<uint32_t>(m_FixedMenuCount);
    if (index > added)
        return E_INVALIDARG;
    return InsertMenu(index == added ? W() : GetAddedMenuName(index), name, label, menu);
}

// --- the control's operations

RCPtr<LControl> LMainMenu::GetEditTarget() {
    // The remembered control is used only while it still accepts edits; otherwise the request goes
    // up to the parent.
    if (m_CommandTarget && m_CommandTarget->IsEditTarget())
        return m_CommandTarget;
    LControl* parent = GetParent();
    return parent != nullptr ? parent->GetEditTarget() : RCPtr<LControl>();
}

TSRESULT LMainMenu::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LControl::OnConditionsChanged(conditions);
    // When focus enters the bar, the previously focused control is kept, so edit commands act on
    // it and not on the menu.
    if (conditions && CameOn(*conditions, ConditionContainsFocus))
        if (IRootWindowServices* rootWindow = GetRootWindow())
            m_CommandTarget = rootWindow->GetPreviouslyFocusedControl();
    return result;
}

// Covers menus created while the bar had no root window.
TSRESULT LMainMenu::OnAttached() {
    for (uint32_t i = GetMenuCount(); i-- > 0;)
        HandQueueTo(*GetMenuAt(i));
    return LControl::OnAttached();
}

TSRESULT LMainMenu::AddChild(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor) {
    if (!child) {
        // A null child with the template's descriptor keeps the template without creating a
        // control.
        if (descriptor && descriptor->m_Name == W(kTemplateName))
            m_MenuTemplate = descriptor;
        return S_OK;
    }
    const TSRESULT result = LControl::AddChild(child, descriptor);
    // Until a template is known, the first combo menu added supplies the default one.
    if (!m_MenuTemplate && dynamic_cast<LComboMenu*>(child.Get()) != nullptr)
        m_MenuTemplate = child->GetDescriptor();
    return result;
}

TSRESULT LMainMenu::ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) {
    // Cleared so the reapplied skin supplies the template again through AddChild.
    m_MenuTemplate = ConstRCPtr<LControlDescriptor>();
    struct Saved {
        RCPtr<LMenuDescriptor> m_Menu;
        W m_Label;
        W m_Name;
    };
    std::vector<Saved> saved;
    for (uint32_t i = static_cast<uint32_t>(m_FixedMenuCount); i < GetMenuCount(); ++i) {
        const RCPtr<LComboMenu> menu = GetMenuAt(i);
        saved.push_back({menu->GetMenu(), menu->GetText(), menu->GetName()});
    }
    // Menus past the fixed count are recreated by name afterwards and refilled with their saved
    // menu and label; the loop stops at the first menu that is missing.
    const TSRESULT result = LControl::ApplyDescriptor(descriptor);
    for (const Saved& menu : saved)
        CreateMenu(menu.m_Name);
    for (size_t i = 0; i < saved.size(); ++i) {
        const RCPtr<LComboMenu> menu = GetMenuAt(static_cast<uint32_t>(m_FixedMenuCount) + static_cast<uint32_t>(i));
        if (!menu)
            break;
        if (const RCPtr<LPopupMenu> popup = menu->GetPopupMenu())
            if (saved[i].m_Menu)
                popup->SetMenu(ConstRCPtr<LMenuDescriptor>(saved[i].m_Menu));
        menu->SetText(saved[i].m_Label);
    }
    return result;
}

TSRESULT LMainMenu::Initialize() {
    const TSRESULT result = LControl::Initialize();
    // The bar itself never takes focus; its menus are focus scopes instead.
    SetNotFocusable(true);
    const RCPtr<LControl> self = HoldControl(this);
    const RCPtrArray<LControl>& children = GetChildren();
    // Walks backward because Detach removes a child, which would shift the indexes of children not
    // yet visited in a forward loop.
    for (uint32_t i = children.GetCount(); i-- > 0;) {
        const RCPtr<LControl> child = *children.GetAtConst(i);
        LComboMenu* menu = dynamic_cast<LComboMenu*>(child.Get());
        if (menu == nullptr)
            continue;
        // The template child is never counted as fixed, and it overrides a fallback template
        // picked from a fixed menu earlier in the loop.
        if (menu->GetName() == W(kTemplateName)) {
            m_MenuTemplate = menu->GetDescriptor();
            child->Detach();
            m_HasTemplateChild = true;
            continue;
        }
        menu->SetFocusScope(true);
        menu->SetPopupMenuItemUpdater(LControl::GetMenuItemUpdater());
        ++m_FixedMenuCount;
        if (!m_MenuTemplate)
            m_MenuTemplate = menu->GetDescriptor();
    }
    // Added menus are built only when the bar has a string table.
    if (GetStringTable())
        LoadMenusFromStrings();
    return result;
}

TSRESULT LMainMenu::LoadMenusFromStrings() {
    const RCPtr<LStringTable> table = GetStringTable();
    Array<LStringTable::Entry> entries;
    table->GetEntriesWithPrefix(W(kLabelPrefix), entries);
    std::vector<std::pair<size_t, W>> numbered;
    const size_t prefix = std::wcslen(kLabelPrefix);
    for (uint32_t i = 0; i < entries.GetCount(); ++i) {
        const LStringTable::Entry& entry = *entries.GetAtConst(i);
        // Keys come with the prefix, so the number starts right after it; wcstol stops at the
        // first non-digit, so "MENU_LABEL.3x" gives 3.
        const wchar_t* digits = entry.m_Key.GetData() + prefix;
        wchar_t* end = nullptr;
        const long n = std::wcstol(digits, &end, 10);
        // A number that names no menu (negative, too large) is skipped.
        if (end == digits || n < 0 || n > kMaxLabelNumber)
            continue;
        numbered.emplace_back(static_cast<size_t>(n), entry.m_Value);
    }
    // Sized to the entry count, then grown to the largest number plus one; gaps stay empty: keys
    // .0 and .2 give labels [L0, empty, L2].
    std::vector<W> labels(numbered.size());
    for (const auto& label : numbered) {
        if (label.first >= labels.size())
            labels.resize(label.first + 1);
        labels[label.first] = label.second;
    }
    RCPtrArray<LMenuDescriptor> menus;
    GetContextMenuFromStrings(menus);
    // Returns 1 and adds nothing unless the strings give exactly one menu per label slot.
    if (labels.empty() || menus.GetCount() != labels.size())
        return 1;
    // Each label serves as both the menu's name and its text; any failed insert returns E_FAIL,
    // and menus already inserted stay.
    for (uint32_t i = 0; i < menus.GetCount(); ++i)
        if (InsertMenuAt(i, labels[i], labels[i], *menus.GetAt(i)) < 0)
            return E_FAIL;
    return S_OK;
}

}  // namespace TS
