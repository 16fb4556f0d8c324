// The control tree under a real root window on a fake native window: the child
// orders, names, deferred removal, idle requests, notification routing, the edit
// target and the release of whole trees.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Application/ApplicationTestSupport.h"
#include "Application/RootWindow.h"
#include "ControlBase/Control.h"
#include "ControlBase/RecordingRenderer.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Incremented in each TreeControl constructor and decremented in its destructor; TearDown expects
// zero, so every test must free every control it made.
int& LiveControls() {
    static int count = 0;
    return count;
}

// Idle calls and child removals in the order they happen, cleared in SetUp.
std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}

// Layout keys copied into each control's descriptor; the defaults clip to the parent, dock neither
// axis and leave Z order and tab stop at zero.
struct Rules {
    bool clip = true;
    bool xDocked = false;
    bool yDocked = false;
    int32_t z = 0;
    int32_t tab = 0;
};

// A control with layout rules of its own that counts itself, logs its idle calls and
// removed children, and can be an edit target.
class TreeControl : public LControl {
public:
    // Applies its rules through a descriptor of class Test.Tree and keeps its name as UTF-8 for
    // the log.
    TreeControl(const RCPtr<LControl>& parent, const wchar_t* name, const Rules& rules = Rules())
        : LControl(parent, W(name)), m_Label(W(name).ToUtf8().GetData()) {
        ++LiveControls();
        RCPtr<LControlDescriptor> descriptor(new LControlDescriptor(W(L"Test.Tree"), W(name), nullptr));
        descriptor->m_Layout = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
        descriptor->m_Layout->m_ClipToParent = rules.clip;
        descriptor->m_Layout->m_XIsDocked = rules.xDocked;
        descriptor->m_Layout->m_YIsDocked = rules.yDocked;
        descriptor->m_Layout->m_ZOrder = rules.z;
        descriptor->m_Layout->m_TabStop = rules.tab;
        ApplyDescriptor(descriptor);
    }

    // The caller may drop the returned pointer: the parent's child list holds a reference, which
    // the order tests rely on when they discard it.
    static RCPtr<TreeControl> Make(const RCPtr<LControl>& parent, const wchar_t* name, const Rules& rules = Rules()) {
        return RCPtr<TreeControl>(new TreeControl(parent, name, rules));
    }

    TSRESULT OnIdle() override {
        Log().push_back(m_Label + " idle");
        return LControl::OnIdle();
    }
    // Logs as "<parent> removed <child>@<position>" before the base handling.
    TSRESULT OnChildRemoved(const RCPtr<LControl>& child, uint32_t position) override {
        Log().push_back(m_Label + " removed " + child->GetName().ToUtf8().GetData() + "@" + std::to_string(position));
        return LControl::OnChildRemoved(child, position);
    }
    bool IsEditTarget() const override { return m_EditTarget; }
    // A handler that does nothing, used only to create registrations in the release test.
    int Ping(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) { return 0; }

    bool m_EditTarget = false;

protected:
    // Protected, so controls die only when their last reference goes.
    ~TreeControl() override { --LiveControls(); }

private:
    std::string m_Label;
};

// Child names joined in the given order, e.g. "ABCDE" in raw order for five children added as A to
// E.
std::string Names(const LControl& parent, int32_t order) {
    std::string names;
    for (uint32_t i = 0; i < parent.GetChildList().GetCount(); ++i)
        names += parent.GetChildList().GetAt(i, order)->GetName().ToUtf8().GetData();
    return names;
}

// Each test gets a fresh application and a root window on a fake, active native window; the root
// control is initialised but not attached until Attach.
class ControlTree : public ::testing::Test {
protected:
    void SetUp() override {
        Log().clear();
        m_App = TestApplication::Create();
        m_Services.m_Active = true;
        m_Window = LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(new RecordingRenderer()), &m_Services);
        m_App->AddRootWindow(m_Window);
        m_Root = TreeControl::Make(RCPtr<LControl>(), L"root");
        m_Root->SetInitialized();
    }
    // The fixture's root is dropped first, then detached from the window and the window removed,
    // so the final count shows whether anything else still held a control.
    void TearDown() override {
        m_Root = RCPtr<TreeControl>();
        if (m_Window) {
            m_Window->SetRootControl(ConstRCPtr<LControl>());
            m_App->RemoveRootWindow(m_Window);
        }
        m_Window = RCPtr<LRootWindow>();
        m_App->Shutdown();
        m_App = RCPtr<TestApplication>();
        EXPECT_EQ(LiveControls(), 0);
    }

    void Attach() { ASSERT_EQ(m_Window->SetRootControl(m_Root), S_OK); }
    // One idle pass of the root window.
    void Idle() { m_Window->ProcessQueue(true); }
    // Counts the log lines saying the label's OnIdle ran.
    int Idles(const char* label) {
        int count = 0;
        for (const std::string& line : Log())
            count += line == std::string(label) + " idle";
        return count;
    }

    RCPtr<TestApplication> m_App;
    FakeWindowServices m_Services;
    RCPtr<LRootWindow> m_Window;
    RCPtr<TreeControl> m_Root;
};

