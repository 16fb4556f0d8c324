/*
 * Shows a menu descriptor as a list of rows and runs a chain of nested popups, each submenu being
 * a child popup of the row's popup. SetMenu or LoadMenuFromStrings stores the menu, fills in hot
 * key texts and RebuildRows sizes and measures the rows; each time the popup becomes visible
 * RefreshItemStates asks the owner's control for every command's state. Hover and selection arm an
 * idle timer that opens or closes a submenu after the delay, while keys and clicks enter submenus
 * at once. Activation gives the focus back to a main menu's command target, notifies the owner and
 * dismisses the whole chain from its top popup. A FocusMoveScope counter on the chain's top popup
 * stops focus moves inside the chain from counting as the focus leaving.
 */
#include "Controls/Menu/PopupMenu.h"

#include <algorithm>
#include <cmath>

#include "ControlBase/ControlFactory.h"
#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlInputState.h"
#include "ControlBase/ControlServices.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Basic/Button.h"
#include "Controls/Menu/MainMenu.h"
#include "Notification/NotificationQueue.h"
#include "Renderer/RenderingServices.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Raised by each row when its hover changes; AddItemControl registers OnItemHoverChange for it on
// every new row.
const wchar_t kHoverChange[] = L"NID_HOVER_CONDITION_CHANGE";
const wchar_t kCheckBox[] = L"checkBox";
const wchar_t kHotKeyLabel[] = L"hotKeyLabel";
// Idle time after which OnIdle opens the caret's submenu or closes the open one; it fires only
// once strictly more than this has passed.
constexpr uint32_t kSubmenuDelayMs = 250;
// A checked row's box: pointer away from the row, and over it.
constexpr int32_t kCheckedLook = 7;
constexpr int32_t kCheckedHoverLook = 8;

// Codes that HandleKey matches against the event's key code.
constexpr int32_t kKeyLeft = 0x20250000;
constexpr int32_t kKeyRight = 0x20270000;
constexpr int32_t kKeyEscape = 0x201B0000;
constexpr int32_t kKeyEnter = 0x200D0000;

// A row's parts that the popup reads.
bool HasMenuRowParts(const LControl& row) {
    // RebuildRows reads both parts' rectangles to measure the extra row width, so a row needs both
    // of them.
    return row.FindChild(W(kCheckBox)) && row.FindChild(W(kHotKeyLabel));
}

// The pointer in the root window's client coordinates; false without a root window.
bool PointerInRootWindow(const LControl& control, PointT<double>& point) {
    IRootWindowServices* rootWindow = control.GetRootWindow();
    if (rootWindow == nullptr)
        return false;
    PointT<long> pointer;
    rootWindow->GetCursorPos(pointer);
    point = {static_cast<double>(pointer.m_X), static_cast<double>(pointer.m_Y)};
    return true;
}

// Texts are first compared by their data pointers as a shortcut, then by value.
bool SameState(const LMenuItemState& a, const LMenuItemState& b) {
    return a.m_Enabled == b.m_Enabled && a.m_Checked == b.m_Checked &&
           (a.m_Text.GetData() == b.m_Text.GetData() || a.m_Text == b.m_Text);
}

// Keeps the placement rule's anchor and reference, with the absolute position given.
void PlaceOnAxis(LControl& control, int axis, double position) {
    // The relative part is set to zero, so the given position becomes an absolute offset inside
    // the parent; without a layout nothing moves.
    if (!control.GetLayout())
        return;
    PositionRule rule;
    SizeRule size;
    control.GetLayout()->GetAxisRules(axis, rule, size);
    rule.m_Rel = 0;
    rule.m_Abs = position;
    control.SetAxisPlacement(axis, rule, size);
}

}  // namespace

LMenuListBoxItem::LMenuListBoxItem(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LCheckedListBoxItem(parent, name) {}

LMenuListBoxItem::~LMenuListBoxItem() = default;

// m_ExtraWidth of -1 means not yet measured: RebuildRows measures it once, and ApplySizeLimits
// resets it to -1.
LPopupMenu::LPopupMenu(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LCheckedListBox(parent, name),
      // Rows are made while the list applies its descriptor: the table that takes
      // their hover handlers exists before.
      m_PopupHandlers(LNotificationHandler<LPopupMenu>::Create(this)),
      m_SubmenuTimerArmed(false),
      m_SubmenuTimerStart(0),
      m_ClosedByParent(false),
      m_DismissOnUse(true),
      m_Dismissing(false),
      m_SeparatorHeight(0),
      m_SeparatorCount(0),
      m_ExtraWidth(-1),
      m_WidestRow(0),
      m_FocusMoves(0) {}

LPopupMenu::~LPopupMenu() {
    m_MenuItemUpdater = RCPtr<LMenuItemUpdater>();
    m_NotificationTarget = RCPtr<LNotificationReceiver>();
    m_OpenSubmenuItem = RCPtr<LMenuItemDescriptor>();
    m_OpenSubmenu = RCPtr<LPopupMenu>();
    m_Menu = RCPtr<LMenuDescriptor>();
    m_PopupHandlers = RCPtr<LNotificationHandler<LPopupMenu>>();
}

// Walks up through the parent popups to the chain's top; FocusMoveScope keeps its counter there.
LPopupMenu& LPopupMenu::ChainRoot() {
    LPopupMenu* root = this;
    while (root->GetParentMenu() != nullptr)
        root = root->GetParentMenu();
    return *root;
}

// The scope counts on the top popup found at construction; while that count is above zero,
// OnConditionsChanged and SetFocus do not dismiss the chain.
LPopupMenu::FocusMoveScope::FocusMoveScope(LPopupMenu& popup) : m_Root(&popup.ChainRoot()) {
    ++m_Root->m_FocusMoves;
}

LPopupMenu::FocusMoveScope::~FocusMoveScope() {
    --m_Root->m_FocusMoves;
}

// Returns null for a negative index, an index past the end or no menu, so a caret of -1 can be
// passed as it is.
LMenuItemDescriptor* LPopupMenu::ItemAt(int32_t index) const {
    if (!m_Menu || index < 0 || static_cast<uint32_t>(index) >= m_Menu->GetItemCount())
        return nullptr;
    return m_Menu->GetItem(static_cast<uint32_t>(index));
}

// --- notifications

int LPopupMenu::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                    const ConstRCPtr<LNotification>& notification) {
    // The rows' hover handlers live in m_PopupHandlers; the helper receives that table, the base
    // class and whether the popup is initialized.
    return ReceiveThroughOwnTable<LCheckedListBox>(*this, m_PopupHandlers, IsInitialized(), sender, notification);
}

int LPopupMenu::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LCheckedListBox>(*this, m_PopupHandlers, distributor, name);
}

