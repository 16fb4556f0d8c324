// The level meter: the overlay's length in both orientations, the clip light with and
// without latching, the peak marker, and meters whose skin leaves parts out.
#include <gtest/gtest.h>

#include "Controls/Meter/LevelMeter.h"
#include "Controls/Meter/MeterFixture.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::Descriptor;
using W = StringT<wchar_t, char>;

// Builds meters from descriptors whose optional children are plain probe controls. Each test can
// therefore remove any part and check how the meter copes.
class LevelMeters : public MeterFixture {
protected:
    // A meter at (10, 10) of the size given, with the parts named.
    RCPtr<LLevelMeter> MakeMeter(double width, double height, bool overlay = true, bool clip = true, bool peakLo = true,
                                 bool peakHi = true) {
        RCPtr<LControlDescriptor> descriptor = Descriptor(L"meter", At(10, 10, width, height));
        if (overlay)
            AddChild(descriptor, L"Test.Probe", L"activeOverlay", {0, 0, width, height});
        if (clip)
            AddChild(descriptor, L"Test.Probe", L"clipButton", {0, 0, 10, 10});
        if (peakLo)
            AddChild(descriptor, L"Test.Probe", L"peakLo", {0, 0, 2, 2});
        // The high marker sits at (100, 100) and the low one at (0, 0), so the peak travel is 100
        // along either axis.
        if (peakHi)
            AddChild(descriptor, L"Test.Probe", L"peakHi", {100, 100, 2, 2});
        RCPtr<LLevelMeter> meter = Build<LLevelMeter>(descriptor);
        // Counts the unlatch and value-change notifications that the meter raises.
        Listen(meter, {L"NID_CLIPLIGHT_UNLATCHED", L"NID_VALUE_CHANGE"});
        return meter;
    }
    // Raises the click from the clip button itself, as a user's click would. Only the handler
    // added by SetClipLatching(true) receives it.
    static void ClickClip(const LLevelMeter& meter) {
        meter.FindChild(L"clipButton")->RaiseNotification(L"NID_LEFT_CLICK", ConstRCPtr<LRefCountedObject>());
    }
};

// The horizontal length is width times level. For example, 0.002 × 200 = 0.4 rounds to 0 and is
// hidden, while 0.0025 × 200 = 0.5 rounds up to 1. The vertical length is height times (1 −
// level): a quarter gives 200 × 0.75 = 150, and level 1 gives 0.
TEST_F(LevelMeters, TheOverlayShowsTheLevelAlongTheLongerSide) {
    const struct {
        const char* name;
        double width, height, level;
        bool shown;
        double length;  // along the axis
    } cases[] = {
        {"horizontal, level 0: hidden", 200, 20, 0.0, false, 0},
        {"horizontal, half", 200, 20, 0.5, true, 100},
        {"horizontal, full", 200, 20, 1.0, true, 200},
        {"horizontal, below half a unit", 200, 20, 0.002, false, 0},
        {"horizontal, half a unit rounds up", 200, 20, 0.0025, true, 1},
        {"vertical, level 1: hidden", 20, 200, 1.0, false, 0},
        {"vertical, a quarter: the part above", 20, 200, 0.25, true, 150},
        {"vertical, level 0: all of it", 20, 200, 0.0, true, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LLevelMeter> meter = MakeMeter(c.width, c.height);
        const RCPtr<LControl>& overlay = meter->FindChild(L"activeOverlay");
        meter->SetLevel(c.level, 0);
        EXPECT_EQ(overlay->IsVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(c.width > c.height ? overlay->GetRect().m_Width : overlay->GetRect().m_Height, c.length);
        }
        EXPECT_EQ(meter->GetValue(), c.level);
        // Each case builds a new meter. Before the next one, the listener drops its notifications
        // and this meter is detached.
        m_Heard->UnregisterAllNotifications();
        meter->Detach();
    }
}

TEST_F(LevelMeters, APlainValueMovesTheMeter) {
    RCPtr<LLevelMeter> meter = MakeMeter(200, 20);
    const RCPtr<LControl>& overlay = meter->FindChild(L"activeOverlay");
    // Hidden from the start, because PostInitialize drew the value 0.
    EXPECT_FALSE(overlay->IsVisible());
    EXPECT_TRUE(meter->IsNotFocusable());
    // The parts show the meter's tool tip.
    EXPECT_TRUE(overlay->GetUseParentToolTip());
    EXPECT_TRUE(meter->FindChild(L"peakLo")->GetUseParentToolTip());
    meter->SetValue(0.25);
    EXPECT_TRUE(overlay->IsVisible());
    // SetValue(0.25) on a 200-wide meter gives 200 × 0.25 = 50.
    EXPECT_EQ(overlay->GetRect().m_Width, 50);
    EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 1u);
    meter->SetLevel(0.25, 0);
    // The value is already 0.25, so SetLevel stores it again without a change notification.
    EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 1u) << "an unchanged level raises nothing";
}

