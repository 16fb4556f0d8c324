#pragma once
// The combo box: a closed box showing the selected item's text that opens its list
// ("listBox", in drop-down mode) directly below itself, or above when the room
// below is short. With a "textBox" child the user can also type the value; a typed
// text that names an item selects it.
//
// Looks: 0 closed, 1 closed with focus, 2 closed with pointer over, 3 both, 4 open,
// 5 open with pointer over, 6 disabled.
#include "Controls/DropDown/DropDownControl.h"
#include "Controls/List/ListBox.h"
#include "Controls/Text/TextBox.h"

namespace TS {

class LComboBox : public LDropDownControl, public IDropDownListOwner {
public:
    LComboBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // Selects the item whose text equals the new text (case-insensitively), or nothing.
    TSRESULT SetText(const StringT<wchar_t, char>& text) override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT HandleKey(const RCPtr<LKeyParam>& event) override;
    TSRESULT HandleChildKey(const RCPtr<LKeyParam>& event) override;
    TSRESULT Initialize() override;
    TSRESULT ReadCreateParams() override;
    TSRESULT PostInitialize() override;
    StringT<wchar_t, char> GetToolTipText() const override;
    bool IsDropDownOpen() const override;
    TSRESULT ShowDropDown(bool show) override;

    // E_FAIL without list; the list's result. A selection past the new end is cleared.
    virtual int SetItemCount(uint32_t count);
    // The selected index, or -1 (a negative index, or one past the end).
    virtual int SetSelectedIndex(int index);
    virtual TSRESULT UpdateLookState();

    // E_INVALIDARG without list, past the end or for a null text object.
    int SetItemText(int index, const ConstRCPtr<LTaggableObject>& text);
    int SetItemString(int index, const StringT<wchar_t, char>& text);
    RCPtr<LListBox> GetListBox() const;
    // Null when there is none.
    RCPtr<LTextBox> GetTextBox() const;
    // The list's record, or an empty one past the end or without list.
    const LListBox::ItemRecord& GetItem(int index) const;
    // The list at least as wide as the box and at least one row high.
    TSRESULT FitListSizeLimits();

    int GetSelectedIndex() const { return m_SelectedIndex; }
    int GetInitialSelectedIndex() const { return m_InitialSelectedIndex; }

protected:
    ~LComboBox() override;

    const RCPtr<LListBox>& List() const { return m_ListBox; }

private:
    int OnListVisibilityChange(const RCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification);
    int OnListItemActivated(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification);
    int OnTextBoxRaise(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnTextBoxValidated(const RCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification);
    int OnTextBoxFocusChange(const RCPtr<LNotificationDistributor>& sender,
                             const ConstRCPtr<LNotification>& notification);
    // Places the list below or above the box, as high as the room and the skin allow.
    void PlaceList();
    // Selects the item that shows the box's text (the first of equal ones), else item 0.
    void SelectShownItem();

    RCPtr<LNotificationHandler<LComboBox>> m_ComboHandlers;
    RCPtr<LListBox> m_ListBox;
    int m_SelectedIndex;
    int m_InitialSelectedIndex;
    PointT<double> m_PressPoint;
    // Nothing sets them: matching ignores case and typed texts add no item.
    bool m_CaseSensitive;
    bool m_AddsTypedText;
};

}  // namespace TS
