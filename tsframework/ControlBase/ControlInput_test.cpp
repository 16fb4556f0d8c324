// Pointer input, wheel routing and dragging on control trees under a real root
// window: presses, moves and releases become drags and clicks, wheel turns climb to
// the control that uses them, drags auto-scroll the parent at its edges on the
// application clock, and free drags look for drop targets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ControlBase/fake/ControlInputFixture.h"

namespace TS {
namespace {

using namespace fake;

// A test control that chooses a drag mode when its left press begins and logs its
// drags.
class Dragger : public TestControl {
public:
    // Mode and axes are kept and passed to SetDragMode when condition bit 0x10 turns on.
    Dragger(const RCPtr<LControl>& parent, const wchar_t* name, const TestControlShape& shape, int32_t mode,
            int32_t axes)
        : TestControl(parent, StringT<wchar_t, char>(name), shape), m_Mode(mode), m_Axes(axes) {}

    // The mode is set only when bit 0x10 turns on, not while it stays on. BeginMouseCapture sets
    // the drag mode to 0 on a left press before its UpdateConditions, so this choice comes after
    // that reset.
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override {
        if ((conditions->m_NewConditions & 0x10) != 0 && (conditions->m_PreviousConditions & 0x10) == 0)
            SetDragMode(m_Mode, m_Axes);
        return TestControl::OnConditionsChanged(conditions);
    }
    TSRESULT BeginDrag() override {
        // The log lets tests count how many drags began and ended.
        ControlLog().push_back("begin drag");
        return TestControl::BeginDrag();
    }
    TSRESULT EndDrag() override {
        ControlLog().push_back("end drag");
        return TestControl::EndDrag();
    }

private:
    int32_t m_Mode;
    int32_t m_Axes;
};

class PointerInput : public ControlInputFixture {
protected:
    // The fake window gets a 400 by 200 client area, and a root control covering all of it is
    // attached.
    void SetUp() override {
        ControlInputFixture::SetUp();
        m_Services.m_ClientSize = {400, 200};
        m_Root = Make(RCPtr<LControl>(), L"root", {{0, 0, 400, 200}, 0xFF000000});
        Attach(m_Root);
    }
    void TearDown() override {
        // Registrations are dropped before the root is released.
        m_Heard->UnregisterAllNotifications();
        m_Root = RCPtr<TestControl>();
        ControlInputFixture::TearDown();
    }

    // Every dragger is a child of the root, and Initialize and SetInitialized both run before it
    // is used.
    RCPtr<Dragger> MakeDragger(const wchar_t* name, const RectT<double>& rect, int32_t mode, int32_t axes) {
        TestControlShape shape{rect, 0xFF00FF00};
        RCPtr<Dragger> control(new Dragger(m_Root, name, shape, mode, axes));
        control->Initialize();
        control->SetInitialized();
        return control;
    }
    // Only these four names are recorded, so move notifications never appear in m_Names.
    void Listen(const RCPtr<LControl>& control) {
        for (const wchar_t* name : {L"NID_MOUSE_DOWN", L"NID_MOUSE_UP", L"NID_LEFT_CLICK", L"NID_RIGHT_CLICK"})
            m_Heard->RegisterNotification(RCPtr<LNotificationDistributor>(control), name, 0);
    }

