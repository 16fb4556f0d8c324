#pragma once
// Tests of the lists: the basic controls' fixture with the list classes registered
// with the application's factory, a scroll bar that keeps what the view tells it, and
// skins built in code: a list at (10, 10) with rows cloned from a template of
// fourteen looks and a vertical bar along its right edge.
#include <vector>

#include "ControlBase/ControlFactory.h"
#include "ControlBase/ScrollView.h"
#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/Basic/Button.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/List/ListBox.h"
#include "Controls/List/ListBoxItem.h"
#include "ObjectBase/WrapperStringable.h"

namespace TS {
namespace fake {

// Any scroll bar: the list works with what the scroll view asks of one.
class FakeScrollBar : public LControl, public IScrollBar {
public:
    using LControl::LControl;
    void SetThumbFraction(float fraction) override { m_Thumb = fraction; }
    float GetThumbFraction() const override { return m_Thumb; }
    void SetPageStep(float step) override { m_Page = step; }
    float GetPageStep() const override { return m_Page; }
    void SetLineStep(float step) override { m_Line = step; }
    float GetLineStep() const override { return m_Line; }
    TSRESULT HandleKey(const RCPtr<LKeyParam>& event) override {
        m_Keys.push_back(event->m_KeyCode);
        return S_OK;
    }

    float m_Thumb = 0;
    float m_Page = 0;
    float m_Line = 0;
    std::vector<int32_t> m_Keys;
};

class ListFixture : public BasicControlFixture {
protected:
    using W = StringT<wchar_t, char>;
    using Layout = std::function<void(LLayoutDescriptor&)>;

    void SetUp() override {
        BasicControlFixture::SetUp();
        LControlFactory* factory = LControlFactory::GetApplicationFactory();
        ASSERT_NE(factory, nullptr);
        factory->RegisterControlCreateFunction(W(L"Framework.ListBoxItem"), &CreateControlOfClass<LListBoxItem>);
        factory->RegisterControlCreateFunction(W(L"Framework.CheckedListBoxItem"),
                                               &CreateControlOfClass<LCheckedListBoxItem>);
        factory->RegisterControlCreateFunction(W(L"Framework.Button"), &CreateControlOfClass<LButton>);
        factory->RegisterControlCreateFunction(W(L"Framework.ListBox"), &CreateControlOfClass<LListBox>);
        factory->RegisterControlCreateFunction(W(L"Test.ScrollBar"), &CreateControlOfClass<FakeScrollBar>);
    }

    static RCPtr<LControlDescriptor> Child(const wchar_t* className, const wchar_t* name, const Layout& layout,
                                           const std::vector<RCPtr<LLookDescriptor>>& looks = {}) {
        RCPtr<LControlDescriptor> descriptor = testing_support::Descriptor(name, layout, looks);
        descriptor->m_Class = W(className);
        return descriptor;
    }
    // Fourteen looks, look i in colour i, with the text across the whole look.
    static std::vector<RCPtr<LLookDescriptor>> RowLooks() {
        TextProperties text;
        text.m_RightRel = 1;
        text.m_BottomRel = 1;
        std::vector<RCPtr<LLookDescriptor>> looks;
        for (uint32_t i = 0; i < 14; ++i)
            looks.push_back(testing_support::ColourLook(0xFF000000 | i, 0, &text));
        return looks;
    }
    // A template row filling the list's width, height high.
    static RCPtr<LControlDescriptor> TemplateRow(double height, const wchar_t* className = L"Framework.ListBoxItem") {
        return Child(
            className, L"templateItem",
            [height](LLayoutDescriptor& l) {
                l.m_XSizeToControl = SizeClient;
                l.m_XSizeRel = 1.0f;
                l.m_XSizeAbs = 0;
                l.m_YSizeAbs = height;
            },
            RowLooks());
    }
    // A list of width × height at (10, 10) with a template row of rowHeight and a bar
    // of 10 along its right edge.
    RCPtr<LListBox> MakeList(double width, double height, double rowHeight, const LStringTable::Entries& strings = {},
                             const RCPtr<LControlDescriptor>& row = {}, const RCPtr<LControl>& parent = {}) {
        RCPtr<LControlDescriptor> list =
            Child(L"Framework.ListBox", L"list", testing_support::At(10, 10, width, height));
        list->AddChild(row ? row : TemplateRow(rowHeight));
        list->AddChild(Child(L"Test.ScrollBar", L"vBar", [width](LLayoutDescriptor& l) {
            l.m_XIsDocked = true;
            l.m_YIsDocked = true;
            l.m_XPositionAbs = width - 10;
            l.m_XSizeAbs = 10;
            l.m_YSizeToControl = SizeClient;
            l.m_YSizeRel = 1.0f;
            l.m_YSizeAbs = 0;
        }));
        RCPtr<LListBox> box = Build<LListBox>(list, strings, {}, parent);
        Listen(box, {L"NID_SELECTION_CHANGE", L"NID_ITEM_ACTIVATED", L"NID_ITEM_DOUBLE_CLICKED"});
        return box;
    }
    static void Fill(LListBox& list, std::initializer_list<const wchar_t*> texts) {
        for (const wchar_t* text : texts)
            list.InsertItemAt(list.GetItemCount(), LStringWrapper::CreateAsTaggable(W(text)));
    }
    static RCPtr<LListBoxItem> Row(const LListBox& list, uint32_t slot) {
        return RCPtr<LListBoxItem>(dynamic_cast<LListBoxItem*>(list.GetItemControl(slot).Get()));
    }
    static int32_t Look(const LControl& control) {
        for (uint32_t i = 0; i < control.GetLookCount(); ++i)
            if (control.GetLookWeight(i) == 1.0f)
                return static_cast<int32_t>(i);
        return -1;
    }
};

}  // namespace fake
}  // namespace TS
