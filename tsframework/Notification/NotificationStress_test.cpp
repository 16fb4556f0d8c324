// Posts from other threads while the user-interface thread registers and drains.
// SELKIE_NOTIFICATION_STRESS sets the number of posts per thread (CI runs the default).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Notification/NotificationCenter.h"
#include "Notification/NotificationTestSupport.h"

namespace TS {

namespace {

// One post's identity: which thread, and its number in that thread's sequence.
class LStressPayload : public virtual LRefCountedObject {
public:
    // Holds the poster's index and its 0-based sequence number, which LOrderClient reads back to
    // check order.
    LStressPayload(int poster, int number) : m_Poster(poster), m_Number(number) {}
    int m_Poster;
    int m_Number;
};

// Checks that every poster's notifications arrive once each, in order.
class LOrderClient : public LNotificationClient {
public:
    // Holds one expected next number per poster, each starting at 0.
    explicit LOrderClient(int posters) : m_Next(posters, 0) {}

    int Receive(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) override {
        ConstRCPtr<LStressPayload> payload(notification->GetPayload());
        // A notification without this payload counts as an error and leaves every expectation
        // unchanged.
        if (!payload) {
            ++m_Errors;
            return 0;
        }
        // Keeps the text of the first mismatch only, for the failure message.
        if (payload->m_Number != m_Next[payload->m_Poster] && m_FirstError.empty()) {
            m_FirstError = "poster " + std::to_string(payload->m_Poster) + ": got " +
                           std::to_string(payload->m_Number) + ", expected " +
                           std::to_string(m_Next[payload->m_Poster]);
        }
        if (payload->m_Number != m_Next[payload->m_Poster])
            ++m_Errors;
        // Resynchronises on the number received, so one gap or repeat counts as one error instead
        // of failing every later check; for example, expecting 5 and getting 7 sets the next
        // expectation to 8.
        m_Next[payload->m_Poster] = payload->m_Number + 1;
        ++m_Received;
        return 1;
    }

    std::vector<int> m_Next;
    int m_Received = 0;
    int m_Errors = 0;
    std::string m_FirstError;
};

// An unset, non-numeric, zero or negative value gives 3000.
int PostsPerThread() {
    const char* size = std::getenv("SELKIE_NOTIFICATION_STRESS");
    const int posts = size ? std::atoi(size) : 0;
    return posts > 0 ? posts : 3000;
}

using NotificationStressTest = NotificationTest;

TEST_F(NotificationStressTest, PostsFromOtherThreadsArriveOnceAndInOrder) {
    constexpr int kPosters = 3;
    const int posts = PostsPerThread();
    SetNotificationPooling(true);
    RCPtr<LNotificationCenter> center = LNotificationCenterManager::GetInstance()->GetCenter(L"application");
    RCPtr<LOrderClient> receiver(new LOrderClient(kPosters));
    receiver->RegisterNotification(center, L"NID_PARAM_MODULE_STATE_CHANGE", 0);

    std::atomic<int> running(kPosters);
    std::atomic<int> refused(0);
    std::vector<std::thread> posters;
    LNotificationCenter* target = center.Get();
    for (int poster = 0; poster < kPosters; ++poster) {
        // Captures poster, posts and target by value; only the two atomics are shared with this
        // thread.
        posters.emplace_back([=, &running, &refused] {
            for (int number = 0; number < posts; ++number) {
                ConstRCPtr<LRefCountedObject> payload(new LStressPayload(poster, number));
                if (target->PostByName(L"NID_PARAM_MODULE_STATE_CHANGE", payload) != 0)
                    ++refused;
                // Yields on every eighth post so the posters and the draining thread interleave.
                if (number % 8 == 0)
                    std::this_thread::yield();
            }
            --running;
        });
    }

    // The user-interface thread: fresh names and registrations grow the centre's pool
    // array and the name table while the posters look them up.
    std::vector<RCPtr<LRecordingClient>> clients;
    std::vector<std::string> log;
    int round = 0;
    bool remaining = true;
    // Loops while any poster runs or the last pass left notifications queued, so nothing posted
    // before the last poster finished is left behind.
    while (running.load() > 0 || remaining) {
        // Names cycle through 400 values, so later rounds reuse names already in the table while
        // registrations keep changing; odd rounds register latest-only.
        const std::wstring name = L"NID_STRESS_" + std::to_wstring(round % 400);
        RCPtr<LRecordingClient> client = LRecordingClient::Create("s", nullptr);
        client->RegisterNotification(center, name.c_str(), round % 2 ? kNotifyLatestOnly : 0);
        clients.push_back(client);
        center->PostByName(name.c_str(), ConstRCPtr<LRefCountedObject>());
        // Keeps at most 50 clients by unregistering the oldest, so registrations are removed as
        // well as added while the posts run.
        if (clients.size() > 50) {
            clients.front()->UnregisterAllNotifications();
            clients.erase(clients.begin());
        }
        remaining = LNotificationCenterManager::GetInstance()->ProcessAllQueues(true);
        ++round;
    }
    for (std::thread& poster : posters)
        poster.join();
    // Drains until no pass leaves anything queued, now that the posters have joined.
    while (LNotificationCenterManager::GetInstance()->ProcessAllQueues(true)) {
    }

    EXPECT_EQ(refused.load(), 0);
    // Each post must arrive exactly once: 3 times posts, which is 9000 at the default.
    EXPECT_EQ(receiver->m_Received, kPosters * posts);
    EXPECT_EQ(receiver->m_Errors, 0) << receiver->m_FirstError;
    // A next expected number equal to posts means the poster's last number, posts - 1, arrived.
    for (int next : receiver->m_Next)
        EXPECT_EQ(next, posts);
    EXPECT_GT(round, 0);
    // Releasing the clients and the centre here lets the base teardown find nothing alive.
    clients.clear();
    center = RCPtr<LNotificationCenter>();
    // Teardown releases the manager, switches pooling off and finds nothing alive.
}

}  // namespace

}  // namespace TS
