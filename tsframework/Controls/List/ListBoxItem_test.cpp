// The rows of a list: their fourteen looks by item state and pointer, separators,
// the checked row's hover kept over its check box, and rows whose skin lacks the
// check box.
#include <gtest/gtest.h>

#include <functional>

#include "Controls/List/ListFixture.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using W = StringT<wchar_t, char>;

// Rows are tested through a real list box, which pushes item state into its pooled row controls.
class ListRows : public ListFixture {};

// The list at (10, 10); row 1 of the list lies from y 28 to 46 of the window.
TEST_F(ListRows, LooksFollowTheItemAndThePointer) {
    // With the list at (10, 10) and 18 px rows, row 1 covers window y 28 to 46, so y 35 falls on
    // it.
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    Fill(*list, {L"a", L"b", L"c"});
    list->SetItemMarked(1, true);
    list->SelectRange(1, 1, true);
    // Pool slot 1 keeps showing item 1 because the list never scrolls in this test.
    RCPtr<LListBoxItem> row = Row(*list, 1);
    // The steps run in order, and each inherits the pointer, capture and item state left by the
    // ones before it.
    const struct {
        const char* name;
        std::function<void()> step;
        int32_t look;
    } steps[] = {
        {"selected, marked", [] {}, 10},
        {"under the pointer", [&] { Move(50, 35); }, 11},
        {"pressed, not moved", [&] { Press(1, 50, 35); }, 10},
        {"dragged 1 px", [&] { Move(51, 35); }, 12},
        {"dragged off the row", [&] { Move(50, 150); }, 11},
        {"back on the row", [&] { Move(50, 35); }, 12},
        {"released over the row", [&] { Release(1, 50, 35); }, 11},
        {"not marked", [&] { list->SetItemMarked(1, false); }, 8},
        {"pointer gone", [&] { Move(300, 150); }, 7},
        {"not selected", [&] { list->DeselectItem(1); }, 0},
        {"marked", [&] { list->SetItemMarked(1, true); }, 3},
        {"marked, hover", [&] { Move(50, 35); }, 4},
        {"marked, pressed",
         [&] {
             // The later 12 means the selected, marked and pressed look, so the press has already
             // selected the item before release.
             Press(1, 50, 35);
             Move(52, 35);
         },
         12},
        {"released: the click selected it", [&] { Release(1, 52, 35); }, 11},
        {"disabled, selected", [&] { list->SetEnabled(false); }, 13},
        {"disabled", [&] { list->DeselectItem(1); }, 6},
        {"enabled again, plain",
         [&] {
             list->SetEnabled(true);
             list->SetItemMarked(1, false);
             Move(300, 150);
         },
         0},
        {"hover", [&] { Move(50, 35); }, 1},
        {"pressed",
         [&] {
             // Expecting 9 (selected, pressed) shows that the new press selects the item again
             // after DeselectAll.
             list->DeselectAll();
             Press(1, 50, 35);
             Move(52, 35);
         },
         9},
        {"separator",
         [&] {
             Release(1, 52, 35);
             list->SetItemSeparator(1, true);
         },
         13},
    };
    for (const auto& step : steps) {
        step.step();
        EXPECT_EQ(Look(*row), step.look) << step.name;
    }
    // Setting the separator cleared the row's text.
    EXPECT_EQ(row->GetText(), W(L"")) << "a separator shows no text";
    // The item's new text reaches the list but is not shown while the row is a separator.
    list->SetItemText(1, LStringWrapper::CreateAsTaggable(W(L"still a separator")));
    EXPECT_EQ(row->GetText(), W(L""));
    // Clearing the flag lets the list box push the stored text back into the row.
    list->SetItemSeparator(1, false);
    EXPECT_EQ(row->GetText(), W(L"still a separator"));
}

TEST_F(ListRows, RowsNeverTakeTheFocusAndShowTheirWholeTextAsToolTip) {
    // A 60 px wide list cuts off the long text, so only row 1 returns its text as the tool tip;
    // the short row falls back to an empty one.
    RCPtr<LListBox> list = MakeList(60, 99, 18);
    Fill(*list, {L"a", L"a text far too long for the row"});
    EXPECT_TRUE(Row(*list, 0)->IsNotFocusable());
    EXPECT_EQ(Row(*list, 0)->GetToolTipText(), W(L""));
    EXPECT_EQ(Row(*list, 1)->GetToolTipText(), W(L"a text far too long for the row"));
}

// A checked row at (10, 10), 200 × 20, with its check box at (2, 2), 16 × 16.
class CheckedRows : public ListFixture {
protected:
    RCPtr<LCheckedListBoxItem> MakeRow(bool withCheckBox) {
        // The child must be named exactly "checkBox" and be a button, or GetCheckBox returns null.
        RCPtr<LControlDescriptor> row = Child(L"Framework.CheckedListBoxItem", L"row", At(10, 10, 200, 20), RowLooks());
        if (withCheckBox)
            row->AddChild(Child(L"Framework.Button", L"checkBox", At(2, 2, 16, 16), RowLooks()));
        RCPtr<LCheckedListBoxItem> item = Build<LCheckedListBoxItem>(row);
        return item;
    }
};

TEST_F(CheckedRows, TheRowKeepsItsHoverOverItsCheckBoxUntilThePointerLeavesTheBox) {
    RCPtr<LCheckedListBoxItem> row = MakeRow(true);
    ASSERT_TRUE(row->GetCheckBox());
    EXPECT_TRUE(row->GetCheckBox()->IsNotFocusable());
    EXPECT_TRUE(row->GetCheckBox()->GetUseParentToolTip());
    // (100, 20) lies on the row, which spans x 10 to 210 and y 10 to 30, but not on its box.
    Move(100, 20);
    EXPECT_EQ(Look(*row), 1);
    // (15, 15) lies in the box, which spans window x 12 to 28 and y 12 to 28. The row loses
    // pointer-over there, yet the forced hover keeps look 1.
    Move(15, 15);
    EXPECT_TRUE(row->GetCheckBox()->IsPointerOver());
    EXPECT_EQ(Look(*row), 1) << "on the check box";
    EXPECT_FALSE(row->IsPointerOver());
    Move(300, 150);
    EXPECT_EQ(Look(*row), 0) << "leaving the box takes the forced hover away";
    // Entering the box and leaving it onto the row ends with the row's own hover.
    Move(15, 15);
    Move(100, 20);
    EXPECT_EQ(Look(*row), 1) << "from the box back onto the row";
    EXPECT_EQ(row->SelectCheckBoxLook(7, false), S_OK);
    EXPECT_EQ(Look(*row->GetCheckBox()), 7);
    // SetLookIndex(5) selects look 5 with weight 1, replacing the state-derived look.
    EXPECT_TRUE(row->SetLookIndex(5, false));
    EXPECT_EQ(Look(*row), 5);
}

TEST_F(CheckedRows, ARowWithoutCheckBoxIsAPlainRow) {
    // Without the box, Initialize returns early with no handler registered, and the row still
    // hovers on its own.
    RCPtr<LCheckedListBoxItem> row = MakeRow(false);
    EXPECT_FALSE(row->GetCheckBox());
    EXPECT_EQ(row->SelectCheckBoxLook(7, false), 1);
    Move(100, 20);
    EXPECT_EQ(Look(*row), 1);
}

}  // namespace
}  // namespace TS
