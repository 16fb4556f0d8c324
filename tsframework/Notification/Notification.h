#pragma once
// The framework's message object: an interned name that says what happened and an
// optional counted payload with the details. With pooling on, notifications come
// from a process-wide LIFO pool and go back to it on their last release, so that the
// user-interface thread and the device library's thread make them without heap
// traffic. Create and the last release may run on any thread.
#include <atomic>
#include <cstdint>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"

namespace TS {

class LNotification : public virtual LRefCountedObject {
public:
    // A notification of the interned name holding the payload (which may be null);
    // null for a null or empty name. The only way notifications are made.
    static ConstRCPtr<LNotification> Create(const wchar_t* name, const ConstRCPtr<LRefCountedObject>& payload);

    // The last release gives the notification back to the pool while pooling is on.
    int32_t Release() const override;

    const wchar_t* GetName() const { return m_Name; }
    const ConstRCPtr<LRefCountedObject>& GetPayload() const { return m_Payload; }

    // Set while the notification waits in a queue; a queued notification cannot be
    // posted again.
    bool IsQueued() const { return m_Queued.load(); }

protected:
    ~LNotification() override;

private:
    friend class LNotificationQueue;

    LNotification(const wchar_t* name, const ConstRCPtr<LRefCountedObject>& payload);

    static void ReturnToPool(const LNotification* notification);
    // True when it was queued already.
    bool MarkQueued() const { return m_Queued.exchange(true); }
    void ClearQueued() const { m_Queued = false; }

    const wchar_t* m_Name;
    ConstRCPtr<LRefCountedObject> m_Payload;
    mutable std::atomic<bool> m_Queued;
    mutable bool m_Recycling;
};

// Off when the process starts; switching it off destroys every spare.
void SetNotificationPooling(bool on);

}  // namespace TS
