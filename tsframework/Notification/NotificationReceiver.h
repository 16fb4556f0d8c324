#pragma once
// The receiving interface of clients, handler tables' owners and posting receivers.
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"

namespace TS {

class LNotification;
class LNotificationDistributor;

class LNotificationReceiver : public virtual LRefCountedObject {
public:
    LNotificationReceiver();
    ~LNotificationReceiver() override;

    // sender is null for a notification handed to the receiver directly. The result
    // says whether the receiver handled it; distributors do not look at it.
    virtual int Receive(const RCPtr<LNotificationDistributor>& sender,
                        const ConstRCPtr<LNotification>& notification) = 0;
    // Removes this receiver's registration for the name on the distributor.
    virtual int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) = 0;
};

}  // namespace TS
