/*
 * An editable text field on a scroll view that keeps a caret position and a selection (start,
 * length, and an anchor that stays put while the selection grows or shrinks), and turns keys,
 * mouse drags and clipboard commands into caret moves and edits. Every edit builds a new string
 * for CommitText, which stores it, resizes the extent, clears the selection, places the caret and
 * raises NID_TEXTBOX_TEXT_CHANGE. Validate lets NID_TEXTBOX_VALIDATING listeners accept, reject or
 * rewrite the text; Enter, focus changes and CanLoseFocus run it. UpdateLookState picks numbered
 * looks by state and overlays selection or hint regions, while OnIdle blinks the caret that
 * DrawBeforeChildren paints.
 */
#include "Controls/Text/TextBox.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlServices.h"
#include "Renderer/RenderingServices.h"
#include "ObjectBase/WrapperStringable.h"
#include "System/Clipboard.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Geometry and scroll values pass through Clamp, which limits them to ±kLimit before they are cast
// to float.
constexpr double kLimit = 8388608.0;
// Caret blink periods in Now()'s units: visible for kCaretShown, then invisible for kCaretHidden.
// Any caret move restarts the visible part.
constexpr double kCaretShown = 0.5;
constexpr double kCaretHidden = 0.3;

// Key code words compared whole.
constexpr int32_t kLeft = 0x20250000;
constexpr int32_t kRight = 0x20270000;
constexpr int32_t kShiftLeft = 0x22250000;
constexpr int32_t kShiftRight = 0x22270000;
constexpr int32_t kCtrlLeft = 0x21250000;
constexpr int32_t kCtrlRight = 0x21270000;
constexpr int32_t kCtrlShiftLeft = 0x23250000;
constexpr int32_t kCtrlShiftRight = 0x23270000;
constexpr int32_t kHome = 0x20240000;
constexpr int32_t kEnd = 0x20230000;
constexpr int32_t kShiftHome = 0x22240000;
constexpr int32_t kShiftEnd = 0x22230000;
constexpr int32_t kBackspace = 0x20080000;
constexpr int32_t kShiftDelete = 0x222E0000;
constexpr int32_t kDelete = 0x202E0000;
constexpr int32_t kCtrlDelete = 0x212E0000;
constexpr int32_t kEnter = 0x200D0000;
// Bit set in key-down code words; HandleKey swallows any code with a virtual key but without this
// bit.
constexpr int32_t kKeyDown = 0x20000000;
constexpr int32_t kCommandModifiers = 0x1000000 | 0x4000000 | 0x8000000;  // Ctrl, Alt, Cmd

// Mouse event modifiers.
constexpr int32_t kMouseCtrl = 0x1;
constexpr int32_t kMouseShift = 0x8;

// Float epsilon: an intersection thinner than this is empty.
constexpr float kThin = 1.1920929e-07f;

// Limits v to the range from -kLimit to kLimit, so 1e9 becomes kLimit.
double Clamp(double v) {
    return std::max(-kLimit, std::min(kLimit, v));
}

// Whitespace test for the word moves; iswspace follows the current C locale.
bool IsSpace(wchar_t c) {
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}

// Rounds half up for non-negative values (2.5 gives 3, 2.49 gives 2); negative values move toward
// zero after adding 0.5, so -1.7 gives -1.
long Whole(float v) {
    return static_cast<long>(v + 0.5f);
}

// Rounds position and size separately, so the right edge is not rounded on its own: x 0.6 with
// width 0.6 gives 1 and 1, an edge at 2, although 1.2 would round to 1.
RectT<long> WholeRect(const RectT<float>& r) {
    const long left = Whole(r.m_X);
    const long top = Whole(r.m_Y);
    return {left, top, Whole(r.m_Width), Whole(r.m_Height)};
}

// Converts origin and size into the edge form RECT uses: {5, 2, 10, 4} gives left 5, top 2, right
// 15, bottom 6.
RECT ToRECT(const RectT<long>& r) {
    return RECT{r.m_X, r.m_Y, r.m_X + r.m_Width, r.m_Y + r.m_Height};
}

// kUp and kDown, as the up-down names them, both plain and with the Ctrl, Shift and Ctrl+Shift
// patterns seen in the Left and Right constants; HandleKey returns 1 for all eight without acting
// on them.
bool IsUpOrDown(int32_t code) {
    switch (code) {
        case 0x20260000:
        case 0x20280000:
        case 0x22260000:
        case 0x22280000:
        case 0x21260000:
        case 0x21280000:
        case 0x23260000:
        case 0x23280000:
            return true;
        default:
            return false;
    }
}

// Drops count characters from start: ("abcde", 1, 2) gives "ade".
W Remove(const W& text, int32_t start, int32_t count) {
    return text.Left(start).Concat(text.MidFrom(start + count));
}

// Puts inserted before index position: ("ace", 1, "b") gives "abce".
W InsertAt(const W& text, int32_t position, const W& inserted) {
    return text.Left(position).Concat(inserted).Concat(text.MidFrom(position));
}

}  // namespace

// An empty filter with m_FilterAllows true lets every printable character through.
LTextBox::LTextBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LScrollView(parent, name),
      m_FilterAllows(true),
      m_CaretPosition(0),
      m_SelectionStart(0),
      m_SelectionLength(0),
      m_SelectionAnchor(0),
      m_CaretRect{0, 0, 0, 0},
      m_InScrollOffsetChange(false),
      m_CaretVisible(true),
      m_NextBlinkTime(0) {}

