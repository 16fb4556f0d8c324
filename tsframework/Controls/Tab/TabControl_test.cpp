// The tab control: the first button in tab order selected at start, clicks on tabs
// with and without pages, a newly applied skin keeping the tab, and skins that leave
// holders or buttons out.
#include <gtest/gtest.h>

#include <vector>

#include "ControlBase/ControlFactory.h"
#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/Basic/Button.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/Tab/TabControl.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::ColourLook;
using testing_support::Descriptor;
using testing_support::Listener;
using W = StringT<wchar_t, char>;

class TabControls : public BasicControlFixture {
protected:
    // CreateChildren builds each child from its descriptor's class name, so the three classes the
    // skins use are registered first.
    void SetUp() override {
        BasicControlFixture::SetUp();
        LControlFactory* factory = LControlFactory::GetApplicationFactory();
        ASSERT_NE(factory, nullptr);
        factory->RegisterControlCreateFunction(W(L"Test.Probe"), &CreateControlOfClass<LControl>);
        factory->RegisterControlCreateFunction(W(L"Framework.Panel"), &CreateControlOfClass<LPanel>);
        factory->RegisterControlCreateFunction(W(L"Framework.Button"), &CreateControlOfClass<LButton>);
    }
    void TearDown() override {
        m_Tabs->UnregisterAllNotifications();
        BasicControlFixture::TearDown();
    }

    static RCPtr<LControlDescriptor> Child(const RCPtr<LControlDescriptor>& parent, const wchar_t* className,
                                           const wchar_t* name, const RectT<double>& rect, int32_t tabStop = 0) {
        std::vector<RCPtr<LLookDescriptor>> looks;
        // Only buttons get looks, fourteen of them; the class check sits in the loop condition, so
        // other classes get none.
        for (uint32_t i = 0; W(className) == W(L"Framework.Button") && i < 14; ++i)
            looks.push_back(ColourLook(0xFF000000 | i));
        RCPtr<LControlDescriptor> child = Descriptor(
            name,
            At(rect.m_X, rect.m_Y, rect.m_Width, rect.m_Height, [=](LLayoutDescriptor& l) { l.m_TabStop = tabStop; }),
            looks);
        child->m_Class = W(className);
        // Linked both ways: the child names its parent and the parent lists the child.
        child->m_Parent = parent.Get();
        parent->AddChild(child);
        return child;
    }
    // At (10, 10): buttons in a row at the top (Audio first in raw order, General first
    // in tab order, then the extra ones), pages below.
    RCPtr<LControlDescriptor> Skin(bool buttons = true, bool pages = true, std::vector<const wchar_t*> extra = {}) {
        RCPtr<LControlDescriptor> tab = Descriptor(L"tabs", At(10, 10, 300, 150));
        if (buttons) {
            RCPtr<LControlDescriptor> holder = Child(tab, L"Framework.Panel", L"buttonHolder", {0, 0, 300, 30});
            // Audio comes first among the holder's children but has tab stop 2 and General has 1,
            // so General is first in tab order.
            Child(holder, L"Framework.Button", L"Audio", {60, 0, 60, 30}, 2);
            Child(holder, L"Framework.Button", L"General", {0, 0, 60, 30}, 1);
            double x = 120;
            for (const wchar_t* name : extra) {
                // Extra buttons carry tab stop 3 and sit 60 apart from x 120; with the control's
                // offset of 10, the first spans window x 130 to 190.
                Child(holder, L"Framework.Button", name, {x, 0, 60, 30}, 3);
                x += 60;
            }
        }
        if (pages) {
            RCPtr<LControlDescriptor> holder = Child(tab, L"Framework.Panel", L"pageHolder", {0, 40, 300, 110});
            // Pages in raw order General, then Audio, so FindPage(Audio) is 1.
            Child(holder, L"Test.Probe", L"General", {0, 0, 300, 110});
            Child(holder, L"Test.Probe", L"Audio", {0, 0, 300, 110});
        }
        return tab;
    }
    RCPtr<LTabControl> MakeTabs(const RCPtr<LControlDescriptor>& skin, TSRESULT& initialized) {
        // Runs the creation steps in order. Initialize's result goes to the out parameter while
        // the later steps still run, so a failing skin still yields a control to inspect.
        RCPtr<LTabControl> tabs(new LTabControl(RCPtr<LControl>(m_Root), skin->m_Name));
        tabs->ApplyDescriptor(skin);
        tabs->CreateChildren(skin);
        initialized = tabs->Initialize();
        tabs->PostInitialize();
        tabs->SetInitialized();
        // The listener records each NID_TAB_SELECTED the control raises from here on.
        m_Tabs->Listen(RCPtr<LControl>(tabs), {L"NID_TAB_SELECTED"});
        return tabs;
    }
    static const RCPtr<LControl>& Button(const LTabControl& tabs, const wchar_t* name) {
        // Dereferences the holder it finds, so callers check that the holder exists first, as the
        // failing-skin test does.
        return tabs.FindChild(L"buttonHolder")->FindChild(name);
    }
    static const RCPtr<LControl>& Page(const LTabControl& tabs, const wchar_t* name) {
        return tabs.FindChild(L"pageHolder")->FindChild(name);
    }
    void Click(long x, long y) {
        Press(1, x, y);
        Release(1, x, y);
    }
    // Window points of the buttons.
    void ClickGeneral() { Click(40, 25); }
    // With the control at (10, 10), General spans window x 10 to 70, Audio 70 to 130, and both y
    // 10 to 40.
    void ClickAudio() { Click(100, 25); }

