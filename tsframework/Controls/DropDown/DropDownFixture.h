#pragma once
// Tests of the drop-down controls: the range controls' fixture (the basic controls'
// root window and clock, the framework's classes registered), with parts whose
// layout rules the test edits.
#include <vector>

#include "ControlBase/ControlFactory.h"
#include "Controls/Range/RangeControlFixture.h"

namespace TS {
namespace fake {

class DropDownFixture : public RangeControlFixture {
protected:
    // A descriptor of the class, with its rules, looks and children.
    static RCPtr<LControlDescriptor> Node(const wchar_t* className, const wchar_t* name,
                                          const std::function<void(LLayoutDescriptor&)>& edit,
                                          const std::vector<RCPtr<LLookDescriptor>>& looks = {},
                                          const std::vector<RCPtr<LControlDescriptor>>& children = {}) {
        RCPtr<LControlDescriptor> descriptor = testing_support::Descriptor(name, edit, looks);
        descriptor->m_Class = StringT<wchar_t, char>(className);
        for (const RCPtr<LControlDescriptor>& child : children) {
            child->m_Parent = descriptor.Get();
            descriptor->AddChild(child);
        }
        return descriptor;
    }

    // Looks in distinct opaque colours, so that the control is hit everywhere.
    static std::vector<RCPtr<LLookDescriptor>> Looks(uint32_t count, uint32_t colour = 0xFF000000) {
        std::vector<RCPtr<LLookDescriptor>> looks;
        for (uint32_t i = 0; i < count; ++i)
            looks.push_back(testing_support::ColourLook(colour | i));
        return looks;
    }

    // The look selected alone, or -1.
    static int32_t Look(const LControl& control) {
        for (uint32_t i = 0; i < control.GetLookCount(); ++i)
            if (control.GetLookWeight(i) == 1.0f)
                return static_cast<int32_t>(i);
        return -1;
    }

    void Click(long x, long y) {
        Press(1, x, y);
        Release(1, x, y);
    }
};

}  // namespace fake
}  // namespace TS
