/*
 * A scrolling list that keeps one record per item (text, value, marked, separator) and shows the
 * items through a small pool of row controls cloned from a "templateItem" descriptor, just enough
 * rows to fill the viewport. Scrolling moves no rows: it changes the first shown index and reloads
 * every row's contents. Selection lives in the item values, where a value of at least 0.5 means
 * selected, and SetItemValue keeps the selected count in step. Anchor and caret indices shift as
 * items come and go. Row notifications reach the list through a handler table made in Initialize.
 * Drop-down mode makes hovering select and a mouse-up activate.
 */
#include "Controls/List/ListBox.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <cwctype>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlFactory.h"
#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Exceptions/Exception.h"
#include "ObjectBase/WrapperStringable.h"
#include "Renderer/RenderingServices.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// These are the three notifications each row is subscribed to. OnChildRemoved removes these same
// three when a row goes.
const wchar_t kMouseDown[] = L"NID_MOUSE_DOWN";
const wchar_t kLeftDragChange[] = L"NID_LEFT_DRAG_CONDITION_CHANGE";
const wchar_t kHoverChange[] = L"NID_HOVER_CONDITION_CHANGE";
// AddChild and Initialize look for a child with this name and take its descriptor as the template
// for every pooled row.
const wchar_t kTemplateName[] = L"templateItem";
// This height is used until a template is measured, and again when the template measures under one
// pixel.
constexpr int32_t kDefaultItemHeight = 14;
// "ITEM.n" numbers above this are no item of a skin's list.
constexpr long long kMaxStringTableItem = 65535;

// HandleKey compares these against LKeyParam::m_KeyCode. The shifted up and down codes are handled
// exactly like the plain ones.
constexpr int32_t kKeyUp = 0x20260000;
constexpr int32_t kKeyShiftUp = 0x22260000;
constexpr int32_t kKeyDown = 0x20280000;
constexpr int32_t kKeyShiftDown = 0x22280000;
constexpr int32_t kKeyLeft = 0x20250000;
constexpr int32_t kKeyRight = 0x20270000;
constexpr int32_t kKeyPageUp = 0x20210000;
constexpr int32_t kKeyPageDown = 0x20220000;
constexpr int32_t kKeyHome = 0x20240000;
constexpr int32_t kKeyEnd = 0x20230000;
constexpr int32_t kKeyEnter = 0x200D0000;

// FlagScope sets the flag for the length of a scope and restores the value it held before. A
// SetItemCount nested inside the bulk scope of LoadItemsFromStringTable therefore leaves
// m_BulkUpdate true until the outer scope ends.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : m_Flag(flag), m_Previous(flag) { m_Flag = true; }
    ~FlagScope() { m_Flag = m_Previous; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_Flag;
    bool m_Previous;
};

// This is the lower edge of a control's rect; a rect at y 40 with height 20 gives 60.
double Bottom(const LControl& control) {
    return control.GetRect().m_Y + control.GetRect().m_Height;
}

// Strings sharing one buffer match at once. Otherwise the comparison uses operator== when case
// matters, or _wcsicmp when it does not.
bool SameText(const W& a, const W& b, bool caseSensitive) {
    if (a.GetData() == b.GetData())
        return true;
    return caseSensitive ? a == b : _wcsicmp(a.GetData(), b.GetData()) == 0;
}

// The number of "ITEM.n", or -1 when the identifier names no item a list can hold.
long long StringTableItemNumber(const W& identifier) {
    static const wchar_t prefix[] = L"ITEM.";
    const size_t prefixLength = sizeof prefix / sizeof prefix[0] - 1;
    if (std::wcsncmp(identifier.GetData(), prefix, prefixLength) != 0)
        return -1;
    // A non-number reads as 0.
    const long long n = std::wcstoll(identifier.GetData() + prefixLength, nullptr, 10);
    return n < 0 || n > kMaxStringTableItem ? -1 : n;
}

}  // namespace

// This builds the text of the exception that SubscribeItemControl throws when a row's handler
// cannot be registered.
std::string ListBoxRegistrationFailureText(TSRESULT result) {
    return ExceptionText("Failed Result", {ResultCodeToString(result)}, "TS::LListBox::Initialize", "Controls\\ListBox",
                         __LINE__);
}

// The list starts with no anchor or caret (-1), the default row height until a template is
// measured, and a drag threshold of 1 that each new row receives.
LListBox::LListBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LScrollView(parent, name),
      m_TemplateTextlessWidth(0),
      m_WidestItemWidth(0),
      m_AnchorIndex(-1),
      m_CaretIndex(-1),
      m_MultiSelection(false),
      m_DropDownMode(false),
      m_ItemHeight(kDefaultItemHeight),
      m_SelectedCount(0),
      m_ItemDragThreshold(1),
      m_FirstShownIndex(0),
      m_Filling(false),
      m_ApplyingDescriptor(false),
      m_TemplateMeasured(false),
      m_BulkUpdate(false) {}

LListBox::~LListBox() {
    m_SelectedIndices.SetCount(0);
    m_ItemControlPositions.SetCount(0);
    m_Items.clear();
    m_TemplateDescriptor = RCPtr<LControlDescriptor>();
    m_ListHandlers = RCPtr<LNotificationHandler<LListBox>>();
}

// --- storage

uint32_t LListBox::GetItemCount() const {
    return static_cast<uint32_t>(m_Items.size());
}

// GetItem does no bounds check. The callers in this file first compare the index with GetItemCount
// or loop inside it.
LListBox::ItemRecord& LListBox::GetItem(uint32_t index) {
    return m_Items[index];
}

// These three are bare storage steps. The selected count, the anchor and caret, and the rows are
// kept up by InsertItemAt and RemoveItemAt, which is why RemoveItemAt deselects before calling
// RemoveItem.
TSRESULT LListBox::InsertItem(uint32_t index) {
    m_Items.insert(m_Items.begin() + index, ItemRecord());
    return S_OK;
}

TSRESULT LListBox::RemoveItem(uint32_t index) {
    m_Items.erase(m_Items.begin() + index);
    return S_OK;
}

TSRESULT LListBox::SwapItems(uint32_t a, uint32_t b) {
    std::swap(m_Items[a], m_Items[b]);
    return S_OK;
}

// By default every item can be selected. The arrow keys, ActivateItem and drop-down dragging all
// skip an item for which this returns false.
bool LListBox::IsItemSelectable(int32_t) {
    return true;
}

// These are hooks with an empty default, called before NID_SELECTION_CHANGE and NID_ITEM_ACTIVATED
// are raised.
void LListBox::OnSelectionChanged() {}

void LListBox::OnItemActivated() {}

// For example, 8 items of 20 pixels give 160.
int32_t LListBox::GetContentHeight() {
    return static_cast<int32_t>(GetItemCount()) * m_ItemHeight;
}

// An index past the end reads a shared default-constructed record, so readers such as GetItemValue
// and IsItemMarked need no range check of their own.
const LListBox::ItemRecord& LListBox::GetItemOrEmpty(uint32_t index) {
    static const ItemRecord empty;
    return index < GetItemCount() ? GetItem(index) : empty;
}

StringT<wchar_t, char> LListBox::GetItemText(uint32_t index) {
    const ItemRecord& record = GetItemOrEmpty(index);
    return record.m_Text ? record.m_Text->ToString() : W();
}

// --- items

