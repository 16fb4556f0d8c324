/*
 * Extends the list box with a check state per item, kept in its own vector of extended records.
 * The storage overrides point the base list at that vector. Each pooled row's check box is set up
 * and registered for value changes in AddItemControl, tracked in m_WatchedBoxes, and released
 * again in OnChildRemoved. UpdateItemControl pushes an item's check state and icon into its row's
 * box with the list's own handler suspended, so only user clicks come back through
 * OnCheckBoxValueChange. That handler updates the record and count, selects the item and raises
 * NID_ITEM_CHECK_CHANGE. Initialize loads icons from look 3 only for this exact class and then
 * makes the boxes passive.
 */
#include "Controls/List/CheckedListBox.h"

#include <typeinfo>
#include <utility>

#include "ControlBase/ControlInputState.h"
#include "ControlBase/LookDescriptor.h"
#include "ControlBase/OwnHandlerTable.h"
#include "ControlBase/VisualPart.h"
#include "Controls/Basic/Button.h"
#include "Exceptions/Exception.h"

namespace TS {
namespace {

const wchar_t kValueChange[] = L"NID_VALUE_CHANGE";
const wchar_t kCheckChange[] = L"NID_ITEM_CHECK_CHANGE";
// The look whose frame parts are a list's icons.
constexpr int32_t kIconLook = 3;
// The image in place of the look's client part, stretched to it.
constexpr int32_t kResizeStretch = 0;

}  // namespace

// This text goes into the exception thrown when AddItemControl cannot register for a row box's
// value change.
std::string CheckedListBoxRegistrationFailureText(TSRESULT result) {
    return ExceptionText("Failed Result", {ResultCodeToString(result)}, "TS::LCheckedListBox::AddItemControl",
                         "Controls\\CheckedListBox", __LINE__);
}

LCheckedListBox::LCheckedListBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LListBox(parent, name),
      m_CheckedHandlers(LNotificationHandler<LCheckedListBox>::Create(this)),
      m_PassiveCheckBoxes(false),
      m_TogglingCheckBoxes(true),
      m_CheckedCount(0) {}

LCheckedListBox::~LCheckedListBox() {
    m_Icons.SetCount(0);
    m_CheckedItems.clear();
    m_CheckedHandlers = RCPtr<LNotificationHandler<LCheckedListBox>>();
}

// --- storage

uint32_t LCheckedListBox::GetItemCount() const {
    return static_cast<uint32_t>(m_CheckedItems.size());
}

// The extended record is returned as its base, so the base list box reads and writes the same
// storage as the check state.
LListBox::ItemRecord& LCheckedListBox::GetItem(uint32_t index) {
    return m_CheckedItems[index];
}

LCheckedListBox::ItemRecord& LCheckedListBox::GetCheckedItem(uint32_t index) {
    return m_CheckedItems[index];
}

TSRESULT LCheckedListBox::InsertItem(uint32_t index) {
    // There is no bounds check here. An index equal to the item count appends.
    m_CheckedItems.insert(m_CheckedItems.begin() + index, ItemRecord());
    return S_OK;
}

TSRESULT LCheckedListBox::RemoveItem(uint32_t index) {
    // The checked count is not touched here. It is rebuilt only through RecountCheckedItems, which
    // SetItemCount calls.
    m_CheckedItems.erase(m_CheckedItems.begin() + index);
    return S_OK;
}

TSRESULT LCheckedListBox::SwapItems(uint32_t a, uint32_t b) {
    std::swap(m_CheckedItems[a], m_CheckedItems[b]);
    return S_OK;
}

int32_t LCheckedListBox::SetItemCount(uint32_t count) {
    // New records start unchecked and removed ones may have been checked, so the count is rebuilt
    // from the records after the base resizes.
    const int32_t result = LListBox::SetItemCount(count);
    RecountCheckedItems();
    return result;
}

// --- check states and icons

bool LCheckedListBox::IsItemChecked(uint32_t index) const {
    return index < GetItemCount() && m_CheckedItems[index].m_Checked != 0;
}

void LCheckedListBox::SetItemChecked(uint32_t index, bool checked) {
    // The stored byte is compared as a bool. Setting the same state again therefore changes
    // neither the record nor the count.
    if (index >= GetItemCount() || (m_CheckedItems[index].m_Checked != 0) == checked)
        return;
    m_CheckedItems[index].m_Checked = checked ? 1 : 0;
    m_CheckedCount += checked ? 1 : -1;
    // The row is refreshed only when the item has a row in the pool. Otherwise UpdateItemControl
    // returns 1 and does nothing.
    UpdateItemControl(static_cast<int32_t>(index));
}

void LCheckedListBox::RecountCheckedItems() {
    m_CheckedCount = 0;
    for (const ItemRecord& record : m_CheckedItems)
        m_CheckedCount += record.m_Checked != 0 ? 1 : 0;
}

ConstRCPtr<LBitmap> LCheckedListBox::GetItemIcon(uint32_t index) const {
    if (index >= GetItemCount())
        return ConstRCPtr<LBitmap>();
    // Skin icons take precedence over the item's own. With 3 icons, item 7 shows icon 7 % 3 = 1.
    if (m_Icons.GetCount() != 0)
        return *m_Icons.GetAtConst(index % m_Icons.GetCount());
    return m_CheckedItems[index].m_Icon;
}

void LCheckedListBox::SetCheckBoxesPassive(bool passive) {
    m_PassiveCheckBoxes = passive;
    // `slot-- > 0` walks the pool from the last slot down to 0, and with an empty pool the body
    // never runs. Rows that are not checked-list rows, or that have no box, are skipped.
    for (uint32_t slot = GetItemControlCount(); slot-- > 0;)
        if (const RCPtr<LCheckedListBoxItem> row = GetItemControl(slot))
            if (const RCPtr<LButton> box = row->GetCheckBox())
                box->SetPassive(passive);
}

RCPtr<LCheckedListBoxItem> LCheckedListBox::GetItemControl(uint32_t slot) const {
    const RCPtr<LControl> control = LListBox::GetItemControl(slot);
    // A row of another type gives null here, as does an empty slot.
    return RCPtr<LCheckedListBoxItem>(dynamic_cast<LCheckedListBoxItem*>(control.Get()));
}

// --- rows

TSRESULT LCheckedListBox::AddItemControl() {
    const TSRESULT result = LListBox::AddItemControl();
    if (result < 0)
        return result;
    // The base has just added a row, so it sits in the last pool slot.
    const RCPtr<LCheckedListBoxItem> row = GetItemControl(GetItemControlCount() - 1);
    const RCPtr<LButton> box = row ? row->GetCheckBox() : RCPtr<LButton>();
    if (!box)
        return result;
    box->SetPassive(m_PassiveCheckBoxes);
    box->SetAutoValueSet(m_TogglingCheckBoxes);
    // A failed registration throws before the box is recorded. m_WatchedBoxes therefore only ever
    // holds boxes the handler table knows.
    const int added = m_CheckedHandlers->AddHandler(&LCheckedListBox::OnCheckBoxValueChange,
                                                    RCPtr<LNotificationDistributor>(box), kValueChange, 0);
    if (added < 0)
        throw FailedResultException(CheckedListBoxRegistrationFailureText(added));
    m_WatchedBoxes.insert(box.Get());
    return result;
}

void LCheckedListBox::SetCheckBoxValue(const RCPtr<LButton>& box, double value) {
    // A box this list never registered has no handler to suspend, so its value is set directly.
    if (m_WatchedBoxes.count(box.Get()) == 0) {
        box->SetValue(value);
        return;
    }
    // A program update must not come back as the user's check.
    CAutoNotificationDisabler<LCheckedListBox> quiet(m_CheckedHandlers, RCPtr<LNotificationDistributor>(box),
                                                     kValueChange);
    box->SetValue(value);
}

TSRESULT LCheckedListBox::UpdateItemControl(int32_t index) {
    const int32_t slot = GetItemControlSlot(index);
    if (slot < 0)
        return 1;
    // The base refreshes the row first, and the box is then overwritten with the check state and
    // icon.
    const TSRESULT result = LListBox::UpdateItemControl(index);
    const RCPtr<LCheckedListBoxItem> row = GetItemControl(static_cast<uint32_t>(slot));
    const RCPtr<LButton> box = row ? row->GetCheckBox() : RCPtr<LButton>();
    if (!box)
        return result;
    // A pool slot may sit past the last item. Such a box is unchecked, gets no icon and is hidden.
    const bool present = index >= 0 && static_cast<uint32_t>(index) < GetItemCount();
    SetCheckBoxValue(box, present && IsItemChecked(static_cast<uint32_t>(index)) ? 1.0 : 0.0);
    const ConstRCPtr<LBitmap> icon = present ? GetItemIcon(static_cast<uint32_t>(index)) : ConstRCPtr<LBitmap>();
    // SetLookImage takes a non-const bitmap, while the icon is held as const.
    const RCPtr<LBitmap> image(const_cast<LBitmap*>(icon.Get()));
    // Every look the box has gets the same image, and a null icon clears the image from all of
    // them.
    for (uint32_t look = box->GetLookCount(); look-- > 0;)
        if (box->GetLook(static_cast<int32_t>(look)))
            box->SetLookImage(static_cast<int32_t>(look), image, kResizeStretch, true);
    box->SetVisible(present);
    return result;
}

TSRESULT LCheckedListBox::OnChildRemoved(const RCPtr<LControl>& child, uint32_t position) {
    // A row that leaves takes its check box's registration with it.
    if (LCheckedListBoxItem* row = dynamic_cast<LCheckedListBoxItem*>(child.Get())) {
        const RCPtr<LButton> box = row->GetCheckBox();
        // Only boxes this list registered are unregistered, and each only once, because erase
        // reports whether the box was still tracked.
        if (box && m_WatchedBoxes.erase(box.Get()) > 0) {
            const RCPtr<LNotificationDistributor> sender(box);
            if (m_CheckedHandlers->RemoveHandler(sender, kValueChange))
                UnregisterNotification(sender, kValueChange);
        }
    }
    return LListBox::OnChildRemoved(child, position);
}

int LCheckedListBox::OnCheckBoxValueChange(const RCPtr<LNotificationDistributor>& sender,
                                           const ConstRCPtr<LNotification>&) {
    LControl* box = dynamic_cast<LControl*>(sender.Get());
    if (box == nullptr)
        return 1;
    // The box's parent is its row, and the row's position in the list gives the item index.
    const int32_t index = IndexOfItemControl(box->GetParent());
    if (index < 0 || static_cast<uint32_t>(index) >= GetItemCount())
        return 1;
    // A reference to the list is held so it stays alive while the notification is raised.
    const RCPtr<LControl> self = HoldControl(this);
    const double value = box->GetValue();
    const ConstRCPtr<LRefCountedObject> param(
        new LIndexedDataWithValueParam(ConstRCPtr<LRefCountedObject>(), index, ConstRCPtr<LRefCountedObject>(), value));
    // A box value of at least 0.5 counts as checked. So 1 checks the item and 0 clears it.
    const bool checked = value >= 0.5;
    ItemRecord& record = m_CheckedItems[static_cast<uint32_t>(index)];
    // The count changes only when the state actually flips. A repeated value changes nothing, so
    // it cannot count twice.
    if ((record.m_Checked != 0) != checked) {
        record.m_Checked = checked ? 1 : 0;
        m_CheckedCount += checked ? 1 : -1;
    }
    // A click on a row's box also selects that row's item.
    SelectRange(index, index, true);
    RaiseNotification(kCheckChange, param);
    return 1;
}

// --- notifications and lifecycle

int LCheckedListBox::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                         const ConstRCPtr<LNotification>& notification) {
    return ReceiveThroughOwnTable<LListBox>(*this, m_CheckedHandlers, IsInitialized(), sender, notification);
}

