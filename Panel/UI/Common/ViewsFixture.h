#pragma once
// Tests of the device view and its panels: the skin's "mainControl" tree built by a
// control factory with every framework class and the panel's own, under a real
// root window; a stand-in main control plays the host, answering engine reads from
// a table and recording what the panels report; message boxes and shell opens are
// recorded through the application's system-call table.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Application/FrameworkControlClasses.h"
#include "Application/SystemCalls.h"
#include "Controls/Basic/CreateControl.h"
#include "ControlBase/fake/ControlInputFixture.h"
#include "ControlBase/fake/FakeDocuments.h"
#include "TestSupport/VariantValues.h"
#include "UI/Common/BufferSizePanel.h"
#include "UI/Common/DeviceView.h"
#include "UI/Common/DriverStandardPropertiesPanel.h"
#include "UI/Common/SampleRatePanel.h"
#include "UI/Common/ViewHost.h"
#include "Variant/VariantEx.h"

namespace TS {
namespace views {

using W = StringT<wchar_t, char>;

inline std::string Utf8(const W& text) {
    return text.ToUtf8().GetData();
}

// A record list of the values' records laid end to end.
inline Variant RecordList(const std::vector<Variant>& records) {
    std::string bytes;
    for (const Variant& record : records) {
        size_t size = 0;
        const void* data = record.GetType() == Variant::kEmpty ? nullptr : record.GetData(&size);
        const int32_t header[3] = {static_cast<int32_t>(Variant::kRecordHeaderSize + size), 0, record.GetType()};
        bytes.append(reinterpret_cast<const char*>(header), sizeof header);
        if (data != nullptr)
            bytes.append(static_cast<const char*>(data), size);
    }
    Variant list;
    list.Set(Variant::kRecordList, bytes.data(), bytes.size());
    return list;
}

inline Variant Int32List(std::initializer_list<int32_t> values) {
    std::vector<Variant> records;
    for (int32_t value : values)
        records.push_back(Int32(value));
    return RecordList(records);
}

inline Variant DoubleList(std::initializer_list<double> values) {
    std::vector<Variant> records;
    for (double value : values)
        records.push_back(Double(value));
    return RecordList(records);
}

// The main control as the views see it: engine reads come from a table, reports are recorded.
class FakeMainControl : public LControl, public IViewHost {
public:
    struct Report {
        int32_t m_Id;
        int32_t m_Type;
        double m_Value;
    };

    FakeMainControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name) : LControl(parent, name) {}

    int OnParamValueChanged(int32_t id, const Variant& value) override {
        m_Reports.push_back({id, value.GetType(), value.ToDouble()});
        return 0;
    }
    Variant GetEngineParamValue(int32_t offset) override {
        ++m_EngineReads[offset];
        const auto found = s_EngineValues.find(offset);
        return found != s_EngineValues.end() ? found->second : Variant();
    }

    std::vector<Report> m_Reports;
    std::map<int32_t, int> m_EngineReads;
    // Shared, so that a test sets them before the tree is built.
    inline static std::map<int32_t, Variant> s_EngineValues;
};

class ViewsTest : public fake::ControlInputFixture {
protected:
    void SetUp() override {
        fake::ControlInputFixture::SetUp();
        FakeMainControl::s_EngineValues.clear();
        m_Calls = GetSystemCalls();
        m_Calls.m_MessageBox = &RecordMessageBox;
        m_Calls.m_ShellExecute = &RecordShellExecute;
        m_ScopedCalls.reset(new ScopedSystemCalls(m_Calls));
        s_MessageBoxes.clear();
        s_ShellOpens.clear();
        m_PreviousFactory = LControlFactory::GetApplicationFactory();
    }
    void TearDown() override {
        if (m_Main)
            m_Window->SetRootControl(ConstRCPtr<LControl>());
        m_Main = RCPtr<FakeMainControl>();
        LControlFactory::SetApplicationFactory(m_PreviousFactory);
        m_Factory = RCPtr<LControlFactory>();
        fake::ClearDocuments();
        m_ScopedCalls.reset();
        fake::ControlInputFixture::TearDown();
    }

    // The skin document of the tests: the shipped one unless a test gives its own.
    static std::string ShippedSkin() { return ReadFile(SELKIE_TEST_SKIN_FILE); }
    static std::string ShippedStrings() { return ReadFile(SELKIE_TEST_STRINGS_FILE); }
    static std::string ReadFile(const char* path) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

