// The button: its fourteen looks by state, plain, toggle and radio clicks, the
// simulated click of Enter and of NID_SIMULATE_CLICK, and auto-repeat, all on the
// test clock under a real root window.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/Basic/Button.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::ColourLook;
using testing_support::Descriptor;
using W = StringT<wchar_t, char>;

// The key-down input for Enter, sent with Key() once the button holds the focus.
constexpr int32_t kEnter = KeyDown(13);

// Builds buttons straight under the root window and reads which look is shown, so each test checks
// states by look index alone.
class Buttons : public BasicControlFixture {
protected:
    // At (100, 50), 100 × 40, with fourteen looks.
    RCPtr<LButton> MakeButton(const wchar_t* name, const LStringTable::Entries& createParams = {},
                              const RectT<double>& rect = {100, 50, 100, 40}) {
        // Look i gets colour 0xFF000000 | i, so all fourteen descriptors differ and an index can
        // only come from the one selected.
        std::vector<RCPtr<LLookDescriptor>> looks;
        for (uint32_t i = 0; i < 14; ++i)
            looks.push_back(ColourLook(0xFF000000 | i));
        RCPtr<LButton> button = Build<LButton>(
            Descriptor(name, At(rect.m_X, rect.m_Y, rect.m_Width, rect.m_Height), looks), {}, createParams);
        // Heard(name) counts these two notifications from every button made here until the names
        // are cleared.
        Listen(button, {L"NID_LEFT_CLICK", L"NID_BUTTON_AUTOREPEAT"});
        return button;
    }
    // The lowest look index whose weight is exactly 1.0; -1 when no look has full weight.
    static int32_t Look(const LControl& control) {
        for (uint32_t i = 0; i < control.GetLookCount(); ++i)
            if (control.GetLookWeight(i) == 1.0f)
                return static_cast<int32_t>(i);
        return -1;
    }
};

// The steps run in order, each on the state the earlier ones left, so moving or dropping a row
// changes the looks expected after it.
TEST_F(Buttons, LooksFollowThePointerThePressTheValueAndTheFocus) {
    RCPtr<LButton> button = MakeButton(L"button");
    // Placed below the first button, so the pointer at (150, 140) is over this one only.
    RCPtr<LButton> held = MakeButton(L"held", {}, {100, 120, 100, 40});
    held->SetStayPressed(true);
    const struct {
        const char* name;
        std::function<void()> step;
        LButton* target;
        int32_t look;
    } steps[] = {
        {"normal", [] {}, button.Get(), 0},
        {"hover", [&] { Move(150, 70); }, button.Get(), 1},
        {"pressed, not moved yet: normal and focused", [&] { Press(1, 150, 70); }, button.Get(), 3},
        {"dragged 1 px: pressed", [&] { Move(151, 70); }, button.Get(), 5},
        {"dragged off: hover", [&] { Move(10, 10); }, button.Get(), 4},
        {"released outside", [&] { Release(1, 10, 10); }, button.Get(), 3},
        {"on, hover",
         [&] {
             // With the value on, the button's looks move to the higher indices (10, 11, 13
             // below).
             button->SetValue(1.0);
             Move(150, 70);
         },
         button.Get(), 11},
        {"on, pointer gone", [&] { Move(10, 10); }, button.Get(), 10},
        {"disabled on",
         [&] {
             // Disabling shows look 13 while the value is on and look 6 once it is off, whatever
             // the pointer does.
             button->SetEnabled(false);
             Move(150, 70);
         },
         button.Get(), 13},
        {"disabled off", [&] { button->SetValue(0.0); }, button.Get(), 6},
        {"enabled again, under the pointer; disabling took the focus", [&] { button->SetEnabled(true); }, button.Get(),
         1},
        {"stay pressed: dragged off keeps pressed",
         [&] {
             // The pointer is moved over the held button first, so the press lands on it and the 2
             // px drag makes it pressed before it leaves.
             Move(150, 140);
             Press(1, 150, 140);
             Move(152, 140);
             Move(10, 10);
         },
         held.Get(), 5},
        {"released", [&] { Release(1, 10, 10); }, held.Get(), 3},
    };
    // SCOPED_TRACE names the failing step, since all steps share one EXPECT line.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.step();
        EXPECT_EQ(Look(*s.target), s.look);
    }
}

