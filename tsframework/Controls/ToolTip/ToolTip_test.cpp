// The tool tip on the test clock: its delays, the quick re-show after a hide, its
// place at the pointer and its width limit.
#include <gtest/gtest.h>

#include "ControlBase/ControlFactory.h"
#include "ControlBase/fake/FakeDocuments.h"
#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/ToolTip/ToolTip.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::ColourLook;
using testing_support::Descriptor;
using W = StringT<wchar_t, char>;

// Each test gets an owner control in the root, and it is the parent of every tip made here.
class ToolTips : public BasicControlFixture {
protected:
    void SetUp() override {
        BasicControlFixture::SetUp();
        m_Owner = Make(RCPtr<LControl>(m_Root), L"owner", {{50, 50, 100, 30}, 0xFF00FF00});
    }
    void TearDown() override {
        m_Owner = RCPtr<TestControl>();
        BasicControlFixture::TearDown();
    }

    // A tip 60 × 20, or as wide as its text.
    RCPtr<LToolTip> MakeTip(const wchar_t* text, bool sizedByText = false) {
        TextProperties properties;
        properties.m_RightRel = 1;
        properties.m_BottomRel = 1;
        // Built as a child of the owner at 0,0 with size 60 × 20, unless the layout below lets the
        // text set the width.
        RCPtr<LToolTip> tip = Build<LToolTip>(Descriptor(L"toolTip",
                                                         At(0, 0, 60, 20,
                                                            [sizedByText](LLayoutDescriptor& layout) {
                                                                if (sizedByText) {
                                                                    layout.m_XSizeAbs = 1;
                                                                    layout.m_TextOverflowXType = TextOverflowExpand;
                                                                }
                                                            }),
                                                         {ColourLook(0xFFFFFFE0, 0, &properties)}),
                                              {}, {}, RCPtr<LControl>(m_Owner));
        tip->SetText(W(text));
        return tip;
    }
    bool Shown(const RCPtr<LToolTip>& tip) const { return tip->IsVisible(false); }

    RCPtr<TestControl> m_Owner;
};

// The clock is given in seconds and tip times are in milliseconds: the tip shows once more than
// 500 ms pass and hides once more than 5000 ms pass after showing.
TEST_F(ToolTips, ATipShowsAfterHalfASecondAndGoesAfterFive) {
    AtTime(100);
    RCPtr<LToolTip> tip = MakeTip(L"Help");
    EXPECT_FALSE(Shown(tip));
    tip->Show();
    EXPECT_EQ(tip->GetState(), 1);
    // Exactly 500 ms is not enough, because the delay test is strict.
    AtTime(100.5);
    EXPECT_FALSE(Shown(tip));
    AtTime(100.501);
    EXPECT_TRUE(Shown(tip));
    EXPECT_EQ(tip->GetState(), 2);
    // The tip showed at 100.501, so exactly 5000 ms later it still stays.
    AtTime(105.501);
    EXPECT_TRUE(Shown(tip));
    AtTime(105.502);
    EXPECT_EQ(tip->GetState(), 0);
    // The hide time is the clock at the idle tick that hid the tip, in milliseconds.
    EXPECT_EQ(LToolTip::GetLastHideTime(), 105502u);
    // Removal from the owner is deferred, so it is checked at a later time.
    AtTime(105.6);
    EXPECT_LT(m_Owner->IndexOfChild(tip.Get(), OrderRaw), 0);  // gone from its owner
    // Hide released the idle request that Show took.
    EXPECT_EQ(tip->GetIdleRequestCount(), 0);
}

TEST_F(ToolTips, ANextTipShowsAtOnceOnlyWithinFiftyMillisecondsOfAHide) {
    AtTime(200);
    RCPtr<LToolTip> first = MakeTip(L"First");
    first->Show();
    AtTime(200.6);
    ASSERT_TRUE(Shown(first));
    first->Hide();
    EXPECT_EQ(LToolTip::GetLastHideTime(), 200600u);

    // This is 49 ms after the hide, inside the 50 ms window.
    AtTime(200.649);
    RCPtr<LToolTip> second = MakeTip(L"Second");
    second->Show();
    EXPECT_EQ(second->GetState(), 2);
    EXPECT_TRUE(Shown(second));
    second->Hide();

    // The second tip hid at 200649, so this Show comes exactly 50 ms later and must wait.
    AtTime(200.699);
    RCPtr<LToolTip> third = MakeTip(L"Third");
    third->Show();
    EXPECT_EQ(third->GetState(), 1);
    EXPECT_FALSE(Shown(third));

    // A tip that never showed leaves the last hide time alone.
    third->Hide();
    EXPECT_EQ(LToolTip::GetLastHideTime(), 200649u);
}

