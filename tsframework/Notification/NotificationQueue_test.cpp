/*
 * Tests the queue through a fixture whose queue shuts itself down, and whose distributor detaches
 * its clients, when their last outside reference goes. Recording clients run actions that call
 * back into the queue from inside a delivery. The tests cover post results, ring growth and order,
 * latest-only delivery through the distributor's pending slot, drains that are re-entered or cut
 * short, shutdown and the posting receiver. They also cover the centre manager's lookup, drain
 * order and release. Each test ends in the base fixture's teardown, which fails while any
 * notification object is alive, so each test also checks that the cycles it builds are broken.
 */
#include "Notification/NotificationQueue.h"

#include <gtest/gtest.h>

#include "Notification/NotificationCenter.h"
#include "Notification/NotificationName.h"
#include "Notification/NotificationTestSupport.h"
#include "ObjectBase/Holder.h"
#include "ObjectBase/TestSupport.h"

namespace TS {

namespace {

// Wraps the number in an LHolder<int> payload so a handler can tell notifications of one name
// apart; tests post -1 where the number does not matter.
ConstRCPtr<LNotification> Numbered(const wchar_t* name, int number) {
    RCPtr<LHolder<int>> payload = LHolder<int>::Create();
    payload->Value() = number;
    return LNotification::Create(name, payload);
}

// Reads back what Numbered stored; gives -1 when the converted payload pointer is null, as for a
// notification created with no payload.
int NumberOf(const ConstRCPtr<LNotification>& notification) {
    ConstRCPtr<LHolder<int>> payload(notification->GetPayload());
    return payload ? payload->Value() : -1;
}

// A queue bound to a distributor, with one recording client registered for "NID_X".
struct NotificationQueueTest : NotificationTest {
    // Creates the distributor before the queue so the queue attaches to it at creation, then
    // registers client A with flags 0 for NID_X, the name most tests post.
    void SetUp() override {
        NotificationTest::SetUp();
        m_Distributor = LDetachingDistributor::Create();
        m_Queue = LTestQueue::Create(m_Distributor);
        m_Client = Add("A", L"NID_X", 0);
    }

    void TearDown() override {
        // Actions capture the fixture or a test's locals, so each is cleared before the releases
        // below.
        for (RCPtr<LRecordingClient>& client : m_Clients)
            client->m_Action = nullptr;
        m_Clients.clear();
        m_Client = RCPtr<LRecordingClient>();
        // Releasing the queue's last outside reference runs Shutdown through LTestQueue, and
        // releasing the distributor's detaches every client, so the base teardown can find nothing
        // alive.
        m_Queue = RCPtr<LTestQueue>();
        m_Distributor = RCPtr<LNotificationDistributor>();
        NotificationTest::TearDown();
    }

    // Registers a client that logs into m_Log, and keeps it in m_Clients until teardown.
    RCPtr<LRecordingClient> Add(const char* id, const wchar_t* name, uint32_t flags) {
        RCPtr<LRecordingClient> client = LRecordingClient::Create(id, &m_Log);
        client->RegisterNotification(m_Distributor, name, flags);
        m_Clients.push_back(client);
        return client;
    }

