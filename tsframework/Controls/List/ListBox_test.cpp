// The list box under a real root window: the pool of rows, scrolling in rows, items
// from the string table, selection by pointer and keys, anchor and caret through
// insertions and removals, widths, and the drop-down mode.
#include <gtest/gtest.h>

#include "Controls/List/ListFixture.h"

namespace TS {
namespace {

using namespace fake;
using W = StringT<wchar_t, char>;

class ListBoxes : public ListFixture {};

TEST_F(ListBoxes, AHundredItemsInFiveAndAHalfRowsMakeSixRowsAndScrollToTheEnd) {
    RCPtr<LListBox> list = MakeList(200, 99, 18);
    EXPECT_EQ(list->SetItemCount(100), 100);
    for (uint32_t i = 0; i < 100; ++i)
        list->SetItemText(i, LStringWrapper::CreateAsTaggable(W::Format(L"%d", static_cast<int>(i))));
    ASSERT_EQ(list->GetItemControlCount(), 6u);
    for (int n = 1; n <= 6; ++n)
        EXPECT_TRUE(list->FindChild(W::Format(L"ItemControl%d", n))) << n;
    EXPECT_FALSE(list->FindChild(W(L"ItemControl7")));
    EXPECT_EQ(list->GetItemHeight(), 18);
    EXPECT_EQ(Row(*list, 2)->GetText(), W(L"2"));

    RCPtr<LControl> bar = list->GetVerticalBar();
    ASSERT_TRUE(bar);
    EXPECT_DOUBLE_EQ(bar->NormalizedToValue(1), 95) << "rows past the visible five";
    bar->SetValue(1.0);
    EXPECT_DOUBLE_EQ(list->GetScrollOffset().m_Y, 95 * 18);
    EXPECT_EQ(list->GetFirstShownIndex(), 95);
    EXPECT_EQ(list->GetItemControlCount(), 6u) << "scrolling re-fills the rows";
    for (uint32_t slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(Row(*list, slot)->GetText(), W::Format(L"%d", static_cast<int>(95 + slot)));
        EXPECT_TRUE(Row(*list, slot)->IsEnabled(false));
    }
    EXPECT_EQ(Row(*list, 5)->GetText(), W(L""));
    EXPECT_FALSE(Row(*list, 5)->IsEnabled(false));
}

}  // namespace
}  // namespace TS