// Attaching copies the top control's text to the native title, a child cannot become a root, and
// children find the window through their top.
TEST_F(ControlTree, AttachingTitlesTheNativeWindow) {
    struct TitleServices : FakeWindowServices {
        TSRESULT SetTitle(const StringT<wchar_t, char>& text) override {
            m_Title = text;
            return S_OK;
        }
        W m_Title;
    } services;
    RCPtr<LRootWindow> window = LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(new RecordingRenderer()), &services);
    RCPtr<TreeControl> top = TreeControl::Make(RCPtr<LControl>(), L"top");
    RCPtr<TreeControl> child = TreeControl::Make(top, L"child");
    top->SetText(W(L"Panel"));
    EXPECT_EQ(child->SetRootWindow(RCPtr<IRootWindowServices>(window.Get())), E_FAIL) << "only a top-level control";
    ASSERT_EQ(window->SetRootControl(top), S_OK);
    EXPECT_EQ(services.m_Title, W(L"Panel"));
    EXPECT_EQ(child->GetRootWindow(), static_cast<IRootWindowServices*>(window.Get()));
    // Detaching the root control clears the link again.
    window->SetRootControl(ConstRCPtr<LControl>());
    EXPECT_EQ(top->GetRootWindow(), nullptr);
}

TEST_F(ControlTree, OrdersSortByTheirKeysOnceAfterSeveralChanges) {
    // Stacking: clipped first, then docked axes, then Z_Order, then raw position.
    // Tab: TabStop, then raw position.
    TreeControl::Make(m_Root, L"A", {false, false, false, -5, 3});
    TreeControl::Make(m_Root, L"B", {true, true, true, 0, -1});
    TreeControl::Make(m_Root, L"C", {true, false, false, 10, 3});
    TreeControl::Make(m_Root, L"D", {true, false, false, 10, 0});
    TreeControl::Make(m_Root, L"E", {true, false, false, 10, 3});
    const struct {
        int32_t order;
        const char* names;
    } cases[] = {{OrderRaw, "ABCDE"}, {OrderStacking, "CDEBA"}, {OrderTab, "BDACE"}};
    for (const auto& c : cases)
        EXPECT_EQ(Names(*m_Root, c.order), c.names) << "order " << c.order;
    EXPECT_EQ(m_Root->IndexOfChild(m_Root->FindChild(W(L"A")).Get(), OrderStacking), 4);
    EXPECT_EQ(m_Root->IndexOfChild(m_Root->FindChild(W(L"B")).Get(), OrderTab), 0);

    // Several changes, one sort at the next ordered access.
    LControl::ChildControlList& list = m_Root->GetChildList();
    // F is clipped with Z -1 and tab 1, and C becomes unclipped.
    TreeControl::Make(m_Root, L"F", {true, false, false, -1, 1});
    m_Root->FindChild(W(L"C"))->SetClipToParent(false);
    const int32_t changes = list.GetChangeCounter();
    EXPECT_NE(list.GetSortedAtCounter(), changes);
    // Clipped undocked F (Z -1), D, E (Z 10), docked B, then the unclipped A (Z -5) and C (Z 10).
    EXPECT_EQ(Names(*m_Root, OrderStacking), "FDEBAC");
    EXPECT_EQ(list.GetSortedAtCounter(), changes);
    // F's tab 1 sits between D's 0 and the three tied on 3.
    EXPECT_EQ(Names(*m_Root, OrderTab), "BDFACE");
    // A and C are the unclipped children.
    EXPECT_EQ(m_Root->GetUnclippedDescendantCount(), 2);
}

