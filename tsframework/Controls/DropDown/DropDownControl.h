#pragma once
// The base of the controls that drop a part down when they are pressed (combo boxes,
// the combo slider, the combo menu): it decides when to open and close; subclasses
// say whether the part is open and how to show it.
//
// A press on the closed control opens it. The open part holds the focus, so a press
// that gives the control the focus back closes the part instead, and the press
// condition that follows must not reopen it: SetFocus notes that it closed the part,
// the control's own NID_MOUSE_DOWN (raised after the focus moved, before the press
// condition) turns that into "skip the next open".
#include "ControlBase/Control.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LDropDownControl : public LControl {
public:
    LDropDownControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT SetFocus(bool forward) override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT Initialize() override;
    TSRESULT KillFocus() override;

    virtual bool IsDropDownOpen() const = 0;
    virtual TSRESULT ShowDropDown(bool show) = 0;

protected:
    ~LDropDownControl() override;

    // The look of the state of a box with the drop-down looks: 6 disabled (the box or
    // an ancestor), 4 open, 5 open with the pointer over it, else 0 plus 2 for the
    // pointer over it plus 1 for the focus on it or inside it.
    int32_t LookOfState() const;
    // A failed registration of a handler throws the failed-result exception out of
    // the Initialize named.
    static void CheckRegistration(int result, const char* function, int line);

private:
    int OnOwnMouseDown(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LDropDownControl>> m_DropDownHandlers;
    bool m_ClosedByFocus;
    bool m_SkipNextOpen;
};

}  // namespace TS
