/*
 * Keeps one pool per interned name, holding receivers' registrations with their flags, and
 * delivers a name's notification from the last registration down. The distributor's lock guards
 * pools and registrations, but receiver calls, releases and registry changes all run without it,
 * so receivers may re-enter. Each registration holds a reference to the distributor, marked held.
 * The first registration puts the distributor in a process-wide registry until the last is
 * removed. Running deliveries are linked in their pool so that removals shift their indices.
 * Latest-only registrations get only what a post left pending.
 */
#include "Notification/NotificationDistributor.h"

#include <vector>

#include "Notification/NotificationChecks.h"
#include "Notification/NotificationClient.h"
#include "Notification/NotificationName.h"

namespace TS {

namespace {

// Every distributor that has registrations, held so that a registered distributor
// stays alive; nothing reads it. Registrations are made on the user-interface thread.
RCPtrArray<LNotificationDistributor>& GetRegistry() {
    static RCPtrArray<LNotificationDistributor> registry;
    return registry;
}

// Builds the registry during static initialisation instead of at the first registration.
[[maybe_unused]] const bool s_RegistryReady = (GetRegistry(), true);

// Notifications that a post took out of pending slots under the distributor's lock,
// released when the lock is gone. Room for the usual few without the heap.
class ReplacedNotifications {
public:
    // Swaps the slot's notification out and leaves the slot null. The first four go inline, any
    // further ones into the vector.
    void Take(ConstRCPtr<LNotification>& slot) {
        if (m_Count < kInline) {
            m_Inline[m_Count++].Swap(slot);
            return;
        }
        m_More.emplace_back();
        m_More.back().Swap(slot);
    }

private:
    static constexpr int kInline = 4;
    ConstRCPtr<LNotification> m_Inline[kInline];
    int m_Count = 0;
    std::vector<ConstRCPtr<LNotification>> m_More;
};

}  // namespace

// --- the distributor

LNotificationDistributor::LNotificationDistributor()
    : m_Lock(NotificationLockRank::Distributor, "a distributor's lock"), m_RegistrationCount(0) {
    CountNotificationObject(NotificationObjectKind::Distributor, 1);
}

LNotificationDistributor::~LNotificationDistributor() {
    {
        // Pools can outlive the distributor through counted pointers from FindClientPool. Clearing
        // their back pointers makes their accessors stop using the lock that goes away with it.
        NotificationLockGuard hold(m_Lock);
        RCPtrArray<LNotificationClientPool>& pools = Pools();
        for (uint32_t i = 0; i < pools.GetCount(); ++i)
            (*pools.GetAt(i))->m_Distributor = nullptr;
    }
    CountNotificationObject(NotificationObjectKind::Distributor, -1);
}

RCPtrArray<LNotificationDistributor::LNotificationClientPool>& LNotificationDistributor::Pools() const {
    m_Lock.AssertHeld("a distributor's client pools");
    return m_ClientPools;
}

LNotificationDistributor::LNotificationClientPool* LNotificationDistributor::FindPoolLocked(const wchar_t* name) const {
    RCPtrArray<LNotificationClientPool>& pools = Pools();
    for (uint32_t i = pools.GetCount(); i-- > 0;) {
        LNotificationClientPool* pool = pools.GetAt(i)->Get();
        // Names are interned, so equal names share one pointer and are compared by address.
        if (pool->m_Name == name)
            return pool;
    }
    return nullptr;
}

LNotificationDistributor::LNotificationClientPool* LNotificationDistributor::PoolAt(uint32_t index) const {
    NotificationLockGuard hold(m_Lock);
    RCPtrArray<LNotificationClientPool>& pools = Pools();
    // The pointer is plain: the distributor's array keeps the pool alive, and pools are never
    // removed.
    return index < pools.GetCount() ? pools.GetAt(index)->Get() : nullptr;
}

int LNotificationDistributor::Register(const RCPtr<LNotificationClient>& client, const wchar_t* name, uint32_t flags) {
    if (!client)
        return E_INVALIDARG;
    const wchar_t* interned = InternNotificationName(name);
    // A name that cannot be interned is not registered. It answers 1, as an existing registration
    // does, not an error.
    if (!interned)
        return 1;
    RCPtr<LNotificationReceiver> receiver(client);
    RCPtr<LNotificationClientPool> created;
    bool isNew = false;
    bool first = false;
    {
        NotificationLockGuard hold(m_Lock);
        LNotificationClientPool* pool = FindPoolLocked(interned);
        // Decided before AddClientLocked, which for an existing registration only changes the
        // flags.
        isNew = !pool || pool->IndexOfLocked(receiver.Get()) < 0;
        if (!pool) {
            created = RCPtr<LNotificationClientPool>(new LNotificationClientPool(this, interned));
            Pools().Append(created);
            pool = created.Get();
        }
        pool->AddClientLocked(receiver, flags);
        if (isNew) {
            // The reference stands for the client's plain pointer to this distributor.
            AddRef();
            AddHeldReferences(1);
            first = ++m_RegistrationCount == 1;
        }
    }
    // The first registration puts the distributor in the registry once the lock is left, and that
    // reference also counts as held.
    if (first) {
        AddHeldReferences(1);
        GetRegistry().Append(RCPtr<LNotificationDistributor>(this));
    }
    // 0 for a new registration, 1 when the flags only changed or stayed.
    return isNew ? 0 : 1;
}

int LNotificationDistributor::Unregister(const RCPtr<LNotificationClient>& client, const wchar_t* name) {
    if (!client)
        return E_INVALIDARG;
    const wchar_t* interned = InternNotificationName(name);
    // A name that cannot be interned is an invalid argument here, unlike in Register.
    if (!interned)
        return E_INVALIDARG;
    return RemoveRegistration(client.Get(), interned);
}

int LNotificationDistributor::UnregisterClientFromAll(const RCPtr<LNotificationClient>& client) {
    if (!client)
        return E_INVALIDARG;
    // Each RemoveRegistration ends with a release that could otherwise destroy this distributor in
    // the middle of the walk.
    RCPtr<LNotificationDistributor> self(this);
    const LNotificationReceiver* receiver = client.Get();
    int removed = 0;
    uint32_t count;
    {
        NotificationLockGuard hold(m_Lock);
        count = Pools().GetCount();
    }
    // Pools are never removed, so an index names the same pool throughout.
    for (uint32_t i = count; i-- > 0;) {
        if (RemoveRegistration(receiver, PoolAt(i)->m_Name) == 0)
            ++removed;
    }
    return removed;
}

int LNotificationDistributor::RemoveRegistration(const LNotificationReceiver* client, const wchar_t* name) {
    RCPtr<LNotificationRegisteredClientInfo> removed;
    bool last = false;
    {
        NotificationLockGuard hold(m_Lock);
        LNotificationClientPool* pool = FindPoolLocked(name);
        const int32_t index = pool ? pool->IndexOfLocked(client) : -1;
        // 1 when the name has no pool or the client has no registration in it.
        if (index < 0)
            return 1;
        pool->RemoveAtLocked(index, removed);
        last = --m_RegistrationCount == 0;
    }
    // The registry and the releases run after the lock is left, because releasing may destroy the
    // client, its pending notification or this distributor.
    if (last)
        LeaveRegistry();
    // The registration's references to the client and its pending notification.
    removed = RCPtr<LNotificationRegisteredClientInfo>();
    // Gives back the held mark and the reference that Register took for this registration.
    AddHeldReferences(-1);
    Release();  // may destroy this distributor: nothing may follow
    return 0;
}

void LNotificationDistributor::LeaveRegistry() {
    RCPtrArray<LNotificationDistributor>& registry = GetRegistry();
    for (uint32_t i = registry.GetCount(); i-- > 0;) {
        if (registry.GetAt(i)->Get() == this) {
            // The held mark goes before the registry's reference is released. The registration's
            // own reference, released later by the caller, keeps this distributor alive through
            // that release.
            AddHeldReferences(-1);
            RCPtr<LNotificationDistributor> out;
            registry.RemoveItem(i, out);
            return;
        }
    }
}

bool LNotificationDistributor::HasClient(const LNotificationClient* client) const {
    if (!client)
        return false;
    const LNotificationReceiver* receiver = client;
    NotificationLockGuard hold(m_Lock);
    RCPtrArray<LNotificationClientPool>& pools = Pools();
    for (uint32_t i = 0; i < pools.GetCount(); ++i) {
        if ((*pools.GetAt(i))->IndexOfLocked(receiver) >= 0)
            return true;
    }
    return false;
}

int LNotificationDistributor::GetClientFlags(const LNotificationClient* client, const wchar_t* name,
                                             uint32_t& flags) const {
    const wchar_t* interned = InternNotificationName(name);
    if (!interned || !client)
        return E_FAIL;
    NotificationLockGuard hold(m_Lock);
    LNotificationClientPool* pool = FindPoolLocked(interned);
    const int32_t index = pool ? pool->IndexOfLocked(client) : -1;
    if (index < 0)
        return E_FAIL;
    flags = (*pool->Registrations().GetAt(static_cast<uint32_t>(index)))->m_Flags;
    return 0;
}

RCPtr<LNotificationDistributor::LNotificationClientPool> LNotificationDistributor::FindClientPool(
    const wchar_t* name) const {
    NotificationLockGuard hold(m_Lock);
    // A counted pointer, so the pool stays usable once the lock is left, even past the
    // distributor's destruction.
    return RCPtr<LNotificationClientPool>(FindPoolLocked(name));
}

int LNotificationDistributor::Distribute(const ConstRCPtr<LNotification>& notification) {
    if (!notification)
        return E_INVALIDARG;
    RCPtr<LNotificationClientPool> pool = FindClientPool(notification->GetName());
    // 1 when no client ever registered for the name. Otherwise the pool delivers, with this
    // distributor as sender.
    if (!pool)
        return 1;
    return pool->Distribute(RCPtr<LNotificationDistributor>(this), notification);
}

int LNotificationDistributor::DetachAllClients() {
    RCPtr<LNotificationDistributor> self(this);
    uint32_t count;
    {
        NotificationLockGuard hold(m_Lock);
        count = Pools().GetCount();
    }
    for (uint32_t p = count; p-- > 0;) {
        LNotificationClientPool* pool = PoolAt(p);
        // From the last registration down; an unregistration removes the one just
        // visited, and one that removes more only shortens the walk.
        for (int32_t i = INT32_MAX;; --i) {
            RCPtr<LNotificationReceiver> client;
            {
                NotificationLockGuard hold(m_Lock);
                const int32_t registered = static_cast<int32_t>(pool->Registrations().GetCount());
                // Clamped to the current last registration on each pass and decremented every
                // pass. A client whose Unregister keeps its registration is therefore passed over,
                // and the loop still ends.
                if (i >= registered)
                    i = registered - 1;
                if (i < 0)
                    break;
                client = (*pool->Registrations().GetAt(static_cast<uint32_t>(i)))->m_Client;
            }
            // Called with the lock left and the client held by a counted pointer. The client's
            // Unregister may remove more than this registration and release the registration's
            // reference to it.
            client->Unregister(self, pool->m_Name);
        }
    }
    return 0;
}

void LNotificationDistributor::SetLatestPending(const ConstRCPtr<LNotification>& notification) {
    if (!notification)
        return;
    // Declared before the guard, so the replaced notifications are released after the lock has
    // been left.
    ReplacedNotifications replaced;
    NotificationLockGuard hold(m_Lock);
    LNotificationClientPool* pool = FindPoolLocked(notification->GetName());
    // Nothing is stored unless some registration of the name is latest-only.
    if (!pool || (pool->m_Flags & kNotifyLatestOnly) == 0)
        return;
    RCPtrArray<LNotificationRegisteredClientInfo>& registrations = pool->Registrations();
    for (uint32_t i = registrations.GetCount(); i-- > 0;) {
        LNotificationRegisteredClientInfo* registration = registrations.GetAt(i)->Get();
        if ((registration->m_Flags & kNotifyLatestOnly) == 0)
            continue;
        // Example: posts of A and then B before any delivery leave B in each latest-only slot and
        // A among the replaced. A's delivery then finds B in the slot and is skipped, and B is
        // delivered once.
        ConstRCPtr<LNotification> slot(notification);
        slot.Swap(registration->m_Pending);
        replaced.Take(slot);
    }
}

// --- a name's pool

// Registers a delivery with its pool for as long as it runs, also when a receiver throws.
class LNotificationDistributor::LNotificationClientPool::DeliveryScope {
public:
    // Runs with the caller holding the lock. Pushes the delivery on top of the pool's running
    // deliveries, which nested distributions of the same name add to.
    DeliveryScope(LNotificationClientPool& pool, Delivery& delivery) : m_Pool(pool), m_Delivery(delivery) {
        delivery.m_Outer = pool.m_Deliveries;
        pool.m_Deliveries = &delivery;
    }
    ~DeliveryScope() {
        NotificationLock* lock = m_Pool.Lock();
        if (lock)
            lock->Enter();
        // Searched rather than popped, so the delivery is unlinked wherever it stands in the
        // chain.
        for (Delivery** link = &m_Pool.m_Deliveries; *link; link = &(*link)->m_Outer) {
            if (*link == &m_Delivery) {
                *link = m_Delivery.m_Outer;
                break;
            }
        }
        if (lock)
            lock->Leave();
    }

    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

private:
    LNotificationClientPool& m_Pool;
    Delivery& m_Delivery;
};

LNotificationDistributor::LNotificationClientPool::LNotificationClientPool(LNotificationDistributor* distributor,
                                                                           const wchar_t* name)
    : m_Flags(0), m_Name(name), m_Deliveries(nullptr), m_Distributor(distributor) {}

LNotificationDistributor::LNotificationClientPool::~LNotificationClientPool() = default;

RCPtrArray<LNotificationDistributor::LNotificationRegisteredClientInfo>&
LNotificationDistributor::LNotificationClientPool::Registrations() const {
    // The lock is asserted only while the distributor exists. After its destruction the
    // registrations are reached without it.
    if (m_Distributor)
        m_Distributor->m_Lock.AssertHeld("a pool's registrations");
    return m_Registrations;
}

uint32_t LNotificationDistributor::LNotificationClientPool::GetFlags() const {
    if (!m_Distributor)
        return m_Flags;
    NotificationLockGuard hold(m_Distributor->m_Lock);
    return m_Flags;
}

uint32_t LNotificationDistributor::LNotificationClientPool::GetCount() const {
    if (!m_Distributor)
        return m_Registrations.GetCount();
    NotificationLockGuard hold(m_Distributor->m_Lock);
    return Registrations().GetCount();
}

RCPtr<LNotificationDistributor::LNotificationRegisteredClientInfo>
LNotificationDistributor::LNotificationClientPool::GetAt(int32_t index) const {
    // After the distributor's destruction no registration is handed out.
    if (!m_Distributor)
        return RCPtr<LNotificationRegisteredClientInfo>();
    NotificationLockGuard hold(m_Distributor->m_Lock);
    RCPtrArray<LNotificationRegisteredClientInfo>& registrations = Registrations();
    if (index < 0 || static_cast<uint32_t>(index) >= registrations.GetCount())
        return RCPtr<LNotificationRegisteredClientInfo>();
    return *registrations.GetAt(static_cast<uint32_t>(index));
}

int32_t LNotificationDistributor::LNotificationClientPool::GetDeliveryIndex() const {
    if (!m_Distributor)
        return -1;
    NotificationLockGuard hold(m_Distributor->m_Lock);
    // The innermost running delivery's index, or -1 when none runs.
    return m_Deliveries ? m_Deliveries->m_Index : -1;
}

int32_t LNotificationDistributor::LNotificationClientPool::IndexOfLocked(const LNotificationReceiver* client) const {
    RCPtrArray<LNotificationRegisteredClientInfo>& registrations = Registrations();
    for (uint32_t i = registrations.GetCount(); i-- > 0;) {
        if ((*registrations.GetAt(i))->m_Client.Get() == client)
            return static_cast<int32_t>(i);
    }
    return -1;
}

int LNotificationDistributor::LNotificationClientPool::AddClientLocked(const RCPtr<LNotificationReceiver>& client,
                                                                       uint32_t flags) {
    if (!client)
        return E_INVALIDARG;
    RCPtrArray<LNotificationRegisteredClientInfo>& registrations = Registrations();
    uint32_t combined = 0;
    bool found = false;
    for (uint32_t i = registrations.GetCount(); i-- > 0;) {
        LNotificationRegisteredClientInfo* registration = registrations.GetAt(i)->Get();
        if (registration->m_Client.Get() == client.Get()) {
            if (registration->m_Flags == flags)
                return 0;
            registration->m_Flags = flags;
            found = true;
        }
        // The combined flags are rebuilt from every registration, so a bit cleared for this client
        // leaves the pool unless another registration has it. Example: A with 1 and B with 0 give
        // 1, and A registering again with 0 gives 0.
        combined |= registration->m_Flags;
    }
    if (found) {
        m_Flags = combined;
        return 0;
    }
    registrations.Append(
        RCPtr<LNotificationRegisteredClientInfo>(new LNotificationRegisteredClientInfo(client, flags)));
    // A new registration can only add bits to the combined flags.
    m_Flags |= flags;
    return 0;
}

void LNotificationDistributor::LNotificationClientPool::RemoveAtLocked(
    int32_t index, RCPtr<LNotificationRegisteredClientInfo>& removed) {
    Registrations().RemoveItem(static_cast<uint32_t>(index), removed);
    for (Delivery* delivery = m_Deliveries; delivery; delivery = delivery->m_Outer) {
        // A delivery standing above the removed index moves down one, so it still names the same
        // registration. One standing on it keeps its index, and its next step goes to the
        // registration below. Example: at 3, removing 1 gives 2.
        if (index < delivery->m_Index)
            --delivery->m_Index;
    }
}

void LNotificationDistributor::LNotificationClientPool::DeliverAt(Delivery& delivery,
                                                                  const RCPtr<LNotificationDistributor>& sender,
                                                                  const ConstRCPtr<LNotification>& notification) {
    RCPtr<LNotificationReceiver> client;
    ConstRCPtr<LNotification> pending;
    {
        NotificationLockGuard hold(m_Distributor->m_Lock);
        RCPtrArray<LNotificationRegisteredClientInfo>& registrations = Registrations();
        // An index past the end after removals, or a negative one, delivers nothing.
        if (delivery.m_Index < 0 || static_cast<uint32_t>(delivery.m_Index) >= registrations.GetCount())
            return;
        LNotificationRegisteredClientInfo* registration =
            registrations.GetAt(static_cast<uint32_t>(delivery.m_Index))->Get();
        if (registration->m_Flags & kNotifyLatestOnly) {
            // Only the notification that a post left in the slot, and only once.
            if (registration->m_Pending.Get() != notification.Get())
                return;
            // Swapped out so that a second delivery of the same notification finds the slot empty.
            // The notification is released after the lock is left.
            pending.Swap(registration->m_Pending);
        }
        client = registration->m_Client;
    }
    // The receiver runs without the lock, and its result is not used.
    client->Receive(sender, notification);
}

int LNotificationDistributor::LNotificationClientPool::Distribute(const RCPtr<LNotificationDistributor>& sender,
                                                                  const ConstRCPtr<LNotification>& notification) {
    if (!m_Distributor || !notification)
        return 1;
    // Keeps the lock alive whatever the receivers release.
    RCPtr<LNotificationDistributor> owner(m_Distributor);
    Delivery delivery{-1, nullptr};
    NotificationLock& lock = owner->m_Lock;
    lock.Enter();
    // Delivery starts at the last registration and walks down to index 0.
    delivery.m_Index = static_cast<int32_t>(Registrations().GetCount()) - 1;
    // A name with no registration left answers 1 and delivers nothing.
    if (delivery.m_Index < 0) {
        lock.Leave();
        return 1;
    }
    // Linked while the lock is still held, so no removal can come between reading the count and
    // publishing the index.
    DeliveryScope scope(*this, delivery);
    lock.Leave();
    for (;;) {
        DeliverAt(delivery, sender, notification);
        NotificationLockGuard hold(lock);
        // Decremented under the lock, after any shift that RemoveAtLocked made during the
        // receiver's call.
        if (--delivery.m_Index < 0)
            break;
    }
    return 0;
}

int32_t LNotificationDistributor::LNotificationClientPool::DeliverToClient(
    const RCPtr<LNotificationDistributor>& sender, int32_t index, const ConstRCPtr<LNotification>& notification) {
    if (!m_Distributor || !notification)
        return index;
    RCPtr<LNotificationDistributor> owner(m_Distributor);
    // Delivers to one registration and returns its index as shifted by removals during the call,
    // so a caller walking the registrations can go on from it. Out of range or without a
    // distributor, the index comes back unchanged.
    Delivery delivery{index, nullptr};
    NotificationLock& lock = owner->m_Lock;
    lock.Enter();
    if (index < 0 || static_cast<uint32_t>(index) >= Registrations().GetCount()) {
        lock.Leave();
        return index;
    }
    DeliveryScope scope(*this, delivery);
    lock.Leave();
    DeliverAt(delivery, sender, notification);
    NotificationLockGuard hold(lock);
    return delivery.m_Index;
}

}  // namespace TS
