// The label: its tool tip is the whole text when the text does not fit, else its
// "TOOLTIP" entry; Tab never stops on it.
#include <gtest/gtest.h>

#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/Basic/Label.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::ColourLook;
using testing_support::Descriptor;
using W = StringT<wchar_t, char>;

// Makes labels at (10, 10), 40 × 20, with one look whose text area spans the whole control.
class Labels : public BasicControlFixture {
protected:
    // 40 px wide; the measuring renderer gives every character 10 px.
    RCPtr<LLabel> MakeLabel(const wchar_t* name, const LStringTable::Entries& strings) {
        TextProperties text;
        // Right and bottom relative offsets of 1 stretch the text area to the label's edges, so
        // its width is the full 40 px: four 10 px characters fit exactly.
        text.m_RightRel = 1;
        text.m_BottomRel = 1;
        return Build<LLabel>(Descriptor(name, At(10, 10, 40, 20), {ColourLook(0xFF808080, 0, &text)}), strings);
    }
};

// "Four" is 4 × 10 = 40 px and fits; "Too wide" is 80 px and does not; for "Hi\n…" only "Hi", 20
// px, is measured.
TEST_F(Labels, TheToolTipShowsTheWholeTextOnlyWhenItDoesNotFit) {
    const struct {
        const char* name;
        const wchar_t* text;
        bool withEntry;
        const wchar_t* toolTip;
    } cases[] = {
        {"fits, with entry", L"Hi", true, L"Help"},
        {"fits, no entry", L"Hi", false, L""},
        {"exactly fits", L"Four", true, L"Help"},
        {"too wide", L"Too wide", true, L"Too wide"},
        {"only the first line counts", L"Hi\nA longer line", true, L"Help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The string table always has an entry, so an empty tool tip comes from the missing
        // TOOLTIP key, not from an empty table.
        LStringTable::Entries strings{{W(L"OTHER"), W(L"x")}};
        if (c.withEntry)
            strings[W(L"TOOLTIP")] = W(L"Help");
        RCPtr<LLabel> label = MakeLabel(L"label", strings);
        label->SetText(W(c.text));
        EXPECT_EQ(label->GetToolTipText(), W(c.toolTip));
        // The label is detached before the next case builds another at the same place.
        label->Detach();
    }
}

// Tab stops 1, 2 and 3 with the label on 2: Tab from the first control passes over the label to
// the last.
TEST_F(Labels, TabNeverStopsOnALabel) {
    RCPtr<TestControl> first = Make(RCPtr<LControl>(m_Root), L"first", {{0, 100, 20, 20}, 0xFF00FF00, 0, true, 1});
    RCPtr<LLabel> label = Build<LLabel>(
        Descriptor(L"label", At(30, 100, 20, 20, [](LLayoutDescriptor& layout) { layout.m_TabStop = 2; })));
    RCPtr<TestControl> last = Make(RCPtr<LControl>(m_Root), L"last", {{60, 100, 20, 20}, 0xFF00FF00, 0, true, 3});
    EXPECT_TRUE(label->IsNotFocusable());
    first->SetFocus(true);
    Key(kTab);
    EXPECT_TRUE(last->HasFocus());
    EXPECT_FALSE(label->HasFocus());
}

}  // namespace
}  // namespace TS
