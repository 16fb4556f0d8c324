#pragma once
// Meters and progress bars built from descriptors with children, created by the
// application's factory: "Test.Probe" children are plain controls, and
// "Framework.Label" children labels.
#include "ControlBase/ControlFactory.h"
#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/Basic/Label.h"

namespace TS {
namespace fake {

class MeterFixture : public BasicControlFixture {
protected:
    void SetUp() override {
        BasicControlFixture::SetUp();
        LControlFactory* factory = LControlFactory::GetApplicationFactory();
        ASSERT_NE(factory, nullptr);
        factory->RegisterControlCreateFunction(StringT<wchar_t, char>(L"Test.Probe"), &CreateControlOfClass<LControl>);
        factory->RegisterControlCreateFunction(StringT<wchar_t, char>(L"Framework.Label"),
                                               &CreateControlOfClass<LLabel>);
    }

    // A child descriptor of the class at the rectangle, added to the parent's.
    static RCPtr<LControlDescriptor> AddChild(const RCPtr<LControlDescriptor>& parent, const wchar_t* className,
                                              const wchar_t* name, const RectT<double>& rect) {
        RCPtr<LControlDescriptor> child =
            testing_support::Descriptor(name, testing_support::At(rect.m_X, rect.m_Y, rect.m_Width, rect.m_Height));
        child->m_Class = StringT<wchar_t, char>(className);
        child->m_Parent = parent.Get();
        parent->AddChild(child);
        return child;
    }
};

}  // namespace fake
}  // namespace TS
