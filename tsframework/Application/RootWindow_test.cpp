// The root window with a fake native window and a tree of test controls: input
// routing (hover, tool tips, capture, buttons, the wheel, keys), focus within and
// across windows, the client area and its dirty region, painting through a
// recording renderer, closing at the idle pass and the release of everything.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Application/ApplicationTestSupport.h"
#include "Application/KeyCode.h"
#include "Application/RootWindow.h"
#include "ControlBase/RecordingRenderer.h"
#include "ControlBase/fake/TestControl.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;
using fake::ControlLog;
using fake::TestControl;
using fake::TestControlShape;
using Lines = std::vector<std::string>;

// Builds a shape from a rectangle, a colour and a tool tip text. Every other field keeps its
// default, and the tests set those afterwards, such as m_UseParentToolTip, m_ClipToParent and
// m_ZOrder.
TestControlShape Shape(const RectT<double>& rect, uint32_t color, const wchar_t* toolTip = L"") {
    TestControlShape shape;
    shape.m_Rect = rect;
    shape.m_Color = color;
    shape.m_ToolTip = toolTip;
    return shape;
}

// The log lines that contain one of the words.
Lines Only(std::initializer_list<const char*> words) {
    // The lines keep the log's order, so a comparison checks both which events happened and their
    // sequence.
    Lines lines;
    for (const std::string& line : ControlLog())
        for (const char* word : words)
            if (line.find(word) != std::string::npos) {
                lines.push_back(line);
                // Without the break, a line that contains two of the words would be added once for
                // each word.
                break;
            }
    return lines;
}

// Converts a virtual key and modifier flags into the key parameter that OnKey and
// MoveFocusToNextWindow take. The side modifiers the conversion yields travel with the code.
RCPtr<LKeyParam> Key(int32_t virtualKey, int32_t modifiers = 0) {
    const KeyCode code = KeyCode::FromVirtualKey(virtualKey, true, 0, modifiers);
    return LKeyParam::Create(code.m_Code, code.m_SideModifiers, false, true);
}

// A root window on an active fake native window of 324 x 200 with a recording
// renderer, and a tree: "root" filling the client area, with "a" (10, 10, 100, 50,
// tool tip "A") and "b" (150, 10, 100, 50, tool tip "B") whose child "b1" (10, 10,
// 20, 20) shows its parent's tool tip.
class RootWindowTest : public ::testing::Test {
protected:
    // The log is cleared first so that lines left by an earlier test cannot appear in this test's
    // expectations.
    void SetUp() override {
        ControlLog().clear();
        m_App = TestApplication::Create();
        // The root window takes mouse input only while the native window is active, so the fixture
        // starts active and MouseInputNeedsAnActiveWindow switches it off.
        m_Services.m_Active = true;
        m_Renderer = RCPtr<RecordingRenderer>(new RecordingRenderer());
        // The window keeps an uncounted pointer to m_Services, so TearDown must release the window
        // before the fixture and its fake are destroyed.
        m_Window = LRootWindow::CreateRootWindowFor(m_Renderer, &m_Services);
        // Focus moving across windows only finds root windows the application knows, so each
        // window under test is registered here.
        m_App->AddRootWindow(m_Window);
    }
    // The window is removed from the application and every fixture reference is dropped before the
    // count is checked. A nonzero count means a reference cycle through the window or its controls
    // outlived the last outside reference.
    void TearDown() override {
        // A test may already have removed and released the window itself, as
        // NothingIsLeftAfterTheLastOutsideRelease does.
        if (m_Window)
            m_App->RemoveRootWindow(m_Window);
        m_Window = RCPtr<LRootWindow>();
        m_Root = m_A = m_B = m_B1 = RCPtr<TestControl>();
        EXPECT_EQ(fake::LiveTestControls(), 0);
    }

    // The root has no parent. SetRootControl resizes it to the 324 x 200 client area, and the log
    // is then cleared so that installation events stay out of the expectations.
    void InstallTree() {
        m_Root = TestControl::Make(RCPtr<LControl>(), L"root", Shape({0, 0, 324, 200}, 0xFFFFFFFF));
        m_A = TestControl::Make(m_Root, L"a", Shape({10, 10, 100, 50}, 0xFFFF0000, L"A"));
        m_B = TestControl::Make(m_Root, L"b", Shape({150, 10, 100, 50}, 0xFF00FF00, L"B"));
        TestControlShape b1 = Shape({10, 10, 20, 20}, 0xFF0000FF);
        b1.m_UseParentToolTip = true;
        m_B1 = TestControl::Make(m_B, L"b1", b1);
        ASSERT_EQ(m_Window->SetRootControl(m_Root), S_OK);
        ControlLog().clear();
    }

