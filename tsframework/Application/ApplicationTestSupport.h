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
    fake::SkinDocument skins;
    RCPtr<LControlDescriptor> skin = fake::MakeSkin(W(L"Default"));
    RCPtr<LControlDescriptor> main = fake::AddControl(skin, W(L"Test.Control"), W(L"mainControl"));
    main->m_Layout->m_XPositionAbs = 40;
    main->m_Layout->m_YPositionAbs = 30;
    main->m_Layout->m_XSizeAbs = 324;
    main->m_Layout->m_YSizeAbs = 200;
    skins.m_Skins.push_back(skin);
    fake::SetSkinDocument(W(L"::APP_SKINS"), skins);
    fake::StringDocument strings;
    strings[W(L"Framework")] = {{W(L"STARTUP_ERROR"), W(L"Failed.")}, {W(L"STARTUP_ERROR_CAPTION"), W(L"Test")}};
    fake::SetStringDocument(W(L"::APP_STRINGS"), fake::StringDocument());
    fake::SetStringDocument(W(L"::FRAMEWORK_STRINGS"), strings);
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

}  // namespace TS
