// The multi-column list under a real root window: columns and headers found by
// number, selection and hover mirrored across the columns, the wheel over any column
// scrolling them all, and sorting by a header that keeps rows, marks and selection.
#include <gtest/gtest.h>

#include <string>

#include "Controls/List/ListFixture.h"
#include "Controls/List/MultiColumnListBox.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using W = StringT<wchar_t, char>;

// At (10, 10), 320 × 110: headers 20 high along the top, columns of 100 from y 20
// (five rows of 18 visible), a bar of 10 along the right edge.
class MultiColumnLists : public ListFixture {
protected:
    // Columns in the skin use this class name and are created as plain list boxes.
    void SetUp() override {
        ListFixture::SetUp();
        LControlFactory::GetApplicationFactory()->RegisterControlCreateFunction(W(L"Framework.listboxNoScroll"),
                                                                                &CreateControlOfClass<LListBox>);
    }
    // Column n sits at x (n-1)*100, y 20, 100 × 90, which shows five rows of 18; header n sits
    // above it at y 0, 100 × 20. Numbers left out of either list leave gaps.
    RCPtr<LMultiColumnListBox> MakeMulti(std::initializer_list<int> columns, std::initializer_list<int> headers) {
        RCPtr<LControlDescriptor> multi = Child(L"Framework.listbox2ColumnSortable", L"multi", At(10, 10, 320, 110));
        for (int n : columns) {
            RCPtr<LControlDescriptor> column =
                Child(L"Framework.listboxNoScroll", W::Format(L"listboxNoScroll%d", n).GetData(),
                      At((n - 1) * 100, 20, 100, 90));
            column->AddChild(TemplateRow(18));
            multi->AddChild(column);
        }
        for (int n : headers)
            multi->AddChild(Child(L"Framework.Button", W::Format(L"buttonColumnHeader%d", n).GetData(),
                                  At((n - 1) * 100, 0, 100, 20), RowLooks()));
        // The bar sits at x 310, inside the panel's right edge at 320, alongside the columns.
        multi->AddChild(Child(L"Test.ScrollBar", L"vBar", [](LLayoutDescriptor& l) {
            l.m_XIsDocked = true;
            l.m_YIsDocked = true;
            l.m_XPositionAbs = 310;
            l.m_YPositionAbs = 20;
            l.m_XSizeAbs = 10;
            l.m_YSizeAbs = 90;
        }));
        // The box is built directly rather than through the factory. The calls follow the order
        // the control needs: children, then Initialize, then PostInitialize. Initialize's result
        // is kept for the tests to check.
        RCPtr<LMultiColumnListBox> box(new LMultiColumnListBox(RCPtr<LControl>(m_Root), W(L"multi")));
        box->ApplyDescriptor(multi);
        box->CreateChildren(multi);
        m_Initialized = box->Initialize();
        box->PostInitialize();
        box->SetInitialized();
        Listen(box, {L"NID_SELECTION_CHANGE", L"NID_ITEM_ACTIVATED", L"NID_ITEM_DOUBLE_CLICKED"});
        return box;
    }
    // Rows of texts, one column per entry of a row.
    static void FillRows(LMultiColumnListBox& multi,
                         std::initializer_list<std::initializer_list<const wchar_t*>> rows) {
        // The j-th text of each row is appended to column j.
        for (const auto& row : rows) {
            uint32_t column = 0;
            for (const wchar_t* text : row)
                Fill(*multi.GetColumn(column++), {text});
        }
    }
    // Each row reads as its texts joined by commas, then one "*" per column that marks it and one
    // "+" per column that selects it, then ";". For example, "b,2,y+++" is row b selected in all
    // three columns.
    static std::string Rows(LMultiColumnListBox& multi) {
        std::string out;
        for (uint32_t row = 0; row < multi.GetColumn(0)->GetItemCount(); ++row) {
            for (uint32_t column = 0; column < multi.GetColumnCount(); ++column)
                out += (column ? "," : "") + std::string(multi.GetCellText(column, row).ToUtf8().GetData());
            for (uint32_t column = 0; column < multi.GetColumnCount(); ++column) {
                out += multi.GetColumn(column)->IsItemMarked(row) ? "*" : "";
                out += multi.GetColumn(column)->GetItemValue(row) >= 0.5 ? "+" : "";
            }
            out += ";";
        }
        return out;
    }
    // The centre of a row of a column, or of a header, in the window.
    static PointT<long> Cell(int column, int row) { return {10 + column * 100 + 50, 10 + 20 + row * 18 + 9}; }
    void Click(PointT<long> point) {
        Press(1, point.m_X, point.m_Y);
        Release(1, point.m_X, point.m_Y);
    }
    // y 20 falls inside the header band, which runs from window y 10 to 30.
    void ClickHeader(int column) { Click({10 + column * 100 + 50, 20}); }

