// The framework application: its start-up (control classes, global hot keys,
// clipboard, the saved skin), skin changes with their busy status, status texts,
// the exit request, idle passes and a failing message loop, with the stand-in
// control system and root windows over recording native windows.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <typeinfo>
#include <vector>

#include "Application/ApplicationTestSupport.h"
#include "Application/FrameworkControlClasses.h"
#include "Application/HotKeys.h"
#include "Application/SystemCalls.h"
#include "Application/TestProcess.h"
#include "ControlBase/Panel.h"
#include "Controls/Basic/Button.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/Basic/Label.h"
#include "Controls/Basic/StatusBar.h"
#include "Controls/DropDown/CheckedComboBox.h"
#include "Controls/DropDown/ComboBox.h"
#include "Controls/DropDown/ComboSlider.h"
#include "Controls/FileDropper/FileDropper.h"
#include "Controls/Knob/Knob.h"
#include "Controls/List/CheckedListBox.h"
#include "Controls/List/ListBox.h"
#include "Controls/List/ListBoxItem.h"
#include "Controls/List/MultiColumnListBox.h"
#include "Controls/Menu/ComboMenu.h"
#include "Controls/Menu/MainMenu.h"
#include "Controls/Menu/PopupMenu.h"
#include "Controls/Meter/LevelMeter.h"
#include "Controls/Meter/ProgressBar.h"
#include "Controls/Range/Scrollbar.h"
#include "Controls/Range/Slider.h"
#include "Controls/Splitter/Splitter.h"
#include "Controls/Tab/TabControl.h"
#include "Controls/Text/NumericUpDown.h"
#include "Controls/Text/TextBox.h"
#include "Controls/ToolTip/ToolTip.h"
#include "Notification/Notification.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// A skin document with count skins, each with "mainControl", and an application
// string table with a global hot key.
RCPtr<LControlFactory> FactoryWithSkins(int count) {
    // Earlier tests' documents are cleared first, so the factory loads only the three documents
    // set below. The skins differ only in FontSize, which counts up from 10: three skins give 10,
    // 11 and 12.
    fake::ClearDocuments();
    std::string skins = "<Tessel_Skin_Definitions><Application Name=\"SkinTest\"><Skins>";
    // With a count of 0 the Skins element stays empty; WithoutSkinsNoSkinIsChosen depends on that.
    for (int i = 0; i < count; ++i)
        skins += "<Skin Name=\"Skin\" FontSize=\"" + std::to_string(10 + i) +
                 "\"><SubControl Class=\"Test.Control\" Name=\"mainControl\"/></Skin>";
    // Each skin's one SubControl is named "mainControl", the same name that the skin-change test
    // gives its root controls.
    fake::SetDocument(W(L"::APP_SKINS"), skins + "</Skins></Application></Tessel_Skin_Definitions>");
    // The GHK.Refresh entry binds CTRL+VKEY_F5 to a global hot key, and the hot-key test listens
    // for its command as "Refresh".
    fake::SetDocument(W(L"::APP_STRINGS"),
                      fake::StringTableDocument(L"|SkinTest", {{L"GHK.Refresh", L"CTRL+VKEY_F5"}}));
    // The framework table has no entries. This is why the failing-loop test expects a message box
    // with an empty text and caption.
    fake::SetDocument(W(L"::FRAMEWORK_STRINGS"), fake::StringTableDocument(L"Framework", {}));
    RCPtr<LControlFactory> factory(new LControlFactory(W(L"Test")));
    // The factory reads the documents above from the "::" resource root and must succeed, or every
    // test built on it starts from a broken factory.
    EXPECT_EQ(factory->LoadResources(W(L"::"), 9), S_OK);
    return factory;
}

// A per-user settings file of the application's own, in the temporary folder.
class UserSettings {
public:
    // Any file left over from an earlier run is deleted before it is opened, so each case starts
    // from an empty settings file. The process id in the name keeps concurrent test processes from
    // sharing one file.
    explicit UserSettings(TestApplication& app) : m_App(app) {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        m_Path = std::wstring(folder) + L"selkie-user-" + std::to_wstring(GetCurrentProcessId()) + L".ini";
        DeleteFileW(m_Path.c_str());
        EXPECT_EQ(app.GetIniFileManager()->Open(W(m_Path.c_str()), W(L"1_0_0"), W(L"Test"), m_Handle), S_OK);
        // Start-up finds the file only through this entry. Clearing m_SettingsFiles hides the file
        // from the application while the file itself stays open for Store and Stored.
        app.m_SettingsFiles[SettingsFileUser] = m_Handle;
    }
    ~UserSettings() { DeleteFileW(m_Path.c_str()); }

