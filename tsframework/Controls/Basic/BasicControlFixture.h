#pragma once
// Tests of the basic controls: the input fixture's root window (400 × 200) on a fake
// native window with the test clock, a root control that fills it, and controls of
// the real classes built from descriptors in one pass.
#include "ControlBase/ControlTestSupport.h"
#include "ControlBase/fake/ControlInputFixture.h"

namespace TS {
namespace fake {

class BasicControlFixture : public ControlInputFixture {
protected:
    void SetUp() override {
        ControlInputFixture::SetUp();
        m_Services.m_ClientSize = {400, 200};
        m_Root = Make(RCPtr<LControl>(), L"root", {{0, 0, 400, 200}, 0xFF000000});
        Attach(m_Root);
    }
    void TearDown() override {
        m_Heard->UnregisterAllNotifications();
        m_Root = RCPtr<TestControl>();
        ControlInputFixture::TearDown();
    }

    // A control of class T: descriptor applied, strings and create parameters given,
    // children created, initialised.
    template <class T>
    RCPtr<T> Build(const RCPtr<LControlDescriptor>& descriptor, const LStringTable::Entries& strings = {},
                   const LStringTable::Entries& createParams = {}, const RCPtr<LControl>& parent = {}) {
        if (!createParams.empty())
            descriptor->m_CreateParams = RCPtr<LStringTable>(new LStringTable(createParams));
        RCPtr<T> control(new T(parent ? parent : RCPtr<LControl>(m_Root), descriptor->m_Name));
        control->ApplyDescriptor(descriptor);
        if (!strings.empty())
            control->SetStringTable(RCPtr<LStringTable>(new LStringTable(strings)));
        control->CreateChildren(descriptor);
        control->Initialize();
        control->PostInitialize();
        control->SetInitialized();
        return control;
    }

    // Sets the clock and runs one idle pass. Tests step a little past the times they
    // expect, as sums of decimal fractions are not exact.
    void AtTime(double seconds) {
        m_Controls.m_Clock = seconds;
        Idle();
    }
    void Listen(const RCPtr<LControl>& control, std::initializer_list<const wchar_t*> names) {
        for (const wchar_t* name : names)
            m_Heard->RegisterNotification(RCPtr<LNotificationDistributor>(control), name, 0);
    }
    size_t Heard(const char* name) const {
        size_t count = 0;
        for (const std::string& heard : m_Heard->m_Names)
            count += heard == name ? 1 : 0;
        return count;
    }

    RCPtr<TestControl> m_Root;
    RCPtr<Recorder> m_Heard{new Recorder()};
};

}  // namespace fake
}  // namespace TS
