#pragma once
// Deferred delivery: a notification posted into a queue waits in its ring until the
// user-interface thread's idle processing drains the queue through the distributor
// bound to it. Posting is the one way into the notification system from another
// thread; everything else here runs on the user-interface thread.
#include <cstdint>

#include "Notification/Notification.h"
#include "Notification/NotificationDistributor.h"
#include "Notification/NotificationReceiver.h"
#include "Notification/RCPtrQueue.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"

namespace TS {

class LNotificationQueue : public virtual LRefCountedObject {
public:
    // Hands what it receives to its queue as a fresh notification, for delivery at
    // the next drain. Does nothing once the queue has shut down.
    class LPostingReceiver : public LNotificationReceiver {
    public:
        explicit LPostingReceiver(LNotificationQueue* queue);
        int Receive(const RCPtr<LNotificationDistributor>& sender,
                    const ConstRCPtr<LNotification>& notification) override;
        // Posting receivers cannot be unregistered this way: E_FAIL.
        int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;

    private:
        friend class LNotificationQueue;
        RCPtr<LNotificationQueue> m_Queue;  // null after the queue's Shutdown
    };

    LNotificationQueue();
    ~LNotificationQueue() override;

    // 0 when queued; E_INVALIDARG for a null notification or one queued already;
    // E_FAIL when no distributor is attached. Any thread.
    int Post(const ConstRCPtr<LNotification>& notification);
    // Creates the notification and posts it. Any thread.
    int PostByName(const wchar_t* name, const ConstRCPtr<LRefCountedObject>& payload);
    // Delivers the notifications queued when the pass starts, then, when asked, the
    // idle notification ("NID_IDLE"). A pass re-entered from a handler delivers only
    // the idle notification. True when notifications remain queued.
    bool ProcessNotifications(bool withIdle);
    // Drops the queued notifications undelivered; true when some remain (posted
    // meanwhile from another thread).
    bool DiscardAll();
    // 0; E_FAIL when a distributor is attached already or the queue has shut down.
    // A null distributor attaches nothing.
    int AttachDistributor(const RCPtr<LNotificationDistributor>& distributor);
    RCPtr<LPostingReceiver> GetPostingReceiver() const { return m_PostingReceiver; }
    // Ends the queue's service and breaks its reference cycles; owners call it once,
    // from their OnLastExternalRelease. A second call does nothing.
    void Shutdown();

    uint32_t GetCount() const { return m_Ring.GetCount(); }
    uint32_t GetSlotCount() const { return m_Ring.GetSlotCount(); }

private:
    RCPtr<LNotificationDistributor> GetDistributor() const;
    // Takes the queued notifications out; the count taken when it starts.
    void DropQueued();

    bool m_Processing;
    RCPtrQueue<LNotification, 256> m_Ring;
    // Guarded by the queue lock: posts on other threads read it.
    RCPtr<LNotificationDistributor> m_Distributor;
    RCPtr<LPostingReceiver> m_PostingReceiver;
    ConstRCPtr<LNotification> m_IdleNotification;
};

}  // namespace TS
