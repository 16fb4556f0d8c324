// The popup menu under a real root window on the test clock: context menus shown at
// the pointer, key texts, rows and sizes, the submenu delay, keys, commands and status
// texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application/FrameworkApp.h"
#include "Application/KeyCode.h"
#include "Controls/Basic/StatusBar.h"
#include "Controls/List/SkinnedControlFixture.h"
#include "Controls/Menu/MenuSkin.h"
#include "Controls/Menu/PopupMenu.h"

namespace TS {
namespace {

using namespace fake;
using W = StringT<wchar_t, char>;
using Lines = std::vector<std::string>;

// Key codes in the form the fixture's Key takes; the tests use them only as named and build none
// of them from text.
constexpr int32_t kCtrl = 0x1000000;
constexpr int32_t kUp = 0x20260000;
constexpr int32_t kDown = 0x20280000;
constexpr int32_t kLeft = 0x20250000;
constexpr int32_t kRight = 0x20270000;
constexpr int32_t kEnter = 0x200D0000;
constexpr int32_t kEscape = 0x201B0000;

// Builds a descriptor from (key, text) pairs through CreateFromStrings, keeping the order given.
RCPtr<LMenuDescriptor> Menu(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> entries) {
    LMenuDescriptor::Entries list;
    for (const auto& entry : entries)
        list.Append({W(entry.first), W(entry.second)});
    return LMenuDescriptor::CreateFromStrings(list);
}

// Copy (Ctrl+C globally, with a status text), a separator, Paste (disabled later),
// a submenu More with Inner, and Quit.
RCPtr<LMenuDescriptor> EditMenu() {
    // Five top-level items, which the tests address by index 0 to 4: "-" marks the separator at 1,
    // the "MORE." key makes item 3 a submenu whose two items come from the keys with that prefix,
    // and the text after "|" is the item's status text.
    return Menu({{L"0.CopyCommand", L"Copy|Copies the selection"},
                 {L"1.-", L""},
                 {L"2.PasteCommand", L"Paste"},
                 {L"3.MORE.", L"More"},
                 {L"4.QuitCommand", L"Quit"},
                 {L"MORE.0.InnerCommand", L"Inner"},
                 {L"MORE.1.OtherCommand", L"Other"}});
}

// Two popup templates: "contextMenu" for most tests, and "noKeyLabel", built with false, whose row
// lacks the key label and so makes SetMenu fail in the last test.
class PopupMenus : public SkinnedControlFixture {
protected:
    std::string SkinBody() const override {
        return MenuSkin(PopupControl("contextMenu") + PopupControl("noKeyLabel", false));
    }
    void SetUp() override {
        SkinnedControlFixture::SetUp();
        // Bound for every test, so item 0 always shows "Ctrl+C" unless a nearer binding wins.
        m_Controls.m_GlobalHotKeys[KeyCodeFromText(W(L"Ctrl+VKEY_C")).m_Code] = "CopyCommand";
        m_Owner = Make(RCPtr<LControl>(m_Root), L"owner", {{10, 10, 50, 20}, 0xFF000000});
    }
    void TearDown() override {
        // The owner is released before the base teardown so that no reference to it or its popups
        // outlives the root.
        m_Owner = RCPtr<TestControl>();
        SkinnedControlFixture::TearDown();
    }
    // The pointer moves to a point of the root window.
    void Pointer(long x, long y) {
        // Both the services' cursor and a move event are updated, so ShowAtCursor and the hover
        // handling see the same point.
        m_Services.m_CursorPos = {x, y};
        Move(x, y);
    }
    // The context menu of the owner, opened with the pointer at (x, y).
    RCPtr<LPopupMenu> Open(long x, long y, const RCPtr<LMenuDescriptor>& menu = EditMenu()) {
        Pointer(x, y);
        m_Owner->SetContextMenu(ConstRCPtr<LMenuDescriptor>(menu));
        m_Owner->ShowContextMenu(menu);
        // Showing is finished by the idle pass; the popup is then found by its template name, and
        // the dynamic_cast yields null when no popup was made, which the callers assert on.
        Idle();
        return RCPtr<LPopupMenu>(dynamic_cast<LPopupMenu*>(m_Owner->FindChild(W(L"contextMenu")).Get()));
    }
    // The root-window point in the middle of a popup's row.
    static PointT<long> RowCenter(const LPopupMenu& popup, int32_t index) {
        // Row controls are addressed by slot, not by item index, so the index goes through
        // GetItemControlSlot first.
        const RCPtr<LControl> row =
            popup.LListBox::GetItemControl(static_cast<uint32_t>(popup.GetItemControlSlot(index)));
        const PointT<double> at = row->GetPositionInRootWindow();
        return {static_cast<long>(at.m_X + row->GetRect().m_Width / 2),
                static_cast<long>(at.m_Y + row->GetRect().m_Height / 2)};
    }
    void PointAtRow(const LPopupMenu& popup, int32_t index) {
        const PointT<long> center = RowCenter(popup, index);
        Pointer(center.m_X, center.m_Y);
    }

