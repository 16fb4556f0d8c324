#pragma once
// The panel's own application class over the shipped resources, in a test program
// with the fake device-parameter library beside it: start-up, the main window built
// from the shipped skin, idle passes, and the message boxes and shell opens the
// window asks for (recorded, answered OK).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Application/ApplicationTestSupport.h"
#include "Application/OSWindow.h"
#include "Application/SystemCalls.h"
#include "Controls/Basic/Label.h"
#include "Engine/testlib/EngineTestSupport.h"
#include "UI/Application.h"
#include "UI/Common/DeviceView.h"
#include "UI/MainControl.h"

namespace TS {
namespace panelwindow {

using W = StringT<wchar_t, char>;

inline std::string Utf8(const W& text) {
    return text.ToUtf8().GetData();
}

// What the window asked of the system: one line per message box or shell open.
inline std::vector<std::string>& SystemLog() {
    static std::vector<std::string> log;
    return log;
}

inline int WINAPI RecordMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT style) {
    SystemLog().push_back("box " + Utf8(W(caption)) + "|" + Utf8(W(text)) + "|" + std::to_string(style));
    return IDOK;
}

inline HINSTANCE WINAPI RecordShellOpen(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
    SystemLog().push_back("open " + Utf8(W(verb != nullptr ? verb : L"")) + " " + Utf8(W(file)));
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));
}

inline SystemCalls RecordingCalls() {
    SystemCalls calls = DefaultSystemCalls();
    calls.m_MessageBox = &RecordMessageBox;
    calls.m_ShellExecute = &RecordShellOpen;
    return calls;
}

// The application with the shipped resources; the fake library set up with one
// attached device and the values a test gives before Start.
class PanelWindow : public ::testing::Test {
protected:
    PanelWindow() : m_Calls(RecordingCalls()), m_Fake(L"Quillon.dll") {}

    void SetUp() override {
        SystemLog().clear();
        ASSERT_TRUE(m_Fake.IsLoaded());
        m_Registry.Remove();  // the library beside the program
        m_Fake.Reset(FakeLibrary::DefaultSetup());
        m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"Selkie")));
        ASSERT_EQ(m_Factory->LoadResources(W(L"::"), 0x0409), S_OK);
        m_App =
            RCPtr<LApplication>(new LApplication(m_Factory, m_Factory->GetFrameworkStringTable(), W(L"Selkie.exe")));
    }

    void TearDown() override {
        if (m_App) {
            if (m_App->GetMainWindow() != nullptr)
                m_App->GetMainWindow()->DestroyWindow();
            m_App->Shutdown();
            m_App = RCPtr<LApplication>();
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // Start-up and the main window with the skin's main control, as the program does.
    void Start() {
        ASSERT_GE(m_App->RunApplicationStartup(), 0);
        ASSERT_EQ(m_App->CreateMainWindow(RendererTypeGdiPlus), S_OK);
        ASSERT_EQ(m_App->GetRootWindows().GetCount(), 1u);
        const RCPtr<LRootWindow>& root = *m_App->GetRootWindows().GetAtConst(0);
        ASSERT_GE(root->SetRootControlByName(W(L"mainControl")), 0);
        m_Main = RCPtr<LMainControl>(dynamic_cast<LMainControl*>(root->GetRootControl().Get()));
        ASSERT_TRUE(m_Main);
        ShowWindow(m_App->GetMainWindow()->m_hWnd, SW_SHOW);
    }

    // Idle passes (with the window's messages) until nothing is left, as the message
    // loop runs them; a report from the library's thread is queued before this.
    void Idle() {
        // Work posted during a pass (an exit request after a box) runs in the next ones.
        int quiet = 0;
        for (int pass = 0; pass < 50 && quiet < 3; ++pass) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT)
                    m_QuitPosted = true;
                else
                    DispatchMessageW(&msg);
            }
            quiet = m_App->OnIdle(pass == 0) ? 0 : quiet + 1;
        }
    }

    // The first control of that name in the window's tree (depth first); null when none.
    static RCPtr<LControl> Find(const RCPtr<LControl>& from, const W& name) {
        if (!from)
            return RCPtr<LControl>();
        if (from->GetName() == name)
            return from;
        const RCPtrArray<LControl>& children = from->GetChildren();
        for (uint32_t i = 0; i < children.GetCount(); ++i) {
            if (RCPtr<LControl> found = Find(*children.GetAtConst(i), name))
                return found;
        }
        return RCPtr<LControl>();
    }
    RCPtr<LControl> Find(const wchar_t* name) const { return Find(RCPtr<LControl>(m_Main), W(name)); }

    // The text of a control of the window.
    std::string Text(const wchar_t* name) const {
        const RCPtr<LControl> control = Find(name);
        return control ? Utf8(control->GetText()) : "<" + Utf8(W(name)) + " missing>";
    }

    ScopedSystemCalls m_Calls;
    TestMfcApp m_Mfc;
    FakeLibrary m_Fake;
    DriverRegistry m_Registry;
    RCPtr<LControlFactory> m_Factory;
    RCPtr<LApplication> m_App;
    RCPtr<LMainControl> m_Main;
    bool m_QuitPosted = false;
};

}  // namespace panelwindow
}  // namespace TS
