// The text box over a measurement renderer with fixed advances: editing, keys, words,
// the filter, the hint, validation, the caret's blink and line, the mouse and the
// edit commands through the application clipboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Controls/Text/TextBox.h"
#include "Controls/Text/TextFixture.h"
#include "ObjectBase/WrapperStringable.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::ColourLook;
using testing_support::Descriptor;
using W = StringT<wchar_t, char>;

// Builds every key event from a code alone, so key-table codes such as 0x20250000 and plain
// characters such as L'z' both reach HandleKey with the same remaining arguments.
RCPtr<LKeyParam> KeyEvent(int32_t code) {
    return LKeyParam::Create(code, 0, false, true);
}

// Rewrites or refuses the text at validation, and records the notifications in order.
class Validator : public LNotificationClient {
public:
    // Records every notification name in the order it arrives. For NID_TEXTBOX_VALIDATING it edits
    // the payload in place, which is how the box learns the owner's verdict and corrected text.
    int Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) override {
        const std::string name = W(notification->GetName()).ToUtf8().GetData();
        m_Names.push_back(name);
        if (name == "NID_TEXTBOX_VALIDATING") {
            // The payload is reached through a const pointer yet assigned below, so m_Accept and
            // m_Text must be mutable members of LTextValidationParams.
            const LTextValidationParams* params =
                dynamic_cast<const LTextValidationParams*>(notification->GetPayload().Get());
            if (params != nullptr) {
                if (m_Refuse)
                    params->m_Accept = false;
                // An empty m_Rewrite means "leave the text alone", so this validator cannot
                // rewrite the text to empty.
                if (!m_Rewrite.IsEmpty())
                    params->m_Text = m_Rewrite;
            }
        }
        return 1;
    }
    bool m_Refuse = false;
    W m_Rewrite;
    std::vector<std::string> m_Names;
};

class TextBoxes : public TextFixture {
protected:
    // 200 × 20 at (10, 10); twelve looks, the text laid out over the whole box in
    // look 0 and the hint in look 9.
    RCPtr<LTextBox> MakeBox(const LStringTable::Entries& strings = {}) {
        TextProperties text;
        text.m_RightRel = 1;
        text.m_BottomRel = 1;
        std::vector<RCPtr<LLookDescriptor>> looks;
        // Each look gets its own colour, 0xFF000001 to 0xFF00000C, so a look can be told apart by
        // index. Only looks 0 and 9 carry text properties.
        for (int i = 0; i < 12; ++i)
            looks.push_back(ColourLook(0xFF000000u | (i + 1), 0, i == 0 || i == 9 ? &text : nullptr));
        // The factory finds the string table before the descriptor is applied.
        const RCPtr<LControlDescriptor> descriptor = Descriptor(L"textBox", At(10, 10, 200, 20), looks);
        RCPtr<LTextBox> box(new LTextBox(RCPtr<LControl>(m_Root), descriptor->m_Name));
        // The string table must be in place before ApplyDescriptor; the hint test relies on this
        // to turn its LABEL entry into the hint "Search".
        if (!strings.empty())
            box->SetStringTable(RCPtr<LStringTable>(new LStringTable(strings)));
        // Applying the descriptor, creating the children and the three initialization steps run in
        // this order, so every test starts from a fully set-up box.
        box->ApplyDescriptor(descriptor);
        box->CreateChildren(descriptor);
        box->Initialize();
        box->PostInitialize();
        box->SetInitialized();
        return box;
    }
    RCPtr<LTextBox> BoxWith(const wchar_t* text, int32_t caret) {
        RCPtr<LTextBox> box = MakeBox();
        box->SetText(W(text));
        box->SetCaretPosition(caret, false);
        return box;
    }
    void Type(const RCPtr<LTextBox>& box, const wchar_t* text) {
        for (const wchar_t* c = text; *c != 0; ++c)
            box->HandleKey(KeyEvent(*c));
    }
    // y is fixed at 5, inside the 20-high box. Both handlers get the same event, so a single call
    // acts as a whole click. A modifiers value of 0x8 acts as Shift in the shift-click test.
    void Click(const RCPtr<LTextBox>& box, long x, int32_t modifiers = 0, bool doubleClick = false) {
        const ConstRCPtr<LMouseButtonParam> event = LMouseButtonParam::Create(1, {x, 5}, modifiers, doubleClick, 1);
        box->OnLeftMouseDown(event);
        box->LeftClickAction(event);
    }
    static std::string Text(const RCPtr<LTextBox>& box) { return box->GetText().ToUtf8().GetData(); }
};

