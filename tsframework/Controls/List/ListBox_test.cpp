// The list box under a real root window: the pool of rows, scrolling in rows, items
// from the string table, selection by pointer and keys, anchor and caret through
// insertions and removals, widths, and the drop-down mode.
#include <gtest/gtest.h>

#include "Controls/List/ListFixture.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using W = StringT<wchar_t, char>;

class ListBoxes : public ListFixture {};

// A 99 px list with 18 px rows shows 5.5 rows, so the pool holds 6 row controls. The bar's maximum
// is 100 − 5 = 95 items, and moving it to the end scrolls 95 × 18 = 1710 px.
TEST_F(ListBoxes, AHundredItemsInFiveAndAHalfRowsMakeSixRowsAndScrollToTheEnd) {
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    EXPECT_EQ(list->SetItemCount(100), 100);
    for (uint32_t i = 0; i < 100; ++i)
        list->SetItemText(i, LStringWrapper::CreateAsTaggable(W::Format(L"%d", static_cast<int>(i))));
    // The pool size depends only on the visible height, not on the hundred items.
    ASSERT_EQ(list->GetItemControlCount(), 6u);
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(list->FindChild(W::Format(L"ItemControl%d", n))) << n;
    EXPECT_FALSE(list->FindChild(W(L"ItemControl7")));
    EXPECT_EQ(list->GetItemHeight(), 18);
    EXPECT_EQ(Row(*list, 2)->GetText(), W(L"2"));

    RCPtr<LControl> bar = list->GetVerticalBar();
    ASSERT_TRUE(bar);
    // NormalizedToValue(1) gives the bar's largest value in items.
    EXPECT_DOUBLE_EQ(bar->NormalizedToValue(1), 95) << "rows past the visible five";
    bar->SetValue(1.0);
    EXPECT_DOUBLE_EQ(list->GetScrollOffset().m_Y, 95 * 18);
    EXPECT_EQ(list->GetFirstShownIndex(), 95);
    EXPECT_EQ(list->GetItemControlCount(), 6u) << "scrolling re-fills the rows";
    for (uint32_t slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(Row(*list, slot)->GetText(), W::Format(L"%d", static_cast<int>(95 + slot)));
        EXPECT_TRUE(Row(*list, slot)->IsEnabled(false));
    }
    // At the end of the list, slot 5 has no item, so it is cleared and disabled.
    EXPECT_EQ(Row(*list, 5)->GetText(), W(L""));
    EXPECT_FALSE(Row(*list, 5)->IsEnabled(false));

    // The extent follows a removal, so the view cannot stay past the last item.
    EXPECT_EQ(list->RemoveItemAt(99), 99);
    // With 99 items, the extent is 99 × 18 = 1782 and the bar's maximum drops to 94. The view
    // moves back to 94, so slot 4 shows item 98.
    EXPECT_DOUBLE_EQ(list->GetClientExtent().m_Y, 99 * 18);
    EXPECT_DOUBLE_EQ(bar->NormalizedToValue(1), 94);
    EXPECT_EQ(list->GetFirstShownIndex(), 94);
    EXPECT_EQ(Row(*list, 4)->GetText(), W(L"98"));

    // Shrunk while scrolled to the end: the view comes back to the items.
    EXPECT_EQ(list->SetItemCount(3), 3);
    EXPECT_EQ(list->GetFirstShownIndex(), 0);
    EXPECT_DOUBLE_EQ(list->GetScrollOffset().m_Y, 0);
    EXPECT_EQ(Row(*list, 2)->GetText(), W(L"2"));
}

// Detach removes each list before the next case builds another under the same root. A template
// height of 0 gives 14 px rows, so ten items are 140 px high instead of 180.
TEST_F(ListBoxes, RowHeightComesFromTheTemplateAndIs14ForAnEmptyOne) {
    const struct {
        double templateHeight;
        int32_t rowHeight;
    } cases[] = {{18, 18}, {0, 14}};
    for (const auto& c : cases) {
        RCPtr<LListBox> list = MakeList(200, 99, c.templateHeight);
        list->SetItemCount(10);
        EXPECT_EQ(list->GetItemHeight(), c.rowHeight) << c.templateHeight;
        EXPECT_EQ(list->GetContentHeight(), 10 * c.rowHeight) << c.templateHeight;
        EXPECT_DOUBLE_EQ(list->GetClientExtent().m_Y, 10 * c.rowHeight) << c.templateHeight;
        list->Detach();
    }
}