int32_t LListBox::SetItemCount(uint32_t count) {
    uint32_t present = GetItemCount();
    if (count == present)
        return static_cast<int32_t>(count);
    {
        FlagScope bulk(m_BulkUpdate);
        while (present < count && InsertItemAt(present, ConstRCPtr<LTaggableObject>()) >= 0)
            ++present;
        while (present > count && RemoveItemAt(present - 1) >= 0)
            --present;
    }
    UpdateExtentAndItemWidths();
    ClampScrollToItems();
    RecomputeWidestItemWidth();
    if (m_DropDownMode)
        SetContentHeight(GetContentHeight());
    present = GetItemCount();
    return present == count ? static_cast<int32_t>(count) : -static_cast<int32_t>(present);
}

// An end before the index stays put. An end at or after an insert moves up by one. An end on a
// removed item becomes -1, and one after it moves down. With anchor 4: inserting at 2 gives 5,
// removing 4 gives -1, and removing 2 gives 3.
void LListBox::ShiftSelectionEnds(uint32_t index, bool inserted) {
    const int32_t at = static_cast<int32_t>(index);
    for (int32_t* end : {&m_AnchorIndex, &m_CaretIndex}) {
        if (*end < 0 || *end < at)
            continue;
        if (inserted)
            ++*end;
        else
            *end = *end == at ? -1 : *end - 1;
    }
}

// Index equal to the count appends, and a larger index gives E_INVALIDARG. The widest width can
// only grow here. On success the index is returned.
int32_t LListBox::InsertItemAt(uint32_t index, const ConstRCPtr<LTaggableObject>& text) {
    if (index > GetItemCount())
        return E_INVALIDARG;
    const TSRESULT inserted = InsertItem(index);
    if (inserted < 0)
        return inserted;
    GetItem(index).m_Text = text;
    ShiftSelectionEnds(index, true);
    // New rows may be needed first. The rows from the index on are then reloaded, because every
    // later item moved down one slot.
    FillViewWithItemControls();
    UpdateItemControlsFrom(static_cast<int32_t>(index));
    UpdateExtentAndItemWidths();
    const int32_t width = MeasureItemWidth(static_cast<int32_t>(index));
    if (width > m_WidestItemWidth)
        SetWidestItemWidth(width);
    if (m_DropDownMode)
        SetContentHeight(GetContentHeight());
    return static_cast<int32_t>(index);
}

int32_t LListBox::RemoveItemAt(uint32_t index) {
    if (index >= GetItemCount())
        return E_INVALIDARG;
    // The width is measured before removal, because MeasureItemWidth needs the item to still
    // exist.
    const int32_t width = MeasureItemWidth(static_cast<int32_t>(index));
    // Deselecting first keeps m_SelectedCount right and raises NID_SELECTION_CHANGE if the item
    // was selected.
    DeselectItem(static_cast<int32_t>(index));
    const TSRESULT removed = RemoveItem(index);
    if (removed < 0)
        return removed;
    ShiftSelectionEnds(index, false);
    const int32_t count = static_cast<int32_t>(GetItemCount());
    // If either end is left pointing past the new end, both are dropped together.
    if (m_AnchorIndex >= count || m_CaretIndex >= count)
        m_AnchorIndex = m_CaretIndex = -1;
    FillViewWithItemControls();
    UpdateItemControlsFrom(static_cast<int32_t>(index));
    // The extent shrinks with the content, so the view cannot stay past the last item.
    UpdateExtentAndItemWidths();
    ClampScrollToItems();
    // A full re-measure happens only when the removed item may have been the widest one.
    if (width == m_WidestItemWidth)
        RecomputeWidestItemWidth();
    if (m_DropDownMode)
        SetContentHeight(GetContentHeight());
    return count;
}

// Suppose the viewport is 100 and rows are 20: then 5 rows are visible. With 5 items left, the
// last allowed first index is 0, so a view that starts at item 3 scrolls back to offset 0. This is
// skipped during a bulk update, and SetItemCount calls it afterward.
void LListBox::ClampScrollToItems() {
    if (m_BulkUpdate || !m_TemplateDescriptor || m_ItemHeight <= 0)
        return;
    const int32_t visible = static_cast<int32_t>(GetViewportRect().m_Height / m_ItemHeight);
    const int32_t lastFirst = std::max(0, static_cast<int32_t>(GetItemCount()) - visible);
    if (m_FirstShownIndex > lastFirst)
        SetScrollOffset({GetScrollOffset().m_X, static_cast<double>(lastFirst) * m_ItemHeight});
}

TSRESULT LListBox::RemoveAllItems() {
    bool failed = false;
    // Removing from the end keeps the lower indices still valid. Removal stops at the first
    // failure, and the result is E_FAIL.
    for (uint32_t i = GetItemCount(); i-- > 0;) {
        if (RemoveItemAt(i) < 0) {
            failed = true;
            break;
        }
    }
    m_AnchorIndex = m_CaretIndex = -1;
    return failed ? E_FAIL : S_OK;
}

// An index out of range returns 1. If the old text was the widest, every item is re-measured,
// since the new text may be narrower. Otherwise the widest width can only grow.
TSRESULT LListBox::SetItemText(uint32_t index, const ConstRCPtr<LTaggableObject>& text) {
    if (index >= GetItemCount())
        return 1;
    const int32_t oldWidth = MeasureItemWidth(static_cast<int32_t>(index));
    GetItem(index).m_Text = text;
    RefreshItemText(index);
    if (oldWidth == m_WidestItemWidth) {
        RecomputeWidestItemWidth();
    } else {
        const int32_t width = MeasureItemWidth(static_cast<int32_t>(index));
        if (width > m_WidestItemWidth)
            SetWidestItemWidth(width);
    }
    return S_OK;
}

TSRESULT LListBox::SetItem(uint32_t index, const ConstRCPtr<LTaggableObject>& text, double value, bool marked,
                           bool separator) {
    if (index >= GetItemCount())
        return 1;
    // Through SetItemValue, so that the selected count stays right.
    SetItemValue(index, value);
    ItemRecord& record = GetItem(index);
    record.m_Text = text;
    record.m_Marked = marked ? 1 : 0;
    record.m_Separator = separator ? 1 : 0;
    RefreshItemText(index);
    return S_OK;
}

bool LListBox::SetItemMarked(uint32_t index, bool marked) {
    if (index >= GetItemCount())
        return false;
    GetItem(index).m_Marked = marked ? 1 : 0;
    UpdateItemControl(static_cast<int32_t>(index));
    return true;
}

bool LListBox::SetItemSeparator(uint32_t index, bool separator) {
    if (index >= GetItemCount())
        return false;
    GetItem(index).m_Separator = separator ? 1 : 0;
    UpdateItemControl(static_cast<int32_t>(index));
    return true;
}

bool LListBox::IsItemMarked(uint32_t index) {
    return GetItemOrEmpty(index).m_Marked != 0;
}

// An item counts as selected when its value is at least 0.5, and the count changes only when a
// value crosses that line: 0.4 to 0.6 adds one, while 0.7 to 0.9 changes nothing. No notification
// is raised here.
TSRESULT LListBox::SetItemValue(uint32_t index, double value) {
    if (index >= GetItemCount())
        return 1;
    ItemRecord& record = GetItem(index);
    const bool was = record.m_Value >= 0.5;
    const bool is = value >= 0.5;
    if (was != is)
        m_SelectedCount += is ? 1 : -1;
    record.m_Value = value;
    UpdateItemControl(static_cast<int32_t>(index));
    return S_OK;
}

double LListBox::GetItemValue(uint32_t index) {
    return GetItemOrEmpty(index).m_Value;
}