    void Store(int32_t index) { m_App.GetIniFileManager()->SetInt(m_Handle, W(L"CurrentSkinIndex"), index); }
    // -99 is both the starting value and GetInt's default, so a missing key reads as -99, a value
    // that none of the cases store.
    int32_t Stored() {
        int32_t value = -99;
        m_App.GetIniFileManager()->GetInt(m_Handle, W(L"CurrentSkinIndex"), -99, value);
        return value;
    }

private:
    TestApplication& m_App;
    std::wstring m_Path;
    int32_t m_Handle = 0;
};

class FrameworkApplication : public ::testing::Test {
protected:
    // Undoes what a test may leave behind for the whole process: a failing registration, the
    // status bar, and messages still queued on this thread, such as posted hot-key commands or
    // status texts. Without this, they would reach the next test.
    void TearDown() override {
        fake::SetFailingRegistration(W());
        SetApplicationStatusBar(RCPtr<LStatusBar>());
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
};

TEST_F(FrameworkApplication, StartsWithTheSavedSkinKeptWithinTheLoadedOnes) {
    // The chosen index is the stored one clamped to 0..2 for three skins: 7 becomes 2 and -4
    // becomes 0. Without a file the index is 0 and the stored 2 is never read.
    const struct {
        const char* name;
        bool file;
        int32_t stored;
        int32_t chosen;
    } cases[] = {
        {"stored 1", true, 1, 1},
        {"stored above the count", true, 7, 2},
        {"stored below 0", true, -4, 0},
        {"no settings file", false, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own factory and application because FactoryWithSkins clears the
        // documents that all factories read.
        RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(3));
        UserSettings settings(*app);
        settings.Store(c.stored);
        if (!c.file)
            app->m_SettingsFiles.clear();
        ASSERT_EQ(app->RunApplicationStartup(), S_OK);
        EXPECT_EQ(app->GetControlFactory()->GetCurrentSkinIndex(), c.chosen);
        // With a file, the clamped choice is written back, so a stored 7 reads 2 afterwards.
        // Without one, the file keeps what Store put there, because start-up cannot reach it.
        EXPECT_EQ(settings.Stored(), c.file ? c.chosen : c.stored);  // the choice is saved
        // Start-up with at least one loaded skin creates the default font object.
        ASSERT_TRUE(app->GetDefaultFontObject());
        app->Shutdown();
    }
}

// With no skins, the index reads 0, no default font object is made, and the stored 3 is neither
// clamped nor rewritten.
TEST_F(FrameworkApplication, WithoutSkinsNoSkinIsChosen) {
    RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(0));
    UserSettings settings(*app);
    settings.Store(3);
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    EXPECT_EQ(app->GetControlFactory()->GetCurrentSkinIndex(), 0);
    EXPECT_FALSE(app->GetDefaultFontObject());
    EXPECT_EQ(settings.Stored(), 3);
    app->Shutdown();
}

TEST_F(FrameworkApplication, SetSkinRefusesAnIndexOutsideTheLoadedSkins) {
    RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(2));
    UserSettings settings(*app);
    // SetSkin(1) stores 1 and sets the font. Every refused index below must leave the index, the
    // same font object and the stored value untouched. With two skins only 0 and 1 are valid, so 2
    // is refused.
    ASSERT_EQ(app->SetSkin(1), S_OK);
    const LFont* font = app->GetDefaultFontObject().Get();
    for (int32_t index : {-1, 2, 100}) {
        EXPECT_EQ(app->SetSkin(index), E_INVALIDARG) << index;
        EXPECT_EQ(app->GetControlFactory()->GetCurrentSkinIndex(), 1);
        EXPECT_EQ(app->GetDefaultFontObject().Get(), font);
        EXPECT_EQ(settings.Stored(), 1);
    }
}

// Records the order in which controls of its class finish their Initialize.
class InitializeOrder : public LControl {
public:
    InitializeOrder(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name) : LControl(parent, name) {}
    // The name is recorded on entry, before the base Initialize runs, so s_Order shows the order
    // in which Initialize is called.
    TSRESULT Initialize() override {
        s_Order.push_back(GetName().ToUtf8().GetData());
        return LControl::Initialize();
    }
    static std::vector<std::string> s_Order;
};
// This vector is shared by every InitializeOrder control; the test clears it just before the
// creation it checks.
std::vector<std::string> InitializeOrder::s_Order;

