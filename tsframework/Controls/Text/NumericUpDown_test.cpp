// The numeric up-down: typed text becomes the clamped value, the filter follows the
// range and decimals, the keys and buttons step, and a skin without its parts fails.
#include <gtest/gtest.h>

#include <string>

#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/Text/NumericUpDown.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::Descriptor;
using W = StringT<wchar_t, char>;

// Key code words as the text box and the up-down compare them; kShiftUp is the Up code with the
// Shift pattern, which the up-down does not step on.
constexpr int32_t kEnter = 0x200D0000;
constexpr int32_t kUp = 0x20260000;
constexpr int32_t kShiftUp = 0x22260000;
constexpr int32_t kDown = 0x20280000;

class UpDowns : public BasicControlFixture {
protected:
    // The up-down with the parts named; children are initialised before their parent.
    RCPtr<LNumericUpDown> MakeUpDown(std::initializer_list<const wchar_t*> parts = {L"textBox", L"buttonUp",
                                                                                    L"buttonDown"},
                                     TSRESULT* initialized = nullptr) {
        // The up-down sits at (10,10) and is 120 by 20; its children are laid side by side, each
        // 40 wide, from x 0.
        const RCPtr<LControlDescriptor> descriptor = Descriptor(L"upDown", At(10, 10, 120, 20));
        RCPtr<LNumericUpDown> upDown(new LNumericUpDown(RCPtr<LControl>(m_Root), descriptor->m_Name));
        upDown->ApplyDescriptor(descriptor);
        double x = 0;
        for (const wchar_t* part : parts) {
            const RCPtr<LControlDescriptor> child = Descriptor(part, At(x, 0, 40, 20));
            RCPtr<LControl> control;
            // A "button" prefix makes an LButton, and any other name makes a plain LControl named
            // from the seventh character on, so "plain-textBox" yields a control called "textBox"
            // of the wrong class.
            if (W(part) == W(L"textBox"))
                control = RCPtr<LControl>(new LTextBox(RCPtr<LControl>(upDown), child->m_Name));
            else if (W(part).Find(W(L"button")) == 0)
                control = RCPtr<LControl>(new LButton(RCPtr<LControl>(upDown), child->m_Name));
            else
                control = RCPtr<LControl>(new LControl(RCPtr<LControl>(upDown), W(part).MidFrom(6)));
            control->ApplyDescriptor(child);
            // Each child runs Initialize, PostInitialize and SetInitialized before the parent's
            // Initialize looks for it.
            control->Initialize();
            control->PostInitialize();
            control->SetInitialized();
            x += 40;
        }
        // The parent's result is reported, but PostInitialize and SetInitialized run even on
        // failure, so the failure cases can still use the control afterwards.
        const TSRESULT result = upDown->Initialize();
        if (initialized != nullptr)
            *initialized = result;
        upDown->PostInitialize();
        upDown->SetInitialized();
        return upDown;
    }
    // Replaces the text box's text by typing, then presses Enter through the root window.
    void Enter(const RCPtr<LNumericUpDown>& upDown, const wchar_t* typed) {
        const RCPtr<LTextBox>& box = upDown->GetTextBox();
        // Focus comes first so the keys reach the box; select-all plus Delete empties it before
        // typing.
        box->SetFocus(true);
        box->SelectRange(0, -1);
        box->HandleKey(LKeyParam::Create(0x202E0000, 0, false, true));  // Delete
        for (const wchar_t* c = typed; *c != 0; ++c)
            Key(*c);
        // Enter runs the box's validation, which the up-down's OnValidating handles.
        Key(kEnter);
    }
    static std::string Text(const RCPtr<LNumericUpDown>& upDown) {
        return upDown->GetTextBox()->GetText().ToUtf8().GetData();
    }
};

// 150 clamps to 100; in "4a2" the digit-only filter drops the letter, leaving 42; empty text reads
// as 0. Validation may be heard more than once per Enter, because the value change reformats the
// box and validates it again, yet the value changes once.
TEST_F(UpDowns, TypedTextBecomesTheClampedFormattedValue) {
    RCPtr<LNumericUpDown> upDown = MakeUpDown();
    ASSERT_EQ(upDown->SetValueRange(0, 100, 0), S_OK);
    EXPECT_EQ(Text(upDown), "0");
    Listen(RCPtr<LControl>(upDown), {L"NID_TEXTBOX_VALIDATED", L"NID_VALUE_CHANGE"});

    Enter(upDown, L"150");
    EXPECT_EQ(upDown->GetCurrentValue(), 100);
    EXPECT_EQ(Text(upDown), "100");
    EXPECT_GE(Heard("NID_TEXTBOX_VALIDATED"), 1u);
    EXPECT_EQ(Heard("NID_VALUE_CHANGE"), 1u);

    Enter(upDown, L"4a2");  // the letter is filtered out
    EXPECT_EQ(upDown->GetCurrentValue(), 42);
    EXPECT_EQ(Text(upDown), "42");

    Enter(upDown, L"");  // nothing reads as 0
    EXPECT_EQ(upDown->GetCurrentValue(), 0);
    EXPECT_EQ(Text(upDown), "0");
}