LTextBox::~LTextBox() = default;

// Invalidates the box's own bounds, from local 0,0 to its size, using the control's clip-to-parent
// setting.
void LTextBox::InvalidateAll() {
    InvalidateRect({0, 0, GetRect().m_Width, GetRect().m_Height}, GetClipToParent());
}

// --- geometry

float LTextBox::MeasureWidth(const StringT<wchar_t, char>& text) const {
    // Width is 0 when there is no measurement renderer or font text, so caret and character
    // positions fall back to the text origin.
    IRenderingServices* services = GetRenderingServices();
    const RCPtr<LRenderer> renderer = services != nullptr ? services->GetMeasurementRenderer() : RCPtr<LRenderer>();
    const RCPtr<LFontText>& fontText = const_cast<LTextBox*>(this)->GetFontTextRef();
    if (!renderer || !fontText)
        return 0;
    return renderer->MeasureText(text, fontText->GetFont()).m_Width;
}

// Each edge is a fraction of the size plus a fixed offset, taken from look 0's text properties:
// width 100 with left 0.0+4 and right 1.0-4 gives x 4 and width 92. Without a look descriptor the
// whole box is used.
RectT<float> LTextBox::GetTextArea() const {
    const float w = static_cast<float>(Clamp(GetRect().m_Width));
    const float h = static_cast<float>(Clamp(GetRect().m_Height));
    const RCPtr<LLook>& look = GetLookCount() > 0 ? GetLook(0) : RCPtr<LLook>();
    if (!look || !look->GetDescriptor())
        return {0, 0, w, h};
    const TextProperties& t = look->GetDescriptor()->GetTextProperties();
    const float left = t.m_LeftRel * w + static_cast<float>(t.m_LeftAbs);
    const float top = t.m_TopRel * h + static_cast<float>(t.m_TopAbs);
    const float right = t.m_RightRel * w + static_cast<float>(t.m_RightAbs);
    const float bottom = t.m_BottomRel * h + static_cast<float>(t.m_BottomAbs);
    return {left, top, right - left, bottom - top};
}

// The text starts at the text area's corner, moved by the first line's offset inside look 0's
// label.
PointT<float> LTextBox::TextOrigin() const {
    const RectT<float> area = GetTextArea();
    PointT<float> origin{area.m_X, area.m_Y};
    const RCPtr<LLook>& look = GetLookCount() > 0 ? GetLook(0) : RCPtr<LLook>();
    if (look && look->GetLabel() && look->GetLabel()->GetLineCount() > 0) {
        const RectT<float>& line = look->GetLabel()->GetLineRect(0);
        origin.m_X += line.m_X;
        origin.m_Y += line.m_Y;
    }
    return origin;
}

// Truncates toward zero, unlike Whole, so 4.9 gives 4.
RectT<long> LTextBox::TextAreaWhole() const {
    const RectT<float> area = GetTextArea();
    return {static_cast<long>(area.m_X), static_cast<long>(area.m_Y), static_cast<long>(area.m_Width),
            static_cast<long>(area.m_Height)};
}

// The caret is a line one unit wide just left of the boundary after m_CaretPosition characters and
// as tall as the font, in unscrolled coordinates; DrawBeforeChildren subtracts the scroll offset.
void LTextBox::UpdateCaretRect() {
    const PointT<float> origin = TextOrigin();
    const RCPtr<LFontText>& fontText = GetFontTextRef();
    const float height = fontText && fontText->GetFont() ? static_cast<float>(fontText->GetFont()->GetHeight()) : 0;
    m_CaretRect = {origin.m_X + MeasureWidth(GetText().Left(m_CaretPosition)) - 1, origin.m_Y, 1.0f, height};
}

// index may equal Length(), the place after the last character. x is the text origin plus the
// width of the characters before index, and the width is that character's measured width less one.
RectT<float> LTextBox::GetCharacterRect(int32_t index) const {
    if (index < 0 || index > Length())
        return {0, 0, 0, 0};
    const PointT<float> origin = TextOrigin();
    const float x = origin.m_X + (index > 0 ? MeasureWidth(GetText().Left(index)) : 0);
    const W character = GetText().Mid(index, 1);
    IRenderingServices* services = GetRenderingServices();
    const RCPtr<LRenderer> renderer = services != nullptr ? services->GetMeasurementRenderer() : RCPtr<LRenderer>();
    const RCPtr<LFontText>& fontText = const_cast<LTextBox*>(this)->GetFontTextRef();
    RectT<float> measured{0, 0, 0, 0};
    if (renderer && fontText)
        measured = renderer->MeasureText(character, fontText->GetFont());
    return {x, origin.m_Y, measured.m_Width - 1, measured.m_Height};
}

// Both ends are inclusive character indices, in either order; the rectangle runs from the lower
// character's left edge to the higher one's right edge and takes the lower one's height. An
// out-of-range end gives an empty rectangle.
RectT<float> LTextBox::GetRangeRect(int32_t first, int32_t last) const {
    if (first < 0 || first > Length() || last < 0 || last > Length())
        return {0, 0, 0, 0};
    if (first == last)
        return GetCharacterRect(first);
    const RectT<float> lo = GetCharacterRect(std::min(first, last));
    const RectT<float> hi = GetCharacterRect(std::max(first, last));
    return {lo.m_X, lo.m_Y, hi.m_X + hi.m_Width - lo.m_X, lo.m_Height};
}

