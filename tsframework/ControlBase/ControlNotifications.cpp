// How notifications reach a control's handler table, the notifications it sends
// straight to one control, and idle requests: while a control holds one and its tree
// has a root window, its idle handler is registered for NID_IDLE there.
#include "ControlBase/Control.h"

namespace TS {

const RCPtr<LNotificationHandler<LControl>>& LControl::HandlerTable() {
    if (!m_HandlerTable)
        m_HandlerTable = LNotificationHandler<LControl>::Create(this);
    return m_HandlerTable;
}

int LControl::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                  const ConstRCPtr<LNotification>& notification) {
    if (!m_HandlerTable || !m_Initialized)
        return 0;
    return m_HandlerTable->Dispatch(sender, notification);
}

int LControl::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    if (m_HandlerTable)
        m_HandlerTable->RemoveHandler(distributor, name);
    return UnregisterNotification(distributor, name);
}

TSRESULT LControl::SendNotificationTo(const RCPtr<LControl>& receiver, const wchar_t* name,
                                      const ConstRCPtr<LRefCountedObject>& payload) {
    ConstRCPtr<LNotification> notification = LNotification::Create(name, payload);
    if (!notification || !receiver)
        return E_INVALIDARG;
    return receiver->ReceiveNotification(RCPtr<LNotificationDistributor>(), notification);
}

int LControl::RaiseNotification(const wchar_t* name, const ConstRCPtr<LRefCountedObject>& payload) {
    ConstRCPtr<LNotification> notification = LNotification::Create(name, payload);
    if (!notification)
        return E_INVALIDARG;
    return Distribute(notification);
}

RCPtr<LNotificationDistributor> LControl::GetIdleDistributor() const {
    return RCPtr<LNotificationDistributor>(dynamic_cast<LNotificationDistributor*>(GetRootWindow()));
}

TSRESULT LControl::RequestIdle() {
    if (m_IdleRequestCount++ != 0)
        return S_OK;
    RCPtr<LNotificationDistributor> distributor = GetIdleDistributor();
    if (!distributor)
        return S_OK;  // registered when the tree reaches a root window
    const TSRESULT result = HandlerTable()->AddHandler(&LControl::HandleIdle, distributor, L"NID_IDLE", 0);
    if (result < 0)
        m_IdleRequestCount = 0;
    return result;
}

TSRESULT LControl::ReleaseIdleRequest() {
    if (m_IdleRequestCount == 0)
        return S_OK;
    if (--m_IdleRequestCount > 0)
        return S_OK;
    return UnregisterIdle();
}

TSRESULT LControl::UnregisterIdle() {
    RCPtr<LNotificationDistributor> distributor = GetIdleDistributor();
    if (!distributor)
        return S_OK;
    const int result = UnregisterNotification(distributor, L"NID_IDLE");
    const bool removed = m_HandlerTable && m_HandlerTable->RemoveHandler(distributor, L"NID_IDLE");
    return removed ? result : E_FAIL;
}

int LControl::HandleIdle(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    RCPtr<LControl> self(this);  // a removal below may drop the last other reference
    StepAutoScroll();
    ProcessDeferredRemovals();
    OnIdle();
    return 0;
}

TSRESULT LControl::OnIdle() {
    return S_OK;
}

}  // namespace TS