// The sender is the row whose hover changed; IndexOfItemControl maps it to an item, and ItemAt
// gives null when it maps to none. Hover coming on shows a non-empty status text, and hover going
// off resets it.
int LPopupMenu::OnItemHoverChange(const RCPtr<LNotificationDistributor>& sender,
                                  const ConstRCPtr<LNotification>& notification) {
    const LConditionsParam* conditions = ConditionsOf(notification);
    IControlServices* services = GetControlServices();
    if (conditions == nullptr || services == nullptr)
        return 0;
    if (CameOn(*conditions, ConditionHover)) {
        const LMenuItemDescriptor* item = ItemAt(IndexOfItemControl(dynamic_cast<LControl*>(sender.Get())));
        if (item != nullptr && !item->m_StatusText.IsEmpty())
            services->SetStatusText(item->m_StatusText, false);
    } else if (WentOff(*conditions, ConditionHover)) {
        services->ResetStatusText(false);
    }
    return 0;
}

// --- lifecycle

TSRESULT LPopupMenu::Initialize() {
    // The base list is initialized first; the menu is loaded last, so the rows are built after the
    // list modes are set.
    if (LCheckedListBox::Initialize() < 0)
        return E_FAIL;
    ApplySizeLimits();
    SetFocusScope(true);
    SetDropDownMode(true);
    SetCheckBoxesPassive(true);
    return LoadMenuFromStrings();
}

TSRESULT LPopupMenu::LoadMenuFromStrings() {
    const RCPtr<LStringTable> table = GetStringTable();
    // 1 is the non-failing result for "nothing done"; callers test only for values below zero.
    if (!table)
        return 1;
    LMenuDescriptor::Entries entries;
    table->GetAllEntries(entries);
    const RCPtr<LMenuDescriptor> menu = LMenuDescriptor::CreateFromStrings(entries);
    return SetMenu(ConstRCPtr<LMenuDescriptor>(menu));
}

// Each axis whose descriptor declares both a minimum and a maximum keeps them. Otherwise a zero
// minimum becomes the current width (truncated, e.g. 120.7 gives 120) on x, or one item height
// with no relative part on y.
TSRESULT LPopupMenu::ApplySizeLimits() {
    const ConstRCPtr<LControlDescriptor>& descriptor = GetDescriptor();
    if (!descriptor || !descriptor->m_Layout || !GetLayout())
        return 1;
    for (int axis = 0; axis < 2; ++axis) {
        SizeLimitRule declaredMinimum;
        SizeLimitRule declaredMaximum;
        descriptor->m_Layout->GetAxisSizeLimits(axis, declaredMinimum, declaredMaximum);
        if (declaredMinimum.m_Abs != 0 && declaredMaximum.m_Abs != 0)
            continue;
        SizeLimitRule minimum;
        SizeLimitRule maximum;
        GetLayout()->GetAxisSizeLimits(axis, minimum, maximum);
        if (minimum.m_Abs == 0) {
            if (axis == 0) {
                minimum.m_Abs = std::trunc(GetRect().m_Width);
            } else {
                minimum.m_Abs = GetItemHeight();
                minimum.m_Rel = 0;
            }
        }
        SetAxisSizeLimits(axis, minimum, maximum);
    }
    // The next RebuildRows measures the extra width again.
    m_ExtraWidth = -1;
    return S_OK;
}

// Hidden at start and not clipped, so it can reach past its parent; the size limits are applied
// again against the current rectangle.
TSRESULT LPopupMenu::PostInitialize() {
    SetClipToParent(false);
    SetVisible(false);
    ApplySizeLimits();
    return S_OK;
}

// The menu kept from before is shown again in the rows the descriptor gives, with nothing
// selected.
TSRESULT LPopupMenu::ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) {
    const TSRESULT result = LCheckedListBox::ApplyDescriptor(descriptor);
    if (result >= 0 && m_Menu) {
        DeselectAll();
        RebuildRows();
    }
    return result;
}

