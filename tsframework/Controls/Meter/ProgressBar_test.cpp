// The progress bar: the overlay's width and the percentage for values at and between
// the ends, and bars whose skin leaves parts out.
#include <gtest/gtest.h>

#include "Controls/Meter/MeterFixture.h"
#include "Controls/Meter/ProgressBar.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::Descriptor;
using W = StringT<wchar_t, char>;

// Builds bars from descriptors with optional parts: a probe overlay and two labels.
class ProgressBars : public MeterFixture {
protected:
    // 100 wide at (10, 10), with the parts named.
    RCPtr<LProgressBar> MakeBar(bool overlay = true, bool labels = true) {
        // The bar is 100 wide, so the overlay's width equals the percentage before rounding.
        RCPtr<LControlDescriptor> descriptor = Descriptor(L"bar", At(10, 10, 100, 20));
        if (overlay)
            AddChild(descriptor, L"Test.Probe", L"activeOverlay", {0, 0, 100, 20});
        if (labels) {
            AddChild(descriptor, L"Framework.Label", L"timeRemainingLabel", {0, 0, 50, 20});
            AddChild(descriptor, L"Framework.Label", L"percentCompleteLabel", {50, 0, 50, 20});
        }
        return Build<LProgressBar>(descriptor);
    }
};

TEST_F(ProgressBars, TheOverlayAndThePercentageShowTheValue) {
    RCPtr<LProgressBar> bar = MakeBar();
    const RCPtr<LControl>& overlay = bar->FindChild(L"activeOverlay");
    const RCPtr<LControl>& percent = bar->FindChild(L"percentCompleteLabel");
    EXPECT_FALSE(bar->FindChild(L"timeRemainingLabel")->IsVisible());
    EXPECT_TRUE(bar->IsNotFocusable());
    EXPECT_FALSE(overlay->IsVisible());
    // Initialize set the value to 0, and so the label reads "0".
    EXPECT_EQ(percent->GetText(), W(L"0"));
    const struct {
        double value;
        bool shown;
        double width;
        const wchar_t* text;
    } cases[] = {
        {0.426, true, 43, L"43"}, {0.004, false, 0, L"0"}, {1.0, true, 100, L"100"},
        {0.0, false, 0, L"0"},    {0.005, true, 1, L"1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        bar->SetValue(c.value);
        EXPECT_EQ(overlay->IsVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(overlay->GetRect().m_Width, c.width);
        }
        EXPECT_EQ(percent->GetText(), W(c.text));
    }
}

TEST_F(ProgressBars, PartsTheSkinLeavesOutAreSkipped) {
    RCPtr<LProgressBar> noLabels = MakeBar(true, false);
    noLabels->SetValue(0.5);
    // Without labels, the overlay still takes half of 100.
    EXPECT_EQ(noLabels->FindChild(L"activeOverlay")->GetRect().m_Width, 50);
    noLabels->Detach();
    RCPtr<LProgressBar> bare = MakeBar(false, false);
    // With no parts at all, ShowProgress still succeeds, and the value is still stored.
    EXPECT_EQ(bare->ShowProgress(0.7), S_OK);
    bare->SetValue(0.3);
    EXPECT_DOUBLE_EQ(bare->GetValue(), 0.3);
}

}  // namespace
}  // namespace TS
