// The combo box: where its list opens and how high, pressing, dragging and releasing
// over the list, its keys, selection by index and by text, the typed text of its
// text box, and a skin without list.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Controls/DropDown/ComboBox.h"
#include "Controls/DropDown/DropDownFixture.h"
#include "Controls/List/ListBox.h"
#include "Controls/List/ListBoxItem.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/Text/TextBox.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using W = StringT<wchar_t, char>;

constexpr int32_t kEnter = KeyDown(13);
constexpr int32_t kEscape = KeyDown(0x1B);
constexpr int32_t kDown = KeyDown(0x28);
// Up is not among the keys the combo box handles, so it serves as the unhandled case.
constexpr int32_t kUp = KeyDown(0x26);

// "ITEM.0" to "ITEM.<count - 1>": "Item 0", "Item 1", ...
LStringTable::Entries Items(int count) {
    LStringTable::Entries entries;
    for (int i = 0; i < count; ++i) {
        const std::wstring number = std::to_wstring(i);
        entries[W((L"ITEM." + number).c_str())] = W((L"Item " + number).c_str());
    }
    return entries;
}

class ComboBoxes : public DropDownFixture {
protected:
    void SetUp() override {
        DropDownFixture::SetUp();
        // Registers a creator for Test.TextBox, which MakeBox's optional "textBox" child needs.
        m_App->GetControlFactory()->RegisterControlCreateFunction(W(L"Test.TextBox"), &CreateControlOfClass<LTextBox>);
    }

    // A 100 × 20 box at (10, y) whose list holds rows of 14 pixels; skinMaximum is the
    // list's maximum height in the skin (0: none).
    RCPtr<LComboBox> MakeBox(double y, int items, double skinMaximum = 0, const LStringTable::Entries& params = {},
                             bool list = true, bool textBox = false) {
        // The list child sits at (0, 20), right under the 20-high box, with ClipToParent off so it
        // can extend above or below the box. Its template row is 14 high, so n items take 14 × n
        // pixels.
        std::vector<RCPtr<LControlDescriptor>> children;
        if (list) {
            RCPtr<LControlDescriptor> row =
                Node(L"Framework.ListBoxItem", L"templateItem", At(0, 0, 100, 14), Looks(14, 0xFF00FF00));
            children.push_back(Node(L"Framework.ListBox", L"listBox",
                                    At(0, 20, 100, 50,
                                       [=](LLayoutDescriptor& layout) {
                                           layout.m_ClipToParent = false;
                                           layout.m_YMaxSize.m_Abs = skinMaximum;
                                       }),
                                    Looks(3, 0xFF0000FF), {row}));
        }
        if (textBox)
            children.push_back(Node(L"Test.TextBox", L"textBox", At(0, 0, 80, 20), Looks(4, 0xFF202020)));
        RCPtr<LComboBox> box = Build<LComboBox>(
            Node(L"Framework.ComboBox", L"combo", At(10, y, 100, 20), Looks(7), children), Items(items), params);
        // Counts these box notifications for Heard().
        if (list)
            Listen(box, {L"NID_SELECTION_CHANGE", L"NID_DROPDOWN_OPENING"});
        return box;
    }
};

