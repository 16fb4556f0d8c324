// Scroll views, panels and dialogs under a real root window: bar ranges and steps
// follow the extent and the viewport, bars and offsets move each other, panels route
// Tab and keys as nested containers, and a dialog's close can be cancelled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlBase/Dialog.h"
#include "ControlBase/Panel.h"
#include "ControlBase/ScrollView.h"
#include "ControlBase/fake/ControlInputFixture.h"

namespace TS {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

// A scroll bar as the view sees it: steps and thumb kept.
class TestBar : public TestControl, public IScrollBar {
public:
    using TestControl::TestControl;
    // Each setter only keeps its value, so the tests read what the view set.
    void SetThumbFraction(float fraction) override { m_Thumb = fraction; }
    float GetThumbFraction() const override { return m_Thumb; }
    void SetPageStep(float step) override { m_Page = step; }
    float GetPageStep() const override { return m_Page; }
    void SetLineStep(float step) override { m_Line = step; }
    float GetLineStep() const override { return m_Line; }

    float m_Thumb = 0;
    float m_Page = 0;
    float m_Line = 0;
};

class Views : public ControlInputFixture {
protected:
    using View = TestControlT<LScrollView>;

    // A view with a vertical bar 10 wide along its right edge, initialised.
    RCPtr<View> MakeView(const RCPtr<LControl>& parent, double width, double height, RCPtr<TestBar>& bar) {
        // No horizontal bar and no corner, so the viewport is the view's size less the bar's width
        // of 10.
        RCPtr<View> view = View::Make(parent, L"view", {{0, 0, width, height}, 0xFF0000FF});
        bar = RCPtr<TestBar>(
            new TestBar(view, StringT<wchar_t, char>(L"vBar"), {{width - 10, 0, 10, height}, 0xFF00FF00}));
        // Docked on both axes, the bar is left out of the auto extent, and its layout changes redo
        // the bars.
        bar->GetLayout()->m_XIsDocked = true;
        bar->GetLayout()->m_YIsDocked = true;
        bar->Initialize();
        bar->SetInitialized();
        // The view finds the bar by the name vBar here, before SetInitialized, which is when it
        // subscribes to the bar's value changes.
        view->Initialize();
        view->SetInitialized();
        return view;
    }
};

TEST_F(Views, BarsFollowTheExtentAndMoveTheOffset) {
    RCPtr<TestBar> bar;
    RCPtr<View> view = MakeView(RCPtr<LControl>(), 100, 100, bar);
    ASSERT_EQ(view->GetVerticalBar().Get(), bar.Get());
    EXPECT_EQ(view->SetClientExtent(50, 300), S_OK);
    EXPECT_EQ(view->SetClientExtent(50, 300), 1) << "the same extent again";
    // In a 100 by 100 view the range is 300 - 100 = 200, the thumb 100/300, the page 100/200 and
    // the line a tenth of that.
    EXPECT_DOUBLE_EQ(bar->NormalizedToValue(1), 200);
    EXPECT_FLOAT_EQ(bar->m_Thumb, 1.0f / 3);
    EXPECT_FLOAT_EQ(bar->m_Page, 0.5f);
    EXPECT_FLOAT_EQ(bar->m_Line, 0.05f);
    // The value change reaches OnBarMoved: 0.5 of 200 is an offset of 100.
    bar->SetValue(0.5);
    EXPECT_DOUBLE_EQ(view->GetScrollOffset().m_Y, 100);
    // The other way round: 50 of 200 puts the bar at 0.25 without its value change moving the view
    // again.
    view->SetScrollOffset({0, 50});
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.25) << "the bar follows the offset";
    // The width range is 0 since an extent 50 wide fits the 90 wide viewport.
    EXPECT_EQ(view->GetScrollRange(), (RectT<double>{0, 0, 0, 200}));
    view->SetClientExtent(0, 0);
    EXPECT_DOUBLE_EQ(view->GetScrollRange().m_Width, 4503599627370496.0) << "no extent: unlimited for drags";
}