TEST_F(ListBoxes, ItemsComeFromTheStringTableInNumericOrderAndBadNumbersAreSkipped) {
    const struct {
        const char* name;
        LStringTable::Entries strings;
        std::vector<const wchar_t*> items;
    } cases[] = {
        {"0, 2, 1",
         {{W(L"ITEM.2"), W(L"two")}, {W(L"ITEM.0"), W(L"zero")}, {W(L"ITEM.1"), W(L"one")}},
         {L"zero", L"one", L"two"}},
        {"a lone 3", {{W(L"ITEM.3"), W(L"three")}, {W(L"LABEL"), W(L"not an item")}}, {L"", L"", L"", L"three"}},
        {"negative, past 65535 and past the int range",
         {{W(L"ITEM.-1"), W(L"before")},
          {W(L"ITEM.65536"), W(L"far")},
          {W(L"ITEM.99999999999"), W(L"farther")},
          {W(L"ITEM.1"), W(L"one")}},
         {L"", L"one"}},
        {"the last number a list holds", {{W(L"ITEM.65535"), W(L"last")}}, {}},
    };
    for (const auto& c : cases) {
        RCPtr<LListBox> list = MakeList(200, 99, 18, c.strings);
        if (c.items.empty()) {
            EXPECT_EQ(list->GetItemCount(), 65536u) << c.name;
            EXPECT_EQ(list->GetItemText(65535), W(L"last")) << c.name;
        } else {
            ASSERT_EQ(list->GetItemCount(), c.items.size()) << c.name;
            for (uint32_t i = 0; i < c.items.size(); ++i)
                EXPECT_EQ(list->GetItemText(i), W(c.items[i])) << c.name << " " << i;
        }
        list->Detach();
    }
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    // A null table is rejected with E_INVALIDARG.
    EXPECT_EQ(list->LoadItemsFromStringTable(RCPtr<LStringTable>()), E_INVALIDARG);
}

// SetItemCount returns the new count. The same count keeps existing texts, and a smaller count
// drops items from the end.
TEST_F(ListBoxes, SetItemCountGrowsWithEmptyItemsAndKeepsTheSameCount) {
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    EXPECT_EQ(list->SetItemCount(3), 3);
    EXPECT_EQ(list->GetItemCount(), 3u);
    EXPECT_EQ(list->GetItemText(2), W(L""));
    list->SetItemText(1, LStringWrapper::CreateAsTaggable(W(L"kept")));
    EXPECT_EQ(list->SetItemCount(3), 3);
    EXPECT_EQ(list->GetItemText(1), W(L"kept"));
    EXPECT_EQ(list->SetItemCount(1), 1);
    EXPECT_EQ(list->GetItemCount(), 1u);
}

// y 35 falls in row 1, which covers window y 28 to 46. The click selects item 1 and moves the
// caret to it, while the focus goes to the list, because rows are not focusable.
TEST_F(ListBoxes, AClickSelectsOnceADoubleClickTellsItAndTheFocusStaysOnTheList) {
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    Fill(*list, {L"a", L"b", L"c"});
    // Row 1 lies from y 28 to 46 of the window.
    Press(1, 50, 35);
    Release(1, 50, 35);
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u);
    EXPECT_EQ(list->GetItemValue(1), 1.0);
    EXPECT_EQ(list->GetCaretIndex(), 1);
    EXPECT_TRUE(list->HasFocus());
    EXPECT_FALSE(Row(*list, 1)->HasFocus());
    // A second click on the already selected item sends no further selection change.
    Press(1, 50, 35);
    Release(1, 50, 35);
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u) << "the same item again";
    // The double click is fed straight to the window, then released, and raises one
    // NID_ITEM_DOUBLE_CLICKED.
    m_Window->OnMouseButton(MouseButtonDoubleClick, 1, 0, {50, 35});
    Release(1, 50, 35);
    EXPECT_EQ(Heard("NID_ITEM_DOUBLE_CLICKED"), 1u);
    // y 17 falls in row 0, which covers window y 10 to 28. The click replaces the selection
    // instead of adding to it.
    Press(1, 50, 17);
    Release(1, 50, 17);
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 2u);
    EXPECT_EQ(list->GetSelectedIndices().GetCount(), 1u);
    EXPECT_EQ(*list->GetSelectedIndices().GetAtConst(0), 0u);
}

