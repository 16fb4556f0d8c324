#pragma once
// A button that drops down the popup menu "popupMenu" placed under it in the skin;
// the item of the menu bar. While a sibling combo menu is open, the pointer moving
// onto this one switches the open menu to it, and the press that opens the menu is
// handed on to the popup, so that press, drag onto an item and release chooses it.
// Without "popupMenu" (a skin error) the combo menu does nothing.
#include "ControlBase/Control.h"
#include "Controls/DropDown/DropDownControl.h"
#include "Controls/List/ListBox.h"
#include "Controls/Menu/PopupMenu.h"

namespace TS {

class LComboMenu : public LDropDownControl, public IDropDownListOwner {
public:
    LComboMenu(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT Initialize() override;
    TSRESULT PostInitialize() override;
    bool IsDropDownOpen() const override;
    TSRESULT ShowDropDown(bool show) override;

    // The child "popupMenu", or null.
    RCPtr<LPopupMenu> GetPopupMenu() const;
    RCPtr<LMenuDescriptor> GetMenu() const;
    TSRESULT SetPopupMenuItemUpdater(const RCPtr<LMenuItemUpdater>& updater);
    // The sibling combo menu (possibly this one) whose popup shows, searched from the last.
    RCPtr<LComboMenu> FindOpenSiblingMenu() const;

protected:
    ~LComboMenu() override;

private:
    int OnPopupVisibilityChange(const RCPtr<LNotificationDistributor>& sender,
                                const ConstRCPtr<LNotification>& notification);
    int OnPopupItemActivated(const RCPtr<LNotificationDistributor>& sender,
                             const ConstRCPtr<LNotification>& notification);
    // 2 open, else 1 with the pointer over it, else 0.
    void SelectStateLook();

    RCPtr<LNotificationHandler<LComboMenu>> m_ComboHandlers;
    double m_PopupOffsetX;
    PointT<double> m_PressPoint;
};

}  // namespace TS