// Clamps the point into the text area, adds the scroll offset and picks a line, then binary
// searches the characters by GetCharacterRect; a hit past a character's middle answers the index
// after it.
int32_t LTextBox::CharacterIndexAtPoint(const PointT<long>& point) const {
    const RectT<long> area = TextAreaWhole();
    double x = std::max<double>(area.m_X, std::min<double>(area.m_X + area.m_Width, point.m_X));
    double y = std::max<double>(area.m_Y, std::min<double>(area.m_Y + area.m_Height, point.m_Y));
    x += Clamp(GetScrollOffset().m_X);
    y += Clamp(GetScrollOffset().m_Y);
    uint32_t line = 0;
    const RCPtr<LLook>& look = GetLookCount() > 0 ? GetLook(0) : RCPtr<LLook>();
    const RCPtr<LFontText> label = look ? look->GetLabel() : RCPtr<LFontText>();
    const RCPtr<LFontText>& fontText = const_cast<LTextBox*>(this)->GetFontTextRef();
    const int fontHeight = fontText && fontText->GetFont() ? fontText->GetFont()->GetHeight() : 0;
    if (label && label->GetLineCount() > 0 && fontHeight > 0) {
        const double b = area.m_Y + label->GetLineRect(0).m_Height;
        if (y > b)
            line = std::min<uint32_t>(static_cast<uint32_t>((y - b) / fontHeight + 1), label->GetLineCount() - 1);
    }
    const int32_t lineLength =
        label && label->GetLineCount() > 0 ? static_cast<int32_t>(label->GetLine(line).GetLength()) : Length();
    int32_t lo = 0;
    int32_t hi = std::min(lineLength, Length()) - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const RectT<float> r = GetCharacterRect(mid);
        // A character at x 10 with width 8 answers mid for x 12 and mid+1 for x 15, which is past
        // its middle at 14.
        if (x <= r.m_X + r.m_Width) {
            if (r.m_X <= x)
                return mid + (x >= r.m_X + r.m_Width / 2 ? 1 : 0);
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    // A point in the gap between two characters: where the search ended.
    return std::max(0, std::min(lo, lineLength));
}

// Skips spaces, then a word, then spaces, landing on the next word's start or on the end: in "ab
// cd" from 0 this gives 4.
int32_t LTextBox::NextWordPosition() const {
    const W& text = GetText();
    const int32_t length = Length();
    int32_t p = std::max(0, std::min(m_CaretPosition, length));
    while (p < length && IsSpace(text.GetData()[p]))
        ++p;
    while (p < length && !IsSpace(text.GetData()[p]))
        ++p;
    while (p < length && IsSpace(text.GetData()[p]))
        ++p;
    return p;
}

// Starts at the character before the caret, backs over spaces (not below index 1), then over the
// word, and steps forward if it stopped on a space: in "ab cd" from 5 this gives 3.
int32_t LTextBox::WordStartBefore() const {
    if (m_CaretPosition <= 0)
        return 0;
    const wchar_t* text = GetText().GetData();
    int32_t p = std::min(m_CaretPosition, Length()) - 1;
    while (p >= 1 && IsSpace(text[p]))
        --p;
    while (p > 0 && !IsSpace(text[p]))
        --p;
    if (IsSpace(text[p]))
        ++p;
    return p;
}

// --- text changes

TSRESULT LTextBox::SetText(const StringT<wchar_t, char>& text) {
    return CommitText(text, true);
}

// Returns 1 with nothing else done when UpdateText returns false, and 0 after a stored change.
TSRESULT LTextBox::CommitText(const StringT<wchar_t, char>& text, bool resetCaret) {
    // Holds the box while the change notification runs; no reference is taken while the count is
    // still zero.
    const RCPtr<LControl> self = GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>();
    if (!UpdateText(text, true))
        return 1;
    const RCPtr<LLook>& look = GetLookCount() > 0 ? GetLook(0) : RCPtr<LLook>();
    if (look && look->GetLabel()) {
        const std::pair<int, int> extent = look->GetLabel()->GetExtent();
        SetClientExtent(extent.first, extent.second);
    }
    // Every commit drops the selection, so an edit that keeps one must set it again afterwards.
    ClearSelection();
    // SetText puts the caret at 0; edits pass false and move the caret themselves after the
    // commit.
    if (resetCaret)
        SetCaretPosition(0, true);
    else if (m_CaretPosition > Length())
        SetCaretPosition(Length(), true);  // a shorter text never leaves the caret past its end
    // Look 9 holds the hint and gets the hint text again on every change.
    if (!m_HintText.IsEmpty() && GetLookCount() > 9) {
        GetLook(9)->SetText(m_HintText);
        UpdateLookState();
    }
    // The payload is the box itself.
    RaiseNotification(L"NID_TEXTBOX_TEXT_CHANGE", ConstRCPtr<LRefCountedObject>(this));
    return 0;
}

// A selection is removed first and the caret moved to its start; the character then goes in at the
// caret and the caret steps past it. "abc" with "b" selected and 'x' typed gives "axc" with the
// caret at 2.
bool LTextBox::InsertCharacter(wchar_t character) {
    W copy = GetText();
    const bool replacing = m_SelectionLength > 0;
    if (replacing) {
        copy = Remove(copy, m_SelectionStart, m_SelectionLength);
        SetCaretPosition(m_SelectionStart, false);
        ClearSelection();
    }
    copy = InsertAt(copy, m_CaretPosition, W(character));
    const bool changed = CommitText(copy, false) == 0;
    // Typing a character over a selection of that same character still steps past it.
    if (changed || replacing)
        SetCaretPosition(std::min(m_CaretPosition + 1, Length()), true);
    return !changed;
}

bool LTextBox::DeleteRange(int32_t start, int32_t count) {
    W copy = GetText();
    // An out-of-range request commits the text unchanged; the caret moves to start only when the
    // commit reports a change.
    if (start >= 0 && count >= 0 && start < Length() && start + count <= Length())
        copy = Remove(copy, start, count);
    const bool changed = CommitText(copy, false) == 0;
    if (changed)
        SetCaretPosition(start, true);
    return !changed;
}

void LTextBox::DeleteSelection() {
    if (m_SelectionLength <= 0)
        return;
    const int32_t start = m_SelectionStart;
    // The caret goes to where the selection began, but only when the commit reports a change.
    if (CommitText(Remove(GetText(), start, m_SelectionLength), false) == 0)
        SetCaretPosition(start, true);
}

TSRESULT LTextBox::ReplaceSelection(const StringT<wchar_t, char>& text) {
    if (m_SelectionLength <= 0)
        return E_FAIL;
    const int32_t start = m_SelectionStart;
    const TSRESULT result = CommitText(InsertAt(Remove(GetText(), start, m_SelectionLength), start, text), false);
    // The caret lands after the inserted text, capped at the new length, and the selection is
    // cleared again after the caret move.
    SetCaretPosition(std::min(start + static_cast<int32_t>(text.GetLength()), Length()), true);
    ClearSelection();
    return result;
}

// --- caret and selection

TSRESULT LTextBox::SetCaretPosition(int32_t position, bool force) {
    // Positions run from 0 to Length(). Repeating the current position without force only resyncs
    // the anchor and returns 1; otherwise the caret moves, is shown for a full kCaretShown and the
    // box repaints, returning 1 if the position was the same.
    if (position < 0 || position > Length())
        return E_INVALIDARG;
    const bool same = position == m_CaretPosition;
    if (same && !force) {
        if (m_SelectionLength == 0)
            m_SelectionAnchor = m_CaretPosition;
        return 1;
    }
    m_CaretPosition = position;
    // With no selection the anchor follows the caret, so a later Shift move extends from here;
    // while a selection exists the anchor stays fixed.
    if (m_SelectionLength == 0)
        m_SelectionAnchor = position;
    UpdateCaretRect();
    m_CaretVisible = true;
    m_NextBlinkTime = Now() + kCaretShown;
    InvalidateAll();
    return same ? 1 : 0;
}

void LTextBox::ClearSelection() {
    // The anchor also goes back to 0; the look is updated only when there was a selection to hide.
    const bool had = m_SelectionStart != 0 || m_SelectionLength != 0;
    m_SelectionStart = 0;
    m_SelectionLength = 0;
    m_SelectionAnchor = 0;
    if (had)
        UpdateLookState();
}

// Takes inclusive indices in either order, so (4, 1) selects start 1, length 4. (0, -1) selects
// everything, a first index of -1 clears, and other out-of-range pairs are ignored. The anchor
// becomes the start.
void LTextBox::SelectRange(int32_t first, int32_t last) {
    if (first == -1) {
        ClearSelection();
        return;
    }
    if (first < 0)
        return;
    int32_t start;
    int32_t length;
    if (first == 0 && last == -1) {
        start = 0;
        length = Length();
    } else {
        if (first >= Length() || last < 0 || last >= Length())
            return;
        start = std::min(first, last);
        length = std::abs(first - last) + 1;
    }
    const bool changed = start != m_SelectionStart || length != m_SelectionLength;
    m_SelectionStart = start;
    m_SelectionLength = length;
    m_SelectionAnchor = start;
    if (changed)
        UpdateLookState();
}

// A count above 0 selects start..start+count-1 through SelectRange, while a zero count leaves an
// empty selection placed at start. Either way the anchor is then set to anchor, overriding the one
// SelectRange chose.
void LTextBox::SetSelection(int32_t start, int32_t count, int32_t anchor) {
    if (count > 0) {
        SelectRange(start, start + count - 1);
    } else if (start != m_SelectionStart || m_SelectionLength != 0) {
        m_SelectionStart = start;
        m_SelectionLength = 0;
        UpdateLookState();
    }
    m_SelectionAnchor = anchor;
}

// The selection spans anchor to position: anchor 2 with position 5 gives start 2, count 3, and
// position 0 gives start 0, count 2. The caret then moves without force.
TSRESULT LTextBox::ExtendSelectionTo(int32_t position) {
    const int32_t anchor = m_SelectionAnchor;
    const int32_t lo = std::min(position, anchor);
    const int32_t d = std::abs(position - anchor);
    SetSelection(lo, d, anchor);
    return SetCaretPosition(position, false);
}

// --- validation

ConstRCPtr<LTextValidationParams> LTextBox::Validate() {
    const RCPtr<LControl> self = GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>();
    // Listeners of NID_TEXTBOX_VALIDATING may clear m_Accept or replace m_Text on these params.
    ConstRCPtr<LTextValidationParams> params = LTextValidationParams::Create(GetText());
    RaiseNotification(L"NID_TEXTBOX_VALIDATING", ConstRCPtr<LRefCountedObject>(params));
    // A rewrite is committed without moving the caret back to 0; equal data pointers count as
    // unchanged before the string compare.
    if (params->m_Accept && params->m_Text.GetData() != GetText().GetData() && params->m_Text != GetText())
        CommitText(params->m_Text, false);
    // NID_TEXTBOX_VALIDATED is raised only for accepted text; the params are returned for
    // CanLoseFocus and Enter.
    if (params->m_Accept)
        RaiseNotification(L"NID_TEXTBOX_VALIDATED", ConstRCPtr<LRefCountedObject>(params));
    return params;
}

bool LTextBox::CanLoseFocus() {
    return Validate()->m_Accept;
}

TSRESULT LTextBox::SetFocus(bool forward) {
    // Validation runs only when this box already has focus; its result is not checked, so rejected
    // text does not stop the focus call.
    if (HasFocus())
        Validate();
    return LScrollView::SetFocus(forward);
}

// --- looks

void LTextBox::UpdateLookState() {
    // Look 6 when disabled. Look 2 with the hint in look 9 when the box is unfocused, empty and
    // has a hint. Otherwise base look 0, 1, 3 or 4 from focus and hover, with selection look 10 or
    // 11 weighted in over the selected area while focused.
    if (!IsEnabled(true)) {
        ResetLookRegions();
        SelectLook(6);
        return;
    }
    const bool hot = IsPointerOver() || IsLeftDragging();
    const bool focused = HasFocus();
    if (!focused && GetText().IsEmpty() && !m_HintText.IsEmpty()) {
        // Without a usable look 9 the current looks stay as they are.
        if (GetLookCount() <= 9)
            return;
        const RCPtr<LLook>& hint = GetLook(9);
        if (!hint || !hint->GetLabel())
            return;
        const RectT<float> area = GetTextArea();
        const RCPtr<LFontText>& label = hint->GetLabel();
        const float lineWidth = label->GetLineCount() > 0 ? label->GetLineRect(0).m_Width : 0;
        const long left = static_cast<long>(area.m_X + 0.5f);
        const long top = static_cast<long>(area.m_Y + 0.5f);
        RectRegion region;
        // The hint region is the first hint line's width by the text area's height, placed at the
        // rounded text-area corner.
        region.AddRect(RECT{left, top, left + Whole(lineWidth), top + Whole(area.m_Height)});
        SetLookRegion(9, region);
        ClipLookOutsideLook(2, 9);
        SetLookWeight(2, 1.0f, true);
        SetLookWeight(9, 1.0f, false);
        return;
    }
    // Focused and hovered gives base 4, and look 11 when there is a selection; unfocused and not
    // hovered gives 0.
    const int32_t base = focused ? (hot ? 4 : 3) : (hot ? 1 : 0);
    if (m_SelectionLength > 0 && focused) {
        const int32_t s = hot ? 11 : 10;
        // The last index is inclusive, hence the minus one; the range is then shifted by the
        // scroll offset and cut to the text area.
        RectT<float> range = GetRangeRect(m_SelectionStart, m_SelectionStart + m_SelectionLength - 1);
        range.m_X -= static_cast<float>(Clamp(GetScrollOffset().m_X));
        range.m_Y -= static_cast<float>(Clamp(GetScrollOffset().m_Y));
        const RectT<float> area = GetTextArea();
        const float left = std::max(range.m_X, area.m_X);
        const float top = std::max(range.m_Y, area.m_Y);
        const float right = std::min(range.m_X + range.m_Width, area.m_X + area.m_Width);
        const float bottom = std::min(range.m_Y + range.m_Height, area.m_Y + area.m_Height);
        RectRegion region;
        // A sliver thinner than kThin leaves the region empty, so the selection look covers
        // nothing.
        if (right - left > kThin && bottom - top > kThin)
            region.AddRect(ToRECT(WholeRect({left, top, right - left, bottom - top})));
        // A skin with too few looks shows no selection and falls back to the plain base look.
        if (static_cast<uint32_t>(s) < GetLookCount()) {
            SetLookRegion(s, region);
            ClipLookOutsideLook(base, s);
            SetLookWeight(static_cast<uint32_t>(base), 1.0f, true);
            SetLookWeight(static_cast<uint32_t>(s), 1.0f, false);
            return;
        }
    }
    ResetLookRegions();
    SelectLook(base);
}

// --- edit commands

bool LTextBox::CanPerformEdit(int32_t command) {
    // Delete, cut and copy need a selection; paste needs the application clipboard to hold a
    // string wrapper; any other command is refused.
    switch (command) {
        case EditDelete:
        case EditCut:
        case EditCopy:
            return m_SelectionLength > 0;
        case EditPaste: {
            LClipboard* clipboard = LClipboard::GetApplicationClipboard();
            return clipboard != nullptr &&
                   dynamic_cast<const LStringWrapper*>(clipboard->GetContents().Get()) != nullptr;
        }
        default:
            return false;
    }
}

TSRESULT LTextBox::PerformEdit(int32_t command) {
    LClipboard* clipboard = LClipboard::GetApplicationClipboard();
    // Copy and cut put the selected substring on the clipboard as a string wrapper (they still
    // succeed when there is no clipboard), and cut then deletes it. Paste replaces the selection,
    // or inserts at the caret and moves the caret past the pasted text.
    switch (command) {
        case EditCopy:
        case EditCut:
            if (m_SelectionLength <= 0)
                return E_FAIL;
            if (clipboard != nullptr)
                clipboard->SetContents(ConstRCPtr<LRefCountedObject>(
                    LStringWrapper::Create(GetText().Mid(m_SelectionStart, m_SelectionLength))));
            if (command == EditCut)
                DeleteSelection();
            return S_OK;
        case EditDelete:
            if (m_SelectionLength <= 0)
                return E_FAIL;
            DeleteSelection();
            return S_OK;
        case EditPaste: {
            const ConstRCPtr<LRefCountedObject> contents =
                clipboard != nullptr ? clipboard->GetContents() : ConstRCPtr<LRefCountedObject>();
            const LStringWrapper* pasted = dynamic_cast<const LStringWrapper*>(contents.Get());
            if (pasted == nullptr)
                return E_FAIL;
            const W text(*pasted);
            if (m_SelectionLength > 0)
                return ReplaceSelection(text);
            const int32_t caret = m_CaretPosition;
            if (CommitText(InsertAt(GetText(), caret, text), false) != 0)
                return E_FAIL;
            SetCaretPosition(std::min(caret + static_cast<int32_t>(text.GetLength()), Length()), true);
            return S_OK;
        }
        default:
            return E_FAIL;
    }
}

TSRESULT LTextBox::QueryCommandState(const RCPtr<LMenuDescriptor>& menu, int32_t index, const wchar_t* command,
                                     LMenuItemState& state) {
    static const struct {
        const wchar_t* name;
        int32_t command;
    } kCommands[] = {
        {L"NID_EDIT_COPY_REQ", EditCopy},
        {L"NID_EDIT_CUT_REQ", EditCut},
        {L"NID_EDIT_DELETE_REQ", EditDelete},
        {L"NID_EDIT_PASTE_REQ", EditPaste},
    };
    // The four edit menu IDs are answered here and enabled by the application clipboard's own
    // CanPerformEdit, or disabled when there is no clipboard; any other command goes to the scroll
    // view.
    if (command != nullptr)
        for (const auto& known : kCommands)
            if (W(command) == W(known.name)) {
                LClipboard* clipboard = LClipboard::GetApplicationClipboard();
                state.m_Enabled = clipboard != nullptr && clipboard->CanPerformEdit(known.command);
                return S_OK;
            }
    return LScrollView::QueryCommandState(menu, index, command, state);
}

// --- lifecycle

TSRESULT LTextBox::ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) {
    // The text is saved before the base applies the descriptor and put back only when the string
    // table has a LABEL string, which becomes the hint shown in look 9.
    const W kept = GetText();
    const TSRESULT result = LScrollView::ApplyDescriptor(descriptor);
    const RCPtr<LStringTable> table = GetStringTable();
    if (table && table->HasString(L"LABEL")) {
        SetText(kept);
        table->GetString(L"LABEL", m_HintText);
        if (!m_HintText.IsEmpty() && GetLookCount() > 9) {
            GetLook(9)->SetText(m_HintText);
            UpdateLookState();
        }
    }
    return result;
}

