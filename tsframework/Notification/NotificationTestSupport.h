#pragma once
// Shared by the notification tests: a fixture whose teardown fails while any
// notification, receiver, distributor or queue is still alive (an unbroken cycle) or
// when a lock was used against its rules, and clients that record what they receive.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Notification/NotificationCenter.h"
#include "Notification/NotificationChecks.h"
#include "Notification/NotificationClient.h"
#include "Notification/NotificationDistributor.h"
#include "Notification/NotificationQueue.h"

namespace TS {

// A name as narrow text, for logs and messages.
inline std::string NarrowName(const wchar_t* name) {
    std::string text;
    for (; name && *name; ++name)
        text += static_cast<char>(*name);
    return text;
}

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override { TakeNotificationLockViolations(); }

    void TearDown() override {
        LNotificationCenterManager::ReleaseInstance();
        SetNotificationPooling(false);
        static const char* const kKinds[] = {"notification", "receiver", "distributor", "queue"};
        for (int kind = 0; kind < 4; ++kind) {
            EXPECT_EQ(GetLiveNotificationObjects(static_cast<NotificationObjectKind>(kind)), 0)
                << kKinds[kind] << " objects still alive";
        }
        const std::vector<std::string> violations = TakeNotificationLockViolations();
        if (!violations.empty())
            ADD_FAILURE() << violations.size() << " lock violations, the first: " << violations.front();
    }
};

// Records "<id>:<name>" for every notification it receives and runs an optional
// action then; returns m_Result. Actions capture plain pointers, never counted ones,
// so that they make no cycle of their own.
class LRecordingClient : public LNotificationClient {
public:
    using Action = std::function<void(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&)>;

    static RCPtr<LRecordingClient> Create(const std::string& id, std::vector<std::string>* log) {
        return RCPtr<LRecordingClient>(new LRecordingClient(id, log));
    }

    int Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) override {
        if (m_Log)
            m_Log->push_back(m_Id + ":" + NarrowName(notification->GetName()));
        if (m_Action)
            m_Action(sender, notification);
        return m_Result;
    }

    std::string m_Id;
    std::vector<std::string>* m_Log;
    Action m_Action;
    int m_Result = 0;

private:
    LRecordingClient(const std::string& id, std::vector<std::string>* log) : m_Id(id), m_Log(log) {}
};

// A distributor that detaches its clients when its last outside reference goes, as
// the classes built on distributors do.
class LDetachingDistributor : public LNotificationDistributor {
public:
    static RCPtr<LNotificationDistributor> Create() {
        return RCPtr<LNotificationDistributor>(new LDetachingDistributor());
    }

    TSRESULT OnLastExternalRelease() override {
        DetachAllClients();
        return LNotificationDistributor::OnLastExternalRelease();
    }
};

// A queue bound to a distributor that detaches, shut down when its last outside
// reference goes, as a root window's queue is.
class LTestQueue : public LNotificationQueue {
public:
    static RCPtr<LTestQueue> Create(const RCPtr<LNotificationDistributor>& distributor) {
        RCPtr<LTestQueue> queue(new LTestQueue());
        queue->AttachDistributor(distributor);
        return queue;
    }

    TSRESULT OnLastExternalRelease() override {
        Shutdown();
        return LNotificationQueue::OnLastExternalRelease();
    }
};

}  // namespace TS
