#pragma once
// What the tests of a control's state, layout, drawing and descriptors share: a real
// root window on a fake native window (324 × 200 client area at the screen origin), a
// test application with a fixed work area and pointer, a control class that records
// what it is asked and can be painted, a listener that records notification names,
// and builders for descriptors and looks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Application/ApplicationTestSupport.h"
#include "Application/RootWindow.h"
#include "ControlBase/Colorizer.h"
#include "ControlBase/Control.h"
#include "ControlBase/RecordingRenderer.h"

namespace TS {
namespace testing_support {

using W = StringT<wchar_t, char>;

inline RCPtr<LVisualPartDescriptor> ColourPart(uint32_t argb) {
    RCPtr<LColorizer> colorizer(new LColorizer(W(L"c"), ColorTypeSolidFill, Color(argb), Color(0), 0, 0, 0, 0));
    return RCPtr<LVisualPartDescriptor>(
        new LVisualPartDescriptor(W(L"part"), {}, BitmapResizeStretch, colorizer, {1, 1}, 1.0f, {}));
}

// A look whose client part fills the look inset by inset pixels in one colour,
// optionally with text properties.
inline RCPtr<LLookDescriptor> ColourLook(uint32_t argb, int32_t inset = 0, const TextProperties* text = nullptr) {
    RCPtr<LLookDescriptor> look(new LLookDescriptor(W(L"look")));
    look->SetClientPart(RCPtr<LDockedPart>(
        new LDockedPart(ColourPart(argb), PartPlacement(PartPlacement::All, inset, inset, -inset, -inset))));
    if (text != nullptr)
        look->SetTextProperties(*text);
    return look;
}

// A descriptor with default rules that edit changes, and looks when given.
inline RCPtr<LControlDescriptor> Descriptor(const wchar_t* name,
                                            const std::function<void(LLayoutDescriptor&)>& edit = nullptr,
                                            const std::vector<RCPtr<LLookDescriptor>>& looks = {}) {
    RCPtr<LControlDescriptor> descriptor(new LControlDescriptor(W(L"Test.Probe"), W(name), nullptr));
    descriptor->m_Layout = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    if (edit)
        edit(*descriptor->m_Layout);
    descriptor->m_Skin = RCPtr<LSkinDescriptor>(new LSkinDescriptor(W(name)));
    if (!looks.empty()) {
        descriptor->m_Skin->m_LookList =
            RCPtr<LRCPtrArray<LLookDescriptor>>(new LRCPtrArray<LLookDescriptor>(static_cast<uint32_t>(looks.size())));
        for (uint32_t i = 0; i < looks.size(); ++i)
            *descriptor->m_Skin->m_LookList->GetAt(i) = looks[i];
    }
    return descriptor;
}

// Rules placing a control at (x, y) with a fixed size.
inline std::function<void(LLayoutDescriptor&)> At(double x, double y, double width, double height,
                                                  const std::function<void(LLayoutDescriptor&)>& more = nullptr) {
    return [=](LLayoutDescriptor& layout) {
        layout.m_XPositionAbs = x;
        layout.m_YPositionAbs = y;
        layout.m_XSizeAbs = width;
        layout.m_YSizeAbs = height;
        if (more)
            more(layout);
    };
}

inline std::vector<std::string>& ProbeLog() {
    static std::vector<std::string> log;
    return log;
}

// A control that logs its relayouts and hook calls, counts its instances, fills its
// rectangle in a colour when given one (and is hit there), and announces the pointer
// entering and leaving through its conditions.
class Probe : public LControl {
public:
    Probe(const RCPtr<LControl>& parent, const W& name) : LControl(parent, name), m_Label(name.ToUtf8().GetData()) {
        ++Live();
    }

    static RCPtr<Probe> Make(const RCPtr<LControl>& parent, const ConstRCPtr<LControlDescriptor>& descriptor,
                             uint32_t color = 0) {
        RCPtr<Probe> probe(new Probe(parent, descriptor->m_Name));
        probe->m_Color = color;
        probe->ApplyDescriptor(descriptor);
        probe->ReadCreateParams();
        return probe;
    }
    static RCPtr<Probe> Make(const RCPtr<LControl>& parent, const wchar_t* name,
                             const std::function<void(LLayoutDescriptor&)>& edit, uint32_t color = 0) {
        return Make(parent, Descriptor(name, edit), color);
    }

    static int& Live() {
        static int count = 0;
        return count;
    }