    std::vector<std::string> m_Log;
    std::vector<int> m_Numbers;
    RCPtr<LNotificationDistributor> m_Distributor;
    RCPtr<LTestQueue> m_Queue;
    RCPtr<LRecordingClient> m_Client;
    std::vector<RCPtr<LRecordingClient>> m_Clients;
};

// Runs the same checks with notification pooling off and then on.
TEST_F(NotificationQueueTest, AFullRingGrowsAndKeepsThePostingOrder) {
    for (bool pooling : {false, true}) {
        SetNotificationPooling(pooling);
        m_Numbers.clear();
        m_Client->m_Action = [this](const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& n) {
            m_Numbers.push_back(NumberOf(n));
        };
        // Drain part of the ring first, so that growing happens with the read index inside it.
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(m_Queue->Post(Numbered(L"NID_X", -1)), 0);
        m_Queue->ProcessNotifications(false);
        // Only the 300 numbered posts below are checked, so the 100 delivered here are forgotten.
        m_Numbers.clear();
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(m_Queue->Post(Numbered(L"NID_X", i)), 0);
        EXPECT_EQ(m_Queue->GetCount(), 300u);
        // 300 queued notifications take 301 slots: the ring began at 256 slots and gained one for
        // each post that found it full.
        EXPECT_EQ(m_Queue->GetSlotCount(), 301u) << "one slot more for each post into a full ring";
        // False: no handler posts, so the pass empties the ring.
        EXPECT_FALSE(m_Queue->ProcessNotifications(false));
        ASSERT_EQ(m_Numbers.size(), 300u);
        // The numbers must arrive 0 to 299 in posting order, across both the wrap and the growth.
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(m_Numbers[i], i);
    }
}

TEST_F(NotificationQueueTest, PostResults) {
    ConstRCPtr<LNotification> notification = Numbered(L"NID_X", 1);
    // A null notification is refused before any queued mark is set.
    EXPECT_EQ(m_Queue->Post(ConstRCPtr<LNotification>()), E_INVALIDARG);
    EXPECT_EQ(m_Queue->Post(notification), 0);
    EXPECT_TRUE(notification->IsQueued());
    // The first Post marked it queued, and the mark lasts until the drain clears it, so posting
    // the same object again is refused.
    EXPECT_EQ(m_Queue->Post(notification), E_INVALIDARG) << "queued already";
    // An empty name is refused with the same E_INVALIDARG as a null notification.
    EXPECT_EQ(m_Queue->PostByName(L"", ConstRCPtr<LRefCountedObject>()), E_INVALIDARG);
    EXPECT_EQ(m_Queue->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>()), 0);
    m_Queue->ProcessNotifications(false);
    // The drain's per-notification guard cleared the queued mark, so the object could be posted
    // again.
    EXPECT_FALSE(notification->IsQueued());
    EXPECT_EQ(m_Log, (std::vector<std::string>{"A:NID_X", "A:NID_X"}));

    RCPtr<LNotificationQueue> unbound = LTestQueue::Create(RCPtr<LNotificationDistributor>());
    // This queue was created with a null distributor and so has none attached; Post clears the
    // mark it set and returns E_FAIL.
    EXPECT_EQ(unbound->Post(notification), E_FAIL) << "no distributor";
    EXPECT_FALSE(notification->IsQueued());
    // 1 means only this test holds it: the failed post left no reference in the ring or in a
    // pending slot.
    EXPECT_EQ(notification->GetRefCount(), 1) << "not kept";
}

TEST_F(NotificationQueueTest, ALatestOnlyClientGetsOnlyTheLastOfItsName) {
    // Registered after A, with kNotifyLatestOnly, so both clients take NID_X.
    RCPtr<LRecordingClient> latest = Add("L", L"NID_X", kNotifyLatestOnly);
    latest->m_Action = [this](const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& n) {
        m_Numbers.push_back(NumberOf(n));
    };
    m_Client->m_Action = [this](const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& n) {
        m_Numbers.push_back(100 + NumberOf(n));
    };
    for (int i = 1; i <= 3; ++i)
        m_Queue->Post(Numbered(L"NID_X", i));
    m_Queue->ProcessNotifications(false);
    // A receives 1, 2 and 3 as 101, 102 and 103; L receives only number 3, once, and the expected
    // order puts it ahead of A's 103.
    EXPECT_EQ(m_Numbers, (std::vector<int>{101, 102, 3, 103}));
}

TEST_F(NotificationQueueTest, APostDuringADrainWaitsForTheNextPass) {
    LNotificationQueue* queue = m_Queue.Get();
    int posts = 0;
    m_Client->m_Action = [&](const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
        // Posts only from inside the first delivery; later deliveries post nothing, so the test
        // ends.
        if (posts++ == 0)
            queue->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>());
    };
    m_Queue->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>());
    // The pass took its count, 1, when it started, so the post made in the handler stays queued
    // and the result is true.
    EXPECT_TRUE(m_Queue->ProcessNotifications(false));
    EXPECT_EQ(m_Log.size(), 1u);
    // The second pass delivers it, the handler posts nothing more, and the ring is left empty.
    EXPECT_FALSE(m_Queue->ProcessNotifications(false));
    EXPECT_EQ(m_Log.size(), 2u);
}