// This replaces all items with the table's "ITEM.n" entries, each placed at index n. Gaps become
// items with empty text, and a repeated n keeps the entry read last. For example, ITEM.0 and
// ITEM.2 give three items, with item 1 empty.
TSRESULT LListBox::LoadItemsFromStringTable(const RCPtr<LStringTable>& table) {
    if (!table)
        return E_INVALIDARG;
    RemoveAllItems();
    Array<LStringTable::Entry> entries;
    table->GetAllEntries(entries);
    std::vector<W> texts;
    for (uint32_t i = 0; i < entries.GetCount(); ++i) {
        const LStringTable::Entry& entry = *entries.GetAtConst(i);
        const long long n = StringTableItemNumber(entry.m_Key);
        if (n < 0)
            continue;
        if (texts.size() < static_cast<size_t>(n) + 1)
            texts.resize(static_cast<size_t>(n) + 1);
        texts[static_cast<size_t>(n)] = entry.m_Value;
    }
    {
        FlagScope bulk(m_BulkUpdate);
        SetItemCount(static_cast<uint32_t>(texts.size()));
        for (uint32_t i = 0; i < texts.size(); ++i)
            SetItemText(i, LStringWrapper::CreateAsTaggable(texts[i]));
    }
    UpdateExtentAndItemWidths();
    RecomputeWidestItemWidth();
    if (m_DropDownMode)
        SetContentHeight(GetContentHeight());
    return S_OK;
}

// --- the pool of rows

RCPtr<LControl> LListBox::GetItemControl(uint32_t slot) const {
    if (slot >= m_ItemControlPositions.GetCount())
        return RCPtr<LControl>();
    const uint32_t position = *m_ItemControlPositions.GetAtConst(slot);
    const RCPtrArray<LControl>& children = GetChildren();
    return position < children.GetCount() ? *children.GetAtConst(position) : RCPtr<LControl>();
}

// The slot is the index minus the first shown index; with item 3 shown first, item 6 sits in slot
// 3. An item outside the pool gives -1.
int32_t LListBox::GetItemControlSlot(int32_t index) const {
    const int32_t slot = index - m_FirstShownIndex;
    return slot >= 0 && static_cast<uint32_t>(slot) < GetItemControlCount() ? slot : -1;
}

// This returns the item index the row shows, not its slot, or -1 for a control outside the pool.
int32_t LListBox::IndexOfItemControl(const LControl* control) const {
    for (uint32_t slot = 0; control != nullptr && slot < GetItemControlCount(); ++slot)
        if (GetItemControl(slot).Get() == control)
            return m_FirstShownIndex + static_cast<int32_t>(slot);
    return -1;
}

// All three registrations are attempted, and any negative result throws.
void LListBox::SubscribeItemControl(const RCPtr<LControl>& control) {
    const RCPtr<LNotificationDistributor> sender(control);
    const int results[] = {
        m_ListHandlers->AddHandler(&LListBox::OnItemMouseDown, sender, kMouseDown, 0),
        m_ListHandlers->AddHandler(&LListBox::OnItemLeftDragChange, sender, kLeftDragChange, 0),
        m_ListHandlers->AddHandler(&LListBox::OnItemHoverChange, sender, kHoverChange, 0),
    };
    for (int result : results)
        if (result < 0)
            throw FailedResultException(ListBoxRegistrationFailureText(result));
}

// AddItemControl clones the template's layout. The first row is pinned to the client top, and each
// later row is placed directly below the previous row by name, with relative 1, which chains the
// pool down the view. The rows are named "ItemControl1", "ItemControl2" and so on. A failed
// creation, including one that throws, gives E_FAIL. The new row is then loaded with the item at
// the first shown index plus its slot.
TSRESULT LListBox::AddItemControl() {
    LControlFactory* factory = LControlFactory::GetApplicationFactory();
    if (!m_TemplateDescriptor || factory == nullptr || !m_ListHandlers)
        return E_FAIL;
    const RCPtr<LLayoutDescriptor> layout = m_TemplateDescriptor->m_Layout
                                                ? m_TemplateDescriptor->m_Layout->Clone()
                                                : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    // Docked, so that scrolling re-fills the rows instead of moving them.
    layout->m_YIsDocked = true;
    layout->m_YPlacementAnchor = 0;
    layout->m_YPositionAbs = 0;
    layout->m_TextOverflowXType = TextOverflowClip;
    const uint32_t pool = GetItemControlCount();
    if (pool == 0) {
        layout->m_YPositionToControl = PositionClient;
        layout->m_YPositionControlName = W();
        layout->m_YPositionRel = 0;
    } else {
        layout->m_YPositionToControl = PositionControl;
        layout->m_YPositionControlName = GetItemControl(pool - 1)->GetName();
        layout->m_YPositionRel = 1;
    }
    RCPtr<LControlDescriptor> descriptor;
    factory->CloneControlDescriptor(descriptor, ConstRCPtr<LControlDescriptor>(m_TemplateDescriptor), layout,
                                    W::Format(L"ItemControl%d", static_cast<int>(pool + 1)));
    RCPtr<LControl> control;
    try {
        factory->CreateControl(control, ConstRCPtr<LControlDescriptor>(descriptor), RCPtr<LControl>(this));
    } catch (...) {
        control = RCPtr<LControl>();
    }
    if (!control)
        return E_FAIL;
    const int32_t position = IndexOfChild(control.Get(), OrderRaw);
    if (position < 0)
        return E_FAIL;
    SubscribeItemControl(control);
    control->SetUseParentToolTip(true);
    control->SetDragThreshold(m_ItemDragThreshold);
    m_ItemControlPositions.Append(static_cast<uint32_t>(position));
    UpdateItemControl(m_FirstShownIndex + static_cast<int32_t>(GetItemControlCount()) - 1);
    return S_OK;
}

// This is the client bottom plus the vertical scroll. A client at y 0 and 100 high, scrolled by
// 60, gives 160.
double LListBox::VisibleBottom() const {
    const RectT<double> client = GetLookClientRect(-1);
    return client.m_Y + client.m_Height + GetScrollOffset().m_Y;
}

// FillViewWithItemControls returns early while already filling or while a descriptor is being
// applied. It returns 1 until a template is measured. Rows are added until the last one reaches
// the visible bottom. With a client at y 0 that is 100 high and no scroll, 20-pixel rows end at 20
// through 100, and the fifth row stops the loop. HoldControl keeps the list alive while rows are
// created.
TSRESULT LListBox::FillViewWithItemControls() {
    if (m_Filling || m_ApplyingDescriptor)
        return S_OK;
    if (!m_TemplateDescriptor || !m_TemplateMeasured)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    FlagScope filling(m_Filling);
    for (;;) {
        const uint32_t pool = GetItemControlCount();
        const RCPtr<LControl> last = pool > 0 ? GetItemControl(pool - 1) : RCPtr<LControl>();
        const double bottom = last ? Bottom(*last) : 0;
        if (!(bottom < VisibleBottom()))
            break;
        if (AddItemControl() < 0)
            break;
        // A row without height would never fill the view.
        const RCPtr<LControl> added = GetItemControl(GetItemControlCount() - 1);
        if (!added || !(Bottom(*added) > bottom))
            break;
    }
    return S_OK;
}