    // The fake's cursor position is set first so that reads through GetCursorPos agree with the
    // event's point. APressAwayFromThePointerMovesThereFirst shows what happens when they differ.
    void Move(long x, long y) {
        m_Services.m_CursorPos = {x, y};
        m_Window->OnMouseMove({x, y}, 0);
    }
    // buttonsAfter is the button state the fake reports once the event has happened: 1 after a
    // press of the left button, 0 after its release.
    void Button(int32_t kind, long x, long y, int32_t buttonsAfter) {
        m_Services.m_CursorPos = {x, y};
        m_Services.m_Buttons = buttonsAfter;
        m_Window->OnMouseButton(kind, 1, 0, {x, y});
    }

    RCPtr<TestApplication> m_App;
    // A value member whose address is handed to the window, so it must live at least as long as
    // m_Window.
    FakeWindowServices m_Services;
    RCPtr<RecordingRenderer> m_Renderer;
    RCPtr<LRootWindow> m_Window;
    RCPtr<TestControl> m_Root, m_A, m_B, m_B1;
};

// Rectangles are x, y, width, height. In the bottom right case, 300 + 50 is cut to 324, giving a
// width of 24, and 190 + 50 is cut to 200, giving a height of 10. In the top left case, -10 + 30
// becomes 0 to 20 and -5 + 20 becomes 0 to 15. A rectangle starting at the right edge, one ending
// at the top edge, and one of zero width leave nothing.
TEST_F(RootWindowTest, InvalidationIsCutToTheClientArea) {
    const struct {
        const char* name;
        RectT<long> rect;
        std::vector<RectT<long>> dirty;
    } cases[] = {
        {"inside", {10, 10, 20, 20}, {{10, 10, 20, 20}}},
        {"across the bottom right", {300, 190, 50, 50}, {{300, 190, 24, 10}}},
        {"across the top left", {-10, -5, 30, 20}, {{0, 0, 20, 15}}},
        {"right of it", {324, 10, 20, 20}, {}},
        {"above it", {10, -30, 20, 30}, {}},
        {"empty", {10, 10, 0, 10}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake's list is cleared for each case, so the comparison sees only that case's
        // requests to the platform.
        m_Services.m_Invalidated.clear();
        m_Window->InvalidateRect(c.rect);
        RectRegion dirty;
        // Taking the dirty region moves it out, so each case starts from an empty region.
        m_Window->TakeDirtyRegion(dirty);
        Array<RectT<long>> rects;
        dirty.GetRects(rects);
        ASSERT_EQ(rects.GetCount(), c.dirty.size());
        for (uint32_t i = 0; i < rects.GetCount(); ++i)
            EXPECT_EQ(*rects.GetAtConst(i), c.dirty[i]);
        EXPECT_EQ(m_Services.m_Invalidated, c.dirty) << "the platform is asked for the same";
    }

    // After a change of layout the next hand-off is the whole client area.
    m_Window->SetLayoutChanged();
    // After SetLayoutChanged, the hand-off holds the whole client area whatever was invalidated
    // before.
    RectRegion dirty;
    m_Window->TakeDirtyRegion(dirty);
    EXPECT_TRUE(dirty.EqualsRect({0, 0, 324, 200}));

    // Without a native window the client area is the default one.
    RCPtr<LRootWindow> alone = LRootWindow::CreateRootWindowFor(m_Renderer, nullptr);
    // Without a native window the window falls back to 1024 x 768, so the rectangle at (1000, 700)
    // keeps 1024 - 1000 = 24 by 768 - 700 = 68.
    RectT<long> screen{};
    alone->GetScreenRect(screen);
    EXPECT_EQ(screen, (RectT<long>{0, 0, 1024, 768}));
    alone->InvalidateRect({1000, 700, 100, 100});
    alone->TakeDirtyRegion(dirty);
    EXPECT_TRUE(dirty.EqualsRect({1000, 700, 24, 68}));
}

TEST_F(RootWindowTest, DuringACaptureOnlyTheOwnerIsHoveredAndNoToolTipShows) {
    InstallTree();
    Move(20, 20);
    // The fake reports the left button held before the press, as the capture tests also arrange
    // before a capture begins.
    m_Services.m_Buttons = 1;
    m_Window->OnMouseButton(MouseButtonPress, 1, 0, {20, 20});
    ASSERT_EQ(m_Window->GetCaptureControl().Get(), m_A.Get());
    // a holds the capture, so a is told it left and still gets the move in its own coordinates:
    // 200 - 10, 20 - 10 = 190, 10.
    Move(200, 20);  // over b
    Move(25, 20);   // back over a
    Button(MouseButtonRelease, 25, 20, 0);
    // With the capture gone, b becomes the hover control and takes the tool tip. Its point is 200
    // - 150, 30 - 10 = 50, 20.
    Move(200, 30);                                                                           // over b, the capture over
    EXPECT_EQ(ControlLog(), (Lines{"a tooltip on", "a enter", "a move 10,10 m0",             //
                                   "a tooltip off", "a down b1 10,10 dc0 mask1", "a focus",  //
                                   "a tooltip off", "a leave", "a move 190,10 m0",           // b gets nothing
                                   "a move 10,10 m0",                                        // the drag starts
                                   "a enter", "a move 15,10 m0",                             // no tool tip
                                   "a up b1 15,10 dc0 mask0", "a end capture",               //
                                   "b tooltip on", "a leave", "b enter", "b move 50,20 m0"}));

    // A child without a text of its own shows its parent's tool tip.
    ControlLog().clear();
    // b1 sits at b's (10, 10), which is client (160, 20), so the point is (5, 5) in b1. No tool
    // tip line appears, because the tool tip owner stays b.
    Move(165, 25);
    EXPECT_EQ(ControlLog(), (Lines{"b leave", "b1 enter", "b1 move 5,5 m0"}));
    EXPECT_EQ(m_Window->GetToolTipControl().Get(), m_B.Get());
}

TEST_F(RootWindowTest, ADoubleClickMarksItsPressAndReleaseOnly) {
    InstallTree();
    m_Services.m_CursorPos = {20, 20};
    Button(MouseButtonPress, 20, 20, 1);
    Button(MouseButtonRelease, 20, 20, 0);
    // Only this press and the release that follows it carry dc1. The next press goes back to dc0.
    Button(MouseButtonDoubleClick, 20, 20, 1);
    Button(MouseButtonRelease, 20, 20, 0);
    Button(MouseButtonPress, 20, 20, 1);
    Button(MouseButtonRelease, 20, 20, 0);
    EXPECT_EQ(Only({" down", " up"}),
              (Lines{"a down b1 10,10 dc0 mask1", "a up b1 10,10 dc0 mask0", "a down b1 10,10 dc1 mask1",
                     "a up b1 10,10 dc1 mask0", "a down b1 10,10 dc0 mask1", "a up b1 10,10 dc0 mask0"}));

    // A release without a capture owner goes nowhere.
    ControlLog().clear();
    // The last release ended the capture, so this release reaches no control.
    Button(MouseButtonRelease, 20, 20, 0);
    EXPECT_TRUE(Only({" up"}).empty());
}

// The press point differs from the cursor position. The control under the press point, b, first
// gets a move at (50, 10) with Shift (m8, the 0x8 flag), and then the press.
TEST_F(RootWindowTest, APressAwayFromThePointerMovesThereFirst) {
    InstallTree();
    m_Services.m_CursorPos = {200, 150};  // over the root only
    m_Services.m_Buttons = 1;
    m_Window->OnMouseButton(MouseButtonPress, 1, kModifierShift, {200, 20});
    EXPECT_EQ(Only({" move", " down"}), (Lines{"b move 50,10 m8", "b down b1 50,10 dc0 mask1"}));
}

TEST_F(RootWindowTest, MouseInputNeedsAnActiveWindow) {
    InstallTree();
    m_Services.m_Active = false;
    m_Window->OnMouseMove({20, 20}, 0);
    m_Window->OnMouseButton(MouseButtonPress, 1, 0, {20, 20});
    m_Window->OnMouseWheel({20, 20}, 0, 1);
    EXPECT_TRUE(ControlLog().empty());
}

// Each turn starts at the control under the pointer. If no control uses it, the turn climbs the
// parents and then goes to the focused control and its parents. The log keeps the client point.
// Direction 3 is logged as hwheel, and an answer of 0 stops the climb.
TEST_F(RootWindowTest, AWheelTurnNobodyUsesGoesToTheFocusedControl) {
    InstallTree();
    const struct {
        const char* name;
        PointT<long> point;  // a's (10, 15) or b1's (5, 15): the event keeps the client point
        TSRESULT answer;     // of the control under the pointer
        bool focus;          // b1 has the focus
        int32_t direction;
        Lines expected;
    } cases[] = {
        // A turn climbs the parents before the focused control gets it.
        {"not used: the focused control",
         {20, 25},
         1,
         true,
         1,
         {"a wheel d1 20,25", "root wheel d1 20,25", "b1 wheel d1 20,25", "b wheel d1 20,25", "root wheel d1 20,25"}},
        {"used", {20, 25}, 0, true, 0, {"a wheel d0 20,25"}},
        {"no focused control: lost", {20, 25}, 1, false, 1, {"a wheel d1 20,25", "root wheel d1 20,25"}},
        {"horizontal",
         {20, 25},
         1,
         true,
         3,
         {"a hwheel d3 20,25", "root hwheel d3 20,25", "b1 hwheel d3 20,25", "b hwheel d3 20,25",
          "root hwheel d3 20,25"}},
        {"the focused control under the pointer: asked once",
         {165, 35},
         1,
         true,
         1,
         {"b1 wheel d1 165,35", "b wheel d1 165,35", "root wheel d1 165,35"}},
    };
    // The focus is set or removed in every case because it carries over from one case to the next.
    // a's answer matters only when a is under the pointer. In the last case b1 is both under the
    // pointer and focused, so its chain is asked only once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.focus)
            m_B1->SetFocus(true);
        else
            m_B1->KillFocus();
        m_A->m_WheelAnswer = c.answer;
        ControlLog().clear();
        m_Window->OnMouseWheel(c.point, 0, c.direction);
        EXPECT_EQ(Only({"wheel"}), c.expected);
    }
}

