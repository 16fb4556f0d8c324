#pragma once
// The sending side of notifications: per name, the receivers registered for it, and
// synchronous delivery to them, the last registered first. Registrations hold
// counted references in both directions and count them as held, so that either
// side's last outside release breaks the cycle.
//
// Registration, unregistration and delivery run on the user-interface thread; a post
// into a queue bound to the distributor looks a pool up and writes latest-only
// pending slots from any thread. The distributor's lock guards its pool array, the
// registrations and the pending slots; it is never held around a call into a
// receiver or a release.
#include <cstdint>

#include "Notification/Notification.h"
#include "Notification/NotificationLock.h"
#include "Notification/NotificationReceiver.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/RCPtrArray.h"

namespace TS {

class LNotificationClient;

// Registration flag: deliver only the latest notification of the name posted into
// the queue bound to the distributor.
constexpr uint32_t kNotifyLatestOnly = 0x1;

class LNotificationDistributor : public virtual LRefCountedObject {
public:
    class LNotificationClientPool;

    // One registration of a receiver for a name.
    class LNotificationRegisteredClientInfo : public LRefCountedObject {
    public:
        LNotificationRegisteredClientInfo(const RCPtr<LNotificationReceiver>& client, uint32_t flags)
            : m_Client(client), m_Flags(flags) {}

        const RCPtr<LNotificationReceiver>& GetClient() const { return m_Client; }
        uint32_t GetFlags() const { return m_Flags; }

    private:
        friend class LNotificationDistributor;
        friend class LNotificationClientPool;

        const RCPtr<LNotificationReceiver> m_Client;
        // For a latest-only registration, the last notification of the name posted
        // and not yet delivered to this client. Under the distributor's lock.
        ConstRCPtr<LNotification> m_Pending;
        uint32_t m_Flags;
    };

    LNotificationDistributor();
    ~LNotificationDistributor() override;

    // 0 for a new registration; 1 when the client was registered for the name
    // already (its flags are replaced) or the name is null; E_INVALIDARG for a null
    // client. Called by LNotificationClient::RegisterNotification only.
    int Register(const RCPtr<LNotificationClient>& client, const wchar_t* name, uint32_t flags);
    // 0 removed, 1 not registered, E_INVALIDARG for a null client or a name that does
    // not intern. Called by LNotificationClient::UnregisterNotification only.
    int Unregister(const RCPtr<LNotificationClient>& client, const wchar_t* name);
    // The number of registrations removed, E_INVALIDARG for a null client.
    int UnregisterClientFromAll(const RCPtr<LNotificationClient>& client);
    bool HasClient(const LNotificationClient* client) const;
    // 0 and the registration's flags, or E_FAIL.
    int GetClientFlags(const LNotificationClient* client, const wchar_t* name, uint32_t& flags) const;
    RCPtr<LNotificationClientPool> FindClientPool(const wchar_t* name) const;

    // E_INVALIDARG for a null notification, 1 when nobody is registered for its name,
    // else 0 after delivering.
    int Distribute(const ConstRCPtr<LNotification>& notification);
    // Asks every registered receiver to unregister itself from this distributor.
    int DetachAllClients();

    // A queue's post: makes the notification the pending one of every latest-only
    // registration for its name. Any thread.
    void SetLatestPending(const ConstRCPtr<LNotification>& notification);

    int32_t GetRegistrationCount() const { return m_RegistrationCount; }

private:
    friend class LNotificationClientPool;

    RCPtrArray<LNotificationClientPool>& Pools() const;
    LNotificationClientPool* FindPoolLocked(const wchar_t* name) const;
    LNotificationClientPool* PoolAt(uint32_t index) const;
    // Removes the client's registration from the pool of the name: 0, or 1 when it
    // has none there.
    int RemoveRegistration(const LNotificationReceiver* client, const wchar_t* name);
    void LeaveRegistry();

    mutable NotificationLock m_Lock;
    // One pool per name ever registered, in the order of first registration; a pool
    // stays while the distributor lives.
    mutable RCPtrArray<LNotificationClientPool> m_ClientPools;
    int32_t m_RegistrationCount;
};

// The receivers registered for one name on one distributor.
class LNotificationDistributor::LNotificationClientPool : public LRefCountedObject {
public:
    LNotificationClientPool(LNotificationDistributor* distributor, const wchar_t* name);
    ~LNotificationClientPool() override;

    const wchar_t* GetName() const { return m_Name; }
    uint32_t GetFlags() const;
    uint32_t GetCount() const;
    // The registration at the index, null when there is none.
    RCPtr<LNotificationRegisteredClientInfo> GetAt(int32_t index) const;
    // The index of the delivery under way (the innermost), -1 when none is.
    int32_t GetDeliveryIndex() const;

    // Delivers to every registration, the last first: 1 when there is none, else 0.
    int Distribute(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    // Delivers to the one registration at the index and returns the index at which
    // it stands afterwards (lower when registrations below it went meanwhile).
    int32_t DeliverToClient(const RCPtr<LNotificationDistributor>& sender, int32_t index,
                            const ConstRCPtr<LNotification>& notification);

private:
    friend class LNotificationDistributor;

    // One delivery under way over this pool. Nested deliveries (a receiver that
    // distributes the same name again) each keep their own index, and every one is
    // lowered when a registration below it goes.
    struct Delivery {
        int32_t m_Index;
        Delivery* m_Outer;
    };
    class DeliveryScope;

    NotificationLock* Lock() const { return m_Distributor ? &m_Distributor->m_Lock : nullptr; }
    RCPtrArray<LNotificationRegisteredClientInfo>& Registrations() const;
    int32_t IndexOfLocked(const LNotificationReceiver* client) const;
    int AddClientLocked(const RCPtr<LNotificationReceiver>& client, uint32_t flags);
    void RemoveAtLocked(int32_t index, RCPtr<LNotificationRegisteredClientInfo>& removed);
    void DeliverAt(Delivery& delivery, const RCPtr<LNotificationDistributor>& sender,
                   const ConstRCPtr<LNotification>& notification);

    uint32_t m_Flags;
    const wchar_t* m_Name;
    mutable RCPtrArray<LNotificationRegisteredClientInfo> m_Registrations;
    Delivery* m_Deliveries;  // innermost first
    // Cleared when the distributor goes; a pool held beyond it delivers nothing.
    LNotificationDistributor* m_Distributor;
};

}  // namespace TS