TEST_F(FrameworkApplication, EveryFrameworkNameCreatesItsClassInOnePass) {
    RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(1));
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    const RCPtr<LControlFactory>& factory = app->GetControlFactory();
    // In registration order; names that share a class make the same control.
    const struct {
        // The table is sized by kFrameworkControlClassCount and holds a reference member, so the
        // compiler rejects any other number of entries: missing elements could not be
        // value-initialised.
        const wchar_t* name;
        const std::type_info& type;
    } classes[kFrameworkControlClassCount] = {
        {L"Framework.Button", typeid(LButton)},
        {L"Framework.OverlayButton", typeid(LListBoxItem)},
        {L"Framework.ListBox", typeid(LListBox)},
        {L"Framework.listboxNoScroll", typeid(LListBox)},
        {L"Framework.ListBoxItem", typeid(LListBoxItem)},
        {L"Framework.CheckedListBox", typeid(LCheckedListBox)},
        {L"Framework.CheckedListBoxItem", typeid(LCheckedListBoxItem)},
        {L"Framework.ListBoxWithIcons", typeid(LCheckedListBox)},
        {L"Framework.listbox2ColumnSortable", typeid(LMultiColumnListBox)},
        {L"Framework.ScrollBar", typeid(LScrollbar)},
        {L"Framework.ScrollChannel", typeid(LPanel)},
        {L"Framework.ComboBox", typeid(LComboBox)},
        {L"Framework.ComboTextBox", typeid(LComboBox)},
        {L"Framework.CheckedComboBox", typeid(LCheckedComboBox)},
        {L"Framework.ComboBoxWithIcons", typeid(LCheckedComboBox)},
        {L"Framework.ComboSlider", typeid(LComboSlider)},
        {L"Framework.ComboSlider.DropDownPanel", typeid(LPanel)},
        {L"Framework.Slider", typeid(LSlider)},
        {L"Framework.Knob", typeid(LKnob)},
        {L"Framework.TabControl", typeid(LTabControl)},
        {L"Framework.Label", typeid(LLabel)},
        {L"Framework.TextBox", typeid(LTextBox)},
        {L"Framework.NumericUpDown", typeid(LNumericUpDown)},
        {L"Framework.Panel", typeid(LPanel)},
        {L"Framework.ToolTip", typeid(LToolTip)},
        {L"Framework.PopupMenu", typeid(LPopupMenu)},
        {L"Framework.MenuItem", typeid(LMenuListBoxItem)},
        {L"Framework.ComboMenu", typeid(LComboMenu)},
        {L"Framework.MainMenu", typeid(LMainMenu)},
        {L"Framework.FileDropper", typeid(LFileDropper)},
        {L"Framework.StatusBar", typeid(LStatusBar)},
        {L"Framework.SplitterH", typeid(LSplitterH)},
        {L"Framework.SplitterV", typeid(LSplitterV)},
        {L"Framework.LevelMeter", typeid(LLevelMeter)},
        {L"Framework.ProgressBar", typeid(LProgressBar)},
    };
    for (size_t i = 0; i < kFrameworkControlClassCount; ++i) {
        const auto& c = classes[i];
        SCOPED_TRACE(W(c.name).ToUtf8().GetData());
        // GetFrameworkControlClassName must give the same names in the same order. Past the last
        // index it returns null, which is checked after the loop.
        EXPECT_TRUE(W(GetFrameworkControlClassName(i)).EqualsChars(c.name)) << "registration order";
        RCPtr<LControl> control;
        ConstRCPtr<LControlDescriptor> descriptor(new LControlDescriptor(W(c.name), W(L"control"), nullptr));
        factory->CreateControl(control, descriptor, RCPtr<LControl>());
        ASSERT_TRUE(control);
        // typeid on the dereferenced control gives its dynamic class. A name that shares a class,
        // such as OverlayButton making LListBoxItem, is therefore checked exactly.
        EXPECT_TRUE(typeid(*control.Get()) == c.type);
        // One CreateControl call both makes and initialises the control, and the name comes from
        // the descriptor, not from the class.
        EXPECT_TRUE(control->IsInitialized());
        EXPECT_EQ(control->GetName(), W(L"control"));
    }
    EXPECT_EQ(GetFrameworkControlClassName(kFrameworkControlClassCount), nullptr);
    // Names compare exactly: one differing in case is not registered.
    EXPECT_THROW(factory->GetControlCreateFunction(W(L"Framework.ListBox2ColumnSortable")), std::runtime_error);
    EXPECT_THROW(factory->GetControlCreateFunction(W(L"framework.button")), std::runtime_error);

    // Children are made and initialised before their parent's Initialize runs.
    ASSERT_EQ(factory->RegisterControlCreateFunction(W(L"Test.Ordered"), &CreateControlOfClass<InitializeOrder>), S_OK);
    RCPtr<LControlDescriptor> parent(new LControlDescriptor(W(L"Test.Ordered"), W(L"parent"), nullptr));
    // Each child descriptor points back at the parent descriptor and is added in the order first,
    // then second. The made control must end up owning both.
    parent->AddChild(RCPtr<LControlDescriptor>(new LControlDescriptor(W(L"Test.Ordered"), W(L"first"), parent.Get())));
    parent->AddChild(RCPtr<LControlDescriptor>(new LControlDescriptor(W(L"Test.Ordered"), W(L"second"), parent.Get())));
    InitializeOrder::s_Order.clear();
    RCPtr<LControl> made;
    factory->CreateControl(made, ConstRCPtr<LControlDescriptor>(parent), RCPtr<LControl>());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetChildList().GetCount(), 2u);
    // Both children entered Initialize, in descriptor order, before the parent did.
    EXPECT_EQ(InitializeOrder::s_Order, (std::vector<std::string>{"first", "second", "parent"}));
    app->Shutdown();
}