// A top popup that is visible, has a size and loses both its own focus and focus inside it is
// dismissed, unless it is already dismissing, dismiss-on-use is off or a focus move is counted.
// Becoming visible refreshes the item states, and a top popup that is hidden closes its submenus.
TSRESULT LPopupMenu::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LCheckedListBox::OnConditionsChanged(conditions);
    if (!conditions)
        return result;
    // Dismiss removes the popup from its parent, so this reference keeps it alive until the method
    // returns.
    const RCPtr<LControl> self = HoldControl(this);
    const uint32_t before = static_cast<uint32_t>(conditions->m_PreviousConditions);
    const uint32_t now = static_cast<uint32_t>(conditions->m_NewConditions);
    const uint32_t focus = ConditionHasFocus | ConditionContainsFocus;
    if (((before ^ now) & focus) != 0 && GetParentMenu() == nullptr && (now & focus) == 0 && IsVisible() &&
        GetRect().m_Width > 0 && GetRect().m_Height > 0 && m_DismissOnUse && !m_Dismissing && m_FocusMoves == 0) {
        Dismiss();
        return result;
    }
    if ((now & ConditionVisible) != 0 && (before & ConditionVisible) == 0) {
        RefreshItemStates();
        return result;
    }
    if ((now & ConditionVisible) == 0 && (before & ConditionVisible) != 0 && GetParentMenu() == nullptr)
        CloseSubmenu();
    return result;
}

// A popup that already holds the focus dismisses its chain here, unless CloseSubmenu set
// m_ClosedByParent or a focus move is counted on the chain's top popup; the flag is cleared on
// every call.
TSRESULT LPopupMenu::SetFocus(bool forward) {
    if (HasOrContainsFocus() && !m_ClosedByParent && m_DismissOnUse && !m_Dismissing && ChainRoot().m_FocusMoves == 0)
        Dismiss();
    m_ClosedByParent = false;
    return LCheckedListBox::SetFocus(forward);
}

// Focus requests are ignored and reported as successful.
TSRESULT LPopupMenu::RequestFocus(const RCPtr<LControl>&) {
    return S_OK;
}

// --- the menu and its rows

TSRESULT LPopupMenu::SetMenu(const ConstRCPtr<LMenuDescriptor>& menu) {
    // The popup works on menu->Clone(), not on the caller's descriptor, because UpdateRowState
    // writes into m_Menu's items. The open submenu is closed first because it shows an item of the
    // old menu.
    if (!menu)
        return E_INVALIDARG;
    const RCPtr<LControl> self = HoldControl(this);
    CloseSubmenu();
    m_Menu = menu->Clone();
    FillHotKeyTexts(m_Menu);
    return RebuildRows();
}

// Only one queue can be set; a second call gives E_FAIL. From then on GetMenuOwner returns the
// queue's posting receiver, and hot key texts are filled again from the sources FillHotKeyTexts
// picks for a target.
TSRESULT LPopupMenu::SetNotificationQueue(const RCPtr<LNotificationQueue>& queue) {
    if (!queue)
        return E_INVALIDARG;
    if (m_NotificationTarget)
        return E_FAIL;
    m_NotificationTarget = RCPtr<LNotificationReceiver>(queue->GetPostingReceiver());
    if (m_Menu) {
        FillHotKeyTexts(m_Menu);
        RebuildRows();
    }
    return S_OK;
}

// The last pooled row measures for all rows; with no pooled row nothing is measured and 1 is
// returned.
TSRESULT LPopupMenu::RebuildRows() {
    if (!m_Menu)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    const uint32_t count = m_Menu->GetItemCount();
    SetItemCount(count);
    const uint32_t pool = GetItemControlCount();
    const RCPtr<LCheckedListBoxItem> row = pool > 0 ? GetItemControl(pool - 1) : RCPtr<LCheckedListBoxItem>();
    if (!row)
        return 1;
    // A skin error: rows without their parts show nothing rather than half a menu.
    if (!HasMenuRowParts(*row)) {
        SetItemCount(0);
        return E_FAIL;
    }
    // Extra width is the check box's right edge, plus 20, plus the gap right of the key label.
    // With MenuSkin: (2 + 12) + 20 + 10 = 44.
    if (m_ExtraWidth < 0) {
        const RectT<double>& box = row->FindChild(W(kCheckBox))->GetRect();
        const RectT<double>& label = row->FindChild(W(kHotKeyLabel))->GetRect();
        m_ExtraWidth = static_cast<int32_t>(std::trunc(box.m_X + box.m_Width)) + 20 +
                       static_cast<int32_t>(std::trunc(row->GetRect().m_Width - (label.m_X + label.m_Width)));
    }
    // The separator height is measured by making the row a text-less separator, laying it out and
    // then restoring its flag.
    const bool wasSeparator = row->IsSeparator();
    row->SetSeparator(true);
    row->SetText(W());
    row->UpdateLayout();
    m_SeparatorHeight = static_cast<int32_t>(std::trunc(row->GetRect().m_Height));
    row->SetSeparator(wasSeparator);

    // The separator count feeds GetContentHeight, and the widest row plus the scroll bar width
    // becomes the content width.
    m_SeparatorCount = 0;
    m_WidestRow = 0;
    for (uint32_t i = 0; i < count; ++i) {
        LMenuItemDescriptor* item = m_Menu->GetItem(i);
        SetItem(i, ConstRCPtr<LTaggableObject>(item), 0, item->IsSubmenu(), item->m_IsSeparator);
        SetItemChecked(i, item->m_Checked);
        SetItemSeparator(i, item->m_IsSeparator);
        if (item->m_IsSeparator)
            ++m_SeparatorCount;
        if (const RCPtr<LControl> shown = LListBox::GetItemControl(i))
            shown->UpdateLayout();
        m_WidestRow = std::max(m_WidestRow, MeasureRowWidth(static_cast<int32_t>(i)));
    }
    SetContentWidth(static_cast<int32_t>(GetScrollBarSizes().m_Width) + m_WidestRow);
    UpdateItemControlsFrom(0);
    return S_OK;
}

