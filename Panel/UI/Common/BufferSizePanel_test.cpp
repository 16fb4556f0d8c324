// The buffer-size panel over the shipped skin: the lists that ranges give, the
// ranges it refuses (those whose list would never end among them), wrapping and very
// long lists, and the sizes its combo box, slider and step buttons report.
#include "UI/Common/BufferSizePanel.h"

#include <cstring>

#include "Controls/DropDown/ComboBox.h"
#include "Controls/Range/Slider.h"
#include "UI/Common/ViewsFixture.h"

namespace TS {
namespace views {
namespace {

// Each test builds the shipped window and takes its buffer-size panel with the combo box and
// slider found by name. Reports are then cleared, so only what the test itself causes is seen.
class BufferSizeTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        Build();
        m_Sizes = m_Panel->GetBufferSizePanel();
        m_Combo = RCPtr<LComboBox>(dynamic_cast<LComboBox*>(Find(L"comboBoxBuffer").Get()));
        m_Slider = RCPtr<LSlider>(dynamic_cast<LSlider*>(Find(L"slider").Get()));
        // Building the window may already report, so earlier reports are dropped here.
        m_Main->m_Reports.clear();
    }
    // Releases the fixture's references before the base tears the window down, so none of its
    // controls are still held here.
    void TearDown() override {
        m_Slider = RCPtr<LSlider>();
        m_Combo = RCPtr<LComboBox>();
        m_Sizes = RCPtr<LBufferSizePanel>();
        ViewsTest::TearDown();
    }
    // Drains the reports collected under 3 since the previous call; tests call it bare to discard
    // what came before.
    std::vector<double> Reported() { return TakeReports(3); }
    using Sizes = std::vector<double>;
    // The combo box's item texts in list order, as UTF-8, for comparing with expected sizes.
    std::vector<std::string> Items() const {
        std::vector<std::string> texts;
        for (uint32_t i = 0; i < m_Combo->GetListBox()->GetItemCount(); ++i)
            texts.push_back(Utf8(m_Combo->GetListBox()->GetItemText(i)));
        return texts;
    }
    // Raises the auto-repeat notification directly on the named button, which is what a held
    // button raises, so no mouse is needed.
    void Repeat(const wchar_t* button) {
        Find(button)->RaiseNotification(L"NID_BUTTON_AUTOREPEAT", ConstRCPtr<LRefCountedObject>());
    }

