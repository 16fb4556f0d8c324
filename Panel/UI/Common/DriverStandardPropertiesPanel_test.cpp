// The driver-standard-properties panel as the main control feeds it, over the
// shipped skin: values that arrive before what they need, rate lists, clock sources
// and states, latencies, the choices that go back to the engine, and skins lacking parts.
#include "UI/Common/DriverStandardPropertiesPanel.h"

#include <cstring>
#include <stdexcept>

#include "Controls/DropDown/ComboBox.h"
#include "ObjectBase/Holder.h"
#include "UI/Common/ViewsFixture.h"

namespace TS {
namespace views {
namespace {

// Same packing as FourCharCode, so these match entries of the panel's clock-source table.
constexpr int32_t kSpdif = ('s' << 24) | ('p' << 16) | ('d' << 8) | 'f';
constexpr int32_t kAes = ('a' << 24) | ('s' << 16) | ('b' << 8) | 'u';
constexpr int32_t kWordClock = ('w' << 24) | ('r' << 16) | ('d' << 8) | 'c';

// A clock-source list of entries {type code, 0}.
Variant ClockList(std::initializer_list<int32_t> types) {
    std::vector<Variant> records;
    for (int32_t type : types)
        records.push_back(Int32List({type, 0}));
    return RecordList(records);
}

// Every entry has type 0, which the table knows, so these lists always succeed and only their
// length matters.
Variant ClockListOf(size_t count) {
    std::vector<Variant> records(count, Int32List({0, 0}));
    return RecordList(records);
}

class PanelTest : public ViewsTest {
protected:
    // Yields null when the named part is missing or is not a combo box. Items then returns an
    // empty list, while Selected needs the part to exist.
    RCPtr<LComboBox> Combo(const wchar_t* name) const {
        return RCPtr<LComboBox>(dynamic_cast<LComboBox*>(Find(name).Get()));
    }
    std::vector<std::string> Items(const wchar_t* name) const {
        std::vector<std::string> texts;
        const RCPtr<LComboBox> combo = Combo(name);
        for (uint32_t i = 0; combo && i < combo->GetListBox()->GetItemCount(); ++i)
            texts.push_back(Utf8(combo->GetListBox()->GetItemText(i)));
        return texts;
    }
    int32_t Selected(const wchar_t* name) const { return Combo(name)->GetSelectedIndex(); }
};

// With range {64, 2048, -1}, a pending 256 ends up at index 2 and is reported back. A pending 0 or
// -5 leaves index 0 and reports nothing.
TEST_F(PanelTest, ABufferSizeBeforeTheRangeWaitsForItUnlessItIsZero) {
    const struct {
        int32_t m_Pending;
        int32_t m_Selected;
        std::vector<double> m_Reported;
    } cases[] = {
        {256, 2, {256}},
        {0, 0, {}},
        {-5, 0, {}},
    };
    for (const auto& c : cases) {
        // Each case rebuilds the fixture so the pending fields start fresh.
        TearDown();
        SetUp();
        Build();
        TakeReports(3);
        Route(3, Int32(c.m_Pending));
        EXPECT_EQ(m_Panel->GetPendingBufferSize(), c.m_Pending);
        // Sizes held before the range must not reach the host.
        EXPECT_TRUE(TakeReports(3).empty()) << "nothing shown before the range";
        Route(2, Int32List({64, 2048, -1}));
        EXPECT_EQ(Selected(L"comboBoxBuffer"), c.m_Selected) << c.m_Pending;
        EXPECT_EQ(TakeReports(3), c.m_Reported) << "the applied size is reported back";
        // Once the range is there, sizes apply at once.
        Route(3, Int32(1024));
        EXPECT_EQ(Selected(L"comboBoxBuffer"), 4);
    }
}

// Pending 1 with two entries selects 1, while one entry leaves it out of range. The initial 20 is
// out of range for 20 entries but selects 20 with 21.
TEST_F(PanelTest, AClockSourceBeforeTheListWaitsForAListThatHasIt) {
    const struct {
        const char* m_What;
        bool m_PendingFirst;
        size_t m_Entries;
        int32_t m_Selected;
    } cases[] = {
        {"source 1, then two entries", true, 2, 1},
        {"source 1, then one entry", true, 1, -1},
        {"no source, then 20 entries", false, 20, -1},
        {"no source, then 21 entries", false, 21, 20},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        Build();
        EXPECT_EQ(m_Panel->GetPendingClockSource(), 20) << "its first value";
        if (c.m_PendingFirst)
            Route(6, Int32(1));
        Route(8, ClockListOf(c.m_Entries));
        EXPECT_EQ(Items(L"comboBoxClockSource").size(), c.m_Entries) << c.m_What;
        EXPECT_EQ(Selected(L"comboBoxClockSource"), c.m_Selected) << c.m_What;
        // The selection is reported like a user's choice.
        EXPECT_EQ(TakeReports(6), c.m_Selected >= 0 ? std::vector<double>{double(c.m_Selected)} : std::vector<double>{})
            << c.m_What;
    }
}

// The unknown code 0x12345678 makes the first list fail at its third entry. That leaves two texts
// and two blanks, and position 1 stays pending.
TEST_F(PanelTest, ClockSourceTextsFollowTheTypeCodesAndAnUnknownOneLeavesTheListToTheNextTry) {
    Build();
    Route(6, Int32(1));
    Route(8, ClockList({0, kSpdif, 0x12345678, kAes}));
    EXPECT_EQ(Items(L"comboBoxClockSource"), (std::vector<std::string>{"Internal", "S/PDIF Coax", "", ""}));
    EXPECT_EQ(Selected(L"comboBoxClockSource"), -1) << "an incomplete list applies nothing";
    Route(8, ClockList({0, kWordClock, kAes}));
    EXPECT_EQ(Items(L"comboBoxClockSource"), (std::vector<std::string>{"Internal", "Word Clock", "AES"}));
    EXPECT_EQ(Selected(L"comboBoxClockSource"), 1) << "the next list applies the pending source";
    EXPECT_FALSE(m_Panel->GetSampleRatePanel()->IsEnabled(false)) << "an external clock fixes the rate";
    // Once a list has been accepted, a routed position applies at once and re-enables rate choice.
    Route(6, Int32(0));
    EXPECT_TRUE(m_Panel->GetSampleRatePanel()->IsEnabled(false));
    EXPECT_FALSE(m_Panel->GetSampleRatePanel()->IsExternalClock());
}

// Parameter 4 goes to SetRates. The second field selects and locks only while it is below the
// number of rates; otherwise the first field selects.
TEST_F(PanelTest, RateListsPickTheirPositionAndLock) {
    const struct {
        const char* m_What;
        Variant m_Rates;
        std::vector<std::string> m_Items;
        int32_t m_Selected;
        bool m_Enabled;
    } cases[] = {
        {"second field not below the count: first field, unlocked",
         DoubleList({0, 5, 44100.0, 48000.0}),
         {"44100", "48000"},
         0,
         true},
        {"second field below the count: it, locked",
         DoubleList({0, 1, 44100.0, 48000.0}),
         {"44100", "48000"},
         1,
         false},
        {"one rate", DoubleList({0, 9, 96000.0}), {"96000"}, 0, false},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        Build();
        // Internal clock first, so the rate combo box's enablement depends on the rate list alone.
        Route(6, Int32(0));
        Route(8, ClockList({0}));
        Route(4, c.m_Rates);
        EXPECT_EQ(Items(L"comboBoxSampleRate"), c.m_Items) << c.m_What;
        EXPECT_EQ(Selected(L"comboBoxSampleRate"), c.m_Selected) << c.m_What;
        EXPECT_EQ(Combo(L"comboBoxSampleRate")->IsEnabled(false), c.m_Enabled) << c.m_What;
    }
}

// A list of at most one record, an empty list, a lone double and an empty Variant are rejected.
// Exactly two records pass but leave no rates.
TEST_F(PanelTest, RateValuesWithoutTheTwoLeadingRecordsChangeNothing) {
    Build();
    Route(4, DoubleList({0, 0, 44100.0, 48000.0}));
    const std::vector<std::string> before = Items(L"comboBoxSampleRate");
    const size_t reports = m_Main->m_Reports.size();
    // After each input, the two rates from the first list must remain.
    for (const Variant& rates : {DoubleList({0}), DoubleList({}), Double(44100.0), Variant(), DoubleList({0, 0})}) {
        Route(4, rates);
        EXPECT_EQ(Items(L"comboBoxSampleRate"), before);
        EXPECT_EQ(m_Panel->GetSampleRatePanel()->GetRates().size(), 2u);
    }
    EXPECT_EQ(m_Main->m_Reports.size(), reports);
}

TEST_F(PanelTest, ClockStatesShowTheirWarning) {
    // The fixture's engine value is read by PostInitialize, so state 2 shows the mismatch warning
    // right after Build.
    FakeMainControl::s_EngineValues[kClockStateOffset] = Int32(2);
    Build();
    EXPECT_EQ(m_Main->m_EngineReads[kClockStateOffset], 1) << "read once after the panel is made";
    EXPECT_TRUE(Visible(L"labelClockRateMismatch"));
    EXPECT_TRUE(Visible(L"labelBufferInfo"));
    const struct {
        int32_t m_State;
        bool m_Absent;
        bool m_Mismatch;
    } cases[] = {{0, true, false}, {1, false, false}, {2, false, true}, {3, false, true}, {-1, false, true}};
    for (const auto& c : cases) {
        Route(7, Int32(c.m_State));
        EXPECT_EQ(Visible(L"labelClockExternalAbsent"), c.m_Absent) << c.m_State;
        EXPECT_EQ(Visible(L"labelClockRateMismatch"), c.m_Mismatch) << c.m_State;
    }
}

TEST_F(PanelTest, LatenciesAreRoundedAndKeptCurrentInHiddenLabels) {
    // Routing a buffer size makes the panel read these two values through UpdateLatencies.
    FakeMainControl::s_EngineValues[kLatenciesOffset] = DoubleList({2.4, 3.6});
    Build();
    Route(3, Int32(128));
    EXPECT_EQ(TextOf(L"labelInputLatency"), "2");
    EXPECT_EQ(TextOf(L"labelOutputLatency"), "4");
    EXPECT_EQ(TextOf(L"labelRoundTripLatency"), "6");
    for (const wchar_t* label : {L"labelInputLatency", L"labelInputLatencyLabel", L"labelOutputLatency",
                                 L"labelOutputLatencyLabel", L"labelRoundTripLatency", L"labelRoundTripLatencyLabel"})
        EXPECT_FALSE(Visible(label)) << Utf8(W(label));
    // With the engine value gone, the sample rate's UpdateLatencies reads both latencies as 0.
    FakeMainControl::s_EngineValues.erase(kLatenciesOffset);
    Route(5, Double(48000.0));
    EXPECT_EQ(TextOf(L"labelRoundTripLatency"), "0") << "no latencies read as 0";
}

TEST_F(PanelTest, AReportedRateIsShownAndAnnounced) {
    Build();
    Route(4, DoubleList({0, 9, 44100.0, 48000.0}));
    RCPtr<fake::Recorder> heard(new fake::Recorder());
    // Listens on the panel itself, which raises the notification from SetParamValueLocal's
    // sample-rate case.
    heard->RegisterNotification(RCPtr<LNotificationDistributor>(RCPtr<LControl>(m_Panel)), NID_SAMPLE_RATE_CHANGED, 0);
    Route(5, Double(48000.0));
    EXPECT_EQ(heard->m_Names.size(), 1u);
    EXPECT_EQ(TextOf(L"comboBoxSampleRate"), "48000") << "an external clock shows the reported rate";
    heard->UnregisterAllNotifications();
}

TEST_F(PanelTest, OffsetsOutsideThePanelThrowTheLogicError) {
    Build();
    // Identifiers 1, 9, 0 and -2 lie outside parameters 2 to 8 and reach the default case.
    for (int32_t id : {1, 9, 0, -2}) {
        try {
            m_Panel->SetParamValueLocal(id, Int32(1));
            ADD_FAILURE() << id << " was accepted";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(),
                         "Logic Error : TS::LDriverStandardPropertiesPanel::SetParamValueLocal : "
                         "UI\\Common\\DriverStandardPropertiesPanel : Line 338");
        }
    }
}

TEST_F(PanelTest, ChoicesMadeWithThePanelsControlsReachTheHost) {
    Build();
    Route(6, Int32(0));
    Route(8, ClockList({0, kSpdif}));
    Route(4, DoubleList({0, 9, 44100.0, 48000.0}));
    Route(2, Int32List({64, 2048, -1}));
    // Clears the reports produced while feeding the panel, so only choices made below are counted.
    m_Main->m_Reports.clear();

    // Changing the combo boxes directly goes through the panel's handlers, so each choice lands on
    // its own parameter.
    Combo(L"comboBoxSampleRate")->SetSelectedIndex(1);
    EXPECT_EQ(TakeReports(5), std::vector<double>{48000.0});
    Combo(L"comboBoxClockSource")->SetSelectedIndex(1);
    EXPECT_EQ(TakeReports(6), std::vector<double>{1});
    Combo(L"comboBoxBuffer")->SetSelectedIndex(3);
    EXPECT_EQ(TakeReports(3), std::vector<double>{512});
    // Each choice produced exactly one report.
    EXPECT_TRUE(m_Main->m_Reports.empty());
}

TEST_F(PanelTest, StreamingLocksTheRateAndClockChoices) {
    Build();
    const RCPtr<LNotificationCenter> center = LNotificationCenterManager::GetInstance()->GetCenter(L"application");
    for (bool streaming : {true, false}) {
        RCPtr<LHolder<bool>> holder = LHolder<bool>::Create();
        holder->Value() = streaming;
        // Distributed through the same application centre that Initialize subscribed to.
        center->Distribute(LNotification::Create(NID_GLOBAL_STREAMING_STATUS_CHANGED,
                                                 ConstRCPtr<LRefCountedObject>(ConstRCPtr<LHolder<bool>>(holder))));
        EXPECT_EQ(m_Panel->GetSampleRatePanel()->IsEnabled(false), !streaming);
        EXPECT_EQ(Combo(L"comboBoxClockSource")->IsEnabled(false), !streaming);
    }
}

TEST_F(PanelTest, APanelLackingPartsWorksWithThoseItHas) {
    std::string skin = ShippedSkin();
    // Renaming these parts makes their lookups fail, so the panel runs with those members null.
    for (const char* part : {"comboBoxClockSource", "panelSampleRate", "labelClockRateMismatch"}) {
        const size_t at = skin.find(std::string("Name=\"") + part + "\"");
        ASSERT_NE(at, std::string::npos) << part;
        // The replaced length covers Name=", the part name and the closing quote.
        skin.replace(at, 6 + strlen(part) + 1, std::string("Name=\"") + part + "Gone\"");
    }
    Build(skin);
    Route(6, Int32(1));
    Route(8, ClockList({0, kSpdif}));
    Route(4, DoubleList({0, 9, 44100.0, 48000.0}));
    Route(5, Double(48000.0));
    Route(7, Int32(2));
    Route(2, Int32List({64, 2048, -1}));
    Route(3, Int32(512));
    EXPECT_EQ(Selected(L"comboBoxBuffer"), 3) << "the buffer size still works";
    // panelSampleRate is at index 2 of the part names, giving 40 + 3 × 2 = 46.
    EXPECT_EQ(DriverStandardPropertiesMissingPartText(L"panelSampleRate"),
              "Runtime Error : Null Pointer : LDriverStandardPropertiesPanel couldn't find panelSampleRate : "
              "TS::LDriverStandardPropertiesPanel::Initialize : UI\\Common\\DriverStandardPropertiesPanel : Line 46");
}

}  // namespace
}  // namespace views
}  // namespace TS