int32_t LPopupMenu::MeasureRowWidth(int32_t index) {
    const LMenuItemDescriptor* item = ItemAt(index);
    if (item == nullptr)
        return 0;
    IRenderingServices* services = GetRenderingServices();
    const RCPtr<LRenderer> renderer = services != nullptr ? services->GetMeasurementRenderer() : RCPtr<LRenderer>();
    double texts = 0;
    if (renderer && GetFontTextRef()) {
        const auto font = GetFontTextRef()->GetFont();
        texts =
            renderer->MeasureText(item->m_Text, font).m_Width + renderer->MeasureText(item->m_HotKeyText, font).m_Width;
    }
    return std::max<int32_t>(m_ExtraWidth, 0) + static_cast<int32_t>(std::round(texts));
}

// Separators use their own height: 5 items with 1 separator, item height 20 and separator height 6
// give 4 * 20 + 6 = 86.
int32_t LPopupMenu::GetContentHeight() {
    const int32_t count = static_cast<int32_t>(GetItemCount());
    return (count - m_SeparatorCount) * GetItemHeight() + m_SeparatorHeight * m_SeparatorCount;
}

// The caret skips disabled items and separators.
bool LPopupMenu::IsItemSelectable(int32_t index) {
    const LMenuItemDescriptor* item = ItemAt(index);
    return item != nullptr && item->m_Enabled && !item->m_IsSeparator;
}

// Rows cannot be reordered.
TSRESULT LPopupMenu::SwapItems(uint32_t, uint32_t) {
    return E_NOTIMPL;
}

TSRESULT LPopupMenu::AddItemControl() {
    const TSRESULT result = LCheckedListBox::AddItemControl();
    if (result < 0)
        return result;
    // Every row added to the pool gets the hover handler, including rows added while the
    // descriptor is applied.
    const RCPtr<LControl> row = LListBox::GetItemControl(GetItemControlCount() - 1);
    if (row)
        m_PopupHandlers->AddHandler(&LPopupMenu::OnItemHoverChange, RCPtr<LNotificationDistributor>(row), kHoverChange,
                                    0);
    return result;
}

TSRESULT LPopupMenu::UpdateItemControl(int32_t index) {
    // A slot below zero means the item has no row shown, so there is nothing to update.
    const int32_t slot = GetItemControlSlot(index);
    if (slot < 0)
        return 1;
    const RCPtr<LCheckedListBoxItem> row = GetItemControl(static_cast<uint32_t>(slot));
    if (!row)
        return LCheckedListBox::UpdateItemControl(index);
    const RCPtr<LControl> label = row->FindChild(W(kHotKeyLabel));
    // A pooled row past the item count is left blank, disabled and on look 0.
    const LMenuItemDescriptor* item =
        static_cast<uint32_t>(index) < GetItemCount() ? ItemAt(index) : static_cast<LMenuItemDescriptor*>(nullptr);
    if (item != nullptr) {
        if (label)
            label->SetText(item->m_HotKeyText);
        row->SetSeparator(item->m_IsSeparator);
    } else {
        if (label)
            label->SetText(W());
        row->SetEnabled(false);
        row->SetLookIndex(0, true);
    }
    const TSRESULT result = LCheckedListBox::UpdateItemControl(index);
    if (item != nullptr) {
        row->SetEnabled(item->m_Enabled);
        // A checked item's box uses look 8 while the pointer is over the row and 7 otherwise; an
        // unchecked item's box uses look 0.
        const int32_t look = item->m_Checked ? (row->IsPointerOver() ? kCheckedHoverLook : kCheckedLook) : 0;
        row->SelectCheckBoxLook(look, true);
    } else {
        row->SelectCheckBoxLook(0, true);
    }
    // The key label takes the row's current text part for each of its looks, so the key text is
    // drawn like the item text.
    const RCPtr<LLook>& look = row->GetLook(-1);
    if (label && look && look->GetTextPart())
        for (uint32_t k = 0; k < label->GetLookCount(); ++k)
            label->SetLookTextPart(look->GetTextPart(), static_cast<int32_t>(k));
    return result;
}

// --- item states and keys

RCPtr<LMenuItemUpdater> LPopupMenu::GetMenuItemUpdater() {
    if (!m_MenuItemUpdater) {
        const RCPtr<LNotificationReceiver> owner = GetMenuOwner();
        if (LControl* control = dynamic_cast<LControl*>(owner.Get()))
            m_MenuItemUpdater = control->LControl::GetMenuItemUpdater();
    }
    return m_MenuItemUpdater;
}

// Runs each time the popup becomes visible. Each plain command item starts from the menu's stored
// state, the updater's control may change it by command id, and UpdateRowState applies any
// difference. Submenu and separator items are skipped; without an updater or a menu the result is
// 1.
TSRESULT LPopupMenu::RefreshItemStates() {
    const RCPtr<LMenuItemUpdater> updater = GetMenuItemUpdater();
    if (!updater || !m_Menu)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    DeselectAll();
    for (uint32_t i = m_Menu->GetItemCount(); i-- > 0;) {
        const LMenuItemDescriptor* item = m_Menu->GetItem(i);
        if (item == nullptr || item->IsSubmenu() || item->m_IsSeparator)
            continue;
        LMenuItemState state;
        m_Menu->GetItemState(i, state);
        const W command = item->m_Id;
        if (const RCPtr<LControl>& control = updater->GetControl())
            control->QueryCommandState(m_Menu, static_cast<int32_t>(i), command.GetData(), state);
        UpdateRowState(static_cast<int32_t>(i), state);
    }
    return S_OK;
}

