#pragma once
// The framework's vertical list of text items. It keeps the items as records and
// shows them through a pool of row controls cloned from the skin's hidden
// "templateItem", just large enough to cover the visible area; scrolling maps the
// pool onto other items in whole rows instead of moving controls. Without a template
// the skin's rows "item1", "item2", ... are the fixed rows and items. In drop-down
// mode (the list of a combo box or a menu) the selection follows the pointer and a
// release on a row activates it.
#include <cstdint>
#include <string>
#include <vector>

#include "ControlBase/ScrollView.h"
#include "Controls/List/ListBoxItem.h"
#include "Notification/NotificationHandler.h"
#include "ObjectBase/TaggableObject.h"
#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/ArrayBuffer.h"

namespace TS {

// The payload of NID_ITEM_HOVER_CONDITION_CHANGE and NID_ITEM_LEFT_DRAG_CONDITION_CHANGE:
// a row's condition change with the item it shows.
class LItemConditionsParam : public LConditionsParam {
public:
    LItemConditionsParam(int32_t previousConditions, int32_t newConditions, const PointT<double>& pointer,
                         int32_t itemIndex, int32_t lookIndex, uint8_t pointerOver)
        : LConditionsParam(previousConditions, newConditions, pointer),
          m_ItemIndex(itemIndex),
          m_LookIndex(lookIndex),
          m_PointerOver(pointerOver) {}

    int32_t m_ItemIndex;
    int32_t m_LookIndex;    // the row's first visible look
    uint8_t m_PointerOver;  // the row's pointer-over condition

protected:
    ~LItemConditionsParam() override = default;
};

// What a drop-down list asks of the control that drops it down (the combo boxes and
// combo menus implement it): a release over the owner keeps the list open, for it
// belongs to the press that opened the list.
class IDropDownListOwner {
public:
    virtual ~IDropDownListOwner() = default;
};

class LListBox : public LScrollView {
public:
    // One item. The text is the object's string form; a null object reads as empty.
    struct ItemRecord {
        ConstRCPtr<LTaggableObject> m_Text;
        double m_Value = 0;  // selected from 0.5 on
        uint8_t m_Marked = 0;
        uint8_t m_Separator = 0;
    };

    LListBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // --- added virtual operations, in their fixed order
    virtual uint32_t GetItemCount() const;
    // count when the list now has that many items, else minus the number it has.
    virtual int32_t SetItemCount(uint32_t count);
    // Hooks: before NID_SELECTION_CHANGE, and when an item is activated.
    virtual void OnSelectionChanged();
    virtual void OnItemActivated();
    virtual TSRESULT AddItemControl();
    // 1 when the item is not shown.
    virtual TSRESULT UpdateItemControl(int32_t index);
    virtual int32_t MeasureItemWidth(int32_t index);
    virtual int32_t GetContentHeight();
    virtual bool IsItemSelectable(int32_t index);
    // The storage: these touch only the records, with no bounds check.
    virtual TSRESULT SwapItems(uint32_t a, uint32_t b);
    virtual ItemRecord& GetItem(uint32_t index);
    virtual TSRESULT InsertItem(uint32_t index);
    virtual TSRESULT RemoveItem(uint32_t index);

    // --- overrides of the control and the scroll view
    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT EndUpdate() override;
    TSRESULT OnScrollOffsetChanged(const PointT<double>& oldOffset, const PointT<double>& newOffset) override;
    TSRESULT OnChildLayoutChanged(const RCPtr<LControl>& child) override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT OnChildRemoved(const RCPtr<LControl>& child, uint32_t position) override;
    TSRESULT ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    TSRESULT OnLeftMouseUp(const ConstRCPtr<LMouseButtonParam>& event) override;
    TSRESULT OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>& event) override;
    TSRESULT HandleKey(const RCPtr<LKeyParam>& event) override;
    TSRESULT Initialize() override;
    TSRESULT AddChild(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor) override;
    TSRESULT OnScrollBarVisibilityChanged(int32_t reserved) override;

    // --- items
    // The index.
    int32_t InsertItemAt(uint32_t index, const ConstRCPtr<LTaggableObject>& text);
    // The new count; E_INVALIDARG for an index past the end.
    int32_t RemoveItemAt(uint32_t index);
    // E_FAIL when a removal failed.
    TSRESULT RemoveAllItems();
    TSRESULT SetItemText(uint32_t index, const ConstRCPtr<LTaggableObject>& text);
    TSRESULT SetItem(uint32_t index, const ConstRCPtr<LTaggableObject>& text, double value, bool marked,
                     bool separator);
    bool SetItemMarked(uint32_t index, bool marked);
    bool SetItemSeparator(uint32_t index, bool separator);
    bool IsItemMarked(uint32_t index);
    // Raises nothing.
    TSRESULT SetItemValue(uint32_t index, double value);
    double GetItemValue(uint32_t index);
    // A shared empty record past the end.
    const ItemRecord& GetItemOrEmpty(uint32_t index);
    // The item's text; empty past the end or without text object.
    StringT<wchar_t, char> GetItemText(uint32_t index);
    // E_INVALIDARG without string table.
    TSRESULT LoadItemsFromStringTable(const RCPtr<LStringTable>& table);