TEST_F(ComboBoxes, TheListOpensBelowWhenThereIsRoomOrTheSkinMaximumFitsElseAbove) {
    const struct {
        const char* name;
        double boxY;
        long windowHeight;
        double skinMaximum;
        bool below;
        double height;
    } cases[] = {
        {"60 below, 300 above: up, all 10 rows", 305, 390, 0, false, 140},
        {"200 below: down, all 10 rows", 100, 325, 0, true, 140},
        {"skin maximum 100, 120 below: down, whole rows", 100, 245, 100, true, 98},
        {"skin maximum 100, 60 below, 300 above: up, whole rows", 305, 390, 100, false, 98},
    };
    for (const auto& c : cases) {
        // The client size sets the screen height that PlaceList reads. In the first case, below =
        // 390 - (305 + 20) - 5 = 60 and above = 305 - 5 = 300; 10 rows need 140, so the list opens
        // up at y -140 with all rows.
        m_Services.m_ClientSize = {400, c.windowHeight};
        RCPtr<LComboBox> box = MakeBox(c.boxY, 10, c.skinMaximum);
        ASSERT_EQ(box->ShowDropDown(true), S_OK) << c.name;
        const RCPtr<LListBox> list = box->GetListBox();
        EXPECT_TRUE(box->IsDropDownOpen()) << c.name;
        // In the third case, below = 245 - 120 - 5 = 120, enough for the skin maximum of 100, so
        // the list opens down and 100 is snapped to 7 rows, giving 98.
        EXPECT_DOUBLE_EQ(list->GetRect().m_Height, c.height) << c.name;
        EXPECT_DOUBLE_EQ(list->GetRect().m_Y, c.below ? 20 : -c.height) << c.name;
        // The box is detached before the next case builds its own.
        box->Detach();
    }
}

TEST_F(ComboBoxes, OpeningHighlightsTheItemThatShowsTheBoxTextElseTheFirst) {
    RCPtr<LComboBox> box = MakeBox(10, 30);
    // Selecting 25 shows "Item 25", so opening highlights item 25 and scrolls it into a row slot.
    box->SetSelectedIndex(25);
    box->ShowDropDown(true);
    const RCPtr<LListBox> list = box->GetListBox();
    EXPECT_EQ(list->GetCaretIndex(), 25);
    EXPECT_GE(list->GetItemControlSlot(25), 0) << "scrolled into view";
    box->ShowDropDown(false);

    // A text that names no item clears the selection, so the next opening falls back to item 0.
    box->SetText(W(L"no such item"));
    box->ShowDropDown(true);
    EXPECT_EQ(list->GetCaretIndex(), 0);
    EXPECT_EQ(Heard("NID_DROPDOWN_OPENING"), 2u);
}

TEST_F(ComboBoxes, PressDragAndReleaseOverTheListSelectsReleaseOnTheBoxKeepsItOpen) {
    RCPtr<LComboBox> box = MakeBox(10, 10);  // the list's rows from y 30, 14 high
    // Pressing on the box opens the list, and with the button held, the list captures the mouse
    // from the press point.
    Press(1, 20, 15);
    ASSERT_TRUE(box->IsDropDownOpen());
    Move(20, 16);
    // Rows start at y 30 (box at 10, 20 high); (65 - 30) / 14 = 2.5 falls in item 2.
    Move(20, 65);  // item 2
    Release(1, 20, 65);
    EXPECT_FALSE(box->IsDropDownOpen());
    EXPECT_EQ(box->GetSelectedIndex(), 2);
    EXPECT_EQ(box->GetText(), W(L"Item 2"));
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u);

    // A press and release on the box opens the list; the release lands outside the list, so
    // nothing is chosen.
    Click(20, 15);
    EXPECT_TRUE(box->IsDropDownOpen()) << "released on the box";
    Click(20, 15);
    EXPECT_FALSE(box->IsDropDownOpen()) << "a second press on the box closes";
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u);
}

TEST_F(ComboBoxes, KeysOpenMoveChooseAndCloseWithoutChangingTheSelection) {
    // Initial index 1 comes from the create parameters.
    RCPtr<LComboBox> box = MakeBox(10, 10, 0, {{W(L"INITIAL_SELECTED_INDEX"), W(L"1")}});
    box->SetFocus(true);
    const struct {
        const char* name;
        int32_t key;
        bool open;
        int selected;
    } steps[] = {
        {"Down opens", kDown, true, 1},
        {"Down in the list moves the highlight only", kDown, true, 1},
        {"Escape closes without choosing", kEscape, false, 1},
        {"Up on the closed box is not the box's", kUp, false, 1},
        {"Enter opens", kEnter, true, 1},
        {"Down, then Enter chooses", kDown, true, 1},
        {"Enter in the list chooses", kEnter, false, 2},
    };
    for (const auto& step : steps) {
        // After the list closes, the focus is given back to the box when neither it nor a child
        // holds it, so the next key goes to the box.
        if (!box->IsDropDownOpen() && !box->HasOrContainsFocus())
            box->SetFocus(true);
        Key(step.key);
        EXPECT_EQ(box->IsDropDownOpen(), step.open) << step.name;
        EXPECT_EQ(box->GetSelectedIndex(), step.selected) << step.name;
    }
    // Only the final Enter in the list changes the selection, from 1 to 2.
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u);
    // Calling HandleKey directly with Up on the closed box gives 1, the unhandled result.
    EXPECT_EQ(box->HandleKey(LKeyParam::Create(kUp, 0, false, true)), 1);
}

