#pragma once
// A combo box whose list is a checked list box and whose closed box carries a check
// box ("checkBox") showing the selected item's check state and icon. It reports the
// list's check changes as its own and shows a second set of its seven looks (7 to
// 13) while any item is checked. With a list that has icons, the box's check box is
// a passive icon holder.
#include "Controls/DropDown/ComboBox.h"
#include "Controls/List/CheckedListBox.h"

namespace TS {

class LCheckedComboBox : public LComboBox {
public:
    LCheckedComboBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT Initialize() override;
    TSRESULT PostInitialize() override;
    int SetItemCount(uint32_t count) override;
    int SetSelectedIndex(int index) override;
    TSRESULT UpdateLookState() override;

    void SetCheckBoxPassive(bool passive);
    // The child "checkBox" as a button; null when the skin has none.
    RCPtr<LButton> GetCheckBox() const;
    const RCPtr<LCheckedListBox>& GetCheckedList() const { return m_CheckedList; }

protected:
    ~LCheckedComboBox() override;

private:
    int OnItemCheckChange(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    // The check box shows the item's state and icon; past the end no icon.
    void ShowItemOnCheckBox(int index);

    RCPtr<LNotificationHandler<LCheckedComboBox>> m_CheckedHandlers;
    RCPtr<LCheckedListBox> m_CheckedList;
    bool m_CheckBoxPassive;
};

}  // namespace TS