// Every case gets a fresh 20-item list and an empty record of notifications. Down without a
// selection selects item 0, and Up without one does nothing. Ctrl+Down and other keys return 1,
// meaning not handled. Enter activates only when there is a caret. Page Down and Home return S_OK
// but are handed to the vertical bar.
TEST_F(ListBoxes, Keys) {
    constexpr int32_t kUp = KeyDown(0x26), kDown = KeyDown(0x28), kEnter = KeyDown(0x0D);
    constexpr int32_t kCtrlDown = KeyDown(0x28, 0x1000000), kShiftDown = KeyDown(0x28, 0x2000000);
    constexpr int32_t kPageDown = KeyDown(0x22), kHome = KeyDown(0x24), kF2 = KeyDown(0x71);
    const struct {
        const char* name;
        int32_t selected;  // -1: none
        int32_t key;
        TSRESULT handled;
        int32_t caret;
        size_t selectionChanges;
        size_t activations;
    } cases[] = {
        {"Down from 3", 3, kDown, S_OK, 4, 1, 0},
        {"Shift+Down from 3", 3, kShiftDown, S_OK, 4, 1, 0},
        {"Up from 3", 3, kUp, S_OK, 2, 1, 0},
        {"Up on 0", 0, kUp, S_OK, 0, 0, 0},
        {"Down on the last", 19, kDown, S_OK, 19, 0, 0},
        {"Down without selection", -1, kDown, S_OK, 0, 1, 0},
        {"Up without selection", -1, kUp, S_OK, -1, 0, 0},
        {"Ctrl+Down is not the list's", 3, kCtrlDown, 1, 3, 0, 0},
        {"another key", 3, kF2, 1, 3, 0, 0},
        {"Enter activates", 3, kEnter, S_OK, 3, 0, 1},
        {"Enter without caret", -1, kEnter, S_OK, -1, 0, 0},
        {"Page Down goes to the bar", 3, kPageDown, S_OK, 3, 0, 0},
        {"Home goes to the bar", 3, kHome, S_OK, 3, 0, 0},
    };
    for (const auto& c : cases) {
        RCPtr<LListBox> list = MakeList(200, 99, 18);
        list->SetItemCount(20);
        if (c.selected >= 0)
            list->SelectRange(c.selected, c.selected, true);
        m_Heard->m_Names.clear();
        EXPECT_EQ(list->HandleKey(LKeyParam::Create(c.key, 0, false, true)), c.handled) << c.name;
        EXPECT_EQ(list->GetCaretIndex(), c.caret) << c.name;
        EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), c.selectionChanges) << c.name;
        EXPECT_EQ(Heard("NID_ITEM_ACTIVATED"), c.activations) << c.name;
        if (c.key == kPageDown || c.key == kHome) {
            // The fake bar records each key passed to it; exactly one must arrive.
            const auto& keys = dynamic_cast<FakeScrollBar*>(list->GetVerticalBar().Get())->m_Keys;
            EXPECT_EQ(keys.size(), 1u) << c.name;
        }
        list->Detach();
    }
}

