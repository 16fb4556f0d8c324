// The checked list box under a real root window: check boxes clicked by the pointer,
// check states set by program, boxes that follow scrolling, and the list with icons.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Controls/Basic/Button.h"
#include "Controls/List/CheckedListBox.h"
#include "Controls/List/SkinnedControlFixture.h"
#include "ObjectBase/WrapperStringable.h"

namespace TS {
namespace {

using namespace fake;
using W = StringT<wchar_t, char>;

// One pixel of the test image: a part with pixels of its own, so an icon.
std::string IconPart(int n) {
    // The part for icon n reads the 1×1 pixel at column n - 1 of the image, so IconPart(1) reads
    // column 0 and IconPart(3) reads column 2. Each icon is therefore its own image part.
    const std::string x = std::to_string(n - 1);
    return "<Part Name=\"I" + std::to_string(n) +
           "\" Width=\"1\" Height=\"1\" ResizeType=\"Stretch\" "
           "ImageFile=\"skin image.png\" ImageLocX=\"" +
           x + "\" ImageLocY=\"0\"/>";
}

// The check-change payloads a list raised: (index, value).
class CheckListener : public LNotificationClient {
public:
    // The listener records only payloads of type LIndexedDataWithValueParam, as (index, value) in
    // the order they arrive. Any other notification adds nothing but is still answered with 1.
    int Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) override {
        const auto* param = dynamic_cast<const LIndexedDataWithValueParam*>(notification->GetPayload().Get());
        if (param != nullptr)
            m_Changes.emplace_back(param->m_Index, param->m_Value);
        return 1;
    }
    // The list is cleared only by destroying the listener, so a test reads it as everything the
    // list raised since registration.
    std::vector<std::pair<int32_t, double>> m_Changes;
};

// Lists 200 wide and 100 high, "checked" at the root's origin and "icons" right of
// it: five rows of 20 pixels, each with a 12-pixel box at (2, 4).
class CheckedLists : public SkinnedControlFixture {
protected:
    std::string SkinBody() const override {
        // The row is 20 high across the client width. Its "checkBox" button is 12×12 at (2, 4), so
        // inside a row the box covers x 2 to 14 and y 4 to 16. The name "templateItem" is what
        // LListBox takes as its row template.
        const std::string row =
            "<SubControl Class=\"Framework.CheckedListBoxItem\" Name=\"templateItem\" XSizeToControl=\"Client\" "
            "XSizeRel=\"1\" XSizeAbs=\"0\" YSizeAbs=\"20\"><Skin Name=\"row\" LookList=\"Box\"/>"
            "<SubControl Class=\"Framework.Button\" Name=\"checkBox\" XPositionAbs=\"2\" YPositionAbs=\"4\" "
            "XSizeAbs=\"12\" YSizeAbs=\"12\"><Skin Name=\"box\" LookList=\"Box\"/></SubControl></SubControl>";
        // "Icons" holds three non-client parts, I1 to I3, and sits at index 3 of the "WithIcons"
        // look list. The "List" look list has no such look. "Box" lists the Plain look twice, so
        // each check box has two looks for the icon test to walk.
        return "<Colorizers><Colorizer Name=\"Solid\" ColorType=\"SolidFill\" "
               "Color=\"0xFF808080\"/></Colorizers><Parts>"
               "<Part Name=\"Back\" Width=\"16\" Height=\"16\" ResizeType=\"Tile\" ColorizerName=\"Solid\"/>" +
               IconPart(1) + IconPart(2) + IconPart(3) +
               "</Parts><Looks><Look Name=\"Plain\"><ClientPart Name=\"Back\" OffsetLeft=\"0\" OffsetTop=\"0\" "
               "OffsetRight=\"0\" OffsetBottom=\"0\"/></Look><Look Name=\"Icons\"><NonClientParts>"
               "<NonClientPart Name=\"I1\" OffsetLeft=\"0\" Width=\"1\"/>"
               "<NonClientPart Name=\"I2\" OffsetLeft=\"0\" Width=\"1\"/>"
               "<NonClientPart Name=\"I3\" OffsetLeft=\"0\" Width=\"1\"/>"
               "</NonClientParts></Look></Looks><LookLists>"
               "<LookList Name=\"List\" NumLooks=\"3\"><Look Name=\"Plain\" Index=\"0\"/></LookList>"
               "<LookList Name=\"WithIcons\" NumLooks=\"4\"><Look Name=\"Plain\" Index=\"0\"/>"
               "<Look Name=\"Icons\" Index=\"3\"/></LookList>"
               "<LookList Name=\"Box\" NumLooks=\"2\"><Look Name=\"Plain\" Index=\"0\"/>"
               "<Look Name=\"Plain\" Index=\"1\"/></LookList>"
               "</LookLists><Skins><Skin Name=\"Default\">"
               "<SubControl Class=\"Framework.CheckedListBox\" Name=\"checked\" XSizeAbs=\"200\" YSizeAbs=\"100\">"
               "<Skin Name=\"list\" LookList=\"List\"/>" +
               row +
               "</SubControl>"
               "<SubControl Class=\"Framework.ListBoxWithIcons\" Name=\"icons\" XPositionAbs=\"200\" XSizeAbs=\"200\" "
               "YSizeAbs=\"100\">"
               "<Skin Name=\"icons\" LookList=\"WithIcons\"/>" +
               row + "</SubControl></Skin></Skins>";
    }

