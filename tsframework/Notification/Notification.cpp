#include "Notification/Notification.h"

#include <vector>

#include "Notification/NotificationChecks.h"
#include "Notification/NotificationLock.h"
#include "Notification/NotificationName.h"
#include "Utilities/Storage/RCPtrArray.h"

namespace TS {

namespace {

// Grows and shrinks in steps, so that taking a spare out and putting one back does
// not reallocate the array.
using SpareArray = RCPtrArray<LNotification, 32, 64>;

struct NotificationPool {
    NotificationLock m_Lock{NotificationLockRank::Pool, "the pool lock"};
    std::atomic<bool> m_Pooling{false};
    SpareArray m_Spares;

    ~NotificationPool() {
        // The spares' releases must find pooling off and the array still there.
        m_Pooling = false;
        m_Spares.SetCount(0);
    }

    SpareArray& Spares() {
        m_Lock.AssertHeld("the notification pool");
        return m_Spares;
    }
};

NotificationPool& GetPool() {
    static NotificationPool pool;
    return pool;
}

[[maybe_unused]] const bool s_PoolReady = (GetPool(), true);

}  // namespace

LNotification::LNotification(const wchar_t* name, const ConstRCPtr<LRefCountedObject>& payload)
    : m_Name(name), m_Payload(payload), m_Queued(false), m_Recycling(false) {
    CountNotificationObject(NotificationObjectKind::Notification, 1);
}

LNotification::~LNotification() {
    CountNotificationObject(NotificationObjectKind::Notification, -1);
}

ConstRCPtr<LNotification> LNotification::Create(const wchar_t* name, const ConstRCPtr<LRefCountedObject>& payload) {
    if (!name || name[0] == 0)
        return ConstRCPtr<LNotification>();
    NotificationPool& pool = GetPool();
    if (!pool.m_Pooling.load())
        return ConstRCPtr<LNotification>(new LNotification(InternNotificationName(name), payload));
    ConstRCPtr<LNotification> result;
    NotificationLockGuard hold(pool.m_Lock);
    const wchar_t* interned = InternNotificationName(name);
    SpareArray& spares = pool.Spares();
    if (spares.GetCount() == 0) {
        result = ConstRCPtr<LNotification>(new LNotification(interned, payload));
    } else {
        // The last released is the first reused; its payload went on recycling.
        RCPtr<LNotification> spare;
        spares.RemoveLast(spare);
        spare->m_Name = interned;
        spare->m_Payload = payload;
        spare->m_Queued = false;
        result.Swap(spare);
    }
    return result;
}

int32_t LNotification::Release() const {
    if (!m_Recycling && GetRefCount() == 1) {
        m_Recycling = true;
        ReturnToPool(this);
        m_Recycling = false;
    }
    return LRefCountedObject::Release();
}

void LNotification::ReturnToPool(const LNotification* notification) {
    LNotification* self = const_cast<LNotification*>(notification);
    self->m_Payload = ConstRCPtr<LRefCountedObject>();
    NotificationPool& pool = GetPool();
    if (!pool.m_Pooling.load())
        return;
    RCPtr<LNotification> spare(self);
    NotificationLockGuard hold(pool.m_Lock);
    // Checked again under the lock: switching pooling off empties the pool under it.
    if (pool.m_Pooling.load())
        pool.Spares().Append(spare);
}

void SetNotificationPooling(bool on) {
    NotificationPool& pool = GetPool();
    std::vector<ConstRCPtr<LNotification>> dropped;
    {
        NotificationLockGuard hold(pool.m_Lock);
        pool.m_Pooling = on;
        if (on)
            return;
        SpareArray& spares = pool.Spares();
        const uint32_t count = spares.GetCount();
        dropped.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            dropped[i].Swap(*spares.GetAt(i));
        spares.SetCount(0);
    }
    // Released outside the lock: pooling is off, so each spare is destroyed.
}

}  // namespace TS