    RCPtr<LBufferSizePanel> m_Sizes;
    RCPtr<LComboBox> m_Combo;
    RCPtr<LSlider> m_Slider;
};

// Worked cases: 64 to 1000 doubling gives 64, 128, 256, 512, then 1024 clamped to 1000, which is 5
// entries. 32 to 250 by 32 ends 224, 250, which is 8 entries. Doubling from 0x40000000 reaches
// 0x80000000, and the next entry is the maximum 0xFFFFFFF0 because 2^32 does not fit. 0 to
// 0xFFFFFFFF by 1 has 2^32 entries. A single-entry list counts as doubling, and refused ranges
// leave the initial empty doubling list of one entry 0.
TEST_F(BufferSizeTest, RangesGiveTheirListsAndMalformedOrEndlessOnesAreRefused) {
    const struct {
        const char* m_What;
        Variant m_Range;
        int m_Result;
        bool m_Linear;
        uint64_t m_Count;
        uint32_t m_Last;  // the last entry
        uint32_t m_Second;
    } cases[] = {
        {"doubling", Int32List({64, 2048, -1}), S_OK, false, 6, 2048, 128},
        {"doubling past the maximum", Int32List({64, 1000, -1}), S_OK, false, 5, 1000, 128},
        {"linear", Int32List({32, 256, 32}), S_OK, true, 8, 256, 64},
        {"linear, a last step cut short", Int32List({32, 250, 32}), S_OK, true, 8, 250, 64},
        {"one entry", Int32List({128, 128, 16}), S_OK, false, 1, 128, 128},
        {"doubling that would wrap past 32 bits", Int32List({0x40000000, -16, -1}), S_OK, false, 3, 0xFFFFFFF0u,
         0x80000000u},
        {"linear over the whole 32 bits", Int32List({0, -1, 1}), S_OK, true, 0x100000000ull, 0xFFFFFFFFu, 1},
        {"minimum above maximum", Int32List({256, 128, -1}), E_INVALIDARG, false, 1, 0, 0},
        {"a step below -1", Int32List({64, 2048, -2}), E_INVALIDARG, false, 1, 0, 0},
        {"linear with step 0", Int32List({64, 2048, 0}), E_INVALIDARG, false, 1, 0, 0},
        {"doubling from 0", Int32List({0, 2048, -1}), E_INVALIDARG, false, 1, 0, 0},
        {"two records", Int32List({64, 2048}), E_INVALIDARG, false, 1, 0, 0},
        {"no record list", Int32(64), E_INVALIDARG, false, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh window, so a refused range is checked against the initial
        // list, not the previous case's.
        TearDown();
        SetUp();
        EXPECT_EQ(m_Sizes->SetBufferSizeRange(c.m_Range), c.m_Result) << c.m_What;
        const BufferSizeList& list = m_Sizes->GetList();
        EXPECT_EQ(list.m_Linear, c.m_Linear) << c.m_What;
        EXPECT_EQ(list.Count(), c.m_Count) << c.m_What;
        // Count minus one always fits in 32 bits, even for the 2^32-entry list.
        EXPECT_EQ(list.SizeAtIndex(static_cast<uint32_t>(c.m_Count - 1)), c.m_Last) << c.m_What;
        // A one-entry list has no position 1, and a position past the end gives the maximum, so
        // the last entry is expected.
        EXPECT_EQ(list.SizeAtIndex(1), c.m_Count > 1 ? c.m_Second : c.m_Last) << c.m_What;
        EXPECT_EQ(list.IndexOfSize(c.m_Last), c.m_Count - 1) << c.m_What;
        // UINT32_MAX is at or above every maximum, so it always gives the last position.
        EXPECT_EQ(list.IndexOfSize(UINT32_MAX), c.m_Count - 1) << c.m_What << ": sizes above the list";
        // The mode decides which parts show: slider, step buttons and value labels for linear
        // lists, and combo box with its own label for doubling ones.
        EXPECT_EQ(m_Combo->IsVisible(), !c.m_Linear) << c.m_What;
        EXPECT_EQ(m_Slider->IsVisible(), c.m_Linear) << c.m_What;
        EXPECT_EQ(Visible(L"buttonInc"), c.m_Linear) << c.m_What;
        EXPECT_EQ(Visible(L"labelValue"), c.m_Linear) << c.m_What;
        EXPECT_EQ(Visible(L"labelBufferSizePow2"), c.m_Linear) << c.m_What;
        EXPECT_EQ(Visible(L"labelBufferSize"), !c.m_Linear) << c.m_What;
        if (c.m_Linear) {
            // The slider's values are positions 0 to count minus one, so its top end is the last
            // position, e.g. 7 for the 32-to-256 list.
            EXPECT_EQ(m_Slider->NormalizedToValue(1.0), double(c.m_Count - 1)) << c.m_What;
        }
        EXPECT_TRUE(Reported().empty()) << c.m_What << ": a range reports nothing";
    }
}

// Items name min × 2^index without clamping, so the fifth item reads 1024 while choosing it
// reports the clamped 1000.
TEST_F(BufferSizeTest, DoublingItemsNameTheDoubledSizeAndChooseTheClampedOne) {
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({64, 1000, -1})), S_OK);
    EXPECT_EQ(Items(), (std::vector<std::string>{"64", "128", "256", "512", "1024"}));
    m_Combo->SetSelectedIndex(4);
    EXPECT_EQ(Reported(), Sizes{1000});
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({0x40000000, -16, -1})), S_OK);
    EXPECT_EQ(Items(), (std::vector<std::string>{"1073741824", "2147483648", "4294967280"}))
        << "a doubling that does not fit in 32 bits names the maximum";
}

