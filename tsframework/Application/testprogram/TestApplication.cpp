#include "TestApplication.h"

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Application/CursorNames.h"
#include "Application/WindowClassName.h"

using namespace TS;
using W = StringT<wchar_t, char>;

namespace {

// The main control and its one child: each fills itself with its colour and records
// its first drawing, with the renderer's type, its place in the window and its size.
class PaintedControl : public LControl {
public:
    PaintedControl(const RCPtr<LControl>& parent, const ConstRCPtr<LControlDescriptor>& descriptor, uint32_t color)
        : LControl(parent, descriptor->m_Name), m_Color(color) {
        ApplyDescriptor(descriptor);
    }
    bool IsTransparentAtPoint(const PointT<long>&) override { return false; }
    // Fills its whole area in its own coordinates, at 0,0 with its rounded size. Only the first
    // drawing is recorded, so repainting adds no lines.
    TSRESULT DrawBeforeChildren(const RCPtr<LRenderer>& renderer) override {
        const RectT<long> size = GetRect().Round();
        ColorT<float> color;
        color.SetARGB(m_Color);
        renderer->FillRect({0, 0, size.m_Width, size.m_Height}, color);
        if (!m_Recorded) {
            m_Recorded = true;
            const PointT<long> origin = renderer->GetOrigin().Round();
            RecordEvent("paint " + std::string(GetName().ToUtf8().GetData()) + " renderer " +
                        std::to_string(renderer->GetRendererType()) + " at " + std::to_string(origin.m_X) + "," +
                        std::to_string(origin.m_Y) + " " + std::to_string(size.m_Width) + "x" +
                        std::to_string(size.m_Height));
        }
        return S_OK;
    }

private:
    uint32_t m_Color;
    bool m_Recorded = false;
};

RCPtr<LControl>& CreateMainControl(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                   const ConstRCPtr<LControlDescriptor>& descriptor) {
    // The output is cleared first, so the rootcontrol fault hands back an empty control.
    control = RCPtr<LControl>();
    if (EntryFault() == "rootcontrol")
        return control;  // the skin's main control cannot be made
    RCPtr<LControl> made(new PaintedControl(parent, descriptor, 0xFF204060));
    // The skin's children are made first; then the 40 by 20 meter at 10,10 is made with made as
    // its parent.
    made->CreateChildren(descriptor);
    RCPtr<LControlDescriptor> meter(new LControlDescriptor(W(L"Test.Meter"), W(L"meter"), nullptr));
    meter->m_Layout = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    meter->m_Layout->m_XPositionAbs = 10;
    meter->m_Layout->m_YPositionAbs = 10;
    meter->m_Layout->m_XSizeAbs = 40;
    meter->m_Layout->m_YSizeAbs = 20;
    RCPtr<LControl> child(new PaintedControl(made, meter, 0xFF40C040));
    // Initialize, PostInitialize and SetInitialized run in that order, and only then is the
    // control handed back.
    made->Initialize();
    made->PostInitialize();
    made->SetInitialized();
    control = made;
    return control;
}

}  // namespace

void RecordEvent(const std::string& line) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"SELKIE_ENTRY_RECORD", path, MAX_PATH);
    // Nothing is recorded when the variable is unset or its value does not fit the buffer.
    if (length == 0 || length >= MAX_PATH)
        return;
    // The file is opened, appended to and closed for each line, so every line is in the file when
    // the call returns. Binary mode keeps "\n" unchanged.
    FILE* file = _wfopen(path, L"ab");
    if (file == nullptr)
        return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

const std::string& EntryFault() {
    // The variable is read once, on the first call; later changes to it are not seen.
    static const std::string fault = [] {
        const char* value = std::getenv("SELKIE_ENTRY_FAULT");
        return std::string(value != nullptr ? value : "");
    }();
    return fault;
}

// A handle of 0 means no settings file is open yet, and a renderer type of -1 means the type has
// not been read yet.
LApplication::LApplication(const RCPtr<LControlFactory>& controlFactory,
                           const RCPtr<LStringTable>& frameworkStringTable, const W& commandLine)
    : LApplicationBase<LApplication>(controlFactory, frameworkStringTable, commandLine),
      m_SettingsFiles{0, 0},
      m_RendererType(-1) {}

TSRESULT LApplication::ParseCommandLine(const W& commandLine) {
    // Any "renderer_gdi" in the command line writes the GDI+ renderer type into the machine
    // settings, if that file opens.
    if (commandLine.Find(W(L"renderer_gdi")) >= 0) {
        const int32_t file = GetSettingsFile(SettingsFileMachine);
        if (file != 0)
            GetIniFileManager()->SetInt(file, W(L"RendererType"), RendererTypeGdiPlus);
    }
    return S_OK;
}