// An unchanged state returns 1 and leaves the row alone. Separators keep their enabled flag and
// submenus their check. A new text rebuilds all rows, because row widths depend on the text.
TSRESULT LPopupMenu::UpdateRowState(int32_t index, const LMenuItemState& state) {
    LMenuItemDescriptor* item = ItemAt(index);
    if (item == nullptr)
        return E_INVALIDARG;
    LMenuItemState current;
    m_Menu->GetItemState(static_cast<uint32_t>(index), current);
    if (SameState(current, state))
        return 1;
    if (!item->m_IsSeparator)
        item->m_Enabled = state.m_Enabled;
    if (!item->m_IsSeparator && !item->IsSubmenu()) {
        item->m_Checked = state.m_Checked;
        SetItemChecked(static_cast<uint32_t>(index), state.m_Checked);
    }
    if (!(current.m_Text == state.m_Text)) {
        item->m_Text = state.m_Text;
        RebuildRows();
    }
    UpdateItemControl(index);
    return S_OK;
}

// Recurses into submenu items and skips items that already have key text. The key comes from the
// owner's local key, else the window's hot key, else the global one; a key code below zero leaves
// the text empty.
void LPopupMenu::FillKeys(const LMenuDescriptor& menu, LControl* owner, IRootWindowServices* rootWindow) {
    IControlServices* services = GetControlServices();
    for (uint32_t i = 0; i < menu.GetItemCount(); ++i) {
        LMenuItemDescriptor* item = menu.GetItem(i);
        if (item == nullptr)
            continue;
        if (item->IsSubmenu()) {
            FillKeys(*item, owner, rootWindow);
            continue;
        }
        if (!item->m_HotKeyText.IsEmpty())
            continue;
        const W command = item->m_Id;
        KeyTriple key;
        if (owner != nullptr && owner->HasLocalHotKey(command.GetData()))
            key = owner->GetLocalHotKey(command.GetData());
        else if (rootWindow != nullptr && rootWindow->HasHotKeyCommand(command.GetData()))
            key = rootWindow->GetFirstHotKey(command.GetData());
        else if (services != nullptr)
            key = services->GetFirstGlobalHotKey(command.GetData());
        item->m_HotKeyText = key.m_Code >= 0 && services != nullptr ? services->GetKeyText(key) : W();
    }
}

// With a queue target, keys come from the root window only when the target is that window's
// posting receiver, and otherwise only from the global keys. Without a target, the owner control's
// local keys and its window's keys are used. No owner, or a target without a root window, gives
// E_FAIL.
TSRESULT LPopupMenu::FillHotKeyTexts(const RCPtr<LMenuDescriptor>& menu) {
    const RCPtr<LNotificationReceiver> owner = GetMenuOwner();
    IRootWindowServices* rootWindow = GetRootWindow();
    if (!menu || !owner || (m_NotificationTarget && rootWindow == nullptr))
        return E_FAIL;
    LControl* ownerControl = nullptr;
    IRootWindowServices* keyWindow = nullptr;
    if (m_NotificationTarget) {
        LNotificationQueue* queue = dynamic_cast<LNotificationQueue*>(rootWindow);
        if (queue != nullptr && m_NotificationTarget.Get() == queue->GetPostingReceiver().Get())
            keyWindow = rootWindow;
    } else {
        ownerControl = dynamic_cast<LControl*>(owner.Get());
        keyWindow = ownerControl != nullptr ? ownerControl->GetRootWindow() : nullptr;
    }
    FillKeys(*menu, ownerControl, keyWindow);
    return S_OK;
}

// --- the chain

LPopupMenu* LPopupMenu::GetParentMenu() const {
    // OpenSubmenu creates each submenu as a child of its popup, so a popup parent marks a submenu.
    return dynamic_cast<LPopupMenu*>(GetParent());
}

// The queue target when one is set; otherwise the nearest ancestor that is not a popup. Null when
// there is none.
RCPtr<LNotificationReceiver> LPopupMenu::GetMenuOwner() const {
    if (m_NotificationTarget)
        return m_NotificationTarget;
    for (LControl* ancestor = GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent())
        if (dynamic_cast<LPopupMenu*>(ancestor) == nullptr)
            return RCPtr<LNotificationReceiver>(ancestor);
    return RCPtr<LNotificationReceiver>();
}

// Searches down the open submenus and up the parent popups; null and the popup itself count as
// outside the chain.
bool LPopupMenu::IsInMenuChain(const LPopupMenu* popup) const {
    if (popup == nullptr || popup == this)
        return false;
    for (const LPopupMenu* below = m_OpenSubmenu.Get(); below != nullptr; below = below->m_OpenSubmenu.Get())
        if (below == popup)
            return true;
    for (const LPopupMenu* above = GetParentMenu(); above != nullptr; above = above->GetParentMenu())
        if (above == popup)
            return true;
    return false;
}

// Every call restarts the delay, but idle is requested only when arming, so each request matches
// one ReleaseIdleRequest in DisarmSubmenuTimer.
void LPopupMenu::StartSubmenuTimer() {
    m_SubmenuTimerStart = NowMilliseconds();
    if (!m_SubmenuTimerArmed) {
        m_SubmenuTimerArmed = true;
        RequestIdle();
    }
}

