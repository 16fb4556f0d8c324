// The main control over the shipped skin, with the real engine and the fake
// device-parameter library: the window as it starts, the routing of the library's
// values to the views, the user's choices on their way to the library (never the
// value being routed), and the end of the program when the hardware configuration
// cannot be used.
#include <gtest/gtest.h>

#include <algorithm>

#include "Controls/DropDown/ComboBox.h"
#include "PanelWindowFixture.h"
#include "UI/Common/DriverStandardPropertiesPanel.h"
#include "UI/Common/ViewsFixture.h"

namespace TS {
namespace {

using namespace panelwindow;

constexpr char kConfigErrorBox[] =
    "box Error|This control panel must exit because the Driver Interface process was not found. If this error "
    "persists, you may need to reinstall the driver package.|16";

Variant ClockSources(std::initializer_list<int32_t> types) {
    std::vector<Variant> entries;
    for (int32_t type : types)
        entries.push_back(views::Int32List({type, 0}));
    return views::RecordList(entries);
}

class MainControl : public PanelWindow {
protected:
    // The sets the library received since the last call, as "QLN_SetParamValue(id)".
    std::vector<std::string> NewSets() {
        std::vector<std::string> sets;
        const std::vector<std::string> calls = m_Fake.CallNames();
        for (size_t i = m_SeenCalls; i < calls.size(); ++i)
            if (calls[i].rfind("QLN_SetParamValue", 0) == 0)
                sets.push_back(calls[i]);
        m_SeenCalls = calls.size();
        return sets;
    }

    void Report(int32_t id, const Variant& value) {
        ASSERT_EQ(m_Fake.Report(id, value), 0);
        Idle();
    }

    LDriverStandardPropertiesPanel& Properties() {
        return *dynamic_cast<LDriverStandardPropertiesPanel*>(Find(L"panelDriverStandardProperties").Get());
    }

    size_t m_SeenCalls = 0;
};

TEST_F(MainControl, AFixedWindowShowsNotConnectedAndNotStreamingUntilTheFirstReport) {
    Start();
    const HWND window = m_App->GetMainWindow()->m_hWnd;
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right - client.left, 324);
    EXPECT_EQ(client.bottom - client.top, 200);
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0) << std::hex << style;
    // The view fills the window, so what is laid out from its edges shows inside it.
    const RectT<double> view = Find(L"viewDevice")->GetRect();
    EXPECT_EQ(view.m_Width, 324.0);
    EXPECT_EQ(view.m_Height, 200.0);
    const RectT<double> streaming = Find(L"labelStreamingStatus")->GetRect();
    EXPECT_LE(streaming.m_Y + streaming.m_Height, 195.0);
    EXPECT_EQ(Text(L"labelAttachedState"), "Hardware Not Connected");
    EXPECT_EQ(Text(L"labelStreamingStatus"), "Not Streaming");
    EXPECT_EQ(Text(L"labelProductName"), "Selkie");
    EXPECT_EQ(Text(L"buttonSupport"), "Selkie Support");
    EXPECT_EQ(Text(L"labelBufferSize"), "Preferred Buffer Size");
    // Every part the views need is there, so none of them is incomplete.
    ASSERT_TRUE(m_Main->GetDeviceView());
    EXPECT_TRUE(m_Main->GetDeviceView()->GetPanel());
    EXPECT_TRUE(Properties().GetBufferSizePanel());
    EXPECT_TRUE(Properties().GetSampleRatePanel());
    EXPECT_TRUE(Properties().GetClockSourceComboBox());
    EXPECT_EQ(m_Main->GetDevice().Get(), static_cast<IDevice*>(m_Main->GetDeviceView().Get()));

    Idle();
    EXPECT_EQ(Text(L"labelAttachedState"), "Hardware Connected");
    EXPECT_TRUE(SystemLog().empty());
    EXPECT_FALSE(m_QuitPosted);
    EXPECT_EQ(m_Main->GetRoutingID(), -1);
}

// Every control the skin describes under the live control exists with that name and
// class (list templates are measured and let go by their lists, so they are absent).
void ExpectTreeLikeSkin(const LControl& control, const LControlDescriptor& descriptor, const std::string& path) {
    for (uint32_t i = 0; i < descriptor.m_Children.GetCount(); ++i) {
        const LControlDescriptor& child = **descriptor.m_Children.GetAtConst(i);
        const std::string where = path + "/" + Utf8(child.m_Name);
        if (child.m_Name == W(L"templateItem"))
            continue;
        const RCPtr<LControl>& live = control.FindChild(child.m_Name);
        ASSERT_TRUE(live) << where << " (" << Utf8(child.m_Class) << ") was not created";
        ASSERT_TRUE(live->GetDescriptor()) << where;
        EXPECT_EQ(live->GetDescriptor()->m_Class, child.m_Class) << where;
        ExpectTreeLikeSkin(*live, child, where);
    }
}

TEST_F(MainControl, EveryControlOfTheShippedSkinIsCreated) {
    Start();
    const ConstRCPtr<LControlDescriptor> main = m_Factory->FindControlDescriptor(W(L"mainControl"));
    ASSERT_TRUE(main);
    ExpectTreeLikeSkin(*m_Main, *main, "mainControl");
    // The context menu is a top-level control of its own, made when it is asked for.
    RCPtr<LControl> menu;
    m_Factory->CreateControlByName(menu, W(L"contextMenu"), nullptr);
    ASSERT_TRUE(menu);
    EXPECT_EQ(Utf8(menu->GetDescriptor()->m_Class), "Framework.PopupMenu");
}

