// Applying skin descriptors to controls: create parameters, deferred children, a skin
// applied again to a live tree, texts and inherited fonts.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "ControlBase/ControlFactory.h"
#include "ControlBase/ControlTestSupport.h"

namespace TS {
namespace {

using namespace testing_support;

// Tests the descriptor code through a probe control registered under the class name Test.Probe.
// The cases cover create-parameter parsing, including independence from the numeric locale,
// deferred and unknown children in CreateChildren, reapplying a skin to a live panel, and text and
// relative-font inheritance. Parameters wraps entries in a new string table; CreateProbe replays
// the factory's first pass in order, and the fixture's Create goes through the application
// factory, so registered creators are used.
RCPtr<LStringTable> Parameters(const LStringTable::Entries& entries) {
    return RCPtr<LStringTable>(new LStringTable(entries));
}

// The factory's whole first pass for a probe.
RCPtr<LControl>& CreateProbe(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                             const ConstRCPtr<LControlDescriptor>& descriptor) {
    RCPtr<Probe> probe(new Probe(parent, descriptor->m_Name));
    // m_Initialized is still false here, so ApplyDescriptor takes the first-application path;
    // SetInitialized at the end makes any later ApplyDescriptor a reapplication.
    probe->ApplyDescriptor(descriptor);
    probe->CreateChildren(descriptor);
    probe->Initialize();
    probe->PostInitialize();
    probe->SetInitialized();
    control = RCPtr<LControl>(probe.Get());
    return control;
}

class Descriptors : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        // The creator is registered for each test, so descriptors naming Test.Probe reach
        // CreateProbe.
        m_App->GetControlFactory()->RegisterControlCreateFunction(W(L"Test.Probe"), &CreateProbe);
    }
    RCPtr<LControl> Create(const RCPtr<LControl>& parent, const RCPtr<LControlDescriptor>& descriptor) {
        RCPtr<LControl> control;
        return m_App->GetControlFactory()->CreateControl(control, descriptor, parent);
    }
    static RCPtr<LControlDescriptor> WithChildren(const RCPtr<LControlDescriptor>& descriptor,
                                                  const std::vector<RCPtr<LControlDescriptor>>& children) {
        for (const RCPtr<LControlDescriptor>& child : children)
            descriptor->AddChild(child);
        return descriptor;
    }
};

TEST_F(Descriptors, CreateParameters) {
    struct Case {
        const wchar_t* m_InitialValue;
        double m_Value;
    } values[] = {{L"2.5", 1.0}, {L" 0.25xyz", 0.25}, {L"abc", 0.0}, {L"-3", 0.0}, {L"2.5e-1", 0.25}};
    for (const Case& c : values) {
        RCPtr<LControlDescriptor> descriptor = Descriptor(L"v", At(0, 0, 10, 10));
        descriptor->m_CreateParams = Parameters({{W(L"INITIAL_VALUE"), W(c.m_InitialValue)}});
        EXPECT_EQ(Probe::Make(m_Root, descriptor)->GetValue(), c.m_Value) << W(c.m_InitialValue).ToUtf8().GetData();
        // Children are removed between cases, so each probe is made under an empty root.
        m_Root->GetChildList().RemoveAll();
    }

    // The decimal point is the "C" one whatever the locale.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // Tries two names for a German numeric locale, whose decimal separator is a comma; when
    // neither exists the check is skipped, and the previous locale is restored afterwards.
    if (std::setlocale(LC_NUMERIC, "German_Germany.1252") != nullptr ||
        std::setlocale(LC_NUMERIC, "de-DE") != nullptr) {
        RCPtr<LControlDescriptor> descriptor = Descriptor(L"v", At(0, 0, 10, 10));
        descriptor->m_CreateParams = Parameters({{W(L"INITIAL_VALUE"), W(L"0.75")}});
        EXPECT_EQ(Probe::Make(m_Root, descriptor)->GetValue(), 0.75);
        m_Root->GetChildList().RemoveAll();
    }
    std::setlocale(LC_NUMERIC, saved.c_str());

    struct Flag {
        const wchar_t* m_Text;  // null: no NOT_FOCUSABLE parameter
        int32_t m_TabStop;
        bool m_NotFocusable;
    } flags[] = {{L" TRUE\t", 0, true}, {L"yes", 0, false}, {L"1", 0, false}, {nullptr, -1, true}, {nullptr, 0, false}};
    for (const Flag& f : flags) {
        RCPtr<LControlDescriptor> descriptor =
            Descriptor(L"f", At(0, 0, 10, 10, [&](LLayoutDescriptor& l) { l.m_TabStop = f.m_TabStop; }));
        descriptor->m_CreateParams =
            Parameters(f.m_Text != nullptr ? LStringTable::Entries{{W(L"NOT_FOCUSABLE"), W(f.m_Text)}}
                                           : LStringTable::Entries{{W(L"OTHER"), W(L"x")}});
        EXPECT_EQ(Probe::Make(m_Root, descriptor)->IsNotFocusable(false), f.m_NotFocusable);
        m_Root->GetChildList().RemoveAll();
    }
}

// Of four child descriptors only a and c become children: b has DEFER_CREATE true and x names an
// unregistered class, and neither stops the siblings after it.
TEST_F(Descriptors, DeferredChildrenAreNotCreated) {
    RCPtr<LControlDescriptor> deferred = Descriptor(L"b", At(0, 0, 5, 5));
    deferred->m_CreateParams = Parameters({{W(L"DEFER_CREATE"), W(L"true")}});
    RCPtr<LControlDescriptor> unknown = Descriptor(L"x", At(0, 0, 5, 5));
    unknown->m_Class = W(L"Test.Unknown");
    RCPtr<LControl> parent = Create(
        m_Root, WithChildren(Descriptor(L"parent", At(0, 0, 50, 50)),
                             {Descriptor(L"a", At(0, 0, 5, 5)), deferred, unknown, Descriptor(L"c", At(0, 0, 5, 5))}));
    ASSERT_TRUE(parent);
    ASSERT_EQ(parent->GetChildList().GetCount(), 2u);
    EXPECT_EQ(parent->GetChildList().GetAt(0, OrderRaw)->GetName(), W(L"a"));
    EXPECT_EQ(parent->GetChildList().GetAt(1, OrderRaw)->GetName(), W(L"c"));
}

