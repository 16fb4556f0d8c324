// The sample-rate panel with its rate buttons and its combo box, over the shipped
// skin: which buttons a rate list enables, the box naming a rate the buttons lack,
// what it reports, and what it refuses.
#include "UI/Common/SampleRatePanel.h"

#include "Controls/DropDown/ComboBox.h"
#include "UI/Common/ViewsFixture.h"

namespace TS {
namespace views {
namespace {

// Builds the shipped skin, optionally with rate buttons added, and keeps the sample-rate panel as
// m_Rates.
class SampleRateTest : public ViewsTest {
protected:
    // The shipped skin with rate buttons in the sample-rate panel, all but the one named.
    void BuildWithButtons(const char* without = "") {
        std::string skin = ShippedSkin();
        // The buttons are placed beside the rate label, so the label must exist in the skin.
        const size_t label = skin.find("Name=\"labelSampleRate\"");
        ASSERT_NE(label, std::string::npos);
        std::string buttons;
        for (const wchar_t* name : LSampleRatePanel::kRateButtonNames) {
            // The default empty name matches no button, so all eight are added.
            if (Utf8(W(name)) != without)
                buttons += "<SubControl Class=\"Framework.Button\" Name=\"" + Utf8(W(name)) +
                           "\" XSizeAbs=\"10\" YSizeAbs=\"10\"/>";
        }
        // The buttons are inserted before the start of the label's own SubControl element, so they
        // share the label's parent panel.
        skin.insert(skin.rfind("<SubControl", label), buttons);
        Build(skin);
        m_Rates = m_Panel->GetSampleRatePanel();
    }
    RCPtr<LButton> Button(double rate) const {
        // The control name is "button" plus the integer rate; for example, 88200 gives
        // "button88200".
        return RCPtr<LButton>(dynamic_cast<LButton*>(Find(W(L"button") + IntegerToString(int(rate), 0)).Get()));
    }
    RCPtr<LControl> Find(const W& name) const { return FindBelow(m_Main, name); }
    using ViewsTest::Find;