// With the value at 7 in 0..100, "007" matches it within tolerance and, being strictly inside the
// range, keeps its leading zeros; at 100 and at 0 the same match is reformatted. The normalised
// value is untouched in each case.
TEST_F(UpDowns, TheCurrentValueTypedWithLeadingZerosStaysAsTypedInsideTheRange) {
    const struct {
        const char* name;
        double normalized;
        const wchar_t* typed;
        const char* text;
    } cases[] = {
        {"inside", 0.07, L"007", "007"},
        {"at the maximum", 1.0, L"0100", "100"},
        {"at the minimum", 0.0, L"00", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LNumericUpDown> upDown = MakeUpDown();
        upDown->SetValueRange(0, 100, 0);
        upDown->SetValue(c.normalized);
        Enter(upDown, c.typed);
        EXPECT_EQ(Text(upDown), c.text);
        EXPECT_EQ(upDown->GetValue(), c.normalized);
        upDown->Detach();
    }
}

// A minimum below zero adds "-" to the filter, so "-5" becomes -5; from 0 the minus is filtered
// out and the text reads as 5.
TEST_F(UpDowns, TheFilterFollowsTheRangeAndTheDecimals) {
    const struct {
        const char* name;
        double minimum;
        const char* filter;
    } cases[] = {
        {"below 0", -10, "0123456789-"},
        {"from 0", 0, "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LNumericUpDown> upDown = MakeUpDown();
        upDown->SetValueRange(c.minimum, 10, 0);
        EXPECT_STREQ(upDown->GetTextBox()->GetCharacterFilter().ToUtf8().GetData(), c.filter);
        EXPECT_TRUE(upDown->GetTextBox()->GetFilterAllows());
        Enter(upDown, L"-5");
        EXPECT_EQ(upDown->GetCurrentValue(), c.minimum < 0 ? -5 : 5);
        upDown->Detach();
    }
}

// Up with focus in the box reaches HandleChildKey and becomes a simulated click on buttonUp; the
// value moves only after the press, between 1.1 and 1.16 here.
TEST_F(UpDowns, UpAndDownStepThroughTheButtonsAndOtherKeysStop) {
    RCPtr<LNumericUpDown> upDown = MakeUpDown();
    upDown->SetValueRange(0, 2, 0);
    upDown->GetTextBox()->SetFocus(true);
    AtTime(1);
    Key(kUp);
    AtTime(1.1);
    EXPECT_EQ(upDown->GetCurrentValue(), 0);  // the button's press shows first
    AtTime(1.16);
    EXPECT_EQ(upDown->GetCurrentValue(), 1);
    EXPECT_EQ(Text(upDown), "1");
    Key(kShiftUp);  // no step key, and dropped
    AtTime(1.5);
    EXPECT_EQ(upDown->GetCurrentValue(), 1);
    // HandleChildKey returns 0 for every child key, so nothing reaches the fixture's global key
    // list.
    EXPECT_TRUE(m_Controls.m_GlobalKeys.empty());
    Key(kDown);
    AtTime(1.7);
    EXPECT_EQ(upDown->GetCurrentValue(), 0);

    // Repeats stop at the ends.
    for (int i = 0; i < 4; ++i)
        upDown->GetButtonUp()->RaiseNotification(L"NID_BUTTON_AUTOREPEAT", ConstRCPtr<LRefCountedObject>());
    // Four steps up from 0 in 0..2 end at 2, and three steps down end at 0: the range ends hold
    // the value.
    EXPECT_EQ(upDown->GetCurrentValue(), 2);
    EXPECT_EQ(Text(upDown), "2");
    for (int i = 0; i < 3; ++i)
        upDown->GetButtonDown()->RaiseNotification(L"NID_BUTTON_AUTOREPEAT", ConstRCPtr<LRefCountedObject>());
    EXPECT_EQ(upDown->GetCurrentValue(), 0);
}

// 50 in 0..100 is normalised 0.5; the new range 0..10 keeps 0.5 and shows 5. The two rejected
// ranges return the base's E_INVALIDARG and leave the text as it was.
TEST_F(UpDowns, ANewRangeReformatsWithoutMovingTheNormalisedValue) {
    RCPtr<LNumericUpDown> upDown = MakeUpDown();
    upDown->SetValueRange(0, 100, 0);
    upDown->SetText(W(L"50"));
    EXPECT_EQ(Text(upDown), "50");
    EXPECT_EQ(upDown->SetValueRange(0, 10, 0), S_OK);
    EXPECT_EQ(upDown->GetValue(), 0.5);
    EXPECT_EQ(Text(upDown), "5");
    EXPECT_EQ(upDown->SetValueRange(0, 10, 1), E_INVALIDARG);
    EXPECT_EQ(upDown->SetValueRange(1, 10, 2), E_INVALIDARG);
    EXPECT_EQ(Text(upDown), "5");
}

// Each case lacks one part or has one of the wrong class; Initialize must return E_FAIL, and the
// calls that follow must cope with the null parts.
TEST_F(UpDowns, ASkinWithoutThePartsFailsToInitialise) {
    const struct {
        const char* name;
        std::initializer_list<const wchar_t*> parts;
    } cases[] = {
        {"no text box", {L"buttonUp", L"buttonDown"}},
        {"no up button", {L"textBox", L"buttonDown"}},
        {"no down button", {L"textBox", L"buttonUp"}},
        {"a text box of another class", {L"plain-textBox", L"buttonUp", L"buttonDown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSRESULT result = S_OK;
        RCPtr<LNumericUpDown> upDown = MakeUpDown(c.parts, &result);
        EXPECT_EQ(result, E_FAIL);
        // Nothing uses a missing part afterwards.
        upDown->SetValueRange(0, 10, 0);
        upDown->SetValue(0.5);
        upDown->HandleChildKey(LKeyParam::Create(kUp, 0, false, true));
        upDown->Detach();
    }
}

}  // namespace
}  // namespace TS
