#pragma once
// Tests of the range controls: the basic controls' fixture with the framework's
// classes registered, so that skins built in code create their parts by class name,
// and a pointer that the root window reports where the test moved it.
#include <vector>

#include "Application/FrameworkControlClasses.h"
#include "Controls/Basic/BasicControlFixture.h"

namespace TS {
namespace fake {

class RangeControlFixture : public BasicControlFixture {
protected:
    void SetUp() override {
        BasicControlFixture::SetUp();
        for (size_t i = 0; i < kFrameworkControlClassCount; ++i)
            m_App->GetControlFactory()->RegisterControlCreateFunction(
                StringT<wchar_t, char>(GetFrameworkControlClassName(i)), GetFrameworkControlCreateFunction(i));
    }

    // A skin part of a class at (x, y) with a size, its looks (one colour each) and children.
    static RCPtr<LControlDescriptor> Part(const wchar_t* className, const wchar_t* name, const RectT<double>& rect,
                                          uint32_t looks = 0, std::vector<RCPtr<LControlDescriptor>> children = {}) {
        std::vector<RCPtr<LLookDescriptor>> lookList;
        for (uint32_t i = 0; i < looks; ++i)
            lookList.push_back(testing_support::ColourLook(0xFF000000 | (i + 1)));
        RCPtr<LControlDescriptor> descriptor = testing_support::Descriptor(
            name, testing_support::At(rect.m_X, rect.m_Y, rect.m_Width, rect.m_Height), lookList);
        descriptor->m_Class = StringT<wchar_t, char>(className);
        for (const RCPtr<LControlDescriptor>& child : children)
            descriptor->AddChild(child);
        return descriptor;
    }

    // The pointer moves there (in the window's client area) and stays there for the
    // root window's later questions.
    void Point(long x, long y) {
        m_Services.m_CursorPos = {x, y};
        Move(x, y);
    }
    // Presses the left button at a point, or releases it.
    void Down(long x, long y) {
        Point(x, y);
        Press(1, x, y);
    }
    void Up(long x, long y) {
        Point(x, y);
        Release(1, x, y);
    }
    // A key going down while another control holds the focus.
    void KeyFrom(const RCPtr<LControl>& focused, int32_t code) {
        focused->SetFocus(true);
        Key(code);
    }
};

}  // namespace fake
}  // namespace TS