TSRESULT LApplication::OnCopyDataText(const StringT<char, wchar_t>& text) {
    std::string hex = "copydata ";
    char digits[3];
    for (const char* c = text.GetData(); *c != '\0'; ++c) {
        // Each byte becomes two lowercase hex digits, so "Hi" is recorded as "copydata 4869".
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(*c));
        hex += digits;
    }
    RecordEvent(hex);
    return S_OK;
}

W LApplication::GetSettingsVersion() {
    return W(L"1_0_0");
}

W LApplication::GetMainControlName() {
    return W(L"mainControl");
}

HCURSOR LApplication::LoadCursor(const W& name) {
    // The two drop cursors come from the program's own cursor resources. The six names listed
    // after them give null, and every other name goes to the base class.
    if (UICursor::IsSame(name, UICursor::DropMove))
        return LoadCursorW(GetApplicationModule(), MAKEINTRESOURCEW(102));
    if (UICursor::IsSame(name, UICursor::DropCopy))
        return LoadCursorW(GetApplicationModule(), MAKEINTRESOURCEW(103));
    for (const W* none : {&UICursor::SplitV, &UICursor::SplitH, &UICursor::Rotate, &UICursor::Mag, &UICursor::MagPlus,
                          &UICursor::MagMinus})
        if (UICursor::IsSame(name, *none))
            return nullptr;
    return LApplicationBase<LApplication>::LoadCursor(name);
}

W LApplication::GetFolder(int32_t identifier) {
    if (identifier == FolderCommonAppData)
        return GetApplicationDataFolder(CSIDL_COMMON_APPDATA, GetCompanyName(), W(kApplicationClassId), false);
    if (identifier == FolderLocalAppData)
        return GetApplicationDataFolder(CSIDL_LOCAL_APPDATA, GetCompanyName(), W(kApplicationClassId), true);
    return LApplicationBase<LApplication>::GetFolder(identifier);
}

int32_t LApplication::GetSettingsFile(int32_t identifier) {
    if (identifier != SettingsFileMachine && identifier != SettingsFileUser)
        return 0;
    // A handle stays 0 when the folder is empty or opening fails, so the next call tries again.
    int32_t& handle = m_SettingsFiles[identifier];
    if (handle == 0) {
        const W folder = GetFolder(identifier == SettingsFileMachine ? FolderCommonAppData : FolderLocalAppData);
        if (folder.IsEmpty())
            return 0;
        const W path = folder + W(identifier == SettingsFileMachine ? L"\\AppSettings.ini" : L"\\UserSettings.ini");
        if (GetIniFileManager()->Open(path, GetSettingsVersion(), GetProductName(), handle) < 0)
            handle = 0;
    }
    return handle;
}

int LApplication::GetRendererType() {
    // The fault is checked before the cached value, so it wins on every call.
    if (EntryFault() == "renderer")
        return 99;  // a type that no renderer has
    if (m_RendererType < 0) {
        int32_t value = RendererTypeGdiPlus;
        const int32_t file = GetSettingsFile(SettingsFileMachine);
        // A missing file and a failed read both fall back to the GDI+ type before the setting is
        // mapped.
        if (file == 0 || GetIniFileManager()->GetInt(file, W(L"RendererType"), RendererTypeGdiPlus, value) < 0)
            value = RendererTypeGdiPlus;
        m_RendererType = RendererTypeFromSetting(value);
    }
    return m_RendererType;
}

TSRESULT LApplication::CreateMainWindow(int rendererType) {
    if (EntryFault() == "mainwindow")
        return E_FAIL;
    return LApplicationBase<LApplication>::CreateMainWindow(rendererType);
}

TSRESULT LApplication::RunApplicationStartup() {
    // Both faults return before the base start-up runs, so the control create function is never
    // registered.
    if (EntryFault() == "startup")
        return E_FAIL;
    if (EntryFault() == "quiet")
        return static_cast<TSRESULT>(0x8000A000);
    const TSRESULT result = LApplicationBase<LApplication>::RunApplicationStartup();
    // The function is registered only after the base start-up succeeds, under the class name that
    // the scripted skin gives its main control.
    if (result >= 0)
        GetControlFactory()->RegisterControlCreateFunction(W(L"ControlPanel.MainControl"), &CreateMainControl);
    return result;
}
