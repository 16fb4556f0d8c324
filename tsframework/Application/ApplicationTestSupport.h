#pragma once
// An application class for the application core's tests: the framework's own
// behaviour, with the application's pure operations answered simply, its key state
// scripted and what reaches it recorded. The running MFC application is the test
// program's stand-in one when a test makes one (TestMfcApp).
#include <map>
#include <string>
#include <vector>

#include "Application/ApplicationBase.h"
#include "Application/MFCFrameworkApp.h"
#include "Application/WindowOSServices.h"
#include "ControlBase/fake/FakeDocuments.h"

namespace TS {

class TestApplication : public LApplicationBase<TestApplication> {
public:
    static RCPtr<TestApplication> Create(const RCPtr<LControlFactory>& factory = RCPtr<LControlFactory>()) {
        RCPtr<LControlFactory> used =
            factory ? factory : RCPtr<LControlFactory>(new LControlFactory(StringT<wchar_t, char>(L"Test")));
        return RCPtr<TestApplication>(
            new TestApplication(used, used->GetFrameworkStringTable(), StringT<wchar_t, char>(L"test.exe -x")));
    }

    StringT<wchar_t, char> GetSettingsVersion() override { return StringT<wchar_t, char>(L"1_0_0"); }
    StringT<wchar_t, char> GetMainControlName() override { return StringT<wchar_t, char>(L"mainControl"); }
    int32_t GetSettingsFile(int32_t identifier) override {
        const auto found = m_SettingsFiles.find(identifier);
        return found != m_SettingsFiles.end() ? found->second : 0;
    }
    int GetRendererType() override { return RendererTypeNull; }
    bool CanExit() override { return m_CanExit; }
    TSRESULT OnCopyDataText(const StringT<char, wchar_t>& text) override {
        m_CopyData.push_back(text.GetData());
        return S_OK;
    }
    TSRESULT GetKeyState(int32_t virtualKey, uint8_t& down, uint8_t& toggled) override {
        down = m_KeysDown.count(virtualKey) != 0 ? 1 : 0;
        toggled = 0;
        return S_OK;
    }

    // With a fixed screen, the work area and the screen pointer are these fields.
    RectT<long> GetWorkArea() override {
        return m_FixedScreen ? m_WorkArea : LApplicationBase<TestApplication>::GetWorkArea();
    }
    PointT<long> GetCursorPos() override {
        return m_FixedScreen ? m_ScreenCursor : LApplicationBase<TestApplication>::GetCursorPos();
    }

    bool m_FixedScreen = false;
    RectT<long> m_WorkArea{0, 0, 1280, 1024};
    PointT<long> m_ScreenCursor{0, 0};
    std::map<int32_t, int32_t> m_SettingsFiles;
    std::map<int32_t, bool> m_KeysDown;
    std::vector<std::string> m_CopyData;
    bool m_CanExit = true;

protected:
    using LApplicationBase<TestApplication>::LApplicationBase;
};

// The stand-in MFC application of a test: AfxGetApp while it lives, named after the
// test program, its profile under the given company.
class TestMfcApp : public MFCFrameworkAppBase {
public:
    explicit TestMfcApp(const wchar_t* company = L"Selkie Unit Test Maker") {
        AfxWinInit(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWNORMAL);
        SetRegistryKey(company);
    }
    int Run() override { return CWinApp::Run(); }
};

// A skin whose "mainControl" is a fixed 324 × 200 control of class "Test.Control",
// whose create function makes a plain control.
inline RCPtr<LControlFactory> MakeTestFactory() {
    using W = StringT<wchar_t, char>;
    fake::ClearDocuments();
    fake::SetDocument(W(L"::APP_SKINS"),
                      "<Tessel_Skin_Definitions><Skins><Skin Name=\"Default\">"
                      "<SubControl Class=\"Test.Control\" Name=\"mainControl\" XPositionAbs=\"40\" "
                      "YPositionAbs=\"30\" XSizeAbs=\"324\" YSizeAbs=\"200\"/>"
                      "</Skin></Skins></Tessel_Skin_Definitions>");
    fake::SetDocument(W(L"::APP_STRINGS"), fake::StringTableDocument(L"|Test", {}));
    fake::SetDocument(
        W(L"::FRAMEWORK_STRINGS"),
        fake::StringTableDocument(L"Framework", {{L"STARTUP_ERROR", L"Failed."}, {L"STARTUP_ERROR_CAPTION", L"Test"}}));
    RCPtr<LControlFactory> factory(new LControlFactory(W(L"Test")));
    factory->LoadResources(W(L"::"), 9);
    factory->RegisterControlCreateFunction(W(L"Test.Control"),
                                           [](RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                              const ConstRCPtr<LControlDescriptor>& descriptor) -> RCPtr<LControl>& {
                                               control = RCPtr<LControl>(new LControl(parent, descriptor->m_Name));
                                               control->ApplyDescriptor(descriptor);
                                               control->SetInitialized();
                                               return control;
                                           });
    return factory;
}

// A native window for root windows without a platform window: what the root window
// asks is answered from fields (focus, foreground and capture are unreliable
// headless), and the calls that change something are recorded.
class FakeWindowServices : public IWindowOSServices {
public:
    explicit FakeWindowServices(std::vector<std::string>* log = nullptr, const char* name = "window")
        : m_Log(log), m_Name(name) {}