    // This uses EXPECT rather than ASSERT because the helper returns a value. A null result
    // reaches the caller, whose ASSERT then stops the test.
    RCPtr<LCheckedListBox> MakeList(const wchar_t* name, uint32_t items) {
        RCPtr<LCheckedListBox> list = Create<LCheckedListBox>(name);
        EXPECT_TRUE(list);
        if (!list)
            return list;
        // Item i gets the text "Item i", inserted in order so that index and number match.
        for (uint32_t i = 0; i < items; ++i)
            list->InsertItemAt(i, LStringWrapper::CreateAsTaggable(W::Format(L"Item %d", static_cast<int>(i))));
        Idle();
        return list;
    }
    static RCPtr<LButton> Box(const RCPtr<LCheckedListBox>& list, uint32_t slot) {
        // This is null when the slot has no row control, and the helper then returns an empty
        // button pointer.
        const RCPtr<LCheckedListBoxItem> row = list->GetItemControl(slot);
        return row ? row->GetCheckBox() : RCPtr<LButton>();
    }
    // A click at a point of the root (the lists lie at x 0 and 200).
    void Click(long x, long y) {
        // Button 1 is pressed and released at the same root point.
        Press(1, x, y);
        Release(1, x, y);
        Idle();
    }
};

TEST_F(CheckedLists, ClickingARowsBoxChecksItsItemAndSelectsTheRowOnce) {
    RCPtr<LCheckedListBox> list = MakeList(L"checked", 8);
    ASSERT_TRUE(list);
    RCPtr<CheckListener> checks(new CheckListener());
    checks->RegisterNotification(RCPtr<LNotificationDistributor>(list), L"NID_ITEM_CHECK_CHANGE", 0);
    Listen(list, {L"NID_SELECTION_CHANGE"});

    // Rows are 20 high, so row 2 spans y 40 to 60 and its box spans y 44 to 56 and x 2 to 14. The
    // point (8, 50) lies inside the box.
    Click(8, 50);  // row 2's box
    EXPECT_TRUE(list->IsItemChecked(2));
    EXPECT_EQ(list->GetCheckedCount(), 1);
    EXPECT_EQ(checks->m_Changes, (std::vector<std::pair<int32_t, double>>{{2, 1.0}}));
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u);
    // A selected item reads value 1.0, because the list keeps selection in the item's value.
    EXPECT_EQ(list->GetItemValue(2), 1.0) << "the row whose box was clicked is selected";

    // On the second click, item 2 is already the only selected item. LListBox::SelectRange then
    // returns early without raising NID_SELECTION_CHANGE, so the count stays at 1.
    Click(8, 50);
    EXPECT_FALSE(list->IsItemChecked(2));
    EXPECT_EQ(list->GetCheckedCount(), 0);
    EXPECT_EQ(checks->m_Changes.back(), (std::pair<int32_t, double>{2, 0.0}));
    EXPECT_EQ(Heard("NID_SELECTION_CHANGE"), 1u) << "already selected";
    checks->UnregisterAllNotifications();
}