void LPopupMenu::DisarmSubmenuTimer() {
    if (!m_SubmenuTimerArmed)
        return;
    m_SubmenuTimerArmed = false;
    ReleaseIdleRequest();
}

// Armed at 1000 ms, an idle at 1251 ms fires and one at 1250 ms does not. Firing closes any open
// submenu and opens the caret's one if the caret is on a submenu row.
TSRESULT LPopupMenu::OnIdle() {
    const TSRESULT result = LCheckedListBox::OnIdle();
    if (m_SubmenuTimerArmed && NowMilliseconds() - m_SubmenuTimerStart > kSubmenuDelayMs) {
        const RCPtr<LControl> self = HoldControl(this);
        CloseSubmenu();
        const LMenuItemDescriptor* item = ItemAt(GetCaretIndex());
        if (item != nullptr && item->IsSubmenu())
            OpenSubmenu(GetCaretIndex());
    }
    return result;
}

// A selection in a submenu moves the parent's caret back to the row whose submenu is open, which
// stops the parent's timer from closing it. Selecting the open submenu's own row disarms the
// timer.
void LPopupMenu::OnSelectionChanged() {
    LMenuItemDescriptor* item = ItemAt(GetCaretIndex());
    if (item == nullptr)
        return;
    if (LPopupMenu* parent = GetParentMenu())
        parent->SyncToOpenSubmenu();
    if (!item->IsSubmenu()) {
        // The open submenu closes after the delay.
        if (m_OpenSubmenu) {
            m_SubmenuTimerStart = NowMilliseconds();
            if (!m_SubmenuTimerArmed) {
                m_SubmenuTimerArmed = true;
                RequestIdle();
            }
        }
        return;
    }
    if (item == m_OpenSubmenuItem.Get()) {
        DisarmSubmenuTimer();
        return;
    }
    // Only the pointer resting on the row opens a submenu later, not the keyboard.
    const int32_t slot = GetItemControlSlot(GetCaretIndex());
    const RCPtr<LControl> row = slot >= 0 ? LListBox::GetItemControl(static_cast<uint32_t>(slot)) : RCPtr<LControl>();
    PointT<double> pointer;
    if (!row || !PointerInRootWindow(*this, pointer))
        return;
    const PointT<double> origin = row->GetPositionInRootWindow();
    const RectT<double>& rect = row->GetRect();
    if (pointer.m_X >= origin.m_X && pointer.m_X < origin.m_X + rect.m_Width && pointer.m_Y >= origin.m_Y &&
        pointer.m_Y < origin.m_Y + rect.m_Height)
        StartSubmenuTimer();
}

// Looks up the open item by pointer identity and selects its row.
void LPopupMenu::SyncToOpenSubmenu() {
    if (!m_OpenSubmenuItem || ItemAt(GetCaretIndex()) == m_OpenSubmenuItem.Get())
        return;
    for (int32_t i = static_cast<int32_t>(m_Menu->GetItemCount()); i-- > 0;) {
        if (ItemAt(i) == m_OpenSubmenuItem.Get()) {
            SelectRange(i, i, true);
            break;
        }
    }
    DisarmSubmenuTimer();
}

// The submenu is made from a copy of this popup's descriptor and layout, named "submenu", as a
// child of this popup. The removal that CloseSubmenu just deferred is carried out first. The
// submenu gets this popup's target, dismiss flag and updater.
TSRESULT LPopupMenu::OpenSubmenu(int32_t index) {
    LMenuItemDescriptor* item = ItemAt(index);
    if (item == nullptr || !item->IsSubmenu())
        return E_INVALIDARG;
    const RCPtr<LControl> self = HoldControl(this);
    // A submenu shown under a popup with the focus takes it: the chain keeps it.
    const FocusMoveScope moving(*this);
    CloseSubmenu();
    LControlFactory* factory = LControlFactory::GetApplicationFactory();
    if (factory == nullptr || !GetDescriptor() || !GetLayout())
        return E_FAIL;
    RCPtr<LControlDescriptor> descriptor;
    factory->CloneControlDescriptor(descriptor, GetDescriptor(), GetLayout()->Clone(), W(L"submenu"));
    ProcessDeferredRemovals();
    RCPtr<LControl> control;
    if (descriptor)
        factory->CreateControl(control, ConstRCPtr<LControlDescriptor>(descriptor), self);
    const RCPtr<LPopupMenu> submenu(dynamic_cast<LPopupMenu*>(control.Get()));
    if (!submenu)
        return E_FAIL;
    m_OpenSubmenu = submenu;
    m_OpenSubmenuItem = RCPtr<LMenuItemDescriptor>(item);
    submenu->m_NotificationTarget = m_NotificationTarget;
    submenu->m_DismissOnUse = m_DismissOnUse;
    submenu->ShowSubmenuOf(index);

    // Beside the row: right of it, else left of the popup, else right again; moved
    // up to end at the window's bottom, but never above its top.
    const RectT<double> row = GetItemRect(index);
    PointT<long> client;
    if (IRootWindowServices* rootWindow = GetRootWindow())
        rootWindow->GetClientSize(client);
    const double width = std::round(submenu->GetRect().m_Width);
    const double height = std::round(submenu->GetRect().m_Height);
    const PointT<double> at = GetPositionInRootWindow();
    const double px = std::round(at.m_X);
    const double py = std::round(at.m_Y);
    const double rightEdge = std::trunc(row.m_X + row.m_Width);
    double x = rightEdge;
    if (px + x + width > client.m_X) {
        x = -width;
        if (px + x < 0)
            x = rightEdge;
    }
    double y = std::trunc(row.m_Y);
    if (py + y + height > client.m_Y)
        y = client.m_Y - height - py;
    if (py + y < 0)
        y = 0;
    PlaceOnAxis(*submenu, 0, x);
    PlaceOnAxis(*submenu, 1, y);

    submenu->m_MenuItemUpdater = m_MenuItemUpdater;
    submenu->SetVisible(true);
    return S_OK;
}

