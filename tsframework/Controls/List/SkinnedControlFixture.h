#pragma once
// Tests of controls that make further controls from their skin (rows, menus): the
// basic fixture with an application factory that reads a skin document written by
// the test and creates every framework class by its registered name.
#include <string>

#include "Application/FrameworkControlClasses.h"
#include "ControlBase/ControlFactory.h"
#include "ControlBase/fake/FakeDocuments.h"
#include "Controls/Basic/BasicControlFixture.h"

namespace TS {
namespace fake {

class SkinnedControlFixture : public BasicControlFixture {
protected:
    // The skin document's Application element: its colourizers, parts, looks, look
    // lists and one skin "Default".
    virtual std::string SkinBody() const = 0;

    void SetUp() override {
        ClearDocuments();
        SetDocument(StringT<wchar_t, char>(L"::APP_SKINS"), "<Tessel_Skin_Definitions><Application Name=\"Test\">" +
                                                                SkinBody() +
                                                                "</Application></Tessel_Skin_Definitions>");
        SetDocument(StringT<wchar_t, char>(L"::APP_STRINGS"), StringTableDocument(L"|Test", {}));
        SetDocument(StringT<wchar_t, char>(L"::FRAMEWORK_STRINGS"), StringTableDocument(L"Framework", {}));
        m_Factory = RCPtr<LControlFactory>(new LControlFactory(StringT<wchar_t, char>(L"Test")));
        ASSERT_GE(m_Factory->LoadResources(StringT<wchar_t, char>(L"::"), 9), 0);
        for (size_t i = 0; i < kFrameworkControlClassCount; ++i)
            m_Factory->RegisterControlCreateFunction(StringT<wchar_t, char>(GetFrameworkControlClassName(i)),
                                                     GetFrameworkControlCreateFunction(i));
        BasicControlFixture::SetUp();
        LControlFactory::SetApplicationFactory(m_Factory.Get());
    }
    void TearDown() override {
        BasicControlFixture::TearDown();
        LControlFactory::SetApplicationFactory(nullptr);
        m_Factory = RCPtr<LControlFactory>();
        ClearDocuments();
    }

    // The skin's control of that name, created under parent (the root control by default).
    template <class T>
    RCPtr<T> Create(const wchar_t* name, const RCPtr<LControl>& parent = RCPtr<LControl>()) {
        RCPtr<LControl> control;
        const ConstRCPtr<LControlDescriptor> descriptor =
            m_Factory->FindControlDescriptor(StringT<wchar_t, char>(name));
        if (descriptor)
            m_Factory->CreateControl(control, descriptor, parent ? parent : RCPtr<LControl>(m_Root));
        return RCPtr<T>(dynamic_cast<T*>(control.Get()));
    }

    RCPtr<LControlFactory> m_Factory;
};

}  // namespace fake
}  // namespace TS