TEST_F(CheckedLists, ProgramChecksAreSilentAndBoxesFollowScrolling) {
    RCPtr<LCheckedListBox> list = MakeList(L"checked", 8);
    ASSERT_TRUE(list);
    ASSERT_GE(list->GetItemControlCount(), 5u);
    RCPtr<CheckListener> checks(new CheckListener());
    checks->RegisterNotification(RCPtr<LNotificationDistributor>(list), L"NID_ITEM_CHECK_CHANGE", 0);

    // Checking item 2 twice counts once, and index 99 lies past the 8 items, so only items 2 and 6
    // end up checked.
    list->SetItemChecked(2, true);
    list->SetItemChecked(2, true);
    list->SetItemChecked(6, true);
    list->SetItemChecked(99, true);
    EXPECT_EQ(list->GetCheckedCount(), 2);
    EXPECT_EQ(Box(list, 2)->GetValue(), 1.0);
    EXPECT_TRUE(checks->m_Changes.empty()) << "a program's check raises nothing";

    // Three rows down: slot 3 shows item 6; slots past item 7 show no box.
    list->SetScrollOffset({0, 60});
    Idle();
    // A scroll offset of 60 over 20-pixel rows makes the first shown item 60 / 20 = 3.
    ASSERT_EQ(list->GetFirstShownIndex(), 3);
    for (uint32_t slot = 0; slot < list->GetItemControlCount(); ++slot) {
        // Slot s shows item 3 + s. Slots 0 to 4 hold items 3 to 7, and any slot past that would
        // hold item 8 or more, which does not exist.
        const int32_t item = 3 + static_cast<int32_t>(slot);
        EXPECT_EQ(Box(list, slot)->GetValue(), item == 6 ? 1.0 : 0.0) << "slot " << slot;
        EXPECT_EQ(Box(list, slot)->IsVisible(), item < 8) << "slot " << slot;
    }
    EXPECT_TRUE(checks->m_Changes.empty()) << "scrolling raises nothing either";

    // Cutting the list keeps the count of what is left.
    EXPECT_EQ(list->SetItemCount(5), 5);
    // Cutting to 5 items drops items 5 to 7, including the checked item 6, so only item 2 stays
    // checked.
    EXPECT_EQ(list->GetCheckedCount(), 1);
    checks->UnregisterAllNotifications();
}

TEST_F(CheckedLists, AnIconLookGivesEveryRowAnIconAndClicksOnlySelect) {
    RCPtr<LCheckedListBox> list = MakeList(L"icons", 6);
    ASSERT_TRUE(list);
    // The three icons come from parts I1 to I3 of the "Icons" look. The plain list's look list has
    // no such look, so it has no icons and its boxes stay active.
    ASSERT_EQ(list->GetIconCount(), 3u);
    EXPECT_TRUE(list->AreCheckBoxesPassive());
    RCPtr<LCheckedListBox> plain = MakeList(L"checked", 2);
    EXPECT_EQ(plain->GetIconCount(), 0u);
    EXPECT_FALSE(plain->AreCheckBoxesPassive());

    // An offset of 20 shows item 1 in slot 0, so slot s shows item s + 1. Icons repeat every three
    // items, so item 4 shares item 1's icon and item 3 shares item 0's.
    list->SetScrollOffset({0, 20});
    Idle();
    for (uint32_t slot = 0; slot < 5; ++slot) {
        const uint32_t item = slot + 1;
        EXPECT_EQ(list->GetItemIcon(item).Get(), list->GetItemIcon(item % 3).Get());
        const RCPtr<LButton> box = Box(list, slot);
        for (uint32_t look = 0; look < box->GetLookCount(); ++look) {
            const ConstRCPtr<LVisualPart>& image = box->GetLook(static_cast<int32_t>(look))->GetImagePart();
            ASSERT_TRUE(image) << "slot " << slot << " look " << look;
            // Every look of the box carries the row's icon as its image part, so the icon shows in
            // each look state.
            EXPECT_EQ(image->GetBitmap().Get(), list->GetItemIcon(item).Get()) << "slot " << slot;
        }
    }
    EXPECT_NE(list->GetItemIcon(0).Get(), list->GetItemIcon(1).Get());
    // With six items, index 6 is past the end and yields no icon.
    EXPECT_FALSE(list->GetItemIcon(6)) << "past the end";

    Listen(list, {L"NID_ITEM_CHECK_CHANGE"});
    // The "icons" list starts at root x 200, so x 208 is 8 pixels in. After scrolling one row,
    // slot 1 spans y 20 to 40 on screen and its icon spans y 24 to 36.
    Click(208, 30);  // the icon of slot 1: item 2
    EXPECT_EQ(list->GetItemValue(2), 1.0);
    EXPECT_FALSE(list->IsItemChecked(2));
    // With passive boxes a click only selects the row. No check changes, so no check notification
    // is raised.
    EXPECT_EQ(Heard("NID_ITEM_CHECK_CHANGE"), 0u);
}

}  // namespace
}  // namespace TS