    // --- selection
    // first, or E_INVALIDARG for a first index past the end; a negative last is first.
    int32_t SelectRange(int32_t first, int32_t last, bool exclusive);
    // 1 when the item is not selected or past the end.
    TSRESULT DeselectItem(int32_t index);
    TSRESULT DeselectAll();
    const Array<uint32_t>& GetSelectedIndices();
    int32_t GetSelectedCount() const { return m_SelectedCount; }
    int32_t FindItemByText(const StringT<wchar_t, char>& text, bool caseSensitive);
    int32_t SelectItemByText(const StringT<wchar_t, char>& text, int32_t start, bool caseSensitive);
    TSRESULT EnsureItemVisible(int32_t index);
    void ActivateItem(int32_t index);
    int32_t GetAnchorIndex() const { return m_AnchorIndex; }
    int32_t GetCaretIndex() const { return m_CaretIndex; }
    bool IsMultiSelection() const { return m_MultiSelection; }

    // --- drop-down mode, sizes
    void SetDropDownMode(bool dropDown) { m_DropDownMode = dropDown; }
    bool IsDropDownMode() const { return m_DropDownMode; }
    TSRESULT SetContentWidth(int32_t width);
    // 1 during a bulk update.
    TSRESULT SetContentHeight(int32_t height);
    TSRESULT SnapHeightToRows();
    int32_t GetItemHeight() const { return m_ItemHeight; }
    int32_t GetWidestItemWidth() const { return m_WidestItemWidth; }
    int32_t GetTemplateTextlessWidth() const { return m_TemplateTextlessWidth; }

    // --- the pool of row controls
    // Null past the pool's end.
    RCPtr<LControl> GetItemControl(uint32_t slot) const;
    uint32_t GetItemControlCount() const { return m_ItemControlPositions.GetCount(); }
    // index - first shown for a shown item, else -1.
    int32_t GetItemControlSlot(int32_t index) const;
    // first shown + the control's slot, -1 when it is not in the pool.
    int32_t IndexOfItemControl(const LControl* control) const;
    int32_t GetFirstShownIndex() const { return m_FirstShownIndex; }
    // In the list's coordinates; -1 when no item is there.
    int32_t ItemIndexAtPoint(const PointT<double>& point);
    RectT<double> GetItemRect(int32_t index);
    // 1 when the item is not shown (or the row lacks the look).
    TSRESULT SetItemForcedHover(int32_t index, bool hover);
    TSRESULT SelectItemLook(int32_t index, int32_t look);
    const RCPtr<LControlDescriptor>& GetTemplateDescriptor() const { return m_TemplateDescriptor; }
    bool IsTemplateMeasured() const { return m_TemplateMeasured; }
    bool IsBulkUpdate() const { return m_BulkUpdate; }

    // --- the steps the derived lists reuse
    TSRESULT ApplyItemTemplate(const RCPtr<LControl>& templateControl);
    // 1 without measured template.
    TSRESULT FillViewWithItemControls();
    TSRESULT UpdateItemControlsFrom(int32_t index);
    TSRESULT RefreshItemText(uint32_t index);
    TSRESULT UpdateExtentAndItemWidths();
    TSRESULT SetWidestItemWidth(int32_t width);
    TSRESULT RecomputeWidestItemWidth();
    void NotifySelectionChanged();

protected:
    ~LListBox() override;

    // Registers the three row notifications with the row as sender.
    void SubscribeItemControl(const RCPtr<LControl>& control);
    // Selects the item of a pressed row alone; a double click raises NID_ITEM_DOUBLE_CLICKED.
    int HandleItemPress(const RCPtr<LControl>& itemControl, const ConstRCPtr<LMouseButtonParam>& press);
    const RCPtr<LNotificationHandler<LListBox>>& GetListHandlers() const { return m_ListHandlers; }

private:
    int OnItemMouseDown(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnItemLeftDragChange(const RCPtr<LNotificationDistributor>& sender,
                             const ConstRCPtr<LNotification>& notification);
    int OnItemHoverChange(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    // The item row that sent a notification when it is enabled, else null.
    LListBoxItem* EnabledItemSender(const RCPtr<LNotificationDistributor>& sender) const;
    ConstRCPtr<LRefCountedObject> ItemConditions(LControl& row, const ConstRCPtr<LNotification>& notification) const;
    // The bottom edge of the visible area in content coordinates.
    double VisibleBottom() const;
    // A shrunk list scrolls back so that its last item shows in the last whole row.
    void ClampScrollToItems();
    // Moves anchor and caret with an inserted or removed item.
    void ShiftSelectionEnds(uint32_t index, bool inserted);
    TSRESULT PassKeyToBar(const RCPtr<LControl>& bar, const RCPtr<LKeyParam>& event);

    RCPtr<LNotificationHandler<LListBox>> m_ListHandlers;
    int32_t m_TemplateTextlessWidth;
    int32_t m_WidestItemWidth;
    std::vector<ItemRecord> m_Items;
    ArrayBuffer<uint32_t> m_ItemControlPositions;
    RCPtr<LControlDescriptor> m_TemplateDescriptor;
    int32_t m_AnchorIndex;
    int32_t m_CaretIndex;
    bool m_MultiSelection;
    bool m_DropDownMode;
    int32_t m_ItemHeight;
    Array<uint32_t> m_SelectedIndices;
    int32_t m_SelectedCount;
    int32_t m_ItemDragThreshold;
    int32_t m_FirstShownIndex;
    bool m_Filling;
    bool m_ApplyingDescriptor;
    bool m_TemplateMeasured;
    bool m_BulkUpdate;
};

// The text of a failed registration of a row's notifications.
std::string ListBoxRegistrationFailureText(TSRESULT result);

}  // namespace TS