// With 5.5 rows visible, items 0 to 4 are fully shown. Moving to item 5 scrolls one row so that
// item 5 lands in slot 4, the last full row. Selecting item 19 scrolls to 19 − 4 = 15.
TEST_F(ListBoxes, MovingTheSelectionDownScrollsItIntoView) {
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    list->SetItemCount(20);
    list->SelectRange(4, 4, true);
    EXPECT_EQ(list->GetFirstShownIndex(), 0) << "rows 0 to 4 are fully visible";
    list->HandleKey(LKeyParam::Create(KeyDown(0x28), 0, false, true));
    EXPECT_EQ(list->GetCaretIndex(), 5);
    EXPECT_EQ(list->GetFirstShownIndex(), 1);
    EXPECT_EQ(Row(*list, 4)->GetValue(), 1.0) << "item 5 shows in the fifth row";
    list->SelectRange(0, 0, true);
    EXPECT_EQ(list->GetFirstShownIndex(), 0);
    list->SelectRange(19, 19, true);
    EXPECT_EQ(list->GetFirstShownIndex(), 15);
    // With 20 items, 20 is past the end.
    EXPECT_EQ(list->EnsureItemVisible(20), E_INVALIDARG);
}

// RemoveItemAt returns the remaining count. Removing the selected item resets anchor and caret to
// −1 and sends one selection change.
TEST_F(ListBoxes, RemovingTheSelectedItemLeavesNoSelection) {
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    Fill(*list, {L"a", L"b", L"c"});
    list->SelectRange(1, 1, true);
    m_Heard->m_Names.clear();
    EXPECT_EQ(list->RemoveItemAt(1), 2);
    EXPECT_EQ(list->GetAnchorIndex(), -1);
    EXPECT_EQ(list->GetCaretIndex(), -1);
    EXPECT_EQ(list->GetSelectedCount(), 0);
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u);
    // Two items remain, so index 2 is out of range.
    EXPECT_EQ(list->RemoveItemAt(2), E_INVALIDARG);
    EXPECT_EQ(list->GetItemText(1), W(L"c"));
    EXPECT_EQ(Row(*list, 1)->GetText(), W(L"c"));
    // The rows are refilled, so row 1 shows "c" and row 2, with no item left for it, is disabled.
    EXPECT_FALSE(Row(*list, 2)->IsEnabled(false)) << "the row past the end";
}

// Enter activates the item that was selected, wherever other items come or go.
TEST_F(ListBoxes, AnchorAndCaretMoveWithTheirItem) {
    // Item "c" starts selected at index 2. Inserting at 0 or at 2 pushes it to 3; inserting at 3
    // leaves it at 2. Removing index 0 moves it to 1, while removing index 3 leaves it at 2.
    // Anchor and caret both follow it, and it stays selected.
    const struct {
        const char* name;
        bool insert;
        uint32_t at;
        int32_t caret;  // after
    } cases[] = {
        {"inserted before", true, 0, 3}, {"inserted at its index", true, 2, 3}, {"inserted after", true, 3, 2},
        {"removed before", false, 0, 1}, {"removed after", false, 3, 2},
    };
    for (const auto& c : cases) {
        RCPtr<LListBox> list = MakeList(200, 99, 18);
        Fill(*list, {L"a", L"b", L"c", L"d"});
        list->SelectRange(2, 2, true);
        if (c.insert)
            list->InsertItemAt(c.at, LStringWrapper::CreateAsTaggable(W(L"new")));
        else
            list->RemoveItemAt(c.at);
        EXPECT_EQ(list->GetCaretIndex(), c.caret) << c.name;
        EXPECT_EQ(list->GetAnchorIndex(), c.caret) << c.name;
        EXPECT_EQ(list->GetItemText(static_cast<uint32_t>(list->GetCaretIndex())), W(L"c")) << c.name;
        EXPECT_EQ(list->GetItemValue(static_cast<uint32_t>(list->GetCaretIndex())), 1.0) << c.name;
        list->Detach();
    }
}