TEST_F(ControlTree, NamesAreUniqueAmongSiblings) {
    RCPtr<TreeControl> a = TreeControl::Make(m_Root, L"a");
    RCPtr<TreeControl> twin = TreeControl::Make(m_Root, L"a");
    EXPECT_EQ(twin->GetParent(), nullptr) << "a second child of the name is refused";
    EXPECT_EQ(m_Root->GetChildList().GetCount(), 1u);
    // Adding a null control is rejected with E_INVALIDARG, and reparenting the refused twin still
    // fails on the taken name.
    EXPECT_EQ(m_Root->GetChildList().Add(RCPtr<LControl>()), E_INVALIDARG);
    EXPECT_EQ(twin->SetParent(m_Root), E_FAIL);
    RCPtr<TreeControl> other = TreeControl::Make(RCPtr<LControl>(), L"b");
    EXPECT_EQ(other->SetParent(m_Root), S_OK);
    // Setting the same parent again returns 1 instead of S_OK.
    EXPECT_EQ(other->SetParent(m_Root), 1);
    EXPECT_EQ(m_Root->FindChild(W(L"b")).Get(), other.Get());
    EXPECT_FALSE(a->FindChild(W(L"a"))) << "an empty list finds nothing";
}

TEST_F(ControlTree, RenamingFollowsInLaterSiblingsOnly) {
    RCPtr<TreeControl> early = TreeControl::Make(m_Root, L"early");
    RCPtr<TreeControl> a = TreeControl::Make(m_Root, L"a");
    RCPtr<TreeControl> late = TreeControl::Make(m_Root, L"late");
    // Both siblings refer to a by name in a position, a size and a minimum-size rule.
    for (LControl* sibling : {static_cast<LControl*>(early.Get()), static_cast<LControl*>(late.Get())}) {
        LLayoutDescriptor& layout = *sibling->GetLayout();
        layout.m_XPositionControlName = layout.m_YSizeControlName = layout.m_XMinSize.m_ControlName = W(L"a");
    }
    LControl::ChildControlList& list = m_Root->GetChildList();
    // Renaming to the current name returns 1, to a sibling's name E_FAIL, and renaming a control
    // outside the list E_INVALIDARG.
    EXPECT_EQ(list.RenameChild(a, W(L"a")), 1);
    EXPECT_EQ(list.RenameChild(a, W(L"late")), E_FAIL);
    EXPECT_EQ(list.RenameChild(RCPtr<LControl>(m_Root.Get()), W(L"x")), E_INVALIDARG);
    // A successful rename rewrites the position and size references of siblings after a in the
    // list.
    EXPECT_EQ(list.RenameChild(a, W(L"renamed")), S_OK);
    EXPECT_EQ(a->GetName(), W(L"renamed"));
    EXPECT_EQ(late->GetLayout()->m_XPositionControlName, W(L"renamed"));
    EXPECT_EQ(late->GetLayout()->m_YSizeControlName, W(L"renamed"));
    EXPECT_EQ(late->GetLayout()->m_XMinSize.m_ControlName, W(L"a")) << "limits keep the old name";
    EXPECT_EQ(early->GetLayout()->m_XPositionControlName, W(L"a")) << "earlier siblings keep it";
}

TEST_F(ControlTree, OutOfRangeAccessThrowsItsOwnText) {
    TreeControl::Make(m_Root, L"a");
    const LControl& constant = *m_Root;
    const struct {
        const char* name;
        std::function<void()> access;
        int line;
    } cases[] = {
        {"position", [&] { m_Root->GetChildList().GetAt(1, OrderRaw); }, 3084},
        {"order", [&] { m_Root->GetChildList().GetAt(0, 3); }, 3104},
        {"const position", [&] { constant.GetChildList().GetAt(1, OrderTab); }, 3112},
        {"const order", [&] { constant.GetChildList().GetAt(0, -1); }, 3132},
    };
    // Each case covers the mutable or the const GetAt with a position past the single child or an
    // order value of 3 or -1, and expects the exact thrown text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.access();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Runtime Error : TS::LControl::ChildControlList::GetAt : ControlBase\\Control : Line " +
                          std::to_string(c.line));
        }
    }
}

TEST_F(ControlTree, EditCommandsGoToTheNearestEditTarget) {
    RCPtr<TreeControl> panel = TreeControl::Make(m_Root, L"panel");
    RCPtr<TreeControl> field = TreeControl::Make(panel, L"field");
    EXPECT_FALSE(field->GetEditTarget()) << "a tree without edit target";
    panel->m_EditTarget = true;
    // Once panel reports itself an edit target, field's lookup walks up to it.
    EXPECT_EQ(field->GetEditTarget().Get(), panel.Get());
    try {
        // TreeControl does not override PerformEdit, so the base throws a logic_error.
        panel->PerformEdit(2);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "Logic Error : LControl::PerformEdit must be overridden : TS::LControl::PerformEdit : "
                     "tsframework\\include\\../ControlBase/Control : Line 582");
    }
}