TSRESULT LTextBox::Initialize() {
    // Once the base succeeds, the label text follows scrolling and the caret rectangle is computed
    // for the current caret position.
    if (LScrollView::Initialize() >= 0) {
        SetLabelTextFollowsScroll(true);
        UpdateCaretRect();
    }
    return S_OK;
}

TSRESULT LTextBox::OnAttached() {
    // The base keeps the idle registration and the children attached.
    const TSRESULT result = LScrollView::OnAttached();
    IRenderingServices* services = GetRenderingServices();
    const LStringTable* strings = services != nullptr ? services->GetFrameworkStrings() : nullptr;
    if (strings == nullptr)
        return result;
    static const struct {
        const wchar_t* text;
        const wchar_t* id;
    } kItems[] = {
        {L"EDIT_CUT", L"NID_EDIT_CUT_REQ"},
        {L"EDIT_COPY", L"NID_EDIT_COPY_REQ"},
        {L"EDIT_PASTE", L"NID_EDIT_PASTE_REQ"},
        {L"EDIT_DELETE", L"NID_EDIT_DELETE_REQ"},
    };
    // Builds the context menu of Cut, Copy, Paste and Delete, in that order, from the framework
    // string table, each item carrying its NID_EDIT_*_REQ id; without that table no menu is set
    // here.
    RCPtr<LMenuDescriptor> menu = LMenuDescriptor::Create();
    for (const auto& item : kItems) {
        W text;
        strings->GetString(item.text, text);
        // Adding at the current item count appends.
        menu->AddItem(menu->GetItemCount(), text, W(item.id), true, false);
    }
    SetContextMenu(ConstRCPtr<LMenuDescriptor>(menu));
    return result;
}