// 100 rounds up to 128 at position 1, and 5000 lies above the maximum, so it goes to position 5,
// which is 2048. In 32 to 4096 doubling, 2048 sits at position 6. In the linear 32 to 256, 2048 is
// above the maximum, so 256 is shown.
TEST_F(BufferSizeTest, SizesRoundUpToTheListAndTheShownOneIsNotReportedAgain) {
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({64, 2048, -1})), S_OK);
    EXPECT_EQ(m_Sizes->SetBufferSize(100), S_OK);
    EXPECT_EQ(m_Combo->GetSelectedIndex(), 1);
    EXPECT_EQ(Reported(), Sizes{128});
    EXPECT_EQ(m_Sizes->SetBufferSize(128), 1);
    EXPECT_EQ(Reported(), Sizes{});
    EXPECT_EQ(m_Sizes->SetBufferSize(5000), S_OK);
    EXPECT_EQ(m_Combo->GetSelectedIndex(), 5);
    EXPECT_EQ(Reported(), Sizes{2048});
    EXPECT_EQ(m_Sizes->SetBufferSizeRange(Int32List({64, 2048, -1})), 1) << "the same range again";
    // A new range keeps the size it can and selects it again in its list; that is no choice.
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({32, 4096, -1})), S_OK);
    EXPECT_EQ(m_Combo->GetSelectedIndex(), 6);
    EXPECT_EQ(Reported(), Sizes{});
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({32, 256, 32})), S_OK);
    EXPECT_EQ(TextOf(L"labelValue"), "256");
    EXPECT_EQ(Reported(), Sizes{}) << "nor when the list becomes linear";
}

// Dec at position 0 reports nothing. Inc moves to 64, and the slider at position 7 gives 256. Inc
// at the last position stays clamped there but still reports, and Dec then gives 224.
TEST_F(BufferSizeTest, StepButtonsAndTheSliderChooseLinearSizes) {
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({32, 256, 32})), S_OK);
    Reported();
    Repeat(L"buttonDec");
    EXPECT_EQ(Reported(), Sizes{}) << "nothing below the first size";
    Repeat(L"buttonInc");
    EXPECT_EQ(TextOf(L"labelValue"), "64");
    EXPECT_EQ(Reported(), Sizes{64});
    m_Slider->SetValue(m_Slider->ValueToNormalized(7));
    EXPECT_EQ(TextOf(L"labelValue"), "256");
    EXPECT_EQ(Reported(), Sizes{256});
    Repeat(L"buttonInc");
    EXPECT_EQ(Reported(), Sizes{256}) << "the last size is reported again";
    Repeat(L"buttonDec");
    EXPECT_EQ(Reported(), Sizes{224});
    // Doubling lists ignore the buttons.
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({64, 2048, -1})), S_OK);
    Reported();
    Repeat(L"buttonInc");
    EXPECT_EQ(Reported(), Sizes{});
}

// The slider still has the linear list's range, positions 0 to 7. The check is that the doubling
// list's position 20, size 2^20, is reported and selected, and is not held to that range.
TEST_F(BufferSizeTest, AfterALinearListTheHiddenSliderReportsNoSizeOfItsOwn) {
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({32, 256, 32})), S_OK);
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({1, 0x7FFFFFFF, -1})), S_OK);
    Reported();
    // Position 20 lies beyond the slider's last range, 0 to 7.
    EXPECT_EQ(m_Sizes->SetBufferSize(1 << 20), S_OK);
    EXPECT_EQ(Reported(), Sizes{1 << 20});
    EXPECT_EQ(m_Combo->GetSelectedIndex(), 20);
}

// With minimum 0 and step 1, each position equals its size, so 4000000000 is position 4000000000.
// Reaching it without walking the list shows positions are computed.
TEST_F(BufferSizeTest, AVeryLongLinearListIsAddressedWithoutWalkingIt) {
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({0, -1, 1})), S_OK);
    EXPECT_EQ(m_Sizes->SetBufferSize(4000000000u), S_OK);
    EXPECT_EQ(m_Sizes->GetCurrentIndex(), 4000000000u);
    EXPECT_EQ(TextOf(L"labelValue"), "4000000000");
    Reported();
    EXPECT_EQ(m_Sizes->SetBufferSize(2000000000u), S_OK);
    // Sizes are compared as doubles; values up to 2^32 are exact there.
    EXPECT_EQ(Reported(), Sizes{2000000000.0});
    Repeat(L"buttonInc");
    EXPECT_EQ(Reported(), Sizes{2000000001.0});
}