    // Builds "mainControl" of the skin and attaches it to the root window.
    void Build(const std::string& skin = ShippedSkin(), const std::string& strings = ShippedStrings()) {
        fake::SetDocument(W(L"::APP_SKINS"), skin);
        fake::SetDocument(W(L"::APP_STRINGS"), strings);
        fake::SetDocument(W(L"::FRAMEWORK_STRINGS"), fake::StringTableDocument(L"Framework", {}));
        m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"Test")));
        ASSERT_EQ(m_Factory->LoadResources(W(L"::"), 9), S_OK) << Utf8(m_Factory->GetLastParseError());
        LControlFactory::SetApplicationFactory(m_Factory.Get());
        for (size_t i = 0; i < kFrameworkControlClassCount; ++i)
            m_Factory->RegisterControlCreateFunction(W(GetFrameworkControlClassName(i)),
                                                     GetFrameworkControlCreateFunction(i));
        m_Factory->RegisterControlCreateFunction(W(L"ControlPanel.MainControl"),
                                                 &CreateControlOfClass<FakeMainControl>);
        m_Factory->RegisterControlCreateFunction(W(L"ControlPanel.Panel.DriverStandardProperties"),
                                                 &LDriverStandardPropertiesPanel::Create);
        m_Factory->RegisterControlCreateFunction(W(L"ControlPanel.View.Device"), &LDeviceView::Create);
        m_Factory->RegisterControlCreateFunction(W(L"ControlPanel.Panel.SampleRate"), &LSampleRatePanel::Create);
        m_Factory->RegisterControlCreateFunction(W(L"ControlPanel.Panel.BufferSize"), &LBufferSizePanel::Create);
        RCPtr<LControl> main;
        m_Factory->CreateControlByName(main, W(L"mainControl"), nullptr);
        m_Main = RCPtr<FakeMainControl>(dynamic_cast<FakeMainControl*>(main.Get()));
        ASSERT_TRUE(m_Main);
        Attach(main);
        m_View = RCPtr<LDeviceView>(dynamic_cast<LDeviceView*>(Find(L"viewDevice").Get()));
        ASSERT_TRUE(m_View);
        // The main control connects the mirror tree at its first identifier, 0.
        m_View->SetFirstParamID(nullptr, 0);
        m_Panel = m_View->GetPanel();
    }

    // The control of that name anywhere below the main control.
    RCPtr<LControl> Find(const wchar_t* name) const { return FindBelow(m_Main, W(name)); }
    static RCPtr<LControl> FindBelow(const RCPtr<LControl>& control, const W& name) {
        if (!control)
            return RCPtr<LControl>();
        if (control->GetName() == name)
            return control;
        for (uint32_t i = 0; i < control->GetChildren().GetCount(); ++i)
            if (RCPtr<LControl> found = FindBelow(*control->GetChildren().GetAtConst(i), name))
                return found;
        return RCPtr<LControl>();
    }
    std::string TextOf(const wchar_t* name) const {
        const RCPtr<LControl> control = Find(name);
        return control ? Utf8(control->GetText()) : "<missing>";
    }
    bool Visible(const wchar_t* name) const {
        const RCPtr<LControl> control = Find(name);
        return control && control->IsVisible();
    }
    // Every value reported for the identifier since the last call, in order: a choice
    // that reaches the host twice shows twice.
    std::vector<double> TakeReports(int32_t id) {
        std::vector<double> values;
        for (const auto& report : m_Main->m_Reports) {
            if (report.m_Id != id)
                continue;
            EXPECT_EQ(report.m_Type, id == 5 ? Variant::kDouble : Variant::kInt32) << id;
            values.push_back(report.m_Value);
        }
        m_Main->m_Reports.clear();
        return values;
    }
    // Routes a value as the main control does: to the module that owns the identifier.
    void Route(int32_t id, const Variant& value) {
        RCPtr<LParameterizedModule> module = m_View->FindParamModule(id);
        ASSERT_TRUE(module) << id;
        module->SetParamValueLocal(id, value);
    }

    struct MessageBoxCall {
        std::wstring m_Caption;
        std::wstring m_Text;
        UINT m_Style;
    };
    static int WINAPI RecordMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT style) {
        s_MessageBoxes.push_back({caption, text, style});
        return IDOK;
    }
    static HINSTANCE WINAPI RecordShellExecute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
        s_ShellOpens.push_back(std::wstring(verb) + L" " + file);
        return reinterpret_cast<HINSTANCE>(33);
    }

    inline static std::vector<MessageBoxCall> s_MessageBoxes;
    inline static std::vector<std::wstring> s_ShellOpens;

    SystemCalls m_Calls{};
    std::unique_ptr<ScopedSystemCalls> m_ScopedCalls;
    LControlFactory* m_PreviousFactory = nullptr;
    RCPtr<LControlFactory> m_Factory;
    RCPtr<FakeMainControl> m_Main;
    RCPtr<LDeviceView> m_View;
    RCPtr<LDriverStandardPropertiesPanel> m_Panel;
};

}  // namespace views
}  // namespace TS
