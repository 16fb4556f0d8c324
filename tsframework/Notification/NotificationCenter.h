#pragma once
// Named distributors with their own queue bound to themselves, and the process-wide
// manager that owns them, finds or creates them by name and drains their queues at
// idle time. The "application" centre carries the exit request and the parameter
// engine's changes, which the device library's thread posts into it.
#include "Notification/NotificationDistributor.h"
#include "Notification/NotificationQueue.h"
#include "ObjectBase/RCPtr.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LNotificationCenter : public LNotificationDistributor, public LNotificationQueue {
public:
    // Called by the manager only: the centre attaches itself as its queue's distributor.
    static RCPtr<LNotificationCenter> Create(const wchar_t* name);

    const StringT<wchar_t, char>& GetName() const { return m_Name; }

    // Detaches every client and shuts the queue down, which breaks the centre's
    // cycles: it is destroyed by the release that called this.
    TSRESULT OnLastExternalRelease() override;

protected:
    ~LNotificationCenter() override;

private:
    explicit LNotificationCenter(const wchar_t* name);

    StringT<wchar_t, char> m_Name;
};

class LNotificationCenterManager : public virtual LRefCountedObject {
public:
    // The process-wide manager, created on first use on the user-interface thread.
    // The device library's thread only reads it, while it exists.
    static const RCPtr<LNotificationCenterManager>& GetInstance();
    // Releases the process-wide manager, and with it every centre (the framework
    // application's destruction).
    static void ReleaseInstance();

    // The centre of that name (compared exactly), the first created first; null when none.
    RCPtr<LNotificationCenter> FindCenter(const wchar_t* name) const;
    // The centre of that name, created when there is none; null for an empty name.
    RCPtr<LNotificationCenter> GetCenter(const wchar_t* name);
    // Drains every centre's queue, the last created first; true when any still holds
    // notifications.
    bool ProcessAllQueues(bool withIdle);

    uint32_t GetCenterCount() const { return m_Centers.GetCount(); }

protected:
    ~LNotificationCenterManager() override;

private:
    LNotificationCenterManager() = default;

    RCPtrArray<LNotificationCenter> m_Centers;
};

}  // namespace TS