TEST_F(TextBoxes, TypingOverASelectionReplacesIt) {
    RCPtr<LTextBox> box = BoxWith(L"abcdef", 4);
    // SetSelection takes start, count and anchor, so this selects "cd". Typing replaces it and
    // leaves the caret just after the new character.
    box->SetSelection(2, 2, 2);
    Type(box, L"x");
    EXPECT_EQ(Text(box), "abxef");
    EXPECT_EQ(box->GetCaretPosition(), 3);
    EXPECT_EQ(box->GetSelectionLength(), 0);

    // The same character over a selection of it leaves the text as it was but still
    // steps past it, as typing does.
    box->SelectRange(1, 1);
    Type(box, L"b");
    EXPECT_EQ(Text(box), "abxef");
    EXPECT_EQ(box->GetCaretPosition(), 2);
    EXPECT_EQ(box->GetSelectionLength(), 0);
}

TEST_F(TextBoxes, KeysEditAndMoveAsTheKeyTableSays) {
    // Within a named set, the second byte changes only with the modifier: 0x20 for none, 0x21 for
    // Ctrl and 0x22 for Shift, as kDel, kCtrlDel and kShiftDel show. Comment 283 below uses 0x23
    // for Ctrl+Shift.
    constexpr int32_t kLeft = 0x20250000, kRight = 0x20270000, kShiftLeft = 0x22250000, kShiftRight = 0x22270000,
                      kHome = 0x20240000, kEnd = 0x20230000, kShiftHome = 0x22240000, kShiftEnd = 0x22230000,
                      kBack = 0x20080000, kShiftDel = 0x222E0000, kDel = 0x202E0000, kCtrlDel = 0x212E0000,
                      kUp = 0x20260000, kShiftDown = 0x22280000, kLetterA = 0x20410000, kCtrlA = 0x21410000;
    // lastResult is the return value of the final key: 0 when the box handled it, 1 when it passed
    // the key on. In every row with no selection left, the anchor equals the caret.
    const struct {
        const char* name;
        int32_t caret;
        std::vector<int32_t> keys;
        const char* text;
        int32_t caretAfter, start, length, anchor;
        TSRESULT lastResult;
    } cases[] = {
        {"left", 3, {kLeft}, "abcdef", 2, 0, 0, 2, 0},
        {"left at 0", 0, {kLeft}, "abcdef", 0, 0, 0, 0, 0},
        {"right at the end", 6, {kRight}, "abcdef", 6, 0, 0, 0, 0},
        {"shift+right twice from 1", 1, {kShiftRight, kShiftRight}, "abcdef", 3, 1, 2, 1, 0},
        {"then shift+left shrinks", 1, {kShiftRight, kShiftRight, kShiftLeft}, "abcdef", 2, 1, 1, 1, 0},
        {"shift+left twice from 4", 4, {kShiftLeft, kShiftLeft}, "abcdef", 2, 2, 2, 4, 0},
        {"right ends the selection", 1, {kShiftRight, kRight}, "abcdef", 3, 0, 0, 3, 0},
        {"home, end", 3, {kHome, kEnd}, "abcdef", 6, 0, 0, 6, 0},
        {"shift+home", 3, {kShiftHome}, "abcdef", 0, 0, 3, 3, 0},
        {"shift+end", 2, {kShiftEnd}, "abcdef", 6, 2, 4, 2, 0},
        {"backspace", 3, {kBack}, "abdef", 2, 0, 0, 2, 0},
        {"backspace at 0", 0, {kBack}, "abcdef", 0, 0, 0, 0, 0},
        {"shift+delete is backspace", 3, {kShiftDel}, "abdef", 2, 0, 0, 2, 0},
        {"delete", 3, {kDel}, "abcef", 3, 0, 0, 3, 0},
        {"delete at the end", 6, {kDel}, "abcdef", 6, 0, 0, 6, 0},
        {"ctrl+delete", 2, {kCtrlDel}, "ab", 2, 0, 0, 2, 0},
        {"backspace with a selection", 1, {kShiftRight, kShiftRight, kBack}, "adef", 1, 0, 0, 1, 0},
        {"delete with a selection", 4, {kShiftLeft, kDel}, "abcef", 3, 0, 0, 3, 0},
        {"up is not handled", 3, {kUp}, "abcdef", 3, 0, 0, 3, 1},
        {"shift+down is not handled", 3, {kShiftDown}, "abcdef", 3, 0, 0, 3, 1},
        {"tab is not typed", 3, {L'\t'}, "abcdef", 3, 0, 0, 3, 1},
        {"a letter's key-down waits for its character", 3, {kLetterA}, "abcdef", 3, 0, 0, 3, 0},
        {"ctrl+letter is passed on", 3, {kCtrlA}, "abcdef", 3, 0, 0, 3, 1},
        {"a character is typed", 3, {L'z'}, "abczdef", 4, 0, 0, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LTextBox> box = BoxWith(L"abcdef", c.caret);
        TSRESULT result = -1;
        for (int32_t key : c.keys)
            result = box->HandleKey(KeyEvent(key));
        EXPECT_EQ(Text(box), c.text);
        EXPECT_EQ(box->GetCaretPosition(), c.caretAfter);
        EXPECT_EQ(box->GetSelectionStart(), c.start);
        EXPECT_EQ(box->GetSelectionLength(), c.length);
        EXPECT_EQ(box->GetSelectionAnchor(), c.anchor);
        EXPECT_EQ(result, c.lastResult);
        // Each case's box is detached before the next case builds a fresh one under the same root.
        box->Detach();
    }
}

TEST_F(TextBoxes, WordMovesSkipTheWordAndTheSpacesAfterIt) {
    // The double space checks that a word move also skips a run of spaces: Ctrl+Right from 0 lands
    // on 5, the start of "two".
    RCPtr<LTextBox> box = BoxWith(L"one  two three", 0);
    box->HandleKey(KeyEvent(0x21270000));  // Ctrl+Right
    EXPECT_EQ(box->GetCaretPosition(), 5);
    box->SetCaretPosition(9, false);
    box->HandleKey(KeyEvent(0x21250000));  // Ctrl+Left
    EXPECT_EQ(box->GetCaretPosition(), 5);
    box->SetCaretPosition(14, false);
    box->HandleKey(KeyEvent(0x23250000));  // Ctrl+Shift+Left selects "three"
    EXPECT_EQ(box->GetSelectionStart(), 9);
    EXPECT_EQ(box->GetSelectionLength(), 5);

    // A double click in "two" (x 60..79) selects it without the space after it.
    Click(box, 62, 0, true);
    // Unlike Ctrl+Right, the double click stops at the word's end, so the selection is 5..7 and
    // the caret sits at 8.
    EXPECT_EQ(box->GetSelectionStart(), 5);
    EXPECT_EQ(box->GetSelectionLength(), 3);
    EXPECT_EQ(box->GetCaretPosition(), 8);
}

TEST_F(TextBoxes, TheFilterAllowsOrRejectsItsCharacters) {
    for (bool allows : {true, false}) {
        SCOPED_TRACE(allows ? "allows" : "rejects");
        RCPtr<LTextBox> box = MakeBox();
        box->SetCharacterFilter(W(L"0123456789"), allows);
        EXPECT_EQ(box->HandleKey(KeyEvent(L'a')), 0);  // consumed either way
        EXPECT_EQ(box->HandleKey(KeyEvent(L'5')), 0);
        // When the filter allows, 'a' is dropped and '5' typed. When it rejects, the opposite
        // happens; dropped characters are still consumed.
        EXPECT_EQ(Text(box), allows ? "5" : "a");
        box->Detach();
    }
}

TEST_F(TextBoxes, AClickPutsTheCaretBetweenCharactersWhateverTheAdvance) {
    const struct {
        const char* name;
        float advance;
        long x;
        int32_t caret;
    } cases[] = {
        {"left of the text", 10, -5, 0},
        {"left half of b", 10, 12, 1},
        {"right half of b", 10, 16, 2},
        {"right of the text", 10, 150, 6},
        {"fractional: left half of b", 7.5f, 9, 1},
        {"fractional: right half of b", 7.5f, 12, 2},
        // 7 lies in the gap between a (0..6.5) and b (7.5..14).
        {"fractional: between a and b", 7.5f, 7, 1},
        {"fractional: right of the text", 7.5f, 100, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Renderer->m_Advance = c.advance;
        RCPtr<LTextBox> box = BoxWith(L"abcdef", 3);
        Click(box, c.x);
        EXPECT_EQ(box->GetCaretPosition(), c.caret);
        box->Detach();
    }
}

TEST_F(TextBoxes, ShiftClickExtendsFromTheAnchor) {
    RCPtr<LTextBox> box = BoxWith(L"abcdef", 0);
    // The first click at x 12 sets the caret and anchor to 1. Shift+click at 42, in e's left half,
    // extends to 4, selecting "bcd".
    Click(box, 12);
    Click(box, 42, 0x8);
    EXPECT_EQ(box->GetSelectionStart(), 1);
    EXPECT_EQ(box->GetSelectionLength(), 3);
    EXPECT_EQ(box->GetCaretPosition(), 4);
}

TEST_F(TextBoxes, TheHintShowsWhileEmptyAndUnfocused) {
    // The LABEL string becomes the hint. Empty and unfocused, looks 2 and 9 are on and look 0 is
    // off. After focus, look 3 replaces look 2 and the hint look 9 goes off.
    RCPtr<LTextBox> box = MakeBox({{L"LABEL", L"Search"}});
    EXPECT_EQ(Text(box), "");
    EXPECT_EQ(box->GetHintText(), W(L"Search"));
    box->UpdateLookState();
    EXPECT_EQ(box->GetLookWeight(2), 1.0f);
    EXPECT_EQ(box->GetLookWeight(9), 1.0f);
    EXPECT_EQ(box->GetLookWeight(0), 0.0f);
    RECT bounds{};
    ASSERT_TRUE(box->GetLook(9)->GetRegion().GetBounds(bounds));
    // The hint look's region is sized to the hint text: 6 characters × advance 10 = 60.
    EXPECT_EQ(bounds.right - bounds.left, 60);  // six characters
    EXPECT_TRUE(box->GetLook(9)->GetLabel()->GetText() == W(L"Search"));

    box->SetFocus(true);
    EXPECT_EQ(box->GetLookWeight(3), 1.0f);
    EXPECT_EQ(box->GetLookWeight(9), 0.0f);
    EXPECT_EQ(box->GetLookWeight(2), 0.0f);
}

TEST_F(TextBoxes, ASelectionShowsThroughTheSelectionLook) {
    RCPtr<LTextBox> box = BoxWith(L"abcdef", 0);
    box->SetFocus(true);
    // Selecting b and c shows look 10 over 10..29, from b's left edge to c's right edge.
    box->SelectRange(1, 2);
    EXPECT_EQ(box->GetLookWeight(3), 1.0f);
    EXPECT_EQ(box->GetLookWeight(10), 1.0f);
    RECT bounds{};
    ASSERT_TRUE(box->GetLook(10)->GetRegion().GetBounds(bounds));
    EXPECT_EQ(bounds.left, 10);
    EXPECT_EQ(bounds.right, 29);
}

TEST_F(TextBoxes, ARefusedValidationKeepsTheFocusAndTheText) {
    RCPtr<LTextBox> box = BoxWith(L"abc", 3);
    RCPtr<TestControl> other = Make(RCPtr<LControl>(m_Root), L"other", {{0, 100, 20, 20}, 0xFF00FF00});
    RCPtr<Validator> validator(new Validator());
    validator->RegisterNotification(RCPtr<LNotificationDistributor>(box), L"NID_TEXTBOX_VALIDATING", 0);
    validator->RegisterNotification(RCPtr<LNotificationDistributor>(box), L"NID_TEXTBOX_VALIDATED", 0);
    box->SetFocus(true);
    validator->m_Refuse = true;
    // The other control's focus request fails because the box's validation is refused, so the box
    // keeps the focus.
    EXPECT_EQ(other->SetFocus(true), E_FAIL);
    EXPECT_TRUE(box->HasFocus());
    EXPECT_EQ(box->HandleKey(KeyEvent(0x200D0000)), 0);  // Enter consumed
    EXPECT_EQ(Text(box), "abc");
    // Two VALIDATING notifications arrive, one from the focus attempt and one from Enter, and no
    // VALIDATED: a refusal stops before it.
    EXPECT_EQ(validator->m_Names, (std::vector<std::string>{"NID_TEXTBOX_VALIDATING", "NID_TEXTBOX_VALIDATING"}));

    validator->m_Refuse = false;
    // Once validation is accepted, Enter is passed on (result 1) instead of being consumed.
    EXPECT_EQ(box->HandleKey(KeyEvent(0x200D0000)), 1);  // accepted: passed on
    EXPECT_GE(other->SetFocus(true), 0);
    EXPECT_TRUE(other->HasFocus());
    validator->UnregisterAllNotifications();
}

TEST_F(TextBoxes, ARewrittenValidationBecomesTheTextBeforeValidated) {
    RCPtr<LTextBox> box = BoxWith(L"1000", 4);
    RCPtr<Validator> validator(new Validator());
    for (const wchar_t* name : {L"NID_TEXTBOX_VALIDATING", L"NID_TEXTBOX_TEXT_CHANGE", L"NID_TEXTBOX_VALIDATED"})
        validator->RegisterNotification(RCPtr<LNotificationDistributor>(box), name, 0);
    validator->m_Rewrite = W(L"100");
    // Validate reports the text as it was before the rewrite in m_InitialText. The rewrite goes
    // through as an ordinary text change, between VALIDATING and VALIDATED.
    const ConstRCPtr<LTextValidationParams> params = box->Validate();
    EXPECT_TRUE(params->m_Accept);
    EXPECT_TRUE(params->m_InitialText == W(L"1000"));
    EXPECT_EQ(Text(box), "100");
    EXPECT_EQ(validator->m_Names,
              (std::vector<std::string>{"NID_TEXTBOX_VALIDATING", "NID_TEXTBOX_TEXT_CHANGE", "NID_TEXTBOX_VALIDATED"}));
    // The shorter text keeps the caret inside it, so the next character lands at its end.
    EXPECT_EQ(box->GetCaretPosition(), 3);
    validator->m_Rewrite = W();
    Type(box, L"5");
    EXPECT_EQ(Text(box), "1005");
    EXPECT_EQ(box->GetCaretPosition(), 4);
    validator->UnregisterAllNotifications();
}

// The cycle is 0.8 s long: on until 0.5, off until 0.8, on again until 1.3, then off until 1.6.
TEST_F(TextBoxes, TheCaretBlinksHalfASecondOnAndThreeTenthsOff) {
    RCPtr<LTextBox> box = BoxWith(L"abc", 1);
    AtTime(0);
    box->SetFocus(true);
    AtTime(0.49);
    EXPECT_TRUE(box->IsCaretVisible());
    AtTime(0.51);
    EXPECT_FALSE(box->IsCaretVisible());
    AtTime(0.79);
    EXPECT_FALSE(box->IsCaretVisible());
    AtTime(0.82);
    EXPECT_TRUE(box->IsCaretVisible());
    // A caret move shows it at once for a fresh half second.
    AtTime(1.33);
    EXPECT_FALSE(box->IsCaretVisible());
    // At 1.33 the caret is in its off phase. The Right key restarts the cycle, so the caret stays
    // on until 1.83: visible at 1.80, hidden at 1.84.
    box->HandleKey(KeyEvent(0x20270000));
    EXPECT_TRUE(box->IsCaretVisible());
    AtTime(1.80);
    EXPECT_TRUE(box->IsCaretVisible());
    AtTime(1.84);
    EXPECT_FALSE(box->IsCaretVisible());

    // Losing the focus hides it and ends the blinking.
    RCPtr<TestControl> other = Make(RCPtr<LControl>(m_Root), L"other", {{0, 100, 20, 20}, 0xFF00FF00});
    AtTime(2.2);
    other->SetFocus(true);
    EXPECT_FALSE(box->IsCaretVisible());
    // Losing focus hides the caret and drops the idle requests that drove the blinking.
    EXPECT_EQ(box->GetIdleRequestCount(), 0);
}

TEST_F(TextBoxes, TheCaretIsAnOpaqueBlackLineBeforeItsCharacter) {
    RCPtr<LTextBox> box = BoxWith(L"abc", 2);
    box->DrawBeforeChildren(RCPtr<LRenderer>(m_Renderer.Get()));
    EXPECT_TRUE(m_Renderer->m_Lines.empty());  // not focused
    box->SetFocus(true);
    box->DrawBeforeChildren(RCPtr<LRenderer>(m_Renderer.Get()));
    ASSERT_EQ(m_Renderer->m_Lines.size(), 1u);
    const AdvanceRenderer::Line& line = m_Renderer->m_Lines[0];
    EXPECT_EQ(line.m_Color, 0xFF000000u);
    // With advance 10, c starts at x 20, so the caret before it is drawn one unit to its left at
    // 19. It is 1 wide and 16 high.
    EXPECT_EQ(line.m_From.m_X, 19.0f);
    EXPECT_EQ(line.m_To.m_X, 19.0f);
    EXPECT_EQ(line.m_To.m_Y - line.m_From.m_Y, 16.0f);
    EXPECT_EQ(line.m_Width, 1.0f);
}

TEST_F(TextBoxes, EditCommandsGoThroughTheClipboard) {
    RCPtr<LTextBox> box = BoxWith(L"abcdef", 4);
    box->SetFocus(true);
    // With no selection, copy and delete both fail, and paste is refused while the clipboard is
    // empty.
    EXPECT_FALSE(box->CanPerformEdit(EditCopy));
    EXPECT_EQ(box->PerformEdit(EditCopy), E_FAIL);
    EXPECT_EQ(box->PerformEdit(EditDelete), E_FAIL);
    EXPECT_FALSE(box->CanPerformEdit(EditPaste));  // nothing on the clipboard

    box->SelectRange(0, 1);
    // Cut takes "ab" through (0, 1) inclusive, leaves "cdef" and puts "ab" on the clipboard, so
    // paste becomes possible.
    EXPECT_EQ(box->PerformEdit(EditCut), S_OK);
    EXPECT_EQ(Text(box), "cdef");
    EXPECT_EQ(box->GetCaretPosition(), 0);
    EXPECT_TRUE(box->CanPerformEdit(EditPaste));

    box->SetText(W(L"abcdef"));
    box->SetCaretPosition(4, false);
    box->SetSelection(2, 2, 2);
    m_Clipboard->SetContents(ConstRCPtr<LRefCountedObject>(LStringWrapper::Create(W(L"12"))));
    // Pasting "12" over "cd" at 2..3 leaves the caret at the end of the insertion, 2 + 2 = 4.
    EXPECT_EQ(box->PerformEdit(EditPaste), S_OK);
    EXPECT_EQ(Text(box), "ab12ef");
    EXPECT_EQ(box->GetCaretPosition(), 4);

    // A paste without a selection goes in at the caret.
    EXPECT_EQ(box->PerformEdit(EditPaste), S_OK);
    EXPECT_EQ(Text(box), "ab1212ef");
    EXPECT_EQ(box->GetCaretPosition(), 6);

    // The clipboard's requests reach the focused box.
    box->SelectRange(0, -1);
    // Requests sent to the clipboard reach the focused box. A second delete with nothing left to
    // remove returns 1 rather than S_OK.
    EXPECT_EQ(m_Clipboard->PerformEdit(EditDelete), S_OK);
    EXPECT_EQ(Text(box), "");
    EXPECT_EQ(m_Clipboard->PerformEdit(EditDelete), 1);
}

TEST_F(TextBoxes, TheContextMenuCarriesTheEditCommandsWithTheirStates) {
    RCPtr<LTextBox> box = BoxWith(L"abc", 0);
    box->OnAttached();
    const RCPtr<LMenuDescriptor>& menu = box->GetContextMenu();
    ASSERT_TRUE(menu);
    const char* ids[] = {"NID_EDIT_CUT_REQ", "NID_EDIT_COPY_REQ", "NID_EDIT_PASTE_REQ", "NID_EDIT_DELETE_REQ"};
    const char* texts[] = {"Cut", "Copy", "Paste", "Delete"};
    // OnAttached builds the context menu with four items, in the order Cut, Copy, Paste, Delete.
    ASSERT_EQ(menu->GetItemCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(menu->GetItem(i)->m_Id.ToUtf8().GetData(), ids[i]);
        EXPECT_STREQ(menu->GetItem(i)->m_Text.ToUtf8().GetData(), texts[i]);
    }
    box->SetFocus(true);
    // (0, 0) selects one character, which enables Copy. Paste stays disabled because this test put
    // nothing on the clipboard.
    box->SelectRange(0, 0);
    LMenuItemState state;
    EXPECT_EQ(box->QueryCommandState(menu, 1, L"NID_EDIT_COPY_REQ", state), S_OK);
    EXPECT_TRUE(state.m_Enabled);
    EXPECT_EQ(box->QueryCommandState(menu, 2, L"NID_EDIT_PASTE_REQ", state), S_OK);
    EXPECT_FALSE(state.m_Enabled);
    // State is set to true beforehand so the check shows that an unknown command returns 1 and
    // leaves the state untouched.
    state.m_Enabled = true;
    EXPECT_EQ(box->QueryCommandState(menu, 0, L"NID_OTHER", state), 1);
    EXPECT_TRUE(state.m_Enabled);
}

}  // namespace
}  // namespace TS
