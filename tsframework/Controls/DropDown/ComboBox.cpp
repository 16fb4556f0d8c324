/*
 * Implements a combo box that uses a child list box ("listBox") as its drop-down and an optional
 * child text box ("textBox") for typed values. Initialize caches the list in m_ListBox, registers
 * the box's own handlers on both children, loads items from the string table and applies the
 * initial selection. PostInitialize then hides the list and fits its size limits. m_SelectedIndex
 * mirrors the list's selection, and every change to it goes through SetSelectedIndex, which also
 * copies the item's text into the box and the text box. ShowDropDown places the list below or
 * above the box by the room in the root window, highlights the item matching the shown text and
 * gives the list the focus.
 */
#include "Controls/DropDown/ComboBox.h"

#include <cmath>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Text/TextValidationParams.h"
#include "ObjectBase/WrapperStringable.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Key codes compared with LKeyParam::m_KeyCode by HandleKey and HandleChildKey; any other key is
// left unhandled.
constexpr int32_t kEnter = 0x200D0000;
constexpr int32_t kEscape = 0x201B0000;
constexpr int32_t kDown = 0x20280000;
// The margin kept free at the window's edges.
constexpr double kEdgeMargin = 5;

// Static, so GetItem can return a reference that stays valid when there is no list or the index is
// negative; it is default-constructed, so its text object is null.
const LListBox::ItemRecord kEmptyItem{};

}  // namespace

// -1 means no item is selected. The initial index defaults to 0 until ReadCreateParams reads
// INITIAL_SELECTED_INDEX, and m_PressPoint is filled on each left press by OnConditionsChanged.
LComboBox::LComboBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LDropDownControl(parent, name),
      m_SelectedIndex(-1),
      m_InitialSelectedIndex(0),
      m_PressPoint{0, 0},
      m_CaseSensitive(false),
      m_AddsTypedText(false) {}

// Drops the references to the list and the handler table explicitly, the list first, before the
// base destructor runs.
LComboBox::~LComboBox() {
    m_ListBox = RCPtr<LListBox>();
    m_ComboHandlers = RCPtr<LNotificationHandler<LComboBox>>();
}

int LComboBox::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                   const ConstRCPtr<LNotification>& notification) {
    // Dispatches through the box's own table m_ComboHandlers, which stays null when Initialize
    // stops before creating it; LDropDownControl is the base type handed to the shared helper
    // together with IsInitialized().
    return ReceiveThroughOwnTable<LDropDownControl>(*this, m_ComboHandlers, IsInitialized(), sender, notification);
}

int LComboBox::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    // Mirrors ReceiveNotification: removal goes through m_ComboHandlers, with LDropDownControl as
    // the base type.
    return UnregisterFromOwnTable<LDropDownControl>(*this, m_ComboHandlers, distributor, name);
}

RCPtr<LListBox> LComboBox::GetListBox() const {
    // Looks the child up by name on every call and yields null when it is missing or is not an
    // LListBox; Initialize caches the result in m_ListBox, which the other methods use.
    return RCPtr<LListBox>(dynamic_cast<LListBox*>(FindChild(L"listBox").Get()));
}

RCPtr<LTextBox> LComboBox::GetTextBox() const {
    // Looked up on each call, so a box without a "textBox" child simply skips the text box steps
    // in SetSelectedIndex and Initialize.
    return RCPtr<LTextBox>(dynamic_cast<LTextBox*>(FindChild(L"textBox").Get()));
}

const LListBox::ItemRecord& LComboBox::GetItem(int index) const {
    // Negative indexes are caught here because the list takes an unsigned index; past-the-end
    // indexes are left to GetItemOrEmpty.
    if (!m_ListBox || index < 0)
        return kEmptyItem;
    return m_ListBox->GetItemOrEmpty(static_cast<uint32_t>(index));
}