TEST_F(RootWindowTest, KeysGoToTheFocusedControlOrNowhere) {
    InstallTree();
    // No control has the focus yet, so no control receives the key.
    m_Window->OnKey(Key('A'));
    EXPECT_TRUE(ControlLog().empty());
    m_A->SetFocus(true);
    // SetFocus logs a focus line of its own, so the log is cleared before the key is sent.
    ControlLog().clear();
    m_Window->OnKey(Key('A', kModifierShift));
    EXPECT_EQ(ControlLog(), (Lines{"a key 22410000 side0 prev0"}));
}

TEST_F(RootWindowTest, ModifierFlagsComeFromTheApplicationsKeyStates) {
    // Only the generic Shift key sets the Shift flag, so the left Shift key being down adds
    // nothing here.
    m_App->m_KeysDown = {{VK_CONTROL, true}, {VK_MENU, true}, {VK_LSHIFT, true}};
    EXPECT_EQ(GetModifierFlags(), kModifierCtrl | kModifierAlt);
    m_App->m_KeysDown = {{VK_SHIFT, true}};
    EXPECT_EQ(GetModifierFlags(), kModifierShift);
}

TEST_F(RootWindowTest, CaptureOwnersAreToldWhenTheyLoseIt) {
    InstallTree();
    // A null control is refused and the capture is left unchanged.
    EXPECT_EQ(m_Window->SetCaptureControl(RCPtr<LControl>()), E_INVALIDARG);
    m_Services.m_Buttons = 1;
    ASSERT_EQ(m_A->BeginMouseCapture(1, 0, 0), S_OK);
    // b's capture replaces a's, so a is told its capture ended and the hover goes back to the
    // control under the fake cursor, which is root. Cancelling then ends b's capture.
    ASSERT_EQ(m_B->BeginMouseCapture(1, 0, 0), S_OK);
    EXPECT_EQ(m_Window->GetCaptureControl().Get(), m_B.Get());
    m_Window->CancelMouseCapture();
    EXPECT_FALSE(m_Window->GetCaptureControl());
    // a's capture ending sends the hover back to what lies under the pointer.
    EXPECT_EQ(ControlLog(), (Lines{"a end capture", "root enter", "b end capture"}));
}

