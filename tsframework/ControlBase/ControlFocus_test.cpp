// Keys, focus and hot keys on control trees under a real root window: local hot keys
// reach their control from itself and from its siblings, sibling keys are offered in
// tab order around the origin, Tab moves through containers, and the focus follows
// presses and focusability.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlBase/fake/ControlInputFixture.h"

namespace TS {
namespace {

using namespace fake;
using Lines = std::vector<std::string>;

// Logs the notifications that reach its handler tables, other than the idle pass.
template <class Base>
class Listening : public TestControlT<Base> {
public:
    using TestControlT<Base>::TestControlT;
    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override {
        // Logs "<name> got <notification>", then hands the notification to the base unchanged, so
        // handling is the same as without logging.
        const std::string name = StringT<wchar_t, char>(notification->GetName()).ToUtf8().GetData();
        // Idle passes and sibling-key offers are left out, so the log shows only commands and
        // other events.
        if (name != "NID_IDLE" && name != "NID_SIBLING_KEY")
            ControlLog().push_back(StringT<wchar_t, char>(this->GetName()).ToUtf8().GetData() + (" got " + name));
        return TestControlT<Base>::ReceiveNotification(sender, notification);
    }
    // Lets a test make a control refuse to give up the focus. SetFocus on any other control then
    // returns E_FAIL.
    bool CanLoseFocus() override { return m_CanLoseFocus; }
    bool m_CanLoseFocus = true;
};

class KeysAndFocus : public ControlInputFixture {
protected:
    template <class Base = LControl>
    RCPtr<Listening<Base>> Add(const RCPtr<LControl>& parent, const wchar_t* name, const TestControlShape& shape,
                               const LStringTable::Entries& strings = {}, const LStringTable::Entries& params = {}) {
        // Builds a logging control under parent. Descriptor parameters such as NOT_FOCUSABLE are
        // applied over its own layout, and the strings become its string table, where LHK bindings
        // are read.
        RCPtr<Listening<Base>> control(new Listening<Base>(parent, StringT<wchar_t, char>(name), shape));
        if (!params.empty())
            control->ApplyDescriptor(TestDescriptor(name, control->GetDescriptor()->m_Layout, params));
        if (!strings.empty())
            control->SetStringTable(RCPtr<LStringTable>(new LStringTable(strings)));
        return control;
    }
    template <class C>
    static void Ready(const RCPtr<C>& control) {
        // Every test readies each control this way before attaching the root.
        control->Initialize();
        control->SetInitialized();
    }
    static TestControlShape At(double x, int32_t tab, uint32_t color = 0xFF00FF00) {
        // Returns a 40 by 40 square at x, with y at 10, whose tab stop is tab.
        return TestControlShape{{x, 10, 40, 40}, color, 0, true, tab};
    }
};

// b2 binds F5 to Apply. With b2 focused, the key reaches the binding through b2's own OnKeyEvent.
// With b1 focused, root's DistributeSiblingKey offers it to b2. Either way the key stops there.
TEST_F(KeysAndFocus, ALocalHotKeyReachesItsControlFromItselfAndFromASibling) {
    auto root = Add(RCPtr<LControl>(), L"root", At(0, 0, 0xFF000000));
    auto b1 = Add(root, L"b1", At(10, 1));
    auto b2 = Add(root, L"b2", At(60, 2), {{L"LHK.Apply", L"VKEY_F5"}});
    for (auto& c : {root, b1, b2})
        Ready(c);
    Attach(root);
    for (auto& focused : {b2, b1}) {
        SCOPED_TRACE(std::string(StringT<wchar_t, char>(focused->GetName()).ToUtf8().GetData()));
        ASSERT_GE(focused->SetFocus(true), 0);
        ControlLog().clear();
        Key(kF5);
        EXPECT_EQ(Only({"got"}), Lines{"b2 got Apply"});
        EXPECT_TRUE(m_Controls.m_GlobalKeys.empty()) << "the key went no further";
    }
    EXPECT_EQ(b2->GetLocalHotKey(L"Apply").m_Code, kF5);
    EXPECT_TRUE(b2->HasLocalHotKey(L"Apply"));
    // An empty command never counts as bound.
    EXPECT_FALSE(b2->HasLocalHotKey(L""));
    // A key nobody binds ends at the application's hot keys.
    Key(KeyDown(0x75));
    EXPECT_EQ(m_Controls.m_GlobalKeys, std::vector<int32_t>{KeyDown(0x75)});
}

// Children of box listed in creation order: n, a, b, c, d. The expected orders show n taking tab
// position 0, so b sits at 2 and d at 4.
TEST_F(KeysAndFocus, SiblingKeyClientsAreAskedBackwardFromTheOrigin) {
    auto box = Add(RCPtr<LControl>(), L"box", At(0, 0));
    auto n = Add(box, L"n", At(0, -1));
    auto a = Add(box, L"a", At(0, 1));
    auto b = Add(box, L"b", At(0, 2));
    auto c = Add(box, L"c", At(0, 3));
    auto d = Add(box, L"d", At(0, 4));
    auto outsider = Add(RCPtr<LControl>(), L"outsider", At(0, 0));
    for (auto& control : {box, n, a, b, c, d, outsider})
        Ready(control);
    RCPtrArray<LNotificationReceiver> clients;
    // Client indexes are: 0 c, 1 a recorder, 2 a, 3 n, 4 outsider, 5 d. The recorder is not a
    // control, so it counts as not focusable, leads the order, and is asked last. The outsider is
    // no child, so it sorts before every child.
    for (const RCPtr<LNotificationReceiver>& client :
         {RCPtr<LNotificationReceiver>(c), RCPtr<LNotificationReceiver>(new Recorder()),
          RCPtr<LNotificationReceiver>(a), RCPtr<LNotificationReceiver>(n), RCPtr<LNotificationReceiver>(outsider),
          RCPtr<LNotificationReceiver>(d)})
        clients.Append(client);
    const struct {
        const char* name;
        RCPtr<LControl> origin;
        std::vector<uint32_t> order;  // asked from the end
    } cases[] = {
        {"from b: a, n, outsider, then d, c, then the recorder", b, {1, 0, 5, 4, 3, 2}},
        {"no origin: the children from the last tab stop down", RCPtr<LControl>(), {1, 3, 2, 0, 5, 4}},
        {"from d", d, {1, 4, 3, 2, 0, 5}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Only the key's path matters to the ordering, not its code.
        RCPtr<LKeyParam> key = LKeyParam::Create(kF5, 0, false, true);
        // The origin goes last on the path, as OnKeyEvent appends it.
        if (test.origin)
            key->m_Controls.Append(RCPtr<LRefCountedObject>(test.origin));
        Array<uint32_t> order;
        ASSERT_EQ(box->OrderSiblingKeyClients(key, clients, order), S_OK);
        EXPECT_EQ(std::vector<uint32_t>(order.GetAt(0), order.GetAt(0) + order.GetCount()), test.order);
    }
    EXPECT_FALSE(box->GetNextTabChild(outsider, false)) << "not a child";
}

TEST_F(KeysAndFocus, TabWrapsInsideAContainerAndCtrlTabClimbsOut) {
    auto root = Add(RCPtr<LControl>(), L"root", At(0, 0, 0xFF000000));
    auto inner = Add(root, L"inner", At(0, 1, 0));
    auto c1 = Add(inner, L"c1", At(0, 1));
    auto c2 = Add(inner, L"c2", At(50, 2));
    auto c3 = Add(inner, L"c3", At(100, 3));
    auto after = Add(root, L"after", At(200, 2));
    for (auto& control : {root, inner, c1, c2, c3, after})
        Ready(control);
    Attach(root);
    // c3 is inner's last tab stop. The Tab it passes to inner's MoveFocus wraps to c1 instead of
    // climbing to after.
    c3->SetFocus(true);
    Key(kTab);
    EXPECT_TRUE(c1->HasFocus()) << "Tab from the last child wraps to the first";
    Key(kShiftTab);
    EXPECT_TRUE(c3->HasFocus()) << "Shift+Tab from the first wraps to the last";
    EXPECT_TRUE(inner->ContainsFocus());
    EXPECT_TRUE(root->ContainsFocus());
    c2->SetFocus(true);
    // inner turns Ctrl+Tab into a plain Tab with itself on the path. root then moves from inner at
    // tab 1 to after at tab 2.
    Key(kCtrlTab);
    EXPECT_TRUE(after->HasFocus()) << "Ctrl+Tab leaves the container";
    // after's SetFocus climbs to root, whose TakeContainsFocus kills the old chain through inner
    // down to c2.
    EXPECT_FALSE(inner->ContainsFocus());
    EXPECT_FALSE(c2->HasFocus());
    EXPECT_EQ(m_Window->GetFocusedControl().Get(), after.Get());
}

TEST_F(KeysAndFocus, AControlThatRefusesToLoseTheFocusKeepsIt) {
    auto root = Add(RCPtr<LControl>(), L"root", At(0, 0, 0xFF000000));
    auto text = Add(root, L"text", At(10, 1));
    auto other = Add(root, L"other", At(100, 2));
    for (auto& control : {root, text, other})
        Ready(control);
    Attach(root);
    text->SetFocus(true);
    // Set only after text took the focus, so text's own SetFocus was not blocked.
    text->m_CanLoseFocus = false;
    RCPtr<Recorder> heard(new Recorder());
    heard->RegisterNotification(RCPtr<LNotificationDistributor>(other), L"NID_MOUSE_DOWN", 0);
    m_Services.m_Buttons = 1;
    m_Window->OnMouseMove({110, 20}, 0);
    // The press lands on other and its listeners still hear it, but the focus stays with text.
    m_Window->OnMouseButton(MouseButtonPress, 1, 0, {110, 20});
    EXPECT_EQ(heard->m_Names, Lines{"NID_MOUSE_DOWN"});
    EXPECT_TRUE(text->HasFocus());
    // SetFocus checks the window's current holder first and refuses.
    EXPECT_EQ(other->SetFocus(true), E_FAIL);
    m_Services.m_Buttons = 0;
    m_Window->OnMouseButton(MouseButtonRelease, 1, 0, {110, 20});
}

TEST_F(KeysAndFocus, ANotFocusableLabelFocusesTheListItIsIn) {
    auto root = Add(RCPtr<LControl>(), L"root", At(0, 0, 0xFF000000));
    auto list = Add(root, L"list", TestControlShape{{10, 10, 200, 100}, 0xFF0000FF});
    // Read as true, so label is not focusable and its tab stop turns negative.
    auto label = Add(list, L"label", At(10, 0), {}, {{L"NOT_FOCUSABLE", L" TRUE "}});
    for (auto& control : {root, list, label})
        Ready(control);
    Attach(root);
    EXPECT_TRUE(label->IsNotFocusable());
    EXPECT_TRUE(list->CanTakeFocus());
    m_Services.m_Buttons = 1;
    m_Window->OnMouseMove({30, 30}, 0);
    // The press at 30,30 lands on label, which takes the mouse capture. The focus goes to list,
    // which can take it while label can't.
    m_Window->OnMouseButton(MouseButtonPress, 1, 0, {30, 30});
    EXPECT_EQ(m_Window->GetCaptureControl().Get(), label.Get());
    EXPECT_TRUE(list->HasFocus());
    EXPECT_FALSE(label->HasFocus());
    m_Services.m_Buttons = 0;
    m_Window->OnMouseButton(MouseButtonRelease, 1, 0, {30, 30});
}

TEST_F(KeysAndFocus, NotFocusableIsReadAsTrueOnlyFromTrue) {
    const struct {
        const wchar_t* value;
        bool notFocusable;
    } cases[] = {{L" TRUE ", true}, {L"true", true}, {L"1", false}, {L"yes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(StringT<wchar_t, char>(c.value).ToUtf8().GetData()));
        auto control = Add(RCPtr<LControl>(), L"c", At(0, 3), {}, {{L"NOT_FOCUSABLE", c.value}});
        Ready(control);
        EXPECT_EQ(control->IsNotFocusable(), c.notFocusable);
        // At gives tab stop 3, which becomes -3 when the control is not focusable.
        EXPECT_EQ(control->GetLayout()->m_TabStop, c.notFocusable ? -3 : 3) << "the tab stop's sign follows";
    }
}

TEST_F(KeysAndFocus, BecomingNotFocusableHandsTheFocusToTheParent) {
    auto root = Add(RCPtr<LControl>(), L"root", At(0, 0, 0xFF000000));
    auto solo = Add(root, L"solo", TestControlShape{{10, 10, 200, 100}, 0xFF0000FF});
    auto only = Add(solo, L"only", At(10, 0));
    for (auto& control : {root, solo, only})
        Ready(control);
    Attach(root);
    only->SetFocus(true);
    ASSERT_TRUE(only->HasFocus());
    // only holds the focus, so it hands the focus to solo. solo has no other focusable child, so
    // it takes the focus itself and stops containing it.
    EXPECT_EQ(only->SetNotFocusable(true), S_OK);
    EXPECT_EQ(only->GetLayout()->m_TabStop, -1) << "0 becomes -1";
    EXPECT_FALSE(only->HasFocus());
    EXPECT_TRUE(solo->HasFocus());
    EXPECT_FALSE(solo->ContainsFocus());
    // Returns 1 because both the flag and the tab stop's sign already say not focusable.
    EXPECT_EQ(only->SetNotFocusable(true), 1) << "nothing to change";
    // Focusable again while its parent holds the focus: it takes it.
    EXPECT_EQ(only->SetNotFocusable(false), S_OK);
    // The -1 flips back to 1.
    EXPECT_EQ(only->GetLayout()->m_TabStop, 1);
    EXPECT_TRUE(only->HasFocus());
    EXPECT_TRUE(solo->ContainsFocus());
}

TEST_F(KeysAndFocus, ATopLevelControlThatBecomesNotFocusableGivesTheFocusUp) {
    auto alone = Add(RCPtr<LControl>(), L"alone", At(0, 0));
    Ready(alone);
    Attach(alone);
    ASSERT_GE(alone->SetFocus(true), 0);
    ASSERT_TRUE(alone->HasFocus());
    // Without a parent the control calls KillFocus, which also clears the window's focused
    // control.
    alone->SetNotFocusable(true);
    EXPECT_FALSE(alone->HasFocus());
    EXPECT_FALSE(m_Window->GetFocusedControl());
    // The control is not focusable, has nothing below it, and is its own top-level control, so
    // SetFocus falls through to 1.
    EXPECT_EQ(alone->SetFocus(true), 1) << "nothing in the tree can take it; it asks nobody";
}

}  // namespace
}  // namespace TS