// A slot past the last item gets the empty record and is disabled. Marked rows re-pick their look
// only when the mark actually changes.
TSRESULT LListBox::UpdateItemControl(int32_t index) {
    const int32_t slot = index - m_FirstShownIndex;
    if (slot < 0 || static_cast<uint32_t>(slot) >= GetItemControlCount())
        return 1;
    const RCPtr<LControl> control = GetItemControl(static_cast<uint32_t>(slot));
    if (!control)
        return 1;
    const bool present = index >= 0 && static_cast<uint32_t>(index) < GetItemCount();
    // Asking for index GetItemCount() on purpose yields the shared empty record.
    const ItemRecord& record = GetItemOrEmpty(present ? static_cast<uint32_t>(index) : GetItemCount());
    // A separator row shows no text whatever the item holds.
    const W text = record.m_Text && record.m_Separator == 0 ? record.m_Text->ToString() : W();
    control->SetText(text);
    control->SetValue(record.m_Value);
    LListBoxItem* row = dynamic_cast<LListBoxItem*>(control.Get());
    if (row != nullptr && row->IsMarked() != (record.m_Marked != 0)) {
        row->SetMarked(record.m_Marked != 0);
        row->RefreshLook();
    }
    control->SetEnabled(present);
    if (row != nullptr)
        row->SetSeparator(record.m_Separator != 0);
    return S_OK;
}

// Rows are reloaded from the given index, or from the first shown item if that is later, to the
// end of the pool.
TSRESULT LListBox::UpdateItemControlsFrom(int32_t index) {
    const int32_t end = m_FirstShownIndex + static_cast<int32_t>(GetItemControlCount());
    for (int32_t i = std::max(index, m_FirstShownIndex); i < end; ++i)
        if (UpdateItemControl(i) < 0)
            break;
    return S_OK;
}

TSRESULT LListBox::RefreshItemText(uint32_t index) {
    if (GetItemControlSlot(static_cast<int32_t>(index)) >= 0)
        UpdateItemControl(static_cast<int32_t>(index));
    if (m_DropDownMode)
        SetContentHeight(GetContentHeight());
    return S_OK;
}

// ApplyItemTemplate lifts the list's minimum width while it measures. The template's width with
// empty text becomes the per-item overhead, and its height with a probe text becomes the row
// height; the template's own text is then put back. An expanding template without a minimum width
// gets the list's starting width as its minimum. The horizontal size is then taken from the list's
// own descriptor when it has one, and setting m_TemplateMeasured is what lets
// FillViewWithItemControls add rows.
TSRESULT LListBox::ApplyItemTemplate(const RCPtr<LControl>& templateControl) {
    if (!templateControl || !GetLayout())
        return E_INVALIDARG;
    const int32_t w0 = static_cast<int32_t>(GetRect().m_Width);
    SizeLimitRule minimum;
    SizeLimitRule maximum;
    GetLayout()->GetAxisSizeLimits(0, minimum, maximum);
    SetAxisSizeLimits(0, SizeLimitRule(), maximum);
    SetContentWidth(static_cast<int32_t>(GetRect().m_Width - GetViewportRect().m_Width));

    const W kept = templateControl->GetText();
    templateControl->SetText(W());
    m_TemplateTextlessWidth = static_cast<int32_t>(std::round(templateControl->GetRect().m_Width));
    templateControl->SetText(W(L"{WXyg|}"));
    m_ItemHeight = static_cast<int32_t>(std::round(templateControl->GetRect().m_Height));
    if (m_ItemHeight < 1)
        m_ItemHeight = kDefaultItemHeight;
    templateControl->SetText(kept);

    if (m_TemplateDescriptor && m_TemplateDescriptor->m_Layout &&
        m_TemplateDescriptor->m_Layout->m_TextOverflowXType == TextOverflowExpand && minimum.m_Abs == 0)
        minimum.m_Abs = w0;
    SetAxisSizeLimits(0, minimum, maximum);
    PositionRule position;
    SizeRule size;
    GetLayout()->GetAxisRules(0, position, size);
    if (GetDescriptor() && GetDescriptor()->m_Layout) {
        PositionRule declaredPosition;
        GetDescriptor()->m_Layout->GetAxisRules(0, declaredPosition, size);
    }
    SetAxisPlacement(0, position, size);
    if (m_DropDownMode)
        SetContentHeight(m_ItemHeight * std::max<int32_t>(1, static_cast<int32_t>(GetItemCount())));
    m_TemplateMeasured = true;
    return S_OK;
}

// --- widths and heights

int32_t LListBox::MeasureItemWidth(int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= GetItemCount() || GetItemControlCount() == 0)
        return 0;
    const RCPtr<LControl> row = GetItemControl(0);
    IRenderingServices* services = GetRenderingServices();
    const RCPtr<LRenderer> renderer = services != nullptr ? services->GetMeasurementRenderer() : RCPtr<LRenderer>();
    float text = 0;
    if (row && renderer && row->GetFontTextRef())
        text =
            renderer->MeasureText(GetItemText(static_cast<uint32_t>(index)), row->GetFontTextRef()->GetFont()).m_Width;
    return static_cast<int32_t>(text + 0.5f + static_cast<float>(m_TemplateTextlessWidth));
}

// With no template, or one sized to itself, the extent width is the widest item, and every row is
// set to that width and centred. Otherwise the extent width is 0 and rows keep their own sizing.
// The extent height is always the content height.
TSRESULT LListBox::UpdateExtentAndItemWidths() {
    if (m_BulkUpdate)
        return 1;
    const bool fromWidest = !m_TemplateDescriptor || !m_TemplateDescriptor->m_Layout ||
                            m_TemplateDescriptor->m_Layout->m_XSizeToControl == SizeSelf;
    const int32_t width = fromWidest ? m_WidestItemWidth : 0;
    const TSRESULT result = SetClientExtent(width, GetContentHeight());
    if (fromWidest) {
        for (uint32_t slot = 0; slot < GetItemControlCount(); ++slot) {
            const RCPtr<LControl> row = GetItemControl(slot);
            if (!row || !row->GetLayout())
                continue;
            PositionRule position;
            SizeRule size;
            row->GetLayout()->GetAxisRules(0, position, size);
            position.m_Anchor = 0.5f;
            position.m_Reference = PositionClient;
            position.m_ControlName = W();
            position.m_Rel = 0.5f;
            position.m_Abs = 0;
            size = SizeRule();
            size.m_Reference = SizeSelf;
            size.m_Abs = width;
            row->SetAxisPlacement(0, position, size);
        }
    }
    return result;
}

// This returns 1 during a bulk update or when the width is unchanged. For a template whose text
// expands, the list's own width is set to the scroll bar width plus the widest item.
TSRESULT LListBox::SetWidestItemWidth(int32_t width) {
    if (m_BulkUpdate || width == m_WidestItemWidth)
        return 1;
    m_WidestItemWidth = width;
    UpdateExtentAndItemWidths();
    if (m_TemplateDescriptor && m_TemplateDescriptor->m_Layout &&
        m_TemplateDescriptor->m_Layout->m_TextOverflowXType == TextOverflowExpand)
        SetContentWidth(static_cast<int32_t>(GetScrollBarSizes().m_Width) + width);
    return S_OK;
}

TSRESULT LListBox::RecomputeWidestItemWidth() {
    // Done once at the end of a bulk update.
    if (m_BulkUpdate)
        return 1;
    int32_t widest = 0;
    for (uint32_t i = 0; i < GetItemCount(); ++i)
        widest = std::max(widest, MeasureItemWidth(static_cast<int32_t>(i)));
    return SetWidestItemWidth(widest);
}

