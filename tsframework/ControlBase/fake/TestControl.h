#pragma once
// A control class for tests of what drives a control tree (root windows, native
// windows): it records every input call it gets into a shared log, fills its
// rectangle with a colour (and is hit where it does), shows a tool-tip text of its
// own, answers the wheel as told and counts the live objects of its class.
//
// Log lines: "<name> enter", "<name> leave", "<name> move x,y m<modifiers>",
// "<name> down|up b<button> x,y dc<0|1> mask<buttons>", "<name> key <code hex>
// side<bits> prev<0|1>", "<name> wheel|hwheel d<direction> x,y", "<name> tooltip
// on|off", "<name> draw", "<name> relayout", "<name> focus", "<name> kill focus",
// "<name> end capture".
#include <cstdio>
#include <string>
#include <vector>

#include "ControlBase/Control.h"
#include "ControlBase/Dialog.h"

namespace TS {
namespace fake {

// What a test control is made with; every field has a default.
struct TestControlShape {
    RectT<double> m_Rect{0, 0, 100, 100};
    uint32_t m_Color = 0;  // 0xAARRGGBB; alpha 0: nothing drawn, never hit
    int32_t m_ZOrder = 0;
    bool m_ClipToParent = true;
    int32_t m_TabStop = 0;  // negative: not focusable
    const wchar_t* m_ToolTip = L"";
    bool m_UseParentToolTip = false;
};

// The log lines of every test control, in order.
inline std::vector<std::string>& ControlLog() {
    static std::vector<std::string> log;
    return log;
}

// Test controls (and dialogs) alive now.
inline int& LiveTestControls() {
    static int count = 0;
    return count;
}

template <class Base>
class TestControlT : public Base {
public:
    TestControlT(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name, const TestControlShape& shape)
        : Base(parent, name), m_Shape(shape), m_Label(name.ToUtf8().GetData()) {
        ++LiveTestControls();
        RCPtr<LControlDescriptor> descriptor(new LControlDescriptor(L"Test.Control", name, nullptr));
        descriptor->m_Layout = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
        LLayoutDescriptor& layout = *descriptor->m_Layout;
        layout.m_XPositionAbs = shape.m_Rect.m_X;
        layout.m_YPositionAbs = shape.m_Rect.m_Y;
        layout.m_XSizeAbs = shape.m_Rect.m_Width;
        layout.m_YSizeAbs = shape.m_Rect.m_Height;
        layout.m_ZOrder = shape.m_ZOrder;
        layout.m_ClipToParent = shape.m_ClipToParent;
        layout.m_TabStop = shape.m_TabStop;
        this->ApplyDescriptor(descriptor);
        this->ReadCreateParams();
        this->SetUseParentToolTip(shape.m_UseParentToolTip);
    }

    static RCPtr<TestControlT> Make(const RCPtr<LControl>& parent, const wchar_t* name,
                                    const TestControlShape& shape = TestControlShape()) {
        return RCPtr<TestControlT>(new TestControlT(parent, StringT<wchar_t, char>(name), shape));
    }

    // What HandleMouseWheel and HandleMouseHWheel answer: 1 is "not used".
    TSRESULT m_WheelAnswer = 1;

    TSRESULT OnMouseEnter() override {
        Log("enter");
        return Base::OnMouseEnter();
    }
    TSRESULT OnMouseLeave() override {
        Log("leave");
        return Base::OnMouseLeave();
    }
    TSRESULT OnMouseMove(const ConstRCPtr<LPointWithModifiersParam>& event) override {
        Log("move " + Point(event->m_X, event->m_Y) + " m" + std::to_string(event->m_Modifiers));
        return Base::OnMouseMove(event);
    }
    TSRESULT OnMouseDown(const ConstRCPtr<LMouseButtonParam>& event) override {
        Log("down " + Button(*event));
        return Base::OnMouseDown(event);
    }
    TSRESULT OnMouseUp(const ConstRCPtr<LMouseButtonParam>& event) override {
        Log("up " + Button(*event));
        return Base::OnMouseUp(event);
    }
    TSRESULT EndMouseCapture() override {
        if (this->HasCapture())
            Log("end capture");
        return Base::EndMouseCapture();
    }
    TSRESULT OnKeyEvent(const RCPtr<LKeyParam>& event) override {
        char code[16];
        std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(event->m_KeyCode));
        Log(std::string("key ") + code + " side" + std::to_string(event->m_Flags) + " prev" +
            std::to_string(event->m_First ? 1 : 0));
        return Base::OnKeyEvent(event);
    }
    TSRESULT HandleMouseWheel(const ConstRCPtr<LMouseWheelParam>& event) override { return Wheel("wheel", *event); }
    TSRESULT HandleMouseHWheel(const ConstRCPtr<LMouseWheelParam>& event) override { return Wheel("hwheel", *event); }
    TSRESULT Relayout(const PointT<long>& size) override {
        Log("relayout");
        return Base::Relayout(size);
    }
    TSRESULT SetFocus(bool forward) override {
        const bool had = this->HasFocus();
        const TSRESULT result = Base::SetFocus(forward);
        if (!had && this->HasFocus())
            Log("focus");
        return result;
    }
    TSRESULT KillFocus() override {
        if (this->HasFocus())
            Log("kill focus");
        return Base::KillFocus();
    }
    StringT<wchar_t, char> GetToolTipText() const override { return StringT<wchar_t, char>(m_Shape.m_ToolTip); }
    TSRESULT ShowToolTip(bool show) override {
        Log(show ? "tooltip on" : "tooltip off");
        return Base::ShowToolTip(show);
    }
    bool IsTransparentAtPoint(const PointT<long>&) override { return (m_Shape.m_Color >> 24) == 0; }
    TSRESULT DrawBeforeChildren(const RCPtr<LRenderer>& renderer) override {
        Log("draw");
        if ((m_Shape.m_Color >> 24) != 0) {
            ColorT<float> color;
            color.SetARGB(m_Shape.m_Color);
            const RectT<long> size = this->GetRect().Round();
            renderer->FillRect({0, 0, size.m_Width, size.m_Height}, color);
        }
        return Base::DrawBeforeChildren(renderer);
    }

protected:
    ~TestControlT() override { --LiveTestControls(); }

private:
    void Log(const std::string& what) const { ControlLog().push_back(m_Label + " " + what); }
    static std::string Point(long x, long y) { return std::to_string(x) + "," + std::to_string(y); }
    static std::string Button(const LMouseButtonParam& event) {
        return "b" + std::to_string(event.m_Button) + " " + Point(event.m_X, event.m_Y) + " dc" +
               std::to_string(event.m_DoubleClick ? 1 : 0) + " mask" + std::to_string(event.m_PressedButtons);
    }
    TSRESULT Wheel(const char* what, const LMouseWheelParam& event) const {
        Log(std::string(what) + " d" + std::to_string(event.m_Direction) + " " + Point(event.m_X, event.m_Y));
        return m_WheelAnswer;
    }

    TestControlShape m_Shape;
    std::string m_Label;
};

using TestControl = TestControlT<LControl>;
using TestDialog = TestControlT<LDialog>;

}  // namespace fake
}  // namespace TS