    TSRESULT m_Initialized = E_UNEXPECTED;
};

// The search stops at the first missing number, and Initialize fails on any mismatch between
// header and column counts, including headers without columns.
TEST_F(MultiColumnLists, ColumnsAndHeadersAreNumberedWithoutGaps) {
    const struct {
        const char* name;
        std::initializer_list<int> columns;
        std::initializer_list<int> headers;
        uint32_t columnCount;
        uint32_t headerCount;
        TSRESULT initialized;
    } cases[] = {
        {"columns 1, 2, 4", {1, 2, 4}, {}, 2, 0, S_OK},
        {"one header per column", {1, 2, 3}, {1, 2, 3}, 3, 3, S_OK},
        {"three columns, two headers", {1, 2, 3}, {1, 2}, 3, 2, E_FAIL},
        {"no column", {}, {1}, 0, 1, E_FAIL},
    };
    for (const auto& c : cases) {
        RCPtr<LMultiColumnListBox> multi = MakeMulti(c.columns, c.headers);
        EXPECT_EQ(multi->GetColumnCount(), c.columnCount) << c.name;
        EXPECT_EQ(multi->GetHeaderCount(), c.headerCount) << c.name;
        EXPECT_EQ(m_Initialized, c.initialized) << c.name;
        multi->Detach();
    }
}

// A click in the third column selects row 1 in all three and raises one change for the whole list.
// The double click and the key press on the first column are forwarded as the list's own
// notifications.
TEST_F(MultiColumnLists, ASelectionInAnyColumnIsTheRowsInEveryColumn) {
    RCPtr<LMultiColumnListBox> multi = MakeMulti({1, 2, 3}, {1, 2, 3});
    FillRows(*multi, {{L"a", L"1", L"x"}, {L"b", L"2", L"y"}, {L"c", L"3", L"z"}});
    Click(Cell(2, 1));
    EXPECT_EQ(Rows(*multi), "a,1,x;b,2,y+++;c,3,z;");
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u);
    Click(Cell(0, 2));
    EXPECT_EQ(Rows(*multi), "a,1,x;b,2,y;c,3,z+++;") << "single selection: the row before is deselected everywhere";
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 2u);
    m_Window->OnMouseButton(MouseButtonDoubleClick, 1, 0, Cell(1, 2));
    Release(1, Cell(1, 2).m_X, Cell(1, 2).m_Y);
    EXPECT_EQ(Heard("NID_ITEM_DOUBLE_CLICKED"), 1u);
    EXPECT_EQ(multi->GetColumn(0)->HandleKey(LKeyParam::Create(KeyDown(0x0D), 0, false, true)), S_OK);
    EXPECT_EQ(Heard("NID_ITEM_ACTIVATED"), 1u);
    EXPECT_TRUE(multi->GetColumn(1)->IsNotFocusable()) << "the keys stay with the first column";
}

