#pragma once
// The window's root control and the root of the window's mirror of the parameter
// tree: it takes every change the engine posts, routes it by identifier to the view
// or panel that shows it, shows the attached state itself (and ends the program when
// the hardware configuration cannot be used), and passes the values the user chooses
// in a panel on to the engine.
#include <cstdint>

#include "ControlBase/Control.h"
#include "Engine/ModuleInterfaces.h"
#include "Notification/NotificationHandler.h"
#include "UI/Common/ViewHost.h"

namespace TS {

class LDeviceView;

class LMainControl : public LControl, public IRootModule, public IViewHost {
public:
    LMainControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // The factory's create function of "ControlPanel.MainControl".
    static RCPtr<LControl>& Create(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                   const ConstRCPtr<LControlDescriptor>& descriptor);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // Subscribes to the engine's changes, connects the mirror and asks the engine to
    // announce every value. E_FAIL without the "viewDevice" child (the rest still runs).
    TSRESULT Initialize() override;

    // A value the user chose in a panel: to the engine, unless it is the identifier
    // being routed at this moment (a value from the device is not sent back).
    int OnParamValueChanged(int32_t id, const Variant& value) override;
    RCPtr<IDevice> GetDevice() const override;
    Variant GetEngineParamValue(int32_t offset) override;

    // NID_PARAM_MODULE_STATE_CHANGE from the application centre: routes the value.
    int OnParamModuleStateChange(const RCPtr<LNotificationDistributor>& sender,
                                 const ConstRCPtr<LNotification>& notification);

    const RCPtr<LDeviceView>& GetDeviceView() const { return m_DeviceView; }
    int32_t GetRoutingID() const { return m_RoutingID; }

protected:
    ~LMainControl() override;

private:
    RCPtr<LNotificationHandler<LMainControl>> m_Handlers;
    RCPtr<LDeviceView> m_DeviceView;
    // The identifier being routed; -1 when none.
    int32_t m_RoutingID;
};

}  // namespace TS
