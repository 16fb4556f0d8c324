// The scroll bar: keys by orientation and mask, paging on the test clock with the
// channel's looks, thumb drags with a value held back, step buttons, ranges, the
// scroll view driving it, and bars that lack parts or whose thumb fills the track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ControlBase/Panel.h"
#include "Controls/Basic/Button.h"
#include "Controls/Range/RangeControlFixture.h"
#include "Controls/Range/Scrollbar.h"

namespace TS {
namespace {

using namespace fake;
using W = StringT<wchar_t, char>;

constexpr int32_t kUp = KeyDown(0x26);
constexpr int32_t kDown = KeyDown(0x28);
constexpr int32_t kLeft = KeyDown(0x25);
constexpr int32_t kRight = KeyDown(0x27);
constexpr int32_t kPageUp = KeyDown(0x21);
constexpr int32_t kPageDown = KeyDown(0x22);
constexpr int32_t kHome = KeyDown(0x24);
constexpr int32_t kEnd = KeyDown(0x23);

class Scrollbars : public RangeControlFixture {
protected:
    // Vertical: at (300, 0), 20 × 200; "dec" on top, "inc" at the bottom, the channel
    // between them (y 20 to 180) with a 20 × 20 thumb. Horizontal: the same laid along
    // the bottom of the window (x 0 to 200, y 180).
    static RCPtr<LControlDescriptor> BarSkin(bool vertical, bool withThumb = true) {
        std::vector<RCPtr<LControlDescriptor>> thumb;
        if (withThumb)
            thumb.push_back(Part(L"Framework.Button", L"thumb", {0, 0, 20, 20}, 1));
        if (vertical)
            return Part(L"Framework.ScrollBar", L"vBar", {300, 0, 20, 200}, 0,
                        {Part(L"Framework.Button", L"dec", {0, 0, 20, 20}, 1),
                         Part(L"Framework.Button", L"inc", {0, 180, 20, 20}, 1),
                         Part(L"Framework.ScrollChannel", L"channel", {0, 20, 20, 160}, 2, thumb)});
        return Part(L"Framework.ScrollBar", L"hBar", {0, 180, 200, 20}, 0,
                    {Part(L"Framework.Button", L"dec", {0, 0, 20, 20}, 1),
                     Part(L"Framework.Button", L"inc", {180, 0, 20, 20}, 1),
                     Part(L"Framework.ScrollChannel", L"channel", {20, 0, 160, 20}, 2, thumb)});
    }
    RCPtr<LScrollbar> MakeBar(bool vertical, bool withThumb = true) {
        RCPtr<LScrollbar> bar = Build<LScrollbar>(BarSkin(vertical, withThumb));
        Listen(bar, {L"NID_VALUE_CHANGE"});
        return bar;
    }
    static double ThumbY(const LScrollbar& bar) { return bar.GetThumb()->GetRect().m_Y; }
    // Whether the key reached the window's and the application's hot keys (nobody used it).
    bool PassedOn(int32_t code) const {
        return std::find(m_Controls.m_GlobalKeys.begin(), m_Controls.m_GlobalKeys.end(), code) !=
               m_Controls.m_GlobalKeys.end();
    }
};

TEST_F(Scrollbars, PartsOrientationAndThumbFromTheSkin) {
    RCPtr<LScrollbar> vertical = MakeBar(true);
    ASSERT_TRUE(vertical->GetThumb());
    EXPECT_EQ(vertical->GetOrientation(), 1);
    EXPECT_EQ(vertical->GetTrackEnd(), 160);
    // A tenth of the track (16) is raised to the thumb's thickness.
    EXPECT_EQ(vertical->GetThumbLength(), 20);
    EXPECT_EQ(vertical->GetThumb()->GetRect().m_Height, 20);
    EXPECT_TRUE(vertical->IsNotFocusable());
    EXPECT_TRUE(vertical->GetChannel()->IsNotFocusable());
    EXPECT_TRUE(vertical->GetThumb()->IsNotFocusable());
    vertical->SetThumbFraction(0.5f);
    EXPECT_EQ(vertical->GetThumbLength(), 80);
    vertical->SetValue(0.25);
    EXPECT_EQ(ThumbY(*vertical), 20);  // (160 - 80) × 0.25

    RCPtr<LScrollbar> horizontal = MakeBar(false);
    EXPECT_EQ(horizontal->GetOrientation(), 0);
    horizontal->SetValue(1.0);
    EXPECT_EQ(horizontal->GetThumb()->GetRect().m_X, 140);
}

TEST_F(Scrollbars, KeysByOrientationAndMask) {
    RCPtr<LButton> focused = Build<LButton>(Part(L"Framework.Button", L"focused", {0, 0, 50, 20}));
    const struct {
        bool vertical;
        int32_t key;
        double value;  // from 0.5; 0.5 and passed on when the bar ignores the key
    } cases[] = {
        {true, kUp, 0.48},
        {true, kDown, 0.52},
        {true, kLeft, 0.5},
        {true, kRight, 0.5},
        {true, kPageUp, 0.3},
        {true, kPageDown, 0.7},
        {true, kHome, 0},
        {true, kEnd, 1},
        {false, kLeft, 0.48},
        {false, kRight, 0.52},
        {false, kUp, 0.5},
        {false, kDown, 0.5},
        {false, kPageDown, 0.5},
        {false, kHome, 0},
        {false, kEnd, 1},
        {true, KeyDown(0x41), 0.5},
        {true, KeyDown(0x28, 0x1000000), 0.5},  // Ctrl+Down is another key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.vertical ? "vertical " : "horizontal ") << std::hex << c.key);
        RCPtr<LScrollbar> bar = MakeBar(c.vertical);
        bar->SetValue(0.5);
        m_Controls.m_GlobalKeys.clear();
        KeyFrom(RCPtr<LControl>(focused), c.key);
        EXPECT_NEAR(bar->GetValue(), c.value, 1e-9);
        EXPECT_EQ(PassedOn(c.key), c.value == 0.5);
        m_Heard->UnregisterAllNotifications();
        bar->Detach();
    }

    // A mask wider than eight bits is refused and its low bits taken: Home is off.
    RCPtr<LScrollbar> bar = MakeBar(true);
    bar->SetValue(0.5);
    EXPECT_EQ(bar->SetKeyMask(0x1BF), E_INVALIDARG);
    EXPECT_EQ(bar->GetKeyMask(), 0xBF);
    m_Controls.m_GlobalKeys.clear();
    KeyFrom(RCPtr<LControl>(focused), kHome);
    KeyFrom(RCPtr<LControl>(focused), kDown);
    EXPECT_NEAR(bar->GetValue(), 0.52, 1e-9);
    EXPECT_TRUE(PassedOn(kHome));

    // A hidden bar answers no key.
    bar->SetVisible(false);
    m_Controls.m_GlobalKeys.clear();
    KeyFrom(RCPtr<LControl>(focused), kEnd);
    EXPECT_NEAR(bar->GetValue(), 0.52, 1e-9);
    EXPECT_TRUE(PassedOn(kEnd));
}

TEST_F(Scrollbars, PagingStepsAtOnceThenRepeatsWhileThePointerStaysInItsZone) {
    RCPtr<LScrollbar> bar = MakeBar(true);
    bar->SetValue(1.0);  // thumb at 140..160 of the channel
    const RCPtr<LControl>& channel = bar->GetChannel();
    Down(310, 30);  // 10 into the channel: before the thumb
    EXPECT_EQ(bar->GetPagingZone(), 1);
    EXPECT_NEAR(bar->GetValue(), 0.8, 1e-9);
    // The part before the thumb is lit.
    EXPECT_EQ(channel->GetLookWeight(1), 1.0f);
    EXPECT_EQ(channel->GetLookWeight(0), 0.0f);
    RECT lit{};
    ASSERT_TRUE(channel->GetLook(1)->GetRegion().GetBounds(lit));
    EXPECT_EQ(lit.top, 0);
    EXPECT_EQ(lit.bottom, 112);  // the thumb's start at 0.8

    const struct {
        double time;
        long pointerX;  // 310 over the channel, 100 away from it
        double value;
    } steps[] = {
        {0.39, 310, 0.8},
        {0.41, 310, 0.6},
        {0.5, 310, 0.6},
        {0.62, 310, 0.4},
        // Away for 0.5 s: nothing moves, and the time outside does not count.
        {0.7, 100, 0.4},
        {1.2, 100, 0.4},
        {1.21, 310, 0.4},
        {1.3, 310, 0.4},
        {1.35, 310, 0.4},
        {1.42, 310, 0.2},
        // The thumb reaches the pointer: paging stops there.
        {1.63, 310, 0.0},
        {1.84, 310, 0.0},
        {2.5, 310, 0.0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.time);
        if (m_Services.m_CursorPos.m_X != s.pointerX)
            Point(s.pointerX, 30);
        AtTime(s.time);
        EXPECT_NEAR(bar->GetValue(), s.value, 1e-9);
    }
    // The pointer is on the thumb now: the channel shows its plain look.
    EXPECT_EQ(channel->GetLookWeight(1), 0.0f);
    Up(310, 30);
    EXPECT_EQ(bar->GetPagingZone(), 0);
    EXPECT_EQ(channel->GetLookWeight(0), 1.0f);
    EXPECT_EQ(channel->GetLookWeight(1), 0.0f);
    EXPECT_EQ(channel->GetLook(1)->GetRegion().GetCount(), 0);
    EXPECT_EQ(bar->GetIdleRequestCount(), 0);

    // After the thumb: toward the end.
    Down(310, 170);
    EXPECT_EQ(bar->GetPagingZone(), 2);
    EXPECT_NEAR(bar->GetValue(), 0.2, 1e-9);
    Up(310, 170);
}

TEST_F(Scrollbars, DraggingTheThumbSetsTheValueAndHoldsBackValuesFromOutside) {
    RCPtr<LScrollbar> bar = MakeBar(true);
    Down(310, 30);  // 10 into the thumb
    Point(310, 31);
    EXPECT_TRUE(bar->IsThumbDragging());
    EXPECT_EQ(ThumbY(*bar), 1);
    EXPECT_NEAR(bar->GetValue(), 1.0 / 140, 1e-12);
    Point(310, 100);
    EXPECT_EQ(ThumbY(*bar), 70);
    EXPECT_NEAR(bar->GetValue(), 0.5, 1e-12);
    EXPECT_EQ(bar->SetValue(0.7), 0.5);
    Point(310, 500);  // past the end: clamped
    EXPECT_EQ(ThumbY(*bar), 140);
    EXPECT_EQ(bar->GetValue(), 1.0);
    m_Heard->m_Names.clear();
    Up(310, 500);
    EXPECT_FALSE(bar->IsThumbDragging());
    EXPECT_NEAR(bar->GetValue(), 0.7, 1e-12);
    EXPECT_EQ(ThumbY(*bar), 98);
    EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 1u);