    TSRESULT SetTitle(const StringT<wchar_t, char>&) override { return S_OK; }
    void InvalidateAll() override { Record("invalidate all"); }
    void InvalidateRect(const RectT<long>& rect) override {
        m_Invalidated.push_back(rect);
        Record("invalidate");
    }
    void GetClientRect(RectT<long>& rect) override { rect = {0, 0, m_ClientSize.m_X, m_ClientSize.m_Y}; }
    void ScreenToClient(PointT<long>& out, const PointT<long>& in) override { out = in; }
    void ClientToScreen(PointT<long>& out, const PointT<long>& in) override { out = in; }
    TSRESULT SetClientRect(const RectT<long>&) override { return S_OK; }
    bool Show(int) override { return true; }
    TSRESULT UpdateNow() override {
        ++m_UpdatesNow;
        Record("update now");
        return S_OK;
    }
    TSRESULT BringToTop() override { return S_OK; }
    TSRESULT SetTopMost(bool) override { return S_OK; }
    TSRESULT EndModal(int32_t result) override {
        Record("end " + std::to_string(result));
        return S_OK;
    }
    int32_t RunModal() override { return -1; }
    bool IsModal() override { return m_Modal; }
    bool IsActive() override { return m_Active; }
    bool HasFocus() override { return m_Focus; }
    TSRESULT SetFocus() override {
        Record("set focus");
        return S_OK;
    }
    HCURSOR SetCursor(HCURSOR cursor) override {
        const HCURSOR previous = m_Cursor;
        m_Cursor = cursor;
        Record(cursor == LoadCursorW(nullptr, IDC_WAIT) ? "cursor wait" : "cursor other");
        return previous;
    }
    void GetCursorPos(PointT<long>& point) override { point = m_CursorPos; }
    int32_t GetMouseButtons() override { return m_Buttons; }
    HWND GetNativeHandle() override { return nullptr; }

    bool m_Active = false;
    bool m_Focus = false;
    bool m_Modal = false;
    int32_t m_Buttons = 0;
    PointT<long> m_CursorPos{0, 0};
    PointT<long> m_ClientSize{324, 200};
    HCURSOR m_Cursor = nullptr;
    std::vector<RectT<long>> m_Invalidated;
    int m_UpdatesNow = 0;

private:
    void Record(const std::string& what) {
        if (m_Log != nullptr)
            m_Log->push_back(m_Name + ": " + what);
    }
    std::vector<std::string>* m_Log;
    std::string m_Name;
};

}  // namespace TS
