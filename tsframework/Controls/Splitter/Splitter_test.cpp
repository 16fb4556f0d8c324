// The splitters: dragging resizes the anchor, the drag stops at the anchor's minimum
// and maximum and at the minimum and maximum of the siblings laid out against the
// splitter, the splitter follows the anchor after the drag, and its looks and cursor.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/Splitter/Splitter.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::ColourLook;
using testing_support::Descriptor;
using W = StringT<wchar_t, char>;
using Edit = std::function<void(LLayoutDescriptor&)>;

// Cursor values by name, as the application would hand them out.
class CursorServices : public FakeControlServices {
public:
    // Hands out 101 for the north-south resize cursor name, 102 for the west-east one and 0 for
    // any other, so a test can tell which cursor a splitter asked for: the horizontal one should
    // show 101, the vertical one 102.
    int32_t GetUICursor(const wchar_t* name) override {
        const std::wstring text(name);
        return text == L"UI_CURSOR_SIZE_NS" ? 101 : (text == L"UI_CURSOR_SIZE_WE" ? 102 : 0);
    }
};

class Splitters : public BasicControlFixture {
protected:
    // The cursor services get the fixture's application before they replace the fixture's own
    // services, so only cursor lookups change for the controls.
    void SetUp() override {
        BasicControlFixture::SetUp();
        m_Cursors.m_Application = m_Controls.m_Application;
        SetControlServices(&m_Cursors);
    }
    void TearDown() override {
        SetControlServices(&m_Controls);
        BasicControlFixture::TearDown();
    }

    RCPtr<LControl> Panel(const wchar_t* name, const Edit& edit) {
        return Build<LControl>(Descriptor(name, edit, {ColourLook(0xFF202020)}));
    }
    // A splitter with seven looks, its layout order its place among the root's children.
    template <class T>
    RCPtr<T> Splitter(const Edit& edit) {
        // Look i has colour 0xFF000000 | i, so the look test can name each of the seven looks by
        // its index.
        std::vector<RCPtr<LLookDescriptor>> looks;
        for (uint32_t i = 0; i < 7; ++i)
            looks.push_back(ColourLook(0xFF000000 | i));
        RCPtr<LControlDescriptor> descriptor = Descriptor(L"splitter", edit, looks);
        // The layout order is the root's current child count, the next free place: built after
        // "left" alone it is 1, so the splitter is laid out after its anchor.
        descriptor->m_Layout->m_LayoutOrder = static_cast<int32_t>(m_Root->GetChildList().GetCount());
        return Build<T>(descriptor);
    }
    // Against the right edge of "left" (vertical) or the bottom of "top" (horizontal).
    static Edit AfterAnchor(int axis, const wchar_t* anchor, double thickness, double length) {
        // On the drag axis the position refers to the anchor with a relative part of 1, its far
        // edge: after "left" at x 0, 200 wide, the splitter starts at x 200. Across that axis it
        // keeps the default position and takes the given length.
        return [=](LLayoutDescriptor& layout) {
            PositionRule position;
            position.m_Reference = PositionControl;
            position.m_ControlName = W(anchor);
            position.m_Rel = 1;
            SizeRule size;
            size.m_Abs = thickness;
            layout.SetAxisRules(axis, position, size);
            PositionRule across;
            SizeRule acrossSize;
            acrossSize.m_Abs = length;
            layout.SetAxisRules(1 - axis, across, acrossSize);
        };
    }
    static Edit Limits(int axis, double minimum, double maximum, const Edit& more) {
        // The rules of `more` go first, then the limits on that axis; the tests pass 0 as maximum
        // where they want none.
        return [=](LLayoutDescriptor& layout) {
            more(layout);
            SizeLimitRule low;
            low.m_Abs = minimum;
            SizeLimitRule high;
            high.m_Abs = maximum;
            layout.SetAxisSizeLimits(axis, low, high);
        };
    }
    void Drag(long x0, long y0, long x1, long y1) {
        Press(1, x0, y0);
        Move(x1, y1);
        Release(1, x1, y1);
    }

    CursorServices m_Cursors;
};