TEST_F(ControlTree, DeferredRemovalDetachesAtTheIdlePassAndFreesTheName) {
    Attach();
    RCPtr<TreeControl> old = TreeControl::Make(m_Root, L"item");
    // Queuing a control that is not a child, here the root itself, is rejected.
    EXPECT_EQ(m_Root->RemoveChildDeferred(RCPtr<LControl>(m_Root.Get())), E_INVALIDARG);
    // A queued child is hidden at once and adds an idle request to its parent.
    EXPECT_EQ(m_Root->RemoveChildDeferred(old), S_OK);
    EXPECT_FALSE(old->IsVisible());
    EXPECT_EQ(old->GetParent(), m_Root.Get()) << "still a child until the idle pass";
    EXPECT_EQ(m_Root->GetIdleRequestCount(), 1);
    // A new child of the name: joining flushes the pending removal first.
    RCPtr<TreeControl> fresh = TreeControl::Make(m_Root, L"item");
    EXPECT_EQ(fresh->GetParent(), m_Root.Get());
    // Adding fresh under the same name ran the pending removal first, at position 0, and dropped
    // the idle request.
    EXPECT_EQ(old->GetParent(), nullptr);
    EXPECT_EQ(m_Root->GetIdleRequestCount(), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"root removed item@0"}));

    // Through the idle pass.
    EXPECT_EQ(m_Root->RemoveChildDeferred(fresh), S_OK);
    // The idle pass detaches the queued child, releases the request and unregisters root from idle
    // dispatch, so the second pass does not call root's OnIdle.
    Idle();
    EXPECT_EQ(fresh->GetParent(), nullptr);
    EXPECT_EQ(m_Root->GetIdleRequestCount(), 0);
    EXPECT_EQ(m_Root->LNotificationClient::GetRegistrationCount(), 0) << "the idle handler is unregistered";
    Idle();
    EXPECT_EQ(Idles("root"), 1);

    // A queued child that moved to another parent stays there.
    RCPtr<TreeControl> other = TreeControl::Make(m_Root, L"other");
    RCPtr<TreeControl> moving = TreeControl::Make(m_Root, L"moving");
    EXPECT_EQ(m_Root->RemoveChildDeferred(moving), S_OK);
    // Moving the queued child before the pass leaves it under its new parent; the pass only drops
    // the request.
    EXPECT_EQ(moving->SetParent(other), S_OK);
    Idle();
    EXPECT_EQ(moving->GetParent(), other.Get());
    EXPECT_EQ(m_Root->GetIdleRequestCount(), 0);
}

TEST_F(ControlTree, IdleRequestsCountAndComeBackOnAttach) {
    RCPtr<TreeControl> child = TreeControl::Make(m_Root, L"child");
    child->SetInitialized();
    // Requests are counted: two requests need two releases before dispatch stops.
    EXPECT_EQ(child->RequestIdle(), S_OK);
    EXPECT_EQ(child->RequestIdle(), S_OK);
    // Without a root window the requests wait; Attach registers them, and each pass then calls
    // OnIdle once whatever the count.
    Idle();
    EXPECT_EQ(Idles("child"), 0) << "no root window yet";
    Attach();
    Idle();
    EXPECT_EQ(Idles("child"), 1) << "registered when the tree reached the root window";
    EXPECT_EQ(child->ReleaseIdleRequest(), S_OK);
    Idle();
    EXPECT_EQ(Idles("child"), 2) << "one request is left";
    EXPECT_EQ(child->ReleaseIdleRequest(), S_OK);
    EXPECT_EQ(child->ReleaseIdleRequest(), S_OK) << "nothing to release";
    Idle();
    EXPECT_EQ(Idles("child"), 2);

    // Before initialisation nothing is dispatched.
    RCPtr<TreeControl> fresh = TreeControl::Make(m_Root, L"fresh");
    // An uninitialised control's request is kept but not dispatched until SetInitialized.
    fresh->RequestIdle();
    Idle();
    EXPECT_EQ(Idles("fresh"), 0);
    fresh->SetInitialized();
    Idle();
    EXPECT_EQ(Idles("fresh"), 1);

    // Detaching releases every request.
    fresh->RequestIdle();
    // Detach drops every request and every notification registration at once.
    EXPECT_EQ(fresh->Detach(), S_OK);
    EXPECT_EQ(fresh->GetIdleRequestCount(), 0);
    EXPECT_EQ(fresh->LNotificationClient::GetRegistrationCount(), 0);
}

