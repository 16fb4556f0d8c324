/*
 * Keeps several list-box columns in step as one sortable multi-column list. Initialize finds the
 * columns and headers by numbered name and subscribes to their notifications through its own
 * handler table; PostInitialize then needs at least one column and sizes the scroll range from the
 * first. The panel's vertical offset drives every column, and the first column scrolling itself
 * feeds back into the panel. A selection or hover change in one column is copied to the others
 * with that column's notification muted, so copies do not echo. PerformSort takes the selection
 * handlers off, reorders whole rows in every column, then puts the handlers back.
 */
#include "Controls/List/MultiColumnListBox.h"

#include <algorithm>
#include <cwchar>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Exceptions/Exception.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Notification names used both to subscribe to the columns and headers and to raise the list's own
// notifications.
const wchar_t kItemHoverChange[] = L"NID_ITEM_HOVER_CONDITION_CHANGE";
const wchar_t kSelectionChange[] = L"NID_SELECTION_CHANGE";
const wchar_t kItemActivated[] = L"NID_ITEM_ACTIVATED";
const wchar_t kItemDoubleClicked[] = L"NID_ITEM_DOUBLE_CLICKED";
const wchar_t kScrollOffsetChange[] = L"NID_SCROLL_OFFSET_CHANGE";
const wchar_t kClientExtentChange[] = L"NID_CLIENT_EXTENT_CHANGE";
const wchar_t kLeftClick[] = L"NID_LEFT_CLICK";
constexpr int kRemoveHandlerLine = 707;
constexpr int kRestoreHandlerLine = 750;

// The child's vertical placement with its axis docked, everything else as the skin gave it.
void DockVertically(LControl& child) {
    // A child without a layout is left where it is.
    if (!child.GetLayout())
        return;
    PositionRule position;
    SizeRule size;
    // Starts from the child's current rules on axis 1, so only the docked flag changes.
    child.GetLayout()->GetAxisRules(1, position, size);
    position.m_Docked = true;
    child.SetAxisPlacement(1, position, size);
}

// One row before sorting: its original index and its text in the sorted column.
struct SortEntry {
    uint32_t m_Row;
    W m_Text;
};

// Texts sharing the same buffer compare equal without a call. Otherwise the comparison ignores
// case, so "y" sorts before "Z", although 'Z' comes before 'y' by code value.
int CompareTexts(const W& a, const W& b) {
    if (a.GetData() == b.GetData())
        return 0;
    return _wcsicmp(a.GetData(), b.GetData());
}

}  // namespace

// Builds the message for the exception PerformSort throws, naming PerformSort and the given line.
std::string MultiColumnSortFailureText(TSRESULT result, int line) {
    return ExceptionText("Failed Result", {ResultCodeToString(result)}, "TS::LMultiColumnListBox::PerformSort",
                         "Controls\\MultiColumnListBox", line);
}

LMultiColumnListBox::LMultiColumnListBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LPanel(parent, name) {}

// Releases the per-column directions, the held columns and headers, and the handler table.
LMultiColumnListBox::~LMultiColumnListBox() {
    m_SortAscending.clear();
    m_Headers.SetCount(0);
    m_Columns.SetCount(0);
    m_MultiHandlers = RCPtr<LNotificationHandler<LMultiColumnListBox>>();
}

// An index past the last column gives an empty pointer instead of failing.
RCPtr<LListBox> LMultiColumnListBox::GetColumn(uint32_t index) const {
    return index < m_Columns.GetCount() ? *m_Columns.GetAtConst(index) : RCPtr<LListBox>();
}

RCPtr<LButton> LMultiColumnListBox::GetHeader(uint32_t index) const {
    return index < m_Headers.GetCount() ? *m_Headers.GetAtConst(index) : RCPtr<LButton>();
}

