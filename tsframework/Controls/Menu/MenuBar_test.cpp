// The menu bar and its combo menus under a real root window: fixed menus, the
// template, menus from the string table, insertion, re-applying the skin, opening,
// switching by hover, the right edge and the focus given back for a command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Controls/List/SkinnedControlFixture.h"
#include "Controls/Menu/MainMenu.h"
#include "Controls/Menu/MenuSkin.h"

namespace TS {
namespace {

using namespace fake;
using W = StringT<wchar_t, char>;

// Same value as the popup's kKeyEnter pair family: the codes the test sends through Key(), which
// the popup's HandleKey compares against its own key constants.
constexpr int32_t kDown = 0x20280000;
constexpr int32_t kEnter = 0x200D0000;

// A 60 by 20 combo menu whose popup sits 20 pixels below it, 120 by 100, with one template row
// that has a key label; position is spliced in as raw attributes, so an empty string leaves the
// combo at its default place.
std::string ComboMenu(const char* name, const std::string& position) {
    return std::string("<SubControl Class=\"Framework.ComboMenu\" Name=\"") + name + "\" " + position +
           " XSizeAbs=\"60\" YSizeAbs=\"20\"><Skin Name=\"combo\" LookList=\"Looks\"/>" +
           "<SubControl Class=\"Framework.PopupMenu\" Name=\"popupMenu\" YPositionAbs=\"20\" XSizeAbs=\"120\" "
           "YSizeAbs=\"100\"><Skin Name=\"popup\" LookList=\"Looks\"/>" +
           MenuRow(true) + "</SubControl></SubControl>";
}

// A one-entry menu: the key is "0." followed by the id, so OneItem(L"ZoomCommand", L"Zoom") gives
// the entry "0.ZoomCommand" with text "Zoom", which FirstItemText later reads back.
RCPtr<LMenuDescriptor> OneItem(const wchar_t* id, const wchar_t* text) {
    LMenuDescriptor::Entries entries;
    entries.Append({W(L"0.") + W(id), W(text)});
    return LMenuDescriptor::CreateFromStrings(entries);
}

// The skin holds "bar" with three combo children, "lonely" with none and so no template, "edge"
// near the right, and "noPopup", a combo with no popup child.
class MenuBars : public SkinnedControlFixture {
protected:
    std::string SkinBody() const override {
        // editMenu is placed right of fileMenu, so with 60-pixel combos it spans x 60 to 120; the
        // pointer tests hover it at x 70.
        return MenuSkin("<SubControl Class=\"Framework.MainMenu\" Name=\"bar\" XSizeAbs=\"400\" YSizeAbs=\"20\">" +
                        ComboMenu("fileMenu", "") +
                        ComboMenu("editMenu", "XPositionToControl=\"fileMenu\" XPositionRel=\"1\"") +
                        ComboMenu("templateMenu", "XPositionAbs=\"250\"") +
                        "</SubControl><SubControl Class=\"Framework.MainMenu\" Name=\"lonely\"/>" +
                        ComboMenu("edge", "XPositionAbs=\"350\" YPositionAbs=\"60\"") +
                        "<SubControl Class=\"Framework.ComboMenu\" Name=\"noPopup\" YPositionAbs=\"150\"/>");
    }
    // Builds the bar from the "bar" descriptor with the given string table, then runs Idle so
    // deferred work is done before the test reads the bar.
    RCPtr<LMainMenu> MakeBar(const LStringTable::Entries& strings) {
        const ConstRCPtr<LControlDescriptor> descriptor = m_Factory->FindControlDescriptor(W(L"bar"));
        EXPECT_TRUE(descriptor);
        RCPtr<LMainMenu> bar =
            Build<LMainMenu>(RCPtr<LControlDescriptor>(const_cast<LControlDescriptor*>(descriptor.Get())), strings);
        Idle();
        return bar;
    }
    // Added menus are the ones past the fixed count, so the loop runs GetMenuCount() -
    // GetFixedMenuCount() times.
    static std::vector<std::string> AddedNames(const LMainMenu& bar) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < bar.GetMenuCount() - bar.GetFixedMenuCount(); ++i)
            names.push_back(bar.GetAddedMenuName(i).ToUtf8().GetData());
        return names;
    }
    // Empty text when the combo is null, has no menu or its menu has no items.
    static W FirstItemText(const RCPtr<LComboMenu>& menu) {
        const RCPtr<LMenuDescriptor> items = menu ? menu->GetMenu() : RCPtr<LMenuDescriptor>();
        return items && items->GetItemCount() > 0 ? items->GetItem(0)->m_Text : W();
    }
    // The cursor position is stored before the press and release, for code that asks the window
    // for the pointer instead of reading the event.
    void Click(long x, long y) {
        m_Services.m_CursorPos = {x, y};
        Press(1, x, y);
        Release(1, x, y);
        Idle();
    }
    void Pointer(long x, long y) {
        m_Services.m_CursorPos = {x, y};
        Move(x, y);
        Idle();
    }
};