// The thumb is pressed at its centre and moved in 5-pixel steps to 100 pixels right, which reaches
// the last size 256 here. Only the release reports.
TEST_F(BufferSizeTest, AThumbDragShowsTheSizesOnTheWayAndReportsOnceAtTheEnd) {
    ASSERT_EQ(m_Sizes->SetBufferSizeRange(Int32List({32, 256, 32})), S_OK);
    Reported();
    const RCPtr<LButton> thumb = m_Slider->GetThumb();
    ASSERT_TRUE(thumb);
    const PointT<double> at = thumb->GetPositionInRootWindow();
    const long x = long(at.m_X + thumb->GetRect().m_Width / 2);
    const long y = long(at.m_Y + thumb->GetRect().m_Height / 2);
    Move(x, y);
    Press(1, x, y);
    for (long dx = 5; dx <= 100; dx += 5)
        Move(x + dx, y);
    Idle();
    EXPECT_TRUE(m_Slider->IsThumbDragging());
    EXPECT_EQ(Reported(), Sizes{}) << "nothing is reported during the drag";
    EXPECT_EQ(TextOf(L"labelValue"), "256") << "the label follows the thumb";
    Release(1, x + 100, y);
    Idle();
    EXPECT_EQ(Reported(), Sizes{256});
}

// The shipped window, in either mode: no caption or value lies over the chooser. The
// skin puts the combo box 15 pixels below the caption's top, so a caption line of 16
// pixels may reach one row into it there (its letters do not).
TEST_F(BufferSizeTest, TheShippedSkinKeepsItsTextsClearOfTheChooser) {
    // Edges in root-window coordinates: left and top from the control's position, right and bottom
    // from adding its width and height.
    struct Box {
        double m_Left, m_Top, m_Right, m_Bottom;
    };
    auto box = [this](const wchar_t* name) {
        const RCPtr<LControl> control = Find(name);
        const PointT<double> at = control->GetPositionInRootWindow();
        return Box{at.m_X, at.m_Y, at.m_X + control->GetRect().m_Width, at.m_Y + control->GetRect().m_Height};
    };
    const struct {
        const char* m_What;
        Variant m_Range;
        std::vector<const wchar_t*> m_Texts;
        const wchar_t* m_Chooser;
        double m_Overlap;  // rows
    } cases[] = {
        {"linear", Int32List({32, 4096, 32}), {L"labelBufferSizePow2", L"labelValue"}, L"slider", 0},
        {"doubling", Int32List({64, 4096, -1}), {L"labelBufferSize"}, L"comboBoxBuffer", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_What);
        ASSERT_EQ(m_Sizes->SetBufferSizeRange(c.m_Range), S_OK);
        // 4096 is the largest size of both ranges, so its text is the widest a label shows.
        m_Sizes->SetBufferSize(4096);  // the widest value
        Idle();
        const Box chooser = box(c.m_Chooser);
        for (const wchar_t* text : c.m_Texts) {
            ASSERT_TRUE(Visible(text));
            const Box t = box(text);
            // Clear when the text lies wholly left of, above, right of or below the chooser. Only
            // the above test allows the case's overlap in rows.
            EXPECT_TRUE(t.m_Right <= chooser.m_Left || t.m_Bottom <= chooser.m_Top + c.m_Overlap ||
                        chooser.m_Right <= t.m_Left || chooser.m_Bottom <= t.m_Top)
                << Utf8(W(text)) << " at " << t.m_Left << ", " << t.m_Top << " to " << t.m_Right << ", " << t.m_Bottom;
        }
    }
}

// Renames the slider and combo box so the panel cannot find them. The label, step buttons and
// reports must still work: 128 plus one linear step of 32 gives 160.
TEST_F(ViewsTest, ABufferSizePanelLackingPartsWorksWithThoseItHas) {
    std::string skin = ShippedSkin();
    for (const char* part : {"Name=\"slider\"", "Name=\"comboBoxBuffer\""}) {
        // Gone is inserted before the closing quote, turning Name="slider" into Name="sliderGone".
        const size_t at = skin.find(part);
        ASSERT_NE(at, std::string::npos) << part;
        skin.insert(at + strlen(part) - 1, "Gone");
    }
    Build(skin);
    Route(2, Int32List({32, 256, 32}));
    Route(3, Int32(128));
    EXPECT_EQ(TextOf(L"labelValue"), "128");
    TakeReports(3);
    Find(L"buttonInc")->RaiseNotification(L"NID_BUTTON_AUTOREPEAT", ConstRCPtr<LRefCountedObject>());
    EXPECT_EQ(TakeReports(3), std::vector<double>{160});
    Route(2, Int32List({64, 2048, -1}));
    Route(3, Int32(512));
    EXPECT_TRUE(Visible(L"labelBufferSize"));
}

}  // namespace
}  // namespace views
}  // namespace TS
