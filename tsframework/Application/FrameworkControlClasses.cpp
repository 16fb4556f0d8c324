/*
 * Maps each position of the framework's registration order to a class name and a create function,
 * kept in one fixed table that callers walk by index. Most rows use CreateControlOfClass for a
 * concrete control type, and several names share a type: Framework.ListBox and
 * Framework.listboxNoScroll both make an LListBox. The rows with CreateMissingControl still
 * register their names, so a skin naming one of them gets an exception when the control is
 * created. Both accessors return null at or past kFrameworkControlClassCount, so a caller can stop
 * at the count or at the first null.
 */
#include "Application/FrameworkControlClasses.h"

#include <stdexcept>

#include "ControlBase/Panel.h"
#include "Controls/Basic/Button.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/Basic/Label.h"
#include "Controls/Basic/StatusBar.h"
#include "Controls/DropDown/ComboBox.h"
#include "Controls/DropDown/ComboSlider.h"
#include "Controls/List/CheckedListBox.h"
#include "Controls/Menu/ComboMenu.h"
#include "Controls/Menu/MainMenu.h"
#include "Controls/Menu/PopupMenu.h"
#include "Controls/List/ListBox.h"
#include "Controls/List/ListBoxItem.h"
#include "Controls/List/MultiColumnListBox.h"
#include "Controls/Range/Scrollbar.h"
#include "Controls/Range/Slider.h"
#include "Exceptions/Exception.h"

namespace TS {
namespace {

// The standard controls not built yet: a skin that names one of their classes fails
// as it would with the class not registered.
RCPtr<LControl>& CreateMissingControl(RCPtr<LControl>&, const RCPtr<LControl>&, const ConstRCPtr<LControlDescriptor>&) {
    // Never returns. The return type and parameters exist only to match
    // LControlFactory::CreateFunction, so this function can fill a table slot beside the real
    // create functions.
    throw Exception<std::runtime_error>(TS_EXCEPTION_TEXT(
        "Runtime Error", "TS::LControlFactory::GetControlCreateFunction", "ControlBase\\ControlFactory", 50));
}

// Pairs a class name with its create function. The name points at a string literal, so an entry
// owns nothing.
struct FrameworkControlClass {
    const wchar_t* m_Name;
    LControlFactory::CreateFunction m_Create;
};

// One line per class, in registration order.
const FrameworkControlClass kClasses[kFrameworkControlClassCount] = {
    {L"Framework.Button", &CreateControlOfClass<LButton>},
    {L"Framework.OverlayButton", &CreateControlOfClass<LListBoxItem>},
    {L"Framework.ListBox", &CreateControlOfClass<LListBox>},
    {L"Framework.listboxNoScroll", &CreateControlOfClass<LListBox>},
    {L"Framework.ListBoxItem", &CreateControlOfClass<LListBoxItem>},
    {L"Framework.CheckedListBox", &CreateControlOfClass<LCheckedListBox>},
    {L"Framework.CheckedListBoxItem", &CreateControlOfClass<LCheckedListBoxItem>},
    {L"Framework.ListBoxWithIcons", &CreateControlOfClass<LCheckedListBox>},
    {L"Framework.listbox2ColumnSortable", &CreateControlOfClass<LMultiColumnListBox>},
    {L"Framework.ScrollBar", &CreateControlOfClass<LScrollbar>},
    {L"Framework.ScrollChannel", &CreateControlOfClass<LPanel>},
    {L"Framework.ComboBox", &CreateControlOfClass<LComboBox>},
    {L"Framework.ComboTextBox", &CreateControlOfClass<LComboBox>},
    {L"Framework.CheckedComboBox", &CreateMissingControl},
    {L"Framework.ComboBoxWithIcons", &CreateMissingControl},
    {L"Framework.ComboSlider", &CreateControlOfClass<LComboSlider>},
    {L"Framework.ComboSlider.DropDownPanel", &CreateControlOfClass<LPanel>},
    {L"Framework.Slider", &CreateControlOfClass<LSlider>},
    {L"Framework.Knob", &CreateMissingControl},
    {L"Framework.TabControl", &CreateMissingControl},
    {L"Framework.Label", &CreateControlOfClass<LLabel>},
    {L"Framework.TextBox", &CreateMissingControl},
    {L"Framework.NumericUpDown", &CreateMissingControl},
    {L"Framework.Panel", &CreateControlOfClass<LPanel>},
    {L"Framework.ToolTip", &CreateMissingControl},
    {L"Framework.PopupMenu", &CreateControlOfClass<LPopupMenu>},
    {L"Framework.MenuItem", &CreateControlOfClass<LMenuListBoxItem>},
    {L"Framework.ComboMenu", &CreateControlOfClass<LComboMenu>},
    {L"Framework.MainMenu", &CreateControlOfClass<LMainMenu>},
    {L"Framework.FileDropper", &CreateMissingControl},
    {L"Framework.StatusBar", &CreateControlOfClass<LStatusBar>},
    {L"Framework.SplitterH", &CreateMissingControl},
    {L"Framework.SplitterV", &CreateMissingControl},
    {L"Framework.LevelMeter", &CreateMissingControl},
    {L"Framework.ProgressBar", &CreateMissingControl},
};

}  // namespace

// The bound check keeps an out-of-range index from reading past kClasses. The array is sized by
// the same constant, so a row beyond the count fails to compile, and a missing row leaves a null
// name and function at the end.
const wchar_t* GetFrameworkControlClassName(size_t index) {
    return index < kFrameworkControlClassCount ? kClasses[index].m_Name : nullptr;
}

LControlFactory::CreateFunction GetFrameworkControlCreateFunction(size_t index) {
    return index < kFrameworkControlClassCount ? kClasses[index].m_Create : nullptr;
}

}  // namespace TS
