// Context menus, tool tips and menu-item updaters of controls: menus from a control's
// string table, the menu's commands working as their hot keys, the pop-up menu and
// the tool tip created from the skin for each showing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlBase/ControlFactory.h"
#include "ControlBase/fake/ControlInputFixture.h"
#include "ControlBase/fake/FakeDocuments.h"

namespace TS {
namespace {

using namespace fake;
using W = StringT<wchar_t, char>;
using Lines = std::vector<std::string>;

// One log for the whole test program, shared by TestPopup, TestToolTip and the tests;
// ContextMenus::SetUp clears it, so each test reads only its own lines.
std::vector<std::string>& Shown() {
    static std::vector<std::string> log;
    return log;
}

// The pop-up menu and the tool tip as the control base sees them.
class TestPopup : public LControl, public IPopupMenu {
public:
    using LControl::LControl;
    // Records the item count and whether the pop-up is visible at that moment, so a test can check
    // that the menu is handed over before the pop-up is shown.
    TSRESULT SetMenu(const ConstRCPtr<LMenuDescriptor>& menu) override {
        Shown().push_back("menu of " + std::to_string(menu->GetItemCount()) + (IsVisible() ? " shown" : " hidden"));
        return S_OK;
    }
    // Records the showing itself, which comes as a separate line after the menu's.
    TSRESULT ShowAtCursor() override {
        Shown().push_back("at cursor");
        return S_OK;
    }
};

class TestToolTip : public LControl, public IToolTip {
public:
    using LControl::LControl;
    TSRESULT Show() override {
        // Logs the text the tool tip holds when asked to show, converted to UTF-8 so the log
        // compares with plain strings.
        Shown().push_back("tip " + std::string(GetText().ToUtf8().GetData()));
        return S_OK;
    }
    TSRESULT Hide() override {
        Shown().push_back("tip hidden");
        return S_OK;
    }
};

// Counts the controls of its class that were freed.
class Counted : public LControl {
public:
    // m_Freed refers to the caller's counter, so that counter must outlive the control.
    Counted(const RCPtr<LControl>& parent, const wchar_t* name, int& freed)
        : LControl(parent, W(name)), m_Freed(freed) {}

protected:
    // The destructor is protected, so it runs only when the reference count lets the control go;
    // each run adds one to the counter.
    ~Counted() override { ++m_Freed; }

private:
    int& m_Freed;
};

class ContextMenus : public ControlInputFixture {
protected:
    // The base fixture is set up first; the log is cleared afterwards so that nothing from an
    // earlier test is left in it.
    void SetUp() override {
        ControlInputFixture::SetUp();
        Shown().clear();
    }

