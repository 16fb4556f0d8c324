#pragma once
// The rows of a list box. A row shows one item's text and picks one of fourteen looks
// from the item's state (selected, marked, separator) and its own pointer and press
// conditions; the list box pushes the item into it. The checked row adds a check-box
// button "checkBox" that keeps the row highlighted while the pointer is on it.
#include <string>

#include "ControlBase/Control.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LButton;

// The looks of a row, by state.
enum ListBoxItemLook : int32_t {
    ItemLookNormal = 0,
    ItemLookHover = 1,
    ItemLookPressed = 2,
    ItemLookMarked = 3,
    ItemLookMarkedHover = 4,
    ItemLookMarkedPressed = 5,
    ItemLookDisabled = 6,
    ItemLookSelected = 7,
    ItemLookSelectedHover = 8,
    ItemLookSelectedPressed = 9,
    ItemLookSelectedMarked = 10,
    ItemLookSelectedMarkedHover = 11,
    ItemLookSelectedMarkedPressed = 12,
    ItemLookSeparator = 13,  // also disabled and selected
};

class LListBoxItem : public LControl {
public:
    LListBoxItem(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    TSRESULT OnValueChanged() override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    // The focus stays with the list box.
    TSRESULT PostInitialize() override;
    StringT<wchar_t, char> GetToolTipText() const override;

    // The look of the row's present state.
    virtual int32_t GetLookIndex();

    // Selects the look of the present state and paints the row again.
    void RefreshLook();
    // A separator shows no text; clearing the flag leaves the text to the list box.
    void SetSeparator(bool separator);
    bool IsSeparator() const { return m_Separator; }
    // Stored only; the list box refreshes the look after it.
    void SetMarked(bool marked) { m_Marked = marked; }
    bool IsMarked() const { return m_Marked; }
    bool IsSelected() const { return GetValue() >= 0.5; }

protected:
    ~LListBoxItem() override;

private:
    bool m_Marked;
    bool m_Separator;
};

class LCheckedListBoxItem : public LListBoxItem {
public:
    LCheckedListBoxItem(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT Initialize() override;

    // Look index selected alone; the flag is for rows of menus.
    virtual bool SetLookIndex(int32_t look, bool flag);

    // The child "checkBox" as a button; null when there is none or it is no button.
    RCPtr<LButton> GetCheckBox() const;
    // 1 before Initialize or without check box; else the check box's SelectLook.
    TSRESULT SelectCheckBoxLook(int32_t look, bool flag);

protected:
    ~LCheckedListBoxItem() override;

private:
    int OnCheckBoxHoverChange(const RCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LCheckedListBoxItem>> m_ItemHandlers;
};

// The text of a failed registration for the check box's hover.
std::string CheckedListBoxItemRegistrationFailureText(TSRESULT result);

}  // namespace TS