    TSRESULT Relayout(const PointT<long>& size) override {
        ++m_Relayouts;
        return LControl::Relayout(size);
    }
    TSRESULT OnMouseEnter() override {
        const TSRESULT result = LControl::OnMouseEnter();
        UpdateConditions();
        ProbeLog().push_back(m_Label + " enter");
        return result;
    }
    TSRESULT OnMouseLeave() override {
        const TSRESULT result = LControl::OnMouseLeave();
        UpdateConditions();
        return result;
    }
    TSRESULT DrawBeforeChildren(const RCPtr<LRenderer>& renderer) override {
        if ((m_Color >> 24) != 0) {
            const RectT<long> size = GetRect().Round();
            renderer->FillRect({0, 0, size.m_Width, size.m_Height}, Color(m_Color));
        }
        return LControl::DrawBeforeChildren(renderer);
    }
    bool IsTransparentAtPoint(const PointT<long>& point) override {
        return (m_Color >> 24) == 0 && LControl::IsTransparentAtPoint(point);
    }

    uint32_t m_Color = 0;
    int m_Relayouts = 0;

protected:
    ~Probe() override { --Live(); }

private:
    std::string m_Label;
};

// Records the names of the notifications it was registered for, in order.
class Listener : public LNotificationClient {
public:
    int Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) override {
        std::string name;
        for (const wchar_t* c = notification->GetName(); *c != 0; ++c)
            name += static_cast<char>(*c);
        m_Names.push_back(name);
        m_Payloads.push_back(notification->GetPayload());
        return 0;
    }
    void Listen(const RCPtr<LControl>& control, const std::vector<const wchar_t*>& names) {
        for (const wchar_t* name : names)
            RegisterNotification(RCPtr<LNotificationDistributor>(control.Get()), name, 0);
    }

    std::vector<std::string> m_Names;
    std::vector<ConstRCPtr<LRefCountedObject>> m_Payloads;
};

// Every condition notification a control raises.
inline const std::vector<const wchar_t*>& ConditionNotifications() {
    static const std::vector<const wchar_t*> names = {L"NID_CONDITION_CHANGE",
                                                      L"NID_HAS_FOCUS_CONDITION_CHANGE",
                                                      L"NID_CONTAINS_FOCUS_CONDITION_CHANGE",
                                                      L"NID_HOVER_CONDITION_CHANGE",
                                                      L"NID_CAPTURE_CONDITION_CHANGE",
                                                      L"NID_LEFT_DRAG_CONDITION_CHANGE",
                                                      L"NID_MIDDLE_DRAG_CONDITION_CHANGE",
                                                      L"NID_RIGHT_DRAG_CONDITION_CHANGE",
                                                      L"NID_ENABLED_CONDITION_CHANGE",
                                                      L"NID_VISIBLITY_CONDITION_CHANGE"};
    return names;
}

// A root window with a 324 × 200 client area at the screen origin, a work area of
// 1000 × 700 and the pointer at the origin; m_Root fills the window.
class ControlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ProbeLog().clear();
        m_App = TestApplication::Create();
        m_App->m_FixedScreen = true;
        m_App->m_WorkArea = {0, 0, 1000, 700};
        m_Services.m_Active = true;
        m_Renderer = RCPtr<RecordingRenderer>(new RecordingRenderer());
        m_Window = LRootWindow::CreateRootWindowFor(RCPtr<LRenderer>(m_Renderer.Get()), &m_Services);
        m_App->AddRootWindow(m_Window);
        m_Root = Probe::Make(RCPtr<LControl>(), L"root", nullptr);
        m_Root->SetInitialized();
        ASSERT_EQ(m_Window->SetRootControl(m_Root), S_OK);
        m_Services.m_Invalidated.clear();
    }
    void TearDown() override {
        m_Root = RCPtr<Probe>();
        m_Window->SetRootControl(ConstRCPtr<LControl>());
        m_App->RemoveRootWindow(m_Window);
        m_Window = RCPtr<LRootWindow>();
        m_Renderer = RCPtr<RecordingRenderer>();
        m_App->Shutdown();
        m_App = RCPtr<TestApplication>();
        EXPECT_EQ(Probe::Live(), 0);
    }

    // Paints the whole client area; the renderer's state stack must be balanced after.
    void PaintAll() {
        RectRegion region;
        region.AddRect(RECT{0, 0, 324, 200});
        m_Renderer->m_Calls.clear();
        m_Window->PaintRoot(region);
        EXPECT_EQ(m_Renderer->GetStateDepth(), 0u);
        EXPECT_EQ(m_Renderer->m_Pushes, m_Renderer->m_Pops);
    }

    RCPtr<TestApplication> m_App;
    FakeWindowServices m_Services;
    RCPtr<RecordingRenderer> m_Renderer;
    RCPtr<LRootWindow> m_Window;
    RCPtr<Probe> m_Root;
};

}  // namespace testing_support
}  // namespace TS