    // A plain control with texts and creation parameters, initialised.
    RCPtr<LControl> Plain(const RCPtr<LControl>& parent, const wchar_t* name, const LStringTable::Entries& strings,
                          const LStringTable::Entries& params = {}) {
        RCPtr<LControl> control(new LControl(parent, W(name)));
        // No layout rules; params become the descriptor's creation parameters, such as
        // USE_PARENT_TOOLTIP.
        control->ApplyDescriptor(TestDescriptor(name, RCPtr<LLayoutDescriptor>(), params));
        // Without entries, the control keeps whatever string table its constructor looked up
        // through the application factory, if there is one.
        if (!strings.empty())
            control->SetStringTable(RCPtr<LStringTable>(new LStringTable(strings)));
        // SetInitialized is needed as well as Initialize: ReceiveNotification offers nothing to
        // the handler table before it, and the menu-command test depends on that.
        control->Initialize();
        control->SetInitialized();
        return control;
    }
    // One entry per menu, in the order GetContextMenuFromStrings returned them, giving each menu's
    // item count.
    static std::vector<uint32_t> Sizes(const RCPtrArray<LMenuDescriptor>& menus) {
        std::vector<uint32_t> sizes;
        for (uint32_t i = 0; i < menus.GetCount(); ++i)
            sizes.push_back((*menus.GetAtConst(i))->GetItemCount());
        return sizes;
    }
};

TEST_F(ContextMenus, MenusComeFromTheStringTable) {
    RCPtr<LControl> plain =
        Plain(RCPtr<LControl>(), L"plain",
              {{L"CONTEXT_MENU.0.COPY", L"Copy"}, {L"CONTEXT_MENU.1.PASTE", L"Paste"}, {L"CONTEXT_MENUB.0.X", L"X"}});
    RCPtrArray<LMenuDescriptor> menus;
    plain->GetContextMenuFromStrings(menus);
    // CONTEXT_MENUB is dropped here because the unnamed CONTEXT_MENU entries exist, leaving one
    // menu of 2 items.
    EXPECT_EQ(Sizes(menus), std::vector<uint32_t>{2}) << "the unnamed menu alone";

    RCPtr<LControl> named = Plain(RCPtr<LControl>(), L"named",
                                  {{L"CONTEXT_MENUB.0.X", L"X"},
                                   {L"CONTEXT_MENUA.0.Y", L"Y"},
                                   {L"CONTEXT_MENUA.1.Z", L"Z"},
                                   {L"CONTEXT_MENUC", L"no full stop: no menu"}});
    RCPtrArray<LMenuDescriptor> byName;
    named->GetContextMenuFromStrings(byName);
    // B has 1 item and A has 2; sorted by name, A comes first, so the sizes are {2, 1}, and
    // CONTEXT_MENUC makes no menu at all.
    EXPECT_EQ(Sizes(byName), (std::vector<uint32_t>{2, 1})) << "one menu per name, in name order";
    // The item's id is the text after its position, so "CONTEXT_MENUA.1.Z" gives item 1 of menu A
    // the id Z.
    EXPECT_EQ((*byName.GetAt(0))->GetItem(1)->m_Id, W(L"Z"));
}

TEST_F(ContextMenus, AMenusCommandsWorkAsTheirHotKeysUntilTheMenuIsReplaced) {
    // The fixture's global hot-key table binds one key to CopyCommand; only commands found there
    // get a handler when a menu is set.
    m_Controls.m_GlobalHotKeys[KeyDown(0x43, 0x1000000)] = "CopyCommand";
    RCPtr<LControl> plain = Plain(RCPtr<LControl>(), L"plain", {});
    LMenuDescriptor::Entries first;
    first.Append({W(L"0.CopyCommand"), W(L"Copy")});
    first.Append({W(L"1.Unbound"), W(L"Other")});
    plain->SetContextMenu(LMenuDescriptor::CreateFromStrings(first));
    // The notification reaches the fixture's receiver only through the handler the menu added;
    // Unbound has none, so it leaves no line.
    plain->SendNotificationTo(plain, L"CopyCommand", ConstRCPtr<LRefCountedObject>());
    plain->SendNotificationTo(plain, L"Unbound", ConstRCPtr<LRefCountedObject>());
    EXPECT_EQ(m_Controls.m_Receiver->m_Names, Lines{"CopyCommand"}) << "only a hot-key command has a handler";

    LMenuDescriptor::Entries second;
    second.Append({W(L"0.Unbound"), W(L"Other")});
    // Replacing the menu takes the first menu's handlers away, so CopyCommand no longer reaches
    // the receiver.
    plain->SetContextMenu(LMenuDescriptor::CreateFromStrings(second));
    plain->SendNotificationTo(plain, L"CopyCommand", ConstRCPtr<LRefCountedObject>());
    EXPECT_EQ(m_Controls.m_Receiver->m_Names, Lines{"CopyCommand"}) << "the old menu's handler is gone";
    plain->SetContextMenu(ConstRCPtr<LMenuDescriptor>());
}

TEST_F(ContextMenus, AControlMayShowItsParentsToolTip) {
    RCPtr<LControl> parent = Plain(RCPtr<LControl>(), L"parent", {{L"TOOLTIP", L"Parent tip"}});
    RCPtr<LControl> borrows = Plain(parent, L"borrows", {}, {{L"USE_PARENT_TOOLTIP", L"True"}});
    RCPtr<LControl> own = Plain(parent, L"own", {{L"TOOLTIP", L"Own tip"}}, {{L"USE_PARENT_TOOLTIP", L"true"}});
    RCPtr<LControl> none = Plain(parent, L"none", {});
    // borrows has no text of its own and asks for its parent's tool tip, so the owner is the
    // parent.
    EXPECT_EQ(borrows->GetToolTipOwner(), parent.Get());
    // own has its own text, so it owns its tool tip in spite of the flag.
    EXPECT_EQ(own->GetToolTipOwner(), own.Get());
    // none has no text and does not ask for its parent's, so it has no owner.
    EXPECT_EQ(none->GetToolTipOwner(), nullptr);
}

TEST_F(ContextMenus, AnUpdatersControlIsFreedWithItsLastOutsidePointer) {
    int freed = 0;
    RCPtr<LControl> control(new Counted(RCPtr<LControl>(), L"counted", freed));
    RCPtr<LMenuItemUpdater> updater = control->GetMenuItemUpdater();
    // A second call returns the same updater instead of making a new one.
    EXPECT_EQ(control->GetMenuItemUpdater().Get(), updater.Get()) << "made once";
    EXPECT_EQ(updater->GetControl().Get(), control.Get());
    // Dropping the only outside pointer runs OnLastExternalRelease, which clears the updater's
    // pointer back and gives up that held reference, so the cycle is broken and the destructor
    // runs.
    control = RCPtr<LControl>();
    EXPECT_EQ(freed, 1);
    EXPECT_FALSE(updater->GetControl()) << "the menu holding it can no longer reach it";
}

// With a skin that has a pop-up menu and a tool tip.
class SkinnedContextMenus : public ContextMenus {
protected:
    // The documents are registered under "::" names and the factory loads them from that prefix,
    // so the skin's SubControl classes resolve to the two test classes registered next.
    void SetUp() override {
        ClearDocuments();
        SetDocument(W(L"::APP_SKINS"),
                    "<Tessel_Skin_Definitions><Skins><Skin Name=\"Default\">"
                    "<SubControl Class=\"Test.Popup\" Name=\"contextMenu\"/>"
                    "<SubControl Class=\"Test.ToolTip\" Name=\"toolTip\"/>"
                    "</Skin></Skins></Tessel_Skin_Definitions>");
        SetDocument(W(L"::APP_STRINGS"), StringTableDocument(L"|Test", {}));
        SetDocument(W(L"::FRAMEWORK_STRINGS"), StringTableDocument(L"Framework", {}));
        m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"Test")));
        m_Factory->LoadResources(W(L"::"), 9);
        Register<TestPopup>(L"Test.Popup");
        Register<TestToolTip>(L"Test.ToolTip");
        // The base SetUp also clears the log; the factory becomes the application factory only
        // afterwards, so controls built in the test look up their string tables through it.
        ContextMenus::SetUp();
        LControlFactory::SetApplicationFactory(m_Factory.Get());
    }
    void TearDown() override {
        // TearDown undoes SetUp in reverse order: the application factory is unset before the base
        // fixture tears down and the factory is released.
        LControlFactory::SetApplicationFactory(nullptr);
        ContextMenus::TearDown();
        m_Factory = RCPtr<LControlFactory>();
    }
    template <class C>
    void Register(const wchar_t* className) {
        m_Factory->RegisterControlCreateFunction(
            W(className),
            [](RCPtr<LControl>& control, const RCPtr<LControl>& parent,
               const ConstRCPtr<LControlDescriptor>& descriptor) -> RCPtr<LControl>& {
                // Unlike Plain, the create function does not call Initialize: it builds the class,
                // applies the descriptor and marks the control initialised.
                control = RCPtr<LControl>(new C(parent, descriptor->m_Name));
                control->ApplyDescriptor(descriptor);
                control->SetInitialized();
                return control;
            });
    }

    RCPtr<LControlFactory> m_Factory;
};

