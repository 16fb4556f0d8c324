#pragma once
// The engine's tests' listener on the application centre.
#include <utility>
#include <vector>

#include "Engine/RootModuleEngine.h"
#include "Notification/NotificationTestSupport.h"
#include "Variant/Variant.h"

namespace TS {

// The application centre's listener for changes, as the main control is: the changes
// it received, as (offset, value).
struct ChangeListener {
    explicit ChangeListener(const RCPtr<LNotificationCenter>& center)
        : m_Client(LRecordingClient::Create("ui", nullptr)) {
        m_Client->m_Action = [this](const RCPtr<LNotificationDistributor>&,
                                    const ConstRCPtr<LNotification>& notification) {
            const ConstRCPtr<LParamChange> change(notification->GetPayload());
            if (change)
                m_Changes.emplace_back(change->GetKey(), change->GetValue());
        };
        m_Client->RegisterNotification(center, NID_PARAM_MODULE_STATE_CHANGE, 0);
    }
    ~ChangeListener() { m_Client->UnregisterAllNotifications(); }

    RCPtr<LRecordingClient> m_Client;
    std::vector<std::pair<unsigned, Variant>> m_Changes;
};

}  // namespace TS