// A plain button never changes its value; AUTO_VALUE_SET toggles it, and with IS_RADIO a click
// only turns it on. " TrUe " counts as true and "yes" does not.
TEST_F(Buttons, ClicksSetTheValueByKind) {
    const struct {
        const char* name;
        LStringTable::Entries params;
        std::vector<double> values;  // after each of three clicks
    } cases[] = {
        {"plain", {}, {0, 0, 0}},
        {"toggle", {{W(L"AUTO_VALUE_SET"), W(L" TrUe ")}}, {1, 0, 1}},
        {"radio", {{W(L"AUTO_VALUE_SET"), W(L"true")}, {W(L"IS_RADIO"), W(L"TRUE")}}, {1, 1, 1}},
        {"not quite true", {{W(L"AUTO_VALUE_SET"), W(L"yes")}}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LButton> button = MakeButton(L"button", c.params);
        // Names heard from earlier cases' buttons are dropped, so the count of three below belongs
        // to this case.
        m_Heard->m_Names.clear();
        for (double value : c.values) {
            Press(1, 150, 70);
            Release(1, 150, 70);
            EXPECT_EQ(button->GetValue(), value);
        }
        EXPECT_EQ(Heard("NID_LEFT_CLICK"), 3u);
        // The listener and the button go before the next case builds another button at the same
        // place.
        m_Heard->UnregisterAllNotifications();
        button->Detach();
    }
}

// Setting one radio button on turns off only the radio buttons with the same parent: a plain
// button and a radio button under another parent keep their value.
TEST_F(Buttons, ARadioButtonTurnsOnlyItsRadioSiblingsOff) {
    const LStringTable::Entries radio{{W(L"IS_RADIO"), W(L"true")}};
    RCPtr<LButton> a = MakeButton(L"a", radio, {0, 0, 10, 10});
    RCPtr<LButton> b = MakeButton(L"b", radio, {20, 0, 10, 10});
    RCPtr<LButton> plain = MakeButton(L"plain", {}, {40, 0, 10, 10});
    // A second parent, below the buttons, that holds the radio button "elsewhere".
    RCPtr<TestControl> other = Make(RCPtr<LControl>(m_Root), L"other", {{0, 100, 50, 50}});
    RCPtr<LButton> elsewhere = Build<LButton>(Descriptor(L"elsewhere", At(0, 0, 10, 10)), {}, radio, other);
    // The others are switched on first, so a's SetValue is what must turn b off.
    for (const RCPtr<LButton>& button : {b, plain, elsewhere})
        button->SetValue(1.0);
    a->SetValue(1.0);
    EXPECT_EQ(a->GetValue(), 1.0);
    EXPECT_EQ(b->GetValue(), 0.0);
    EXPECT_EQ(plain->GetValue(), 1.0) << "not a radio button";
    EXPECT_EQ(elsewhere->GetValue(), 1.0) << "another parent";
}

// The simulated press lasts between 0.14 s and 0.151 s, and a second Enter ends a running hold
// early.
TEST_F(Buttons, EnterShowsThePressedLookForTheHoldTimeThenClicks) {
    RCPtr<LButton> button = MakeButton(L"button", {{W(L"AUTO_VALUE_SET"), W(L"true")}});
    // The button needs the focus for Key() to reach it.
    button->SetFocus(true);
    Key(kEnter);
    EXPECT_EQ(Look(*button), 2) << "pressed, off";
    AtTime(0.14);
    EXPECT_EQ(Heard("NID_LEFT_CLICK"), 0u);
    AtTime(0.151);
    EXPECT_EQ(Heard("NID_LEFT_CLICK"), 1u);
    EXPECT_EQ(button->GetValue(), 1.0);
    EXPECT_EQ(Look(*button), 10) << "normal, on, focused";
    EXPECT_EQ(button->GetIdleRequestCount(), 0);

    // A second Enter within the hold time completes the first click at once.
    Key(kEnter);
    // The value turned on by the first click, so the pressed look is 9 rather than 2.
    EXPECT_EQ(Look(*button), 9) << "pressed, on";
    // Enter at 0.25 s, before the hold from 0.151 s is over, completes that click at once (count
    // 2, value toggled to 0) and starts a new hold that ends at 0.25 + 0.15 = 0.40, between 0.39
    // and 0.401.
    AtTime(0.25);
    Key(kEnter);
    EXPECT_EQ(Heard("NID_LEFT_CLICK"), 2u);
    EXPECT_EQ(button->GetValue(), 0.0);
    AtTime(0.39);
    EXPECT_EQ(Heard("NID_LEFT_CLICK"), 2u);
    AtTime(0.401);
    EXPECT_EQ(Heard("NID_LEFT_CLICK"), 3u);
    EXPECT_EQ(button->GetValue(), 1.0);
    // HandleKey reports this input, labelled Ctrl+Enter in the message, as handled.
    EXPECT_EQ(button->HandleKey(LKeyParam::Create(KeyDown(13, 0x1000000), 0, false, true)), 1) << "Ctrl+Enter";
}

// While any ancestor is disabled the simulated click is dropped and the disabled look stays; once
// the chain is enabled it clicks.
TEST_F(Buttons, TheSimulateClickNotificationNeedsAnEnabledChain) {
    RCPtr<LButton> button = MakeButton(L"button");
    // Disabling the root disables the button through its parent chain, so it shows look 6, the
    // disabled off look.
    m_Root->SetEnabled(false);
    EXPECT_EQ(Look(*button), 6);
    button->SendNotificationTo(button, L"NID_SIMULATE_CLICK", ConstRCPtr<LRefCountedObject>());
    // One second is far past the 0.15 s hold, so a click held back would have arrived by now.
    AtTime(1);
    EXPECT_EQ(Heard("NID_LEFT_CLICK"), 0u);
    EXPECT_EQ(Look(*button), 6);
    m_Root->SetEnabled(true);
    button->SendNotificationTo(button, L"NID_SIMULATE_CLICK", ConstRCPtr<LRefCountedObject>());
    // 0.2 s after the notification, more than the hold time, so the click is in.
    AtTime(1.2);
    EXPECT_EQ(Heard("NID_LEFT_CLICK"), 1u);
}

// Repeats come at the press, 0.3 s later, then every 0.1 s; leaving the button pauses the clock
// and keeps the time left.
TEST_F(Buttons, AutoRepeatRunsOnTheClockWhileThePointerIsOver) {
    RCPtr<LButton> button = MakeButton(L"button");
    button->SetAutoRepeat(true);
    Move(150, 70);
    Press(1, 150, 70);
    EXPECT_EQ(Heard("NID_BUTTON_AUTOREPEAT"), 1u) << "at the press";
    // 0.295 and 0.301 bracket the 0.3 s first delay.
    AtTime(0.295);
    EXPECT_EQ(Heard("NID_BUTTON_AUTOREPEAT"), 1u);
    AtTime(0.301);
    EXPECT_EQ(Heard("NID_BUTTON_AUTOREPEAT"), 2u) << "0.3 s after the press";
    AtTime(0.398);
    EXPECT_EQ(Heard("NID_BUTTON_AUTOREPEAT"), 2u);
    // 0.402 brings the third repeat and 0.503 the fourth, 0.1 s apart.
    AtTime(0.402);
    AtTime(0.503);
    EXPECT_EQ(Heard("NID_BUTTON_AUTOREPEAT"), 4u) << "then every 0.1 s";
    AtTime(0.55);  // 0.053 s left
    Move(10, 10);
    AtTime(5);
    EXPECT_EQ(Heard("NID_BUTTON_AUTOREPEAT"), 4u) << "paused outside";
    // Back over at 5 s, the 0.053 s left run from here: the next repeat is due at 5.053, between
    // 5.05 and 5.056.
    Move(150, 70);
    AtTime(5.05);
    EXPECT_EQ(Heard("NID_BUTTON_AUTOREPEAT"), 4u) << "the time outside does not count";
    AtTime(5.056);
    EXPECT_EQ(Heard("NID_BUTTON_AUTOREPEAT"), 5u);
    Release(1, 150, 70);
    AtTime(6);
    EXPECT_EQ(Heard("NID_BUTTON_AUTOREPEAT"), 5u) << "released";
    // After the release the button keeps no idle requests.
    EXPECT_EQ(button->GetIdleRequestCount(), 0);
}

}  // namespace
}  // namespace TS