TEST_F(FrameworkApplication, AFailedStepFailsTheStartUp) {
    const struct {
        const char* name;
        const wchar_t* failingClass;
    } cases[] = {
        {"first class", L"Framework.Button"},
        {"last class", L"Framework.ProgressBar"},
    };
    // Failing the first and then the last registration checks that a failure at either end of the
    // class list turns into E_FAIL.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(1));
        fake::SetFailingRegistration(W(c.failingClass));
        EXPECT_EQ(app->RunApplicationStartup(), E_FAIL);
        // The failing name is reset before Shutdown so that it does not carry into the next case;
        // TearDown resets it once more for the test as a whole.
        fake::SetFailingRegistration(W());
        app->Shutdown();
    }
}

TEST_F(FrameworkApplication, GlobalHotKeysPostTheirCommandsIntoTheApplicationCentre) {
    RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(1));
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    // Start-up also initialises the clipboard.
    EXPECT_TRUE(app->GetClipboard()->IsInitialized());

    class Listener : public LNotificationClient {
    public:
        int Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& n) override {
            ++m_Count;
            return 1;
        }
        int m_Count = 0;
    };
    RCPtr<Listener> listener(new Listener());
    // The listener subscribes to the command name without its "GHK." prefix, in the centre that
    // GetApplicationNotificationCenter creates on first use.
    listener->RegisterNotification(GetApplicationNotificationCenter(), L"Refresh", 0);
    EXPECT_EQ(app->GetGlobalHotKeys()->HandleKey(KeyCodeFromText(W(L"CTRL+VKEY_F5"))), 0);
    // The command is posted, not sent, so the listener sees it only when the idle pass delivers
    // it.
    EXPECT_EQ(listener->m_Count, 0);  // posted, not sent
    app->OnIdle(true);
    EXPECT_EQ(listener->m_Count, 1);
    // The registration is removed before Shutdown so the centre holds nothing of a listener that
    // is about to be released.
    listener->UnregisterAllNotifications();
    app->Shutdown();
}

// A status bar that records every text it is given.
class RecordingStatusBar : public LStatusBar {
public:
    // Initialised, with a label "label1" whose skin text is "Ready".
    static RCPtr<RecordingStatusBar> Make(std::vector<std::string>* log) {
        RCPtr<RecordingStatusBar> bar(new RecordingStatusBar(log));
        RCPtr<LLabel> label(new LLabel(RCPtr<LControl>(bar), W(L"label1")));
        // ResetStatusText takes this table's "LABEL" entry, so "post Ready" in the logs comes from
        // here.
        label->SetStringTable(RCPtr<LStringTable>(new LStringTable(LStringTable::Entries{{W(L"LABEL"), W(L"Ready")}})));
        bar->Initialize();
        bar->SetInitialized();
        return bar;
    }
    // Both overrides log first and then defer to LStatusBar, so the bar still behaves as usual
    // while every text is recorded.
    TSRESULT PostText(const W& text) override {
        m_Log->push_back(std::string("post ") + text.ToUtf8().GetData());
        return LStatusBar::PostText(text);
    }
    TSRESULT SetTextNow(const W& text) override {
        m_Log->push_back(std::string("show ") + text.ToUtf8().GetData());
        return LStatusBar::SetTextNow(text);
    }

private:
    explicit RecordingStatusBar(std::vector<std::string>* log)
        : LStatusBar(RCPtr<LControl>(), W(L"status")), m_Log(log) {}

