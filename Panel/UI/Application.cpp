/*
 * Gives the framework base the panel's own answers: the one command-line option it honours, where
 * its settings folders and files are, which cursors it loads and which renderer it uses.
 * Settings-file handles and the renderer type are cached in the object once obtained, while
 * SetRendererType writes the file but not the cached type. Start-up runs the framework's part
 * first, then registers the window's control classes and creates the parameter engine.
 */
#include "UI/Application.h"

#include <shlobj.h>

#include "Application/CursorNames.h"
#include "Application/WindowClassName.h"
#include "UI/Common/BufferSizePanel.h"
#include "UI/Common/DeviceView.h"
#include "UI/Common/DriverStandardPropertiesPanel.h"
#include "UI/Common/SampleRatePanel.h"
#include "UI/MainControl.h"

namespace TS {

namespace {

using W = StringT<wchar_t, char>;

// Indexed by SettingsFileMachine and SettingsFileUser, so those two identifiers must stay 0 and 1.
const wchar_t* const kSettingsFileNames[] = {L"AppSettings.ini", L"UserSettings.ini"};

}  // namespace

// Each option runs from just after a '-' or '/' to the next '-', '/' or space, or to the line's
// end, and the search resumes at that delimiter. So '/a/b' gives 'a' then 'b', 'x-renderer_gdi'
// gives 'renderer_gdi', and a lone '-' gives one empty option.
std::vector<W> CommandLineOptions(const W& commandLine) {
    const W line = commandLine.ToLower();
    const int32_t length = static_cast<int32_t>(line.GetLength());
    std::vector<W> options;
    int32_t position = 0;
    for (;;) {
        const int32_t start = line.FindOneOf(L"-/", position);
        if (start < 0)
            break;
        int32_t end = line.FindOneOf(L"-/ ", start + 1);
        if (end < 0)
            end = length;
        options.push_back(line.Mid(start + 1, end - start - 1));
        position = end;
    }
    return options;
}

// Zero handles mean no settings file is open yet; -1 means the renderer type has not been read.
LApplication::LApplication(const RCPtr<LControlFactory>& controlFactory,
                           const RCPtr<LStringTable>& frameworkStringTable, const W& commandLine)
    : LApplicationBase<LApplication>(controlFactory, frameworkStringTable, commandLine),
      m_SettingsFiles{0, 0},
      m_RendererType(-1) {}

LApplication::~LApplication() {
    m_Engine = RCPtr<LRootModuleEngine>();
}

// Only an exact 'renderer_gdi' counts, and it reaches only the per-machine file, so an application
// that has already read the type keeps its own. Other options are ignored.
TSRESULT LApplication::ParseCommandLine(const W& commandLine) {
    for (const W& option : CommandLineOptions(commandLine)) {
        if (option.EqualsChars(L"renderer_gdi"))
            SetRendererType(RendererTypeGdiPlus);
    }
    return S_OK;
}

W LApplication::GetSettingsVersion() {
    return W(L"1_0_0");
}

W LApplication::GetMainControlName() {
    return W(L"mainControl");
}

// Matching goes through UICursor::IsSame against the named constants, so a string with the same
// text that is not one of these constants falls through to the base class.
HCURSOR LApplication::LoadCursor(const W& name) {
    if (UICursor::IsSame(name, UICursor::DropMove))
        return LoadCursorW(GetApplicationModule(), MAKEINTRESOURCEW(102));
    if (UICursor::IsSame(name, UICursor::DropCopy))
        return LoadCursorW(GetApplicationModule(), MAKEINTRESOURCEW(103));
    for (const W* none : {&UICursor::SplitV, &UICursor::SplitH, &UICursor::Rotate, &UICursor::Mag, &UICursor::MagPlus,
                          &UICursor::MagMinus}) {
        if (UICursor::IsSame(name, *none))
            return nullptr;
    }
    return LApplicationBase<LApplication>::LoadCursor(name);
}

W LApplication::GetFolder(int32_t identifier) {
    if (identifier == FolderCommonAppData)
        return GetApplicationDataFolder(CSIDL_COMMON_APPDATA, GetCompanyName(), W(kApplicationClassId), true);
    if (identifier == FolderLocalAppData)
        return GetApplicationDataFolder(CSIDL_LOCAL_APPDATA, GetCompanyName(), W(kApplicationClassId), true);
    return LApplicationBase<LApplication>::GetFolder(identifier);
}

// A failed Open leaves the handle at 0, so the next call tries again. Without an ini-file manager
// nothing is tried and 0 comes back.
int32_t LApplication::GetSettingsFile(int32_t identifier) {
    if (identifier != SettingsFileMachine && identifier != SettingsFileUser)
        return 0;
    int32_t& handle = m_SettingsFiles[identifier];
    if (handle == 0 && GetIniFileManager()) {
        const W folder = GetFolder(identifier == SettingsFileMachine ? FolderCommonAppData : FolderLocalAppData);
        if (folder.IsEmpty())
            return 0;
        const W path = folder + W(L"\\") + W(kSettingsFileNames[identifier]);
        if (GetIniFileManager()->Open(path, GetSettingsVersion(), GetProductName(), handle) < 0)
            handle = 0;
    }
    return handle;
}

// A missing file, a missing manager or a failed read all fall back to the GDI+ value before
// RendererTypeFromSetting converts it.
int LApplication::GetRendererType() {
    if (m_RendererType < 0) {
        int32_t value = RendererTypeGdiPlus;
        const int32_t file = GetSettingsFile(SettingsFileMachine);
        if (file == 0 || !GetIniFileManager() ||
            GetIniFileManager()->GetInt(file, W(L"RendererType"), RendererTypeGdiPlus, value) < 0)
            value = RendererTypeGdiPlus;
        m_RendererType = RendererTypeFromSetting(value);
    }
    return m_RendererType;
}

bool LApplication::SetRendererType(int32_t value) {
    const int32_t file = GetSettingsFile(SettingsFileMachine);
    return file != 0 && GetIniFileManager() && GetIniFileManager()->SetInt(file, W(L"RendererType"), value) >= 0;
}

// A failing base start-up returns before anything is registered. Whether the engine is created
// does not change the returned result, which is always the base's.
TSRESULT LApplication::RunApplicationStartup() {
    const TSRESULT result = LApplicationBase<LApplication>::RunApplicationStartup();
    if (result < 0)
        return result;
    const RCPtr<LControlFactory>& factory = GetControlFactory();
    factory->RegisterControlCreateFunction(W(L"ControlPanel.MainControl"), &LMainControl::Create);
    factory->RegisterControlCreateFunction(W(L"ControlPanel.Panel.DriverStandardProperties"),
                                           &LDriverStandardPropertiesPanel::Create);
    factory->RegisterControlCreateFunction(W(L"ControlPanel.View.Device"), &LDeviceView::Create);
    factory->RegisterControlCreateFunction(W(L"ControlPanel.Panel.SampleRate"), &LSampleRatePanel::Create);
    factory->RegisterControlCreateFunction(W(L"ControlPanel.Panel.BufferSize"), &LBufferSizePanel::Create);
    m_Engine = LRootModuleEngine::Create();
    if (m_Engine)
        m_Engine->Initialize(0);
    return result;
}

// Only the first root window counts; if its root control is missing or is not an LMainControl,
// exiting is allowed.
bool LApplication::CanExit() {
    if (GetRootWindows().GetCount() == 0)
        return true;
    const RCPtr<LRootWindow>& first = *GetRootWindows().GetAtConst(0);
    LMainControl* main = first ? dynamic_cast<LMainControl*>(first->GetRootControl().Get()) : nullptr;
    return main != nullptr ? main->CanLoseFocus() : true;
}

}  // namespace TS
