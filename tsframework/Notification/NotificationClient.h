#pragma once
// A receiver that registers itself on distributors and counts its registrations.
// Each registration holds a counted reference to the client, which the client counts
// as held, so that the last outside release unregisters it everywhere and destroys
// it. Registrations are made and removed on the user-interface thread; a client must
// be held by a counted pointer before it registers.
#include <cstdint>

#include "Notification/NotificationReceiver.h"
#include "Utilities/Storage/Array.h"

namespace TS {

class LNotificationClient : public LNotificationReceiver {
public:
    LNotificationClient();
    ~LNotificationClient() override;

    int Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;

    // Flag bit 0 asks for only the latest queued notification of the name. Returns
    // the interned name (also when the distributor refused), null for a null
    // distributor or a null or empty name.
    const wchar_t* RegisterNotification(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name,
                                        uint32_t flags);
    // 1 when the client holds no registration at all, E_INVALIDARG for a null
    // distributor or name, else the distributor's result (0 removed, 1 not registered).
    int UnregisterNotification(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name);
    // The number of registrations removed.
    int UnregisterAllNotifications();

    TSRESULT OnLastExternalRelease() override;

    int32_t GetRegistrationCount() const { return m_RegistrationCount; }
    const Array<LNotificationDistributor*>& GetDistributors() const { return m_Distributors; }

private:
    int32_t m_RegistrationCount;
    // Plain pointers, one per distributor with a registration of this client, in the
    // order of first registration; the distributors count them themselves.
    Array<LNotificationDistributor*> m_Distributors;
};

}  // namespace TS