TEST_F(NotificationQueueTest, TheIdleNotificationFollowsTheDrainAlsoWhenReEntered) {
    Add("I", L"NID_IDLE", 0);
    LNotificationQueue* queue = m_Queue.Get();
    m_Client->m_Action = [queue](const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
        queue->ProcessNotifications(true);  // skipped but for the idle notification
    };
    m_Queue->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>());
    m_Queue->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>());
    EXPECT_FALSE(m_Queue->ProcessNotifications(true));
    // Trace: each of A's two deliveries is followed by the inner call's NID_IDLE, then the outer
    // pass adds its own, five entries in all.
    EXPECT_EQ(m_Log, (std::vector<std::string>{"A:NID_X", "I:NID_IDLE", "A:NID_X", "I:NID_IDLE", "I:NID_IDLE"}));
    m_Log.clear();
    m_Queue->ProcessNotifications(false);
    // The outer pass consumed both posts, so a later pass without idle delivers nothing.
    EXPECT_TRUE(m_Log.empty());
}

TEST_F(NotificationQueueTest, ShutdownDropsTheQueuedAndRefusesLaterPosts) {
    bool dead = false;
    // Sets the flag when destroyed, so the test can see that the undelivered notification's
    // payload was released.
    struct LProbe : LRefCountedObject {
        explicit LProbe(bool* dead) : m_Dead(dead) {}
        ~LProbe() override { *m_Dead = true; }
        bool* m_Dead;
    };
    // No latest-only client is registered here; the check below expects that after Shutdown
    // nothing holds this notification or its payload.
    m_Queue->Post(LNotification::Create(L"NID_X", ConstRCPtr<LRefCountedObject>(new LProbe(&dead))));
    // Taken before Shutdown, which clears the queue's own reference to the receiver.
    RCPtr<LNotificationQueue::LPostingReceiver> receiver = m_Queue->GetPostingReceiver();
    m_Queue->Shutdown();
    EXPECT_TRUE(dead) << "released undelivered";
    EXPECT_TRUE(m_Queue->GetPostingReceiver().IsNull());
    // Shutdown detached the distributor, so posting finds none and returns E_FAIL; attaching fails
    // too, because the posting receiver is gone.
    EXPECT_EQ(m_Queue->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>()), E_FAIL);
    EXPECT_EQ(m_Queue->AttachDistributor(m_Distributor), E_FAIL);
    // Returns 0 but posts nothing, since Shutdown cleared the receiver's reference to its queue.
    EXPECT_EQ(receiver->Receive(RCPtr<LNotificationDistributor>(), Numbered(L"NID_X", 1)), 0);
    EXPECT_EQ(m_Queue->GetCount(), 0u) << "the posting receiver lost its queue";
    // Shutdown lowered the held count once; a second call returns at its posting-receiver check
    // and leaves the count as it is.
    const int32_t held = m_Queue->GetHeldCount();
    m_Queue->Shutdown();
    EXPECT_EQ(m_Queue->GetHeldCount(), held) << "a second call does nothing";
    // With no distributor, the pass delivers neither queued notifications nor the idle one.
    EXPECT_FALSE(m_Queue->ProcessNotifications(true));
    EXPECT_TRUE(m_Log.empty());
}