TEST_F(Splitters, TheDragResizesTheAnchorAndStopsAtItsMinimum) {
    // Vertical: after a 200-wide panel whose minimum width is 50; pressed in its middle.
    RCPtr<LControl> left = Panel(L"left", Limits(0, 50, 0, At(0, 0, 200, 200)));
    RCPtr<LSplitterV> vertical = Splitter<LSplitterV>(AfterAnchor(0, L"left", 6, 200));
    ASSERT_EQ(vertical->GetRect().m_X, 200);
    // Pressed 3 units into the 6-wide splitter at x 200, the grab offset is 3: the pointer at 150
    // puts the splitter at 147, and the anchor's width follows.
    Press(1, 203, 100);
    Move(150, 100);
    EXPECT_EQ(vertical->GetRect().m_X, 147);
    EXPECT_EQ(left->GetRect().m_Width, 147);
    // 0 - 3 would put it at -3; the anchor's minimum width of 50 stops it at 50.
    Move(0, 100);
    EXPECT_EQ(vertical->GetRect().m_X, 50) << "150 units left of its start";
    EXPECT_EQ(left->GetRect().m_Width, 50);
    Release(1, 0, 100);
    // Attached again: it follows the anchor.
    EXPECT_EQ(vertical->GetLayout()->m_XPositionToControl, PositionControl);
    // After release the splitter is placed against the anchor again: giving "left" a width of 120
    // of its own moves the splitter to x 120 without a drag.
    left->SetAxisPlacement(0, PositionRule(), SizeRule{SizeSelf, W(), 0, 120});
    EXPECT_EQ(vertical->GetRect().m_X, 120);
    EXPECT_EQ(vertical->GetCursor(), 102);
    left->Detach();
    vertical->Detach();

    // Horizontal: below a 120-high panel whose minimum height is 20.
    RCPtr<LControl> top = Panel(L"top", Limits(1, 20, 0, At(0, 0, 400, 120)));
    RCPtr<LSplitterH> horizontal = Splitter<LSplitterH>(AfterAnchor(1, L"top", 6, 400));
    ASSERT_EQ(horizontal->GetRect().m_Y, 120);
    // Pressed on its top edge, the grab offset is 0: the pointer at y 0 would put it at 0, and the
    // top panel's minimum height of 20 stops it there.
    Drag(100, 120, 100, 0);
    EXPECT_EQ(horizontal->GetRect().m_Y, 20) << "100 units above its start";
    EXPECT_EQ(top->GetRect().m_Height, 20);
    EXPECT_EQ(horizontal->GetRect().m_X, 0) << "moves along Y only";
    EXPECT_EQ(horizontal->GetCursor(), 101);
}

TEST_F(Splitters, TheAnchorsMaximumStopsTheDragToo) {
    RCPtr<LControl> left = Panel(L"left", Limits(0, 50, 260, At(0, 0, 200, 200)));
    RCPtr<LSplitterV> splitter = Splitter<LSplitterV>(AfterAnchor(0, L"left", 6, 200));
    // Pressed at its left edge (offset 0), the pointer at 399 is held back to 260, the anchor's
    // maximum width.
    Drag(200, 100, 399, 100);
    EXPECT_EQ(splitter->GetRect().m_X, 260);
    EXPECT_EQ(left->GetRect().m_Width, 260);
}

TEST_F(Splitters, ASplitterNotTiedToASiblingMovesAlone) {
    RCPtr<LControl> left = Panel(L"left", At(0, 0, 200, 200));
    // Placed by plain coordinates at x 250, not against "left": pressed 2 units in and moved 50 to
    // the right, it lands at 300, leaves "left" at 200 wide and keeps a client-relative position.
    RCPtr<LSplitterV> splitter = Splitter<LSplitterV>(At(250, 0, 6, 200));
    Drag(252, 100, 302, 100);
    EXPECT_EQ(splitter->GetRect().m_X, 300);
    EXPECT_EQ(left->GetRect().m_Width, 200);
    EXPECT_EQ(splitter->GetLayout()->m_XPositionToControl, PositionClient);
}