    std::vector<std::string>* m_Log;
};

TEST_F(FrameworkApplication, StatusTextsNeedAFirstRootWindowAndAStatusBar) {
    std::vector<std::string> log;
    RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(1));
    // Both the status bar and a first root window are required: first neither, then only the bar;
    // each gives E_FAIL.
    EXPECT_EQ(app->SetStatusText(W(L"text"), true), E_FAIL);
    SetApplicationStatusBar(RCPtr<LStatusBar>(RecordingStatusBar::Make(&log)));
    EXPECT_EQ(app->SetStatusText(W(L"text"), true), E_FAIL);  // no root window
    FakeWindowServices services;
    app->AddRootWindow(LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(), &services));
    EXPECT_EQ(app->SetStatusText(W(L"now"), true), S_OK);
    EXPECT_EQ(app->SetStatusText(W(L"later"), false), S_OK);
    EXPECT_EQ(app->ResetStatusText(false), S_OK);
    // immediately=true reaches SetTextNow ("show") and false reaches PostText ("post"). A deferred
    // reset posts the label's "Ready".
    EXPECT_EQ(log, (std::vector<std::string>{"show now", "post later", "post Ready"}));
    SetApplicationStatusBar(RCPtr<LStatusBar>());
    // With the bar removed, E_FAIL returns even though a root window exists.
    EXPECT_EQ(app->ResetStatusText(true), E_FAIL);
}

TEST_F(FrameworkApplication, ASkinChangeReappliesEachWindowsTreeUnderABusyStatus) {
    std::vector<std::string> log;
    RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(2));
    SetApplicationStatusBar(RCPtr<LStatusBar>(RecordingStatusBar::Make(&log)));
    FakeWindowServices first(&log, "first");
    FakeWindowServices second(&log, "second");
    // Only the second window is active, so the wait cursor goes to "second" during both windows'
    // passes.
    second.m_Active = true;
    class CountingControl : public LControl {
    public:
        using LControl::LControl;
        TSRESULT ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override {
            ++m_Applied;
            return LControl::ApplyDescriptor(descriptor);
        }
        int m_Applied = 0;
    };
    // The controls are kept here so their counts can still be read after SetSkin.
    std::vector<RCPtr<CountingControl>> controls;
    for (FakeWindowServices* services : {&first, &second}) {
        RCPtr<LRootWindow> rootWindow = LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(), services);
        app->AddRootWindow(rootWindow);
        controls.push_back(RCPtr<CountingControl>(new CountingControl(RCPtr<LControl>(), W(L"mainControl"))));
        rootWindow->SetRootControl(controls.back());
    }
    // Drops whatever adding the windows logged, so only the skin change is compared.
    log.clear();
    ASSERT_EQ(app->SetSkin(1), S_OK);
    // Each root window's tree is re-applied exactly once.
    EXPECT_EQ(controls[0]->m_Applied, 1);
    EXPECT_EQ(controls[1]->m_Applied, 1);
    // Each window: the wait cursor in the active window, the text at once, the tree
    // redrawn, the cursor and the bar's own text back.
    const std::vector<std::string> perWindow = {"second: cursor wait", "show Loading Skin...", "INVALIDATE",
                                                "second: cursor other", "show Ready"};
    std::vector<std::string> expected;
    for (const char* window : {"first", "second"})
        for (const std::string& step : perWindow)
            expected.push_back(step == "INVALIDATE" ? std::string(window) + ": invalidate" : step);
    // A re-applied tree invalidates what changes, piece by piece: repeats count once.
    log.erase(std::unique(log.begin(), log.end(),
                          [](const std::string& a, const std::string& b) {
                              return a == b && a.find(": invalidate") != std::string::npos;
                          }),
              log.end());
    EXPECT_EQ(log, expected);
}