TEST_F(RootWindowTest, TheFocusComesBackToTheControlThatHadIt) {
    InstallTree();
    m_B1->SetFocus(true);
    // Losing the window focus clears the focused control but keeps it as the previously focused
    // one, which OnSetFocus gives the focus back to.
    m_Window->OnKillFocus();
    EXPECT_FALSE(m_Window->GetFocusedControl());
    EXPECT_EQ(m_Window->GetPreviouslyFocusedControl().Get(), m_B1.Get());
    m_Window->OnSetFocus();
    EXPECT_EQ(m_Window->GetFocusedControl().Get(), m_B1.Get());

    // A control no longer in this window's tree is not given the focus again.
    m_Window->OnKillFocus();
    // Once b1 is detached from the tree, the window focus returns to a instead.
    m_B1->Detach();
    m_Window->OnSetFocus();
    EXPECT_EQ(m_Window->GetFocusedControl().Get(), m_A.Get());
}

TEST_F(RootWindowTest, TabWrapsAroundTheOnlyWindow) {
    InstallTree();
    m_B1->SetFocus(true);
    // Tab past b1, the last control, wraps to a in the only window, and Shift+Tab from a wraps
    // back to b1.
    m_Window->MoveFocusToNextWindow(Key(VK_TAB));
    EXPECT_EQ(m_Window->GetFocusedControl().Get(), m_A.Get());
    m_Window->MoveFocusToNextWindow(Key(VK_TAB, kModifierShift));
    EXPECT_EQ(m_Window->GetFocusedControl().Get(), m_B1.Get());

    // A modal or inactive window keeps its focus.
    for (bool modal : {true, false}) {
        // The two passes cover a modal, active window and a non-modal, inactive one. Both keep b1
        // focused.
        m_Services.m_Modal = modal;
        m_Services.m_Active = modal;
        m_Window->MoveFocusToNextWindow(Key(VK_TAB));
        EXPECT_EQ(m_Window->GetFocusedControl().Get(), m_B1.Get());
    }
}

