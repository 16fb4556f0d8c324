// The panel's application class: its command line, cursors, folders and settings
// files, and what its start-up registers and creates.
#include <gtest/gtest.h>

#include "Application/CursorNames.h"
#include "Application/WindowClassName.h"
#include "PanelWindowFixture.h"

namespace TS {
namespace {

using namespace panelwindow;

// Converts each option to UTF-8 so that whole lists compare with EXPECT_EQ and print readably on
// failure.
std::vector<std::string> Options(const wchar_t* line) {
    std::vector<std::string> options;
    for (const W& option : CommandLineOptions(W(line)))
        options.push_back(Utf8(option));
    return options;
}

TEST(CommandLine, OptionsStartAtADashOrSlashAndEndAtTheNextDashSlashOrSpace) {
    // A word without a leading dash or slash is no option, a dash inside a word starts one, and a
    // lone dash yields one empty option.
    const struct {
        const wchar_t* m_Line;
        std::vector<std::string> m_Options;
    } cases[] = {
        {L"Selkie.exe -RENDERER_GDI", {"renderer_gdi"}},
        {L"Selkie.exe /renderer_gdi/other", {"renderer_gdi", "other"}},
        {L"Selkie.exe renderer_gdi", {}},
        {L"a -b c -d", {"b", "d"}},
        {L"x-renderer_gdi", {"renderer_gdi"}},
        {L"-", {""}},
        {L"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Options(c.m_Line), c.m_Options) << Utf8(W(c.m_Line));
}

class Application : public PanelWindow {
protected:
    // "RendererType" as a new application reads it (it reads the file once).
    int FreshRendererType() {
        // A new object is needed because each application caches the type after its first read.
        RCPtr<LApplication> app(new LApplication(m_Factory, m_Factory->GetFrameworkStringTable(), W(L"Selkie.exe")));
        return app->GetRendererType();
    }
};

TEST_F(Application, RendererGdiOnTheCommandLineWritesTheSettingWhateverItsCase) {
    const struct {
        const wchar_t* m_Line;
        int m_Expected;
    } cases[] = {
        {L"Selkie.exe -RENDERER_GDI", RendererTypeGdiPlus},
        {L"Selkie.exe /renderer_gdi/other", RendererTypeGdiPlus},
        {L"Selkie.exe renderer_gdi", RendererTypeNull},
        {L"Selkie.exe -renderer_gdix", RendererTypeNull},
    };
    for (const auto& c : cases) {
        // Resetting the file to RendererTypeNull before each case means only the parsed line can
        // make a fresh application see GDI+. 'renderer_gdix' stays Null because the match is
        // exact, not a prefix.
        ASSERT_TRUE(m_App->SetRendererType(RendererTypeNull));
        EXPECT_EQ(m_App->ParseCommandLine(W(c.m_Line)), S_OK);
        EXPECT_EQ(FreshRendererType(), c.m_Expected) << Utf8(W(c.m_Line));
    }
    // Read once per process: a later write changes nothing for this application.
    ASSERT_TRUE(m_App->SetRendererType(RendererTypeNull));
    EXPECT_EQ(m_App->GetRendererType(), RendererTypeNull);
    ASSERT_TRUE(m_App->SetRendererType(RendererTypeGdiPlus));
    EXPECT_EQ(m_App->GetRendererType(), RendererTypeNull);
}

TEST_F(Application, DropCursorsFromTheProgramNoneForSplitRotateAndMagnifierOthersFromTheSystem) {
    const HMODULE program = GetModuleHandleW(nullptr);
    const struct {
        const W* m_Name;
        HCURSOR m_Expected;
    } cases[] = {
        {&UICursor::DropMove, LoadCursorW(program, MAKEINTRESOURCEW(102))},
        {&UICursor::DropCopy, LoadCursorW(program, MAKEINTRESOURCEW(103))},
        {&UICursor::SplitV, nullptr},
        {&UICursor::SplitH, nullptr},
        {&UICursor::Rotate, nullptr},
        {&UICursor::Mag, nullptr},
        {&UICursor::MagPlus, nullptr},
        {&UICursor::MagMinus, nullptr},
        {&UICursor::Arrow, LoadCursorW(nullptr, IDC_ARROW)},
        {&UICursor::Wait, LoadCursorW(nullptr, IDC_WAIT)},
    };
    // These guards keep the table meaningful: the two drop cursors must load and must differ, or a
    // LoadCursor that mixed them up could still pass.
    ASSERT_NE(cases[0].m_Expected, nullptr);
    ASSERT_NE(cases[1].m_Expected, cases[0].m_Expected);
    for (const auto& c : cases)
        EXPECT_EQ(m_App->LoadCursor(*c.m_Name), c.m_Expected) << Utf8(*c.m_Name);
    // Names are recognised by identity: the same text in another string is not the drop cursor.
    EXPECT_NE(m_App->LoadCursor(W(L"UI_CURSOR_DROP_MOVE")), cases[0].m_Expected);
}

TEST_F(Application, SettingsLiveInTheMachineAndUserFoldersOfTheCompanyAndClassIdentifier) {
    // Both folders must end in the company folder plus the class identifier and must exist as
    // directories, since GetFolder creates each level.
    const std::string tail = "\\Halvard Audio\\" + Utf8(W(kApplicationClassId));
    const std::string machine = Utf8(m_App->GetFolder(FolderCommonAppData));
    const std::string user = Utf8(m_App->GetFolder(FolderLocalAppData));
    for (const std::string& folder : {machine, user}) {
        ASSERT_GT(folder.size(), tail.size());
        EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
        const DWORD attributes = GetFileAttributesA(folder.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << folder;
    }
    EXPECT_NE(machine, user);
    // Identifiers other than the two data folders go to the base class, which answers '::' for the
    // resources folder.
    EXPECT_EQ(m_App->GetFolder(FolderResources), W(L"::"));

    const int32_t machineFile = m_App->GetSettingsFile(SettingsFileMachine);
    const int32_t userFile = m_App->GetSettingsFile(SettingsFileUser);
    EXPECT_NE(machineFile, 0);
    EXPECT_NE(userFile, 0);
    EXPECT_NE(machineFile, userFile);
    // A second call returns the cached handle instead of opening the file again. Identifier 2 is
    // outside the two files and gives 0.
    EXPECT_EQ(m_App->GetSettingsFile(SettingsFileMachine), machineFile);  // opened once
    EXPECT_EQ(m_App->GetSettingsFile(2), 0);
    EXPECT_EQ(m_App->GetSettingsVersion(), W(L"1_0_0"));
    EXPECT_EQ(m_App->GetMainControlName(), W(L"mainControl"));
    EXPECT_EQ(m_App->GetProductName(), W(L"VantorDJSelkie"));
}

// A function-local static, so that the plain function pointer handed to SetRegistrationCheck can
// record names without captures.
std::vector<std::string>& Registered() {
    static std::vector<std::string> names;
    return names;
}

TSRESULT RecordRegistration(const W& className) {
    // rfind with position 0 is a starts-with test. Framework classes registered by the base
    // start-up are left out, so only the panel's five remain.
    if (Utf8(className).rfind("ControlPanel.", 0) == 0)
        Registered().push_back(Utf8(className));
    return S_OK;
}

TEST_F(Application, StartUpRegistersTheFiveWindowClassesInOrderAndStartsTheEngine) {
    Registered().clear();
    LControlFactory::SetRegistrationCheck(&RecordRegistration);
    EXPECT_FALSE(m_App->GetRootModuleEngine());
    const TSRESULT started = m_App->RunApplicationStartup();
    // The check is removed before any ASSERT, since a failing ASSERT returns early and would leave
    // the hook installed for later tests.
    LControlFactory::SetRegistrationCheck(nullptr);
    ASSERT_GE(started, 0);
    EXPECT_EQ(Registered(),
              (std::vector<std::string>{"ControlPanel.MainControl", "ControlPanel.Panel.DriverStandardProperties",
                                        "ControlPanel.View.Device", "ControlPanel.Panel.SampleRate",
                                        "ControlPanel.Panel.BufferSize"}));
    ASSERT_TRUE(m_App->GetRootModuleEngine());
    EXPECT_TRUE(m_App->GetRootModuleEngine()->IsInitialised());
    // The engine connected the fake library's device.
    const std::vector<std::string> calls = m_Fake.CallNames();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "QLN_ConnectDevice"), calls.end());
    // Without a window the application may always exit.
    EXPECT_TRUE(m_App->CanExit());
}

// Refusing one framework class makes the base start-up fail, so the panel's own registrations must
// be skipped.
TSRESULT RefuseFrameworkButton(const W& className) {
    return className == W(L"Framework.Button") ? E_FAIL : S_OK;
}

TEST_F(Application, AFailedFrameworkStartUpRegistersNothingOfThePanel) {
    Registered().clear();
    LControlFactory::SetRegistrationCheck(&RefuseFrameworkButton);
    const TSRESULT started = m_App->RunApplicationStartup();
    LControlFactory::SetRegistrationCheck(nullptr);
    EXPECT_LT(started, 0);
    EXPECT_FALSE(m_App->GetRootModuleEngine());
    RCPtr<LControl> control;
    // A class name that was never registered makes GetControlCreateFunction throw.
    EXPECT_THROW(m_Factory->GetControlCreateFunction(W(L"ControlPanel.MainControl")), std::exception);
}

}  // namespace
}  // namespace TS
