/*
 * Creates named centres, each one its own queue's distributor, keeps them in a process-wide
 * manager and drains their queues. A centre's reference to itself through its queue counts as
 * held, so the last outside release runs OnLastExternalRelease, which detaches the clients and
 * shuts the queue down to break that cycle.
 */
#include "Notification/NotificationCenter.h"

#include "Notification/NotificationLock.h"

namespace TS {

// --- centres

LNotificationCenter::LNotificationCenter(const wchar_t* name) : m_Name(name) {}

LNotificationCenter::~LNotificationCenter() = default;

RCPtr<LNotificationCenter> LNotificationCenter::Create(const wchar_t* name) {
    RCPtr<LNotificationCenter> center(new LNotificationCenter(name));
    if (center->GetPostingReceiver() && center->AttachDistributor(center) == 0) {
        // The queue's reference to the centre itself does not keep it alive.
        center->AddHeldReferences(1);
    }
    return center;
}

TSRESULT LNotificationCenter::OnLastExternalRelease() {
    DetachAllClients();
    Shutdown();
    AddHeldReferences(-1);
    // S_OK only when no held reference remains and the releasing reference is the last one, that
    // is, once the cycles are broken.
    return (GetHeldCount() == 0 && GetRefCount() == 1) ? S_OK : E_FAIL;
}

// --- the manager

namespace {

RCPtr<LNotificationCenterManager>& GetInstanceSlot() {
    // The queue lock is built first, so that it outlives the manager at exit.
    GetNotificationQueueLock();
    static RCPtr<LNotificationCenterManager> instance;
    return instance;
}

// Builds the slot, and the queue lock before it, during static initialisation instead of on first
// use.
[[maybe_unused]] const bool s_InstanceSlotReady = (GetInstanceSlot(), true);

}  // namespace

LNotificationCenterManager::~LNotificationCenterManager() = default;

const RCPtr<LNotificationCenterManager>& LNotificationCenterManager::GetInstance() {
    RCPtr<LNotificationCenterManager>& instance = GetInstanceSlot();
    if (!instance)
        instance = RCPtr<LNotificationCenterManager>(new LNotificationCenterManager());
    return instance;
}

void LNotificationCenterManager::ReleaseInstance() {
    RCPtr<LNotificationCenterManager> instance;
    // The slot is already null by the time the manager and its centres are destroyed, when the
    // local pointer goes out of scope.
    instance.Swap(GetInstanceSlot());
}

RCPtr<LNotificationCenter> LNotificationCenterManager::FindCenter(const wchar_t* name) const {
    if (!name)
        return RCPtr<LNotificationCenter>();
    for (uint32_t i = 0; i < m_Centers.GetCount(); ++i) {
        const RCPtr<LNotificationCenter>& center = *m_Centers.GetAtConst(i);
        // Pointer equality catches a name taken from a centre's own string. Otherwise the
        // characters are compared.
        if (center->GetName().GetData() == name || center->GetName().EqualsChars(name))
            return center;
    }
    return RCPtr<LNotificationCenter>();
}

RCPtr<LNotificationCenter> LNotificationCenterManager::GetCenter(const wchar_t* name) {
    if (!name || name[0] == 0)
        return RCPtr<LNotificationCenter>();
    RCPtr<LNotificationCenter> center = FindCenter(name);
    if (!center) {
        center = LNotificationCenter::Create(name);
        m_Centers.Append(center);
    }
    return center;
}

bool LNotificationCenterManager::ProcessAllQueues(bool withIdle) {
    bool remaining = false;
    for (uint32_t i = m_Centers.GetCount(); i-- > 0;) {
        // A centre's processing may shrink the array, so an index past the current end is skipped.
        // The centre is held by a counted pointer while it processes.
        if (i >= m_Centers.GetCount())
            continue;
        RCPtr<LNotificationCenter> center(*m_Centers.GetAt(i));
        remaining |= center->ProcessNotifications(withIdle);
    }
    return remaining;
}

}  // namespace TS