TEST_F(RootWindowTest, TabPassesTheFocusOnAcrossThreeWindowsAndWraps) {
    Lines log;
    FakeWindowServices services[3] = {FakeWindowServices(&log, "1"), FakeWindowServices(&log, "2"),
                                      FakeWindowServices(&log, "3")};
    RCPtr<LRootWindow> windows[3];
    // The fixture's window is taken out so that the application holds just these three, in the
    // order they were added.
    m_App->RemoveRootWindow(m_Window);
    for (int i = 0; i < 3; ++i) {
        windows[i] = LRootWindow::CreateRootWindowFor(m_Renderer, &services[i]);
        m_App->AddRootWindow(windows[i]);
    }
    const struct {
        int from;
        bool shift;
        Lines expected;
    } cases[] = {
        {2, false, {"1: set focus"}},
        {0, true, {"3: set focus"}},
        {0, false, {"2: set focus"}},
        {1, true, {"1: set focus"}},
    };
    for (const auto& c : cases) {
        // Only the window the Tab comes from is active. Tab from the third window wraps to the
        // first, Shift+Tab from the first wraps to the third, and the other two cases step by one.
        // The shared log names each fake.
        for (int i = 0; i < 3; ++i)
            services[i].m_Active = i == c.from;
        log.clear();
        windows[c.from]->MoveFocusToNextWindow(Key(VK_TAB, c.shift ? kModifierShift : 0));
        EXPECT_EQ(log, c.expected) << c.from << (c.shift ? " Shift+Tab" : " Tab");
    }
    // The next window active already: nothing to do.
    services[1].m_Active = true;
    log.clear();
    windows[0]->MoveFocusToNextWindow(Key(VK_TAB));
    EXPECT_TRUE(log.empty());
    // The three windows are unregistered so that the application drops its references before the
    // fixture is torn down.
    for (const RCPtr<LRootWindow>& window : windows)
        m_App->RemoveRootWindow(window);
}