TEST_F(Splitters, SiblingsLaidOutAgainstTheSplitterLimitTheRangeByTheirMinimumAndMaximum) {
    // The splitter starts at x = 200 after "left" (minimum 50): the anchor alone allows
    // 50 and up.
    // Sizes other than "Self" reach to a far edge: the client's right edge (194 wide
    // after the splitter), or the splitter's left edge (180 wide from x = 20).
    const Edit fillsRest = [](LLayoutDescriptor& layout) {
        // Starts at the splitter's right edge and reaches the client's right edge, so with the
        // splitter at x it is 400 - (x + 6) wide: its minimum of 100 holds the splitter at x 294,
        // its maximum of 250 at x 144.
        layout.m_XPositionToControl = PositionControl;
        layout.m_XPositionControlName = W(L"splitter");
        layout.m_XPositionRel = 1;
        layout.m_XSizeToControl = SizeClient;
        layout.m_XSizeRel = 1;
        layout.m_XSizeAbs = 0;
        layout.m_YSizeAbs = 200;
    };
    const Edit reachesSplitter = [](LLayoutDescriptor& layout) {
        // Starts at x 20 and reaches the splitter's left edge, so it is x - 20 wide: its minimum
        // of 100 stops the splitter at x 120, its maximum of 210 at x 230.
        layout.m_XPositionAbs = 20;
        layout.m_XSizeToControl = SizeControl;
        layout.m_XSizeControlName = W(L"splitter");
        layout.m_XSizeAbs = 0;
        layout.m_YSizeAbs = 200;
    };
    const Edit ownSize = [](LLayoutDescriptor& layout) {
        layout.m_XPositionToControl = PositionControl;
        layout.m_XPositionControlName = W(L"splitter");
        layout.m_XPositionRel = 1;
        // Sized by itself, so the splitter only moves it: it limits nothing, leaving the anchor's
        // minimum of 50 and the pointer's end at 399.
        layout.m_XSizeAbs = 150;
        layout.m_YSizeAbs = 200;
    };
    const struct {
        const char* name;
        Edit dependent;
        double farLeft, farRight;
    } cases[] = {
        {"after it: shrinks to 100 as it moves right, grows to 250 as it moves left", Limits(0, 100, 250, fillsRest),
         144, 294},
        {"after it, no maximum: the anchor's minimum holds on the left", Limits(0, 100, 0, fillsRest), 50, 294},
        {"before it: shrinks to 100 as it moves left, grows to 210 as it moves right",
         Limits(0, 100, 210, reachesSplitter), 120, 230},
        {"after it but of its own size: not dependent", Limits(0, 100, 120, ownSize), 50, 399},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LControl> left = Panel(L"left", Limits(0, 50, 0, At(0, 0, 200, 200)));
        RCPtr<LSplitterV> splitter = Splitter<LSplitterV>(AfterAnchor(0, L"left", 6, 200));
        RCPtr<LControl> dependent = Panel(L"dependent", c.dependent);
        // Pressed on the starting edge (offset 0) and dragged to x 0, so the result is the left
        // limit.
        Drag(200, 100, 0, 100);
        EXPECT_EQ(splitter->GetRect().m_X, c.farLeft);
        // Pressed on the splitter's current left edge, the grab offset stays 0, and the result is
        // the right limit or the pointer's 399.
        Drag(static_cast<long>(splitter->GetRect().m_X), 100, 399, 100);
        EXPECT_EQ(splitter->GetRect().m_X, c.farRight);
        for (const RCPtr<LControl>& control : {left, RCPtr<LControl>(splitter), dependent})
            control->Detach();
    }
}

TEST_F(Splitters, LooksFollowThePointerThePressTheFocusAndTheEnabledState) {
    RCPtr<LControl> left = Panel(L"left", At(0, 0, 200, 200));
    RCPtr<LSplitterV> splitter = Splitter<LSplitterV>(AfterAnchor(0, L"left", 6, 200));
    // The index of the look at full weight, or -1 when none is.
    auto look = [&] {
        for (uint32_t i = 0; i < splitter->GetLookCount(); ++i)
            if (splitter->GetLookWeight(i) == 1.0f)
                return static_cast<int32_t>(i);
        return -1;
    };
    // The steps run in order on one splitter, each from the state the previous one left: the
    // pointer leaving after the release gives look 3, the focused one, because the press gave the
    // splitter focus.
    const struct {
        const char* name;
        std::function<void()> step;
        int32_t look;
    } steps[] = {
        {"hover", [&] { Move(203, 100); }, 1},
        {"pressed: focused", [&] { Press(1, 203, 100); }, 3},
        {"dragging over it", [&] { Move(204, 100); }, 5},
        {"released over it", [&] { Release(1, 204, 100); }, 4},
        {"pointer gone", [&] { Move(350, 100); }, 3},
        {"disabled", [&] { splitter->SetEnabled(false); }, 6},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.step();
        EXPECT_EQ(look(), s.look);
    }
}

}  // namespace
}  // namespace TS