    RCPtr<TestControl> m_Owner;
};

TEST_F(PopupMenus, AContextMenuShowsItsRowsAndKeysInsideTheWindowWithTheFocus) {
    const RCPtr<LMenuDescriptor> given = EditMenu();
    // At (395, 195) the popup does not fit, so it is moved back: the asserts below expect its
    // right edge at 400 and its bottom at 200.
    RCPtr<LPopupMenu> popup = Open(395, 195, given);
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->IsVisible());
    EXPECT_TRUE(popup->HasFocus());
    ASSERT_EQ(popup->GetItemCount(), 5u);
    EXPECT_NE(popup->GetMenu().Get(), given.Get()) << "its own copy";

    // Placed back so that it ends at the right and bottom edges.
    const PointT<double> at = popup->GetPositionInRootWindow();
    EXPECT_DOUBLE_EQ(at.m_X + popup->GetRect().m_Width, 400);
    EXPECT_DOUBLE_EQ(at.m_Y + popup->GetRect().m_Height, 200);

    // The global key's text; no key, no text.
    EXPECT_EQ(std::string(popup->GetMenu()->GetItem(0)->m_HotKeyText.ToUtf8().GetData()), "Ctrl+C");
    EXPECT_TRUE(popup->GetMenu()->GetItem(2)->m_HotKeyText.IsEmpty());
    EXPECT_TRUE(given->GetItem(0)->m_HotKeyText.IsEmpty()) << "the caller's menu is untouched";

