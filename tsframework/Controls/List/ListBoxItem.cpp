/*
 * Turns a list item's state into the look of the row that shows it, and repaints the row whenever
 * its value or conditions change. LListBoxItem reads selection from its value, marking and
 * separator from its own flags, and hover and press from its conditions and capture, then maps
 * them to one of fourteen look indices. LCheckedListBoxItem creates its own handler table in
 * Initialize, after the base initialization. It registers the child "checkBox" button's hover
 * change in that table, so the row keeps its hover look while the pointer is on the box.
 * ReceiveNotification dispatches through that table and Unregister removes entries from it.
 */
#include "Controls/List/ListBoxItem.h"

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Basic/Button.h"
#include "Exceptions/Exception.h"

namespace TS {
namespace {

// Notification name the check box raises when its hover condition changes; Initialize uses it as
// the registration key.
const wchar_t kHoverChange[] = L"NID_HOVER_CONDITION_CHANGE";

}  // namespace

// The result code goes into the text as a string, so a failed registration can be told apart by
// its code.
std::string CheckedListBoxItemRegistrationFailureText(TSRESULT result) {
    return ExceptionText("Failed Result", {ResultCodeToString(result)}, "TS::LCheckedListBoxItem::Initialize",
                         "Controls\\ListBoxItem", __LINE__);
}

LListBoxItem::LListBoxItem(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name), m_Marked(false), m_Separator(false) {}

LListBoxItem::~LListBoxItem() = default;

// IsSelected reads the value, so a value change can switch between selected and plain looks.
TSRESULT LListBoxItem::OnValueChanged() {
    RefreshLook();
    return S_OK;
}

TSRESULT LListBoxItem::OnConditionsChanged(const RCPtr<LConditionsParam>&) {
    RefreshLook();
    return S_OK;
}

TSRESULT LListBoxItem::PostInitialize() {
    SetNotFocusable(true);
    return S_OK;
}

// Only a row whose text is cut off shows that text as its tool tip; a row with room for its text
// falls back to the control's own tool tip.
StringT<wchar_t, char> LListBoxItem::GetToolTipText() const {
    if (IsTextTruncated())
        return StringT<wchar_t, char>(GetText());
    return LControl::GetToolTipText();
}

// Separator wins over every other state, and a disabled row ignores pointer state. Example: a
// selected, marked row gives base 10; hovered and not captured it is 11; captured and dragging
// over the row it is 12; dragging off the row it is 11; captured without dragging it stays 10.
int32_t LListBoxItem::GetLookIndex() {
    if (m_Separator)
        return ItemLookSeparator;
    const bool selected = IsSelected();
    if (!IsEnabled(true))
        return selected ? ItemLookSeparator : ItemLookDisabled;
    const bool hover = (GetConditions() & ConditionHover) != 0;
    const bool captured = HasCapture();
    // A press alone does not count as pressed; the pointer must also drag, so a click that has not
    // moved keeps the base look.
    const bool pressed = captured && IsLeftDragging();
    // Normal, hover and pressed of the four kinds of row.
    const int32_t base = selected ? (m_Marked ? ItemLookSelectedMarked : ItemLookSelected)
                                  : (m_Marked ? ItemLookMarked : ItemLookNormal);
    if (pressed)
        return base + (hover ? 2 : 1);
    // While captured but not dragging, hover is ignored, so the row shows its base look.
    if (hover && !captured)
        return base + 1;
    return base;
}

void LListBoxItem::RefreshLook() {
    SelectLook(GetLookIndex());
    const RectT<double>& rect = GetRect();
    // Invalidates the whole row in its own coordinates, from (0, 0) to its width and height.
    InvalidateRect({0, 0, rect.m_Width, rect.m_Height}, GetClipToParent());
}

void LListBoxItem::SetSeparator(bool separator) {
    if (separator == m_Separator)
        return;
    m_Separator = separator;
    // Clearing the flag does not restore text; the list box must push the item's text again.
    if (separator)
        SetText(StringT<wchar_t, char>());
    RefreshLook();
}

LCheckedListBoxItem::LCheckedListBoxItem(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LListBoxItem(parent, name) {}

LCheckedListBoxItem::~LCheckedListBoxItem() {
    // Drops the handler table before the base destructor runs.
    m_ItemHandlers = RCPtr<LNotificationHandler<LCheckedListBoxItem>>();
}

int LCheckedListBoxItem::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                             const ConstRCPtr<LNotification>& notification) {
    return ReceiveThroughOwnTable<LControl>(*this, m_ItemHandlers, IsInitialized(), sender, notification);
}

int LCheckedListBoxItem::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LControl>(*this, m_ItemHandlers, distributor, name);
}

// The base result is returned even when the check box is missing. A registration failure throws
// instead of returning a code.
TSRESULT LCheckedListBoxItem::Initialize() {
    const TSRESULT result = LControl::Initialize();
    // Created after the base Initialize, so the child "checkBox" already exists when it is looked
    // up below.
    m_ItemHandlers = LNotificationHandler<LCheckedListBoxItem>::Create(this);
    // A skin whose row lacks the check box gets a plain row.
    const RCPtr<LButton> checkBox = GetCheckBox();
    if (!checkBox)
        return result;
    const int added = m_ItemHandlers->AddHandler(&LCheckedListBoxItem::OnCheckBoxHoverChange,
                                                 RCPtr<LNotificationDistributor>(checkBox), kHoverChange, 0);
    // AddHandler reports failure as a negative value, which is also the code shown in the
    // exception text.
    if (added < 0)
        throw FailedResultException(CheckedListBoxItemRegistrationFailureText(added));
    checkBox->SetNotFocusable(true);
    checkBox->SetUseParentToolTip(true);
    return result;
}

bool LCheckedListBoxItem::SetLookIndex(int32_t look, bool) {
    // Weight 1.0 shows this look alone. Negative looks are refused before the unsigned cast, and
    // the call succeeds only when SetLookWeight returns a non-negative result.
    return look >= 0 && SetLookWeight(static_cast<uint32_t>(look), 1.0f, true) >= 0;
}

RCPtr<LButton> LCheckedListBoxItem::GetCheckBox() const {
    const RCPtr<LControl>& child = FindChild(StringT<wchar_t, char>(L"checkBox"));
    // A child with that name that is not a button yields null, the same as a missing child.
    return RCPtr<LButton>(dynamic_cast<LButton*>(child.Get()));
}

TSRESULT LCheckedListBoxItem::SelectCheckBoxLook(int32_t look, bool) {
    // Returns 1 both before Initialize and when there is no check box, never an error code.
    if (!IsInitialized())
        return 1;
    const RCPtr<LButton> checkBox = GetCheckBox();
    if (!checkBox)
        return 1;
    return checkBox->SelectLook(look);
}

int LCheckedListBoxItem::OnCheckBoxHoverChange(const RCPtr<LNotificationDistributor>&,
                                               const ConstRCPtr<LNotification>& notification) {
    const LConditionsParam* conditions = ConditionsOf(notification);
    // The forced hover is set only when pointer-over comes on in this change. Any other hover
    // change of the box clears it, so leaving the box drops the row's hover.
    SetForcedHover(conditions != nullptr && CameOn(*conditions, ConditionPointerOver));
    return 0;
}

}  // namespace TS
