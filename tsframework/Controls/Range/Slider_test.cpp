// The slider: its thumb made from the "thumbStart" marker, projection of the pointer
// onto horizontal, vertical and slanted tracks, thumb drags with held-back values,
// track presses that repeat on the test clock and never pass the pointer, the
// square-root scale, arrow keys, the wheel, and skins whose markers are missing or
// coincide.
#include <gtest/gtest.h>

#include <cmath>

#include "Controls/Range/RangeControlFixture.h"
#include "Controls/Range/Slider.h"
#include "ObjectBase/Holder.h"

namespace TS {
namespace {

using namespace fake;
using W = StringT<wchar_t, char>;

// Both markers are 20 × 20 and placed with their top-left corners at these points of the slider,
// which is also where the thumb's top-left sits at value 0 and value 1.
struct Track {
    PointT<double> m_Start;
    PointT<double> m_End;
};
// 300 units long at y 40, so a value v puts the thumb at x 10 + 300 v. For example, 0.5 gives 160.
const Track kHorizontal{{10, 40}, {310, 40}};
// 80 units long at x 150, so a value of 0.5 puts the thumb at y 40.
const Track kVertical{{150, 0}, {150, 80}};
// The direction is (200, 100), so the point (100, 100) projects at t = (100·200 + 100·100) / (200²
// + 100²) = 0.6, which is (120, 60). The drag test reads the same 0.6 as the value.
const Track kSlanted{{0, 0}, {200, 100}};

// Each slider sits at (20, 50) of the window. X and Y turn slider points into window points for
// the pointer helpers.
class Sliders : public RangeControlFixture {
protected:
    // At (20, 50) of the window, 340 × 100, with three looks and 20 × 20 markers;
    // made by the factory under its class name.
    RCPtr<LSlider> MakeSlider(const Track& track, bool withStart = true, bool withEnd = true) {
        // The start marker is pushed before the end marker. The right-edge test passes them the
        // other way round, so the slider must find them by name.
        std::vector<RCPtr<LControlDescriptor>> markers;
        if (withStart)
            markers.push_back(
                Part(L"Framework.Button", L"thumbStart", {track.m_Start.m_X, track.m_Start.m_Y, 20, 20}, 1));
        if (withEnd)
            markers.push_back(Part(L"Framework.Label", L"thumbEnd", {track.m_End.m_X, track.m_End.m_Y, 20, 20}, 1));
        RCPtr<LControl> control;
        m_App->GetControlFactory()->CreateControl(
            control, Part(L"Framework.Slider", L"slider", {20, 50, 340, 100}, 3, markers), RCPtr<LControl>(m_Root));
        // If the factory made another class, the cast gives null and no listeners are added, so
        // tests that assert on the slider fail early.
        RCPtr<LSlider> slider(dynamic_cast<LSlider*>(control.Get()));
        if (slider)
            Listen(slider, {L"NID_VALUE_CHANGE", L"NID_VALUE_CHANGE_CAPTURE", L"NID_VALUE_CHANGE_KEY_DOWN",
                            L"NID_VALUE_CHANGE_KEY_UP"});
        return slider;
    }
    // The thumb's top-left in slider coordinates, the same frame as the marker positions and
    // Track.
    static PointT<double> ThumbAt(const LSlider& slider) {
        return {slider.GetThumb()->GetRect().m_X, slider.GetThumb()->GetRect().m_Y};
    }
    // A window point of a slider point.
    static long X(double x) { return static_cast<long>(x) + 20; }
    static long Y(double y) { return static_cast<long>(y) + 50; }
};

// At 0.5 the thumb is at 10 + 0.5 · 300 = 160. Under the square-root scale a value of 0.25 maps to
// √0.25 = 0.5 of the track, which is again x 160. The second SetSquareRootScale call returns 1
// because the scale is already set.
TEST_F(Sliders, TheThumbIsACopyOfTheStartMarkerAndFollowsTheValue) {
    RCPtr<LSlider> slider = MakeSlider(kHorizontal);
    ASSERT_TRUE(slider);
    ASSERT_TRUE(slider->GetThumb());
    EXPECT_EQ(slider->GetThumb()->GetName(), W(L"thumb"));
    EXPECT_TRUE(slider->GetThumb()->IsVisible());
    EXPECT_FALSE(slider->FindChild(W(L"thumbStart"))->IsVisible());
    EXPECT_FALSE(slider->FindChild(W(L"thumbEnd"))->IsVisible());
    // 127 units make up the full range, the unit that keys and the wheel step by.
    EXPECT_EQ(slider->NormalizedToValue(1.0), 127);
    EXPECT_EQ(ThumbAt(*slider), (PointT<double>{10, 40}));
    slider->SetValue(0.5);
    EXPECT_EQ(ThumbAt(*slider), (PointT<double>{160, 40}));
    // The square-root scale: a quarter of the value is half of the track.
    slider->SetValue(0.25);
    EXPECT_EQ(slider->SetSquareRootScale(true), S_OK);
    EXPECT_EQ(slider->SetSquareRootScale(true), 1);
    EXPECT_EQ(ThumbAt(*slider), (PointT<double>{160, 40}));
}

// The end marker is 13 wide and anchored at the right edge of the 100-wide client, so it sits at x
// 100 − 13 = 87. That is where the thumb lands at value 1.
TEST_F(Sliders, AnEndMarkerPlacedFromTheRightEdgeEndsTheTrackThere) {
    // As the panel's skin has it: 100 × 12, the end marker at the client's right edge
    // by anchor, the start marker a tab stop that the thumb does not copy.
    RCPtr<LControlDescriptor> start = Part(L"Framework.Button", L"thumbStart", {0, 0, 13, 12}, 1);
    start->m_Layout->m_TabStop = 1;
    RCPtr<LControlDescriptor> end = Part(L"Framework.Button", L"thumbEnd", {0, 0, 13, 12}, 1);
    end->m_Layout->m_XPositionRel = 1;
    end->m_Layout->m_XPlacementAnchor = 1;
    RCPtr<LControl> control;
    m_App->GetControlFactory()->CreateControl(
        control, Part(L"Framework.Slider", L"slider", {0, 18, 100, 12}, 3, {end, start}), RCPtr<LControl>(m_Root));
    RCPtr<LSlider> slider(dynamic_cast<LSlider*>(control.Get()));
    ASSERT_TRUE(slider);
    ASSERT_TRUE(slider->GetThumb());
    // The start marker has a tab stop of 1, but the thumb made from it has 0.
    EXPECT_EQ(slider->GetThumb()->GetLayout()->m_TabStop, 0);
    EXPECT_EQ(ThumbAt(*slider), (PointT<double>{0, 0}));
    slider->SetValue(1.0);
    EXPECT_EQ(ThumbAt(*slider), (PointT<double>{87, 0}));
}

// Each case builds its own slider. Projection keeps the point on the segment, clamping to the
// nearer marker before the start and past the end.
TEST_F(Sliders, ThePointerIsProjectedOntoTracksOfThreeAngles) {
    const struct {
        const char* name;
        Track track;
        PointT<double> point;
        PointT<double> projected;
    } cases[] = {
        {"horizontal: only x moves", kHorizontal, {100, 5}, {100, 40}},
        {"horizontal, past the end", kHorizontal, {400, 80}, {310, 40}},
        {"vertical: only y moves", kVertical, {10, 30}, {150, 30}},
        {"vertical, before the start", kVertical, {10, -20}, {150, 0}},
        {"slanted: the foot of the perpendicular", kSlanted, {100, 100}, {120, 60}},
        {"slanted, past the end", kSlanted, {300, 300}, {200, 100}},
        {"slanted, before the start", kSlanted, {-50, 0}, {0, 0}},
        {"slanted, rounded to whole units", kSlanted, {101, 100}, {121, 61}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LSlider> slider = MakeSlider(c.track);
        EXPECT_EQ(slider->ProjectOntoTrack(c.point), c.projected);
        // Detached so that the next case's slider is the only one under the root.
        slider->Detach();
    }
}

// The press lands in the thumb's middle, 10 past the marker. Horizontal example: the press is at
// slider (20, 50) and moves by (150, 30) to (170, 80). Less the grab offset of 10 that is (160,
// 70), which projects to (160, 40), giving a value of 150 / 300 = 0.5.
TEST_F(Sliders, DraggingTheThumbFollowsTheTrackAndSetsTheValueByDistance) {
    const struct {
        const char* name;
        Track track;
        PointT<double> move;  // from the press in the middle of the thumb
        PointT<double> thumb;
        double value;
    } cases[] = {
        {"horizontal", kHorizontal, {150, 30}, {160, 40}, 0.5},
        {"vertical", kVertical, {40, 40}, {150, 40}, 0.5},
        {"slanted", kSlanted, {100, 100}, {120, 60}, 0.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LSlider> slider = MakeSlider(c.track);
        // Earlier cases' names are cleared so each case counts only its own notifications.
        m_Heard->m_Names.clear();
        const long x = X(c.track.m_Start.m_X + 10);
        const long y = Y(c.track.m_Start.m_Y + 10);
        Down(x, y);
        Point(x + static_cast<long>(c.move.m_X), y + static_cast<long>(c.move.m_Y));
        EXPECT_TRUE(slider->IsThumbDragging());
        EXPECT_EQ(ThumbAt(*slider), c.thumb);
        EXPECT_NEAR(slider->GetValue(), c.value, 1e-12);
        Up(x + static_cast<long>(c.move.m_X), y + static_cast<long>(c.move.m_Y));
        EXPECT_FALSE(slider->IsThumbDragging());
        // Pins the counts of capture notifications (two) and plain value changes (one) over one
        // press, move and release.
        EXPECT_EQ(Heard("NID_VALUE_CHANGE_CAPTURE"), 2u);
        EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 1u);
        // Listeners are dropped before the slider is detached, so the next case starts with none.
        m_Heard->UnregisterAllNotifications();
        slider->Detach();
    }
}

// A SetValue during the drag returns the dragged value and is held as pending. Pending reads −1
// once the release has dealt with it.
TEST_F(Sliders, AValueSetDuringADragWaitsForTheRelease) {
    const struct {
        const char* name;
        bool apply;
        bool announce;
        double pending;
        double value;    // after the release
        size_t changes;  // NID_VALUE_CHANGE at the release
    } cases[] = {
        {"applied", true, false, 0.7, 0.7, 1},
        {"equal to the dragged value: nothing to announce", true, false, 0.5, 0.5, 0},
        {"equal, announced on release", true, true, 0.5, 0.5, 1},
        {"not applied", false, false, 0.7, 0.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LSlider> slider = MakeSlider(kHorizontal);
        slider->SetApplyPendingOnRelease(c.apply);
        slider->SetAnnounceOnRelease(c.announce);
        // This presses the thumb's middle at slider (20, 50). Moving to 170 puts the thumb at 160,
        // which is value 0.5.
        Down(X(20), Y(50));
        Point(X(170), Y(50));
        ASSERT_NEAR(slider->GetValue(), 0.5, 1e-12);
        EXPECT_NEAR(slider->SetValue(c.pending), 0.5, 1e-12);
        EXPECT_EQ(slider->GetPendingValue(), c.pending);
        EXPECT_NEAR(slider->GetValue(), 0.5, 1e-12);
        m_Heard->m_Names.clear();
        Up(X(170), Y(50));
        EXPECT_NEAR(slider->GetValue(), c.value, 1e-12);
        EXPECT_EQ(Heard("NID_VALUE_CHANGE"), c.changes);
        // The thumb follows the value left after the release. For example, 0.7 gives x round(10 +
        // 210) = 220.
        EXPECT_EQ(ThumbAt(*slider).m_X, std::round(10 + 300 * c.value));
        EXPECT_EQ(slider->GetPendingValue(), -1.0);
        m_Heard->UnregisterAllNotifications();
        slider->Detach();
    }
}

// Starting from value 0, each step adds 0.1. Per the table, the first step comes between 0.29 and
// 0.31 and later ones every 0.11. No steps happen while the pointer is away, and none happen past
// the pointer's value of 0.5.
TEST_F(Sliders, AHeldTrackPressRepeatsAndNeverPassesThePointer) {
    RCPtr<LSlider> slider = MakeSlider(kHorizontal);
    // Half the track beyond the thumb (the press point less half the thumb lies at 160).
    Down(X(170), Y(50));
    EXPECT_TRUE(slider->IsTrackRepeating());
    EXPECT_EQ(slider->GetValue(), 0.0);
    const struct {
        double time;
        bool over;  // the pointer over the slider
        double value;
    } steps[] = {
        {0.29, true, 0.0}, {0.31, true, 0.1}, {0.42, true, 0.2}, {0.53, false, 0.2}, {0.64, false, 0.2},
        {0.75, true, 0.3}, {0.86, true, 0.4}, {0.97, true, 0.5}, {1.08, true, 0.5},  {1.5, true, 0.5},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.time);
        // The pointer is moved only when its over-state must change. Window y 190 lies below the
        // slider, which spans 50..150.
        if (s.over != (m_Services.m_CursorPos.m_Y == Y(50)))
            Point(X(170), s.over ? Y(50) : 190);
        AtTime(s.time);
        EXPECT_NEAR(slider->GetValue(), s.value, 1e-9);
    }
    // The release steps once more, but not past the pointer.
    Up(X(170), Y(50));
    EXPECT_FALSE(slider->IsTrackRepeating());
    // No idle requests remain once the repetition has stopped.
    EXPECT_EQ(slider->GetIdleRequestCount(), 0);
    EXPECT_NEAR(slider->GetValue(), 0.5, 1e-9);
    EXPECT_EQ(ThumbAt(*slider).m_X, 160);

    // A short press steps once, at the release, toward the pointer.
    AtTime(2.0);
    Down(X(20), Y(50));
    EXPECT_NEAR(slider->GetValue(), 0.5, 1e-9);
    Up(X(20), Y(50));
    EXPECT_NEAR(slider->GetValue(), 0.4, 1e-9);
}

// Three downs of the held key announce KEY_DOWN once but step three units. Down and Left each take
// a unit, Up adds one, so the value goes 3 − 1 − 1 + 1 = 2. Per the checks, look 1 goes with the
// thumb's focus, 0 without it, and 2 when disabled.
TEST_F(Sliders, ArrowKeysStepOneUnitAndAnnounceTheirPressAndReleaseAndLooksFollowFocusAndState) {
    RCPtr<LSlider> slider = MakeSlider(kHorizontal);
    RCPtr<LControl> other = Build<LControl>(Part(L"Framework.Label", L"other", {0, 0, 10, 10}, 1));
    slider->GetThumb()->SetFocus(true);
    EXPECT_EQ(slider->GetLookWeight(1), 1.0f);
    for (int i = 0; i < 3; ++i)
        Key(KeyDown(0x27));  // Right, held
    EXPECT_EQ(Heard("NID_VALUE_CHANGE_KEY_DOWN"), 1u);
    EXPECT_NEAR(slider->NormalizedToValue(slider->GetValue()), 3, 1e-9);
    EXPECT_TRUE(slider->IsKeyHeld());
    Key(0x270000);  // Right released
    EXPECT_EQ(Heard("NID_VALUE_CHANGE_KEY_UP"), 1u);
    EXPECT_FALSE(slider->IsKeyHeld());
    Key(KeyDown(0x28));  // Down
    Key(KeyDown(0x25));  // Left
    Key(KeyDown(0x26));  // Up
    EXPECT_NEAR(slider->NormalizedToValue(slider->GetValue()), 2, 1e-9);
    EXPECT_EQ(Heard("NID_VALUE_CHANGE_KEY_DOWN"), 2u);
    // Losing the focus with a key held lets it go.
    other->SetFocus(true);
    EXPECT_EQ(Heard("NID_VALUE_CHANGE_KEY_UP"), 2u);
    EXPECT_FALSE(slider->IsKeyHeld());
    EXPECT_EQ(slider->GetLookWeight(0), 1.0f);
    slider->SetEnabled(false);
    EXPECT_EQ(slider->GetLookWeight(2), 1.0f);
    slider->SetEnabled(true);
    EXPECT_EQ(slider->GetLookWeight(0), 1.0f);
}

// Starting from 0.5, directions 1 and 3 add one unit and 0 and 2 take one away. The wheel is
// turned over the slider, at slider (200, 30).
TEST_F(Sliders, TheWheelStepsOneUnit) {
    RCPtr<LSlider> slider = MakeSlider(kHorizontal);
    slider->SetValue(0.5);
    const struct {
        int32_t direction;
        double units;
    } turns[] = {{1, 1}, {0, -1}, {3, 1}, {2, -1}};
    for (const auto& t : turns) {
        SCOPED_TRACE(t.direction);
        const double before = slider->NormalizedToValue(slider->GetValue());
        m_Window->OnMouseWheel({X(200), Y(80)}, 0, t.direction);
        EXPECT_NEAR(slider->NormalizedToValue(slider->GetValue()), before + t.units, 1e-9);
    }
}

// Without a thumb, SetValue still takes and announces 0.3. A held track press leaves the value
// alone, and the wheel still steps: 0.3 · 127 + 1 = 39.1 units.
TEST_F(Sliders, WithoutBothMarkersTheSliderWorksWithoutThumb) {
    const struct {
        const char* name;
        bool start;
        bool end;
    } cases[] = {{"no start", false, true}, {"no end", true, false}, {"neither", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LSlider> slider = MakeSlider(kHorizontal, c.start, c.end);
        ASSERT_TRUE(slider);
        EXPECT_FALSE(slider->GetThumb());
        EXPECT_FALSE(slider->FindChild(W(L"thumb")));
        m_Heard->m_Names.clear();
        EXPECT_EQ(slider->SetValue(0.3), 0.3);
        EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 1u);
        Down(X(200), Y(50));
        AtTime(m_Controls.m_Clock + 1);
        Up(X(200), Y(50));
        EXPECT_EQ(slider->GetValue(), 0.3);
        m_Window->OnMouseWheel({X(200), Y(80)}, 0, 1);
        EXPECT_NEAR(slider->NormalizedToValue(slider->GetValue()), 0.3 * 127 + 1, 1e-9);
        slider->EndUpdate();
        m_Heard->UnregisterAllNotifications();
        slider->Detach();
    }
}

// The slider here has a start marker but no thumb. A child named "thumb" added without a
// descriptor becomes the thumb, shaped like "thumbStart" at (10, 40, 20, 20). A child under any
// other name is refused with E_FAIL and stays under the root.
TEST_F(Sliders, AThumbAddedWithoutDescriptorIsShapedLikeTheStartMarker) {
    RCPtr<LSlider> slider = MakeSlider(kHorizontal, true, false);  // no thumb of its own
    RCPtr<LButton> thumb(new LButton(RCPtr<LControl>(m_Root), W(L"thumb")));
    RCPtr<LButton> other(new LButton(RCPtr<LControl>(m_Root), W(L"other")));
    EXPECT_EQ(slider->AddChild(RCPtr<LControl>(other), ConstRCPtr<LControlDescriptor>()), E_FAIL);
    EXPECT_EQ(other->GetParent(), static_cast<LControl*>(m_Root.Get()));
    ASSERT_EQ(slider->AddChild(RCPtr<LControl>(thumb), ConstRCPtr<LControlDescriptor>()), S_OK);
    EXPECT_EQ(thumb->GetParent(), static_cast<LControl*>(slider.Get()));
    EXPECT_TRUE(thumb->IsVisible());
    EXPECT_EQ(thumb->GetRect(), (RectT<double>{10, 40, 20, 20}));
    // Without a start marker there is nothing to shape it from.
    RCPtr<LSlider> bare = MakeSlider(kHorizontal, false, true);
    RCPtr<LButton> another(new LButton(RCPtr<LControl>(m_Root), W(L"thumb")));
    EXPECT_EQ(bare->AddChild(RCPtr<LControl>(another), ConstRCPtr<LControlDescriptor>()), E_FAIL);
    other->Detach();
    another->Detach();
}

// A track of zero length. Neither a thumb drag nor a held track press changes 0.3, and the thumb
// stays on the shared marker point.
TEST_F(Sliders, CoincidingMarkersLeaveTheValueOnDragsAndPresses) {
    RCPtr<LSlider> slider = MakeSlider({{10, 40}, {10, 40}});
    ASSERT_TRUE(slider->GetThumb());
    slider->SetValue(0.3);
    EXPECT_EQ(ThumbAt(*slider), (PointT<double>{10, 40}));
    Down(X(20), Y(50));  // on the thumb
    Point(X(120), Y(70));
    Up(X(120), Y(70));
    EXPECT_EQ(slider->GetValue(), 0.3);
    Down(X(200), Y(50));  // in the track
    AtTime(1.0);
    Up(X(200), Y(50));
    EXPECT_EQ(slider->GetValue(), 0.3);
    EXPECT_EQ(ThumbAt(*slider), (PointT<double>{10, 40}));
}

}  // namespace
}  // namespace TS
