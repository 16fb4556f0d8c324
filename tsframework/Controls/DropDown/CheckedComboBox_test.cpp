// The checked combo box: its second look set while items are checked, the list's
// check changes raised again, the box's check box following the selected item, the
// list with icons, and skins without check box or without a checked list.
#include <gtest/gtest.h>

#include <string>

#include "Controls/Basic/Button.h"
#include "Controls/DropDown/CheckedComboBox.h"
#include "Controls/DropDown/DropDownFixture.h"
#include "ControlBase/VisualPartDescriptor.h"
#include "Utilities/Graphics/Bitmap.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using W = StringT<wchar_t, char>;

// Entries "ITEM.i" with text "Item i" for i from 0 to count - 1.
LStringTable::Entries Items(int count) {
    LStringTable::Entries entries;
    for (int i = 0; i < count; ++i)
        entries[W((L"ITEM." + std::to_wstring(i)).c_str())] = W((L"Item " + std::to_wstring(i)).c_str());
    return entries;
}

// Look 3 of a list with icons: non-client parts that are images, two pixels of the
// test image.
RCPtr<LLookDescriptor> IconLook() {
    // Two 1 × 1 image parts, taken at x 0 and 1 of the same image, make the list report two icons.
    RCPtr<LLookDescriptor> look = testing_support::ColourLook(0xFF0000FF);
    for (int32_t x = 0; x < 2; ++x) {
        ImageRegion pixel;
        pixel.m_Path = W(L"::skin image.png");
        pixel.m_X = x;
        pixel.m_Width = 1;
        pixel.m_Height = 1;
        RCPtr<LVisualPartDescriptor> part(
            new LVisualPartDescriptor(W(L"icon"), pixel, ResizeStretch, RCPtr<LColorizer>(), {1, 1}, 1.0f, {}));
        look->GetNonClientParts().Append(
            RCPtr<LDockedPart>(new LDockedPart(part, PartPlacement(PartPlacement::Left, 0, 0, 0, 0, 1))));
    }
    return look;
}

// Builds checked combo boxes under the root window and gives the window position of each row's
// check box for clicking.
class CheckedComboBoxes : public DropDownFixture {
protected:
    // A 100 × 20 box at (10, 10) with its 12-pixel check box at (2, 4); its checked
    // list (of the list class given) opens below it, with rows of 14 pixels whose
    // boxes lie at (2, 1), so row i's box is at (18, 37 + 14 i) of the window.
    RCPtr<LCheckedComboBox> MakeBox(int items, bool checkBox = true,
                                    const wchar_t* listClass = L"Framework.CheckedListBox", bool icons = false) {
        // Rows as wide as the list.
        const RCPtr<LControlDescriptor> row = Node(
            L"Framework.CheckedListBoxItem", L"templateItem",
            At(0, 0, 0, 14,
               [](LLayoutDescriptor& l) {
                   // Rows follow the list's client width instead of a fixed one.
                   l.m_XSizeToControl = SizeClient;
                   l.m_XSizeRel = 1;
               }),
            Looks(14, 0xFF00FF00), {Node(L"Framework.Button", L"checkBox", At(2, 1, 12, 12), Looks(2, 0xFFFF0000))});
        std::vector<RCPtr<LLookDescriptor>> listLooks = Looks(3, 0xFF0000FF);
        if (icons)
            listLooks.push_back(IconLook());
        std::vector<RCPtr<LControlDescriptor>> children{
            Node(listClass, L"listBox", At(0, 20, 100, 50, [](LLayoutDescriptor& l) { l.m_ClipToParent = false; }),
                 listLooks, {row})};
        if (checkBox)
            children.push_back(Node(L"Framework.Button", L"checkBox", At(2, 4, 12, 12), Looks(14, 0xFF202000)));
        RCPtr<LCheckedComboBox> box = Build<LCheckedComboBox>(
            Node(L"Framework.CheckedComboBox", L"combo", At(10, 10, 100, 20), Looks(14), children), Items(items));
        Listen(box, {L"NID_ITEM_CHECK_CHANGE", L"NID_SELECTION_CHANGE"});
        return box;
    }
    // y = 10 (box) + 20 (list) + 1 (row's box) + 6 (half of 12) = 37 for row 0, and each row adds
    // 14; x = 10 + 2 + 6 = 18.
    static long RowBoxY(int row) { return 37 + 14 * row; }
};

// The look set follows the checked count: it stays in 7 to 13 while one or two items are checked
// and leaves only when none is.
TEST_F(CheckedComboBoxes, CheckingInTheOpenListSwitchesTheLookSetAndIsRaisedByTheBox) {
    RCPtr<LCheckedComboBox> box = MakeBox(4);
    box->ShowDropDown(true);
    const struct {
        const char* name;
        int row;
        bool checkedSet;
    } clicks[] = {
        {"first item checked", 0, true},
        {"second item checked", 1, true},
        {"first unchecked, one left", 0, true},
        {"none checked", 1, false},
    };
    // Each click on a row's box raises one more NID_ITEM_CHECK_CHANGE from the box.
    size_t raised = 0;
    for (const auto& click : clicks) {
        Click(18, RowBoxY(click.row));
        EXPECT_EQ(Heard("NID_ITEM_CHECK_CHANGE"), ++raised) << click.name;
        EXPECT_EQ(Look(*box) >= 7, click.checkedSet) << click.name << ", look " << Look(*box);
    }
    EXPECT_TRUE(box->IsDropDownOpen());

    // Row 3 is the only checked item, so keeping two items leaves none checked.
    Click(18, RowBoxY(3));
    ASSERT_GE(Look(*box), 7);
    box->SetItemCount(2);
    EXPECT_LT(Look(*box), 7) << "cutting off the checked items changes the set at once";
}