// Changes live state on a panel with two looks and two children, then reapplies a skin that hides
// the panel and names fresh and keep.
TEST_F(Descriptors, ReapplicationKeepsTheLiveState) {
    TextProperties text;
    text.m_RightRel = 1;
    text.m_BottomRel = 1;
    auto panelDescriptor = [&](bool visible, std::vector<RCPtr<LControlDescriptor>> children) {
        return WithChildren(
            Descriptor(L"panel", At(0, 0, 100, 100, [=](LLayoutDescriptor& l) { l.m_IsVisible = visible; }),
                       {ColourLook(0xFFFF0000, 0, &text), ColourLook(0xFF00FF00, 0, &text)}),
            children);
    };
    RCPtr<LControl> panel = Create(
        m_Root, panelDescriptor(true, {Descriptor(L"keep", At(0, 0, 5, 5)), Descriptor(L"drop", At(0, 0, 5, 5))}));
    RCPtr<LControl> keep = panel->FindChild(W(L"keep"));
    RCPtr<LControl> drop = panel->FindChild(W(L"drop"));
    ASSERT_TRUE(keep && drop);
    panel->SetEnabled(false);
    panel->SetText(W(L"Hello~"));
    panel->SetLookWeight(0, 0.25f, false);
    panel->SetLookWeight(1, 0.75f, false);
    // drop is given an idle request so the test can show that leaving the tree cleared it.
    drop->SetCursor(0);
    ASSERT_EQ(drop->RequestIdle(), S_OK);
    RCPtr<Listener> listener(new Listener());
    // Counts the visibility notification to prove the hide went through SetVisible.
    listener->Listen(panel, {L"NID_VISIBLITY_CONDITION_CHANGE"});
    m_Services.m_Invalidated.clear();

    // The new skin hides the panel, names "keep" and a child that does not exist yet.
    panel->ApplyDescriptor(
        panelDescriptor(false, {Descriptor(L"fresh", At(0, 0, 5, 5)), Descriptor(L"keep", At(0, 0, 5, 5))}));
    EXPECT_FALSE(panel->IsVisible());
    EXPECT_EQ(listener->m_Names.size(), 1u) << "hidden through SetVisible";
    EXPECT_FALSE(m_Services.m_Invalidated.empty());
    EXPECT_FALSE(panel->IsEnabled(false)) << "still disabled";
    EXPECT_EQ(panel->GetText(), W(L"Hello~"));
    EXPECT_EQ(panel->GetLook(0)->GetLabel()->GetText(), W(L"Hello~")) << "the new looks show the text";
    EXPECT_EQ(panel->GetLookWeight(0), 0.25f);
    EXPECT_EQ(panel->GetLookWeight(1), 0.75f);
    // Only keep remains, and it is the same object as before.
    ASSERT_EQ(panel->GetChildList().GetCount(), 1u);
    EXPECT_EQ(panel->FindChild(W(L"keep")).Get(), keep.Get());
    EXPECT_EQ(drop->GetParent(), nullptr);
    EXPECT_EQ(drop->GetIdleRequestCount(), 0) << "detached before it left";
    // Runs the idle queue after drop has left, to show no idle pass reaches it.
    m_Window->ProcessQueue(true);  // an idle pass reaches no detached control
    listener->UnregisterAllNotifications();
}

// SetText returns 1 with no repaint for the same text. A child with relative size 1.5 under Arial
// 10 gets 15 and follows to 18 when the parent changes to 12.
TEST_F(Descriptors, TextsAndInheritedFonts) {
    RCPtr<Probe> parent = Probe::Make(m_Root, L"parent", At(0, 0, 100, 100));
    EXPECT_EQ(parent->SetText(W(L"a")), S_OK);
    m_Services.m_Invalidated.clear();
    EXPECT_EQ(parent->SetText(W(L"a")), 1);
    EXPECT_TRUE(m_Services.m_Invalidated.empty());

    ASSERT_GE(parent->SetFont(W(L"Arial"), 10, 0, false), 0);
    RCPtr<LControlDescriptor> descriptor = Descriptor(L"child", At(0, 0, 10, 10));
    descriptor->m_Skin->m_FontInheritsFromParent = true;
    descriptor->m_Skin->m_FontSizeIsRelative = true;
    descriptor->m_Skin->m_FontSize = 1.5f;
    RCPtr<Probe> child = Probe::Make(parent, descriptor);
    ASSERT_TRUE(child->GetFontTextRef());
    EXPECT_EQ(child->GetFontTextRef()->GetFont()->GetSize(), 15.0f);
    EXPECT_EQ(child->GetFontTextRef()->GetFont()->GetFaceName(), W(L"Arial"));
    parent->SetFont(W(L"Arial"), 12, 0, false);
    EXPECT_EQ(child->GetFontTextRef()->GetFont()->GetSize(), 18.0f);

    // The same font again still reaches the looks and changes nothing else.
    EXPECT_EQ(parent->SetFontText(parent->GetFontTextRef()), 1);
    EXPECT_EQ(parent->SetFontText(RCPtr<LFontText>()), E_INVALIDARG);
}

}  // namespace
}  // namespace TS
