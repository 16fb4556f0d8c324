#pragma once
// A list box whose rows carry a check box: every item has a check state besides its
// selection, toggled with the row's box and reported with NID_ITEM_CHECK_CHANGE. With
// an icon look (look 3) the same class is a list with icons: the boxes turn into
// passive holders of one icon per row, and clicks go to the rows.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Controls/List/ListBox.h"
#include "Utilities/Graphics/Bitmap.h"
#include "Utilities/Storage/ConstRCPtrArray.h"

namespace TS {

class LButton;

// A payload that names an item: an optional data object and the item's index.
class LIndexedDataParam : public virtual LRefCountedObject {
public:
    LIndexedDataParam(const ConstRCPtr<LRefCountedObject>& data, int32_t index) : m_Data(data), m_Index(index) {}

    ConstRCPtr<LRefCountedObject> m_Data;
    int32_t m_Index;

protected:
    ~LIndexedDataParam() override = default;
};

// The payload of NID_ITEM_CHECK_CHANGE: the item and its new check value (1 or 0).
class LIndexedDataWithValueParam : public LIndexedDataParam {
public:
    LIndexedDataWithValueParam(const ConstRCPtr<LRefCountedObject>& data, int32_t index,
                               const ConstRCPtr<LRefCountedObject>& data2, double value)
        : LIndexedDataParam(data, index), m_Data2(data2), m_Value(value) {}

    ConstRCPtr<LRefCountedObject> m_Data2;
    double m_Value;

protected:
    ~LIndexedDataWithValueParam() override = default;
};

class LCheckedListBox : public LListBox {
public:
    // The list box's record with the check state and the item's own icon.
    struct ItemRecord : LListBox::ItemRecord {
        uint8_t m_Checked = 0;
        ConstRCPtr<LBitmap> m_Icon;
    };

    LCheckedListBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT OnChildRemoved(const RCPtr<LControl>& child, uint32_t position) override;
    TSRESULT Initialize() override;
    uint32_t GetItemCount() const override;
    int32_t SetItemCount(uint32_t count) override;
    TSRESULT AddItemControl() override;
    TSRESULT UpdateItemControl(int32_t index) override;
    TSRESULT SwapItems(uint32_t a, uint32_t b) override;
    LListBox::ItemRecord& GetItem(uint32_t index) override;
    TSRESULT InsertItem(uint32_t index) override;
    TSRESULT RemoveItem(uint32_t index) override;

    // The checked record, without bounds check.
    virtual ItemRecord& GetCheckedItem(uint32_t index);

    // False past the end.
    bool IsItemChecked(uint32_t index) const;
    // Raises nothing; nothing past the end or when the state is the same.
    void SetItemChecked(uint32_t index, bool checked);
    void RecountCheckedItems();
    int32_t GetCheckedCount() const { return m_CheckedCount; }
    // The skin's icons when it gives any (item i shows icon i modulo their number),
    // else the item's own; null past the end.
    ConstRCPtr<LBitmap> GetItemIcon(uint32_t index) const;
    void SetCheckBoxesPassive(bool passive);
    bool AreCheckBoxesPassive() const { return m_PassiveCheckBoxes; }
    uint32_t GetIconCount() const { return m_Icons.GetCount(); }
    // The row in that pool slot, null past the pool.
    RCPtr<LCheckedListBoxItem> GetItemControl(uint32_t slot) const;

protected:
    ~LCheckedListBox() override;

private:
    int OnCheckBoxValueChange(const RCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification);
    // Sets the box's value with the list's own handler for it suspended.
    void SetCheckBoxValue(const RCPtr<LButton>& box, double value);
    void LoadIconsFromLook();

    RCPtr<LNotificationHandler<LCheckedListBox>> m_CheckedHandlers;
    std::vector<ItemRecord> m_CheckedItems;
    bool m_PassiveCheckBoxes;
    bool m_TogglingCheckBoxes;
    int32_t m_CheckedCount;
    ConstRCPtrArray<LBitmap> m_Icons;
    // The boxes whose value changes the list listens to.
    std::set<const LControl*> m_WatchedBoxes;
};

// The text of a failed registration for a row's check box.
std::string CheckedListBoxRegistrationFailureText(TSRESULT result);

}  // namespace TS