TSRESULT LTextBox::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    const TSRESULT result = LScrollView::OnConditionsChanged(conditions);
    if (!conditions)
        return result;
    const uint32_t before = static_cast<uint32_t>(conditions->m_PreviousConditions);
    const uint32_t after = static_cast<uint32_t>(conditions->m_NewConditions);
    // XOR of the old and new condition bits marks what changed.
    const uint32_t changed = before ^ after;
    // Losing focus releases the idle request that drives the blink, hides the caret and scrolls
    // back to the start; gaining focus restarts the blink with the caret shown and requests idle
    // calls again.
    if ((changed & ConditionHasFocus) && !(after & ConditionHasFocus)) {
        ReleaseIdleRequest();
        m_CaretVisible = false;
        SetScrollOffset({0, 0});
        UpdateLookState();
        InvalidateAll();
    } else if ((changed & ConditionHasFocus) && (after & ConditionHasFocus)) {
        UpdateLookState();
        m_NextBlinkTime = Now() + kCaretShown;
        InvalidateAll();
        RequestIdle();
    } else if ((changed & ConditionHover) && (after & ConditionHover)) {
        if (IControlServices* services = GetControlServices())
            SetCursor(services->GetUICursor(L"UI_CURSOR_IBEAM"));
    }
    // The look is refreshed on any hover, focus or enabled change, and when a left drag ends.
    if ((changed & (ConditionHover | ConditionHasFocus | ConditionEnabled)) ||
        ((before & ConditionLeftDragging) && !(after & ConditionLeftDragging)))
        UpdateLookState();
    return result;
}