    RCPtr<Listener> m_Tabs{new Listener()};
};

TEST_F(TabControls, TheFirstTabInTabOrderIsSelectedWithoutAnnouncement) {
    TSRESULT initialized = E_FAIL;
    RCPtr<LTabControl> tabs = MakeTabs(Skin(), initialized);
    EXPECT_EQ(initialized, S_OK);
    EXPECT_EQ(tabs->GetSelectedTab(), W(L"General"));
    EXPECT_EQ(Button(*tabs, L"General")->GetValue(), 1.0);
    EXPECT_EQ(Button(*tabs, L"Audio")->GetValue(), 0.0);
    EXPECT_TRUE(Page(*tabs, L"General")->IsVisible());
    EXPECT_FALSE(Page(*tabs, L"Audio")->IsVisible());
    // SelectTab raises nothing, so selecting in Initialize is not announced.
    EXPECT_TRUE(m_Tabs->m_Names.empty());
    // A raw index in the page holder, where Audio is second; a name without a page gives -1.
    EXPECT_EQ(tabs->FindPage(W(L"Audio")), 1);
    EXPECT_EQ(tabs->FindPage(W(L"Mixer")), -1);
}

TEST_F(TabControls, AClickSelectsTheTabAndAnnouncesItsPage) {
    TSRESULT initialized = E_FAIL;
    RCPtr<LTabControl> tabs = MakeTabs(Skin(true, true, {L"Extra"}), initialized);
    ClickAudio();
    EXPECT_EQ(Button(*tabs, L"Audio")->GetValue(), 1.0);
    EXPECT_EQ(Button(*tabs, L"General")->GetValue(), 0.0);
    EXPECT_TRUE(Page(*tabs, L"Audio")->IsVisible());
    EXPECT_FALSE(Page(*tabs, L"General")->IsVisible());
    ASSERT_EQ(m_Tabs->m_Names.size(), 1u);
    // The payload is the Audio page itself.
    EXPECT_EQ(m_Tabs->m_Payloads[0].Get(), static_cast<const LRefCountedObject*>(Page(*tabs, L"Audio").Get()));

    // The selected tab again: announced again, still on.
    ClickAudio();
    ASSERT_EQ(m_Tabs->m_Names.size(), 2u);
    EXPECT_EQ(m_Tabs->m_Payloads[1].Get(), static_cast<const LRefCountedObject*>(Page(*tabs, L"Audio").Get()));
    EXPECT_EQ(Button(*tabs, L"Audio")->GetValue(), 1.0);

    // A tab without a page: on, every page hidden, announced without payload.
    Click(150, 25);
    EXPECT_EQ(Button(*tabs, L"Extra")->GetValue(), 1.0);
    EXPECT_EQ(Button(*tabs, L"Audio")->GetValue(), 0.0);
    EXPECT_FALSE(Page(*tabs, L"Audio")->IsVisible());
    EXPECT_FALSE(Page(*tabs, L"General")->IsVisible());
    ASSERT_EQ(m_Tabs->m_Names.size(), 3u);
    EXPECT_FALSE(m_Tabs->m_Payloads[2]);

    // By program: selected, not announced.
    EXPECT_EQ(tabs->SelectTab(W(L"General")), S_OK);
    EXPECT_TRUE(Page(*tabs, L"General")->IsVisible());
    EXPECT_EQ(tabs->SelectTabByIndex(1), S_OK);
    EXPECT_TRUE(Page(*tabs, L"Audio")->IsVisible()) << "Audio is second in tab order";
    // Three buttons give indices 0 to 2; 3 and -1 are out of range.
    EXPECT_EQ(tabs->SelectTabByIndex(3), E_FAIL);
    EXPECT_EQ(tabs->SelectTabByIndex(-1), E_FAIL);
    EXPECT_EQ(m_Tabs->m_Names.size(), 3u);
}