TEST_F(NotificationQueueTest, TheDrainEndsQuietlyWhenAHandlerEmptiesItsQueue) {
    LTestQueue* queue = m_Queue.Get();
    // Shutdown must come last: afterwards the queue refuses posts, so a case run after it would
    // have nothing to deliver.
    const struct {
        const char* what;
        void (*act)(LTestQueue*);
    } cases[] = {
        {"discard", [](LTestQueue* q) { q->DiscardAll(); }},
        {"shutdown", [](LTestQueue* q) { q->Shutdown(); }},
    };
    for (const auto& c : cases) {
        m_Log.clear();
        m_Client->m_Action = [&](const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
            // The first delivery empties the ring, so the drain's next TryDequeue returns null and
            // the loop stops.
            c.act(queue);
        };
        for (int i = 0; i < 3; ++i)
            m_Queue->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>());
        // One entry is logged, and the other two posts are removed undelivered. After shutdown no
        // idle goes out, since the distributor is detached; after the discard one does, but no
        // client here takes NID_IDLE.
        EXPECT_FALSE(m_Queue->ProcessNotifications(true)) << c.what;
        EXPECT_EQ(m_Log.size(), 1u) << c.what;
    }
}

TEST_F(NotificationQueueTest, ADiscardedNotificationStaysPendingUntilReplaced) {
    RCPtr<LRecordingClient> latest = Add("L", L"NID_X", kNotifyLatestOnly);
    ConstRCPtr<LNotification> discarded = Numbered(L"NID_X", 1);
    m_Queue->Post(discarded);
    // False: the one queued notification is dropped, and no other thread posts.
    EXPECT_FALSE(m_Queue->DiscardAll());
    EXPECT_FALSE(discarded->IsQueued());
    // The discard dropped the ring's reference, but not the one the distributor's pending slot
    // took during Post.
    EXPECT_EQ(discarded->GetRefCount(), 2) << "ours and the pending slot's";
    m_Queue->Post(Numbered(L"NID_X", 2));
    // Posting a newer NID_X replaced the pending slot, which released its reference to the
    // discarded notification.
    EXPECT_EQ(discarded->GetRefCount(), 1);
    m_Queue->ProcessNotifications(false);
    // Only the second post is delivered: L receives it first, then A.
    EXPECT_EQ(m_Log, (std::vector<std::string>{"L:NID_X", "A:NID_X"}));
}

TEST_F(NotificationQueueTest, ThePostingReceiverPostsAFreshNotification) {
    RCPtr<LNotificationQueue::LPostingReceiver> receiver = m_Queue->GetPostingReceiver();
    ConstRCPtr<LNotification> original = Numbered(L"NID_X", 7);
    m_Queue->Post(original);
    // The original is still queued, so posting it again would fail; the receiver instead posts a
    // new notification with the same name and payload, and both end up queued.
    EXPECT_EQ(receiver->Receive(RCPtr<LNotificationDistributor>(), original), 0);
    EXPECT_EQ(m_Queue->GetCount(), 2u) << "the queued original could not be posted again; a copy was";
    // Unregister on a posting receiver returns E_FAIL for any distributor or name.
    EXPECT_EQ(receiver->Unregister(m_Distributor, L"NID_X"), E_FAIL);
    m_Client->m_Action = [this](const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& n) {
        m_Numbers.push_back(NumberOf(n));
    };
    m_Queue->ProcessNotifications(false);
    // The original and the copy share one payload, so both read 7.
    EXPECT_EQ(m_Numbers, (std::vector<int>{7, 7}));
}

TEST_F(NotificationQueueTest, AttachingTakesOneDistributor) {
    // The fixture's queue already has a distributor, so a second attach fails.
    EXPECT_EQ(m_Queue->AttachDistributor(m_Distributor), E_FAIL);
    RCPtr<LTestQueue> queue = LTestQueue::Create(RCPtr<LNotificationDistributor>());
    // Attaching null returns 0 but leaves the slot empty, so the later attach still succeeds.
    EXPECT_EQ(queue->AttachDistributor(RCPtr<LNotificationDistributor>()), 0);
    EXPECT_EQ(queue->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>()), E_FAIL) << "null attached nothing";
    EXPECT_EQ(queue->AttachDistributor(m_Distributor), 0);
    EXPECT_EQ(queue->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>()), 0);
}

TEST(NotificationRingTest, DequeueOnAnEmptyRingThrows) {
    RCPtrQueue<LNotification, 256> ring(&GetNotificationQueueLock());
    // Dequeue, unlike the TryDequeue the queue uses, throws on an empty ring; the test matches the
    // full error text.
    EXPECT_EQ(ThrownText([&] { ring.Dequeue(); }),
              "Runtime Error : TS::RCPtrQueue<class TS::LNotification,256>::Dequeue : utilities\\Storage/RCPtrQueue : "
              "Line 106");
}