// The list's width becomes its frame plus the content. A rect 200 wide with a client 184 wide has
// a frame of 16, so content 150 gives 166.
TSRESULT LListBox::SetContentWidth(int32_t width) {
    if (!GetLayout())
        return E_FAIL;
    PositionRule position;
    SizeRule size;
    GetLayout()->GetAxisRules(0, position, size);
    size = SizeRule();
    size.m_Reference = SizeSelf;
    size.m_Abs = std::round(GetRect().m_Width - GetLookClientRect(-1).m_Width + width);
    SetAxisPlacement(0, position, size);
    return S_OK;
}

// This works like SetContentWidth on the vertical axis. Drop-down mode uses it so the list is tall
// enough to show every item.
TSRESULT LListBox::SetContentHeight(int32_t height) {
    if (m_BulkUpdate)
        return 1;
    if (!GetLayout())
        return E_FAIL;
    PositionRule position;
    SizeRule size;
    GetLayout()->GetAxisRules(1, position, size);
    size = SizeRule();
    size.m_Reference = SizeSelf;
    size.m_Abs = std::round(GetRect().m_Height - GetLookClientRect(-1).m_Height + height);
    SetAxisPlacement(1, position, size);
    return S_OK;
}

// Limits are rounded down to whole rows above the frame, with at least one row. With a frame of 4
// and rows of 20, a limit of 95 becomes 4 + 20 × floor(91/20) = 84. The size rule divides its
// whole value: 95 gives 4 + 20 × 4 = 84. Limits of 0 or at most the frame are left unchanged.
TSRESULT LListBox::SnapHeightToRows() {
    if (!GetLayout() || m_ItemHeight <= 0)
        return E_FAIL;
    const double frame = std::trunc(GetRect().m_Height - GetLookClientRect(-1).m_Height);
    const double row = m_ItemHeight;
    auto snapped = [&](double value) { return std::max(frame + row, frame + row * std::floor((value - frame) / row)); };
    SizeLimitRule minimum;
    SizeLimitRule maximum;
    GetLayout()->GetAxisSizeLimits(1, minimum, maximum);
    if (minimum.m_Abs > frame)
        minimum.m_Abs = snapped(minimum.m_Abs);
    if (maximum.m_Abs > frame)
        maximum.m_Abs = snapped(maximum.m_Abs);
    if (minimum.m_Abs > 0 || maximum.m_Abs > 0)
        SetAxisSizeLimits(1, minimum, maximum);
    PositionRule position;
    SizeRule size;
    GetLayout()->GetAxisRules(1, position, size);
    if (size.m_Abs > 0) {
        size.m_Abs = std::max(frame + row, frame + row * std::floor(size.m_Abs / row));
        SetAxisPlacement(1, position, size);
    }
    return S_OK;
}

// --- selection

int32_t LListBox::SelectRange(int32_t first, int32_t last, bool exclusive) {
    const int32_t count = static_cast<int32_t>(GetItemCount());
    if (last < 0)
        last = first;
    if (first < 0 || first >= count)
        return E_INVALIDARG;
    last = std::min(last, count - 1);
    if (first == last && GetItemValue(static_cast<uint32_t>(first)) >= 0.5 && (!exclusive || m_SelectedCount == 1)) {
        EnsureItemVisible(first);
        return first;
    }
    const RCPtr<LControl> self = HoldControl(this);
    m_AnchorIndex = first;
    m_CaretIndex = last;
    bool changed = false;
    if (exclusive) {
        const int32_t low = std::min(first, last);
        const int32_t high = std::max(first, last);
        for (int32_t i = count; i-- > 0;) {
            const bool inside = i >= low && i <= high;
            const bool selected = GetItemValue(static_cast<uint32_t>(i)) >= 0.5;
            if (inside != selected) {
                SetItemValue(static_cast<uint32_t>(i), inside ? 1.0 : 0.0);
                changed = true;
            }
        }
    } else {
        const int32_t step = last >= first ? 1 : -1;
        for (int32_t i = first;; i += step) {
            if (GetItemValue(static_cast<uint32_t>(i)) < 0.5) {
                SetItemValue(static_cast<uint32_t>(i), 1.0);
                changed = true;
            }
            if (i == last)
                break;
        }
    }
    EnsureItemVisible(m_CaretIndex);
    if (changed)
        NotifySelectionChanged();
    return first;
}

// This returns 1 when the item is not selected. The caret and anchor move to a selected neighbour,
// the next one first. With 3, 4 and 5 selected and the caret on 4, deselecting 4 moves the caret
// to 5. With nothing left selected, both become -1.
TSRESULT LListBox::DeselectItem(int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= GetItemCount() || GetItemValue(static_cast<uint32_t>(index)) < 0.5)
        return 1;
    SetItemValue(static_cast<uint32_t>(index), 0.0);
    auto selected = [this](int32_t i) { return i >= 0 && GetItemValue(static_cast<uint32_t>(i)) >= 0.5; };
    if (m_SelectedCount > 0) {
        if (m_CaretIndex == index) {
            const bool together = m_AnchorIndex == m_CaretIndex;
            if (selected(index + 1))
                m_CaretIndex = index + 1;
            else if (selected(index - 1))
                m_CaretIndex = index - 1;
            else
                m_CaretIndex = m_AnchorIndex;
            if (together)
                m_AnchorIndex = m_CaretIndex;
        }
        if (m_AnchorIndex == index) {
            if (selected(index + 1))
                m_AnchorIndex = index + 1;
            else if (selected(index - 1))
                m_AnchorIndex = index - 1;
            else
                m_AnchorIndex = -1;
        }
    } else {
        m_AnchorIndex = m_CaretIndex = -1;
    }
    NotifySelectionChanged();
    return S_OK;
}

// This raises one notification at most, and returns 1 when nothing was selected. The anchor and
// caret are left as they were.
TSRESULT LListBox::DeselectAll() {
    bool changed = false;
    for (uint32_t i = GetItemCount(); i-- > 0;) {
        if (GetItemValue(i) >= 0.5) {
            SetItemValue(i, 0.0);
            changed = true;
        }
    }
    if (changed)
        NotifySelectionChanged();
    return changed ? S_OK : 1;
}

// HoldControl keeps the list alive while hooks and listeners run. In drop-down mode the hook still
// runs, but no notification is raised.
void LListBox::NotifySelectionChanged() {
    const RCPtr<LControl> self = HoldControl(this);
    OnSelectionChanged();
    if (!m_DropDownMode)
        RaiseNotification(L"NID_SELECTION_CHANGE", ConstRCPtr<LRefCountedObject>());
}

// The list is rebuilt on each call, so a returned reference is valid only until the next call.
const Array<uint32_t>& LListBox::GetSelectedIndices() {
    m_SelectedIndices.SetCount(0);
    for (uint32_t i = 0; i < GetItemCount(); ++i)
        if (GetItemValue(i) >= 0.5)
            m_SelectedIndices.Append(i);
    return m_SelectedIndices;
}