int LCheckedListBox::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LListBox>(*this, m_CheckedHandlers, distributor, name);
}

void LCheckedListBox::LoadIconsFromLook() {
    // The icon look is look 3, so the list needs at least four looks.
    if (GetLookCount() <= static_cast<uint32_t>(kIconLook))
        return;
    const RCPtr<LLook>& look = GetLook(kIconLook);
    if (!look || !look->GetDescriptor())
        return;
    const RCPtrArray<LDockedPart>& parts = look->GetDescriptor()->GetNonClientParts();
    // Parts without a bitmap are skipped, so the icon count can be lower than the number of parts.
    for (uint32_t i = 0; i < parts.GetCount(); ++i) {
        const RCPtr<LDockedPart>& docked = *parts.GetAtConst(i);
        const RCPtr<LVisualPart> part = docked ? docked->GetVisualPart() : RCPtr<LVisualPart>();
        if (part && part->GetBitmap())
            m_Icons.Append(part->GetBitmap());
    }
    // Once the icon look has been read, the boxes turn passive, and clicks go to the rows instead
    // of toggling the boxes.
    SetCheckBoxesPassive(true);
}

TSRESULT LCheckedListBox::Initialize() {
    const TSRESULT result = LListBox::Initialize();
    // Only the list itself: subclasses (the popup menu) give look 3 other meanings.
    if (typeid(*this) == typeid(LCheckedListBox))
        LoadIconsFromLook();
    return result;
}

}  // namespace TS