TEST_F(RootWindowTest, TheRootControlIsMadeToFillTheClientArea) {
    // The fake's client size, 500 x 400, is what the installed root is made to fill, whatever
    // rectangle it was created with.
    m_Services.m_ClientSize = {500, 400};
    m_Root = TestControl::Make(RCPtr<LControl>(), L"root", Shape({40, 30, 324, 200}, 0xFFFFFFFF));
    LLayoutDescriptor& asked = *m_Root->GetLayout();
    asked.m_XPlacementAnchor = 0.5f;
    asked.m_YPositionToControl = PositionParent;
    asked.m_YPositionRel = 0.25f;
    asked.m_XIsDocked = true;
    asked.m_XSizeControlName = W(L"other");
    // Installing the root resets both axes' position and size rules to the full client area with
    // no offset. Docking on X and the size control name are kept, as the checks below show.
    ASSERT_EQ(m_Window->SetRootControl(m_Root), S_OK);
    EXPECT_EQ(m_Root->GetRect(), (RectT<double>{0, 0, 500, 400}));
    EXPECT_EQ(m_Root->GetRootWindow(), static_cast<IRootWindowServices*>(m_Window.Get()));
    for (int axis = 0; axis < 2; ++axis) {
        PositionRule position;
        SizeRule size;
        m_Root->GetLayout()->GetAxisRules(axis, position, size);
        EXPECT_EQ(position.m_Reference, PositionClient);
        EXPECT_EQ(position.m_Anchor, 0.0f);
        EXPECT_EQ(position.m_Rel, 0.0f);
        EXPECT_EQ(position.m_Abs, 0.0);
        EXPECT_EQ(size.m_Reference, SizeClient);
        EXPECT_EQ(size.m_Rel, 1.0f);
        EXPECT_EQ(size.m_Abs, 0.0);
        EXPECT_EQ(position.m_Docked, axis == 0) << "docking stays";
    }
    EXPECT_EQ(m_Root->GetLayout()->m_XSizeControlName, W(L"other")) << "names stay";
    // Installing a tree also invalidates the whole new client area.
    EXPECT_TRUE(m_Services.m_Invalidated.back() == (RectT<long>{0, 0, 500, 400}));

    // It follows the client area.
    m_Services.m_ClientSize = {600, 300};
    // After a resize, the root follows the fake's new client size.
    m_Window->OnResize({600, 300});
    EXPECT_EQ(m_Root->GetRect(), (RectT<double>{0, 0, 600, 300}));

    // Another tree replaces it completely.
    m_Root->SetFocus(true);
    RCPtr<TestControl> other = TestControl::Make(RCPtr<LControl>(), L"other", Shape({0, 0, 10, 10}, 0));
    // The replaced root is detached from the window, and its focus is not carried over to the new
    // tree.
    m_Window->SetRootControl(other);
    EXPECT_EQ(m_Root->GetRootWindow(), nullptr);
    EXPECT_FALSE(m_Window->GetFocusedControl());
    // The window is left without a tree before TearDown releases everything.
    m_Window->SetRootControl(ConstRCPtr<LControl>());
}

TEST_F(RootWindowTest, TheClientSizeKeepsToTheRootControlsLimits) {
    PointT<long> size{400, 300};
    // Without a root control there are no limits to apply.
    EXPECT_EQ(m_Window->ConstrainClientSize(size), E_FAIL);
    InstallTree();
    LLayoutDescriptor& layout = *m_Root->GetLayout();
    layout.m_XMinSize.m_Abs = 300;
    layout.m_XMaxSize.m_Abs = 400;
    layout.m_YMinSize.m_Abs = 200;
    layout.m_YMaxSize.m_Abs = 250;
    // The root's layout limits are 300 to 400 wide and 200 to 250 high. 500 x 300 is clamped to
    // 400 x 250. 100 becomes 300 while 210 stays. 0 x -5 becomes 300 x 200. A size within the
    // limits is kept and returns 0.
    const struct {
        PointT<long> proposed;
        int32_t result;
        PointT<long> size;
    } cases[] = {
        {{350, 220}, 0, {350, 220}},
        {{500, 300}, 1, {400, 250}},
        {{100, 210}, 1, {300, 210}},
        {{0, -5}, 1, {300, 200}},
    };
    for (const auto& c : cases) {
        size = c.proposed;
        EXPECT_EQ(m_Window->ConstrainClientSize(size), c.result) << c.proposed.m_X << "x" << c.proposed.m_Y;
        EXPECT_EQ(size, c.size);
    }
}