int LMultiColumnListBox::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                             const ConstRCPtr<LNotification>& notification) {
    // Incoming notifications go through the helper with this control's own handler table and
    // whether it is initialized; LPanel is the base the helper falls back to.
    return ReceiveThroughOwnTable<LPanel>(*this, m_MultiHandlers, IsInitialized(), sender, notification);
}

int LMultiColumnListBox::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LPanel>(*this, m_MultiHandlers, distributor, name);
}

// Adds the handler at priority 0 and throws on a negative result. The text names Initialize, since
// that is the only caller.
void LMultiColumnListBox::AddHandlerOrThrow(LNotificationHandler<LMultiColumnListBox>::Handler handler,
                                            const RCPtr<LControl>& sender, const wchar_t* name) {
    const int result = m_MultiHandlers->AddHandler(handler, RCPtr<LNotificationDistributor>(sender), name, 0);
    if (result < 0)
        throw FailedResultException(ExceptionText("Failed Result", {ResultCodeToString(result)},
                                                  "TS::LMultiColumnListBox::Initialize", "Controls\\MultiColumnListBox",
                                                  __LINE__));
}

// The handler table must exist before the loops below register anything on it.
TSRESULT LMultiColumnListBox::Initialize() {
    TSRESULT result = LPanel::Initialize();
    m_MultiHandlers = LNotificationHandler<LMultiColumnListBox>::Create(this);
    // Numbering starts at 1 and stops at the first missing name or a child that is not a list box.
    // Columns 1, 2 and 4 therefore give two columns.
    for (int n = 1;; ++n) {
        LListBox* column = dynamic_cast<LListBox*>(FindChild(W::Format(L"listboxNoScroll%d", n)).Get());
        if (column == nullptr)
            break;
        const RCPtr<LListBox> held(column);
        m_Columns.Append(held);
        const RCPtr<LControl> sender(column);
        AddHandlerOrThrow(&LMultiColumnListBox::OnColumnItemHoverConditionChange, sender, kItemHoverChange);
        AddHandlerOrThrow(&LMultiColumnListBox::OnColumnSelectionChange, sender, kSelectionChange);
        AddHandlerOrThrow(&LMultiColumnListBox::OnColumnItemActivated, sender, kItemActivated);
        AddHandlerOrThrow(&LMultiColumnListBox::OnColumnItemDoubleClicked, sender, kItemDoubleClicked);
        // Only the first column reports scrolling and content size, because its offset and extent
        // drive the panel.
        if (n == 1) {
            AddHandlerOrThrow(&LMultiColumnListBox::OnFirstColumnScrollOffsetChange, sender, kScrollOffsetChange);
            AddHandlerOrThrow(&LMultiColumnListBox::OnFirstColumnClientExtentChange, sender, kClientExtentChange);
        }
        // Columns are docked on axis 1, so the panel's own scrolling does not move them.
        DockVertically(*column);
    }
    // Headers are found the same way, and each left click is routed to a sort.
    for (int n = 1;; ++n) {
        LButton* header = dynamic_cast<LButton*>(FindChild(W::Format(L"buttonColumnHeader%d", n)).Get());
        if (header == nullptr)
            break;
        m_Headers.Append(RCPtr<LButton>(header));
        AddHandlerOrThrow(&LMultiColumnListBox::OnHeaderLeftClick, RCPtr<LControl>(header), kLeftClick);
        DockVertically(*header);
    }
    // With headers present, the base result is replaced: E_FAIL unless there is one header per
    // column (three columns with two headers fail). With no headers, the base result is kept.
    if (m_Headers.GetCount() > 0)
        result = m_Headers.GetCount() != m_Columns.GetCount() ? E_FAIL : S_OK;
    // Every column's first sort is ascending.
    m_SortAscending.assign(m_Columns.GetCount(), true);
    SetAutoExtent(0, 0, 0);
    // The panel scrolls in steps of one row of the first column. With rows of 18, one wheel notch
    // moves the offset by 18.
    SetItemMode(1, m_Columns.GetCount() > 0 ? GetColumn(0)->GetItemHeight() : 0);
    return result;
}

