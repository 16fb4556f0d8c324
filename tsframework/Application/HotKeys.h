#pragma once
// Global hot keys: a key bound to a command is turned into a notification of the
// command's name and handed to a receiver.
//
// Least form: the manager keeps its receiver and knows no key yet.
#include <cstdint>

#include "Application/KeyCode.h"
#include "Notification/NotificationReceiver.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"

namespace TS {

class LGlobalHotKeyManager : public virtual LRefCountedObject {
public:
    explicit LGlobalHotKeyManager(const ConstRCPtr<LNotificationReceiver>& receiver);

    // 0 when the key was bound and its command sent, 1 when it is not bound.
    int32_t HandleKey(const KeyCode& key);

    const ConstRCPtr<LNotificationReceiver>& GetReceiver() const { return m_Receiver; }

protected:
    ~LGlobalHotKeyManager() override;

private:
    ConstRCPtr<LNotificationReceiver> m_Receiver;
};

}  // namespace TS