// Hovering the middle column's row puts that row in the same look in every column. Moving up one
// row moves the highlight, and leaving the list clears it.
TEST_F(MultiColumnLists, HoveringARowHighlightsItInEveryColumn) {
    RCPtr<LMultiColumnListBox> multi = MakeMulti({1, 2, 3}, {1, 2, 3});
    FillRows(*multi, {{L"a", L"1", L"x"}, {L"b", L"2", L"y"}});
    auto looks = [&](uint32_t slot) {
        std::string out;
        for (uint32_t column = 0; column < 3; ++column)
            out += std::to_string(Look(*Row(*multi->GetColumn(column), slot))) + " ";
        return out;
    };
    const PointT<long> cell = Cell(1, 1);
    Move(cell.m_X, cell.m_Y);
    EXPECT_EQ(looks(1), "1 1 1 ");
    EXPECT_EQ(looks(0), "0 0 0 ");
    Move(cell.m_X, cell.m_Y - 18);
    EXPECT_EQ(looks(1), "0 0 0 ");
    EXPECT_EQ(looks(0), "1 1 1 ");
    Move(390, 190);
    EXPECT_EQ(looks(0), "0 0 0 ");
}

// Twenty rows of 18 give a content height of 360; two columns give a width of 200. One notch moves
// the panel and both columns by one row.
TEST_F(MultiColumnLists, TheWheelOverAnyColumnScrollsThemAllByRows) {
    RCPtr<LMultiColumnListBox> multi = MakeMulti({1, 2}, {1, 2});
    for (int row = 0; row < 20; ++row)
        FillRows(*multi, {{W::Format(L"a%d", row).GetData(), W::Format(L"b%d", row).GetData()}});
    EXPECT_DOUBLE_EQ(multi->GetClientExtent().m_X, 200);
    EXPECT_DOUBLE_EQ(multi->GetClientExtent().m_Y, 20 * 18);
    const double headerY = multi->GetHeader(1)->GetRect().m_Y;
    m_Window->OnMouseWheel(Cell(1, 2), 0, 0);
    EXPECT_DOUBLE_EQ(multi->GetScrollOffset().m_Y, 18);
    for (uint32_t column = 0; column < 2; ++column) {
        EXPECT_DOUBLE_EQ(multi->GetColumn(column)->GetScrollOffset().m_Y, 18) << column;
        EXPECT_EQ(multi->GetColumn(column)->GetFirstShownIndex(), 1) << column;
    }
    EXPECT_EQ(Row(*multi->GetColumn(1), 0)->GetText(), W(L"b1"));
    EXPECT_DOUBLE_EQ(multi->GetColumn(1)->GetRect().m_Y - multi->GetScrollOffset().m_Y, 20) << "columns stay put";
    EXPECT_DOUBLE_EQ(multi->GetHeader(1)->GetRect().m_Y - multi->GetScrollOffset().m_Y, headerY - 0)
        << "headers stay put";
    // The first column scrolling itself takes the others along.
    multi->GetColumn(0)->SelectRange(10, 10, true);
    EXPECT_EQ(multi->GetColumn(0)->GetFirstShownIndex(), 6);
    EXPECT_EQ(multi->GetColumn(1)->GetFirstShownIndex(), 6);
    EXPECT_DOUBLE_EQ(multi->GetScrollOffset().m_Y, 6 * 18);
}