TSRESULT LMultiColumnListBox::PostInitialize() {
    // A list without columns has nothing to scroll.
    if (m_Columns.GetCount() == 0)
        return S_OK;
    // Only the first column can take focus, so keys such as selection moves reach just that one
    // column and are mirrored from there.
    for (uint32_t i = 1; i < m_Columns.GetCount(); ++i)
        GetColumn(i)->SetNotFocusable(true);
    // Setting the row step again comes first, because the scroll ranges, size limits and extent
    // below all depend on the first column.
    SetItemMode(1, GetColumn(0)->GetItemHeight());
    UpdateScrollBarRanges();
    ApplyColumnSizeLimits();
    UpdateColumnExtent();
    return S_OK;
}

// Columns are handled from last to first. Those without a declared layout, or without a live
// layout, are skipped.
TSRESULT LMultiColumnListBox::ApplyColumnSizeLimits() {
    for (uint32_t i = m_Columns.GetCount(); i-- > 0;) {
        const RCPtr<LListBox> column = GetColumn(i);
        const ConstRCPtr<LControlDescriptor>& descriptor = column->GetDescriptor();
        if (!descriptor || !descriptor->m_Layout || !column->GetLayout())
            continue;
        const LLayoutDescriptor& declared = *descriptor->m_Layout;
        SizeLimitRule minimum;
        SizeLimitRule maximum;
        // Only absolute values count as declared: a maximum width of 0 in the skin clears the
        // column's live maximum width.
        if (declared.m_XMaxSize.m_Abs == 0) {
            column->GetLayout()->GetAxisSizeLimits(0, minimum, maximum);
            maximum.m_Rel = 0;
            maximum.m_Abs = 0;
            column->SetAxisSizeLimits(0, minimum, maximum);
        }
        // The same holds for height. A missing minimum becomes one row of that column, and a
        // missing maximum is cleared.
        if (declared.m_YMinSize.m_Abs == 0 || declared.m_YMaxSize.m_Abs == 0) {
            column->GetLayout()->GetAxisSizeLimits(1, minimum, maximum);
            // At least one row high unless the skin says otherwise.
            if (declared.m_YMinSize.m_Abs == 0) {
                minimum.m_Rel = 0;
                minimum.m_Abs = column->GetItemHeight();
            }
            if (declared.m_YMaxSize.m_Abs == 0) {
                maximum.m_Rel = 0;
                maximum.m_Abs = 0;
            }
            column->SetAxisSizeLimits(1, minimum, maximum);
        }
    }
    return S_OK;
}

// Returns 1 without changes when there is no column.
TSRESULT LMultiColumnListBox::UpdateColumnExtent() {
    if (m_Columns.GetCount() == 0)
        return 1;
    const RectT<double>& last = GetColumn(m_Columns.GetCount() - 1)->GetRect();
    // Width runs to the last column's right edge: two columns of 100 at x 0 and 100 give 200.
    // Height is the first column's content height: 20 rows of 18 give 360.
    return SetClientExtent(last.m_X + last.m_Width, GetColumn(0)->GetClientExtent().m_Y);
}

// With no column, the viewport is empty.
RectT<double> LMultiColumnListBox::GetViewportRect() {
    if (m_Columns.GetCount() == 0)
        return {0, 0, 0, 0};
    const RCPtr<LListBox> first = GetColumn(0);
    const RectT<double> client = GetLookClientRect(-1);
    // The viewport starts at the first column. Its width is the panel's client width less the
    // scroll bar, never below 0 (320 - 10 = 310); its height is the first column's client height.
    return {first->GetRect().m_X, first->GetRect().m_Y, std::max(0.0, client.m_Width - GetScrollBarSizes().m_Width),
            first->GetLookClientRect(-1).m_Height};
}