TEST_F(ListBoxes, FindingAndSelectingByText) {
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    Fill(*list, {L"Alpha", L"beta", L"alpha", L"Gamma"});
    // Index 4 holds an item with no text object.
    list->InsertItemAt(4, ConstRCPtr<LTaggableObject>());
    // With true the match must be exact in case; with false, "ALPHA" matches both "Alpha" and
    // "alpha", and the higher index, 2, is returned.
    EXPECT_EQ(list->FindItemByText(W(L"alpha"), true), 2);
    EXPECT_EQ(list->FindItemByText(W(L"ALPHA"), false), 2) << "the highest index";
    EXPECT_EQ(list->FindItemByText(W(L"ALPHA"), true), -1);
    EXPECT_EQ(list->FindItemByText(W(L""), true), -1) << "an item without text never matches";
    // The search starts after the start index and wraps to the first item. From 2, indices 3 and 4
    // fail, and "Alpha" at 0 matches. A start of 99 is past the end, so the search starts from the
    // first item.
    EXPECT_EQ(list->SelectItemByText(W(L"alpha"), 0, false), 2) << "searched after the start";
    EXPECT_EQ(list->SelectItemByText(W(L"alpha"), 2, false), 0) << "then from the first";
    EXPECT_EQ(list->SelectItemByText(W(L"alpha"), 99, false), 0);
    // A failed search returns −1 and leaves the caret at the item selected last.
    EXPECT_EQ(list->SelectItemByText(W(L"delta"), 0, false), -1);
    EXPECT_EQ(list->GetCaretIndex(), 0);
}

// Rows sized to the widest item: 10 px a character plus the template's 20 px.
TEST_F(ListBoxes, TheWidestItemSetsTheWidthOfAnExpandingList) {
    // The template's 20 px without text is added to each item's measured text width.
    RCPtr<LControlDescriptor> row = Child(
        L"Framework.ListBoxItem", L"templateItem",
        [](LLayoutDescriptor& l) {
            l.m_XSizeAbs = 20;
            l.m_YSizeAbs = 18;
            l.m_TextOverflowXType = TextOverflowExpand;
        },
        RowLooks());
    RCPtr<LListBox> list = MakeList(40, 99, 18, {}, row);
    EXPECT_EQ(list->GetTemplateTextlessWidth(), 20);
    Fill(*list, {L"aa", L"aaaaaa", L"aaa"});
    // "aaaaaa" measures 6 × 10 + 20 = 80.
    EXPECT_EQ(list->MeasureItemWidth(1), 80);
    EXPECT_EQ(list->GetWidestItemWidth(), 80);
    EXPECT_DOUBLE_EQ(list->GetRect().m_Width, 80) << "no bar: the widest item alone";
    EXPECT_DOUBLE_EQ(list->GetClientExtent().m_X, 80);
    EXPECT_DOUBLE_EQ(Row(*list, 0)->GetRect().m_Width, 80) << "every row as wide as the widest";
    // After removing it, the widest is "aaa", giving 3 × 10 + 20 = 50.
    list->RemoveItemAt(1);
    EXPECT_EQ(list->GetWidestItemWidth(), 50);
    EXPECT_DOUBLE_EQ(list->GetRect().m_Width, 50);
    // Ten rows of 18 px exceed the 99 px height, so the bar appears.
    list->SetItemCount(10);
    EXPECT_TRUE(list->GetVerticalBar()->IsVisible(true)) << "ten rows need the bar";
    // Fill appends, so "aaaaaaa" measures 7 × 10 + 20 = 90. The bar adds the rest of the 100 px.
    Fill(*list, {L"aaaaaaa"});
    EXPECT_DOUBLE_EQ(list->GetRect().m_Width, 100) << "the widest item and the bar";
    // The only item left, "aa", measures 2 × 10 + 20 = 40, the same as the skin's width.
    list->SetItemCount(1);
    EXPECT_DOUBLE_EQ(list->GetRect().m_Width, 40) << "never narrower than the skin made it";
}