TEST_F(LevelMeters, TheClipLightFollowsNewClipsOrLatchesUntilClicked) {
    RCPtr<LLevelMeter> meter = MakeMeter(200, 20);
    // The stored count is 0, so count 1 is a new clip.
    meter->SetLevelPeakClip(0.5, 0, 1);
    EXPECT_TRUE(meter->IsClipLit());
    EXPECT_EQ(meter->GetClipCount(), 1);
    meter->SetLevelPeakClip(0.5, 0, 1);
    EXPECT_FALSE(meter->IsClipLit()) << "no new clip, not latching";

    EXPECT_EQ(meter->SetClipLatching(true), S_OK);
    // With latching on, count 2 lights the light. The repeat of 2 leaves it lit instead of putting
    // it out.
    meter->SetLevelPeakClip(0.5, 0, 2);
    meter->SetLevelPeakClip(0.4, 0, 2);
    EXPECT_TRUE(meter->IsClipLit()) << "latched";
    ClickClip(*meter);
    EXPECT_FALSE(meter->IsClipLit());
    EXPECT_EQ(Heard("NID_CLIPLIGHT_UNLATCHED"), 1u);
    ClickClip(*meter);
    // The handler found the light already out, so it raised nothing.
    EXPECT_EQ(Heard("NID_CLIPLIGHT_UNLATCHED"), 1u) << "an unlit light sends nothing";

    // Switching latching puts the light out; off, clicks are not handled any more.
    meter->SetLevelPeakClip(0.5, 0, 3);
    // Latching is already on, and the call still puts out the light that count 3 lit.
    EXPECT_EQ(meter->SetClipLatching(true), S_OK);
    EXPECT_FALSE(meter->IsClipLit());
    meter->SetLevelPeakClip(0.5, 0, 4);
    EXPECT_EQ(meter->SetClipLatching(false), S_OK);
    meter->SetLevelPeakClip(0.5, 0, 5);
    // Latching is off, so the click handler was removed. The light lit by count 5 stays lit.
    ClickClip(*meter);
    EXPECT_TRUE(meter->IsClipLit());
    EXPECT_EQ(Heard("NID_CLIPLIGHT_UNLATCHED"), 1u);
    // The count is stored alone.
    meter->SetClipCount(9);
    EXPECT_TRUE(meter->IsClipLit());
    // The stored count is already 9, so this is not a new clip, and without latching the light
    // goes out.
    meter->SetLevelPeakClip(0.5, 0, 9);
    EXPECT_FALSE(meter->IsClipLit());
}

TEST_F(LevelMeters, ThePeakMarkerTravelsBetweenItsMarkers) {
    RCPtr<LLevelMeter> meter = MakeMeter(200, 20);
    const RCPtr<LControl>& peak = meter->FindChild(L"peakLo");
    EXPECT_FALSE(meter->FindChild(L"peakHi")->IsVisible());
    meter->SetLevel(0.5, 0.3);
    EXPECT_TRUE(peak->IsVisible());
    // A peak of 0.3 over the travel of 100 places the marker at x 30.
    EXPECT_EQ(peak->GetRect().m_X, 30);
    meter->SetLevel(0.5, 0.004);
    EXPECT_FALSE(peak->IsVisible()) << "an offset that rounds to 0";

    RCPtr<LLevelMeter> vertical = MakeMeter(20, 200);
    vertical->SetLevel(0.5, 0.5);
    // Vertical: half of the travel of 100 along y gives 50.
    EXPECT_EQ(vertical->FindChild(L"peakLo")->GetRect().m_Y, 50);

    RCPtr<LLevelMeter> lonely = MakeMeter(200, 20, true, true, true, false);
    lonely->SetLevel(0.5, 1.0);
    // Without peakHi, PostInitialize drops the marker. It keeps the hidden state PostInitialize
    // gave it.
    EXPECT_FALSE(lonely->FindChild(L"peakLo")->IsVisible()) << "no far end: no peak";
}

TEST_F(LevelMeters, PartsTheSkinLeavesOutAreSkipped) {
    RCPtr<LLevelMeter> bare = MakeMeter(200, 20, false, false, false, false);
    // With no parts, the level and the count are still stored.
    EXPECT_EQ(bare->SetLevelPeakClip(0.7, 0.5, 3), S_OK);
    EXPECT_DOUBLE_EQ(bare->GetValue(), 0.7);
    EXPECT_EQ(bare->GetClipCount(), 3);
    EXPECT_EQ(bare->SetClipLatching(true), E_FAIL);
    EXPECT_FALSE(bare->IsClipLit());
    bare->SetValue(0.1);
    // Two changes, 0 to 0.7 and then 0.7 to 0.1, give two notifications.
    EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 2u);

    // The overlay works without a clip light, and IsClipLit stays false.
    RCPtr<LLevelMeter> noClip = MakeMeter(200, 20, true, false);
    noClip->SetLevelPeakClip(0.5, 0, 1);
    EXPECT_TRUE(noClip->FindChild(L"activeOverlay")->IsVisible());
    EXPECT_FALSE(noClip->IsClipLit());
}

}  // namespace
}  // namespace TS