TSRESULT LMultiColumnListBox::OnChildLayoutChanged(const RCPtr<LControl>& child) {
    // Only the last column's layout can change the extent, since the width runs to its right edge.
    if (m_Columns.GetCount() > 0 && child.Get() == GetColumn(m_Columns.GetCount() - 1).Get())
        UpdateColumnExtent();
    return S_OK;
}

TSRESULT LMultiColumnListBox::OnScrollOffsetChanged(const PointT<double>& oldOffset, const PointT<double>& newOffset) {
    // Keeps this control alive while the columns react to the new offset.
    const RCPtr<LControl> self = HoldControl(this);
    if (m_Columns.GetCount() > 0 && m_MultiHandlers) {
        // Mutes the first column's scroll notification while offsets are set. Otherwise
        // OnFirstColumnScrollOffsetChange would feed the column's offset back into the panel
        // mid-update.
        CAutoNotificationDisabler<LMultiColumnListBox> quiet(
            m_MultiHandlers, RCPtr<LNotificationDistributor>(GetColumn(0)), kScrollOffsetChange);
        for (uint32_t i = 0; i < m_Columns.GetCount(); ++i) {
            const RCPtr<LListBox> column = GetColumn(i);
            // Each column keeps its own horizontal offset; only the vertical one is copied.
            column->SetScrollOffset({column->GetScrollOffset().m_X, newOffset.m_Y});
        }
    }
    return LPanel::OnScrollOffsetChanged(oldOffset, newOffset);
}

int32_t LMultiColumnListBox::IndexOfColumn(const LNotificationDistributor* sender) const {
    // Searches from the last column down and stops at the first match.
    for (uint32_t i = m_Columns.GetCount(); i-- > 0;)
        if (static_cast<const LNotificationDistributor*>(m_Columns.GetAtConst(i)->Get()) == sender)
            return static_cast<int32_t>(i);
    return -1;
}

int LMultiColumnListBox::OnFirstColumnScrollOffsetChange(const RCPtr<LNotificationDistributor>&,
                                                         const ConstRCPtr<LNotification>&) {
    // The first column scrolled itself, for example to bring a selected row into view. The panel
    // takes its offset, and OnScrollOffsetChanged then moves the other columns.
    if (m_Columns.GetCount() > 0)
        SetScrollOffset(GetColumn(0)->GetScrollOffset());
    return 1;
}

int LMultiColumnListBox::OnFirstColumnClientExtentChange(const RCPtr<LNotificationDistributor>&,
                                                         const ConstRCPtr<LNotification>&) {
    if (m_Columns.GetCount() == 0)
        return 1;
    // The first column's content changed, for example when rows were added. The row step, scroll
    // ranges and extent are rebuilt from it.
    SetItemMode(1, GetColumn(0)->GetItemHeight());
    UpdateScrollBarRanges();
    UpdateColumnExtent();
    return 1;
}

int LMultiColumnListBox::OnColumnSelectionChange(const RCPtr<LNotificationDistributor>& sender,
                                                 const ConstRCPtr<LNotification>&) {
    LListBox* source = dynamic_cast<LListBox*>(sender.Get());
    // A sender that is not a list box raises nothing.
    if (source == nullptr)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    // A column's new state is copied row by row: each other column whose selected state (value 0.5
    // or more) differs from the source gets that row selected or deselected. Rows are counted by
    // the first column.
    if (IndexOfColumn(sender.Get()) >= 0) {
        const RCPtr<LListBox> first = GetColumn(0);
        const bool multiSelection = first->IsMultiSelection();
        for (uint32_t row = first->GetItemCount(); row-- > 0;) {
            const bool selected = source->GetItemValue(row) >= 0.5;
            for (uint32_t i = m_Columns.GetCount(); i-- > 0;) {
                const RCPtr<LListBox> column = GetColumn(i);
                if (column.Get() == source || (column->GetItemValue(row) >= 0.5) == selected)
                    continue;
                // Mutes just this column's selection handler, so the copy does not re-enter this
                // method.
                CAutoNotificationDisabler<LMultiColumnListBox> quiet(
                    m_MultiHandlers, RCPtr<LNotificationDistributor>(column), kSelectionChange);
                // In a single-selection list the third argument is true, which is how the
                // previously selected row is dropped in every column.
                if (selected)
                    column->SelectRange(static_cast<int32_t>(row), static_cast<int32_t>(row), !multiSelection);
                else
                    column->DeselectItem(static_cast<int32_t>(row));
            }
        }
    }
    // Raised once per change in any column, whether or not rows were copied.
    RaiseNotification(kSelectionChange, ConstRCPtr<LRefCountedObject>());
    return 1;
}