TSRESULT LComboBox::SetText(const StringT<wchar_t, char>& text) {
    // Keeps a reference to the box for the whole call, since SetSelectedIndex may raise
    // NID_SELECTION_CHANGE to outside handlers.
    const RCPtr<LControl> self = HoldControl(this);
    // When UpdateText reports the text unchanged, the call returns 1 and the selection is left
    // alone; for example, setting "Item 1" while it is already shown returns 1.
    if (!UpdateText(text, true))
        return 1;
    // Looks the text up with m_CaseSensitive (false), so "item 1" finds item 1, and
    // SetSelectedIndex then replaces the shown text with "Item 1". No match gives -1, which clears
    // the selection but keeps the typed text.
    SetSelectedIndex(m_ListBox ? m_ListBox->FindItemByText(text, m_CaseSensitive) : -1);
    return S_OK;
}

int LComboBox::SetSelectedIndex(int index) {
    const RCPtr<LControl> self = HoldControl(this);
    // Without a list, every index yields -1 and nothing is raised.
    if (!m_ListBox) {
        m_SelectedIndex = -1;
        return -1;
    }
    // Any negative index clears the list's selection but leaves the shown text as it was, and
    // raises no NID_SELECTION_CHANGE.
    if (index < 0) {
        m_SelectedIndex = -1;
        m_ListBox->DeselectAll();
        return -1;
    }
    // SelectRange returns the index it selected, or a negative value, e.g. for 5 in a list of 5
    // items. The comparison uses the old m_SelectedIndex, so it must come before the update below.
    const int selected = m_ListBox->SelectRange(index, index, true);
    const bool changed = selected != m_SelectedIndex;
    m_SelectedIndex = selected < 0 ? -1 : selected;
    // A failed select ends with -1 and no notification, even when an item was selected before.
    if (selected < 0)
        return -1;
    const W text = m_ListBox->GetItemText(static_cast<uint32_t>(selected));
    // The item's own text is written both to the box and, when present, to the text box, so a
    // typed "ITEM 2" ends up shown as "Item 2".
    UpdateText(text, true);
    if (const RCPtr<LTextBox> textBox = GetTextBox())
        textBox->SetText(text);
    // Raised only on a real change: selecting 3 twice raises once.
    if (changed)
        RaiseNotification(L"NID_SELECTION_CHANGE", ConstRCPtr<LRefCountedObject>());
    return m_SelectedIndex;
}

TSRESULT LComboBox::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LDropDownControl::OnConditionsChanged(conditions);
    // Records where a left press landed, relative to the list's top-left corner (or to the origin
    // when there is no list), so ShowDropDown can start the list's mouse capture at that point.
    if (conditions && CameOn(*conditions, ConditionLeftPressed)) {
        const RectT<double> list = m_ListBox ? m_ListBox->GetRect() : RectT<double>{0, 0, 0, 0};
        m_PressPoint = {conditions->m_PointerX - list.m_X, conditions->m_PointerY - list.m_Y};
    }
    // Runs on every conditions change, so pointer, focus and enabled changes pick the matching
    // look.
    UpdateLookState();
    return result;
}

TSRESULT LComboBox::UpdateLookState() {
    SelectLook(LookOfState());
    return S_OK;
}

TSRESULT LComboBox::HandleKey(const RCPtr<LKeyParam>& event) {
    // A null event is reported as unhandled (1).
    if (!event)
        return 1;
    const RCPtr<LControl> self = HoldControl(this);
    const int32_t code = event->m_KeyCode;
    // When closed, Down or Enter opens; when open, Escape hides the list. The list is dereferenced
    // only when IsDropDownOpen is true, which requires m_ListBox. Every other key, such as Up,
    // returns 1 and so counts as not handled.
    if (!IsDropDownOpen()) {
        if (code == kDown || code == kEnter) {
            ShowDropDown(true);
            return S_OK;
        }
    } else if (code == kEscape) {
        m_ListBox->SetVisible(false);
        return S_OK;
    }
    return 1;
}

TSRESULT LComboBox::HandleChildKey(const RCPtr<LKeyParam>& event) {
    // Escape coming from a child hides the list; the result is S_OK for every key.
    if (event && event->m_KeyCode == kEscape && m_ListBox)
        m_ListBox->SetVisible(false);
    return S_OK;
}

