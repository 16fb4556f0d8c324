#pragma once
// A sortable list of rows in several columns. Each column is a list box the skin
// places inside it ("listboxNoScroll1", ...), with a header button above each one
// ("buttonColumnHeader1", ...). It keeps the columns in step: one vertical scroll
// position, one selection and one hover highlight per row, and a sort by any column
// that moves whole rows. Its own scroll bars scroll the columns, which have none.
#include <string>
#include <vector>

#include "ControlBase/Panel.h"
#include "Controls/Basic/Button.h"
#include "Controls/List/ListBox.h"
#include "Notification/NotificationHandler.h"
#include "Utilities/Storage/RCPtrArray.h"

namespace TS {

class LMultiColumnListBox : public LPanel {
public:
    LMultiColumnListBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT OnScrollOffsetChanged(const PointT<double>& oldOffset, const PointT<double>& newOffset) override;
    TSRESULT OnChildLayoutChanged(const RCPtr<LControl>& child) override;
    RectT<double> GetViewportRect() override;
    // E_FAIL when the skin gives headers, but not one per column.
    TSRESULT Initialize() override;
    TSRESULT PostInitialize() override;

    // Sorts all rows by the texts of the column, case-insensitively, in the column's
    // next direction, then turns that direction round. Throws when the columns'
    // selection handlers cannot be taken off or put back.
    TSRESULT PerformSort(uint32_t column);
    // Empty past the last column or past the first column's rows.
    StringT<wchar_t, char> GetCellText(uint32_t column, uint32_t row);
    TSRESULT ApplyColumnSizeLimits();

    uint32_t GetColumnCount() const { return m_Columns.GetCount(); }
    RCPtr<LListBox> GetColumn(uint32_t index) const;
    uint32_t GetHeaderCount() const { return m_Headers.GetCount(); }
    RCPtr<LButton> GetHeader(uint32_t index) const;
    // The direction the next sort by the column takes: true ascending.
    bool IsSortAscending(uint32_t column) const { return column < m_SortAscending.size() && m_SortAscending[column]; }

protected:
    ~LMultiColumnListBox() override;

private:
    int OnColumnItemHoverConditionChange(const RCPtr<LNotificationDistributor>& sender,
                                         const ConstRCPtr<LNotification>& notification);
    int OnColumnSelectionChange(const RCPtr<LNotificationDistributor>& sender,
                                const ConstRCPtr<LNotification>& notification);
    int OnColumnItemActivated(const RCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification);
    int OnColumnItemDoubleClicked(const RCPtr<LNotificationDistributor>& sender,
                                  const ConstRCPtr<LNotification>& notification);
    int OnFirstColumnScrollOffsetChange(const RCPtr<LNotificationDistributor>& sender,
                                        const ConstRCPtr<LNotification>& notification);
    int OnFirstColumnClientExtentChange(const RCPtr<LNotificationDistributor>& sender,
                                        const ConstRCPtr<LNotification>& notification);
    int OnHeaderLeftClick(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    // The column's index, from the last column down; -1 when the sender is no column.
    int32_t IndexOfColumn(const LNotificationDistributor* sender) const;
    // Width to the last column's right edge, height the first column's content.
    TSRESULT UpdateColumnExtent();
    void AddHandlerOrThrow(LNotificationHandler<LMultiColumnListBox>::Handler handler, const RCPtr<LControl>& sender,
                           const wchar_t* name);

    RCPtr<LNotificationHandler<LMultiColumnListBox>> m_MultiHandlers;
    RCPtrArray<LListBox> m_Columns;
    RCPtrArray<LButton> m_Headers;
    std::vector<bool> m_SortAscending;
};

// "Failed Result : ... : TS::LMultiColumnListBox::PerformSort : Controls\MultiColumnListBox : Line <line>".
std::string MultiColumnSortFailureText(TSRESULT result, int line);

}  // namespace TS