int LMultiColumnListBox::OnColumnItemHoverConditionChange(const RCPtr<LNotificationDistributor>& sender,
                                                          const ConstRCPtr<LNotification>& notification) {
    // Ignored unless the sender is a column and the payload carries item conditions.
    const int32_t source = IndexOfColumn(sender.Get());
    const LItemConditionsParam* item =
        notification ? dynamic_cast<const LItemConditionsParam*>(notification->GetPayload().Get()) : nullptr;
    if (source < 0 || item == nullptr)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    for (uint32_t i = 0; i < m_Columns.GetCount(); ++i) {
        if (static_cast<int32_t>(i) == source)
            continue;
        const RCPtr<LListBox> column = GetColumn(i);
        // The condition change seen in the source column is applied to every other column: forced
        // hover on, forced hover off, or else the same look for that item.
        if (CameOn(*item, ConditionHover)) {
            // A hover that is only forced does not echo back.
            if (item->m_PointerOver != 0)
                column->SetItemForcedHover(item->m_ItemIndex, true);
        } else if (WentOff(*item, ConditionHover)) {
            column->SetItemForcedHover(item->m_ItemIndex, false);
        } else {
            column->SelectItemLook(item->m_ItemIndex, item->m_LookIndex);
        }
    }
    return 1;
}

int LMultiColumnListBox::OnColumnItemActivated(const RCPtr<LNotificationDistributor>&,
                                               const ConstRCPtr<LNotification>&) {
    // Forwarded without a payload, so listeners learn only that a row was activated.
    RaiseNotification(kItemActivated, ConstRCPtr<LRefCountedObject>());
    return 1;
}

int LMultiColumnListBox::OnColumnItemDoubleClicked(const RCPtr<LNotificationDistributor>&,
                                                   const ConstRCPtr<LNotification>&) {
    RaiseNotification(kItemDoubleClicked, ConstRCPtr<LRefCountedObject>());
    return 1;
}

int LMultiColumnListBox::OnHeaderLeftClick(const RCPtr<LNotificationDistributor>& sender,
                                           const ConstRCPtr<LNotification>&) {
    // Only headers that have a column with the same index can sort, so a third header over two
    // columns does nothing.
    const uint32_t common = std::min(m_Columns.GetCount(), m_Headers.GetCount());
    for (uint32_t i = common; i-- > 0;) {
        if (static_cast<const LNotificationDistributor*>(m_Headers.GetAtConst(i)->Get()) == sender.Get()) {
            PerformSort(i);
            break;
        }
    }
    return 1;
}

StringT<wchar_t, char> LMultiColumnListBox::GetCellText(uint32_t column, uint32_t row) {
    // Rows are bounded by the first column's item count, whatever the asked column holds.
    if (column >= m_Columns.GetCount() || row >= GetColumn(0)->GetItemCount())
        return W();
    return GetColumn(column)->GetItemText(row);
}