TEST_F(ListBoxes, WithoutTemplateTheSkinsRowsAreTheFixedItems) {
    RCPtr<LListBox> list(new LListBox(RCPtr<LControl>(m_Root), W(L"fixed")));
    list->ApplyDescriptor(Child(L"Framework.ListBox", L"fixed", At(10, 10, 200, 99)));
    for (int n : {1, 2, 4}) {
        const W name = W::Format(L"item%d", n);
        // Rows item1, item2 and item4 are built as children of the list. With no template they
        // become fixed items, and counting stops at the missing item3.
        Build<LListBoxItem>(Child(L"Framework.ListBoxItem", name.GetData(), At(0, (n - 1) * 20, 200, 20), RowLooks()),
                            {}, {}, RCPtr<LControl>(list))
            ->SetText(W::Format(L"row %d", n));
    }
    // Initialize runs after the rows are children, so it finds them as the fixed items.
    list->Initialize();
    list->SetInitialized();
    Listen(list, {L"NID_SELECTION_CHANGE", L"NID_ITEM_ACTIVATED"});
    ASSERT_EQ(list->GetItemCount(), 2u) << "item4 is past the gap";
    EXPECT_EQ(list->GetItemText(1), W(L"row 2"));
    EXPECT_EQ(list->GetItemHeight(), 20);
    // item2 covers list y 20 to 40, which is window y 30 to 50, so y 35 selects index 1.
    Press(1, 50, 35);
    Release(1, 50, 35);
    EXPECT_EQ(list->GetCaretIndex(), 1);
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u);
    EXPECT_EQ(list->HandleKey(LKeyParam::Create(KeyDown(0x0D), 0, false, true)), S_OK);
    EXPECT_EQ(Heard("NID_ITEM_ACTIVATED"), 1u);
    list->SetItemText(0, LStringWrapper::CreateAsTaggable(W(L"renamed")));
    // Without a template, setting an item's text writes straight into its fixed row.
    EXPECT_EQ(list->GetItemControl(0)->GetText(), W(L"renamed"));
}

// A 45 px list with a 15 px template holds exactly 3 rows. The items and their texts outlive the
// rebuild.
TEST_F(ListBoxes, ReapplyingTheSkinRebuildsTheRowsFromTheTemplateAndKeepsTheItems) {
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    list->SetItemCount(20);
    list->SetItemText(7, LStringWrapper::CreateAsTaggable(W(L"seven")));
    list->SelectRange(7, 7, true);
    RCPtr<LControlDescriptor> again = Child(L"Framework.ListBox", L"list", At(10, 10, 200, 45));
    again->AddChild(TemplateRow(15));
    EXPECT_EQ(list->ApplyDescriptor(again), S_OK);
    EXPECT_EQ(list->GetItemCount(), 20u);
    EXPECT_EQ(list->GetItemHeight(), 15);
    EXPECT_FALSE(list->FindChild(W(L"templateItem"))) << "the template never shows";
    EXPECT_EQ(list->GetItemControlCount(), 3u);
    list->SelectRange(7, 7, true);
    // Selecting item 7 scrolls it into view, so it has a slot whose row shows its text and
    // selection.
    const int32_t slot = list->GetItemControlSlot(7);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Row(*list, static_cast<uint32_t>(slot))->GetText(), W(L"seven"));
    EXPECT_EQ(Row(*list, static_cast<uint32_t>(slot))->GetValue(), 1.0);
}

TEST_F(ListBoxes, TheListShowsWhetherItIsEnabledAndFocused) {
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    Fill(*list, {L"a"});
    // The three looks are added in order as indices 0, 1 and 2. The checks expect 2 when focused,
    // 1 when disabled and 0 otherwise.
    list->AddLook(LLook::Create(ConstRCPtr<LLookDescriptor>(testing_support::ColourLook(0xFF000001)), false));
    list->AddLook(LLook::Create(ConstRCPtr<LLookDescriptor>(testing_support::ColourLook(0xFF000002)), false));
    list->AddLook(LLook::Create(ConstRCPtr<LLookDescriptor>(testing_support::ColourLook(0xFF000003)), false));
    list->SetFocus(true);
    EXPECT_EQ(Look(*list), 2);
    list->SetEnabled(false);
    EXPECT_EQ(Look(*list), 1);
    list->SetEnabled(true);
    // Whether the focus survives disabling is not fixed here, so the expected look follows
    // HasFocus.
    EXPECT_EQ(Look(*list), list->HasFocus() ? 2 : 0);
    list->KillFocus();
    EXPECT_FALSE(list->HasFocus());
    EXPECT_EQ(Look(*list), 0);
}