// --- scrolling

TSRESULT LTextBox::SetScrollOffset(const PointT<double>& offset) {
    // A call made while one is running returns 1 without scrolling.
    if (m_InScrollOffsetChange)
        return 1;
    m_InScrollOffsetChange = true;
    // BeginUpdate and EndUpdate bracket the scroll together with the selection or look change that
    // follows it.
    BeginUpdate();
    const TSRESULT result = LControl::SetScrollOffset(offset);
    // During a left drag, scrolling extends the selection to the character now under the pointer.
    // The position is the root-window cursor minus the box's root position, rounded, so pointer x
    // 150 at origin 100.4 gives local x 50.
    if (IsLeftDragging()) {
        PointT<long> pointer{0, 0};
        if (IRootWindowServices* window = GetRootWindow())
            window->GetCursorPos(pointer);
        const PointT<double> origin = GetPositionInRootWindow();
        ExtendSelectionTo(CharacterIndexAtPoint({static_cast<long>(std::lround(pointer.m_X - origin.m_X)),
                                                 static_cast<long>(std::lround(pointer.m_Y - origin.m_Y))}));
    } else {
        UpdateLookState();
    }
    EndUpdate();
    m_InScrollOffsetChange = false;
    return result;
}

// --- mouse

TSRESULT LTextBox::OnLeftMouseDown(const ConstRCPtr<LMouseButtonParam>& event) {
    if (!event)
        return E_INVALIDARG;
    const int32_t index = CharacterIndexAtPoint({event->m_X, event->m_Y});
    // Shift plus a press extends the selection from the anchor; a plain press clears the selection
    // and puts the caret and anchor on the character boundary nearest the point.
    if (event->m_Modifiers & kMouseShift) {
        ExtendSelectionTo(index);
    } else {
        ClearSelection();
        SetCaretPosition(index, false);
        m_SelectionAnchor = index;
    }
    return S_OK;
}