    // A drag that ends without a value from outside keeps the dragged one.
    Down(310, 128);
    Point(310, 60);
    Up(310, 60);
    EXPECT_EQ(ThumbY(*bar), 30);
    EXPECT_NEAR(bar->GetValue(), 30.0 / 140, 1e-12);
}

TEST_F(Scrollbars, AThumbThatFillsItsTrackLeavesTheValueWhenDragged) {
    RCPtr<LScrollbar> bar = MakeBar(true);
    bar->SetValue(0.3);
    bar->SetThumbFraction(1.0f);
    EXPECT_EQ(bar->GetThumbLength(), 160);
    Down(310, 30);
    Point(310, 90);
    Point(310, 10);
    EXPECT_TRUE(bar->IsThumbDragging());
    EXPECT_EQ(bar->GetValue(), 0.3);
    EXPECT_EQ(ThumbY(*bar), 0);
    Up(310, 10);
    EXPECT_EQ(bar->GetValue(), 0.3);
    // Longer than the track: the same.
    bar->SetThumbFraction(1.5f);
    Down(310, 30);
    Point(310, 90);
    Up(310, 90);
    EXPECT_EQ(bar->GetValue(), 0.3);
    EXPECT_FALSE(std::isnan(ThumbY(*bar)));
}

TEST_F(Scrollbars, StepButtonsStepByLinesAndRepeat) {
    RCPtr<LScrollbar> bar = MakeBar(true);
    bar->SetValue(0.5);
    Down(310, 190);  // "inc"
    EXPECT_NEAR(bar->GetValue(), 0.52, 1e-9);
    AtTime(0.31);
    EXPECT_NEAR(bar->GetValue(), 0.54, 1e-9);
    Up(310, 190);
    Down(310, 10);  // "dec"
    EXPECT_NEAR(bar->GetValue(), 0.52, 1e-9);
    Up(310, 10);
}

TEST_F(Scrollbars, ARangeChangeKeepsTheValueInRangeUnits) {
    RCPtr<LScrollbar> bar = MakeBar(true);
    bar->SetValue(0.5);  // 50 of 0..100
    const struct {
        double minimum, maximum;
        int32_t scale;
        TSRESULT result;
        double value;
        double maximumAfter;
    } cases[] = {
        {0, 200, 0, S_OK, 0.25, 200},
        {0, 10, 1, E_INVALIDARG, 0.25, 200},   // logarithmic from 0
        {1, 100, 2, E_INVALIDARG, 0.25, 200},  // no such scale
        {0, 25, 0, S_OK, 1.0, 25},             // 50 lies past the new end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        EXPECT_EQ(bar->SetValueRange(c.minimum, c.maximum, c.scale), c.result);
        EXPECT_NEAR(bar->GetValue(), c.value, 1e-12);
        EXPECT_EQ(bar->NormalizedToValue(1.0), c.maximumAfter);
        EXPECT_EQ(ThumbY(*bar), std::round(140 * c.value));
    }
}

TEST_F(Scrollbars, WithoutAThumbOrAnyPartValuesStillChangeAndAreAnnounced) {
    RCPtr<LScrollbar> thumbless = MakeBar(true, false);
    RCPtr<LScrollbar> bare = Build<LScrollbar>(Part(L"Framework.ScrollBar", L"bare", {0, 0, 20, 100}));
    Listen(bare, {L"NID_VALUE_CHANGE"});
    for (LScrollbar* bar : {thumbless.Get(), bare.Get()}) {
        m_Heard->m_Names.clear();
        EXPECT_FALSE(bar->GetThumb());
        bar->SetThumbFraction(0.5f);
        bar->EndUpdate();
        EXPECT_EQ(bar->GetTrackEnd(), 0);
        EXPECT_EQ(bar->SetValue(0.4), 0.4);
        EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 1u);
    }
    // Pressing the thumbless channel pages nowhere.
    Down(310, 100);
    Up(310, 100);
    EXPECT_EQ(thumbless->GetValue(), 0.4);
    EXPECT_EQ(thumbless->GetIdleRequestCount(), 0);
}