// The parent's item itself becomes this popup's menu, not a clone, so state changes written here
// land in the parent's menu tree.
TSRESULT LPopupMenu::ShowSubmenuOf(int32_t index) {
    LPopupMenu* parent = GetParentMenu();
    LMenuItemDescriptor* item = parent != nullptr ? parent->ItemAt(index) : nullptr;
    if (item == nullptr || !item->IsSubmenu())
        return E_INVALIDARG;
    CloseSubmenu();
    m_Menu = RCPtr<LMenuDescriptor>(item);
    FillHotKeyTexts(m_Menu);
    return RebuildRows();
}

// The submenu closes its own chain first, is hidden and removed later; if it held the focus, the
// focus comes back to this popup. The open item is cleared even when no submenu was open.
TSRESULT LPopupMenu::CloseSubmenu() {
    DisarmSubmenuTimer();
    if (m_OpenSubmenu) {
        const RCPtr<LControl> self = HoldControl(this);
        const RCPtr<LPopupMenu> submenu = m_OpenSubmenu;
        // The keyboard focus comes back here from the submenu that goes; the root
        // popup does not take the moment between for the focus leaving the chain.
        const FocusMoveScope moving(*this);
        const bool focusInside = submenu->HasOrContainsFocus();
        submenu->m_ClosedByParent = true;
        submenu->CloseSubmenu();
        submenu->SetVisible(false);
        RemoveChildDeferred(RCPtr<LControl>(submenu));
        m_OpenSubmenu = RCPtr<LPopupMenu>();
        if (focusInside)
            LControl::SetFocus(true);
    }
    m_OpenSubmenuItem = RCPtr<LMenuItemDescriptor>();
    return S_OK;
}

// Each popup on the way up is marked as dismissing, so later focus changes and activations do not
// dismiss again. The top popup closes the chain and removes itself later from its parent; without
// a parent the result is E_FAIL.
TSRESULT LPopupMenu::Dismiss() {
    m_Dismissing = true;
    if (LPopupMenu* parent = GetParentMenu())
        return parent->Dismiss();
    const RCPtr<LControl> self = HoldControl(this);
    DisarmSubmenuTimer();
    CloseSubmenu();
    LControl* parent = GetParent();
    return parent != nullptr ? parent->RemoveChildDeferred(self) : E_FAIL;
}

// The id is copied before any focus change or notification. Only the nearest main menu ancestor is
// used, and its target gets the focus only while it is still in a root window.
TSRESULT LPopupMenu::ActivateItem(int32_t index) {
    const LMenuItemDescriptor* item = ItemAt(index);
    if (item == nullptr)
        return E_INVALIDARG;
    const RCPtr<LControl> self = HoldControl(this);
    const W command = item->m_Id;
    // A command from the menu bar goes to the control that had the focus before it.
    for (LControl* ancestor = GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent()) {
        if (LMainMenu* bar = dynamic_cast<LMainMenu*>(ancestor)) {
            const RCPtr<LControl>& target = bar->GetCommandTarget();
            if (target && target->GetRootWindow() != nullptr)
                target->SetFocus(true);
            break;
        }
    }
    if (m_DismissOnUse && !m_Dismissing)
        SetVisible(false);
    // NID_ITEM_ACTIVATED is raised first, then the command is sent to the owner with the menu and
    // the row index.
    if (const RCPtr<LNotificationReceiver> owner = GetMenuOwner()) {
        RaiseNotification(L"NID_ITEM_ACTIVATED", ConstRCPtr<LRefCountedObject>());
        const ConstRCPtr<LNotification> notification =
            LNotification::Create(command.GetData(), ConstRCPtr<LRefCountedObject>(new LMenuActivationParam(
                                                         ConstRCPtr<LRefCountedObject>(m_Menu.Get()), index)));
        if (notification)
            owner->Receive(RCPtr<LNotificationDistributor>(), notification);
    }
    if (m_DismissOnUse && !m_Dismissing)
        Dismiss();
    return S_OK;
}

// A submenu row is entered instead of activated.
void LPopupMenu::OnItemActivated() {
    const int32_t caret = GetCaretIndex();
    const LMenuItemDescriptor* item = ItemAt(caret);
    if (item == nullptr)
        return;
    if (!item->IsSubmenu())
        ActivateItem(caret);
    else
        EnterSubmenu(caret);
}

// Opens the submenu unless this item's is already open. The submenu takes the focus only when this
// popup holds it, and the scope keeps that move from dismissing the chain.
void LPopupMenu::EnterSubmenu(int32_t index) {
    const RCPtr<LControl> self = HoldControl(this);
    const LMenuItemDescriptor* item = ItemAt(index);
    if (item == nullptr || !item->IsSubmenu())
        return;
    if (!m_OpenSubmenu || m_OpenSubmenuItem.Get() != item)
        OpenSubmenu(index);
    if (const RCPtr<LPopupMenu> submenu = m_OpenSubmenu) {
        const FocusMoveScope moving(*this);
        submenu->SelectRange(0, -1, true);
        if (HasOrContainsFocus())
            submenu->LControl::SetFocus(true);
    }
}

