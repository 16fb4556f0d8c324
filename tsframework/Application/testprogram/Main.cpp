// The entry test program: the control panel's process entry with a stand-in
// application class and scripted skin and string documents. Its tests start it and
// read what it recorded (TestApplication.h). SELKIE_ENTRY_FAULT names a failing step:
//   resources          the skin document cannot be read
//   nodescriptor       the skin has no "mainControl"
//   classregistration  the window class is refused
//   renderer           the renderer type is one no renderer has
//   startup, quiet     the application's start-up fails (quietly: 0x8000A000)
//   mainwindow         the main window is not created
//   rootcontrol        the main control is not created
#include <windows.h>

#include <string>

#include "Application/MFCFrameworkApp.h"
#include "Application/SystemCalls.h"
#include "ControlBase/fake/FakeDocuments.h"
#include "EntryProgramNames.h"
#include "TestApplication.h"

using namespace TS;
using W = StringT<wchar_t, char>;

TS::MFCFrameworkApp<LApplication> theApp;

namespace {

int WINAPI RecordMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
    RecordEvent(std::string("box ") + W(text).ToUtf8().GetData() + "|" + W(caption).ToUtf8().GetData() + "|" +
                std::to_string(style) + (owner != nullptr ? "|owned" : ""));
    return IDOK;
}

ATOM WINAPI RefuseClass(const WNDCLASSW*) {
    return 0;
}

void ScriptDocuments() {
    fake::StringDocument framework;
    framework[W(L"Framework")] = {{W(L"STARTUP_ERROR"), W(L"Entry test: the start failed.")},
                                  {W(L"STARTUP_ERROR_CAPTION"), W(L"Entry test")}};
    fake::SetStringDocument(W(L"::FRAMEWORK_STRINGS"), framework);
    fake::StringDocument application;
    application[W(L"|" ENTRY_PROGRAM_SKIN_APPLICATION)] = {{W(L"TITLE"), W(L"Entry test")}};
    fake::SetStringDocument(W(L"::APP_STRINGS"), application);

    if (EntryFault() == "resources")
        return;
    fake::SkinDocument skins;
    skins.m_ApplicationName = W(L"" ENTRY_PROGRAM_SKIN_APPLICATION);
    RCPtr<LControlDescriptor> skin = fake::MakeSkin(W(L"Default"));
    RCPtr<LControlDescriptor> main = fake::AddControl(
        skin, W(L"ControlPanel.MainControl"), W(EntryFault() == "nodescriptor" ? L"otherControl" : L"mainControl"));
    LLayoutDescriptor& layout = *main->m_Layout;
    layout.m_XPositionAbs = 100;
    layout.m_YPositionAbs = 80;
    layout.m_XSizeAbs = 324;
    layout.m_YSizeAbs = 200;
    for (SizeLimitRule* rule : {&layout.m_XMinSize, &layout.m_XMaxSize})
        rule->m_Abs = 324;
    for (SizeLimitRule* rule : {&layout.m_YMinSize, &layout.m_YMaxSize})
        rule->m_Abs = 200;
    skins.m_Skins.push_back(skin);
    fake::SetSkinDocument(W(L"::APP_SKINS"), skins);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand) {
    SystemCalls& calls = GetSystemCalls();
    calls.m_MessageBox = &RecordMessageBox;
    if (EntryFault() == "classregistration")
        calls.m_RegisterClass = &RefuseClass;
    ScriptDocuments();
    return FrameworkWinMain(instance, previousInstance, commandLine, showCommand, static_cast<LCID>(-1));
}
