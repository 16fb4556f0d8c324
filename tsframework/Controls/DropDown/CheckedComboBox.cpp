/*
 * Combo box over a checked list box, with a "checkBox" child that mirrors the selected item.
 * Initialize finds the list, registers for its check changes and makes the check box passive when
 * the list has icons; OnItemCheckChange re-raises each change as the box's own and switches the
 * look set when the checked count reaches 0 or 1. Selection and item-count changes update the
 * check box's value and icon and the look set. The check box is looked up by name each time and
 * may be missing.
 */
#include "Controls/DropDown/CheckedComboBox.h"

#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Basic/Button.h"

namespace TS {

LCheckedComboBox::LCheckedComboBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LComboBox(parent, name), m_CheckBoxPassive(false) {}

LCheckedComboBox::~LCheckedComboBox() {
    m_CheckedList = RCPtr<LCheckedListBox>();
    m_CheckedHandlers = RCPtr<LNotificationHandler<LCheckedComboBox>>();
}

int LCheckedComboBox::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                          const ConstRCPtr<LNotification>& notification) {
    // Notifications go through the box's own table, with LComboBox as the base.
    return ReceiveThroughOwnTable<LComboBox>(*this, m_CheckedHandlers, IsInitialized(), sender, notification);
}

int LCheckedComboBox::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LComboBox>(*this, m_CheckedHandlers, distributor, name);
}

RCPtr<LButton> LCheckedComboBox::GetCheckBox() const {
    return RCPtr<LButton>(dynamic_cast<LButton*>(FindChild(L"checkBox").Get()));
}

TSRESULT LCheckedComboBox::Initialize() {
    // Found before the base Initialize; a "listBox" that is not an LCheckedListBox leaves this
    // null.
    m_CheckedList = RCPtr<LCheckedListBox>(dynamic_cast<LCheckedListBox*>(FindChild(L"listBox").Get()));
    // The base Initialize runs first and still runs when the list is the wrong kind, so the combo
    // box part works even when this returns E_FAIL.
    if (LComboBox::Initialize() < 0 || !m_CheckedList)
        return E_FAIL;
    if (const RCPtr<LButton> checkBox = GetCheckBox())
        checkBox->SetUseParentToolTip(true);
    m_CheckedList->SetDropDownMode(true);
    // A list with icons turns the check box into a passive icon holder.
    if (m_CheckedList->GetIconCount() != 0)
        SetCheckBoxPassive(true);
    m_CheckedHandlers = LNotificationHandler<LCheckedComboBox>::Create(this);
    CheckRegistration(
        m_CheckedHandlers->AddHandler(&LCheckedComboBox::OnItemCheckChange,
                                      RCPtr<LNotificationDistributor>(m_CheckedList), L"NID_ITEM_CHECK_CHANGE", 0),
        "TS::LCheckedComboBox::Initialize", 57);
    return S_OK;
}

TSRESULT LCheckedComboBox::PostInitialize() {
    // The selected item is shown on the check box before the base post-initialisation.
    ShowItemOnCheckBox(GetSelectedIndex());
    return LComboBox::PostInitialize();
}

int LCheckedComboBox::SetItemCount(uint32_t count) {
    const RCPtr<LControl> self = HoldControl(this);
    // Cutting items can remove every checked item, so the look set is chosen again at once.
    const int result = LComboBox::SetItemCount(count);
    UpdateLookState();
    return result;
}

void LCheckedComboBox::ShowItemOnCheckBox(int index) {
    const RCPtr<LButton> checkBox = GetCheckBox();
    if (!checkBox || !m_CheckedList)
        return;
    ConstRCPtr<LBitmap> icon;
    // Outside the item range the check box's value is left as it is and the icon stays null, which
    // clears the image below.
    if (index >= 0 && static_cast<uint32_t>(index) < m_CheckedList->GetItemCount()) {
        const uint32_t item = static_cast<uint32_t>(index);
        checkBox->SetValue(m_CheckedList->IsItemChecked(item) ? 1.0 : 0.0);
        icon = m_CheckedList->GetItemIcon(item);
    }
    // The looks only draw the image.
    const RCPtr<LBitmap> image(const_cast<LBitmap*>(icon.Get()));
    // Counts down from the last look to 0; looks that are null are skipped.
    for (uint32_t look = checkBox->GetLookCount(); look-- > 0;)
        if (checkBox->GetLook(static_cast<int32_t>(look)))
            checkBox->SetLookImage(static_cast<int32_t>(look), image, ResizeStretch, true);
}

int LCheckedComboBox::SetSelectedIndex(int index) {
    const RCPtr<LControl> self = HoldControl(this);
    // The check box is updated before the base call, even for an index the base then rejects with
    // -1.
    ShowItemOnCheckBox(index);
    return LComboBox::SetSelectedIndex(index);
}

TSRESULT LCheckedComboBox::UpdateLookState() {
    const bool anyChecked = m_CheckedList && m_CheckedList->GetCheckedCount() > 0;
    // Looks 7 to 13 repeat the seven state looks while any item is checked: state look 2 with one
    // checked item gives look 9.
    SelectLook(LookOfState() + (anyChecked ? 7 : 0));
    return S_OK;
}

void LCheckedComboBox::SetCheckBoxPassive(bool passive) {
    m_CheckBoxPassive = passive;
    if (const RCPtr<LButton> checkBox = GetCheckBox())
        checkBox->SetPassive(passive);
}

int LCheckedComboBox::OnItemCheckChange(const RCPtr<LNotificationDistributor>&,
                                        const ConstRCPtr<LNotification>& notification) {
    const RCPtr<LControl> self = HoldControl(this);
    // For example, going from 1 to 2 checked items stays in the same set, so the look is not
    // recomputed.
    const int32_t checked = m_CheckedList ? m_CheckedList->GetCheckedCount() : 0;
    // Only at these counts can the box have moved between its two look sets.
    if (checked == 0 || checked == 1)
        UpdateLookState();
    // Listeners of the box hear the list's change under the same name and payload.
    RaiseNotification(notification->GetName(), notification->GetPayload());
    return 1;
}

}  // namespace TS