// Heights round down to whole 18 px rows: 100 becomes 90 and 99 becomes 90. A height of 10 rises
// to one row, 18, and so does its minimum. A minimum of 40 rounds down to 36 and a maximum of 100
// to 90, while a 0 limit stays 0.
TEST_F(ListBoxes, SnappingTheHeightKeepsWholeRowsAndAtLeastOne) {
    const struct {
        double height;
        double minimum;
        double maximum;
        double snappedHeight;
        double snappedMinimum;
        double snappedMaximum;
    } cases[] = {
        {100, 0, 0, 90, 0, 0},
        {10, 10, 0, 18, 18, 0},
        {99, 40, 100, 90, 36, 90},
        {36, 0, 0, 36, 0, 0},
    };
    for (const auto& c : cases) {
        RCPtr<LListBox> list = MakeList(200, c.height, 18);
        list->GetLayout()->m_YMinSize.m_Abs = c.minimum;
        list->GetLayout()->m_YMaxSize.m_Abs = c.maximum;
        EXPECT_EQ(list->SnapHeightToRows(), S_OK);
        EXPECT_DOUBLE_EQ(list->GetLayout()->m_YSizeAbs, c.snappedHeight) << c.height;
        EXPECT_DOUBLE_EQ(list->GetLayout()->m_YMinSize.m_Abs, c.snappedMinimum) << c.height;
        EXPECT_DOUBLE_EQ(list->GetLayout()->m_YMaxSize.m_Abs, c.snappedMaximum) << c.height;
        EXPECT_DOUBLE_EQ(list->GetRect().m_Height, c.snappedHeight) << c.height;
        list->Detach();
    }
}

// A control that drops a list down: a release over it keeps its list open.
class ListOwner : public TestControlT<LControl>, public IDropDownListOwner {
public:
    using TestControlT<LControl>::TestControlT;
};

// The list is a child of the owner, so a release over the owner but off the list can be told apart
// from one outside both.
class DropDownLists : public ListFixture {
protected:
    // The owner covers (0, 0, 300, 150); its list lies at (10, 10), 200 × 99.
    void SetUp() override {
        ListFixture::SetUp();
        m_Owner = RCPtr<ListOwner>(new ListOwner(RCPtr<LControl>(m_Root), W(L"owner"), {{0, 0, 300, 150}, 0}));
        m_Owner->Initialize();
        m_Owner->SetInitialized();
        m_List = MakeList(200, 99, 18, {}, {}, RCPtr<LControl>(m_Owner));
        m_List->SetDropDownMode(true);
        Fill(*m_List, {L"a", L"b", L"c"});
    }
    void TearDown() override {
        m_List = RCPtr<LListBox>();
        m_Owner = RCPtr<ListOwner>();
        ListFixture::TearDown();
    }
    // The press that opened the list hands the capture to the list.
    void PressIntoList(long x, long y) {
        // The fake services report the left button down, so the capture the list takes behaves as
        // a held press.
        m_Services.m_Buttons |= 1;
        // Window coordinates are shifted by the list's (10, 10) origin into list coordinates.
        m_List->BeginMouseCapture(1, x - 10, y - 10);
    }

    RCPtr<ListOwner> m_Owner;
    RCPtr<LListBox> m_List;
};

TEST_F(DropDownLists, TheListIsAsHighAsItsItems) {
    // In drop-down mode the height follows the count: 3 × 18, then 4 × 18 after Fill appends, then
    // 2 × 18 after two removals.
    EXPECT_DOUBLE_EQ(m_List->GetRect().m_Height, 3 * 18);
    Fill(*m_List, {L"d"});
    EXPECT_DOUBLE_EQ(m_List->GetRect().m_Height, 4 * 18);
    m_List->RemoveItemAt(0);
    m_List->RemoveItemAt(0);
    EXPECT_DOUBLE_EQ(m_List->GetRect().m_Height, 2 * 18);
}