// MENU_LABEL.0 pairs with the first context menu (A) and .1 with the second (B): the first test
// checks File holds Open and Edit holds Copy.
const LStringTable::Entries kTwoMenus = {{L"MENU_LABEL.0", L"File"},
                                         {L"MENU_LABEL.1", L"Edit"},
                                         {L"CONTEXT_MENUA.0.OpenCommand", L"Open"},
                                         {L"CONTEXT_MENUB.0.CopyCommand", L"Copy"}};

// Only fileMenu and editMenu stay fixed; File takes the template's x of 250 and Edit follows at
// 250 + 60 = 310.
TEST_F(MenuBars, TheSkinsMenusTheTemplateAndTheLabelledMenusOfTheStrings) {
    RCPtr<LMainMenu> bar = MakeBar(kTwoMenus);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->GetFixedMenuCount(), 2u);
    EXPECT_FALSE(bar->FindChild(W(L"templateMenu"))) << "the template leaves the bar";
    EXPECT_EQ(AddedNames(*bar), (std::vector<std::string>{"File", "Edit"}));
    const RCPtr<LComboMenu> file = bar->GetMenuAt(2);
    const RCPtr<LComboMenu> edit = bar->GetMenuAt(3);
    EXPECT_EQ(file->GetText(), W(L"File"));
    EXPECT_EQ(FirstItemText(file), W(L"Open"));
    EXPECT_EQ(FirstItemText(edit), W(L"Copy"));
    EXPECT_DOUBLE_EQ(file->GetRect().m_X, 250) << "where the template stood";
    EXPECT_DOUBLE_EQ(edit->GetRect().m_X, 310) << "right of the last menu";
}

// Three menus with two labels add nothing; labels -1 and 70000 match no menu and are skipped,
// leaving label 0 to pair with menu A.
TEST_F(MenuBars, LabelsAndMenusPairUpOrNoMenuIsAdded) {
    const struct {
        const char* what;
        LStringTable::Entries strings;
        size_t added;
    } cases[] = {
        {"three menus, two labels",
         {{L"MENU_LABEL.0", L"File"},
          {L"MENU_LABEL.1", L"Edit"},
          {L"CONTEXT_MENUA.0.X", L"X"},
          {L"CONTEXT_MENUB.0.Y", L"Y"},
          {L"CONTEXT_MENUC.0.Z", L"Z"}},
         0},
        {"numbers that name no menu are skipped",
         {{L"MENU_LABEL.-1", L"Minus"},
          {L"MENU_LABEL.0", L"File"},
          {L"MENU_LABEL.70000", L"Far"},
          {L"CONTEXT_MENUA.0.X", L"X"}},
         1},
    };
    for (const auto& c : cases) {
        RCPtr<LMainMenu> bar = MakeBar(c.strings);
        ASSERT_TRUE(bar) << c.what;
        EXPECT_EQ(bar->GetMenuCount() - bar->GetFixedMenuCount(), c.added) << c.what;
        // Each case's bar is detached so the next case starts without it.
        bar->Detach();
    }
}

// Inserting before File gives added index 0; File moves to added index 1, which is bar index 2 + 1
// = 3.
TEST_F(MenuBars, InsertingShiftsTheContentsAndATakenNameChangesNothing) {
    RCPtr<LMainMenu> bar = MakeBar(kTwoMenus);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->InsertMenu(W(L"File"), W(L"View"), W(L"View"), OneItem(L"ZoomCommand", L"Zoom")), 0);
    EXPECT_EQ(AddedNames(*bar), (std::vector<std::string>{"View", "File", "Edit"}));
    EXPECT_EQ(bar->GetMenuAt(3)->GetText(), W(L"File"));
    EXPECT_EQ(FirstItemText(bar->GetMenuAt(3)), W(L"Open")) << "the old first menu, one place on";
    EXPECT_EQ(FirstItemText(bar->GetMenuAt(2)), W(L"Zoom"));
    EXPECT_EQ(bar->InsertMenu(W(), W(L"Help"), W(L"Help"), OneItem(L"AboutCommand", L"About")), 3) << "appended";

    // A name in use, a before-name that is no added menu, an index past the end.
    EXPECT_EQ(bar->InsertMenu(W(), W(L"File"), W(L"Again"), OneItem(L"X", L"X")), E_INVALIDARG);
    // fileMenu is a fixed menu, so it is no valid before-name.
    EXPECT_EQ(bar->InsertMenu(W(L"fileMenu"), W(L"New"), W(L"New"), OneItem(L"X", L"X")), E_INVALIDARG);
    // With four added menus, index 5 lies past the end.
    EXPECT_EQ(bar->InsertMenuAt(5, W(L"New"), W(L"New"), OneItem(L"X", L"X")), E_INVALIDARG);
    EXPECT_EQ(AddedNames(*bar), (std::vector<std::string>{"View", "File", "Edit", "Help"}));
    EXPECT_EQ(bar->GetMenuAt(3)->GetText(), W(L"File"));

    // A bar without template makes no menu.
    RCPtr<LMainMenu> lonely = Create<LMainMenu>(L"lonely");
    ASSERT_TRUE(lonely);
    EXPECT_EQ(lonely->CreateMenu(W(L"Any")), E_FAIL);
    EXPECT_EQ(lonely->GetMenuCount(), 0u);
}