TEST_F(Views, RowsCountInItemMode) {
    RCPtr<TestBar> bar;
    RCPtr<View> view = MakeView(RCPtr<LControl>(), 100, 80, bar);
    view->SetItemMode(1, 20);
    view->SetClientExtent(50, 200);  // 10 rows, 4 visible
    // Range 10 - 4 = 6 rows; the line is one row of six, the page four of them, the thumb 4 rows
    // of 10.
    EXPECT_DOUBLE_EQ(bar->NormalizedToValue(1), 6);
    EXPECT_FLOAT_EQ(bar->m_Line, 1.0f / 6);
    EXPECT_FLOAT_EQ(bar->m_Page, 2.0f / 3);
    EXPECT_FLOAT_EQ(bar->m_Thumb, 0.4f);
    bar->SetValue(0.5);  // row 3
    // Row 3 times 20 pixels.
    EXPECT_DOUBLE_EQ(view->GetScrollOffset().m_Y, 60);
    // A row height of 0 counts in units, without dividing by it.
    view->SetItemMode(1, 0);
    view->SetClientExtent(50, 280);
    // Units again: 280 - 80.
    EXPECT_DOUBLE_EQ(bar->NormalizedToValue(1), 200);
}

TEST_F(Views, TheWheelMovesABarByALineOrWithShiftAPage) {
    RCPtr<TestBar> bar;
    RCPtr<View> view = MakeView(RCPtr<LControl>(), 100, 100, bar);
    view->SetClientExtent(50, 300);
    // No modifier, direction 0: one line, 0.05 of 200, is 10 pixels.
    EXPECT_EQ(view->LScrollView::HandleMouseWheel(LMouseWheelParam::Create({5, 5}, 0, 0)), S_OK);
    EXPECT_DOUBLE_EQ(view->GetScrollOffset().m_Y, 10);
    // Modifier 0x8 moves a page, 0.5 of 200: from 10 to 110.
    view->LScrollView::HandleMouseWheel(LMouseWheelParam::Create({5, 5}, 0x8, 0));
    EXPECT_DOUBLE_EQ(view->GetScrollOffset().m_Y, 110);
    // Direction 1 moves back one line.
    view->LScrollView::HandleMouseWheel(LMouseWheelParam::Create({5, 5}, 0, 1));
    EXPECT_DOUBLE_EQ(view->GetScrollOffset().m_Y, 100);
    // A hidden bar no longer counts as shown, so the wheel is left unhandled.
    bar->GetLayout()->m_IsVisible = false;
    EXPECT_EQ(view->LScrollView::HandleMouseWheel(LMouseWheelParam::Create({5, 5}, 0, 0)), 1)
        << "no usable bar: the parent's turn";
}

TEST_F(Views, ChildrenAddedInAnUpdateAreMeasuredOnceAtItsEnd) {
    RCPtr<View> view = View::Make(RCPtr<LControl>(), L"view", {{0, 0, 100, 100}, 0xFF0000FF});
    view->Initialize();
    view->SetInitialized();
    RCPtr<Recorder> heard(new Recorder());
    heard->RegisterNotification(RCPtr<LNotificationDistributor>(view), L"NID_CLIENT_EXTENT_CHANGE", 0);
    // Mode 2: the height follows the children plus a bottom margin of 5.
    view->SetAutoExtent(2, 0, 5);
    heard->m_Names.clear();
    view->BeginUpdate();
    for (int i = 0; i < 3; ++i) {
        RCPtr<TestControl> row = Make(view, (L"row" + std::to_wstring(i)).c_str(), {{0, 30.0 * i, 50, 30}});
        // Ignored while the update is open, so no extent change is heard yet.
        view->OnChildLayoutChanged(row);
    }
    EXPECT_TRUE(heard->m_Names.empty());
    // Rows end at 90, plus the margin of 5 gives 95, raised once; the re-measure inside
    // UpdateScrollBars finds the same extent and raises nothing.
    view->EndUpdate();
    EXPECT_EQ(heard->m_Names, Lines{"NID_CLIENT_EXTENT_CHANGE"});
    EXPECT_DOUBLE_EQ(view->GetClientExtent().m_Y, 95);
}