TSRESULT LComboBox::ReadCreateParams() {
    const TSRESULT result = LDropDownControl::ReadCreateParams();
    // Reset first, so a descriptor without INITIAL_SELECTED_INDEX gives item 0. _wtoi turns "2"
    // into 2, and text without a leading number into 0.
    m_InitialSelectedIndex = 0;
    const ConstRCPtr<LControlDescriptor>& descriptor = GetDescriptor();
    W text;
    if (descriptor && descriptor->m_CreateParams &&
        descriptor->m_CreateParams->GetString(L"INITIAL_SELECTED_INDEX", text))
        m_InitialSelectedIndex = _wtoi(text.GetData());
    return result;
}

TSRESULT LComboBox::Initialize() {
    // A negative result from the base stops initialization with E_FAIL.
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    m_ListBox = GetListBox();
    // Without a list child, initialization stops before the handler table exists, so
    // m_ComboHandlers stays null and every list-dependent method reports failure.
    if (!m_ListBox)
        return E_FAIL;
    m_ComboHandlers = LNotificationHandler<LComboBox>::Create(this);
    const RCPtr<LNotificationDistributor> list(m_ListBox);
    const char* const function = "TS::LComboBox::Initialize";
    // Both list notifications are registered whenever a list exists; the four text box ones only
    // when a text box exists. NID_TEXTBOX_VALIDATING and NID_TEXTBOX_TEXT_CHANGE share
    // OnTextBoxRaise, which re-raises them from the box.
    CheckRegistration(
        m_ComboHandlers->AddHandler(&LComboBox::OnListVisibilityChange, list, L"NID_VISIBLITY_CONDITION_CHANGE", 0),
        function, 183);
    CheckRegistration(m_ComboHandlers->AddHandler(&LComboBox::OnListItemActivated, list, L"NID_ITEM_ACTIVATED", 0),
                      function, 184);
    if (const RCPtr<LTextBox> textBox = GetTextBox()) {
        const RCPtr<LNotificationDistributor> box(textBox);
        CheckRegistration(m_ComboHandlers->AddHandler(&LComboBox::OnTextBoxRaise, box, L"NID_TEXTBOX_VALIDATING", 0),
                          function, 187);
        CheckRegistration(m_ComboHandlers->AddHandler(&LComboBox::OnTextBoxValidated, box, L"NID_TEXTBOX_VALIDATED", 0),
                          function, 188);
        CheckRegistration(m_ComboHandlers->AddHandler(&LComboBox::OnTextBoxRaise, box, L"NID_TEXTBOX_TEXT_CHANGE", 0),
                          function, 189);
        CheckRegistration(
            m_ComboHandlers->AddHandler(&LComboBox::OnTextBoxFocusChange, box, L"NID_HAS_FOCUS_CONDITION_CHANGE", 0),
            function, 190);
    }
    // The list starts hidden in drop-down mode; only ShowDropDown makes it visible.
    m_ListBox->SetDropDownMode(true);
    m_ListBox->SetVisible(false);
    // Items come only from the string table; without one, the list keeps what it has and no
    // initial selection is applied.
    if (const RCPtr<LStringTable> strings = GetStringTable()) {
        m_ListBox->LoadItemsFromStringTable(strings);
        const int initial = m_InitialSelectedIndex;
        // The initial index is applied only when it is in range and the list accepts it.
        // LControl::SetText bypasses this class's SetText, so no text lookup runs and no
        // NID_SELECTION_CHANGE is raised; m_SelectedIndex is set directly.
        if (initial >= 0 && static_cast<uint32_t>(initial) < m_ListBox->GetItemCount() &&
            m_ListBox->SelectRange(initial, initial, true) >= 0) {
            LControl::SetText(m_ListBox->GetItemText(static_cast<uint32_t>(initial)));
            m_SelectedIndex = initial;
        }
    }
    return S_OK;
}

