#include "Application/FrameworkControlClasses.h"

#include <stdexcept>

#include "ControlBase/Panel.h"
#include "Controls/Basic/Button.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/Basic/Label.h"
#include "Controls/Basic/StatusBar.h"
#include "Exceptions/Exception.h"

namespace TS {
namespace {

const wchar_t* const kClassNames[kFrameworkControlClassCount] = {
    L"Framework.Button",
    L"Framework.OverlayButton",
    L"Framework.ListBox",
    L"Framework.listboxNoScroll",
    L"Framework.ListBoxItem",
    L"Framework.CheckedListBox",
    L"Framework.CheckedListBoxItem",
    L"Framework.ListBoxWithIcons",
    L"Framework.listbox2ColumnSortable",
    L"Framework.ScrollBar",
    L"Framework.ScrollChannel",
    L"Framework.ComboBox",
    L"Framework.ComboTextBox",
    L"Framework.CheckedComboBox",
    L"Framework.ComboBoxWithIcons",
    L"Framework.ComboSlider",
    L"Framework.ComboSlider.DropDownPanel",
    L"Framework.Slider",
    L"Framework.Knob",
    L"Framework.TabControl",
    L"Framework.Label",
    L"Framework.TextBox",
    L"Framework.NumericUpDown",
    L"Framework.Panel",
    L"Framework.ToolTip",
    L"Framework.PopupMenu",
    L"Framework.MenuItem",
    L"Framework.ComboMenu",
    L"Framework.MainMenu",
    L"Framework.FileDropper",
    L"Framework.StatusBar",
    L"Framework.SplitterH",
    L"Framework.SplitterV",
    L"Framework.LevelMeter",
    L"Framework.ProgressBar",
};

// The standard controls not built yet: a skin that names one of their classes fails
// as it would with the class not registered.
RCPtr<LControl>& CreateMissingControl(RCPtr<LControl>&, const RCPtr<LControl>&, const ConstRCPtr<LControlDescriptor>&) {
    throw Exception<std::runtime_error>(TS_EXCEPTION_TEXT(
        "Runtime Error", "TS::LControlFactory::GetControlCreateFunction", "ControlBase\\ControlFactory", 50));
}

}  // namespace

const wchar_t* GetFrameworkControlClassName(size_t index) {
    return index < kFrameworkControlClassCount ? kClassNames[index] : nullptr;
}

LControlFactory::CreateFunction GetFrameworkControlCreateFunction(size_t index) {
    if (index >= kFrameworkControlClassCount)
        return nullptr;
    const StringT<wchar_t, char> name(kClassNames[index]);
    if (name == StringT<wchar_t, char>(L"Framework.Button"))
        return &CreateControlOfClass<LButton>;
    if (name == StringT<wchar_t, char>(L"Framework.Label"))
        return &CreateControlOfClass<LLabel>;
    if (name == StringT<wchar_t, char>(L"Framework.StatusBar"))
        return &CreateControlOfClass<LStatusBar>;
    if (name == StringT<wchar_t, char>(L"Framework.Panel"))
        return &CreateControlOfClass<LPanel>;
    return &CreateMissingControl;
}

}  // namespace TS