TSRESULT LTextBox::OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>& event) {
    // Acts only during a left drag, and clamps the pointer into the text area so that dragging
    // outside selects up to the nearest edge.
    if (!event || !IsLeftDragging())
        return S_OK;
    const RectT<long> area = TextAreaWhole();
    const long x = std::max(area.m_X, std::min(area.m_X + area.m_Width, static_cast<long>(event->m_X)));
    const long y = std::max(area.m_Y, std::min(area.m_Y + area.m_Height, static_cast<long>(event->m_Y)));
    ExtendSelectionTo(CharacterIndexAtPoint({x, y}));
    return S_OK;
}

TSRESULT LTextBox::LeftClickAction(const ConstRCPtr<LMouseButtonParam>& event) {
    // A double click or Ctrl+click selects the word at the caret without its trailing spaces: in
    // "ab cd" with the caret at 1, the start is 0 and the next word starts at 3, trimmed back to
    // 2, selecting "ab".
    if (!event || !(event->m_DoubleClick || (event->m_Modifiers & kMouseCtrl)))
        return S_OK;
    ClearSelection();
    SetCaretPosition(WordStartBefore(), false);
    int32_t end = NextWordPosition();
    const wchar_t* text = GetText().GetData();
    while (end > 0 && IsSpace(text[end - 1]))
        --end;
    ExtendSelectionTo(end);
    return S_OK;
}

// --- keys