// Row 0 is selected and row 2 is marked before sorting. Header 1 sorts ascending, then descending.
// Header 2 sorts x, y, Z ignoring case, then reverses. The third sort by header 1 is ascending
// again, since each column keeps its own direction.
TEST_F(MultiColumnLists, HeadersSortRowsWithTheirMarksAndSelection) {
    RCPtr<LMultiColumnListBox> multi = MakeMulti({1, 2, 3}, {1, 2, 3});
    FillRows(*multi, {{L"Banana", L"x", L"b"}, {L"cherry", L"Z", L"c"}, {L"apple", L"y", L"a"}});
    for (uint32_t column = 0; column < 3; ++column)
        multi->GetColumn(column)->SetItemMarked(2, true);
    Click(Cell(1, 0));
    ASSERT_EQ(Rows(*multi), "Banana,x,b+++;cherry,Z,c;apple,y,a***;");
    const size_t selectionChanges = Heard("NID_SELECTION_CHANGE");
    const struct {
        int header;
        const char* rows;
    } clicks[] = {
        {0, "apple,y,a***;Banana,x,b+++;cherry,Z,c;"}, {0, "cherry,Z,c;Banana,x,b+++;apple,y,a***;"},
        {1, "Banana,x,b+++;apple,y,a***;cherry,Z,c;"}, {1, "cherry,Z,c;apple,y,a***;Banana,x,b+++;"},
        {0, "apple,y,a***;Banana,x,b+++;cherry,Z,c;"},
    };
    for (const auto& click : clicks) {
        ClickHeader(click.header);
        EXPECT_EQ(Rows(*multi), click.rows) << "header " << click.header + 1;
    }
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), selectionChanges) << "a sort raises nothing";
    EXPECT_EQ(Row(*multi->GetColumn(2), 1)->GetText(), W(L"b")) << "the rows show the sorted items";
    Click(Cell(2, 2));
    EXPECT_EQ(Rows(*multi), "apple,y,a***;Banana,x,b;cherry,Z,c+++;") << "the columns are still kept in step";
}

// Header 3 has no column and leaves the order alone. Header 2 sorts by "1" and "2". Cells past the
// columns or past the rows are empty.
TEST_F(MultiColumnLists, HeadersBeyondTheColumnsSortNothing) {
    RCPtr<LMultiColumnListBox> multi = MakeMulti({1, 2}, {1, 2, 3});
    EXPECT_EQ(m_Initialized, E_FAIL);
    FillRows(*multi, {{L"b", L"2"}, {L"a", L"1"}});
    ClickHeader(2);
    EXPECT_EQ(Rows(*multi), "b,2;a,1;");
    ClickHeader(1);
    EXPECT_EQ(Rows(*multi), "a,1;b,2;");
    EXPECT_EQ(multi->GetCellText(2, 0), W(L""));
    EXPECT_EQ(multi->GetCellText(0, 2), W(L""));
}

// With no column, the viewport and extent are zero, PerformSort returns 1, and clicking a header
// sorts nothing.
TEST_F(MultiColumnLists, WithoutColumnsThereIsNoExtentAndNothingToSort) {
    RCPtr<LMultiColumnListBox> multi = MakeMulti({}, {1});
    EXPECT_EQ(multi->GetViewportRect(), (RectT<double>{0, 0, 0, 0}));
    EXPECT_EQ(multi->GetClientExtent(), (PointT<double>{0, 0}));
    EXPECT_EQ(multi->PerformSort(0), 1);
    ClickHeader(0);
    EXPECT_EQ(multi->GetCellText(0, 0), W(L""));
}

TEST_F(MultiColumnLists, ASortThatCannotTakeAColumnsHandlerOffThrows) {
    RCPtr<LMultiColumnListBox> multi = MakeMulti({1, 2}, {1, 2});
    FillRows(*multi, {{L"b", L"2"}, {L"a", L"1"}});
    // The column is no longer followed: its handler entry is gone.
    multi->Unregister(RCPtr<LNotificationDistributor>(multi->GetColumn(1)), L"NID_SELECTION_CHANGE");
    try {
        multi->PerformSort(0);
        ADD_FAILURE() << "no exception";
    } catch (const FailedResultException& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("TS::LMultiColumnListBox::PerformSort : Controls\\MultiColumnListBox : Line 707"),
                  std::string::npos)
            << text;
    }
    // The restore-line text starts the same way.
    EXPECT_EQ(MultiColumnSortFailureText(E_FAIL, 750).substr(0, 13), "Failed Result");
}

}  // namespace
}  // namespace TS