TEST_F(CheckedComboBoxes, TheBoxCheckBoxShowsTheSelectedItemsStateAndIcon) {
    RCPtr<LCheckedComboBox> box = MakeBox(4);
    const RCPtr<LCheckedListBox> list = box->GetCheckedList();
    list->SetItemChecked(2, true);
    list->GetCheckedItem(2).m_Icon = LBitmap::CreateFilledBitmap({4, 4}, Color(0xFFFF0000));
    const RCPtr<LButton> checkBox = box->GetCheckBox();
    ASSERT_TRUE(checkBox);
    // Counts the check box's looks that carry an image part.
    auto images = [&] {
        int count = 0;
        for (uint32_t look = 0; look < checkBox->GetLookCount(); ++look)
            count += checkBox->GetLook(static_cast<int32_t>(look))->GetImagePart() ? 1 : 0;
        return count;
    };

    EXPECT_EQ(box->SetSelectedIndex(2), 2);
    EXPECT_EQ(checkBox->GetValue(), 1.0);
    // Item 2 was checked and given an icon, so the value is 1 and all 14 looks show the icon.
    EXPECT_EQ(images(), 14) << "the item's icon on every look";
    EXPECT_EQ(box->GetText(), W(L"Item 2"));

    // Index 9 is past the four items: the base rejects it with -1.
    EXPECT_EQ(box->SetSelectedIndex(9), -1);
    EXPECT_EQ(checkBox->GetValue(), 1.0) << "past the end the value stays";
    EXPECT_EQ(images(), 0) << "and the icon goes";

    box->SetSelectedIndex(1);
    EXPECT_EQ(checkBox->GetValue(), 0.0);
}

TEST_F(CheckedComboBoxes, WithAListOfIconsTheBoxCheckBoxIsAPassiveIconHolder) {
    RCPtr<LCheckedComboBox> box = MakeBox(4, true, L"Framework.ListBoxWithIcons", true);
    ASSERT_EQ(box->GetCheckedList()->GetIconCount(), 2u);
    box->SetSelectedIndex(1);
    EXPECT_TRUE(box->GetCheckBox()->GetLook(0)->GetImagePart()) << "item 1 shows the second icon";
    // The check box spans (12, 14) to (24, 26) in the window, so (18, 20) is its middle; a passive
    // button lets the press reach the box, which opens.
    Click(18, 20);  // on the check box
    EXPECT_TRUE(box->IsDropDownOpen()) << "the press went through to the box";
}

// Without "checkBox" the selection still works and checking an item still switches the look set.
TEST_F(CheckedComboBoxes, WithoutCheckBoxItWorksAsAComboBoxWithTwoLookSets) {
    RCPtr<LCheckedComboBox> box = MakeBox(4, false);
    EXPECT_EQ(box->SetSelectedIndex(2), 2);
    EXPECT_EQ(box->SetSelectedIndex(7), -1);
    box->ShowDropDown(true);
    Click(18, RowBoxY(0));
    EXPECT_EQ(Heard("NID_ITEM_CHECK_CHANGE"), 1u);
    EXPECT_GE(Look(*box), 7);
}

// A plain ListBox is no LCheckedListBox: Initialize fails, yet the base part was set up.
TEST_F(CheckedComboBoxes, APlainListIsNoCheckedList) {
    RCPtr<LCheckedComboBox> box(new LCheckedComboBox(RCPtr<LControl>(m_Root), W(L"combo")));
    const RCPtr<LControlDescriptor> descriptor =
        Node(L"Framework.CheckedComboBox", L"combo", At(10, 10, 100, 20), Looks(14),
             {Node(L"Framework.ListBox", L"listBox", At(0, 20, 100, 50), Looks(3),
                   {Node(L"Framework.ListBoxItem", L"templateItem", At(0, 0, 100, 14), Looks(14))})});
    box->ApplyDescriptor(descriptor);
    box->SetStringTable(RCPtr<LStringTable>(new LStringTable(Items(3))));
    box->CreateChildren(descriptor);
    EXPECT_EQ(box->Initialize(), E_FAIL);
    box->SetInitialized();
    EXPECT_EQ(box->SetSelectedIndex(0), 0) << "the combo box part still works on its list";
    box->UpdateLookState();
    // With no checked list nothing counts as checked, so the first set's look 0 is shown.
    EXPECT_EQ(Look(*box), 0);
}

}  // namespace
}  // namespace TS