TSRESULT LTextBox::HandleKey(const RCPtr<LKeyParam>& event) {
    if (!event)
        return 1;
    const int32_t code = event->m_KeyCode;
    const int32_t caret = m_CaretPosition;
    const int32_t length = Length();
    switch (code) {
        case kLeft:
            ClearSelection();
            if (caret > 0)
                SetCaretPosition(caret - 1, false);
            return 0;
        case kRight:
            ClearSelection();
            if (caret < length)
                SetCaretPosition(caret + 1, false);
            return 0;
        // With no selection, Shift+Left selects the character left of the caret and puts the
        // anchor at the caret; with a selection, it shrinks it if the anchor is left of the caret
        // and grows it otherwise. From caret 3, the first press selects index 2 with anchor 3, and
        // the second selects 1..2.
        case kShiftLeft:
            if (caret > 0) {
                if (m_SelectionLength == 0) {
                    SelectRange(caret - 1, caret - 1);
                    m_SelectionAnchor = caret;
                } else if (m_SelectionAnchor < caret) {
                    SetSelection(m_SelectionStart, m_SelectionLength - 1, m_SelectionAnchor);
                } else {
                    SetSelection(m_SelectionStart - 1, m_SelectionLength + 1, m_SelectionAnchor);
                }
                SetCaretPosition(caret - 1, false);
            }
            return 0;
        // Shift+Right mirrors this: it shrinks from the left while the caret is left of the
        // anchor, and grows to the right otherwise.
        case kShiftRight:
            if (caret < length) {
                if (m_SelectionLength == 0) {
                    SelectRange(caret, caret);
                    m_SelectionAnchor = caret;
                } else if (caret < m_SelectionAnchor) {
                    SetSelection(m_SelectionStart + 1, m_SelectionLength - 1, m_SelectionAnchor);
                } else {
                    SetSelection(m_SelectionStart, m_SelectionLength + 1, m_SelectionAnchor);
                }
                SetCaretPosition(caret + 1, false);
            }
            return 0;
        case kCtrlLeft:
            ClearSelection();
            SetCaretPosition(WordStartBefore(), false);
            return 0;
        case kCtrlRight:
            ClearSelection();
            SetCaretPosition(NextWordPosition(), false);
            return 0;
        case kCtrlShiftLeft:
            ExtendSelectionTo(WordStartBefore());
            return 0;
        case kCtrlShiftRight:
            ExtendSelectionTo(NextWordPosition());
            return 0;
        case kHome:
            ClearSelection();
            SetCaretPosition(0, false);
            return 0;
        case kEnd:
            ClearSelection();
            SetCaretPosition(length, false);
            return 0;
        // Shift+Home selects from 0 up to the anchor and Shift+End from the anchor to the end,
        // each moving the caret to that end.
        case kShiftHome:
            if (caret > 0) {
                SetSelection(0, m_SelectionAnchor, m_SelectionAnchor);
                SetCaretPosition(0, false);
            }
            return 0;
        case kShiftEnd:
            if (caret < length) {
                SetSelection(m_SelectionAnchor, length - m_SelectionAnchor, m_SelectionAnchor);
                SetCaretPosition(length, false);
            }
            return 0;
        // Backspace and Shift+Delete remove the selection or the character before the caret;
        // Delete removes the one at the caret; Ctrl+Delete removes the selection or everything
        // from the caret on.
        case kBackspace:
        case kShiftDelete:
            if (m_SelectionLength > 0)
                DeleteRange(m_SelectionStart, m_SelectionLength);
            else if (caret > 0)
                DeleteRange(caret - 1, 1);
            return 0;
        case kDelete:
            if (m_SelectionLength > 0)
                DeleteRange(m_SelectionStart, m_SelectionLength);
            else if (caret < length)
                DeleteRange(caret, 1);
            return 0;
        case kCtrlDelete:
            if (m_SelectionLength > 0)
                DeleteRange(m_SelectionStart, m_SelectionLength);
            else
                DeleteRange(caret, length - caret);
            return 0;
        case kEnter:
            // Returns 1 when listeners accepted the text and 0 when they rejected it.
            return Validate()->m_Accept ? 1 : 0;
        default:
            break;
    }
    if (IsUpOrDown(code))
        return 1;
    // Bits 16 to 23 hold a virtual key; a non-negative code without one carries a character in its
    // low 16 bits.
    const int32_t virtualKey = (code >> 16) & 0xFF;
    if (virtualKey == 0 && code >= 0) {
        const wchar_t c = static_cast<wchar_t>(code & 0xFFFF);
        // Tab and non-printing characters are declined with 1.
        if (c == L'\t' || !std::iswprint(static_cast<wint_t>(c)))
            return 1;
        const bool inFilter = wcschr(m_CharacterFilter.GetData(), c) != nullptr;
        // A non-empty filter lists the allowed characters when m_FilterAllows is true and the
        // barred ones when it is false; with "0123456789" allowing, 'a' is dropped and the key
        // still counts as handled.
        if (!m_CharacterFilter.IsEmpty() && inFilter != m_FilterAllows)
            return 0;
        InsertCharacter(c);
        return 0;
    }
    // Codes without kKeyDown, and key-downs that have no virtual key, are swallowed.
    if (!(code & kKeyDown) || virtualKey == 0)
        return 0;
    // Key-downs of virtual keys 0x20, 0x30 to 0x39 and 0x41 to 0x5A are swallowed when no Ctrl,
    // Alt or Cmd bit is set; every other key-down returns 1.
    const bool typing =
        virtualKey == 0x20 || (virtualKey >= 0x30 && virtualKey <= 0x39) || (virtualKey >= 0x41 && virtualKey <= 0x5A);
    if (typing && (code & kCommandModifiers) == 0)
        return 0;
    return 1;
}

// --- caret blink and drawing

TSRESULT LTextBox::OnIdle() {
    const double now = Now();
    // Toggles the caret once its time is up and schedules the next toggle: shown at t, hidden at
    // t+kCaretShown, shown again kCaretHidden later.
    if (now >= m_NextBlinkTime) {
        m_CaretVisible = !m_CaretVisible;
        m_NextBlinkTime = now + (m_CaretVisible ? kCaretShown : kCaretHidden);
        InvalidateAll();
    }
    return S_OK;
}

TSRESULT LTextBox::DrawBeforeChildren(const RCPtr<LRenderer>& renderer) {
    // The caret is drawn only while the box has focus and the caret is in its visible phase, as a
    // black line one unit wide moved by the scroll offset.
    if (!renderer || !HasFocus() || !m_CaretVisible)
        return S_OK;
    const float x = m_CaretRect.m_X - static_cast<float>(GetScrollOffset().m_X);
    const float y = m_CaretRect.m_Y - static_cast<float>(GetScrollOffset().m_Y);
    ColorT<float> black;
    black.SetARGB(0xFF000000);
    renderer->DrawLine({x, y}, {x, y + m_CaretRect.m_Height}, black, 1.0f);
    return S_OK;
}

StringT<wchar_t, char> LTextBox::GetToolTipText() const {
    // A truncated text offers its full content as the tooltip; otherwise the scroll view decides.
    if (IsTextTruncated())
        return GetText();
    return LScrollView::GetToolTipText();
}

}  // namespace TS