    RCPtr<LSampleRatePanel> m_Rates;
};

TEST_F(SampleRateTest, RateListsEnableTheButtonsOfTheirRates) {
    const struct {
        const char* m_What;
        const char* m_Without;
        std::vector<double> m_List;
        int32_t m_Position;
        bool m_Locked;
        std::vector<double> m_Enabled;
        double m_On;
        size_t m_Boxes;
    } cases[] = {
        {"a rate no button has is skipped", "", {44100, 48000, 32000}, 0, false, {44100, 48000}, 44100, 0},
        {"locked: only the current one", "", {44100, 48000, 96000}, 1, true, {48000}, 48000, 0},
        {"a button the skin lacks", "button48000", {44100, 48000, 32000}, 0, false, {44100}, 44100, 1},
    };
    for (const auto& c : cases) {
        // Each case rebuilds from scratch, so the message-box count below covers only that case.
        TearDown();
        SetUp();
        BuildWithButtons(c.m_Without);
        EXPECT_TRUE(m_Rates->HasRateButtons());
        // Even a list containing a rate with no button is accepted with S_OK.
        EXPECT_EQ(m_Rates->SetAvailableRates(c.m_List, c.m_Position, c.m_Locked), S_OK) << c.m_What;
        for (double rate : LSampleRatePanel::kRateButtonRates) {
            const RCPtr<LButton> button = Button(rate);
            // A button the skin lacks cannot be checked and is skipped.
            if (!button)
                continue;
            const bool enabled = std::find(c.m_Enabled.begin(), c.m_Enabled.end(), rate) != c.m_Enabled.end();
            EXPECT_EQ(button->IsEnabled(false), enabled) << c.m_What << ": " << rate;
            EXPECT_EQ(button->IsOn(), rate == c.m_On) << c.m_What << ": " << rate;
            EXPECT_TRUE(button->IsRadio());
        }
        // Only the case whose skin lacks button48000 shows a box, because 48000 is listed and has
        // a table entry but no control.
        EXPECT_EQ(s_MessageBoxes.size(), c.m_Boxes) << c.m_What;
    }
    // SetUp cleared the records for each case, so the one box left is the last case's.
    ASSERT_EQ(s_MessageBoxes.size(), 1u);
    EXPECT_EQ(s_MessageBoxes[0].m_Caption, L"Vantor DJ Selkie Control Panel Error");
    // The two string segments are joined by spaces around the rate, which is written with six
    // decimals.
    EXPECT_EQ(s_MessageBoxes[0].m_Text,
              L"The Sample Rate 48000.000000 is not supported by this control panel, but the driver reports that it "
              L"is available.  Please download and install the latest driver package for your device.");
    // This is the style that ShowRateNotSupported passes as kIconError.
    EXPECT_EQ(s_MessageBoxes[0].m_Style, 16u);
}

TEST_F(SampleRateTest, AButtonClickReportsItsRateOnceAndChangesNothing) {
    BuildWithButtons();
    m_Rates->SetAvailableRates({44100, 48000, 88200}, 0, false);
    m_Main->m_Reports.clear();
    // A click is simulated by raising the button's own left-click notification.
    Button(88200)->RaiseNotification(L"NID_LEFT_CLICK", ConstRCPtr<LRefCountedObject>());
    ASSERT_EQ(m_Main->m_Reports.size(), 1u);
    // The panel's NID_SAMPLE_RATE_CHANGE reaches the host as identifier 5, which TakeReports
    // expects to carry a double.
    EXPECT_EQ(m_Main->m_Reports[0].m_Id, 5);
    EXPECT_EQ(m_Main->m_Reports[0].m_Value, 88200.0);
    EXPECT_EQ(m_Rates->GetCurrentPosition(), 0);
    EXPECT_EQ(m_Rates->GetCurrentRate(), 44100.0);
    // The clicked rate is only reported; the radio stays on the current entry.
    EXPECT_TRUE(Button(44100)->IsOn()) << "the display follows only the device";
}

TEST_F(SampleRateTest, TheSameListAgainChangesNothingAndBadListsAreRefused) {
    Build();
    m_Rates = m_Panel->GetSampleRatePanel();
    EXPECT_EQ(m_Rates->SetAvailableRates({44100, 48000}, 1, false), S_OK);
    const size_t reports = m_Main->m_Reports.size();
    // An identical list and position returns S_FALSE and raises no new report.
    EXPECT_EQ(m_Rates->SetAvailableRates({44100, 48000}, 1, false), S_FALSE);
    EXPECT_EQ(m_Main->m_Reports.size(), reports);
    EXPECT_EQ(m_Rates->SetAvailableRates({}, 0, false), E_INVALIDARG);
    // Position 1 is outside a one-element list.
    EXPECT_EQ(m_Rates->SetAvailableRates({44100}, 1, false), E_INVALIDARG);
    EXPECT_EQ(m_Rates->SetAvailableRates({44100}, -1, false), E_INVALIDARG);
    // Refused calls leave the earlier list in place.
    EXPECT_EQ(m_Rates->GetRates(), (std::vector<double>{44100, 48000}));
    EXPECT_EQ(m_Rates->SetAvailableRates({44100, 48000}, 0, false), S_OK) << "a new position";
}

TEST_F(SampleRateTest, TheComboBoxReportsOnlyAChangedSelection) {
    Build();
    m_Rates = m_Panel->GetSampleRatePanel();
    m_Rates->SetAvailableRates({44100, 48000, 96000}, 0, false);
    RCPtr<LComboBox> combo(dynamic_cast<LComboBox*>(Find(L"comboBoxSampleRate").Get()));
    m_Main->m_Reports.clear();
    // Selecting the already selected entry again reports nothing.
    combo->SetSelectedIndex(0);
    EXPECT_TRUE(m_Main->m_Reports.empty()) << "the selected entry again";
    combo->SetSelectedIndex(2);
    ASSERT_EQ(m_Main->m_Reports.size(), 1u);
    EXPECT_EQ(m_Main->m_Reports[0].m_Value, 96000.0);
}

TEST_F(SampleRateTest, AnExternalClockShowsTheReportedRateTheInternalOneTheChosenEntry) {
    Build();
    m_Rates = m_Panel->GetSampleRatePanel();
    const RCPtr<LControl> combo = Find(L"comboBoxSampleRate");
    m_Rates->SetAvailableRates({44100, 48000}, 1, false);
    EXPECT_TRUE(m_Rates->IsExternalClock()) << "until a clock source is chosen";
    m_Rates->SetSampleRate(47993.6);
    // The text is rounded to whole hertz by DoubleToString(rate, 0).
    EXPECT_EQ(Utf8(combo->GetText()), "47994");
    m_Rates->SetExternalClock(false);
    EXPECT_EQ(Utf8(combo->GetText()), "48000");
    EXPECT_EQ(m_Rates->GetCurrentRate(), 48000.0);
    m_Rates->SetSampleRate(47993.6);
    EXPECT_EQ(Utf8(combo->GetText()), "48000") << "the internal clock keeps the chosen entry";
    m_Rates->SetExternalClock(true);
    m_Rates->SetSampleRate(44100.2);
    EXPECT_EQ(Utf8(combo->GetText()), "44100");
}

// The shipped skin has no rate buttons, so renaming the combo box leaves the panel with no parts.
TEST_F(SampleRateTest, APanelWithoutPartsRefusesRates) {
    std::string skin = ShippedSkin();
    const size_t at = skin.find("Name=\"comboBoxSampleRate\"");
    ASSERT_NE(at, std::string::npos);
    // The 25 characters replaced are exactly the text found, including both quotes.
    skin.replace(at, 25, "Name=\"comboBoxSampleRateGone\"");
    Build(skin);
    m_Rates = m_Panel->GetSampleRatePanel();
    EXPECT_EQ(m_Rates->SetAvailableRates({44100}, 0, false), E_NOTIMPL);
    EXPECT_EQ(m_Rates->SetSampleRate(44100), E_NOTIMPL);
}

}  // namespace
}  // namespace views
}  // namespace TS