TEST_F(MainControl, RoutesTheLibrarysValuesToTheViewsThatShowThem) {
    m_Fake.SetValue(2, views::Int32List({32, 1024, 32}));
    Start();
    Idle();
    const struct {
        int32_t m_Id;
        Variant m_Value;
        const wchar_t* m_Label;
        const char* m_Text;
    } cases[] = {
        {9, Bool(true), L"labelStreamingStatus", "Streaming"},
        {9, Int32(0), L"labelStreamingStatus", "Not Streaming"},
        {-2, Bool(false), L"labelAttachedState", "Hardware Not Connected"},
        {-2, Bool(true), L"labelAttachedState", "Hardware Connected"},
        {3, Int32(512), L"labelValue", "512"},
        {3, Int32(100), L"labelValue", "128"},
        // Values no control shows change nothing on screen.
        {0, Int32(5), L"labelStreamingStatus", "Not Streaming"},
        {10, Bool(true), L"labelStreamingStatus", "Not Streaming"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Id);
        Report(c.m_Id, c.m_Value);
        EXPECT_EQ(Text(c.m_Label), c.m_Text);
    }
    EXPECT_TRUE(SystemLog().empty());
}

TEST_F(MainControl, AnEmptyValueIsNotRoutedButAnEmptyAttachedStateEndsTheProgramAfterOneBox) {
    Start();
    Idle();
    Report(7, Int32(0));
    const RCPtr<LControl> absent = Find(L"labelClockExternalAbsent");
    ASSERT_TRUE(absent);
    EXPECT_TRUE(absent->IsVisible());
    Report(7, Variant());
    EXPECT_TRUE(absent->IsVisible());
    EXPECT_TRUE(SystemLog().empty());

    Report(-2, Variant());
    EXPECT_EQ(SystemLog(), std::vector<std::string>{kConfigErrorBox});
    EXPECT_TRUE(m_QuitPosted);
    EXPECT_EQ(Text(L"labelAttachedState"), "Hardware Not Connected");
}

TEST_F(MainControl, AnEmptyAttachedStateAtStartShowsTheBoxOnceAndExits) {
    m_Fake.SetValue(-2, Variant());
    Start();
    Idle();
    Idle();
    EXPECT_EQ(SystemLog(), std::vector<std::string>{kConfigErrorBox});
    EXPECT_TRUE(m_QuitPosted);
}

TEST_F(MainControl, ChoicesInThePanelsReachTheLibraryButNotTheValueBeingRouted) {
    Start();
    Idle();
    NewSets();

    // A clock source selected while its own value is routed is not sent back.
    Report(8, ClockSources({0, 'spdf'}));
    Report(6, Int32(1));
    ASSERT_EQ(Properties().GetClockSourceComboBox()->GetSelectedIndex(), 1);
    EXPECT_TRUE(NewSets().empty());
    // A new rate list selects its entry while offset 4 is routed: that choice of
    // offset 5 goes to the library.
    Report(4, views::RecordList({Int32(0), Int32(5), Double(44100.0), Double(48000.0)}));
    EXPECT_EQ(NewSets(), std::vector<std::string>{"QLN_SetParamValue(5)"});
    EXPECT_EQ(m_Fake.GetValue(5).ToDouble(), 44100.0);

    // The user's choices: clock source and rate, with the types the library expects.
    Properties().GetClockSourceComboBox()->SetSelectedIndex(0);
    EXPECT_EQ(NewSets(), std::vector<std::string>{"QLN_SetParamValue(6)"});
    EXPECT_EQ(m_Fake.GetValue(6).GetType(), Variant::kInt32);
    EXPECT_EQ(m_Fake.GetValue(6).ToInt32(), 0);
    const RCPtr<LComboBox> rates(dynamic_cast<LComboBox*>(Find(L"comboBoxSampleRate").Get()));
    ASSERT_TRUE(rates);
    rates->SetSelectedIndex(1);
    EXPECT_EQ(NewSets(), std::vector<std::string>{"QLN_SetParamValue(5)"});
    EXPECT_EQ(m_Fake.GetValue(5).GetType(), Variant::kDouble);
    EXPECT_EQ(m_Fake.GetValue(5).ToDouble(), 48000.0);
}

TEST_F(MainControl, WithoutTheDeviceViewInitializeFailsAndTheAttachedStateOnlyServesTheBox) {
    ASSERT_GE(m_App->RunApplicationStartup(), 0);
    RCPtr<LMainControl> bare(new LMainControl(RCPtr<LControl>(), W(L"mainControl")));
    EXPECT_EQ(bare->Initialize(), E_FAIL);
    bare->SetInitialized();
    EXPECT_FALSE(bare->GetDeviceView());
    EXPECT_FALSE(bare->GetDevice());
    Idle();
    EXPECT_TRUE(SystemLog().empty());
    ASSERT_EQ(m_Fake.Report(-2, Variant()), 0);
    Idle();
    EXPECT_EQ(SystemLog(), std::vector<std::string>{kConfigErrorBox});
}

}  // namespace
}  // namespace TS
