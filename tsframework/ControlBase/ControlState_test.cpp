// A control's rectangle, scroll offset, clipping, visibility, value and conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ControlBase/ControlTestSupport.h"

namespace TS {
namespace {

using namespace testing_support;

// Each test runs on the fixture's root window with the root control filling its 324 x 200 client
// area.
class ControlState : public ControlFixture {};

// A width set to the nearest pixel rule; the layout would put back any other.
void SetWidth(LControl& control, double width) {
    PositionRule position;
    SizeRule size;
    control.GetLayout()->GetAxisRules(0, position, size);
    size.m_Abs = width;
    control.SetAxisPlacement(0, position, size);
}

// Parent at (10, 10) sized 1 x 50: the same rectangle returns 1 and invalidates nothing, while a
// move invalidates the old area and then the new one without relaying out the child.
TEST_F(ControlState, SetRectInvalidatesAndRelaysOutOnlyWhatChanged) {
    RCPtr<Probe> parent = Probe::Make(m_Root, L"parent", At(10, 10, 1, 50));
    RCPtr<Probe> child = Probe::Make(parent, L"child", At(0, 0, 10, 10));
    m_Services.m_Invalidated.clear();
    child->m_Relayouts = 0;

    EXPECT_EQ(parent->SetRect({10, 10}, {1, 50}), 1);
    EXPECT_TRUE(m_Services.m_Invalidated.empty());

    EXPECT_EQ(parent->SetRect({20, 10}, {1, 50}), S_OK) << "a move";
    EXPECT_EQ(child->m_Relayouts, 0);
    ASSERT_EQ(m_Services.m_Invalidated.size(), 2u);
    EXPECT_EQ(m_Services.m_Invalidated[0], (RectT<long>{10, 10, 1, 50}));
    EXPECT_EQ(m_Services.m_Invalidated[1], (RectT<long>{20, 10, 1, 50}));

    // 2.22e-16 is a tenth of the size tolerance, so the size counts as unchanged; only the
    // layout's width of 120 relays out the child, once.
    EXPECT_EQ(parent->SetRect({20, 10}, {1 + 2.220446049250313e-16, 50}), S_OK);
    EXPECT_EQ(child->m_Relayouts, 0) << "below the size tolerance";
    SetWidth(*parent, 120);
    EXPECT_EQ(child->m_Relayouts, 1);
    // The layout puts back the descriptor's x of 10 in place of the 20 passed to SetRect.
    EXPECT_EQ(parent->GetRect(), (RectT<double>{10, 10, 120, 50}));
}

// A zero width moves the focus from the child to its parent.
TEST_F(ControlState, SizeZeroGivesTheFocusAway) {
    RCPtr<Probe> parent = Probe::Make(m_Root, L"parent", At(0, 0, 100, 50));
    RCPtr<Probe> child = Probe::Make(parent, L"child", At(0, 0, 10, 10));
    child->SetFocus(true);
    ASSERT_TRUE(child->HasFocus());
    SetWidth(*child, 0);
    EXPECT_FALSE(child->HasFocus());

    // Without a parent the focus is given up.
    parent->SetVisible(false);
    m_Root->SetFocus(true);
    ASSERT_TRUE(m_Root->HasFocus());
    // The root keeps its position rule while its height rule becomes 0; having no parent, it loses
    // the focus altogether.
    SizeRule none;
    none.m_Abs = 0;
    PositionRule position;
    SizeRule size;
    m_Root->GetLayout()->GetAxisRules(1, position, size);
    m_Root->SetAxisPlacement(1, position, none);
    EXPECT_FALSE(m_Root->HasFocus());
}

// 2.5 and -2.5 round away from zero to 3 and -3; 2.4 after 2 rounds back to 2, so the call returns
// 1 and only the two real changes are announced.
TEST_F(ControlState, ScrollOffsetIsWholeAndAnnounced) {
    RCPtr<Listener> listener(new Listener());
    listener->Listen(m_Root, {L"NID_SCROLL_OFFSET_CHANGE"});
    EXPECT_EQ(m_Root->SetScrollOffset({2.5, -2.5}), S_OK);
    EXPECT_EQ(m_Root->GetScrollOffset(), (PointT<double>{3, -3}));
    m_Root->SetScrollOffset({2, 0});
    const size_t raised = listener->m_Names.size();
    EXPECT_EQ(m_Root->SetScrollOffset({2.4, 0}), 1);
    EXPECT_EQ(listener->m_Names.size(), raised);
    EXPECT_EQ(raised, 2u);
    listener->UnregisterAllNotifications();
}

// a covers y 0..50 and b covers y 50..100, with the pointer at (10, 60). An offset of 50 lifts b
// to 0..50, leaving nothing under the pointer; an offset of -50 lowers a to 50..100, under it.
TEST_F(ControlState, ScrollingRetestsTheHoverUnderThePointer) {
    RCPtr<Probe> a = Probe::Make(m_Root, L"a", At(0, 0, 50, 50), 0xFF0000FF);
    RCPtr<Probe> b = Probe::Make(m_Root, L"b", At(0, 50, 50, 50), 0xFF00FF00);
    m_Services.m_CursorPos = {10, 60};
    m_Window->OnMouseMove({10, 60}, 0);
    ASSERT_EQ(m_Window->GetHoverControl().Get(), b.Get());
    m_Root->SetScrollOffset({0, 50});  // b moves up out of the pointer's way; nothing lies there
    EXPECT_EQ(m_Window->GetHoverControl().Get(), nullptr);
    m_Root->SetScrollOffset({0, -50});
    EXPECT_EQ(m_Window->GetHoverControl().Get(), a.Get());
}

// Hiding invalidates once before the flag changes and showing once after it, both in root
// coordinates.
TEST_F(ControlState, HidingInvalidatesBeforeShowingAfter) {
    RCPtr<Probe> control = Probe::Make(m_Root, L"c", At(5, 5, 20, 20));
    m_Services.m_Invalidated.clear();
    EXPECT_EQ(control->SetVisible(false), 0);
    ASSERT_EQ(m_Services.m_Invalidated.size(), 1u) << "while still visible";
    EXPECT_EQ(m_Services.m_Invalidated[0], (RectT<long>{5, 5, 20, 20}));
    EXPECT_EQ(control->SetVisible(true), 1);
    ASSERT_EQ(m_Services.m_Invalidated.size(), 2u) << "once visible";
    EXPECT_EQ(m_Services.m_Invalidated[1], (RectT<long>{5, 5, 20, 20}));

    // Invisible: nothing to invalidate.
    control->SetVisible(false);
    EXPECT_EQ(control->InvalidateRect({0, 0, 5, 5}, true), 1);
}

// Three levels deep: c's unclipped flag is counted on every ancestor and removed from all of them
// when c clips again; the return values are the flag.
TEST_F(ControlState, NestedUnclippedCounts) {
    RCPtr<Probe> a = Probe::Make(m_Root, L"a", At(0, 0, 100, 100));
    RCPtr<Probe> b = Probe::Make(a, L"b", At(0, 0, 50, 50));
    RCPtr<Probe> c = Probe::Make(b, L"c", At(0, 0, 20, 20));
    EXPECT_EQ(c->SetClipToParent(false), 0);
    for (LControl* ancestor :
         {static_cast<LControl*>(b.Get()), static_cast<LControl*>(a.Get()), static_cast<LControl*>(m_Root.Get())})
        EXPECT_EQ(ancestor->GetUnclippedDescendantCount(), 1);
    EXPECT_EQ(c->SetClipToParent(true), 1);
    EXPECT_EQ(m_Root->GetUnclippedDescendantCount(), 0);
    EXPECT_EQ(a->GetUnclippedDescendantCount(), 0);
    EXPECT_EQ(b->GetUnclippedDescendantCount(), 0);
}

// Only the first call changes the stored value, so 1.5 followed by 1.0 raises one notification.
TEST_F(ControlState, ValuesAndRanges) {
    RCPtr<Listener> listener(new Listener());
    listener->Listen(m_Root, {L"NID_VALUE_CHANGE"});
    EXPECT_EQ(m_Root->SetValue(1.5), 1.0);
    EXPECT_EQ(m_Root->SetValue(1.0), 1.0);
    EXPECT_EQ(listener->m_Names.size(), 1u) << "the same value again raises nothing";
    EXPECT_EQ(m_Root->SetValue(std::nan("")), 0.0);
    EXPECT_EQ(m_Root->SetValue(-1), 0.0);

    EXPECT_EQ(m_Root->SetValueRange(20, 20000, 1), S_OK);
    EXPECT_DOUBLE_EQ(m_Root->NormalizedToValue(0.5), 632.4555320336758);
    EXPECT_DOUBLE_EQ(m_Root->ValueToNormalized(632.4555320336758), 0.5);
    EXPECT_DOUBLE_EQ(m_Root->ValueToNormalized(5), 0.0) << "clamped to the range";
    // The payload pairs the normalized 0.5 with its value on the logarithmic 20..20000 range.
    m_Root->SetValue(0.5);
    const LValueParam* payload = dynamic_cast<const LValueParam*>(listener->m_Payloads.back().Get());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->m_NormalizedValue, 0.5);
    EXPECT_DOUBLE_EQ(payload->m_ScaledValue, 632.4555320336758);

