#pragma once
// Pages switched by a row of tab buttons. The skin gives two panels: "buttonHolder"
// with the tab buttons and "pageHolder" with the pages; the button named X shows the
// page named X. Where they sit is the skin's layout: the control only turns buttons
// on and off, shows and hides pages, and announces the page the user chose.
#include <cstdint>

#include "ControlBase/Panel.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LTabControl : public LPanel {
public:
    LTabControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // A newly applied skin shows the tab that was selected.
    TSRESULT ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    // E_FAIL without holders, with an empty button holder or when the first button in
    // tab order is not a button; the control then selects nothing and takes no clicks.
    TSRESULT Initialize() override;

    // E_FAIL without a button holder or a page holder (the buttons have changed then).
    TSRESULT SelectTab(const StringT<wchar_t, char>& tab);
    // The button at that position of the button holder's tab order.
    TSRESULT SelectTabByIndex(int32_t index);
    // The raw index of the last page of that name; -1 when there is none.
    int32_t FindPage(const StringT<wchar_t, char>& tab) const;

    const StringT<wchar_t, char>& GetSelectedTab() const { return m_SelectedTab; }

protected:
    ~LTabControl() override;

private:
    int OnTabButtonLeftClick(const RCPtr<LNotificationDistributor>& sender,
                             const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LTabControl>> m_TabHandlers;
    RCPtr<LPanel> m_ButtonHolder;
    RCPtr<LPanel> m_PageHolder;
    StringT<wchar_t, char> m_SelectedTab;
};

}  // namespace TS
