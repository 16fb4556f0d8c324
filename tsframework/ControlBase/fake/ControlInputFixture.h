#pragma once
// A fixture for tests of input, focus, keys and views on control trees under a real
// root window (on a fake native window): the application's control services are
// replaced by a recording stand-in with a clock the test sets, and test controls
// of any base class are made, initialised and laid out in one call.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Application/ApplicationTestSupport.h"
#include "Application/HotKeys.h"
#include "Application/RootWindow.h"
#include "ControlBase/ControlServices.h"
#include "ControlBase/RecordingRenderer.h"
#include "ControlBase/fake/TestControl.h"

namespace TS {
namespace fake {

// Records the names of the notifications it receives.
class Recorder : public LNotificationClient {
public:
    int Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) override {
        m_Names.push_back(StringT<wchar_t, char>(notification->GetName()).ToUtf8().GetData());
        return 1;
    }
    std::vector<std::string> m_Names;
};

// The application as controls see it: a clock the test moves, global hot keys the
// test binds (key code word -> command) and a receiver that records their commands.
class FakeControlServices : public IControlServices {
public:
    // The application's own answers where the test changes nothing.
    IRootWindowServices* GetLayoutRootWindow() override {
        return m_Application != nullptr ? m_Application->GetLayoutRootWindow() : nullptr;
    }
    RectT<long> GetWorkArea() override {
        return m_Application != nullptr ? m_Application->GetWorkArea() : RectT<long>{0, 0, 1024, 768};
    }
    PointT<long> GetCursorPos() override {
        return m_Application != nullptr ? m_Application->GetCursorPos() : PointT<long>{0, 0};
    }
    double GetElapsedSeconds() override { return m_Clock; }
    int32_t HandleGlobalHotKey(const KeyTriple& key) override {
        m_GlobalKeys.push_back(key.m_Code);
        const auto found = m_GlobalHotKeys.find(key.m_Code);
        if (found == m_GlobalHotKeys.end())
            return 1;
        m_Receiver->m_Names.push_back(found->second);
        return 0;
    }
    bool HasGlobalHotKeyCommand(const wchar_t* command) override {
        const std::string name = StringT<wchar_t, char>(command).ToUtf8().GetData();
        for (const auto& binding : m_GlobalHotKeys)
            if (binding.second == name)
                return true;
        return false;
    }
    RCPtr<LNotificationReceiver> GetGlobalHotKeyReceiver() override { return RCPtr<LNotificationReceiver>(m_Receiver); }
    RCPtr<IHotKeyTable> LoadHotKeys(const LStringTable* table, const wchar_t* prefix) override {
        return LHotKeyTable::Load(table, prefix);
    }
    int32_t GetModifierFlags() override { return 0; }
    KeyTriple GetFirstGlobalHotKey(const wchar_t* command) override {
        const std::string name = StringT<wchar_t, char>(command).ToUtf8().GetData();
        for (const auto& binding : m_GlobalHotKeys)
            if (binding.second == name)
                return KeyTriple{binding.first, 0, 0};
        return KeyTriple();
    }
    StringT<wchar_t, char> GetKeyText(const KeyTriple& key) override {
        return m_Application != nullptr ? m_Application->GetKeyText(key) : StringT<wchar_t, char>();
    }
    TSRESULT SetStatusText(const StringT<wchar_t, char>& text, bool immediately) override {
        return m_Application != nullptr ? m_Application->SetStatusText(text, immediately) : E_FAIL;
    }
    TSRESULT ResetStatusText(bool immediately) override {
        return m_Application != nullptr ? m_Application->ResetStatusText(immediately) : E_FAIL;
    }