TEST_F(FrameworkApplication, TheExitRequestClosesTheSecondaryWindowsLastFirst) {
    std::vector<std::string> log;
    RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(1));
    FakeWindowServices windows[3] = {FakeWindowServices(&log, "1"), FakeWindowServices(&log, "2"),
                                     FakeWindowServices(&log, "3")};
    for (FakeWindowServices& services : windows)
        app->AddRootWindow(LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(), &services));
    // The call is qualified as LFrameworkApp::Receive so that the framework's handling runs, not
    // an override of TestApplication.
    app->LFrameworkApp::Receive(RCPtr<LNotificationDistributor>(),
                                LNotification::Create(L"NID_APP_EXIT_REQ", ConstRCPtr<LRefCountedObject>()));
    EXPECT_TRUE(app->IsExitRequested());
    // The idle pass after the request ends the windows from the last, 3 then 2, leaves the first
    // one open, and asks for no more work.
    EXPECT_FALSE(app->OnIdle(true));
    EXPECT_EQ(log, (std::vector<std::string>{"3: end 0", "2: end 0"}));
}

TEST_F(FrameworkApplication, OtherNotificationsLeaveTheApplicationRunning) {
    RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(1));
    // Only the exit notification sets the request; any other name is ignored.
    app->Receive(RCPtr<LNotificationDistributor>(),
                 LNotification::Create(L"NID_SOMETHING_ELSE", ConstRCPtr<LRefCountedObject>()));
    EXPECT_FALSE(app->IsExitRequested());
}

// An application whose message loop fails.
class ThrowingLoopApplication : public TestApplication {
public:
    static RCPtr<ThrowingLoopApplication> Make(const RCPtr<LControlFactory>& factory) {
        // The protected constructor, inherited through the using-declaration, receives the
        // factory's own framework string table.
        return RCPtr<ThrowingLoopApplication>(
            new ThrowingLoopApplication(factory, factory->GetFrameworkStringTable(), W(L"test.exe")));
    }
    int RunMessageLoop() override { throw std::runtime_error("loop failed"); }

protected:
    using TestApplication::TestApplication;
};

// Each box is recorded as text|caption|style.
std::vector<std::wstring> g_Boxes;

int WINAPI RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT style) {
    g_Boxes.push_back(std::wstring(text) + L"|" + caption + L"|" + std::to_wstring(style));
    // IDOK is returned without showing anything, as if the user had confirmed the box.
    return IDOK;
}

TEST_F(FrameworkApplication, AFailingLoopShowsTheStartupErrorAndRequestsTheExit) {
    SystemCalls calls = DefaultSystemCalls();
    calls.m_MessageBox = &RecordBox;
    // The recording calls replace the system calls only while this object lives.
    ScopedSystemCalls recording(calls);
    g_Boxes.clear();
    RCPtr<ThrowingLoopApplication> app = ThrowingLoopApplication::Make(FactoryWithSkins(1));
    ASSERT_EQ(app->RunApplicationStartup(), S_OK);
    // Run must not let the loop's exception escape: it shows one box and sets the exit request
    // instead.
    app->Run();
    // The test skin's framework table has no start-up texts: the box is empty.
    EXPECT_EQ(g_Boxes, std::vector<std::wstring>{L"||16"});
    EXPECT_TRUE(app->IsExitRequested());
    app->Shutdown();
}

TEST_F(FrameworkApplication, AnIdlePassWithNothingToDoAsksForNoMore) {
    RCPtr<TestApplication> app = TestApplication::Create(FactoryWithSkins(1));
    FakeWindowServices services;
    app->AddRootWindow(LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(), &services));
    // With one root window and nothing pending, neither a first nor a later idle pass asks for
    // more work.
    EXPECT_FALSE(app->OnIdle(true));
    EXPECT_FALSE(app->OnIdle(false));
}

HINSTANCE WINAPI ShellResult(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
    // Only the expected verb, null parameters, null directory and SW_SHOWNORMAL can give 42. The
    // expected address then returns 42 and everything else returns 2.
    const bool asExpected =
        std::wstring(verb) == L"open" && parameters == nullptr && directory == nullptr && show == SW_SHOWNORMAL;
    return reinterpret_cast<HINSTANCE>(asExpected && std::wstring(file) == L"https://example.invalid" ? 42 : 2);
}

TEST(ShellOpen, SucceedsOnlyWhenTheShellOpenedTheText) {
    SystemCalls calls = DefaultSystemCalls();
    calls.m_ShellExecute = &ShellResult;
    ScopedSystemCalls shell(calls);
    // S_OK here shows both the arguments ShellOpen passes and that 42 counts as opened; 2 for an
    // unknown text becomes E_FAIL.
    EXPECT_EQ(ShellOpen(W(L"https://example.invalid")), S_OK);
    EXPECT_EQ(ShellOpen(W(L"no such file")), E_FAIL);
}

}  // namespace
}  // namespace TS