    // A lower bound of 0 on a log scale and the unknown scale 2 are both refused, so the log range
    // stays in force.
    EXPECT_EQ(m_Root->SetValueRange(0, 100, 1), E_INVALIDARG);
    EXPECT_EQ(m_Root->SetValueRange(-5, 5, 2), E_INVALIDARG);
    EXPECT_DOUBLE_EQ(m_Root->NormalizedToValue(0.5), 632.4555320336758) << "a refused range is not stored";
    EXPECT_EQ(m_Root->SetValueRange(-5, 5, 0), S_OK);
    EXPECT_EQ(m_Root->NormalizedToValue(0.25), -2.5);
    // Equal bounds map any value to 0.
    EXPECT_EQ(m_Root->SetValueRange(3, 3, 0), S_OK);
    EXPECT_EQ(m_Root->ValueToNormalized(3), 0.0);
    listener->UnregisterAllNotifications();
}

// Entering flips exactly the pointer-over and hover bits, so the general notification comes first
// and the hover notification second.
TEST_F(ControlState, PointerEnteringRaisesConditionAndHoverOnly) {
    RCPtr<Probe> control = Probe::Make(m_Root, L"c", At(0, 0, 50, 50), 0xFF0000FF);
    RCPtr<Listener> listener(new Listener());
    listener->Listen(control, ConditionNotifications());
    m_Window->OnMouseMove({10, 10}, 0);
    EXPECT_EQ(listener->m_Names, (std::vector<std::string>{"NID_CONDITION_CHANGE", "NID_HOVER_CONDITION_CHANGE"}));
    const LConditionsParam* parameter = dynamic_cast<const LConditionsParam*>(listener->m_Payloads[0].Get());
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->m_NewConditions ^ parameter->m_PreviousConditions,
              int32_t(ConditionPointerOver | ConditionHover));