// The search runs from the last item to the first, so among duplicates the highest index wins.
int32_t LListBox::FindItemByText(const StringT<wchar_t, char>& text, bool caseSensitive) {
    for (uint32_t i = GetItemCount(); i-- > 0;) {
        const ItemRecord& record = GetItem(i);
        if (record.m_Text && SameText(record.m_Text->ToString(), text, caseSensitive))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// The search starts just after start and wraps around. With 5 items and start 3 it tries 4, 0, 1,
// 2 and 3. An empty list never enters the loop, so there is no modulo by zero.
int32_t LListBox::SelectItemByText(const StringT<wchar_t, char>& text, int32_t start, bool caseSensitive) {
    const int32_t count = static_cast<int32_t>(GetItemCount());
    if (start >= count || start < -1)
        start = -1;
    for (int32_t k = 1; k <= count; ++k) {
        const int32_t i = (start + k) % count;
        const ItemRecord& record = GetItem(static_cast<uint32_t>(i));
        if (record.m_Text && SameText(record.m_Text->ToString(), text, caseSensitive))
            return SelectRange(i, i, true);
    }
    return -1;
}

// EnsureItemVisible counts the rows that end at or above the visible bottom to find the last fully
// shown item, then scrolls only when the index is outside that range. With the first item at 0, a
// visible bottom of 100 and 20-pixel rows, the last is 4. Index 7 then gives top 7 - 5 + 1 = 3,
// which is offset 60.
TSRESULT LListBox::EnsureItemVisible(int32_t index) {
    const int32_t count = static_cast<int32_t>(GetItemCount());
    if (index < 0 || index >= count)
        return E_INVALIDARG;
    const double bottom = VisibleBottom();
    int32_t last = m_FirstShownIndex;
    const RCPtr<LControl> first = GetItemControl(0);
    if (first && bottom > Bottom(*first)) {
        for (uint32_t slot = 1; slot < GetItemControlCount(); ++slot) {
            const RCPtr<LControl> row = GetItemControl(slot);
            if (!row)
                break;
            const double edge = Bottom(*row);
            if (edge <= bottom)
                ++last;
            if (edge >= bottom)
                break;
        }
    }
    if (index < m_FirstShownIndex || index > last) {
        const int32_t rows = last - m_FirstShownIndex + 1;
        int32_t top = index < m_FirstShownIndex ? index : index - rows + 1;
        if (count - top + 1 < rows)
            top = count - rows + 1;
        top = std::max(0, top);
        SetScrollOffset({GetScrollOffset().m_X, static_cast<double>(top) * m_ItemHeight});
    }
    return S_OK;
}

// In drop-down mode activating also hides the list. NID_ITEM_ACTIVATED is raised only when the
// list has a parent.
void LListBox::ActivateItem(int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= GetItemCount() || !IsItemSelectable(index))
        return;
    const RCPtr<LControl> self = HoldControl(this);
    OnItemActivated();
    if (m_DropDownMode)
        SetVisible(false);
    if (GetParent() != nullptr)
        RaiseNotification(L"NID_ITEM_ACTIVATED", ConstRCPtr<LRefCountedObject>());
}

// --- the rows' notifications

LListBoxItem* LListBox::EnabledItemSender(const RCPtr<LNotificationDistributor>& sender) const {
    // Rows that are disabled, including those past the last item, are filtered out here.
    LListBoxItem* row = dynamic_cast<LListBoxItem*>(sender.Get());
    return row != nullptr && row->IsEnabled(true) ? row : nullptr;
}

// Without a conditions payload, the conditions and pointer are reported as zero.
ConstRCPtr<LRefCountedObject> LListBox::ItemConditions(LControl& row,
                                                       const ConstRCPtr<LNotification>& notification) const {
    const LConditionsParam* conditions = ConditionsOf(notification);
    const int32_t previous = conditions != nullptr ? conditions->m_PreviousConditions : 0;
    const int32_t current = conditions != nullptr ? conditions->m_NewConditions : 0;
    const PointT<double> pointer =
        conditions != nullptr ? PointT<double>{conditions->m_PointerX, conditions->m_PointerY} : PointT<double>{0, 0};
    return ConstRCPtr<LRefCountedObject>(new LItemConditionsParam(
        previous, current, pointer, IndexOfItemControl(&row), row.GetFirstVisibleLook(), row.IsPointerOver() ? 1 : 0));
}

// Only button 1 is handled. The row-local point is shifted into the list's space as row x minus
// scroll plus client origin, so a press at (6, 10) in a row at y 40, with no scroll and a client
// at y 0, becomes (…, 50). Drop-down mode ignores presses and selects on hover and mouse-up
// instead.
int LListBox::OnItemMouseDown(const RCPtr<LNotificationDistributor>& sender,
                              const ConstRCPtr<LNotification>& notification) {
    const LMouseButtonParam* press =
        notification ? dynamic_cast<const LMouseButtonParam*>(notification->GetPayload().Get()) : nullptr;
    LControl* row = dynamic_cast<LControl*>(sender.Get());
    if (press == nullptr || row == nullptr || press->m_Button != 1)
        return 0;
    const RectT<double> client = GetLookClientRect(-1);
    const PointT<double>& scroll = GetScrollOffset();
    const long x = press->m_X + ClampedRound(row->GetRect().m_X - scroll.m_X + client.m_X);
    const long y = press->m_Y + ClampedRound(row->GetRect().m_Y - scroll.m_Y + client.m_Y);
    const ConstRCPtr<LMouseButtonParam> moved = LMouseButtonParam::Create(
        press->m_Button, {x, y}, press->m_Modifiers, press->m_DoubleClick, press->m_PressedButtons);
    if (!m_DropDownMode)
        HandleItemPress(RCPtr<LControl>(row), moved);
    return 0;
}

// The row's item becomes the only selection. A double click also raises NID_ITEM_DOUBLE_CLICKED.
int LListBox::HandleItemPress(const RCPtr<LControl>& itemControl, const ConstRCPtr<LMouseButtonParam>& press) {
    const int32_t index = IndexOfItemControl(itemControl.Get());
    if (index < 0)
        return 0;
    const RCPtr<LControl> self = HoldControl(this);
    SelectRange(index, index, true);
    if (press && press->m_DoubleClick)
        RaiseNotification(L"NID_ITEM_DOUBLE_CLICKED", ConstRCPtr<LRefCountedObject>());
    return 0;
}

int LListBox::OnItemHoverChange(const RCPtr<LNotificationDistributor>& sender,
                                const ConstRCPtr<LNotification>& notification) {
    LListBoxItem* row = EnabledItemSender(sender);
    if (row == nullptr)
        return 0;
    const RCPtr<LControl> self = HoldControl(this);
    const LConditionsParam* conditions = ConditionsOf(notification);
    // In drop-down mode the item under the pointer becomes the only selection as soon as hover
    // comes on.
    if (m_DropDownMode && conditions != nullptr && CameOn(*conditions, ConditionHover)) {
        const int32_t index = IndexOfItemControl(row);
        if (index >= 0 && static_cast<uint32_t>(index) < GetItemCount())
            SelectRange(index, index, true);
    }
    RaiseNotification(L"NID_ITEM_HOVER_CONDITION_CHANGE", ItemConditions(*row, notification));
    return 0;
}

int LListBox::OnItemLeftDragChange(const RCPtr<LNotificationDistributor>& sender,
                                   const ConstRCPtr<LNotification>& notification) {
    LListBoxItem* row = EnabledItemSender(sender);
    if (row == nullptr)
        return 0;
    RaiseNotification(L"NID_ITEM_LEFT_DRAG_CONDITION_CHANGE", ItemConditions(*row, notification));
    return 0;
}

// The point is in the list's own coordinates. Anything outside the client gives -1; otherwise the
// scroll offset is added and the rows are searched from the last slot. A hit on a row past the
// last item also gives -1.
int32_t LListBox::ItemIndexAtPoint(const PointT<double>& point) {
    const RectT<double> client = GetLookClientRect(-1);
    if (!(point.m_X >= client.m_X && point.m_X < client.m_X + client.m_Width && point.m_Y >= client.m_Y &&
          point.m_Y < client.m_Y + client.m_Height))
        return -1;
    const double x = point.m_X - client.m_X + GetScrollOffset().m_X;
    const double y = point.m_Y - client.m_Y + GetScrollOffset().m_Y;
    for (uint32_t slot = GetItemControlCount(); slot-- > 0;) {
        const RCPtr<LControl> row = GetItemControl(slot);
        if (!row)
            continue;
        const RectT<double>& rect = row->GetRect();
        if (x >= rect.m_X && x < rect.m_X + rect.m_Width && y >= rect.m_Y && y < rect.m_Y + rect.m_Height) {
            const int32_t index = m_FirstShownIndex + static_cast<int32_t>(slot);
            return static_cast<uint32_t>(index) < GetItemCount() ? index : -1;
        }
    }
    return -1;
}

// An item that has no row in the pool gives an empty rect.
RectT<double> LListBox::GetItemRect(int32_t index) {
    if (index < 0 || static_cast<uint32_t>(index) >= GetItemCount())
        return {0, 0, 0, 0};
    const int32_t slot = GetItemControlSlot(index);
    const RCPtr<LControl> row = slot >= 0 ? GetItemControl(static_cast<uint32_t>(slot)) : RCPtr<LControl>();
    return row ? row->GetRect() : RectT<double>{0, 0, 0, 0};
}

TSRESULT LListBox::SetItemForcedHover(int32_t index, bool hover) {
    const int32_t slot = GetItemControlSlot(index);
    const RCPtr<LControl> row = slot >= 0 ? GetItemControl(static_cast<uint32_t>(slot)) : RCPtr<LControl>();
    if (!row)
        return 1;
    row->SetForcedHover(hover);
    return S_OK;
}

TSRESULT LListBox::SelectItemLook(int32_t index, int32_t look) {
    const int32_t slot = GetItemControlSlot(index);
    const RCPtr<LControl> row = slot >= 0 ? GetItemControl(static_cast<uint32_t>(slot)) : RCPtr<LControl>();
    if (!row || look < 0 || static_cast<uint32_t>(look) >= row->GetLookCount() || !row->GetLook(look))
        return 1;
    return row->SelectLook(look);
}

// --- overrides

int LListBox::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                  const ConstRCPtr<LNotification>& notification) {
    // Notifications go through the list's own handler table first, and what it does not handle
    // goes to LScrollView.
    return ReceiveThroughOwnTable<LScrollView>(*this, m_ListHandlers, IsInitialized(), sender, notification);
}

