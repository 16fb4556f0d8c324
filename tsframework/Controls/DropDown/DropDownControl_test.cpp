// The drop-down base: which presses open and close the part, and the focus leaving.
#include <gtest/gtest.h>

#include <functional>

#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/DropDown/DropDownControl.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::ColourLook;
using testing_support::Descriptor;

// Its part is the child "part", shown with the focus.
class PartDropDown : public LDropDownControl {
public:
    using LDropDownControl::LDropDownControl;

    // Open means the part exists and is visible; a missing part counts as closed.
    bool IsDropDownOpen() const override {
        const RCPtr<LControl>& part = FindChild(L"part");
        return part && part->IsVisible();
    }
    // Showing the part also gives it the focus. That makes the next press on the box take the
    // focus back, which is the close path that SetFocus detects.
    TSRESULT ShowDropDown(bool show) override {
        const RCPtr<LControl>& part = FindChild(L"part");
        if (!part)
            return E_FAIL;
        part->SetVisible(show);
        if (show)
            part->SetFocus(true);
        return S_OK;
    }
};

class DropDowns : public BasicControlFixture {
protected:
    void SetUp() override {
        BasicControlFixture::SetUp();
        m_Box = Build<PartDropDown>(Descriptor(L"box", At(10, 10, 100, 20), {ColourLook(0xFF101010)}));
        // The part starts hidden, so the box starts closed.
        Make(m_Box, L"part", {{0, 20, 100, 50}, 0xFF00FF00, 0, false})->SetVisible(false);
        // A second focusable control outside the box, to take the focus away by click and by
        // program.
        m_Other = Make(m_Root, L"other", {{200, 10, 50, 20}, 0xFF0000FF});
    }
    void TearDown() override {
        // The fixture's references are dropped before the base fixture tears down the root.
        m_Box = RCPtr<PartDropDown>();
        m_Other = RCPtr<TestControl>();
        BasicControlFixture::TearDown();
    }
    void Click(long x, long y) {
        Press(1, x, y);
        Release(1, x, y);
    }

    RCPtr<PartDropDown> m_Box;
    RCPtr<TestControl> m_Other;
};

// The second click closes because the focus returns from the part and the press is then skipped.
// The third click opens again because that focus change found the part closed and cleared
// m_ClosedByFocus.
TEST_F(DropDowns, APressOpensAPressThatTakesTheFocusBackClosesAndFocusLeavingCloses) {
    const struct {
        const char* name;
        std::function<void()> step;
        bool open;
    } steps[] = {
        {"press on the closed box opens", [&] { Click(20, 15); }, true},
        {"press on the box while the part holds the focus closes", [&] { Click(20, 15); }, false},
        {"the next press opens again", [&] { Click(30, 15); }, true},
        {"a press on the open part keeps it open", [&] { Click(20, 50); }, true},
        {"the focus going elsewhere closes", [&] { Click(210, 15); }, false},
        {"a press on the box, unfocused and closed, opens", [&] { Click(20, 15); }, true},
        {"focus moved by program closes", [&] { m_Other->SetFocus(true); }, false},
    };
    // The steps run in order on one box, each starting from the state the previous step left, so
    // one failure can cascade into the steps after it.
    for (const auto& step : steps) {
        step.step();
        EXPECT_EQ(m_Box->IsDropDownOpen(), step.open) << step.name;
    }
}

}  // namespace
}  // namespace TS