using NotificationCenterTest = NotificationTest;

TEST_F(NotificationCenterTest, CentresAreFoundByNameAndCreatedOnce) {
    const RCPtr<LNotificationCenterManager>& manager = LNotificationCenterManager::GetInstance();
    RCPtr<LNotificationCenter> application = manager->GetCenter(L"application");
    ASSERT_FALSE(application.IsNull());
    // A second GetCenter with the same name returns the same centre rather than creating another.
    EXPECT_EQ(manager->GetCenter(L"application").Get(), application.Get());
    EXPECT_EQ(manager->FindCenter(application->GetName().GetData()).Get(), application.Get());
    // Lookup is case-sensitive: a name that differs only in case finds nothing.
    EXPECT_TRUE(manager->FindCenter(L"Application").IsNull()) << "names are exact";
    EXPECT_TRUE(manager->GetCenter(L"").IsNull());
    EXPECT_TRUE(manager->GetCenter(nullptr).IsNull());
    // Only one centre exists, so the empty and null names created none.
    EXPECT_EQ(manager->GetCenterCount(), 1u);
    EXPECT_EQ(application->PostByName(L"NID_APP_EXIT_REQ", ConstRCPtr<LRefCountedObject>()), 0)
        << "a centre delivers through itself";
}

TEST_F(NotificationCenterTest, AllQueuesDrainTheLastCreatedFirst) {
    const RCPtr<LNotificationCenterManager>& manager = LNotificationCenterManager::GetInstance();
    std::vector<std::string> log;
    std::vector<RCPtr<LRecordingClient>> clients;
    for (const wchar_t* name : {L"first", L"second"}) {
        RCPtr<LNotificationCenter> center = manager->GetCenter(name);
        RCPtr<LRecordingClient> client = LRecordingClient::Create(NarrowName(name), &log);
        client->RegisterNotification(center, L"NID_X", 0);
        client->RegisterNotification(center, L"NID_IDLE", 0);
        clients.push_back(client);
        center->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>());
    }
    // False, since no handler posts. The expected log shows the later-created centre drained
    // first, with each centre's idle notification right after its own queued ones.
    EXPECT_FALSE(manager->ProcessAllQueues(true));
    EXPECT_EQ(log, (std::vector<std::string>{"second:NID_X", "second:NID_IDLE", "first:NID_X", "first:NID_IDLE"}));
}

TEST_F(NotificationCenterTest, ReleasingTheManagerDestroysItsCentres) {
    SetNotificationPooling(true);
    std::vector<std::string> log;
    RCPtr<LRecordingClient> client = LRecordingClient::Create("a", &log);
    {
        RCPtr<LNotificationCenter> center = LNotificationCenterManager::GetInstance()->GetCenter(L"application");
        client->RegisterNotification(center, L"NID_X", 0);
        client->RegisterNotification(center, L"NID_Y", kNotifyLatestOnly);
        center->PostByName(L"NID_X", ConstRCPtr<LRefCountedObject>());
        center->PostByName(L"NID_Y", ConstRCPtr<LRefCountedObject>());
    }
    // The manager is released with two notifications still queued and the client still registered.
    // The checks expect the queues and distributors gone, the client's registrations removed and
    // nothing delivered.
    LNotificationCenterManager::ReleaseInstance();
    EXPECT_EQ(GetLiveNotificationObjects(NotificationObjectKind::Queue), 0);
    EXPECT_EQ(GetLiveNotificationObjects(NotificationObjectKind::Distributor), 0);
    EXPECT_EQ(client->GetRegistrationCount(), 0);
    // No held references remain on the client, so no centre keeps it.
    EXPECT_EQ(client->GetHeldCount(), 0);
    EXPECT_TRUE(log.empty()) << "queued notifications are dropped";
}

}  // namespace

}  // namespace TS