int LListBox::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LScrollView>(*this, m_ListHandlers, distributor, name);
}

// Layout can change during an update batch, so the pool is filled again once the batch ends.
TSRESULT LListBox::EndUpdate() {
    const TSRESULT result = LScrollView::EndUpdate();
    FillViewWithItemControls();
    return result;
}

TSRESULT LListBox::OnScrollOffsetChanged(const PointT<double>& oldOffset, const PointT<double>& newOffset) {
    const RCPtr<LControl> self = HoldControl(this);
    if (newOffset.m_Y != oldOffset.m_Y && m_TemplateDescriptor && m_ItemHeight > 0) {
        // The first shown index is the scroll offset divided by the row height, rounded toward
        // zero: 60 / 20 gives 3, and 70 / 20 also gives 3.
        const int32_t first = static_cast<int32_t>(std::trunc(newOffset.m_Y / m_ItemHeight));
        if (first != m_FirstShownIndex) {
            m_FirstShownIndex = first;
            UpdateItemControlsFrom(first);
            // The row under the pointer now shows another item: its hover is told again.
            for (uint32_t slot = 0; slot < GetItemControlCount(); ++slot) {
                const RCPtr<LControl> row = GetItemControl(slot);
                if (row && row->IsPointerOver()) {
                    // Hiding and showing the row, then asking the root to update hover, makes
                    // hover be reported again for the item the row now shows.
                    row->SetVisible(false);
                    row->SetVisible(true);
                    if (IRootWindowServices* window = GetRootWindow())
                        window->UpdateHoverAtCursor();
                    break;
                }
            }
        }
    }
    return LScrollView::OnScrollOffsetChanged(oldOffset, newOffset);
}

TSRESULT LListBox::OnChildLayoutChanged(const RCPtr<LControl>& child) {
    const TSRESULT result = LScrollView::OnChildLayoutChanged(child);
    FillViewWithItemControls();
    return result;
}

TSRESULT LListBox::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LScrollView::OnConditionsChanged(conditions);
    if (!conditions)
        return result;
    const uint32_t changed = static_cast<uint32_t>(conditions->m_PreviousConditions ^ conditions->m_NewConditions);
    if ((changed & (ConditionEnabled | ConditionHasFocus)) == 0)
        return result;
    // The look is 1 when disabled, 2 when focused and 0 otherwise. It falls back to 0 when the
    // list has fewer looks than that.
    int32_t look = !IsEnabled(true) ? 1 : (HasFocus() ? 2 : 0);
    if (static_cast<uint32_t>(look) >= GetLookCount())
        look = 0;
    SelectLook(look);
    return result;
}

// OnChildRemoved keeps the stored positions in step with the raw child order. With positions [2,
// 3, 4] and the child at 3 removed, the result is [2, 3]. The removed row's three handlers are
// dropped as well.
TSRESULT LListBox::OnChildRemoved(const RCPtr<LControl>& child, uint32_t position) {
    if (child && GetItemControlCount() > 0) {
        // Exact tracking: a removed row's slot goes, and the rows after any removed
        // child move down by one raw position.
        ArrayBuffer<uint32_t> kept;
        bool wasRow = false;
        for (uint32_t slot = 0; slot < GetItemControlCount(); ++slot) {
            const uint32_t at = *m_ItemControlPositions.GetAt(slot);
            if (at == position)
                wasRow = true;
            else
                kept.Append(at > position ? at - 1 : at);
        }
        m_ItemControlPositions.SetCount(0);
        for (uint32_t slot = 0; slot < kept.GetCount(); ++slot)
            m_ItemControlPositions.Append(*kept.GetAt(slot));
        if (wasRow && m_ListHandlers) {
            const RCPtr<LNotificationDistributor> sender(child);
            for (const wchar_t* name : {kMouseDown, kLeftDragChange, kHoverChange})
                if (m_ListHandlers->RemoveHandler(sender, name))
                    UnregisterNotification(sender, name);
        }
    }
    return LScrollView::OnChildRemoved(child, position);
}

// The template is cleared first so that the new descriptor's "templateItem" can set it through
// AddChild. The flag keeps FillViewWithItemControls idle until the descriptor is fully applied.
TSRESULT LListBox::ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) {
    TSRESULT result;
    {
        FlagScope applying(m_ApplyingDescriptor);
        m_TemplateDescriptor = RCPtr<LControlDescriptor>();
        result = LScrollView::ApplyDescriptor(descriptor);
    }
    FillViewWithItemControls();
    UpdateItemControlsFrom(m_FirstShownIndex);
    if (IsInitialized())
        RecomputeWidestItemWidth();
    return result;
}