// --- input

TSRESULT LPopupMenu::HandleKey(const RCPtr<LKeyParam>& event) {
    if (!event)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    const LMenuItemDescriptor* caretItem = ItemAt(GetCaretIndex());
    switch (event->m_KeyCode) {
        // Left closes this popup through its parent and keeps the parent alive meanwhile; on a top
        // popup it does nothing. Every handled key returns S_OK.
        case kKeyLeft:
            if (LPopupMenu* parent = GetParentMenu()) {
                const RCPtr<LControl> holdParent(parent);
                parent->CloseSubmenu();
            }
            return S_OK;
        case kKeyRight:
            if (caretItem != nullptr && caretItem->IsSubmenu())
                EnterSubmenu(GetCaretIndex());
            return S_OK;
        case kKeyEscape:
            if (m_DismissOnUse && !m_Dismissing)
                Dismiss();
            return S_OK;
        case kKeyEnter:
            // Enter on a submenu row opens it; the list would hide the menu.
            if (caretItem != nullptr && caretItem->IsSubmenu()) {
                EnterSubmenu(GetCaretIndex());
                return S_OK;
            }
            return LCheckedListBox::HandleKey(event);
        default:
            return LCheckedListBox::HandleKey(event);
    }
}

TSRESULT LPopupMenu::OnLeftMouseUp(const ConstRCPtr<LMouseButtonParam>& event) {
    // A release on a submenu row opens the submenu; the list would hide the menu.
    if (event) {
        const int32_t index = ItemIndexAtPoint({static_cast<double>(event->m_X), static_cast<double>(event->m_Y)});
        const LMenuItemDescriptor* item = ItemAt(index);
        if (item != nullptr && item->IsSubmenu()) {
            // A release on a row whose submenu is already open does nothing more and is still
            // consumed.
            if (!m_OpenSubmenu || m_OpenSubmenuItem.Get() != item)
                OpenSubmenu(index);
            return S_OK;
        }
    }
    return LCheckedListBox::OnLeftMouseUp(event);
}

TSRESULT LPopupMenu::OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>& event) {
    const TSRESULT result = LCheckedListBox::OnMouseMoveHook(event);
    IRootWindowServices* rootWindow = GetRootWindow();
    PointT<double> pointer;
    // Only a left drag whose pointer has left this popup is handled here.
    if (!IsLeftDragging() || rootWindow == nullptr || !PointerInRootWindow(*this, pointer))
        return result;
    const PointT<double> origin = GetPositionInRootWindow();
    const double x = pointer.m_X - origin.m_X;
    const double y = pointer.m_Y - origin.m_Y;
    if (x >= 0 && x < GetRect().m_Width && y >= 0 && y < GetRect().m_Height)
        return result;
    // A press dragged into another menu of the chain: that menu takes the press over.
    PointT<long> local;
    const RCPtr<LControl> hit =
        rootWindow->HitTestPoint({static_cast<long>(pointer.m_X), static_cast<long>(pointer.m_Y)}, false, local);
    // The hit control may be a row, so the search climbs to its nearest popup ancestor; only a
    // popup of this chain takes over the press, at the pointer's position inside that popup.
    LControl* candidate = hit.Get();
    while (candidate != nullptr && dynamic_cast<LPopupMenu*>(candidate) == nullptr)
        candidate = candidate->GetParent();
    LPopupMenu* popup = dynamic_cast<LPopupMenu*>(candidate);
    if (popup == nullptr || !IsInMenuChain(popup))
        return result;
    const RCPtr<LControl> holdPopup(popup);
    const PointT<double> at = popup->GetPositionInRootWindow();
    popup->BeginMouseCapture(1, static_cast<int32_t>(std::round(pointer.m_X - at.m_X)),
                             static_cast<int32_t>(std::round(pointer.m_Y - at.m_Y)));
    return result;
}

// Each axis is clamped so the popup fits the window's client area, then converted to an offset
// from the parent. Client 400 wide, popup 120, pointer at x 350 gives 280. Without a root window
// the pointer and client size stay zero, so the position clamps to 0.
TSRESULT LPopupMenu::ShowAtCursor() {
    const RCPtr<LControl> self = HoldControl(this);
    IRootWindowServices* rootWindow = GetRootWindow();
    PointT<double> pointer{0, 0};
    PointT<long> client{0, 0};
    if (rootWindow != nullptr) {
        PointerInRootWindow(*this, pointer);
        rootWindow->GetClientSize(client);
    }
    const double size[2] = {GetRect().m_Width, GetRect().m_Height};
    const double limit[2] = {static_cast<double>(client.m_X), static_cast<double>(client.m_Y)};
    double position[2] = {pointer.m_X, pointer.m_Y};
    const PointT<double> parentAt = GetParent() != nullptr ? GetParent()->GetPositionInRootWindow() : PointT<double>{};
    const double parentPosition[2] = {parentAt.m_X, parentAt.m_Y};
    for (int axis = 0; axis < 2; ++axis) {
        if (position[axis] + size[axis] > limit[axis])
            position[axis] = limit[axis] - size[axis];
        if (position[axis] < 0)
            position[axis] = 0;
        PlaceOnAxis(*this, axis, position[axis] - parentPosition[axis]);
    }
    SetVisible(true);
    if (!HasFocus())
        SetFocus(true);
    return S_OK;
}

}  // namespace TS