TEST_F(ComboBoxes, SelectionByIndexCountAndText) {
    RCPtr<LComboBox> box = MakeBox(10, 5, 0, {{W(L"INITIAL_SELECTED_INDEX"), W(L"2")}});
    // The initial index is applied through LControl::SetText, so no selection notification is
    // raised.
    EXPECT_EQ(box->GetText(), W(L"Item 2")) << "initial index from the create parameters";
    EXPECT_EQ(box->GetSelectedIndex(), 2);
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 0u);

    EXPECT_EQ(box->SetSelectedIndex(3), 3);
    EXPECT_EQ(box->SetSelectedIndex(3), 3);
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u) << "the same index again raises nothing";
    // Index 5 in a list of 5 items is past the end.
    EXPECT_EQ(box->SetSelectedIndex(5), -1) << "past the end";

    box->SetSelectedIndex(3);
    // Shrinking to 2 items clears selection 3.
    EXPECT_EQ(box->SetItemCount(2), 2);
    EXPECT_EQ(box->GetSelectedIndex(), -1);
    const size_t heard = Heard("NID_SELECTION_CHANGE");

    // The lookup ignores case, so "item 1" selects item 1 and the shown text takes the item's
    // spelling.
    EXPECT_EQ(box->SetText(W(L"item 1")), S_OK);
    EXPECT_EQ(box->GetSelectedIndex(), 1);
    EXPECT_EQ(box->GetText(), W(L"Item 1")) << "the item's own spelling";
    // The same text again is reported as unchanged with 1.
    EXPECT_EQ(box->SetText(W(L"Item 1")), 1) << "unchanged";

    EXPECT_EQ(box->SetText(W(L"nothing")), S_OK);
    EXPECT_EQ(box->GetSelectedIndex(), -1);
    EXPECT_EQ(box->GetText(), W(L"nothing"));
    EXPECT_EQ(box->GetListBox()->GetSelectedCount(), 0);

    box->SetSelectedIndex(0);
    EXPECT_EQ(box->SetSelectedIndex(-1), -1);
    EXPECT_EQ(box->GetText(), W(L"Item 0")) << "clearing keeps the text";
    EXPECT_EQ(box->GetListBox()->GetSelectedCount(), 0);
    // Two changes since the count was set: selecting 1 by text and 0 by index. Clearing by text or
    // by -1 raises nothing.
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), heard + 2);

    EXPECT_EQ(box->SetItemString(0, W(L"Zero")), S_OK);
    // Index 2 is past the end after the count was cut to 2.
    EXPECT_EQ(box->SetItemString(2, W(L"Two")), E_INVALIDARG);
    box->SetSelectedIndex(1);
    box->SetItemString(1, W(L"One"));
    EXPECT_EQ(box->GetText(), W(L"One")) << "the selected item's new text is shown";
    EXPECT_EQ(box->GetSelectedIndex(), 1);
}