TEST_F(TabControls, ANewlyAppliedSkinKeepsTheSelectedTab) {
    TSRESULT initialized = E_FAIL;
    RCPtr<LControlDescriptor> skin = Skin();
    RCPtr<LTabControl> tabs = MakeTabs(skin, initialized);
    ClickAudio();
    // As a fresh skin would leave them: every page shown, every button off.
    Page(*tabs, L"General")->SetVisible(true);
    Button(*tabs, L"Audio")->SetValue(0.0);
    tabs->ApplyDescriptor(skin);
    EXPECT_EQ(tabs->GetSelectedTab(), W(L"Audio"));
    EXPECT_EQ(Button(*tabs, L"Audio")->GetValue(), 1.0);
    EXPECT_FALSE(Page(*tabs, L"General")->IsVisible());
    EXPECT_TRUE(Page(*tabs, L"Audio")->IsVisible());
}

TEST_F(TabControls, SkinsWithoutHoldersOrButtonsFailAndTakeNoClicks) {
    // A plain control first in the button holder's tab order.
    RCPtr<LControlDescriptor> labelFirst = Skin();
    // The skin's first child is the button holder. A probe with tab stop 0 comes before General's
    // 1 in tab order, so SelectTabByIndex(0) finds no button there.
    Child(*labelFirst->m_Children.GetAtConst(0), L"Test.Probe", L"label", {200, 0, 60, 30}, 0);
    // Both holders are present but there are no buttons, so index 0 is out of range.
    RCPtr<LControlDescriptor> emptyButtons = Descriptor(L"tabs", At(10, 10, 300, 150));
    Child(emptyButtons, L"Framework.Panel", L"buttonHolder", {0, 0, 300, 30});
    Child(emptyButtons, L"Framework.Panel", L"pageHolder", {0, 40, 300, 110});
    const struct {
        const char* name;
        RCPtr<LControlDescriptor> skin;
        bool buttonsTurned;  // the buttons changed before the failure
    } cases[] = {
        {"no button holder", Skin(false, true), false},
        {"no page holder", Skin(true, false), true},
        {"an empty button holder", emptyButtons, false},
        {"the first in tab order is not a button", labelFirst, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at S_OK so the check below sees Initialize's own E_FAIL.
        TSRESULT initialized = S_OK;
        RCPtr<LTabControl> tabs = MakeTabs(c.skin, initialized);
        EXPECT_EQ(initialized, E_FAIL);
        EXPECT_TRUE(tabs->GetSelectedTab().IsEmpty());
        // Skins without a button holder or without General skip the button checks, since Button
        // would reach through a missing holder.
        if (tabs->FindChild(L"buttonHolder") && Button(*tabs, L"General")) {
            // Only the skin without a page holder had its buttons turned, because SelectTab turns
            // them before it finds the page holder missing.
            EXPECT_EQ(Button(*tabs, L"General")->GetValue(), c.buttonsTurned ? 1.0 : 0.0);
            ClickAudio();
            // Initialize returned before adding handlers, so the click leaves Audio off.
            EXPECT_EQ(Button(*tabs, L"Audio")->GetValue(), 0.0) << "no click handling";
        }
        EXPECT_TRUE(m_Tabs->m_Names.empty());
        if (!tabs->FindChild(L"buttonHolder")) {
            EXPECT_EQ(tabs->SelectTab(W(L"General")), E_FAIL);
        }
        // Detached so the next case's control, also named "tabs", is the only one under the root.
        tabs->Detach();
    }
}

}  // namespace
}  // namespace TS