TEST_F(DropDownLists, TheSelectionFollowsThePointerSilently) {
    // y 35 falls in row 1 and y 55 in row 2, which covers window y 46 to 64. Each move selects the
    // row under the pointer but sends no NID_SELECTION_CHANGE.
    Move(50, 35);
    EXPECT_EQ(m_List->GetItemValue(1), 1.0);
    Move(50, 55);
    EXPECT_EQ(m_List->GetItemValue(2), 1.0);
    EXPECT_EQ(m_List->GetSelectedCount(), 1);
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 0u);
    Press(1, 50, 55);
    EXPECT_EQ(m_List->GetItemValue(2), 1.0) << "a press on a row selects nothing more";
}

// Each case shows the list again, clears its selection and its record, and presses as the opening
// control would. The list covers window y 10 to 64, so (250, 130) is on the owner but off the
// list, and (350, 180) is outside both.
TEST_F(DropDownLists, ReleasesActivateOnARowKeepTheListOverTheOwnerAndHideItElsewhere) {
    const struct {
        const char* name;
        PointT<long> release;
        bool visible;
        size_t activations;
        int32_t selected;
    } cases[] = {
        {"on row 2", {50, 55}, false, 1, 2},
        {"over the owner", {250, 130}, true, 0, -1},
        {"outside the owner", {350, 180}, false, 0, -1},
    };
    for (const auto& c : cases) {
        m_List->SetVisible(true);
        m_List->DeselectAll();
        m_Heard->m_Names.clear();
        PressIntoList(250, 20);
        Move(c.release.m_X, c.release.m_Y);
        Release(1, c.release.m_X, c.release.m_Y);
        EXPECT_EQ(m_List->IsVisible(), c.visible) << c.name;
        EXPECT_EQ(Heard("NID_ITEM_ACTIVATED"), c.activations) << c.name;
        EXPECT_EQ(m_List->GetSelectedCount(), c.selected < 0 ? 0 : 1) << c.name;
        if (c.selected >= 0) {
            EXPECT_EQ(m_List->GetItemValue(static_cast<uint32_t>(c.selected)), 1.0) << c.name;
        }
    }
}

TEST_F(ListBoxes, TheRowUnderThePointerTellsTheItemItShowsAfterAWheelTurn) {
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    list->SetItemCount(20);
    list->SelectRange(2, 2, true);
    RCPtr<testing_support::Listener> heard(new testing_support::Listener());
    heard->Listen(RCPtr<LControl>(list), {L"NID_ITEM_HOVER_CONDITION_CHANGE"});
    Move(50, 35);
    // The fake cursor position is what the window sees after the wheel turn, when no move event
    // arrives.
    m_Services.m_CursorPos = {50, 35};
    RCPtr<LListBoxItem> row = Row(*list, 1);
    EXPECT_EQ(Look(*row), 1);
    // One wheel step scrolls one row (18 px), so slot 1 now shows item 2. Item 2 is selected, so
    // the row under the still pointer takes look 8, selected and hovered.
    m_Window->OnMouseWheel({50, 35}, 0, 0);
    EXPECT_EQ(list->GetFirstShownIndex(), 1);
    EXPECT_DOUBLE_EQ(list->GetScrollOffset().m_Y, 18);
    EXPECT_TRUE(row->IsPointerOver());
    EXPECT_EQ(Look(*row), 8) << "the hover look of selected item 2";
    ASSERT_FALSE(heard->m_Payloads.empty());
    // The last NID_ITEM_HOVER_CONDITION_CHANGE reports the item now shown, index 2, with hover on,
    // pointer-over 1 and look 8.
    const auto* last = dynamic_cast<const LItemConditionsParam*>(heard->m_Payloads.back().Get());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->m_ItemIndex, 2);
    EXPECT_NE(last->m_NewConditions & ConditionHover, 0);
    EXPECT_EQ(last->m_PointerOver, 1);
    EXPECT_EQ(last->m_LookIndex, 8);
    // Drops the listener's registrations before it and the list go away.
    heard->UnregisterAllNotifications();
}

}  // namespace
}  // namespace TS