TSRESULT LComboBox::PostInitialize() {
    // Hidden again, then the size limits are fitted; the E_FAIL that FitListSizeLimits gives
    // without a list is ignored.
    if (m_ListBox)
        m_ListBox->SetVisible(false);
    FitListSizeLimits();
    return S_OK;
}

StringT<wchar_t, char> LComboBox::GetToolTipText() const {
    // A truncated text is shown whole as the tip; otherwise the base class decides.
    if (IsTextTruncated())
        return W(GetText());
    return LDropDownControl::GetToolTipText();
}

bool LComboBox::IsDropDownOpen() const {
    // Being visible is not enough: a list with zero width or height counts as closed.
    if (!m_ListBox || !m_ListBox->IsVisible())
        return false;
    const RectT<double>& rect = m_ListBox->GetRect();
    return rect.m_Width > 0 && rect.m_Height > 0;
}

void LComboBox::PlaceList() {
    // Callers must have checked m_ListBox. Nothing is placed when the list has no layout.
    LListBox& list = *m_ListBox;
    if (!list.GetLayout())
        return;
    IRootWindowServices* window = GetRootWindow();
    RectT<long> screen{0, 0, 0, 0};
    // Without a root window, the screen height stays 0, so the room below becomes negative.
    if (window != nullptr)
        window->GetScreenRect(screen);
    const double y = GetPositionInRootWindow().m_Y;
    // Room between the box and the window's edges, less kEdgeMargin. Example: a window 390 high
    // with a box at y 305 that is 20 high gives below = 390 - 325 - 5 = 60 and above = 300.
    const double below = static_cast<double>(screen.m_Height) - (y + GetRect().m_Height) - kEdgeMargin;
    const double above = y - kEdgeMargin;
    // Height of all rows, e.g. 10 rows of 14 = 140. skinMaximum is the maximum height in the skin
    // descriptor; layout is the list's live layout.
    const double content = static_cast<double>(list.GetItemHeight()) * list.GetItemCount();
    const ConstRCPtr<LControlDescriptor>& descriptor = list.GetDescriptor();
    const double skinMaximum = descriptor && descriptor->m_Layout ? descriptor->m_Layout->m_YMaxSize.m_Abs : 0;
    LLayoutDescriptor& layout = *list.GetLayout();

    bool down = false;
    bool decided = false;
    // When both the live and the skin maximum are set, a side with room for the skin maximum wins,
    // below first; for example, 120 below with a skin maximum of 100 opens down.
    if (layout.m_YMaxSize.m_Abs != 0 && skinMaximum > 0) {
        if (below >= skinMaximum) {
            down = true;
            decided = true;
        } else if (above >= skinMaximum) {
            decided = true;
        }
    }
    // Otherwise the list opens down when all rows fit below, or when below has at least as much
    // room as above; 60 below, 300 above and 140 of rows opens up.
    if (!decided)
        down = below >= content || below >= above;
    const double room = down ? below : above;

    SizeLimitRule minimum;
    SizeLimitRule maximum;
    layout.GetAxisSizeLimits(1, minimum, maximum);
    // With a skin maximum, the limit is the smaller of it and the room. Without one, the limit is
    // the room only when the rows overflow it, else 0. Axis 1 is the vertical one, as
    // FitListSizeLimits pairs it with the Y sizes.
    if (skinMaximum > 0)
        maximum.m_Abs = room < skinMaximum ? room : skinMaximum;
    else
        maximum.m_Abs = content > room ? room : 0;
    list.SetAxisSizeLimits(1, minimum, maximum);

    PositionRule position;
    SizeRule size;
    layout.GetAxisRules(1, position, size);
    // Positioned against the parent box, not docked or tied to a named control. Opening down puts
    // the list's top at the box's bottom (anchor 0, rel 1); opening up puts its bottom at the
    // box's top (anchor 1, rel 0). So the list lands at y 20, or at minus its own height.
    position.m_Reference = PositionParent;
    position.m_Docked = false;
    position.m_ControlName = W();
    position.m_Abs = 0;
    position.m_Anchor = down ? 0.0f : 1.0f;
    position.m_Rel = down ? 1.0f : 0.0f;
    // The full rows when they fit the room; otherwise the room below, or y when opening up. With a
    // skin maximum of 100 and 140 of rows, the final height is 98 after the limit and
    // SnapHeightToRows: seven whole rows of 14.
    size.m_Abs = content <= room ? content : (down ? below : y);
    list.SetAxisPlacement(1, position, size);
    list.SnapHeightToRows();
}