    RCPtr<TestControl> m_Root;
    RCPtr<Recorder> m_Heard{new Recorder()};
};

TEST_F(PointerInput, PressesMovesAndReleasesBecomeDragsAndClicks) {
    using Names = std::vector<std::string>;
    const Names pressOnly{"NID_MOUSE_DOWN", "NID_MOUSE_UP"};
    const Names click{"NID_MOUSE_DOWN", "NID_MOUSE_UP", "NID_LEFT_CLICK"};
    const struct {
        const char* name;
        int32_t threshold;
        int32_t mode;
        long releaseX;  // the press is at 20; moves go to the release point first
        Names heard;
        int drags;
    } cases[] = {
        {"threshold 1, no move: a click", 1, 0, 20, click, 0},
        {"one unit: a drag, no click with a drag mode", 1, 3, 21, pressOnly, 1},
        {"one unit without drag mode: still a click", 1, 0, 21, click, 0},
        {"threshold 0: dragging at once, a click without drag mode", 0, 0, 20, click, 0},
        {"threshold 0 with a drag mode: no click", 0, 3, 20, pressOnly, 1},
        {"release outside: no click", 1, 0, 300, pressOnly, 0},
    };
    // Each case builds a fresh control. At the end it detaches the control and moves the pointer
    // to 390,190, outside where the next control will lie.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<Dragger> a = MakeDragger(L"a", {10, 10, 100, 100}, c.mode, 1);
        ASSERT_EQ(a->SetDragThreshold(c.threshold), S_OK);
        Listen(a);
        m_Heard->m_Names.clear();
        ControlLog().clear();
        // The pointer enters first, so the hover state needed for a click is set.
        Move(20, 20);
        Press(1, 20, 20);
        // The press focuses the control even in cases where no click follows.
        EXPECT_TRUE(a->HasFocus());
        // Any move to a release point other than 20 crosses the threshold of 1 in these cases.
        if (c.releaseX != 20)
            Move(c.releaseX, 20);
        Release(1, c.releaseX, 20);
        // Threshold 0 without a drag mode still clicks: BeginMouseCapture made it a drag at once,
        // and OnMouseUp accepts a drag with mode 0.
        EXPECT_EQ(m_Heard->m_Names, c.heard);
        EXPECT_EQ(static_cast<int>(std::count(ControlLog().begin(), ControlLog().end(), "begin drag")), c.drags);
        // The release leaves no buttons down, so every case ends without a capture on the control
        // or the window.
        EXPECT_FALSE(a->HasCapture());
        EXPECT_EQ(m_Window->GetCaptureControl().Get(), nullptr);
        a->Detach();
        Move(390, 190);
    }
}

// The right press arrives during the left capture. It gets a hook and a notification but no press
// flag. Its release keeps the capture and gives no right click because no right flag was ever set.
TEST_F(PointerInput, ASecondButtonStartsNoCaptureAndNeverClicks) {
    RCPtr<Dragger> a = MakeDragger(L"a", {10, 10, 100, 100}, 0, 1);
    Listen(a);
    Move(20, 20);
    Press(1, 20, 20);
    Press(4, 20, 20);
    Release(4, 20, 20);
    EXPECT_TRUE(a->HasCapture()) << "the left button is still down";
    Release(1, 20, 20);
    EXPECT_FALSE(a->HasCapture());
    EXPECT_EQ(m_Heard->m_Names, (std::vector<std::string>{"NID_MOUSE_DOWN", "NID_MOUSE_DOWN", "NID_MOUSE_UP",
                                                          "NID_MOUSE_UP", "NID_LEFT_CLICK"}));
}

TEST_F(PointerInput, ADisabledControlTakesNoPressAndNoFocus) {
    RCPtr<Dragger> a = MakeDragger(L"a", {10, 10, 100, 100}, 0, 1);
    // This makes TakesInput false, so OnMouseDown returns before focus, hooks or notifications.
    a->GetLayout()->m_IsEnabled = false;
    Listen(a);
    Move(20, 20);
    Press(1, 20, 20);
    Release(1, 20, 20);
    EXPECT_TRUE(m_Heard->m_Names.empty());
    EXPECT_FALSE(a->HasFocus());
}

TEST_F(PointerInput, ADragBeginsAndEndsOnce) {
    // With mode 3 and axes 1, three moves of 5 continue one drag. Only the first crossing of the
    // threshold begins it.
    RCPtr<Dragger> a = MakeDragger(L"a", {10, 10, 100, 100}, 3, 1);
    Move(20, 20);
    Press(1, 20, 20);
    Move(25, 20);
    Move(30, 20);
    Move(35, 20);
    Release(1, 35, 20);
    EXPECT_EQ(Only({"drag"}), (std::vector<std::string>{"begin drag", "end drag"}));
    // The pointer moved 15, from 20 to 35, so the rectangle went from 10 to 25.
    EXPECT_EQ(a->GetRect().m_X, 25) << "the control followed the pointer along x";
}

// Each guard returns before any state changes: button 3 combines two bits, the up event is null, 8
// is no known button, the wheel event is null and gives -1, and the threshold is negative.
TEST_F(PointerInput, BadButtonsAreRefused) {
    RCPtr<Dragger> a = MakeDragger(L"a", {10, 10, 100, 100}, 0, 1);
    EXPECT_EQ(a->OnMouseDown(LMouseButtonParam::Create(3, {1, 1}, 0, false, 1)), E_INVALIDARG);
    // The call goes through LControl:: to reach the base class's guard directly.
    EXPECT_EQ(a->LControl::OnMouseUp(ConstRCPtr<LMouseButtonParam>()), E_INVALIDARG);
    EXPECT_EQ(a->OnClick(LMouseButtonParam::Create(8, {1, 1}, 0, false, 0)), E_INVALIDARG);
    EXPECT_EQ(a->OnMouseWheel(ConstRCPtr<LMouseWheelParam>()), -1);
    EXPECT_EQ(a->SetDragThreshold(-1), E_INVALIDARG);
}

// --- the wheel

TEST_F(PointerInput, WheelTurnsClimbToTheControlThatUsesThem) {
    RCPtr<TestControl> under = Make(m_Root, L"under", {{0, 0, 300, 200}, 0xFF0000FF});
    RCPtr<TestControl> view = Make(under, L"view", {{0, 0, 60, 60}, 0xFF0000FF});
    RCPtr<TestControl> label = Make(view, L"label", {{5, 5, 20, 20}, 0xFF00FF00});
    // A dropped-down list over everything: not clipped to its host.
    RCPtr<TestControl> host = Make(under, L"host", {{100, 0, 150, 150}, 0xFF0000FF});
    RCPtr<TestControl> list = Make(host, L"list", {{0, 20, 120, 150}, 0xFFFF0000, 1, false});
    RCPtr<TestControl> bar = Make(list, L"bar", {{100, 0, 20, 150}, 0xFFFF0000});
    RCPtr<TestControl> step = Make(bar, L"step", {{0, 0, 20, 20}, 0xFFFF0000});
    // view uses every turn, and under's answer is set per case. As the third case shows, the other
    // controls pass the turn on.
    view->m_WheelAnswer = 0;
    const struct {
        const char* name;
        PointT<long> point;
        bool underUses;
        std::vector<std::string> asked;
        TSRESULT result;
    } cases[] = {
        {"a label: its view", {10, 10}, false, {"label wheel d1 10,10", "view wheel d1 10,10"}, 0},
        {"an unclipped list: what lies below it",
         {150, 100},
         true,
         {"list wheel d1 150,100", "host wheel d1 150,100", "under wheel d1 150,100"},
         0},
        // A clipped button of the list's bar: the bar is passed over with the button
        // in it, and nothing is asked twice.
        {"a step button of the list's bar",
         {205, 25},
         false,
         {"step wheel d1 205,25", "bar wheel d1 205,25", "list wheel d1 205,25", "host wheel d1 205,25",
          "under wheel d1 205,25", "root wheel d1 205,25"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // When under uses the turn, the climb through the unclipped list ends there with 0.
        under->m_WheelAnswer = c.underUses ? 0 : 1;
        ControlLog().clear();
        PointT<long> local{0, 0};
        // The turn starts at whatever the window's hit test finds at the point, for example the
        // label at 10,10.
        RCPtr<LControl> hit = m_Window->HitTestPoint(c.point, false, local);
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->OnMouseWheel(LMouseWheelParam::Create(c.point, 0, 1)), c.result);
        // The log gives the exact order in which controls were asked, with the point of each.
        EXPECT_EQ(Only({"wheel"}), c.asked);
    }
}

// --- dragging and auto-scroll

TEST_F(PointerInput, AModeThreeDragScrollsItsParentFasterNearerTheEdge) {
    // The splitter starts dragging after a press at 205,60 and a one-unit move. After that the
    // pointer's distance from the root's right edge sets the auto-scroll speed: 10 inside gives
    // 315, 30 inside gives 15, and farther in the scrolling stops.
    RCPtr<Dragger> splitter = MakeDragger(L"splitter", {200, 50, 10, 100}, 3, 1);
    Move(205, 60);
    Press(1, 205, 60);
    Move(206, 60);
    ASSERT_TRUE(splitter->IsLeftDragging());
    Move(390, 60);  // 10 inside the right edge
    ASSERT_TRUE(m_Root->IsAutoScrolling(0));
    EXPECT_DOUBLE_EQ(m_Root->GetAutoScrollSpeed(0), 315.0);
    Move(370, 60);  // on the threshold, 30 inside
    EXPECT_DOUBLE_EQ(m_Root->GetAutoScrollSpeed(0), 15.0);
    Move(100, 60);  // far from both edges
    EXPECT_FALSE(m_Root->IsAutoScrolling(0));
    Move(398, 60);
    EXPECT_TRUE(m_Root->IsAutoScrolling(0));
    Move(450, 60);  // past the range's end: limited
    EXPECT_FALSE(m_Root->IsAutoScrolling(0));
    // No idle requests remain once auto-scroll has stopped.
    EXPECT_EQ(m_Root->GetIdleRequestCount(), 0);
    Release(1, 450, 60);
}

TEST_F(PointerInput, TheSlowestAutoScrollStillMovesOnTheClock) {
    m_Controls.m_Clock = 10;
    ASSERT_EQ(m_Root->StartAutoScroll(0, 15, 1000, 0, RCPtr<LControl>()), S_OK);
    for (int second = 1; second <= 3; ++second) {
        for (int i = 0; i < 30; ++i) {
            m_Controls.m_Clock += 0.033;
            Idle();
        }
        SCOPED_TRACE(second);
        EXPECT_NEAR(m_Root->GetScrollOffset().m_X, 15.0 * (m_Controls.m_Clock - 10), 1.0);
    }
    EXPECT_EQ(m_Root->StopAutoScroll(0), S_OK);
    // A second stop returns 1 because the axis no longer scrolls.
    EXPECT_EQ(m_Root->StopAutoScroll(0), 1) << "no longer active";
    EXPECT_EQ(m_Root->GetIdleRequestCount(), 0);
}

TEST_F(PointerInput, AFreeDragFindsNoTargetAndIsRestoredWhereItWasDropped) {
    RCPtr<TestControl> panel = Make(m_Root, L"panel", {{0, 0, 300, 200}, 0xFF0000FF});
    // The 40 of scroll puts the dropper, at 60 in content, at 20 in the window.
    panel->SetScrollOffset({0, 40});
    RCPtr<Dragger> dropper(new Dragger(panel, L"dropper", {{10, 60, 20, 20}, 0xFF00FF00}, 1, 3));
    dropper->Initialize();
    dropper->SetInitialized();
    const HCURSOR noDrop = LoadCursorW(nullptr, IDC_NO);
    Move(15, 25);  // the dropper lies at 10, 20 in the window
    // Mode 1 with axes 3 makes a free drag. During it the dropper is unclipped and docked, and
    // nothing accepts the drop.
    Press(1, 15, 25);
    Move(16, 25);
    ASSERT_TRUE(dropper->IsLeftDragging());
    EXPECT_FALSE(dropper->GetClipToParent());
    EXPECT_TRUE(dropper->GetLayout()->m_XIsDocked);
    for (long x : {40, 80, 120}) {
        // The cursor is cleared before each move, so the check shows that this move set the
        // no-drop shape.
        m_Services.m_Cursor = nullptr;
        Move(x, 25);
        EXPECT_EQ(m_Services.m_Cursor, noDrop);
        EXPECT_FALSE(panel->IsAutoScrolling(0));
    }
    Release(1, 120, 25);
    // On release the clipping and both docking flags return to normal.
    EXPECT_TRUE(dropper->GetClipToParent());
    EXPECT_FALSE(dropper->GetLayout()->m_XIsDocked);
    EXPECT_FALSE(dropper->GetLayout()->m_YIsDocked);
    // Back in the panel's content coordinates: moved by 105 along x, scrolled by 40 along y.
    EXPECT_DOUBLE_EQ(dropper->GetLayout()->m_XPositionAbs, 115);
    EXPECT_DOUBLE_EQ(dropper->GetLayout()->m_YPositionAbs, 60);
    // The drop restores the arrow cursor.
    EXPECT_EQ(m_Services.m_Cursor, LoadCursorW(nullptr, IDC_ARROW));
}

// A control that accepts drops.
class Target : public TestControl {
public:
    using TestControl::TestControl;
    // Accepting every control makes this control the first one found below the dragged one.
    bool CanAcceptDrop(const RCPtr<LControl>&) override { return true; }
};

TEST_F(PointerInput, TheDropTargetSearchAsksNoControlTwice) {
    // A list that is not clipped to its host, with a clipped bar and step button.
    RCPtr<TestControl> host = Make(m_Root, L"host", {{100, 0, 20, 20}, 0xFF0000FF});
    RCPtr<TestControl> list = Make(host, L"list", {{0, 20, 120, 150}, 0xFFFF0000, 1, false});
    RCPtr<TestControl> bar = Make(list, L"bar", {{100, 0, 20, 150}, 0xFFFF0000, 0, false});
    RCPtr<TestControl> step = Make(bar, L"step", {{0, 0, 20, 20}, 0xFFFF0000});
    RCPtr<TestControl> dragged = Make(m_Root, L"dragged", {{300, 150, 10, 10}, 0xFF00FF00});
    // With no control accepting, the search over step, bar, list and host ends with null.
    EXPECT_FALSE(step->FindDropTarget(dragged, {205, 25})) << "ends, with nothing accepting";

    // The target covers the whole root and is added after the list.
    RCPtr<Target> target(new Target(m_Root, StringT<wchar_t, char>(L"target"), {{0, 0, 400, 200}, 0xFF00FF00}));
    target->Initialize();
    target->SetInitialized();
    // The target lies below the list, added after it but with a lower Z order.
    EXPECT_EQ(step->FindDropTarget(dragged, {205, 25}).Get(), target.Get());
}

}  // namespace
}  // namespace TS