    IControlServices* m_Application = nullptr;
    double m_Clock = 0;
    std::map<int32_t, std::string> m_GlobalHotKeys;
    std::vector<int32_t> m_GlobalKeys;
    RCPtr<Recorder> m_Receiver{new Recorder()};
};

// A descriptor of a test control with the layout given and, when any, creation parameters.
inline RCPtr<LControlDescriptor> TestDescriptor(const wchar_t* name, const RCPtr<LLayoutDescriptor>& layout,
                                                const LStringTable::Entries& createParams) {
    RCPtr<LControlDescriptor> descriptor(
        new LControlDescriptor(StringT<wchar_t, char>(L"Test.Control"), StringT<wchar_t, char>(name), nullptr));
    descriptor->m_Layout = layout ? layout : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    if (!createParams.empty())
        descriptor->m_CreateParams = RCPtr<LStringTable>(new LStringTable(createParams));
    return descriptor;
}

// Key code words of virtual keys going down.
constexpr int32_t KeyDown(int32_t virtualKey, int32_t modifiers = 0) {
    return 0x20000000 | (virtualKey << 16) | modifiers;
}
constexpr int32_t kTab = KeyDown(9);
constexpr int32_t kShiftTab = KeyDown(9, 0x2000000);
constexpr int32_t kCtrlTab = KeyDown(9, 0x1000000);
constexpr int32_t kF5 = KeyDown(0x74);

class ControlInputFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ControlLog().clear();
        m_App = TestApplication::Create();
        m_Previous = GetControlServices();
        m_Controls.m_Application = m_Previous;
        SetControlServices(&m_Controls);
        m_Services.m_Active = true;
        m_Window = LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(new RecordingRenderer()), &m_Services);
        m_App->AddRootWindow(m_Window);
    }
    void TearDown() override {
        if (m_Window) {
            m_Window->SetRootControl(ConstRCPtr<LControl>());
            m_App->RemoveRootWindow(m_Window);
        }
        m_Window = RCPtr<LRootWindow>();
        SetControlServices(m_Previous);
        m_App->Shutdown();
        m_App = RCPtr<TestApplication>();
        EXPECT_EQ(LiveTestControls(), 0);
    }

    // A test control of class Base: made, given its texts, initialised.
    template <class Base = LControl>
    RCPtr<TestControlT<Base>> Make(const RCPtr<LControl>& parent, const wchar_t* name,
                                   const TestControlShape& shape = TestControlShape(),
                                   const LStringTable::Entries& strings = LStringTable::Entries(),
                                   const LStringTable::Entries& createParams = LStringTable::Entries()) {
        RCPtr<TestControlT<Base>> control = TestControlT<Base>::Make(parent, name, shape);
        if (!createParams.empty())
            control->ApplyDescriptor(TestDescriptor(name, control->GetDescriptor()->m_Layout, createParams));
        if (!strings.empty())
            control->SetStringTable(RCPtr<LStringTable>(new LStringTable(strings)));
        control->Initialize();
        control->SetInitialized();
        return control;
    }

    void Attach(const RCPtr<LControl>& root) { ASSERT_EQ(m_Window->SetRootControl(root), S_OK); }
    void Idle() { m_Window->ProcessQueue(true); }
    void Key(int32_t code) { m_Window->OnKey(LKeyParam::Create(code, 0, false, true)); }
    // Pointer buttons (1 left) going down and up, and moves, through the root window.
    void Press(int32_t button, long x, long y) {
        m_Services.m_Buttons |= button;
        m_Window->OnMouseButton(MouseButtonPress, button, 0, {x, y});
    }
    void Release(int32_t button, long x, long y) {
        m_Services.m_Buttons &= ~button;
        m_Window->OnMouseButton(MouseButtonRelease, button, 0, {x, y});
    }
    void Move(long x, long y) { m_Window->OnMouseMove({x, y}, 0); }
    // The log lines that contain one of the words.
    static std::vector<std::string> Only(std::initializer_list<const char*> words) {
        std::vector<std::string> out;
        for (const std::string& line : ControlLog())
            for (const char* word : words)
                if (line.find(word) != std::string::npos) {
                    out.push_back(line);
                    break;
                }
        return out;
    }

    RCPtr<TestApplication> m_App;
    FakeControlServices m_Controls;
    IControlServices* m_Previous = nullptr;
    FakeWindowServices m_Services;
    RCPtr<LRootWindow> m_Window;
};

}  // namespace fake
}  // namespace TS
