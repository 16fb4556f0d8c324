/*
 * Ties tab buttons to pages by name. Initialize finds the "buttonHolder" and "pageHolder" panels
 * and selects the button first in tab order. Only then does it put a left-click handler on each
 * button of the button holder. Selecting turns the matching button on and the others off, and
 * shows only the page of the same name. A click selects the clicked button's tab and raises
 * NID_TAB_SELECTED with that page, or with no payload when there is none. ApplyDescriptor selects
 * the stored tab again.
 */
#include "Controls/Tab/TabControl.h"

#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Basic/Button.h"

namespace TS {
namespace {

RCPtr<LPanel> FindPanel(const LControl& parent, const wchar_t* name) {
    // Null when there is no child of that name or the child is not a panel.
    return RCPtr<LPanel>(dynamic_cast<LPanel*>(parent.FindChild(name).Get()));
}

}  // namespace

LTabControl::LTabControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name) : LPanel(parent, name) {}

LTabControl::~LTabControl() {
    m_SelectedTab = StringT<wchar_t, char>();
    m_PageHolder = RCPtr<LPanel>();
    m_ButtonHolder = RCPtr<LPanel>();
    m_TabHandlers = RCPtr<LNotificationHandler<LTabControl>>();
}

int LTabControl::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                     const ConstRCPtr<LNotification>& notification) {
    // m_TabHandlers stays null until Initialize has selected a tab.
    return ReceiveThroughOwnTable<LPanel>(*this, m_TabHandlers, IsInitialized(), sender, notification);
}

int LTabControl::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LPanel>(*this, m_TabHandlers, distributor, name);
}

TSRESULT LTabControl::ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) {
    const TSRESULT result = LPanel::ApplyDescriptor(descriptor);
    // Only once initialized, because Initialize looks up the holders; the base result is returned
    // whatever the selection gives.
    if (IsInitialized())
        SelectTab(m_SelectedTab);
    return result;
}

TSRESULT LTabControl::Initialize() {
    if (LPanel::Initialize() < 0)
        return E_FAIL;
    m_ButtonHolder = FindPanel(*this, L"buttonHolder");
    m_PageHolder = FindPanel(*this, L"pageHolder");
    // A failed selection returns before the handlers exist, so such a control takes no clicks.
    const TSRESULT selected = SelectTabByIndex(0);
    if (selected < 0)
        return selected;
    m_TabHandlers = LNotificationHandler<LTabControl>::Create(this);
    const RCPtrArray<LControl>& buttons = m_ButtonHolder->GetChildren();
    // Raw child order, not tab order; non-button children get no handler.
    for (uint32_t i = 0; i < buttons.GetCount(); ++i) {
        LControl* child = buttons.GetAtConst(i)->Get();
        if (dynamic_cast<LButton*>(child) != nullptr)
            m_TabHandlers->AddHandler(&LTabControl::OnTabButtonLeftClick, RCPtr<LNotificationDistributor>(child),
                                      L"NID_LEFT_CLICK", 0);
    }
    return selected;
}

TSRESULT LTabControl::SelectTab(const StringT<wchar_t, char>& tab) {
    if (!m_ButtonHolder)
        return E_FAIL;
    const RCPtrArray<LControl>& buttons = m_ButtonHolder->GetChildren();
    // Buttons are turned before the page holder is checked, so without a page holder the buttons
    // change while m_SelectedTab does not.
    for (uint32_t i = buttons.GetCount(); i-- > 0;) {
        const RCPtr<LControl> child = *buttons.GetAtConst(i);
        if (dynamic_cast<LButton*>(child.Get()) != nullptr)
            child->SetValue(child->GetName() == tab ? 1.0 : 0.0);
    }
    if (!m_PageHolder)
        return E_FAIL;
    const RCPtrArray<LControl>& pages = m_PageHolder->GetChildren();
    for (uint32_t i = pages.GetCount(); i-- > 0;) {
        const RCPtr<LControl> page = *pages.GetAtConst(i);
        // A tab with no page of its name hides every page.
        page->SetVisible(page->GetName() == tab);
    }
    m_SelectedTab = tab;
    return S_OK;
}

TSRESULT LTabControl::SelectTabByIndex(int32_t index) {
    if (!m_ButtonHolder || index < 0 || static_cast<uint32_t>(index) >= m_ButtonHolder->GetChildList().GetCount())
        return E_FAIL;
    // Picked in tab order: with General at tab stop 1 and Audio at 2, index 0 is General even
    // where Audio comes first in raw order.
    const RCPtr<LControl>& child = m_ButtonHolder->GetChildList().GetAt(static_cast<uint32_t>(index), OrderTab);
    if (dynamic_cast<LButton*>(child.Get()) == nullptr)
        return E_FAIL;
    const StringT<wchar_t, char> name = child->GetName();
    return SelectTab(name);
}

int32_t LTabControl::FindPage(const StringT<wchar_t, char>& tab) const {
    if (!m_PageHolder)
        return -1;
    const RCPtrArray<LControl>& pages = m_PageHolder->GetChildren();
    // Searching from the end returns the last of duplicate names.
    for (uint32_t i = pages.GetCount(); i-- > 0;)
        if ((*pages.GetAtConst(i))->GetName() == tab)
            return static_cast<int32_t>(i);
    return -1;
}

int LTabControl::OnTabButtonLeftClick(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
    const RCPtr<LControl> button(dynamic_cast<LControl*>(sender.Get()));
    if (!button)
        return 1;
    const StringT<wchar_t, char> name = button->GetName();
    SelectTab(name);
    // Announced even when the tab was already selected; the payload is the page itself.
    const int32_t page = FindPage(m_SelectedTab);
    ConstRCPtr<LRefCountedObject> payload;
    if (page >= 0)
        payload =
            ConstRCPtr<LRefCountedObject>(m_PageHolder->GetChildren().GetAtConst(static_cast<uint32_t>(page))->Get());
    RaiseNotification(L"NID_TAB_SELECTED", payload);
    return 1;
}

}  // namespace TS