TEST_F(ControlTree, NotificationsReachTheHandlerTableOnlyOnceInitialised) {
    struct Receiver : TreeControl {
        using TreeControl::TreeControl;
        int Handle(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
            ++m_Calls;
            m_Sender = sender.Get();
            return 1;
        }
        int m_Calls = 0;
        // Starts at a non-null value so neither sender check can pass without Handle having run.
        LNotificationDistributor* m_Sender = reinterpret_cast<LNotificationDistributor*>(1);
    };
    RCPtr<Receiver> receiver(new Receiver(m_Root, L"receiver"));
    RCPtr<TreeControl> sender = TreeControl::Make(m_Root, L"sender");
    receiver->Initialize();
    using Handler = LNotificationHandler<LControl>::Handler;
    // Handle is cast to the base handler type so the table can call it on the receiver as an
    // LControl.
    const Handler handler = static_cast<Handler>(&Receiver::Handle);
    // A handler for NID_TEST_PING raised by sender, and a direct handler used when a notification
    // is sent straight to receiver.
    ASSERT_EQ(receiver->GetHandlerTable()->AddHandler(handler, RCPtr<LNotificationDistributor>(sender.Get()),
                                                      L"NID_TEST_PING", 0),
              S_OK);
    ASSERT_EQ(receiver->GetHandlerTable()->AddDirectHandler(handler, L"NID_TEST_DIRECT"), S_OK);

    // Initialize alone is not enough; delivery starts with SetInitialized.
    sender->RaiseNotification(L"NID_TEST_PING", ConstRCPtr<LRefCountedObject>());
    EXPECT_EQ(receiver->m_Calls, 0) << "not initialised";
    receiver->SetInitialized();
    sender->RaiseNotification(L"NID_TEST_PING", ConstRCPtr<LRefCountedObject>());
    EXPECT_EQ(receiver->m_Calls, 1);
    EXPECT_EQ(receiver->m_Sender, static_cast<LNotificationDistributor*>(sender.Get()));
    // SendNotificationTo returns the handler's own result, here 1.
    EXPECT_EQ(sender->SendNotificationTo(RCPtr<LControl>(receiver.Get()), L"NID_TEST_DIRECT",
                                         ConstRCPtr<LRefCountedObject>()),
              1);
    EXPECT_EQ(receiver->m_Sender, nullptr) << "sent straight to it, without sender";
    EXPECT_EQ(sender->SendNotificationTo(RCPtr<LControl>(), L"NID_TEST_DIRECT", ConstRCPtr<LRefCountedObject>()),
              E_INVALIDARG);

    // Unregistering removes the entry and the registration.
    EXPECT_EQ(receiver->Unregister(RCPtr<LNotificationDistributor>(sender.Get()), L"NID_TEST_PING"), S_OK);
    sender->RaiseNotification(L"NID_TEST_PING", ConstRCPtr<LRefCountedObject>());
    EXPECT_EQ(receiver->m_Calls, 2);
    EXPECT_EQ(receiver->GetHandlerTable()->GetCount(), 1u);
}

TEST_F(ControlTree, TheLastOutsideReleaseDestroysTheWholeTree) {
    {
        RCPtr<TreeControl> parent = TreeControl::Make(m_Root, L"parent");
        RCPtr<TreeControl> child = TreeControl::Make(parent, L"child");
        TreeControl::Make(child, L"grandchild");
        // {false} sets only clip, so this child counts as an unclipped descendant of the root two
        // levels down.
        TreeControl::Make(parent, L"unclipped", {false});
        // Registrations both ways between members of the tree, and idle requests.
        child->Initialize();
        parent->Initialize();
        // Child and parent each register for the other's notification, so registrations run in
        // both directions inside the tree.
        ASSERT_EQ(child->GetHandlerTable()->AddHandler(
                      static_cast<LNotificationHandler<LControl>::Handler>(&TreeControl::Ping),
                      RCPtr<LNotificationDistributor>(parent.Get()), L"NID_TEST_PING", 0),
                  S_OK);
        ASSERT_EQ(parent->GetHandlerTable()->AddHandler(
                      static_cast<LNotificationHandler<LControl>::Handler>(&TreeControl::Ping),
                      RCPtr<LNotificationDistributor>(child.Get()), L"NID_TEST_PING", 0),
                  S_OK);
        Attach();
        child->RequestIdle();
        parent->RequestIdle();
        EXPECT_EQ(m_Root->GetUnclippedDescendantCount(), 1);
        // Root, parent, child, grandchild and unclipped.
        EXPECT_EQ(LiveControls(), 5);
    }
    // With the last outside references gone, all five controls are freed despite the registrations
    // and idle requests among them.
    m_Window->SetRootControl(ConstRCPtr<LControl>());
    m_Root = RCPtr<TreeControl>();
    EXPECT_EQ(LiveControls(), 0);
}

}  // namespace
}  // namespace TS