// Re-applying the descriptor must keep the added menus after the fixed ones, in order and with
// their contents.
TEST_F(MenuBars, ReApplyingTheSkinKeepsTheAddedMenus) {
    RCPtr<LMainMenu> bar = MakeBar(kTwoMenus);
    ASSERT_TRUE(bar);
    bar->ApplyDescriptor(bar->GetDescriptor());
    Idle();
    EXPECT_EQ(AddedNames(*bar), (std::vector<std::string>{"File", "Edit"}));
    const uint32_t fixed = bar->GetFixedMenuCount();
    EXPECT_EQ(bar->GetMenuAt(fixed)->GetText(), W(L"File"));
    EXPECT_EQ(FirstItemText(bar->GetMenuAt(fixed + 1)), W(L"Copy"));
}

// Hover alone only changes the look to 1. A click opens the menu with look 2 and focuses its
// popup. Hovering another combo while one is open switches to it, and the first goes back to look
// 0.
TEST_F(MenuBars, APressOpensAMenuAndHoverSwitchesTheOpenMenu) {
    RCPtr<LMainMenu> bar = MakeBar(kTwoMenus);
    ASSERT_TRUE(bar);
    const RCPtr<LComboMenu> fixedFile = bar->GetMenuAt(0);
    const RCPtr<LComboMenu> fixedEdit = bar->GetMenuAt(1);
    Pointer(70, 10);
    EXPECT_FALSE(fixedEdit->IsDropDownOpen()) << "no menu opens on hover alone";
    EXPECT_EQ(fixedEdit->GetFirstVisibleLook(), 1);

    Click(10, 10);
    ASSERT_TRUE(fixedFile->IsDropDownOpen());
    EXPECT_EQ(fixedFile->GetFirstVisibleLook(), 2);
    EXPECT_TRUE(fixedFile->GetPopupMenu()->HasFocus());

    Pointer(70, 10);
    EXPECT_FALSE(fixedFile->IsDropDownOpen());
    EXPECT_TRUE(fixedEdit->IsDropDownOpen());
    EXPECT_EQ(fixedFile->GetFirstVisibleLook(), 0);
}

// The popup would end at 350 + 120 = 470, so it is shifted left until its right edge is at 400.
TEST_F(MenuBars, AMenuNearTheRightEdgeOpensShiftedLeftAndAComboWithoutPopupDoesNothing) {
    RCPtr<LComboMenu> edge = Create<LComboMenu>(L"edge");
    ASSERT_TRUE(edge);
    Idle();
    Click(360, 70);
    ASSERT_TRUE(edge->IsDropDownOpen());
    const RCPtr<LPopupMenu> popup = edge->GetPopupMenu();
    EXPECT_DOUBLE_EQ(popup->GetPositionInRootWindow().m_X + popup->GetRect().m_Width, 400);

    RCPtr<LComboMenu> bare = Create<LComboMenu>(L"noPopup");
    ASSERT_TRUE(bare);
    // ShowDropDown reports success even though there is no popup to open; the click afterwards
    // must also leave the combo without a menu.
    EXPECT_EQ(bare->ShowDropDown(true), S_OK);
    EXPECT_FALSE(bare->IsDropDownOpen());
    Click(5, 155);
    EXPECT_FALSE(bare->GetMenu());
}

// The target has the focus before the bar is built, so the bar records it as command target; Down
// then Enter choose Open. Activation returns the focus to the target, and the command arrives only
// after Idle because it goes through the window's queue.
TEST_F(MenuBars, ACommandFromTheBarFindsTheFocusBackOnThePreviousControl) {
    RCPtr<TestControl> target = Make(RCPtr<LControl>(m_Root), L"target", {{0, 150, 50, 20}, 0xFF000000});
    target->SetFocus(true);
    RCPtr<LMainMenu> bar = MakeBar(kTwoMenus);
    ASSERT_TRUE(bar);
    const RCPtr<LComboMenu> file = bar->GetMenuAt(2);
    m_Heard->RegisterNotification(RCPtr<LNotificationDistributor>(m_Window), L"OpenCommand", 0);
    Click(260, 10);
    ASSERT_TRUE(file->IsDropDownOpen());
    EXPECT_EQ(bar->GetCommandTarget().Get(), target.Get());
    Key(kDown);
    Key(kEnter);
    EXPECT_TRUE(target->HasFocus());
    EXPECT_FALSE(file->IsDropDownOpen());
    Idle();
    EXPECT_EQ(Heard("OpenCommand"), 1u) << "posted to the window's queue";
}

}  // namespace
}  // namespace TS