TEST_F(ToolTips, ATipSitsBelowThePointerInsideTheWindow) {
    const struct {
        const char* name;
        PointT<long> pointer;
        PointT<double> at;
    } cases[] = {
        {"20 below the pointer", {100, 50}, {100, 70}},
        {"pushed left and up at the corner", {390, 195}, {340, 180}},
        {"never above or left of the window", {-30, -40}, {0, 0}},
    };
    // Tips are ten seconds apart, so each one waits out the delay instead of showing at once after
    // the last hide; the 0.6 s step then shows it.
    double time = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake root window reports this pointer position to PlaceAtPointer.
        m_Services.m_CursorPos = c.pointer;
        AtTime(time);
        RCPtr<LToolTip> tip = MakeTip(L"Tip");
        tip->Show();
        AtTime(time + 0.6);
        ASSERT_TRUE(Shown(tip));
        // The expectations imply a 400 × 200 client: the corner case is pushed to 400−60 and
        // 200−20, and the off-window pointer clamps to 0.
        const PointT<double> at = tip->GetPositionInRootWindow();
        EXPECT_EQ(at.m_X, c.at.m_X);
        EXPECT_EQ(at.m_Y, c.at.m_Y);
        tip->Hide();
        time += 10;
    }
}

TEST_F(ToolTips, ALongTipIsNoWiderThanTheWindowLessEight) {
    AtTime(400);
    RCPtr<LToolTip> shortTip = MakeTip(L"Short", true);
    shortTip->Show();
    // The expectation implies 10 units for each of the five characters.
    EXPECT_EQ(shortTip->GetRect().m_Width, 50);
    shortTip->Hide();
    RCPtr<LToolTip> tip = MakeTip(std::wstring(100, L'x').c_str(), true);
    tip->Show();
    // 1000 units of text, capped at the client width less 8.
    EXPECT_EQ(tip->GetRect().m_Width, 392);
    // ReadCreateParams makes every tip not focusable.
    EXPECT_TRUE(tip->IsNotFocusable());
}

// The control base shows a control's tip through the skin's "toolTip".
class SkinnedToolTips : public ToolTips {
protected:
    // The skin maps the sub-control name toolTip to the class that is registered with the factory
    // below.
    void SetUp() override {
        ClearDocuments();
        SetDocument(W(L"::APP_SKINS"),
                    "<Tessel_Skin_Definitions><Skins><Skin Name=\"Default\">"
                    "<SubControl Class=\"Framework.ToolTip\" Name=\"toolTip\"/>"
                    "</Skin></Skins></Tessel_Skin_Definitions>");
        SetDocument(W(L"::APP_STRINGS"), StringTableDocument(L"|Test", {}));
        SetDocument(W(L"::FRAMEWORK_STRINGS"), StringTableDocument(L"Framework", {}));
        m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"Test")));
        m_Factory->LoadResources(W(L"::"), 9);
        m_Factory->RegisterControlCreateFunction(W(L"Framework.ToolTip"), &CreateControlOfClass<LToolTip>);
        ToolTips::SetUp();
        LControlFactory::SetApplicationFactory(m_Factory.Get());
    }
    void TearDown() override {
        // Cleared before the base tear-down, in reverse of the set-up order.
        LControlFactory::SetApplicationFactory(nullptr);
        ToolTips::TearDown();
        m_Factory = RCPtr<LControlFactory>();
    }

    RCPtr<LControlFactory> m_Factory;
};

TEST_F(SkinnedToolTips, AControlsTipShowsThroughTheSkinAndHides) {
    RCPtr<TestControl> owner =
        Make(RCPtr<LControl>(m_Root), L"helped", {{200, 100, 50, 20}, 0xFF00FF00, 0, true, 0, L"Help"});
    AtTime(500);
    owner->ShowToolTip(true);
    // The control base adds the tip as a child named after the skin's sub-control.
    RCPtr<LToolTip> tip(dynamic_cast<LToolTip*>(owner->FindChild(W(L"toolTip")).Get()));
    ASSERT_TRUE(tip);
    EXPECT_TRUE(tip->GetText() == W(L"Help"));
    EXPECT_FALSE(Shown(tip));
    AtTime(500.501);
    EXPECT_TRUE(Shown(tip));
    // Hiding through the owner resets the tip's state at once, while its removal waits until a
    // later time.
    owner->ShowToolTip(false);
    EXPECT_EQ(tip->GetState(), 0);
    AtTime(500.6);
    EXPECT_FALSE(owner->FindChild(W(L"toolTip")));
}

}  // namespace
}  // namespace TS