    // Content: four rows of 20 and one separator row; width: widest row plus the bar.
    EXPECT_EQ(popup->GetContentHeight(), 4 * 20 + popup->GetSeparatorHeight());
    // The skin's fixed parts of a row add up to 44.
    EXPECT_EQ(popup->GetExtraWidth(), 14 + 20 + 10);
    int32_t widest = 0;
    for (int32_t i = 0; i < 5; ++i)
        widest = std::max(widest, popup->MeasureRowWidth(i));
    EXPECT_EQ(popup->GetWidestRowWidth(), widest);
    EXPECT_GT(widest, popup->GetExtraWidth());
    EXPECT_TRUE(popup->IsItemMarked(3)) << "the submenu row shows its mark";
}

TEST_F(PopupMenus, KeyTextsComeFromTheOwnerThenTheWindowThenTheApplication) {
    // Paste gets both a global key and a local one, Quit both a global key and a window key, to
    // show which source wins.
    m_Controls.m_GlobalHotKeys[KeyCodeFromText(W(L"Ctrl+VKEY_V")).m_Code] = "PasteCommand";
    m_Controls.m_GlobalHotKeys[KeyCodeFromText(W(L"Ctrl+VKEY_Q")).m_Code] = "QuitCommand";
    // InitializeLocalHotKeys reads the owner's local key from this string-table entry.
    m_Owner->SetStringTable(
        RCPtr<LStringTable>(new LStringTable(LStringTable::Entries{{L"LHK.1.PasteCommand", L"VKEY_F5"}})));
    m_Owner->InitializeLocalHotKeys();
    m_Window->GetHotKeys()->GetHotKeys().AddKey(KeyCodeFromText(W(L"VKEY_F6")), W(L"QuitCommand"));
    RCPtr<LPopupMenu> popup = Open(10, 10);
    ASSERT_TRUE(popup);
    const LMenuDescriptor& menu = *popup->GetMenu();
    EXPECT_EQ(std::string(menu.GetItem(0)->m_HotKeyText.ToUtf8().GetData()), "Ctrl+C") << "the application's";
    EXPECT_EQ(std::string(menu.GetItem(2)->m_HotKeyText.ToUtf8().GetData()), "F5") << "the owner's local key first";
    EXPECT_EQ(std::string(menu.GetItem(4)->m_HotKeyText.ToUtf8().GetData()), "F6")
        << "the window's before the application's";
    EXPECT_TRUE(menu.GetItem(3)->GetItem(0)->m_HotKeyText.IsEmpty()) << "submenu items too, none bound";
}

TEST_F(PopupMenus, ASubmenuOpensStrictlyAfterTheDelayAndClosesAfterItOnAPlainRow) {
    RCPtr<LPopupMenu> popup = Open(10, 10);
    ASSERT_TRUE(popup);
    // The test clock in seconds: the hover at 1.0 arms the timer, nothing opens at exactly 1.25,
    // and at 1.2515 it has, so the delay must be passed, not met.
    AtTime(1.0);
    PointAtRow(*popup, 3);
    Idle();
    EXPECT_EQ(popup->GetCaretIndex(), 3) << "the pointer selects the row";
    EXPECT_TRUE(popup->IsSubmenuTimerArmed());
    AtTime(1.25);
    EXPECT_FALSE(popup->GetOpenSubmenu()) << "250 ms are not enough";
    AtTime(1.2515);
    ASSERT_TRUE(popup->GetOpenSubmenu());
    RCPtr<LPopupMenu> submenu = popup->GetOpenSubmenu();
    EXPECT_EQ(submenu->GetItemCount(), 2u);
    EXPECT_TRUE(submenu->IsVisible());
    // Beside the row: its left edge at the row's right edge.
    EXPECT_DOUBLE_EQ(submenu->GetPositionInRootWindow().m_X,
                     popup->GetPositionInRootWindow().m_X + popup->GetItemRect(3).m_Width);

    // Into the submenu: the parent keeps its row.
    PointAtRow(*submenu, 1);
    Idle();
    EXPECT_EQ(submenu->GetCaretIndex(), 1);
    // The parent keeps row 3 as its caret while the pointer is in the submenu, so the open submenu
    // still matches its row.
    EXPECT_EQ(popup->GetCaretIndex(), 3);

    // Onto a plain row of the parent: the submenu closes 250 ms later.
    AtTime(2.0);
    PointAtRow(*popup, 0);
    Idle();
    AtTime(2.25);
    EXPECT_TRUE(popup->GetOpenSubmenu());
    AtTime(2.2515);
    EXPECT_FALSE(popup->GetOpenSubmenu());
}

TEST_F(PopupMenus, ASubmenuWithoutRoomOnTheRightOpensLeftAndEndsAtTheBottom) {
    // Opened at the corner, the submenu has no room on the right: its right edge meets the
    // parent's left edge and its bottom is pulled up to 200.
    RCPtr<LPopupMenu> popup = Open(395, 195);
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->OpenSubmenu(3), S_OK);
    EXPECT_EQ(popup->OpenSubmenu(0), E_INVALIDARG) << "a plain item";
    const RCPtr<LPopupMenu> submenu = popup->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    const PointT<double> at = submenu->GetPositionInRootWindow();
    EXPECT_DOUBLE_EQ(at.m_X + submenu->GetRect().m_Width, popup->GetPositionInRootWindow().m_X);
    EXPECT_DOUBLE_EQ(at.m_Y + submenu->GetRect().m_Height, 200);
}

