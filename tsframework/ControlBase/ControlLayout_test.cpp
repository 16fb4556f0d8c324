// The layout solver: one table of rules, parent scroll and siblings or children
// against the rectangle and the minimum rules' result; the setters and measurement.
#include <gtest/gtest.h>

#include "ControlBase/ControlTestSupport.h"

namespace TS {
namespace {

using namespace testing_support;

using Edit = std::function<void(LLayoutDescriptor&)>;

// A label look: text rectangle from rel 0.25 to 0.75 of the width, over the full height.
RCPtr<LLookDescriptor> LabelLook(float left, float right, int32_t leftAbs = 0, int32_t rightAbs = 0) {
    TextProperties text;
    text.m_LeftRel = left;
    text.m_LeftAbs = leftAbs;
    text.m_RightRel = right;
    text.m_RightAbs = rightAbs;
    text.m_BottomRel = 1;
    text.m_ForegroundPart = ColourPart(0xFF000000);
    return ColourLook(0x00000000, 0, &text);
}

class Layout : public ControlFixture {};

// Each case builds a fresh tree under the root: the case's siblings, the control with its looks
// and text, then its children. It applies the case's rules and checks the control's rectangle. It
// then recomputes the rectangle with ComputeLayoutRect and checks what ApplyMinimumSize returns
// for that origin and extent. The root's client width of 324 is what the client-relative
// expectations below work from.
TEST_F(Layout, SolverTable) {
    struct Case {
        const char* m_Name;
        Edit m_Rules;
        std::vector<RCPtr<LLookDescriptor>> m_Looks;
        const wchar_t* m_Text;
        PointT<double> m_Scroll;
        // Siblings made before the control, or children made under it, each at x 0, y 0, 50 × 20.
        std::vector<const wchar_t*> m_Siblings;
        std::vector<const wchar_t*> m_Children;
        RectT<double> m_Rect;
        // Across the table, 0 goes with a width that the minimum rules leave alone, 1 with a width
        // they grow, and E_FAIL with an anchor that forbids growing.
        TSRESULT m_MinimumResult;
    };
    // Builds a rule edit that sizes the x axis to the control itself with a fixed absolute width;
    // the y axis keeps its default height of 40.
    auto selfWidth = [](double width) {
        return [=](LLayoutDescriptor& l) {
            l.m_XSizeToControl = SizeSelf;
            l.m_XSizeAbs = width;
        };
    };
    // Builds a label edit with a base width of 50 and Expand overflow; a maximum of 0 leaves the
    // width unbounded.
    auto expandLabel = [](double maximum) {
        return [=](LLayoutDescriptor& l) {
            l.m_XSizeAbs = 50;
            l.m_TextOverflowXType = TextOverflowExpand;
            l.m_XMaxSize.m_Abs = maximum;
        };
    };
    const Case cases[] = {
        {"Self -5 gives 0, rel ignored",
         [](LLayoutDescriptor& l) {
             // With no size reference set, the 0.5 relative part is not applied and the negative
             // absolute clamps to a width of 0.
             l.m_XSizeAbs = -5;
             l.m_XSizeRel = 0.5f;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {},
         {0, 0, 0, 40},
         0},
        {"Client rel 1, abs -5, anchor 1, 80 wide",
         [&](LLayoutDescriptor& l) {
             // x = 324 × 1 − 5 − 80 × 1 = 239, so the right edge sits 5 inside the parent's right
             // edge.
             selfWidth(80)(l);
             l.m_XPositionRel = 1;
             l.m_XPositionAbs = -5;
             l.m_XPlacementAnchor = 1;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {},
         {239, 0, 80, 40},
         0},
        {"centred: rel 0.5, anchor 0.5, 100 wide",
         [&](LLayoutDescriptor& l) {
             // x = 324 × 0.5 − 100 × 0.5 = 112.
             selfWidth(100)(l);
             l.m_XPositionRel = 0.5f;
             l.m_XPlacementAnchor = 0.5f;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {},
         {112, 0, 100, 40},
         0},
        {"Client size with anchor 0 fills",
         [](LLayoutDescriptor& l) {
             l.m_XSizeToControl = SizeClient;
             l.m_XSizeRel = 1;
             l.m_XSizeAbs = 0;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {},
         {0, 0, 324, 40},
         0},
        {"Client size with anchor 1 gives 0",
         [](LLayoutDescriptor& l) {
             l.m_XSizeToControl = SizeClient;
             l.m_XSizeRel = 1;
             l.m_XSizeAbs = 0;
             // With anchor 1, a client-sized width comes out as 0 rather than the 324 that anchor
             // 0 gives in the case above.
             l.m_XPlacementAnchor = 1;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {},
         {0, 0, 0, 40},
         0},
        {"docked under a scroll of (0, 30)",
         [](LLayoutDescriptor& l) { l.m_YIsDocked = true; },
         {},
         nullptr,
         {0, 30},
         {},
         {},
         {0, 30, 16, 40},
         0},
        {"undocked under the same scroll", nullptr, {}, nullptr, {0, 30}, {}, {}, {0, 0, 16, 40}, 0},
        {"a missing sibling counts as origin 0, extent 0",
         [](LLayoutDescriptor& l) {
             l.m_XPositionToControl = PositionControl;
             l.m_XPositionControlName = W(L"nobody");
             // An unknown name resolves to origin 0 and extent 0, so x = 0 + 0 × 1 + 17 = 17 and
             // the default width of 16 stays.
             l.m_XPositionRel = 1;
             l.m_XPositionAbs = 17;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {},
         {17, 0, 16, 40},
         0},
        {"after a sibling",
         [](LLayoutDescriptor& l) {
             l.m_XPositionToControl = PositionControl;
             l.m_XPositionControlName = W(L"sibling");
             l.m_XPositionRel = 1;
             // The sibling is 50 wide at x 0, so x = 0 + 50 × 1 + 5 = 55.
             l.m_XPositionAbs = 5;
         },
         {},
         nullptr,
         {0, 0},
         {L"sibling"},
         {},
         {55, 0, 16, 40},
         0},
        {"XMaxSizeAbs 0 never limits",
         [&](LLayoutDescriptor& l) {
             selfWidth(500)(l);
             // A maximum of 0 means no limit, so the width of 500 stands even past the parent's
             // 324.
             l.m_XMaxSize.m_Abs = 0;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {},
         {0, 0, 500, 40},
         0},
        {"XMaxSizeAbs 100 limits",
         [&](LLayoutDescriptor& l) {
             selfWidth(500)(l);
             l.m_XMaxSize.m_Abs = 100;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {},
         {0, 0, 100, 40},
         0},
        {"an Expand label grows by the excess over its text span",
         expandLabel(0),
         {LabelLook(0.25f, 0.75f)},
         L"abcd",
         {0, 0},
         {},
         {},
         {0, 0, 80, 40},
         1},
        {"an Expand label stops at XMaxSizeAbs",
         expandLabel(60),
         {LabelLook(0.25f, 0.75f)},
         L"abcd",
         {0, 0},
         {},
         {},
         {0, 0, 60, 40},
         1},
        {"a text span of 0 adds nothing",
         expandLabel(0),
         {LabelLook(0.5f, 0.5f, 0, 30)},
         L"abcdefgh",
         {0, 0},
         {},
         {},
         {0, 0, 50, 40},
         0},
        {"no text properties: the text adds nothing",
         expandLabel(0),
         {ColourLook(0xFF00FF00)},
         L"abcdefgh",
         {0, 0},
         {},
         {},
         {0, 0, 50, 40},
         0},
        {"an anchor ruling out a named minimum",
         [&](LLayoutDescriptor& l) {
             selfWidth(10)(l);
             l.m_XPositionAbs = 100;
             l.m_XPlacementAnchor = 1;
             l.m_XMinSize.m_Reference = SizeLimitControl;
             l.m_XMinSize.m_ControlName = W(L"kid");
             // The control is placed right-anchored at x 100, so x = 100 − 10 = 90. Growing it to
             // the 50-wide child would move its right edge, so the minimum is refused and the
             // rectangle stays at 90, 10 wide.
             l.m_XMinSize.m_Rel = 1;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {L"kid"},
         {90, 0, 10, 40},
         E_FAIL},
        {"a named minimum grows the control over its child",
         [&](LLayoutDescriptor& l) {
             selfWidth(10)(l);
             l.m_XPositionAbs = 100;
             l.m_XMinSize.m_Reference = SizeLimitControl;
             l.m_XMinSize.m_ControlName = W(L"kid");
             // Anchored at its left edge, the control can grow from 10 to the child's width of 50
             // × 1 while x stays at 100.
             l.m_XMinSize.m_Rel = 1;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {L"kid"},
         {100, 0, 50, 40},
         1},
        {"the children as minimum",
         [&](LLayoutDescriptor& l) {
             selfWidth(10)(l);
             l.m_XMinSize.m_Reference = SizeLimitControl;
             l.m_XMinSize.m_ControlName = W(L"Children");
             l.m_XMinSize.m_Rel = 1;
             // Both children span x 0 to 50, so the minimum is 50 × 1 + 4 = 54.
             l.m_XMinSize.m_Abs = 4;
         },
         {},
         nullptr,
         {0, 0},
         {},
         {L"a", L"b"},
         {0, 0, 54, 40},
         1},
        {"the children as minimum, with the look's frame on top",
         [&](LLayoutDescriptor& l) {
             selfWidth(10)(l);
             l.m_XMinSize.m_Reference = SizeLimitControl;
             l.m_XMinSize.m_ControlName = W(L"Children");
             l.m_XMinSize.m_Rel = 1;
             // The look's frame of 5 adds to each side of the children's span: 54 + 5 + 5 = 64.
             l.m_XMinSize.m_Abs = 4;
         },
         {ColourLook(0xFF00FF00, 5)},
         nullptr,
         {0, 0},
         {},
         {L"a", L"b"},
         {0, 0, 64, 40},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // The scroll is set on every case, so an offset from an earlier case never leaks into a
        // later one.
        m_Root->SetScrollOffset(c.m_Scroll);
        for (const wchar_t* name : c.m_Siblings)
            Probe::Make(m_Root, name, At(0, 0, 50, 20));
        // Created with no rules, so the control first takes default placement; the case's rules
        // are applied only after the text and children exist.
        RCPtr<Probe> control = Probe::Make(m_Root, Descriptor(L"control", nullptr, c.m_Looks));
        if (c.m_Text != nullptr)
            control->SetText(W(c.m_Text));
        for (const wchar_t* name : c.m_Children)
            Probe::Make(control, name, At(0, 0, 50, 20));
        // The rules last, so that the pass sees the text and the children.
        PositionRule position[2];
        // The axis rules and size limits are pulled out of a second descriptor built from the same
        // edit. The limits are set before the rules, so the single layout pass triggered by
        // SetLayoutRules already sees them.
        SizeRule size[2];
        RCPtr<LControlDescriptor> ruled = Descriptor(L"control", c.m_Rules);
        SizeLimitRule minimum[2], maximum[2];
        for (int axis = 0; axis < 2; ++axis) {
            ruled->m_Layout->GetAxisRules(axis, position[axis], size[axis]);
            ruled->m_Layout->GetAxisSizeLimits(axis, minimum[axis], maximum[axis]);
            control->GetLayout()->SetAxisSizeLimits(axis, minimum[axis], maximum[axis]);
        }
        // The text overflow type is not part of the axis rules, so it is copied across directly.
        control->GetLayout()->m_TextOverflowXType = ruled->m_Layout->m_TextOverflowXType;
        // SetLayoutRules returns false when every rule could be kept.
        EXPECT_FALSE(control->SetLayoutRules(position[0], size[0], position[1], size[1]));
        EXPECT_EQ(control->GetRect(), c.m_Rect);

        RectT<double> computed{0, 0, 0, 0};
        // Recomputes the rectangle against the root with empty extra arguments, so
        // ApplyMinimumSize starts from the plain rule result rather than the already-grown
        // rectangle.
        ASSERT_EQ(ComputeLayoutRect(control->GetLayout().Get(), m_Root.Get(), {}, {}, {}, computed), S_OK);
        PointT<double> origin{computed.m_X, computed.m_Y};
        PointT<double> extent{computed.m_Width, computed.m_Height};
        EXPECT_EQ(control->ApplyMinimumSize(origin, extent), c.m_MinimumResult);
        // Clearing the root's children makes each case start with no siblings or leftover
        // controls.
        m_Root->GetChildList().RemoveAll();
    }
}

// Both labels need 80 to show the text at the text span's proportions. Only when a maximum cuts
// the width below that does the label switch to wrapping.
TEST_F(Layout, ExpandedLabelWrapsOnlyWhenTheMaximumCutsIt) {
    auto label = [&](double maximum) {
        RCPtr<Probe> control = Probe::Make(m_Root, Descriptor(L"label",
                                                              [=](LLayoutDescriptor& l) {
                                                                  l.m_XSizeAbs = 50;
                                                                  l.m_TextOverflowXType = TextOverflowExpand;
                                                                  l.m_XMaxSize.m_Abs = maximum;
                                                              },
                                                              {LabelLook(0.25f, 0.75f)}));
        control->SetText(W(L"abcd"));
        return control;
    };
    RCPtr<Probe> free = label(0);
    EXPECT_EQ(free->GetRect().m_Width, 80);
    EXPECT_FALSE(free->GetLook(0)->GetLabel()->GetWrap());
    // Removing the first label keeps it from being a sibling of the second.
    m_Root->GetChildList().RemoveAll();
    RCPtr<Probe> cut = label(60);
    EXPECT_EQ(cut->GetRect().m_Width, 60);
    EXPECT_TRUE(cut->GetLook(0)->GetLabel()->GetWrap());
}

// The expected rectangle implies a work area 1000 wide and 700 high from the origin: x = 1000 × 1
// − 200 × 1 = 800 and y = 700 × 0.5 − 100 × 0.5 = 300.
TEST_F(Layout, TopLevelControlAgainstTheWorkArea) {
    // Laid out before it is attached: the application's root window stands in.
    RCPtr<Probe> top = Probe::Make(RCPtr<LControl>(), L"top", [](LLayoutDescriptor& l) {
        l.m_XPositionToControl = PositionParent;
        l.m_XPositionRel = 1;
        l.m_XPlacementAnchor = 1;
        l.m_XSizeAbs = 200;
        l.m_YPositionToControl = PositionParent;
        l.m_YPositionRel = 0.5f;
        l.m_YPlacementAnchor = 0.5f;
        l.m_YSizeAbs = 100;
    });
    EXPECT_EQ(top->GetRect(), (RectT<double>{800, 300, 200, 100}));

    // Initialised without a root window: nothing to lay out against.
    top->SetInitialized();
    // Once initialised with no parent and no root window, UpdateLayout has nothing to measure
    // against and fails.
    EXPECT_EQ(top->UpdateLayout(), E_FAIL);
}

TEST_F(Layout, SettersReportRulesTheyCouldNotKeep) {
    RCPtr<Probe> control = Probe::Make(m_Root, L"c", At(10, 10, 30, 30));
    PositionRule position;
    SizeRule size;
    control->GetLayout()->GetAxisRules(0, position, size);
    // Setters return true when a rule could not be kept; re-applying the control's own rules
    // returns false.
    EXPECT_FALSE(control->SetAxisPlacement(0, position, size));
    EXPECT_TRUE(control->SetAxisPlacement(2, position, size)) << "no axis 2";

    SizeLimitRule minimum;
    minimum.m_Abs = 45;
    // A minimum of 45 raises the 30-wide control to 45 at once.
    EXPECT_FALSE(control->SetAxisSizeLimits(0, minimum, SizeLimitRule()));
    EXPECT_EQ(control->GetRect().m_Width, 45);

    // Measured by the minimum rules alone; the rules come back.
    size.m_Reference = SizeClient;
    size.m_Rel = 1;
    size.m_Abs = 0;
    control->SetAxisPlacement(0, position, size);
    // Client-relative at x 10: 324 × 1 + 0 − 10 = 314.
    EXPECT_EQ(control->GetRect().m_Width, 314);
    // MeasureLayoutSize reports the 45 from the minimum rules alone. The check on the next line
    // shows it restores the 314 rectangle afterwards.
    EXPECT_EQ(control->MeasureLayoutSize().m_X, 45);
    EXPECT_EQ(control->GetRect().m_Width, 314);

    SizeLimitRule named;
    named.m_Reference = SizeLimitControl;
    named.m_ControlName = W(L"kid");
    named.m_Abs = 7;
    control->SetAxisSizeLimits(1, SizeLimitRule(), named);
    // A maximum that names a control adds nothing to the absolute maximum, so its absolute part of
    // 7 is not reported and the value stays 0.
    EXPECT_EQ(control->GetAbsoluteMaxSize().m_Y, 0);

    // Docking changes the parent's stacking order.
    const int32_t counter = m_Root->GetChildList().GetChangeCounter();
    position.m_Docked = true;
    control->SetAxisPlacement(0, position, size);
    EXPECT_GT(m_Root->GetChildList().GetChangeCounter(), counter);
}

TEST_F(Layout, LaterSiblingsFollowWhileTheyMove) {
    RCPtr<Probe> first = Probe::Make(m_Root, L"first", At(0, 0, 50, 20));
    RCPtr<Probe> second = Probe::Make(m_Root, L"second", At(0, 0, 20, 20, [](LLayoutDescriptor& l) {
                                          l.m_XPositionToControl = PositionControl;
                                          l.m_XPositionControlName = W(L"first");
                                          l.m_XPositionRel = 1;
                                      }));
    RCPtr<Probe> third = Probe::Make(m_Root, L"third", At(0, 0, 20, 20, [](LLayoutDescriptor& l) {
                                         l.m_XPositionToControl = PositionControl;
                                         l.m_XPositionControlName = W(L"second");
                                         l.m_XPositionRel = 1;
                                     }));
    // Each sibling is placed at the right edge of the one it names: 50 for the second, then 50 +
    // 20 = 70 for the third.
    EXPECT_EQ(third->GetRect().m_X, 70);
    PositionRule position;
    SizeRule size;
    first->GetLayout()->GetAxisRules(0, position, size);
    size.m_Abs = 80;
    // Widening the first sibling to 80 moves both followers in the same pass: the second to 80 and
    // the third to 80 + 20 = 100.
    first->SetAxisPlacement(0, position, size);
    EXPECT_EQ(second->GetRect().m_X, 80);
    EXPECT_EQ(third->GetRect().m_X, 100);
}

}  // namespace
}  // namespace TS