TEST_F(ComboBoxes, ATypedTextThatNamesAnItemSelectsItAndTheTextBoxNotificationsAreRaisedAgain) {
    RCPtr<LComboBox> box = MakeBox(10, 3, 0, {}, true, true);
    Listen(box, {L"NID_TEXTBOX_VALIDATING", L"NID_TEXTBOX_VALIDATED", L"NID_TEXTBOX_TEXT_CHANGE"});
    const RCPtr<LTextBox> textBox = box->GetTextBox();
    ASSERT_TRUE(textBox);
    // Validating "ITEM 2" selects item 2 through OnTextBoxValidated, which writes "Item 2" back
    // into the text box; that write is the second NID_TEXTBOX_TEXT_CHANGE.
    textBox->SetText(W(L"ITEM 2"));
    textBox->Validate();
    EXPECT_EQ(box->GetSelectedIndex(), 2);
    EXPECT_EQ(textBox->GetText(), W(L"Item 2"));
    EXPECT_EQ(Heard("NID_TEXTBOX_VALIDATING"), 1u);
    EXPECT_EQ(Heard("NID_TEXTBOX_VALIDATED"), 1u);
    EXPECT_EQ(Heard("NID_TEXTBOX_TEXT_CHANGE"), 2u) << "typed, then the item's own spelling";

    // A text that names no item clears the selection and stays as typed.
    textBox->SetText(W(L"other"));
    textBox->Validate();
    EXPECT_EQ(box->GetSelectedIndex(), -1);
    EXPECT_EQ(textBox->GetText(), W(L"other"));

    box->ShowDropDown(true);
    textBox->SetFocus(true);
    EXPECT_FALSE(box->IsDropDownOpen()) << "the text box taking the focus hides the list";
}

TEST_F(ComboBoxes, LooksFollowOpeningThePointerTheFocusAndTheEnabledState) {
    RCPtr<LComboBox> box = MakeBox(10, 3);
    const struct {
        const char* name;
        std::function<void()> step;
        int32_t look;
    } steps[] = {
        {"closed", [] {}, 0},
        {"pointer over", [&] { Move(20, 15); }, 2},
        {"open, pointer over", [&] { Press(1, 20, 15); }, 5},
        {"open",
         [&] {
             // Releasing on the box keeps the list open; moving away leaves the open look without
             // the pointer over it.
             Release(1, 20, 15);
             Move(300, 150);
         },
         4},
        {"closed by Escape, focused", [&] { Key(kEscape); }, 1},
        {"pointer over, focused",
         [&] {
             box->SetFocus(true);
             Move(20, 15);
         },
         3},
        {"disabled", [&] { box->SetEnabled(false); }, 6},
    };
    // Each step runs on the state left by the one before, so their order matters.
    for (const auto& step : steps) {
        step.step();
        EXPECT_EQ(Look(*box), step.look) << step.name;
    }
}

TEST_F(ComboBoxes, WithoutListBoxInitializeFailsAndNothingReachesForTheList) {
    // Built by hand from a descriptor without children, so Initialize finds no "listBox".
    RCPtr<LComboBox> box(new LComboBox(RCPtr<LControl>(m_Root), W(L"combo")));
    box->ApplyDescriptor(Node(L"Framework.ComboBox", L"combo", At(10, 10, 100, 20), Looks(7)));
    EXPECT_EQ(box->Initialize(), E_FAIL);
    // PostInitialize and SetInitialized still run, so the box takes input as an initialized
    // control would.
    box->PostInitialize();
    box->SetInitialized();
    EXPECT_EQ(box->ShowDropDown(true), E_FAIL);
    EXPECT_EQ(box->SetItemCount(3), E_FAIL);
    // With no list, every item index counts as out of range.
    EXPECT_EQ(box->SetItemString(0, W(L"x")), E_INVALIDARG);
    EXPECT_EQ(box->SetSelectedIndex(0), -1);
    // GetItem hands back the shared empty record, whose text is null.
    EXPECT_EQ(box->GetItem(0).m_Text.Get(), nullptr);
    // Clicks and keys on a box without a list leave it closed; Down reaches ShowDropDown, which
    // returns E_FAIL.
    Click(20, 15);
    box->SetFocus(true);
    Key(kDown);
    Key(kEscape);
    EXPECT_FALSE(box->IsDropDownOpen());
}

}  // namespace
}  // namespace TS