TEST_F(PopupMenus, APressInAMenuIsReleasedOnARowOfItsSubmenu) {
    RCPtr<LPopupMenu> popup = Open(10, 10);
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->OpenSubmenu(3), S_OK);
    const RCPtr<LPopupMenu> submenu = popup->GetOpenSubmenu();
    // The press that a combo menu hands on: the popup holds it.
    const PointT<long> start = RowCenter(*popup, 4);
    const PointT<double> origin = popup->GetPositionInRootWindow();
    m_Services.m_CursorPos = start;
    m_Services.m_Buttons |= 1;
    ASSERT_EQ(popup->BeginMouseCapture(1, static_cast<int32_t>(start.m_X - origin.m_X),
                                       static_cast<int32_t>(start.m_Y - origin.m_Y)),
              S_OK);
    const PointT<long> end = RowCenter(*submenu, 0);
    // A small move inside row 4 first, then onto the submenu's row 0, where the submenu takes over
    // the capture; the release there chooses Inner.
    Pointer(start.m_X, start.m_Y + 3);
    Pointer(end.m_X, end.m_Y);
    EXPECT_TRUE(submenu->HasCapture()) << "the submenu took the press over";
    Release(1, end.m_X, end.m_Y);
    Idle();
    EXPECT_FALSE(m_Owner->FindChild(W(L"contextMenu"))) << "the chosen item closed the chain";
}

TEST_F(PopupMenus, KeysSkipSeparatorsAndDisabledRowsAndWalkTheChain) {
    RCPtr<LPopupMenu> popup = Open(10, 10);
    ASSERT_TRUE(popup);
    // A state that sets only the text leaves row 2 unselectable, as the Down key below shows;
    // applying it again returns 1, and index 9 is past the five items.
    LMenuItemState disabled;
    disabled.m_Text = W(L"Paste");
    EXPECT_EQ(popup->UpdateRowState(2, disabled), S_OK);
    EXPECT_EQ(popup->UpdateRowState(2, disabled), 1) << "the same state";
    EXPECT_EQ(popup->UpdateRowState(9, disabled), E_INVALIDARG);

    // From no caret the first Down lands on row 0; the next skips the separator at 1 and the
    // disabled row at 2 and lands on 3, and Up skips them back to 0.
    Key(kDown);
    EXPECT_EQ(popup->GetCaretIndex(), 0);
    Key(kDown);
    EXPECT_EQ(popup->GetCaretIndex(), 3) << "past the separator and the disabled row";
    EXPECT_FALSE(popup->IsSubmenuTimerArmed()) << "the keyboard starts no delay";
    Key(kUp);
    EXPECT_EQ(popup->GetCaretIndex(), 0);
    Key(kDown);

    // Right on row 3 opens the submenu, puts its caret on row 0 and gives it the focus; Left
    // closes it and the focus returns to the parent.
    Key(kRight);
    RCPtr<LPopupMenu> submenu = popup->GetOpenSubmenu();
    ASSERT_TRUE(submenu);
    EXPECT_EQ(submenu->GetCaretIndex(), 0) << "its first row";
    EXPECT_TRUE(submenu->HasFocus());
    Key(kLeft);
    EXPECT_FALSE(popup->GetOpenSubmenu());
    EXPECT_TRUE(popup->HasFocus());
    // Enter on a submenu row opens the submenu instead of sending a command, so the popup stays
    // shown.
    Key(kEnter);
    ASSERT_TRUE(popup->GetOpenSubmenu()) << "Enter on a submenu row opens it";
    EXPECT_TRUE(popup->IsVisible());

    Key(kEscape);
    // The popup is taken out of the owner only during the idle pass, hence Idle before the check.
    Idle();
    EXPECT_FALSE(m_Owner->FindChild(W(L"contextMenu"))) << "the whole chain is gone";
}

TEST_F(PopupMenus, AChosenItemSendsItsCommandToTheOwnerAndTheMenuCloses) {
    RCPtr<LPopupMenu> popup = Open(10, 10);
    ASSERT_TRUE(popup);
    Listen(RCPtr<LControl>(popup), {L"NID_ITEM_ACTIVATED"});
    Key(kDown);
    // Down puts the caret on Copy; Enter activates it, which sends CopyCommand to the owner at
    // once and hides the popup, whose removal waits for the idle pass.
    Key(kEnter);
    // The owner's context-menu handler passes the command on like its hot key.
    EXPECT_EQ(m_Controls.m_Receiver->m_Names, Lines{"CopyCommand"});
    EXPECT_GE(Heard("NID_ITEM_ACTIVATED"), 1u);
    EXPECT_FALSE(popup->IsVisible());
    Idle();
    EXPECT_FALSE(m_Owner->FindChild(W(L"contextMenu")));
}