TEST_F(RootWindowTest, TwoCloseRequestsCloseOnceWithTheLastResult) {
    Lines log;
    FakeWindowServices services(&log);
    RCPtr<LRootWindow> window = LRootWindow::CreateRootWindowFor(m_Renderer, &services);
    EXPECT_EQ(window->RequestClose(3), S_OK);
    EXPECT_EQ(window->RequestClose(5), S_OK);
    EXPECT_TRUE(log.empty()) << "not before the idle pass";
    // Both requests are carried out by the first idle pass as a single close with the later
    // result, 5. The second pass finds nothing left to do.
    window->ProcessQueue(true);
    window->ProcessQueue(true);
    EXPECT_EQ(log, Lines{"window: end 5"});
    // A window without a native window cannot close.
    EXPECT_EQ(LRootWindow::CreateRootWindowFor(m_Renderer, nullptr)->RequestClose(1), E_FAIL);
}

TEST_F(RootWindowTest, TheCloseBoxClosesADialogWithTwoAndOtherTreesWithZero) {
    Lines log;
    FakeWindowServices services(&log);
    RCPtr<LRootWindow> window = LRootWindow::CreateRootWindowFor(m_Renderer, &services);
    RCPtr<fake::TestDialog> dialog = fake::TestDialog::Make(RCPtr<LControl>(), L"dialog");
    window->SetRootControl(dialog);
    // With a dialog as the root, the close box sets the dialog's result to 2 and ends the window
    // with 2. A plain tree ends it with 0.
    window->OnCloseCommand();
    window->ProcessQueue(true);
    EXPECT_EQ(dialog->GetResult(), 2);
    // The control is kept in m_Root so that TearDown drops it with the fixture's other references.
    window->SetRootControl(m_Root = TestControl::Make(RCPtr<LControl>(), L"plain"));
    window->OnCloseCommand();
    window->ProcessQueue(true);
    Lines ends;
    for (const std::string& line : log)
        if (line.find(": end") != std::string::npos)
            ends.push_back(line);
    EXPECT_EQ(ends, (Lines{"window: end 2", "window: end 0"}));
    window->SetRootControl(ConstRCPtr<LControl>());
}

// --- painting

RectRegion& WholeClient() {
    // A single static region is cleared and refilled on each call, so every caller gets the whole
    // 324 x 200 client area. All callers share the same object.
    static RectRegion region;
    region.Clear();
    region.AddRect(RECT{0, 0, 324, 200});
    return region;
}

// The tree is drawn first: root, x, y. The pop-ups follow by Z order, so p2 and p3 (order 1, in
// the order they were made) come before p1 (order 2). p1 lies at x's (10, 10) plus its own (5, 5),
// which gives (15, 15).
TEST_F(RootWindowTest, PopupsAreDrawnLastByTheirZOrderAndAtTheirOwnOpacity) {
    m_Root = TestControl::Make(RCPtr<LControl>(), L"root", Shape({0, 0, 324, 200}, 0xFFFFFFFF));
    RCPtr<TestControl> x = TestControl::Make(m_Root, L"x", Shape({10, 10, 100, 100}, 0xFF000001));
    RCPtr<TestControl> y = TestControl::Make(m_Root, L"y", Shape({150, 10, 100, 100}, 0xFF000002));
    TestControlShape popup = Shape({5, 5, 20, 20}, 0xFF000003);
    popup.m_ClipToParent = false;
    popup.m_ZOrder = 2;
    TestControl::Make(x, L"p1", popup);
    popup.m_ZOrder = 1;
    TestControl::Make(y, L"p2", popup);
    TestControl::Make(y, L"p3", popup);
    m_Window->SetRootControl(m_Root);
    ControlLog().clear();

    // The tree pass draws at the renderer's opacity of 0.5, as x's call shows, while the pop-up
    // pass draws p1 at 1.0.
    m_Renderer->SetOpacity(0.5f);
    m_Window->PaintRoot(WholeClient());
    EXPECT_EQ(ControlLog(), (Lines{"root draw", "x draw", "y draw", "p2 draw", "p3 draw", "p1 draw"}));
    ASSERT_EQ(m_Renderer->m_Calls.size(), 6u);
    const RecordingRenderer::Call& inTree = m_Renderer->m_Calls[1];
    EXPECT_EQ(inTree.m_Origin, (PointT<double>{10, 10}));
    EXPECT_EQ(inTree.m_Opacity, 0.5f);
    const RecordingRenderer::Call& p1 = m_Renderer->m_Calls[5];
    EXPECT_EQ(p1.m_Origin, (PointT<double>{15, 15})) << "at its place in its parent";
    EXPECT_EQ(p1.m_Opacity, 1.0f) << "its own opacity, not its ancestors'";
    EXPECT_EQ(m_Renderer->GetStateDepth(), 0u);
    EXPECT_EQ(m_Renderer->m_Pushes, m_Renderer->m_Pops);
    m_Window->SetRootControl(ConstRCPtr<LControl>());
}

