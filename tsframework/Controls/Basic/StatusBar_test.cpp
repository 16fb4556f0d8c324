// The status bar: posted texts show at the next idle pass, only the latest; a text
// shown at once first drains what is queued; it never takes the focus; without
// "label1" texts are accepted and not shown.
#include <gtest/gtest.h>

#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/Basic/StatusBar.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::Descriptor;
using W = StringT<wchar_t, char>;

class StatusBars : public BasicControlFixture {
protected:
    // Along the bottom of the window; its label "label1" has the skin text "Ready".
    RCPtr<LStatusBar> MakeBar(bool withLabel) {
        RCPtr<LStatusBar> bar(new LStatusBar(RCPtr<LControl>(m_Root), W(L"statusBar")));
        bar->ApplyDescriptor(Descriptor(L"statusBar", At(0, 180, 400, 20)));
        if (withLabel) {
            RCPtr<LLabel> label(new LLabel(RCPtr<LControl>(bar), W(L"label1")));
            label->SetStringTable(
                RCPtr<LStringTable>(new LStringTable(LStringTable::Entries{{W(L"LABEL"), W(L"Ready")}})));
        }
        bar->Initialize();
        bar->SetInitialized();
        return bar;
    }
    static W Shown(const LStatusBar& bar) { return bar.GetLabel() ? bar.GetLabel()->GetText() : W(L"<none>"); }
};

TEST_F(StatusBars, OfThreePostedTextsTheThirdIsShownAtTheNextIdlePass) {
    RCPtr<LStatusBar> bar = MakeBar(true);
    ASSERT_TRUE(bar->GetLabel());
    EXPECT_EQ(bar->GetDefaultText(), W(L"Ready"));
    for (const wchar_t* text : {L"one", L"two", L"three"})
        EXPECT_EQ(bar->PostText(W(text)), S_OK);
    EXPECT_EQ(Shown(*bar), W(L""));
    Idle();
    EXPECT_EQ(Shown(*bar), W(L"three"));
    Idle();
    EXPECT_EQ(Shown(*bar), W(L"three"));
}

TEST_F(StatusBars, ATextShownAtOnceIsNotOverwrittenByAnOlderPostedOne) {
    RCPtr<LStatusBar> bar = MakeBar(true);
    bar->PostText(W(L"posted"));
    const int updates = m_Services.m_UpdatesNow;
    EXPECT_EQ(bar->SetTextNow(W(L"now")), S_OK);
    EXPECT_EQ(Shown(*bar), W(L"now"));
    // The window is painted at once, not at its next paint message.
    EXPECT_EQ(m_Services.m_UpdatesNow, updates + 1);
    Idle();
    EXPECT_EQ(Shown(*bar), W(L"now"));
}

TEST_F(StatusBars, NeverTakesTheFocusAndWorksWithoutALabel) {
    RCPtr<LStatusBar> bar = MakeBar(false);
    EXPECT_TRUE(bar->IsNotFocusable());
    bar->SetFocus(true);
    EXPECT_FALSE(bar->HasFocus());
    EXPECT_EQ(bar->PostText(W(L"lost")), S_OK);
    Idle();
    EXPECT_EQ(bar->SetTextNow(W(L"lost too")), S_OK);
    EXPECT_EQ(bar->GetDefaultText(), W(L""));
    EXPECT_EQ(Shown(*bar), W(L"<none>"));
}

TEST_F(StatusBars, TheApplicationsTextsReachTheBarWhileItIsAttachedToTheFirstWindow) {
    ASSERT_FALSE(m_App->GetStatusBar());
    RCPtr<TestControl> tree = Make(RCPtr<LControl>(), L"tree", {{0, 0, 400, 200}});
    RCPtr<LStatusBar> bar(new LStatusBar(RCPtr<LControl>(tree), W(L"statusBar")));
    RCPtr<LLabel> label(new LLabel(RCPtr<LControl>(bar), W(L"label1")));
    bar->Initialize();
    bar->SetInitialized();
    EXPECT_FALSE(m_App->GetStatusBar()) << "not attached yet";
    Attach(tree);
    EXPECT_EQ(m_App->GetStatusBar().Get(), bar.Get());
    EXPECT_EQ(m_App->SetStatusText(W(L"busy"), false), S_OK);
    Idle();
    EXPECT_EQ(label->GetText(), W(L"busy"));
    bar->Detach();
    EXPECT_FALSE(m_App->GetStatusBar());
    EXPECT_EQ(m_App->SetStatusText(W(L"gone"), true), E_FAIL);
    // Put back and the window's tree attached again: the bar drains its queue at idle
    // passes as before.
    EXPECT_EQ(bar->SetParent(RCPtr<LControl>(tree)), S_OK);
    Attach(m_Root);
    Attach(tree);
    EXPECT_EQ(m_App->GetStatusBar().Get(), bar.Get());
    EXPECT_EQ(m_App->SetStatusText(W(L"back"), false), S_OK);
    Idle();
    EXPECT_EQ(label->GetText(), W(L"back"));
}

}  // namespace
}  // namespace TS
