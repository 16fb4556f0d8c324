#include "Application/FrameworkControlClasses.h"

#include "ControlBase/Panel.h"
#include "Controls/Basic/Button.h"
#include "Controls/Basic/CreateControl.h"
#include "Controls/Basic/Label.h"
#include "Controls/Basic/StatusBar.h"
#include "Controls/DropDown/CheckedComboBox.h"
#include "Controls/DropDown/ComboBox.h"
#include "Controls/DropDown/ComboSlider.h"
#include "Controls/FileDropper/FileDropper.h"
#include "Controls/Knob/Knob.h"
#include "Controls/List/CheckedListBox.h"
#include "Controls/Menu/ComboMenu.h"
#include "Controls/Menu/MainMenu.h"
#include "Controls/Menu/PopupMenu.h"
#include "Controls/List/ListBox.h"
#include "Controls/List/ListBoxItem.h"
#include "Controls/List/MultiColumnListBox.h"
#include "Controls/Meter/LevelMeter.h"
#include "Controls/Meter/ProgressBar.h"
#include "Controls/Range/Scrollbar.h"
#include "Controls/Range/Slider.h"
#include "Controls/Splitter/Splitter.h"
#include "Controls/Tab/TabControl.h"
#include "Controls/Text/NumericUpDown.h"
#include "Controls/Text/TextBox.h"
#include "Controls/ToolTip/ToolTip.h"

namespace TS {
namespace {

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
    {L"Framework.CheckedComboBox", &CreateControlOfClass<LCheckedComboBox>},
    {L"Framework.ComboBoxWithIcons", &CreateControlOfClass<LCheckedComboBox>},
    {L"Framework.ComboSlider", &CreateControlOfClass<LComboSlider>},
    {L"Framework.ComboSlider.DropDownPanel", &CreateControlOfClass<LPanel>},
    {L"Framework.Slider", &CreateControlOfClass<LSlider>},
    {L"Framework.Knob", &CreateControlOfClass<LKnob>},
    {L"Framework.TabControl", &CreateControlOfClass<LTabControl>},
    {L"Framework.Label", &CreateControlOfClass<LLabel>},
    {L"Framework.TextBox", &CreateControlOfClass<LTextBox>},
    {L"Framework.NumericUpDown", &CreateControlOfClass<LNumericUpDown>},
    {L"Framework.Panel", &CreateControlOfClass<LPanel>},
    {L"Framework.ToolTip", &CreateControlOfClass<LToolTip>},
    {L"Framework.PopupMenu", &CreateControlOfClass<LPopupMenu>},
    {L"Framework.MenuItem", &CreateControlOfClass<LMenuListBoxItem>},
    {L"Framework.ComboMenu", &CreateControlOfClass<LComboMenu>},
    {L"Framework.MainMenu", &CreateControlOfClass<LMainMenu>},
    {L"Framework.FileDropper", &CreateControlOfClass<LFileDropper>},
    {L"Framework.StatusBar", &CreateControlOfClass<LStatusBar>},
    {L"Framework.SplitterH", &CreateControlOfClass<LSplitterH>},
    {L"Framework.SplitterV", &CreateControlOfClass<LSplitterV>},
    {L"Framework.LevelMeter", &CreateControlOfClass<LLevelMeter>},
    {L"Framework.ProgressBar", &CreateControlOfClass<LProgressBar>},
};

}  // namespace

const wchar_t* GetFrameworkControlClassName(size_t index) {
    return index < kFrameworkControlClassCount ? kClasses[index].m_Name : nullptr;
}

LControlFactory::CreateFunction GetFrameworkControlCreateFunction(size_t index) {
    return index < kFrameworkControlClassCount ? kClasses[index].m_Create : nullptr;
}

}  // namespace TS