    m_Window->OnMouseMove({100, 100}, 0);
    listener->m_Names.clear();
    // Forcing hover sets the hover bit at once and raises its notification; the later entry
    // changes only the pointer-over bit, so the hover notification appears once.
    control->SetForcedHover(true);
    m_Window->OnMouseMove({10, 10}, 0);
    EXPECT_EQ(listener->m_Names.back(), "NID_CONDITION_CHANGE");
    EXPECT_EQ(std::count(listener->m_Names.begin(), listener->m_Names.end(), "NID_HOVER_CONDITION_CHANGE"), 1)
        << "only when forcing it";
    listener->UnregisterAllNotifications();
}

// Disabling the parent raises the enabled notification on all three; the grandchild keeps its own
// flag but is disabled along its chain and in its conditions.
TEST_F(ControlState, DisablingAParentReachesItsDescendants) {
    RCPtr<Probe> parent = Probe::Make(m_Root, L"parent", At(0, 0, 100, 100));
    RCPtr<Probe> child = Probe::Make(parent, L"child", At(0, 0, 50, 50));
    RCPtr<Probe> grandchild = Probe::Make(child, L"grandchild", At(0, 0, 10, 10));
    RCPtr<Listener> listener(new Listener());
    for (const RCPtr<Probe>& control : {parent, child, grandchild})
        listener->Listen(control, {L"NID_ENABLED_CONDITION_CHANGE"});
    parent->SetEnabled(false);
    EXPECT_EQ(listener->m_Names.size(), 3u);
    EXPECT_FALSE(grandchild->IsEnabled(true));
    EXPECT_TRUE(grandchild->IsEnabled(false));
    EXPECT_EQ(grandchild->GetConditions() & ConditionEnabled, 0u);
    listener->UnregisterAllNotifications();
}

// Hiding the top control rechecks the hover, so the pointer at (10, 10) now hovers the control
// below.
TEST_F(ControlState, HidingTheHoveredControlHoversWhatLiesBelow) {
    RCPtr<Probe> below = Probe::Make(m_Root, L"below", At(0, 0, 100, 100), 0xFF0000FF);
    RCPtr<Probe> above = Probe::Make(m_Root, L"above", At(0, 0, 50, 50), 0xFF00FF00);
    m_Services.m_CursorPos = {10, 10};
    m_Window->OnMouseMove({10, 10}, 0);
    ASSERT_EQ(m_Window->GetHoverControl().Get(), above.Get());
    above->SetVisible(false);
    EXPECT_EQ(m_Window->GetHoverControl().Get(), below.Get());
}

TEST_F(ControlState, DetachedTreesSkipTheRootWindow) {
    // Built before it is attached: conditions, cursors and scrolling ask no root window.
    RCPtr<Probe> top = Probe::Make(RCPtr<LControl>(), L"top", At(0, 0, 50, 50));
    RCPtr<Probe> child = Probe::Make(top, L"child", At(0, 0, 10, 10));
    child->SetCursor(5);
    child->SetForcedHover(true);
    top->SetScrollOffset({0, 4});
    child->SetVisible(false);
    // With no root window ApplyCursor returns 0, yet forced hover still sets the hover bit.
    EXPECT_EQ(child->ApplyCursor(), 0);
    EXPECT_EQ(child->GetConditions() & ConditionHover, uint32_t(ConditionHover));
}

}  // namespace
}  // namespace TS
