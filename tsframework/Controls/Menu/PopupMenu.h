#pragma once
// The control that shows a menu as a floating list: one row per item with its check
// mark, text, key and submenu mark, separators as thin rows, submenus as further
// popups that open beside their row after a short hover, keyboard navigation, and
// the chosen item's command sent to the menu's owner. A popup shows its own copy of
// the menu it is given, so the states it sets never reach the caller's menu.
#include <cstdint>

#include "Controls/List/CheckedListBox.h"
#include "Notification/NotificationQueue.h"
#include "Notification/NotificationReceiver.h"

namespace TS {

// A menu row: a checked row whose box shows the check mark and whose child
// "hotKeyLabel" shows the item's key.
class LMenuListBoxItem : public LCheckedListBoxItem {
public:
    LMenuListBoxItem(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

protected:
    ~LMenuListBoxItem() override;
};

class LPopupMenu : public LCheckedListBox, public IPopupMenu {
public:
    LPopupMenu(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT SetFocus(bool forward) override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    TSRESULT RequestFocus(const RCPtr<LControl>& requester) override;
    TSRESULT OnLeftMouseUp(const ConstRCPtr<LMouseButtonParam>& event) override;
    TSRESULT OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>& event) override;
    TSRESULT HandleKey(const RCPtr<LKeyParam>& event) override;
    TSRESULT OnIdle() override;
    TSRESULT Initialize() override;
    TSRESULT PostInitialize() override;
    void OnSelectionChanged() override;
    void OnItemActivated() override;
    TSRESULT AddItemControl() override;
    TSRESULT UpdateItemControl(int32_t index) override;
    int32_t GetContentHeight() override;
    bool IsItemSelectable(int32_t index) override;
    TSRESULT SwapItems(uint32_t a, uint32_t b) override;
    // The extra width plus the item's text and key text.
    virtual int32_t MeasureRowWidth(int32_t index);

    // The popup shows a deep copy; E_INVALIDARG for null. RebuildRows's result.
    TSRESULT SetMenu(const ConstRCPtr<LMenuDescriptor>& menu) override;
    const RCPtr<LMenuDescriptor>& GetMenu() const { return m_Menu; }
    // Commands go into the queue; E_INVALIDARG for null, E_FAIL when a target is set already.
    TSRESULT SetNotificationQueue(const RCPtr<LNotificationQueue>& queue);
    // At the pointer, kept inside the root window, shown with the focus.
    TSRESULT ShowAtCursor() override;

    // E_INVALIDARG for an item without items.
    TSRESULT OpenSubmenu(int32_t index);
    TSRESULT CloseSubmenu();
    // Run by a new submenu popup: it shows its parent's item at index.
    TSRESULT ShowSubmenuOf(int32_t index);
    // Closes the whole chain: the root popup leaves its parent.
    TSRESULT Dismiss();
    TSRESULT ActivateItem(int32_t index);
    // E_FAIL when the row template lacks "checkBox" or "hotKeyLabel": no rows then.
    TSRESULT RebuildRows();
    // E_INVALIDARG past the end, 1 when the state is the item's already.
    TSRESULT UpdateRowState(int32_t index, const LMenuItemState& state);
    TSRESULT RefreshItemStates();
    // E_FAIL without menu or owner.
    TSRESULT FillHotKeyTexts(const RCPtr<LMenuDescriptor>& menu);

    // The parent when it is a popup: this one is then a submenu popup.
    LPopupMenu* GetParentMenu() const;
    // The notification target when set, else the nearest ancestor that is no popup.
    RCPtr<LNotificationReceiver> GetMenuOwner() const;
    bool IsInMenuChain(const LPopupMenu* popup) const;
    // Hides the control's own: the updater of the menu owner's side.
    RCPtr<LMenuItemUpdater> GetMenuItemUpdater();
    void SetMenuItemUpdater(const RCPtr<LMenuItemUpdater>& updater) { m_MenuItemUpdater = updater; }
    const RCPtr<LPopupMenu>& GetOpenSubmenu() const { return m_OpenSubmenu; }
    void SetDismissOnUse(bool dismiss) { m_DismissOnUse = dismiss; }
    bool GetDismissOnUse() const { return m_DismissOnUse; }
    bool IsSubmenuTimerArmed() const { return m_SubmenuTimerArmed; }
    int32_t GetSeparatorHeight() const { return m_SeparatorHeight; }
    int32_t GetExtraWidth() const { return m_ExtraWidth; }
    int32_t GetWidestRowWidth() const { return m_WidestRow; }

protected:
    ~LPopupMenu() override;

private:
    // While it lives, the focus moves inside the chain: the root popup does not take
    // its passing for the focus leaving the menu.
    class FocusMoveScope {
    public:
        explicit FocusMoveScope(LPopupMenu& popup);
        ~FocusMoveScope();
        FocusMoveScope(const FocusMoveScope&) = delete;
        FocusMoveScope& operator=(const FocusMoveScope&) = delete;

    private:
        RCPtr<LPopupMenu> m_Root;
    };

    LPopupMenu& ChainRoot();
    int OnItemHoverChange(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    TSRESULT ApplySizeLimits();
    TSRESULT LoadMenuFromStrings();
    void StartSubmenuTimer();
    void DisarmSubmenuTimer();
    void SyncToOpenSubmenu();
    // Opens the item's submenu when it is not open and gives its first row and the focus to it.
    void EnterSubmenu(int32_t index);
    LMenuItemDescriptor* ItemAt(int32_t index) const;
    void FillKeys(const LMenuDescriptor& menu, LControl* owner, IRootWindowServices* rootWindow);

    RCPtr<LNotificationHandler<LPopupMenu>> m_PopupHandlers;
    RCPtr<LMenuDescriptor> m_Menu;
    RCPtr<LPopupMenu> m_OpenSubmenu;
    RCPtr<LMenuItemDescriptor> m_OpenSubmenuItem;
    RCPtr<LNotificationReceiver> m_NotificationTarget;
    RCPtr<LMenuItemUpdater> m_MenuItemUpdater;
    bool m_SubmenuTimerArmed;
    uint32_t m_SubmenuTimerStart;
    bool m_ClosedByParent;
    bool m_DismissOnUse;
    bool m_Dismissing;
    int32_t m_SeparatorHeight;
    int32_t m_SeparatorCount;
    // Everything a row needs besides its texts; -1 until measured.
    int32_t m_ExtraWidth;
    int32_t m_WidestRow;
    // While the focus moves inside the chain (the root popup's count).
    int32_t m_FocusMoves;
};

}  // namespace TS