// The RECTs are left, top, right, bottom, so the pieces clip to (20, 20, 20, 10) and (200, 100,
// 10, 40). Root meets both pieces and a meets the first. b and its child b1 lie between y 10 and
// 60, which meets neither piece.
TEST_F(RootWindowTest, DrawingIsClippedToTheRegionsBounds) {
    InstallTree();
    RectRegion region;
    region.AddRect(RECT{20, 20, 40, 30});
    region.AddRect(RECT{200, 100, 210, 140});
    m_Window->PaintRoot(region);
    // The controls' drawing hooks run once per dirty piece they meet, clipped to it.
    EXPECT_EQ(ControlLog(), (Lines{"root draw", "root draw", "a draw"})) << "b lies outside the region";
    ASSERT_GE(m_Renderer->m_Calls.size(), 2u);
    const RectT<double> first = m_Renderer->m_Calls[0].m_Clip;
    const RectT<double> second = m_Renderer->m_Calls[1].m_Clip;
    const RectT<double> left{20, 20, 20, 10};
    const RectT<double> right{200, 100, 10, 40};
    // The order of the pieces within the region is not fixed, so either order is accepted.
    EXPECT_TRUE((first == left && second == right) || (first == right && second == left));

    // Nothing to draw: no state is pushed.
    m_Renderer->m_Pushes = 0;
    // An empty region draws nothing and pushes no renderer state.
    m_Window->PaintRoot(RectRegion());
    EXPECT_EQ(m_Renderer->m_Pushes, 0);
}

TEST_F(RootWindowTest, APaintDuringADrawingAsksForALaterOne) {
    Lines log;
    FakeWindowServices services(&log);
    RCPtr<LRootWindow> window = LRootWindow::CreateRootWindowFor(m_Renderer, &services);
    window->SetRootControl(m_Root = TestControl::Make(RCPtr<LControl>(), L"root", Shape({0, 0, 324, 200}, 0xFF00FF00)));
    log.clear();
    // A pushed renderer state stands for a drawing already under way, so PaintRoot only asks the
    // window to repaint everything later and makes no drawing calls.
    m_Renderer->PushState();
    window->PaintRoot(WholeClient());
    m_Renderer->PopState();
    EXPECT_EQ(log, Lines{"window: invalidate all"});
    EXPECT_TRUE(m_Renderer->m_Calls.empty());
    window->SetRootControl(ConstRCPtr<LControl>());
}

TEST_F(RootWindowTest, AThrowingDrawingStillRestoresTheRenderer) {
    InstallTree();
    m_Renderer->m_ThrowOnDraw = true;
    // The exception passes through PaintRoot, but each state it pushed is popped while unwinding.
    EXPECT_THROW(m_Window->PaintRoot(WholeClient()), std::runtime_error);
    EXPECT_EQ(m_Renderer->GetStateDepth(), 0u);
    EXPECT_EQ(m_Renderer->m_Pushes, m_Renderer->m_Pops);
}

TEST_F(RootWindowTest, NothingIsLeftAfterTheLastOutsideRelease) {
    InstallTree();
    // Over b1 the hover is b1 and the tool tip control is b. The press then gives b1 both the
    // focus and the capture.
    Move(165, 25);  // hover and a tool tip
    m_Services.m_Buttons = 1;
    m_Window->OnMouseButton(MouseButtonPress, 1, 0, {165, 25});  // focus and capture
    ASSERT_TRUE(m_Window->GetCaptureControl());
    ASSERT_TRUE(m_Window->GetFocusedControl());
    m_Window->PaintRoot(WholeClient());
    m_Root = m_A = m_B = m_B1 = RCPtr<TestControl>();
    m_App->RemoveRootWindow(m_Window);
    m_Window = RCPtr<LRootWindow>();
    EXPECT_EQ(fake::LiveTestControls(), 0);
    // After the window is released, the only reference to the renderer left is the fixture's own.
    EXPECT_EQ(m_Renderer->GetRefCount(), 1) << "the root window is gone with its renderer reference";
}

}  // namespace
}  // namespace TS