TSRESULT LMultiColumnListBox::PerformSort(uint32_t sorted) {
    // Without columns there is nothing to sort.
    if (sorted >= m_Columns.GetCount())
        return m_Columns.GetCount() == 0 ? 1 : E_INVALIDARG;
    const RCPtr<LControl> self = HoldControl(this);
    const RCPtr<LListBox> first = GetColumn(0);
    // Marks are read from the first column and selection from the sorted column, both by original
    // row, before anything changes.
    const uint32_t rows = first->GetItemCount();
    std::vector<SortEntry> entries;
    std::vector<bool> marked;
    entries.reserve(rows);
    for (uint32_t row = 0; row < rows; ++row) {
        entries.push_back({row, GetCellText(sorted, row)});
        marked.push_back(first->IsItemMarked(row));
    }
    std::vector<bool> selected(rows, false);
    const Array<uint32_t>& selection = GetColumn(sorted)->GetSelectedIndices();
    for (uint32_t i = 0; i < selection.GetCount(); ++i)
        if (*selection.GetAtConst(i) < rows)
            selected[*selection.GetAtConst(i)] = true;

    // Each column's selection handler is taken off and unregistered before deselecting and
    // reselecting, so a sort raises no selection notification. If the table has no entry for a
    // column, the result is E_FAIL and the method throws. Columns already handled stay
    // unsubscribed.
    for (uint32_t i = m_Columns.GetCount(); i-- > 0;) {
        const RCPtr<LNotificationDistributor> column(GetColumn(i));
        const TSRESULT result = m_MultiHandlers->RemoveHandler(column, kSelectionChange)
                                    ? UnregisterNotification(column, kSelectionChange)
                                    : E_FAIL;
        if (result < 0)
            throw FailedResultException(MultiColumnSortFailureText(result, kRemoveHandlerLine));
    }
    for (uint32_t i = m_Columns.GetCount(); i-- > 0;)
        GetColumn(i)->DeselectAll();

    const bool ascending = m_SortAscending[sorted];
    // Sorting "Banana", "cherry", "apple" ascending gives apple, Banana, cherry; descending gives
    // the reverse.
    std::sort(entries.begin(), entries.end(), [ascending](const SortEntry& a, const SortEntry& b) {
        const int order = CompareTexts(a.m_Text, b.m_Text);
        return ascending ? order < 0 : order > 0;
    });
    // The next sort by this column runs the other way.
    m_SortAscending[sorted] = !ascending;

    // Whole text objects move, so data tagged to a row moves with it.
    for (uint32_t i = m_Columns.GetCount(); i-- > 0;) {
        const RCPtr<LListBox> column = GetColumn(i);
        // Every row's text is captured before any is written, because writing in place would
        // overwrite texts not yet moved. New row r takes the text of original row
        // entries[r].m_Row.
        std::vector<ConstRCPtr<LTaggableObject>> snapshot;
        snapshot.reserve(rows);
        for (uint32_t row = 0; row < rows; ++row)
            snapshot.push_back(column->GetItemOrEmpty(row).m_Text);
        for (uint32_t row = rows; row-- > 0;)
            column->SetItemText(row, snapshot[entries[row].m_Row]);
    }
    // The mark and selection of each row's original row are applied at its new place in every
    // column.
    for (uint32_t row = rows; row-- > 0;) {
        const uint32_t source = entries[row].m_Row;
        for (uint32_t i = m_Columns.GetCount(); i-- > 0;)
            GetColumn(i)->SetItemMarked(row, marked[source]);
        if (selected[source])
            for (uint32_t i = m_Columns.GetCount(); i-- > 0;)
                GetColumn(i)->SelectRange(static_cast<int32_t>(row), static_cast<int32_t>(row), false);
    }

    // Handlers are put back for every column; a failure throws with its own line value.
    for (uint32_t i = m_Columns.GetCount(); i-- > 0;) {
        const int result =
            m_MultiHandlers->AddHandler(&LMultiColumnListBox::OnColumnSelectionChange,
                                        RCPtr<LNotificationDistributor>(GetColumn(i)), kSelectionChange, 0);
        if (result < 0)
            throw FailedResultException(MultiColumnSortFailureText(result, kRestoreHandlerLine));
    }
    return S_OK;
}

}  // namespace TS
