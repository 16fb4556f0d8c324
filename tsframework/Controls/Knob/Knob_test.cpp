// The knob: the linear drag with and without Ctrl, the radial gesture, frame
// selection, values held back during a drag, keys, the wheel, focus and disabled
// overlays, and knobs without frames or with a full range too short to step.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ControlBase/Colorizer.h"
#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/Knob/Knob.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::ColourLook;
using testing_support::Descriptor;
using W = StringT<wchar_t, char>;

// The application's modifier keys as the test holds them.
class ModifierServices : public FakeControlServices {
public:
    // The knob test treats bit 0x1 as Ctrl. Other tests can set these flags freely because nothing
    // else in the fake services changes.
    int32_t GetModifierFlags() override { return m_Modifiers; }
    int32_t m_Modifiers = 0;
};

// A 2 × 2 bitmap file of one colour, written once into the temporary folder.
W BitmapFile(uint32_t argb) {
    // The colour is part of the file name, so each colour gets its own file. Writing the same
    // colour twice just rewrites identical bytes.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("knob overlay " + std::to_string(argb) + ".bmp")).string();
    // The buffer holds a 14-byte BMP file header, a 40-byte info header and four 4-byte pixels.
    // That is why the pixels start at offset 54 and the size written at offset 2 is 70.
    std::vector<uint8_t> bytes(14 + 40 + 16, 0);
    // The value is written little-endian, one byte per step, for `size` bytes starting at `at`.
    auto put = [&](size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, static_cast<uint32_t>(bytes.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, 2, 4);
    put(22, 2, 4);
    put(26, 1, 2);
    put(28, 32, 2);
    // Each of the four pixels of the 2 × 2 image gets the same 32-bit colour.
    for (size_t i = 0; i < 4; ++i)
        put(54 + 4 * i, argb, 4);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return W(path.c_str());
}

// A look whose client part is an image.
RCPtr<LLookDescriptor> BitmapLook(uint32_t argb) {
    ImageRegion image;
    image.m_Path = BitmapFile(argb);
    RCPtr<LVisualPartDescriptor> part(
        new LVisualPartDescriptor(W(L"overlay"), image, BitmapResizeStretch, RCPtr<LColorizer>(), {2, 2}, 1.0f, {}));
    RCPtr<LLookDescriptor> look(new LLookDescriptor(W(L"look")));
    // The image is docked over the whole client part with zero margins. The focus and disabled
    // overlay tests then read its bitmap back through GetClientPart.
    look->SetClientPart(RCPtr<LDockedPart>(new LDockedPart(part, PartPlacement(PartPlacement::All, 0, 0, 0, 0))));
    return look;
}

class Knobs : public BasicControlFixture {
protected:
    // The modifier services take over the fixture's application, so only the modifier flags differ
    // from the fixture's own fake services.
    void SetUp() override {
        BasicControlFixture::SetUp();
        m_Modifiers.m_Application = m_Controls.m_Application;
        SetControlServices(&m_Modifiers);
    }
    void TearDown() override {
        // The fixture's services are put back before the base teardown, which may still call
        // through them.
        SetControlServices(&m_Controls);
        BasicControlFixture::TearDown();
    }

    // At (100, 20), 100 × 100: its centre is (150, 70) in the window.
    RCPtr<LKnob> MakeKnob(uint32_t frames, const LStringTable::Entries& params = {},
                          std::vector<RCPtr<LLookDescriptor>> extra = {}) {
        // Frame i is a solid colour look with i in its low bits. Each frame therefore differs from
        // every other, while the looks stay numbered 0 to frames − 1.
        std::vector<RCPtr<LLookDescriptor>> looks;
        for (uint32_t i = 0; i < frames; ++i)
            looks.push_back(ColourLook(0xFF000000 | i));
        if (!extra.empty())
            looks.push_back(RCPtr<LLookDescriptor>());  // the gap that ends the frames
        for (const RCPtr<LLookDescriptor>& look : extra)
            looks.push_back(look);
        RCPtr<LKnob> knob = Build<LKnob>(Descriptor(L"knob", At(100, 20, 100, 100), looks), {}, params);
        Listen(knob, {L"NID_VALUE_CHANGE_CAPTURE", L"NID_VALUE_CHANGE_KEY_DOWN", L"NID_VALUE_CHANGE_KEY_UP"});
        return knob;
    }
    // A left drag in the knob's coordinates, in one move, straight to the knob: a
    // knob without looks draws nothing and is never under the pointer.
    void Drag(LKnob& knob, long x0, long y0, long x1, long y1) {
        // Bit 1 stays set while the move arrives, so the fake services report the left button as
        // held and the move counts as a drag. It is cleared before the release.
        m_Services.m_Buttons |= 1;
        knob.OnMouseDown(LMouseButtonParam::Create(1, {x0, y0}, 0, false, 1));
        knob.OnMouseMove(LPointWithModifiersParam::Create({x1, y1}, 0));
        m_Services.m_Buttons &= ~1;
        knob.OnMouseUp(LMouseButtonParam::Create(1, {x1, y1}, 0, false, 0));
    }
    // The result is -1 when no look has full weight and -2 when more than one has. A single
    // selected frame yields its index.
    static int32_t SelectedLook(const LControl& control) {
        int32_t selected = -1;
        for (uint32_t i = 0; i < control.GetLookCount(); ++i)
            if (control.GetLookWeight(i) == 1.0f)
                selected = selected == -1 ? static_cast<int32_t>(i) : -2;
        return selected;
    }

    ModifierServices m_Modifiers;
};

// The cases fit a full range of N units mapping a drag of d units to d / (N − 1). With 64 frames,
// N is 128, so 127 units right gives 1 and 64 gives 64/127. With 100 frames, N is 100, so 33 gives
// 33/99 = 1/3. An explicit 11 gives 5/10 = 0.5, and N = 1 leaves no step to move.
TEST_F(Knobs, ALinearDragCoversTheFullRangeInStepsOfTheFrames) {
    const struct {
        const char* name;
        uint32_t frames;
        LStringTable::Entries params;
        int32_t modifiers;
        long dx, dy;
        double value;
    } cases[] = {
        {"64 frames: 127 units right", 64, {}, 0, 127, 0, 1.0},
        {"64 frames: 127 units up", 64, {}, 0, 0, -127, 1.0},
        {"a quarter as far with Ctrl, in steps of 1/511", 64, {}, 0x1, 127, 0, 128.0 / 511},
        {"half a range", 64, {}, 0, 64, 0, 64.0 / 127},
        {"down and left lower nothing below 0", 64, {}, 0, -50, 30, 0.0},
        {"100 frames: round(1.28) × 100 = 100 units", 100, {}, 0, 33, 0, 1.0 / 3},
        {"the multiplier alone keeps the drag linear",
         64,
         {{W(L"FINE_ADJUST_MULTIPLIER"), W(L"0.5")}},
         0x1,
         127,
         0,
         128.0 / 255},
        {"an explicit full range", 64, {{W(L"LINEAR_GESTURE_FULL_RANGE"), W(L"11")}}, 0, 5, 0, 0.5},
        {"no frames: 128 units", 0, {}, 0, 127, 0, 1.0},
        {"a full range of 1 moves nothing", 64, {{W(L"LINEAR_GESTURE_FULL_RANGE"), W(L"1")}}, 0, 127, 0, 0.0},
        {"no number for the full range and no frames: 128 units",
         0,
         {{W(L"LINEAR_GESTURE_FULL_RANGE"), W(L"abc")}},
         0,
         64,
         0,
         64.0 / 127},
        {"a negative full range moves nothing", 64, {{W(L"LINEAR_GESTURE_FULL_RANGE"), W(L"-5")}}, 0, 127, 0, 0.0},
        {"Ctrl with a multiplier as large as the range moves nothing",
         64,
         {{W(L"FINE_ADJUST_MULTIPLIER"), W(L"128")}},
         0x1,
         127,
         0,
         0.0},
    };
    // Every case builds a fresh knob. Its listeners and the knob itself are dropped at the end, so
    // nothing carries into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LKnob> knob = MakeKnob(c.frames, c.params);
        m_Modifiers.m_Modifiers = c.modifiers;
        Drag(*knob, 10, 40, 10 + c.dx, 40 + c.dy);
        // The modifiers are cleared straight after the drag, so Ctrl cannot leak into the next
        // case's knob.
        m_Modifiers.m_Modifiers = 0;
        EXPECT_NEAR(knob->GetValue(), c.value, 1e-12);
        // The cases with no step to move must also leave a finite value, not merely one near 0.
        EXPECT_TRUE(std::isfinite(knob->GetValue()));
        m_Heard->UnregisterAllNotifications();
        knob->Detach();
    }
}