TEST_F(Scrollbars, AScrollViewSizesTheThumbAndScrollsWithTheBar) {
    // A 120 × 100 panel with a vertical bar at its right edge, showing 400 of content.
    RCPtr<LControlDescriptor> skin = BarSkin(true);
    skin->m_Layout->m_XPositionAbs = 100;
    RCPtr<LPanel> view = Build<LPanel>(Part(L"Framework.Panel", L"view", {0, 0, 120, 100}, 0, {skin}));
    RCPtr<LScrollbar> bar(dynamic_cast<LScrollbar*>(view->FindChild(W(L"vBar")).Get()));
    ASSERT_TRUE(bar);
    ASSERT_EQ(view->GetVerticalBar().Get(), static_cast<LControl*>(bar.Get()));
    view->SetClientExtent(100, 400);
    EXPECT_EQ(bar->GetThumbFraction(), 0.25f);
    EXPECT_EQ(bar->GetThumbLength(), 40);
    EXPECT_EQ(bar->NormalizedToValue(1.0), 300);
    bar->SetValue(0.5);
    EXPECT_EQ(view->GetScrollOffset().m_Y, 150);
    view->SetScrollOffset({0, 300});
    EXPECT_EQ(bar->GetValue(), 1.0);
    EXPECT_EQ(ThumbY(*bar), 120);
}

}  // namespace
}  // namespace TS