// --- panels

class Panels : public ControlInputFixture {
protected:
    using Panel = TestControlT<LPanel>;

    template <class C>
    static void Ready(const RCPtr<C>& control) {
        control->Initialize();
        control->SetInitialized();
    }
    // A 40 by 40 control at (x, 10); the Tab cases below move in the order of tab.
    static TestControlShape At(double x, int32_t tab, uint32_t color = 0xFF00FF00) {
        return TestControlShape{{x, 10, 40, 40}, color, 0, true, tab};
    }
};

TEST_F(Panels, TabCyclesInTheTopPanelAndLeavesANestedOne) {
    RCPtr<Panel> top = Panel::Make(RCPtr<LControl>(), L"top", {{0, 0, 324, 200}, 0xFF000000});
    RCPtr<TestControl> b1 = TestControl::Make(top, L"b1", At(0, 1));
    RCPtr<Panel> nested = Panel::Make(top, L"nested", {{50, 0, 100, 100}, 0, 0, true, 2});
    RCPtr<TestControl> n1 = TestControl::Make(nested, L"n1", At(0, 1));
    RCPtr<TestControl> n2 = TestControl::Make(nested, L"n2", At(50, 2));
    RCPtr<TestControl> b3 = TestControl::Make(top, L"b3", At(200, 3));
    // Children are readied before the panels that hold them, the top panel last.
    for (const RCPtr<LControl>& c : {RCPtr<LControl>(b1), RCPtr<LControl>(n1), RCPtr<LControl>(n2),
                                     RCPtr<LControl>(nested), RCPtr<LControl>(b3), RCPtr<LControl>(top)})
        Ready(c);
    Attach(top);
    // Each case focuses one control, presses one key and names the control that must hold the
    // focus after it.
    const struct {
        const char* name;
        RCPtr<LControl> from;
        int32_t key;
        RCPtr<LControl> to;
    } cases[] = {
        {"the last wraps to the first", b3, kTab, b1}, {"the first back to the last", b1, kShiftTab, b3},
        {"into the nested panel", b1, kTab, n1},       {"within it", n1, kTab, n2},
        {"out after its last", n2, kTab, b3},          {"out before its first", n1, kShiftTab, b1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed SetFocus ends the test rather than checking a focus that was never set.
        ASSERT_GE(c.from->SetFocus(true), 0);
        Key(c.key);
        EXPECT_EQ(m_Window->GetFocusedControl().Get(), c.to.Get());
    }
}

TEST_F(Panels, KeysClimbThroughPanelsToTheApplicationsHotKeysOnly) {
    RCPtr<Panel> top = Panel::Make(RCPtr<LControl>(), L"top", {{0, 0, 324, 200}, 0xFF000000});
    RCPtr<Panel> nested = Panel::Make(top, L"nested", {{0, 0, 100, 100}});
    RCPtr<TestControl> inside = TestControl::Make(nested, L"inside", At(0, 1));
    RCPtr<TestControl> beside = TestControl::Make(top, L"beside", At(200, 2));
    // A button with a local hot key inside the nested panel.
    RCPtr<TestControl> apply = TestControl::Make(nested, L"apply", At(50, 2));
    // A local hot key on the button, which the last part of the test presses.
    apply->SetStringTable(RCPtr<LStringTable>(new LStringTable(LStringTable::Entries{{L"LHK.Apply", L"VKEY_F5"}})));
    for (const RCPtr<LControl>& c : {RCPtr<LControl>(inside), RCPtr<LControl>(apply), RCPtr<LControl>(nested),
                                     RCPtr<LControl>(beside), RCPtr<LControl>(top)})
        Ready(c);
    Attach(top);
    KeyCode bound;
    bound.m_Code = KeyDown(0x75);
    // The same key is bound in the window's hot key table and in the application's global table,
    // so the first press shows which one answers.
    m_Window->GetHotKeys()->GetHotKeys().AddKey(bound, StringT<wchar_t, char>(L"WindowCommand"));
    m_Controls.m_GlobalHotKeys[KeyDown(0x75)] = "GlobalCommand";
    RCPtr<Recorder> window(new Recorder());
    window->RegisterNotification(RCPtr<LNotificationDistributor>(m_Window), L"WindowCommand", 0);

    inside->SetFocus(true);
    Key(KeyDown(0x75));
    Idle();
    // With the focus inside the nested panel only the global command reaches the application's
    // receiver.
    EXPECT_EQ(m_Controls.m_Receiver->m_Names, Lines{"GlobalCommand"});
    EXPECT_TRUE(window->m_Names.empty()) << "the window's hot keys are not asked on this path";

    // The enclosing panel distributes the key; the nested panel passes it on to its button.
    beside->SetFocus(true);
    // Logs cleared so the second press is judged alone.
    m_Controls.m_GlobalKeys.clear();
    ControlLog().clear();
    Key(kF5);
    EXPECT_TRUE(m_Controls.m_GlobalKeys.empty()) << "the button used it";
}

TEST_F(Panels, AFailedRegistrationIsReportedWithThePanelsPlace) {
    // The failure text must begin with the result label and end with the panel's class, method,
    // source path and line.
    const std::string text = PanelRegistrationFailureText(E_FAIL);
    EXPECT_EQ(text.rfind("Failed Result : ", 0), 0u);
    const std::string tail = " : TS::LPanel::Initialize : Controls\\Panel : Line 36";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // A top-level panel registers nothing and succeeds.
    RCPtr<Panel> top = Panel::Make(RCPtr<LControl>(), L"top");
    EXPECT_EQ(top->Initialize(), S_OK);
}

// --- dialogs

TEST_F(Panels, ACancelledCloseKeepsTheDialogAndItsCloseBoxEndsTheLoopWithTwo) {
    RCPtr<TestDialog> dialog = TestDialog::Make(RCPtr<LControl>(), L"dialog");
    Ready(dialog);
    Attach(dialog);
    RCPtr<Recorder> heard(new Recorder());
    // Hears the closed notification, which must not come while a close is refused.
    heard->RegisterNotification(RCPtr<LNotificationDistributor>(dialog), L"NID_DIALOG_CLOSED", 0);
    // A listener that refuses.
    class Refuser : public LNotificationClient {
    public:
        int Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) override {
            // The closing notification carries LCancelArgs; setting its m_Cancel refuses the
            // close.
            const LCancelArgs* args = dynamic_cast<const LCancelArgs*>(notification->GetPayload().Get());
            if (args != nullptr && m_Refuse)
                const_cast<LCancelArgs*>(args)->m_Cancel = true;
            return 1;
        }
        bool m_Refuse = true;
    };
    RCPtr<Refuser> refuser(new Refuser());
    refuser->RegisterNotification(RCPtr<LNotificationDistributor>(dialog), L"NID_DIALOG_CLOSING", 0);
    std::vector<std::string> log;
    // Services swapped for ones that log window calls, so a refused close can be seen to reach no
    // window call.
    const FakeWindowServices unlogged = m_Services;
    m_Services = FakeWindowServices(&log);
    m_Services.m_Active = true;
    // A close with result 5 is refused: no closed notification, and the idle pass brings no window
    // call.
    dialog->Close(5);
    Idle();
    EXPECT_TRUE(heard->m_Names.empty());
    EXPECT_TRUE(log.empty()) << "the window stays open";
    refuser->m_Refuse = false;
    // With the refusal lifted, the window's close command closes the dialog with result 2.
    m_Window->OnCloseCommand();
    EXPECT_EQ(heard->m_Names, Lines{"NID_DIALOG_CLOSED"});
    EXPECT_EQ(dialog->GetResult(), 2);
    // The window's loop ends with that result on the next idle pass.
    Idle();
    EXPECT_EQ(log, Lines{"window: end 2"});
    // The tear-down's window calls must not reach the log, which ends with this test.
    m_Services = unlogged;
}

}  // namespace
}  // namespace TS