void LComboBox::SelectShownItem() {
    LListBox& list = *m_ListBox;
    const W& shown = GetText();
    bool found = false;
    // Walks from the last item down to item 0 and selects every match, so the match with the
    // lowest index is selected last and stays selected.
    for (uint32_t i = list.GetItemCount(); i-- > 0;) {
        if (list.GetItemText(i) == shown) {
            list.SelectRange(static_cast<int>(i), static_cast<int>(i), true);
            list.EnsureItemVisible(static_cast<int>(i));
            found = true;
        }
    }
    // Text that names no item falls back to the first item in a non-empty list.
    if (!found && list.GetItemCount() > 0) {
        list.SelectRange(0, 0, true);
        list.EnsureItemVisible(0);
    }
}

TSRESULT LComboBox::ShowDropDown(bool show) {
    if (!m_ListBox)
        return E_FAIL;
    const RCPtr<LControl> self = HoldControl(this);
    // Local references keep the box and its list alive while NID_DROPDOWN_OPENING handlers run.
    const RCPtr<LListBox> list = m_ListBox;
    // The notification, placement and highlight run on each show with a parent, even when the list
    // is already open; SetItemCount relies on this to re-place it.
    if (show && GetParent() != nullptr) {
        RaiseNotification(L"NID_DROPDOWN_OPENING", ConstRCPtr<LRefCountedObject>());
        PlaceList();
        SelectShownItem();
    }
    list->SetVisible(show);
    if (show) {
        // When the list was opened by a left press that is still held, the list captures the mouse
        // from the press point, rounded to whole pixels, so dragging onto an item and releasing
        // there can choose it.
        if (list->IsDropDownMode() && IsLeftPressed())
            list->BeginMouseCapture(1, static_cast<int32_t>(std::lround(m_PressPoint.m_X)),
                                    static_cast<int32_t>(std::lround(m_PressPoint.m_Y)));
        // The list takes the focus, so the following keys, such as Down and Enter, go to the list.
        list->SetFocus(true);
    }
    return S_OK;
}

int LComboBox::SetItemCount(uint32_t count) {
    if (!m_ListBox)
        return E_FAIL;
    const RCPtr<LControl> self = HoldControl(this);
    const int result = m_ListBox->SetItemCount(count);
    // A selection past the new end is cleared: with item 3 selected, a count of 2 gives -1.
    if (m_SelectedIndex >= 0 && static_cast<uint32_t>(m_SelectedIndex) >= count)
        SetSelectedIndex(-1);
    // An open list is placed again because its height depends on the item count.
    if (IsDropDownOpen())
        ShowDropDown(true);
    return result;
}

int LComboBox::SetItemText(int index, const ConstRCPtr<LTaggableObject>& text) {
    // Rejected without a list, for an index out of range, or for a null text object.
    if (!m_ListBox || index < 0 || static_cast<uint32_t>(index) >= m_ListBox->GetItemCount() || !text)
        return E_INVALIDARG;
    const RCPtr<LControl> self = HoldControl(this);
    const int result = m_ListBox->SetItemText(static_cast<uint32_t>(index), text);
    // Renaming the selected item shows its new text through SetText, which also repeats the text
    // lookup.
    if (index == m_SelectedIndex)
        SetText(text->ToString());
    return result;
}

int LComboBox::SetItemString(int index, const StringT<wchar_t, char>& text) {
    // The string is wrapped as a taggable object, so the same checks and results as SetItemText
    // apply.
    return SetItemText(index, LStringWrapper::CreateAsTaggable(text));
}