TEST_F(PopupMenus, ACommandGoesToAPostingReceiverAtTheNextIdlePass) {
    // Created directly under the owner, with no context menu, so the target and the menu are set
    // by hand.
    RCPtr<LPopupMenu> popup = Create<LPopupMenu>(L"contextMenu", RCPtr<LControl>(m_Owner));
    ASSERT_TRUE(popup);
    // The window serves as the queue; a second set fails because a target is set already.
    RCPtr<LNotificationQueue> queue(m_Window.Get());
    EXPECT_EQ(popup->SetNotificationQueue(RCPtr<LNotificationQueue>()), E_INVALIDARG);
    EXPECT_EQ(popup->SetNotificationQueue(queue), S_OK);
    EXPECT_EQ(popup->SetNotificationQueue(queue), E_FAIL);
    EXPECT_EQ(popup->SetMenu(ConstRCPtr<LMenuDescriptor>()), E_INVALIDARG);
    EXPECT_EQ(popup->SetMenu(ConstRCPtr<LMenuDescriptor>(EditMenu())), S_OK);
    m_Heard->RegisterNotification(RCPtr<LNotificationDistributor>(m_Window), L"QuitCommand", 0);
    popup->ShowAtCursor();
    // Item 4 is Quit: the command is only posted, so it is heard after the next idle pass, not
    // before.
    popup->ActivateItem(4);
    EXPECT_EQ(Heard("QuitCommand"), 0u) << "posted";
    Idle();
    EXPECT_EQ(Heard("QuitCommand"), 1u);
}

TEST_F(PopupMenus, PointingAtAnItemPostsItsStatusTextAndLeavingRestoresTheDefault) {
    // A status bar whose label defaults to "Ready", made the application's bar for this test and
    // cleared at the end so that later tests do not see it.
    RCPtr<LStatusBar> bar(new LStatusBar(RCPtr<LControl>(m_Root), W(L"status")));
    RCPtr<LLabel> label(new LLabel(RCPtr<LControl>(bar), W(L"label1")));
    label->SetStringTable(RCPtr<LStringTable>(new LStringTable(LStringTable::Entries{{L"LABEL", L"Ready"}})));
    bar->Initialize();
    bar->SetInitialized();
    SetApplicationStatusBar(bar);
    RCPtr<LPopupMenu> popup = Open(10, 10);
    ASSERT_TRUE(popup);
    PointAtRow(*popup, 0);
    Idle();
    // Copy's text after "|" in its entry is its status text.
    EXPECT_EQ(bar->GetLabel()->GetText(), W(L"Copies the selection"));
    PointAtRow(*popup, 2);
    Idle();
    EXPECT_EQ(bar->GetLabel()->GetText(), W(L"Ready")) << "Paste has no status text";
    SetApplicationStatusBar(RCPtr<LStatusBar>());
}

TEST_F(PopupMenus, ARowTemplateWithoutItsKeyLabelShowsNoRowsAndAPopupLoadsNoIcons) {
    RCPtr<LPopupMenu> broken = Create<LPopupMenu>(L"noKeyLabel", RCPtr<LControl>(m_Owner));
    ASSERT_TRUE(broken);
    // SetMenu returns RebuildRows's failure for this template, and the popup is left with no rows.
    EXPECT_EQ(broken->SetMenu(ConstRCPtr<LMenuDescriptor>(EditMenu())), E_FAIL);
    EXPECT_EQ(broken->GetItemCount(), 0u);

    RCPtr<LPopupMenu> popup = Create<LPopupMenu>(L"contextMenu", RCPtr<LControl>(m_Owner));
    ASSERT_TRUE(popup);
    // The skin's look 3 has an icon, yet a popup loads none.
    ASSERT_GT(popup->GetLookCount(), 3u) << "look 3 has an icon";
    EXPECT_EQ(popup->GetIconCount(), 0u);
}

}  // namespace
}  // namespace TS
