#include "Notification/NotificationQueue.h"

#include "Notification/NotificationChecks.h"
#include "Notification/NotificationLock.h"

namespace TS {

namespace {

[[maybe_unused]] const bool s_QueueLockReady = (GetNotificationQueueLock(), true);

}  // namespace

// --- the posting receiver

LNotificationQueue::LPostingReceiver::LPostingReceiver(LNotificationQueue* queue) : m_Queue(queue) {}

int LNotificationQueue::LPostingReceiver::Receive(const RCPtr<LNotificationDistributor>&,
                                                  const ConstRCPtr<LNotification>& notification) {
    if (!m_Queue || !notification)
        return 0;
    // A fresh notification: the received one may be queued elsewhere or still being delivered.
    m_Queue->Post(LNotification::Create(notification->GetName(), notification->GetPayload()));
    return 0;
}

int LNotificationQueue::LPostingReceiver::Unregister(const RCPtr<LNotificationDistributor>&, const wchar_t*) {
    return E_FAIL;
}

// --- the queue

LNotificationQueue::LNotificationQueue()
    : m_Processing(false), m_Ring(&GetNotificationQueueLock()), m_PostingReceiver(new LPostingReceiver(this)) {
    // The posting receiver's reference back to this queue does not keep it alive.
    AddHeldReferences(1);
    m_IdleNotification = LNotification::Create(L"NID_IDLE", ConstRCPtr<LRefCountedObject>());
    CountNotificationObject(NotificationObjectKind::Queue, 1);
}

LNotificationQueue::~LNotificationQueue() {
    DropQueued();
    CountNotificationObject(NotificationObjectKind::Queue, -1);
}

RCPtr<LNotificationDistributor> LNotificationQueue::GetDistributor() const {
    NotificationLockGuard hold(GetNotificationQueueLock());
    return m_Distributor;
}

int LNotificationQueue::Post(const ConstRCPtr<LNotification>& notification) {
    if (!notification)
        return E_INVALIDARG;
    if (notification->MarkQueued())
        return E_INVALIDARG;  // queued already
    RCPtr<LNotificationDistributor> distributor = GetDistributor();
    if (!distributor) {
        notification->ClearQueued();
        return E_FAIL;
    }
    // Pending slots are written outside the queue lock, under the distributor's own.
    distributor->SetLatestPending(notification);
    {
        NotificationLockGuard hold(GetNotificationQueueLock());
        // Shut down meanwhile: nothing may enter a ring that will not be drained.
        if (m_Distributor.Get() == distributor.Get()) {
            m_Ring.Enqueue(notification);
            return 0;
        }
    }
    notification->ClearQueued();
    return E_FAIL;
}

int LNotificationQueue::PostByName(const wchar_t* name, const ConstRCPtr<LRefCountedObject>& payload) {
    return Post(LNotification::Create(name, payload));
}

bool LNotificationQueue::ProcessNotifications(bool withIdle) {
    RCPtr<LNotificationQueue> self(this);
    if (!m_Processing) {
        struct Processing {
            bool& m_Flag;
            ~Processing() { m_Flag = false; }
        } processing{m_Processing};
        m_Processing = true;
        // A handler that shuts this queue down also empties it, ending the pass.
        RCPtr<LNotificationDistributor> distributor = GetDistributor();
        // Only what was queued when the pass started: later posts wait for the next.
        for (uint32_t n = m_Ring.GetCount(); n > 0; --n) {
            ConstRCPtr<LNotification> notification = m_Ring.TryDequeue();
            if (!notification)
                break;  // a handler discarded this queue or shut it down
            struct Unqueue {
                const LNotification* m_Notification;
                ~Unqueue() { m_Notification->ClearQueued(); }
            } unqueue{notification.Get()};
            if (distributor)
                distributor->Distribute(notification);
        }
    }
    if (withIdle) {
        RCPtr<LNotificationDistributor> distributor = GetDistributor();
        if (distributor)
            distributor->Distribute(m_IdleNotification);
    }
    return m_Ring.GetCount() > 0;
}

void LNotificationQueue::DropQueued() {
    for (uint32_t n = m_Ring.GetCount(); n > 0; --n) {
        ConstRCPtr<LNotification> notification = m_Ring.TryDequeue();
        if (!notification)
            break;
        notification->ClearQueued();
    }
}

bool LNotificationQueue::DiscardAll() {
    DropQueued();
    return m_Ring.GetCount() > 0;
}

int LNotificationQueue::AttachDistributor(const RCPtr<LNotificationDistributor>& distributor) {
    if (!m_PostingReceiver)
        return E_FAIL;
    NotificationLockGuard hold(GetNotificationQueueLock());
    if (m_Distributor)
        return E_FAIL;
    m_Distributor = distributor;
    return 0;
}

void LNotificationQueue::Shutdown() {
    if (!m_PostingReceiver)
        return;
    // Detached first, so that no post from another thread enters the ring after the discard.
    RCPtr<LNotificationDistributor> distributor;
    {
        NotificationLockGuard hold(GetNotificationQueueLock());
        distributor.Swap(m_Distributor);
    }
    DropQueued();
    distributor = RCPtr<LNotificationDistributor>();
    RCPtr<LPostingReceiver> receiver;
    receiver.Swap(m_PostingReceiver);
    RCPtr<LNotificationQueue> back;
    back.Swap(receiver->m_Queue);
    back = RCPtr<LNotificationQueue>();
    receiver = RCPtr<LPostingReceiver>();
    AddHeldReferences(-1);
}

}  // namespace TS
