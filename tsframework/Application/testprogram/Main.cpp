// The entry test program: the control panel's process entry with a stand-in
// application class and scripted skin and string documents. Its tests start it and
// read what it recorded (TestApplication.h). SELKIE_ENTRY_FAULT names a failing step:
//   resources          the skin document cannot be read
//   skin               the skin document is not well-formed (the string documents are)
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
    fake::SetDocument(W(L"::FRAMEWORK_STRINGS"),
                      fake::StringTableDocument(L"Framework", {{L"STARTUP_ERROR", L"Entry test: the start failed."},
                                                               {L"STARTUP_ERROR_CAPTION", L"Entry test"}}));
    fake::SetDocument(W(L"::APP_STRINGS"),
                      fake::StringTableDocument(L"|" ENTRY_PROGRAM_SKIN_APPLICATION, {{L"TITLE", L"Entry test"}}));

    if (EntryFault() == "resources")
        return;
    if (EntryFault() == "skin") {
        fake::SetDocument(W(L"::APP_SKINS"), "<Tessel_Skin_Definitions><Application Name=\"x\">");
        return;
    }
    const std::string name = EntryFault() == "nodescriptor" ? "otherControl" : "mainControl";
    fake::SetDocument(W(L"::APP_SKINS"),
                      "<Tessel_Skin_Definitions><Application Name=\"" ENTRY_PROGRAM_SKIN_APPLICATION
                      "\"><Skins><Skin Name=\"Default\"><SubControl Class=\"ControlPanel.MainControl\" Name=\"" +
                          name +
                          "\" XPositionAbs=\"100\" YPositionAbs=\"80\" XSizeAbs=\"324\" YSizeAbs=\"200\" "
                          "XMinSizeAbs=\"324\" XMaxSizeAbs=\"324\" YMinSizeAbs=\"200\" YMaxSizeAbs=\"200\"/>"
                          "</Skin></Skins></Application></Tessel_Skin_Definitions>");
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
