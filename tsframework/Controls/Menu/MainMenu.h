#pragma once
// A menu bar: a row of combo menus, the skin's own and those the bar makes from its
// template "templateMenu" (from its string table at start, or inserted at run time).
// It remembers the control that had the focus before the bar took it, so that the
// commands chosen in its menus go to that control.
#include <cstdint>

#include "ControlBase/Control.h"
#include "Controls/Menu/ComboMenu.h"

namespace TS {

class LMainMenu : public LControl {
public:
    LMainMenu(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    RCPtr<LControl> GetEditTarget() override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT OnAttached() override;
    TSRESULT ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    TSRESULT Initialize() override;
    TSRESULT AddChild(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor) override;

    // Fixed and added menus together.
    uint32_t GetMenuCount() const;
    // Null past the last menu.
    RCPtr<LComboMenu> GetMenuAt(uint32_t index) const;
    // -1 when none has the name (case-sensitive).
    int32_t FindMenuIndex(const StringT<wchar_t, char>& name) const;
    // -1 for a fixed menu or an unknown name.
    int32_t FindAddedMenu(const StringT<wchar_t, char>& name) const;
    // Empty past the last added menu.
    StringT<wchar_t, char> GetAddedMenuName(uint32_t index) const;
    // E_INVALIDARG when a child has the name, E_FAIL without a template.
    TSRESULT CreateMenu(const StringT<wchar_t, char>& name);
    // The new menu's added-menu index; an empty before-name appends. E_INVALIDARG when
    // the before-name is no added menu, or CreateMenu's failure: nothing changes then.
    int32_t InsertMenu(const StringT<wchar_t, char>& before, const StringT<wchar_t, char>& name,
                       const StringT<wchar_t, char>& label, const RCPtr<LMenuDescriptor>& menu);
    int32_t InsertMenuAt(uint32_t index, const StringT<wchar_t, char>& name, const StringT<wchar_t, char>& label,
                         const RCPtr<LMenuDescriptor>& menu);

    const RCPtr<LControl>& GetCommandTarget() const { return m_CommandTarget; }
    uint32_t GetFixedMenuCount() const { return static_cast<uint32_t>(m_FixedMenuCount); }

protected:
    ~LMainMenu() override;

private:
    void HandQueueTo(LComboMenu& menu);
    TSRESULT LoadMenusFromStrings();

    RCPtr<LControl> m_CommandTarget;
    ConstRCPtr<LControlDescriptor> m_MenuTemplate;
    int32_t m_FixedMenuCount;
    bool m_HasTemplateChild;
};

}  // namespace TS