TEST_F(SkinnedContextMenus, ARightClickShowsTheContextMenuAtThePointer) {
    RCPtr<LControl> plain = Plain(RCPtr<LControl>(), L"plain", {});
    RCPtr<Recorder> heard(new Recorder());
    heard->RegisterNotification(RCPtr<LNotificationDistributor>(plain), L"NID_RIGHT_CLICK", 0);
    // The click raises NID_RIGHT_CLICK, as the next check shows; the same event is used both
    // before and after a menu is set.
    const ConstRCPtr<LMouseButtonParam> click = LMouseButtonParam::Create(4, {1, 1}, 0, false, 0);
    plain->OnClick(click);
    EXPECT_EQ(heard->m_Names, Lines{"NID_RIGHT_CLICK"});
    // The notification is raised even without a menu, but nothing reaches the pop-up.
    EXPECT_TRUE(Shown().empty()) << "no context menu";
    LMenuDescriptor::Entries entries;
    entries.Append({W(L"0.A"), W(L"A")});
    entries.Append({W(L"1.B"), W(L"B")});
    plain->SetContextMenu(LMenuDescriptor::CreateFromStrings(entries));
    plain->OnClick(click);
    // The pop-up receives the 2-item menu while it is still hidden, and only then is it shown at
    // the cursor.
    EXPECT_EQ(Shown(), (Lines{"menu of 2 hidden", "at cursor"}));
    // The pop-up is created from the skin's "contextMenu" SubControl as a child of the clicked
    // control.
    EXPECT_TRUE(plain->FindChild(W(L"contextMenu")));
}

TEST_F(SkinnedContextMenus, AToolTipShowsTheControlsTextAndHides) {
    RCPtr<LControl> plain = Plain(RCPtr<LControl>(), L"plain", {{L"TOOLTIP", L"Hello"}});
    RCPtr<LControl> silent = Plain(RCPtr<LControl>(), L"silent", {});
    plain->ShowToolTip(true);
    // silent has no tool-tip text and no owner, so showing it logs nothing.
    silent->ShowToolTip(true);
    plain->ShowToolTip(false);
    // Only plain's showing and hiding reach the tool tip built from the skin's "toolTip"
    // SubControl.
    EXPECT_EQ(Shown(), (Lines{"tip Hello", "tip hidden"}));
}

}  // namespace
}  // namespace TS
