// The combo slider: one value shared by box and slider, the number shown, the
// panel kept inside the window, the looks, and boxes whose skin lacks parts.
#include <gtest/gtest.h>

#include <functional>

#include "ControlBase/Panel.h"
#include "Controls/DropDown/ComboSlider.h"
#include "Controls/DropDown/DropDownFixture.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using W = StringT<wchar_t, char>;

class ComboSliders : public DropDownFixture {
protected:
    // A 60 × 20 box at (x, 10) with a panel at x 0 below it, panelWidth wide, holding
    // a part "slider" of the class given (none for null): a slider's track runs from 0
    // to 100 at y 5. Without panel the box has neither.
    RCPtr<LComboSlider> MakeBox(double x, double panelWidth = 150, bool panel = true,
                                const wchar_t* sliderClass = L"Framework.Slider") {
        std::vector<RCPtr<LControlDescriptor>> sliders;
        if (sliderClass != nullptr)
            sliders.push_back(Node(sliderClass, L"slider", At(0, 0, 130, 30), Looks(3, 0xFF00FF00),
                                   {Node(L"Framework.Button", L"thumbStart", At(0, 5, 20, 20), Looks(1, 0xFFFF0000)),
                                    Node(L"Framework.Label", L"thumbEnd", At(100, 5, 20, 20), Looks(1))}));
        std::vector<RCPtr<LControlDescriptor>> children;
        if (panel)
            children.push_back(Node(L"Framework.ComboSlider.DropDownPanel", L"dropDownPanel",
                                    At(0, 20, panelWidth, 30, [](LLayoutDescriptor& l) { l.m_ClipToParent = false; }),
                                    Looks(1, 0xFF0000FF), sliders));
        RCPtr<LControl> made;
        m_App->GetControlFactory()->CreateControl(
            made, Node(L"Framework.ComboSlider", L"combo", At(x, 10, 60, 20), Looks(7), children),
            RCPtr<LControl>(m_Root));
        RCPtr<LComboSlider> box(dynamic_cast<LComboSlider*>(made.Get()));
        box->SetValueRange(0, 100, 0);
        Listen(box, {L"NID_VALUE_CHANGE"});
        return box;
    }
    static RCPtr<LControl> SliderOf(const LComboSlider& box) { return box.GetDropDownPanel()->FindChild(L"slider"); }
};

TEST_F(ComboSliders, BoxAndSliderShareTheValueAndTheBoxShowsTheWholeNumberOnce) {
    RCPtr<LComboSlider> box = MakeBox(10);
    box->SetValue(0.25);
    EXPECT_DOUBLE_EQ(SliderOf(*box)->GetValue(), 0.25);
    EXPECT_EQ(box->GetText(), W(L"25"));
    EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 1u);
    box->SetValue(0.25);
    EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 1u);

    // The user drags the thumb from a quarter (x 25 of the track, 35 in the window) to the middle.
    Click(20, 15);
    ASSERT_TRUE(box->IsDropDownOpen());
    Point(45, 45);
    Press(1, 45, 45);
    Point(70, 45);
    Release(1, 70, 45);
    EXPECT_DOUBLE_EQ(box->GetValue(), 0.5);
    EXPECT_EQ(box->GetText(), W(L"50"));
    EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 2u);
}

TEST_F(ComboSliders, ThePanelOpensAtItsSkinPositionPushedLeftToStayInsideTheWindow) {
    const struct {
        double boxX;
        double panelWidth;
        double panelLeft;  // in the window
    } cases[] = {
        {10, 150, 10},    // fits: the skin's position
        {300, 150, 250},  // right edge on the window's
        {300, 500, 0},    // wider than the window: at its left edge
    };
    for (const auto& c : cases) {
        RCPtr<LComboSlider> box = MakeBox(c.boxX, c.panelWidth);
        ASSERT_EQ(box->ShowDropDown(true), S_OK);
        EXPECT_TRUE(box->IsDropDownOpen());
        EXPECT_DOUBLE_EQ(box->GetDropDownPanel()->GetPositionInRootWindow().m_X, c.panelLeft) << c.boxX;
        box->ShowDropDown(false);
        box->Detach();
    }
}

TEST_F(ComboSliders, LooksFollowTheDropDownThePointerTheFocusAndTheEnabledState) {
    RCPtr<LComboSlider> box = MakeBox(10);
    const struct {
        const char* name;
        std::function<void()> step;
        int32_t look;
    } steps[] = {
        {"normal", [] {}, 0},
        {"pointer over", [&] { Move(20, 15); }, 2},
        {"pressed: open, pointer over", [&] { Press(1, 20, 15); }, 5},
        {"released", [&] { Release(1, 20, 15); }, 5},
        {"pointer gone: open", [&] { Move(300, 150); }, 4},
        {"pressed again: closed, focused",
         [&] {
             Move(20, 15);
             Click(20, 15);
             Move(300, 150);
         },
         1},
        {"pointer over, focused", [&] { Move(20, 15); }, 3},
        {"disabled", [&] { box->SetEnabled(false); }, 6},
    };
    for (const auto& step : steps) {
        step.step();
        EXPECT_EQ(Look(*box), step.look) << step.name;
    }
}

TEST_F(ComboSliders, ABoxWithoutSliderOrPanelSkipsWhatNeedsThem) {
    RCPtr<LComboSlider> noSlider = MakeBox(10, 150, true, nullptr);
    noSlider->SetValue(0.75);
    EXPECT_EQ(noSlider->GetText(), W(L"75"));
    EXPECT_EQ(noSlider->ShowDropDown(true), S_OK);
    noSlider->Detach();

    RCPtr<LComboSlider> notASlider = MakeBox(10, 150, true, L"Framework.Label");
    notASlider->SetValue(0.25);
    const RCPtr<LControl> label = notASlider->GetDropDownPanel()->FindChild(L"slider");
    EXPECT_EQ(label->GetValue(), 0.0) << "a part that is no slider is left alone";
    label->SetValue(0.9);
    EXPECT_EQ(notASlider->GetValue(), 0.25) << "nor followed";

    RCPtr<LComboSlider> noPanel = MakeBox(100, 150, false, nullptr);
    noPanel->SetValue(0.5);
    EXPECT_EQ(noPanel->GetText(), W(L"50"));
    EXPECT_EQ(noPanel->ShowDropDown(true), E_FAIL);
    Click(110, 15);
    EXPECT_FALSE(noPanel->IsDropDownOpen());
}

}  // namespace
}  // namespace TS