// A null child whose descriptor is named "templateItem" makes the template. A control is built
// from it, measured and detached, and only the descriptor is kept. A null child under any other
// name fails, and a real child without a descriptor is accepted without being added.
TSRESULT LListBox::AddChild(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor) {
    if (!child) {
        if (!descriptor || descriptor->m_Name != W(kTemplateName))
            return E_FAIL;
        LControlFactory* factory = LControlFactory::GetApplicationFactory();
        if (factory == nullptr)
            return E_FAIL;
        m_TemplateDescriptor = RCPtr<LControlDescriptor>(const_cast<LControlDescriptor*>(descriptor.Get()));
        RCPtr<LControl> templateControl;
        try {
            factory->CreateControl(templateControl, descriptor, RCPtr<LControl>(this));
        } catch (...) {
            templateControl = RCPtr<LControl>();
        }
        if (!templateControl)
            return E_FAIL;
        ApplyItemTemplate(templateControl);
        templateControl->Detach();
        return S_OK;
    }
    if (!descriptor)
        return S_OK;
    const TSRESULT result = LScrollView::AddChild(child, descriptor);
    // A fixed row of a list without template takes its slot again when it comes back in order.
    const W& name = child->GetName();
    if (result >= 0 && !m_TemplateDescriptor && dynamic_cast<LListBoxItem*>(child.Get()) != nullptr &&
        std::wcsncmp(name.GetData(), L"item", 4) == 0 && m_ListHandlers) {
        const long n = std::wcstol(name.GetData() + 4, nullptr, 10);
        const int32_t position = IndexOfChild(child.Get(), OrderRaw);
        // A row joins the pool only as the next slot: "item1" when the pool is empty, "item2"
        // after that, and so on.
        if (n >= 1 && static_cast<uint32_t>(n - 1) == GetItemControlCount() && position >= 0) {
            m_ItemControlPositions.Append(static_cast<uint32_t>(position));
            SubscribeItemControl(child);
            UpdateItemControl(static_cast<int32_t>(n - 1));
        }
    }
    return result;
}

TSRESULT LListBox::OnScrollBarVisibilityChanged(int32_t) {
    return S_OK;
}

TSRESULT LListBox::Initialize() {
    const TSRESULT result = LScrollView::Initialize();
    // The handler table is made even when the base Initialize fails, before any row subscribes to
    // it.
    m_ListHandlers = LNotificationHandler<LListBox>::Create(this);
    if (result < 0)
        return result;
    SetAutoExtent(0, 0, 0);
    const RCPtr<LControl> templateControl = FindChild(W(kTemplateName));
    if (templateControl) {
        if (const ConstRCPtr<LControlDescriptor>& descriptor = templateControl->GetDescriptor())
            m_TemplateDescriptor = RCPtr<LControlDescriptor>(const_cast<LControlDescriptor*>(descriptor.Get()));
        ApplyItemTemplate(templateControl);
        templateControl->Detach();
        SetItemMode(1, m_ItemHeight);
        UpdateScrollBarRanges();
        LoadItemsFromStringTable(GetStringTable());
        FillViewWithItemControls();
        return result;
    }
    bool found = false;
    // Without a template, fixed children "item1", "item2" and so on become the pool. The first gap
    // or non-row child ends the search, and the first row found is measured as the template.
    for (int n = 1;; ++n) {
        const RCPtr<LControl>& child = FindChild(W::Format(L"item%d", n));
        if (!child || dynamic_cast<LListBoxItem*>(child.Get()) == nullptr)
            break;
        const RCPtr<LControl> row = child;
        if (!found)
            ApplyItemTemplate(row);
        found = true;
        m_ItemControlPositions.Append(static_cast<uint32_t>(IndexOfChild(row.Get(), OrderRaw)));
        // The bare storage step is used here because the row already exists and is registered just
        // below.
        InsertItem(static_cast<uint32_t>(n - 1));
        SetItemText(static_cast<uint32_t>(n - 1), LStringWrapper::CreateAsTaggable(row->GetText()));
        SubscribeItemControl(row);
        row->SetDragThreshold(m_ItemDragThreshold);
    }
    if (found) {
        UpdateItemControlsFrom(0);
        if (m_DropDownMode)
            SetContentHeight(GetContentHeight());
        UpdateExtentAndItemWidths();
    }
    return result;
}

// --- input

TSRESULT LListBox::PassKeyToBar(const RCPtr<LControl>& bar, const RCPtr<LKeyParam>& event) {
    if (bar)
        bar->OnKeyEvent(event);
    return S_OK;
}

// Up selects the nearest selectable item above the caret and does nothing when the caret is 0 or
// -1. Down starts at caret + 1, so with no caret it starts at item 0. The other keys pass to the
// scroll bars, except Enter, which activates the caret. Any other key returns 1.
TSRESULT LListBox::HandleKey(const RCPtr<LKeyParam>& event) {
    if (!event)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    const int32_t code = event->m_KeyCode;
    const int32_t count = static_cast<int32_t>(GetItemCount());
    switch (code) {
        case kKeyUp:
        case kKeyShiftUp:
            for (int32_t i = m_CaretIndex - 1; m_CaretIndex > 0 && i >= 0; --i) {
                if (IsItemSelectable(i)) {
                    SelectRange(i, i, true);
                    break;
                }
            }
            return S_OK;
        case kKeyDown:
        case kKeyShiftDown:
            for (int32_t i = m_CaretIndex + 1; i < count; ++i) {
                if (IsItemSelectable(i)) {
                    SelectRange(i, i, true);
                    break;
                }
            }
            return S_OK;
        case kKeyLeft:
        case kKeyRight:
            return PassKeyToBar(GetHorizontalBar(), event);
        case kKeyPageUp:
        case kKeyPageDown:
            return PassKeyToBar(GetVerticalBar(), event);
        case kKeyHome:
        case kKeyEnd:
            PassKeyToBar(GetHorizontalBar(), event);
            return PassKeyToBar(GetVerticalBar(), event);
        case kKeyEnter:
            if (m_CaretIndex >= 0)
                ActivateItem(m_CaretIndex);
            return S_OK;
        default:
            return 1;
    }
}

TSRESULT LListBox::OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>& event) {
    // While dragging with capture in drop-down mode, the selection follows the pointer. A point
    // over no row clears the selection.
    if (m_DropDownMode && event && HasCapture() && IsLeftDragging()) {
        const RCPtr<LControl> self = HoldControl(this);
        const int32_t index = ItemIndexAtPoint({static_cast<double>(event->m_X), static_cast<double>(event->m_Y)});
        if (index >= 0) {
            if (IsItemSelectable(index))
                SelectRange(index, index, true);
        } else {
            DeselectAll();
        }
    }
    return LScrollView::OnMouseMoveHook(event);
}

TSRESULT LListBox::OnLeftMouseUp(const ConstRCPtr<LMouseButtonParam>& event) {
    if (!m_DropDownMode || !event)
        return LScrollView::OnLeftMouseUp(event);
    const RCPtr<LControl> self = HoldControl(this);
    LControl* parent = GetParent();
    const int32_t index = ItemIndexAtPoint({static_cast<double>(event->m_X), static_cast<double>(event->m_Y)});
    // A release over an item activates it, which in drop-down mode hides the list. A release
    // elsewhere is mapped into the parent's space, and the list is hidden only when that point
    // falls outside the parent's rect.
    if (index >= 0 && parent != nullptr) {
        ActivateItem(index);
    } else if (parent != nullptr && dynamic_cast<IDropDownListOwner*>(parent) != nullptr) {
        const RectT<double> client = parent->GetLookClientRect(-1);
        const PointT<double>& scroll = parent->GetScrollOffset();
        const double x = std::round(GetRect().m_X - scroll.m_X + client.m_X + event->m_X);
        const double y = std::round(GetRect().m_Y - scroll.m_Y + client.m_Y + event->m_Y);
        const RectT<double>& area = parent->GetRect();
        // The release that belongs to the press that opened the list keeps it open.
        if (!(x >= 0 && x < area.m_Width && y >= 0 && y < area.m_Height))
            SetVisible(false);
    }
    return LScrollView::OnLeftMouseUp(event);
}

}  // namespace TS