TSRESULT LComboBox::FitListSizeLimits() {
    if (!m_ListBox)
        return E_FAIL;
    LListBox& list = *m_ListBox;
    const ConstRCPtr<LControlDescriptor>& descriptor = list.GetDescriptor();
    // A list without a skin layout or a live layout is left alone and still reports S_OK.
    if (!descriptor || !descriptor->m_Layout || !list.GetLayout())
        return S_OK;
    const LLayoutDescriptor& skin = *descriptor->m_Layout;
    SizeLimitRule minimum;
    SizeLimitRule maximum;
    // The skin values decide which limits to fill: a horizontal minimum of 0 becomes the box width
    // cut to a whole number, e.g. 100.7 becomes 100. When only the maximum is 0, the limits are
    // read and written back unchanged.
    if (skin.m_XMinSize.m_Abs == 0 || skin.m_XMaxSize.m_Abs == 0) {
        list.GetLayout()->GetAxisSizeLimits(0, minimum, maximum);
        if (skin.m_XMinSize.m_Abs == 0)
            minimum.m_Abs = static_cast<double>(static_cast<long>(GetRect().m_Width));
        list.SetAxisSizeLimits(0, minimum, maximum);
    }
    if (skin.m_YMinSize.m_Abs == 0 || skin.m_YMaxSize.m_Abs == 0) {
        list.GetLayout()->GetAxisSizeLimits(1, minimum, maximum);
        // A vertical minimum of 0 becomes one row: the relative part is zeroed and the absolute
        // part is set to the item height, e.g. 14.
        if (skin.m_YMinSize.m_Abs == 0) {
            minimum.m_Rel = 0;
            minimum.m_Abs = list.GetItemHeight();
        }
        list.SetAxisSizeLimits(1, minimum, maximum);
    }
    // Snapped to whole rows only when a maximum height is set.
    if (list.GetLayout()->m_YMaxSize.m_Abs > 0)
        list.SnapHeightToRows();
    return S_OK;
}

int LComboBox::OnListVisibilityChange(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    // Showing or hiding the list switches between the closed and open looks.
    UpdateLookState();
    return 0;
}

int LComboBox::OnListItemActivated(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    // An activated item becomes the selection through the list's caret; this handler reports 1,
    // while the others report 0.
    SetSelectedIndex(m_ListBox ? m_ListBox->GetCaretIndex() : -1);
    return 1;
}

int LComboBox::OnTextBoxRaise(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    // Re-raises the text box's notification under the same name and payload, so listeners on the
    // combo box hear it.
    RaiseNotification(notification->GetName(), notification->GetPayload());
    return 0;
}

int LComboBox::OnTextBoxValidated(const RCPtr<LNotificationDistributor>&,
                                  const ConstRCPtr<LNotification>& notification) {
    const RCPtr<LControl> self = HoldControl(this);
    // Only a payload of LTextValidationParams drives the selection. A validated text that names an
    // item selects it, and the text box then shows the item's spelling; text that names no item
    // clears the selection and stays as typed.
    const LTextValidationParams* params = dynamic_cast<const LTextValidationParams*>(notification->GetPayload().Get());
    if (params != nullptr && m_ListBox)
        SetSelectedIndex(m_ListBox->SelectItemByText(params->m_Text, -1, m_CaseSensitive));
    // Re-raised after the selection update, so listeners already see the new selection.
    RaiseNotification(notification->GetName(), notification->GetPayload());
    return 0;
}

int LComboBox::OnTextBoxFocusChange(const RCPtr<LNotificationDistributor>&,
                                    const ConstRCPtr<LNotification>& notification) {
    const LConditionsParam* conditions = ConditionsOf(notification);
    // When the text box gains the focus, the list is hidden.
    if (conditions != nullptr && CameOn(*conditions, ConditionHasFocus) && m_ListBox)
        m_ListBox->SetVisible(false);
    return 0;
}

}  // namespace TS