TEST_F(Knobs, SuccessiveMovesAddUpAndADiagonalCountsAlongItsMainDirection) {
    RCPtr<LKnob> knob = MakeKnob(64);
    // The press is at (10, 80) in the knob's own coordinates, since the knob sits at (100, 20) in
    // the window.
    Press(1, 110, 100);
    Move(120, 100);  // +10 along x
    Move(125, 98);   // +5 - (-2) = +7
    EXPECT_NEAR(knob->GetValue(), 17.0 / 127, 1e-12);
    // Right and down with e = ex - ey > 0 and dy > dx: the down part is ignored.
    Move(127, 103);
    EXPECT_NEAR(knob->GetValue(), 19.0 / 127, 1e-12);
    Release(1, 127, 108);
}

// The cases match frame = round(value × 63). For example 3/127 × 63 ≈ 1.49 gives frame 1, 1/127
// gives 0, and 0.5 × 63 = 31.5 gives 32.
TEST_F(Knobs, TheValueSelectsOneFrame) {
    RCPtr<LKnob> knob = MakeKnob(64);
    const struct {
        double value;
        int32_t frame;
    } cases[] = {{0.5, 32}, {1.0, 63}, {0.0, 0}, {1.0 / 127, 0}, {3.0 / 127, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        knob->SetValue(c.value);
        EXPECT_EQ(SelectedLook(*knob), c.frame);
    }
    // A knob with no frames has no look to select, yet it still keeps the value it is given.
    RCPtr<LKnob> bare = MakeKnob(0);
    bare->SetValue(0.7);
    EXPECT_EQ(bare->GetLookCount(), 0u);
    EXPECT_DOUBLE_EQ(bare->GetValue(), 0.7);
}

// Angles are measured clockwise from straight up around the centre (150, 70). From 225 on to 135
// the span is 270 degrees, so up (0) gives 135/270 = 0.5, left gives 45/270 and right gives
// 225/270. Between 135 and 225 lies the dead zone: its middle (180) goes to the end and 200 goes
// to the start.
TEST_F(Knobs, ARadialGestureFollowsTheAngleAroundTheCentre) {
    const LStringTable::Entries radial{{W(L"RADIAL_GESTURE_START_ANGLE"), W(L"225")},
                                       {W(L"RADIAL_GESTURE_END_ANGLE"), W(L"135")}};
    RCPtr<LKnob> knob = MakeKnob(64, radial);
    const struct {
        const char* name;
        long x, y;
        double value;
    } cases[] = {
        {"straight up", 150, 30, 0.5},
        {"straight down: the middle of the dead zone", 150, 110, 1.0},
        {"200 degrees: past the middle", 150 - 14, 70 + 38, 0.0},
        {"left: 270 degrees", 110, 70, 45.0 / 270},
        {"right: 90 degrees", 190, 70, 225.0 / 270},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from 0.3, so a case passes only if the gesture itself moved the value.
        knob->SetValue(0.3);
        Press(1, c.x, c.y);
        Move(c.x + 1, c.y);  // the drag starts at the press point
        EXPECT_NEAR(knob->GetValue(), c.value, 0.01);
        Release(1, c.x + 1, c.y);
    }
    // A drag from the centre changes nothing at its start; moves follow the pointer.
    knob->SetValue(0.3);
    Press(1, 150, 70);
    Move(150, 30);
    EXPECT_NEAR(knob->GetValue(), 0.5, 1e-12);
    Release(1, 150, 30);
    // Angles wrap: -135 is 225 and 495 is 135.
    knob->Detach();
    RCPtr<LKnob> wrapped =
        MakeKnob(64, {{W(L"RADIAL_GESTURE_START_ANGLE"), W(L"-135")}, {W(L"RADIAL_GESTURE_END_ANGLE"), W(L"495")}});
    Press(1, 150, 30);
    Move(150, 31);
    EXPECT_NEAR(wrapped->GetValue(), 0.5, 1e-12);
    Release(1, 150, 31);
}

// SetValue during a drag returns the dragged value and leaves it in place. On release the held
// value replaces it, and a second capture notification follows.
TEST_F(Knobs, AValueSetDuringADragWaitsForTheRelease) {
    RCPtr<LKnob> knob = MakeKnob(64);
    Press(1, 110, 60);
    Move(120, 60);
    EXPECT_EQ(Heard("NID_VALUE_CHANGE_CAPTURE"), 1u);
    const double dragged = knob->GetValue();
    EXPECT_DOUBLE_EQ(knob->SetValue(0.9), dragged);
    EXPECT_DOUBLE_EQ(knob->GetValue(), dragged);
    Release(1, 120, 60);
    EXPECT_DOUBLE_EQ(knob->GetValue(), 0.9);
    EXPECT_EQ(Heard("NID_VALUE_CHANGE_CAPTURE"), 2u);
    // A value out of range stays pending and is dropped.
    Press(1, 110, 60);
    Move(111, 60);
    const double before = knob->GetValue();
    knob->SetValue(2.0);
    Release(1, 111, 60);
    EXPECT_DOUBLE_EQ(knob->GetValue(), before);
}

TEST_F(Knobs, ArrowKeysAndTheWheelStepOneUnit) {
    // The arrow keys reach the knob only while it has the focus.
    RCPtr<LKnob> knob = MakeKnob(64);
    knob->SetFocus(true);
    Key(KeyDown(0x26));
    Key(KeyDown(0x27));
    EXPECT_NEAR(knob->GetValue(), 2.0 / 127, 1e-12);
    EXPECT_EQ(Heard("NID_VALUE_CHANGE_KEY_DOWN"), 1u);
    Key(0x00270000);  // Right released
    EXPECT_EQ(Heard("NID_VALUE_CHANGE_KEY_UP"), 1u);
    Key(KeyDown(0x25));
    EXPECT_NEAR(knob->GetValue(), 1.0 / 127, 1e-12);
    EXPECT_EQ(Heard("NID_VALUE_CHANGE_KEY_DOWN"), 2u);
    // Losing the focus with a key held counts as its release.
    knob->KillFocus();
    EXPECT_EQ(Heard("NID_VALUE_CHANGE_KEY_UP"), 2u);
    // After the focus is gone, a key that is none of the arrows used above is answered with 1
    // rather than S_OK.
    EXPECT_EQ(knob->HandleKey(LKeyParam::Create(KeyDown(0x41), 0, false, true)), 1);

    knob->SetValue(0);
    EXPECT_EQ(knob->HandleMouseWheel(LMouseWheelParam::Create({0, 0}, 0, 1)), S_OK);
    EXPECT_NEAR(knob->GetValue(), 1.0 / 127, 1e-12);
    knob->HandleMouseWheel(LMouseWheelParam::Create({0, 0}, 0, 2));
    knob->HandleMouseWheel(LMouseWheelParam::Create({0, 0}, 0, 2));
    EXPECT_DOUBLE_EQ(knob->GetValue(), 0.0);
    knob->HandleMouseHWheel(LMouseWheelParam::Create({0, 0}, 0, 3));
    EXPECT_NEAR(knob->GetValue(), 1.0 / 127, 1e-12);
}

TEST_F(Knobs, FocusAndDisabledOverlaysGoOntoEveryFrame) {
    // With three frames the gap is look 3, so the two overlays are looks 4 and 5, as the bitmap
    // comparisons below index them.
    RCPtr<LKnob> knob = MakeKnob(3, {}, {BitmapLook(0xFF102030), BitmapLook(0xFF405060)});
    auto images = [&] {
        uint32_t count = 0;
        for (int32_t i = 0; i < 3; ++i)
            count += knob->GetLook(i)->GetImagePart() ? 1 : 0;
        return count;
    };
    // Without focus and while enabled, no frame carries an image part.
    EXPECT_EQ(images(), 0u);
    knob->SetFocus(true);
    EXPECT_EQ(images(), 3u);
    EXPECT_EQ(knob->GetLook(0)->GetImagePart()->GetBitmap().Get(),
              knob->GetLook(4)->GetClientPart()->GetBitmap().Get());
    knob->KillFocus();
    EXPECT_EQ(images(), 0u);
    knob->SetEnabled(false);
    EXPECT_EQ(images(), 3u);
    EXPECT_EQ(knob->GetLook(0)->GetImagePart()->GetBitmap().Get(),
              knob->GetLook(5)->GetClientPart()->GetBitmap().Get());
    knob->SetEnabled(true);
    EXPECT_EQ(images(), 0u);
}

}  // namespace
}  // namespace TS
