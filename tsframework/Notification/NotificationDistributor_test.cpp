/*
 * Tests of LNotificationDistributor: delivery order, registering and unregistering from inside a
 * handler, nested deliveries of the same name, result codes, latest-only registrations, the
 * references registrations hold, and detaching. Each test registers recording clients,
 * distributes, and compares the shared log, whose entries read "id:name", with the order expected.
 * Handlers are set through a client's m_Action and capture raw pointers, so the fixture clears
 * every action before it drops its clients and the distributor.
 */
#include "Notification/NotificationDistributor.h"

#include <gtest/gtest.h>

#include <map>

#include "Notification/NotificationName.h"
#include "Notification/NotificationTestSupport.h"

namespace TS {

namespace {

ConstRCPtr<LNotification> Make(const wchar_t* name) {
    return LNotification::Create(name, ConstRCPtr<LRefCountedObject>());
}

// A distributor with clients registered for "NID_X" in the order of their ids.
struct NotificationDistributorTest : NotificationTest {
    // Each id gets a new client; registering an id again replaces its map entry, which the loop in
    // UnregisteringInAHandlerReachesEveryOtherClientOnce relies on for a fresh set per case.
    void Register(std::initializer_list<const char*> ids, uint32_t flags = 0) {
        for (const char* id : ids) {
            RCPtr<LRecordingClient> client = LRecordingClient::Create(id, &m_Log);
            client->RegisterNotification(m_Distributor, L"NID_X", flags);
            m_Clients[id] = client;
        }
    }

    LRecordingClient* Client(const char* id) { return m_Clients[id].Get(); }

    // Actions capture raw pointers to clients and the distributor, so they are cleared before
    // either is released.
    void TearDown() override {
        for (auto& entry : m_Clients)
            entry.second->m_Action = nullptr;
        m_Clients.clear();
        m_Distributor = RCPtr<LNotificationDistributor>();
        NotificationTest::TearDown();
    }

    std::vector<std::string> m_Log;
    RCPtr<LNotificationDistributor> m_Distributor = LDetachingDistributor::Create();
    std::map<std::string, RCPtr<LRecordingClient>> m_Clients;
};

TEST_F(NotificationDistributorTest, TheLastRegisteredReceivesFirst) {
    Register({"A", "B", "C"});
    EXPECT_EQ(m_Distributor->Distribute(Make(L"NID_X")), 0);
    EXPECT_EQ(m_Log, (std::vector<std::string>{"C:NID_X", "B:NID_X", "A:NID_X"}));
}

// For case B: D is reached at index 3, then C at index 2 removes B from index 1; the delivery
// index drops to 1, so the next step reaches A at index 0 and B is never reached.
TEST_F(NotificationDistributorTest, UnregisteringInAHandlerReachesEveryOtherClientOnce) {
    // Clients A..D registered in that order are reached D, C, B, A; C acts in its handler.
    const struct {
        const char* removed;
        std::vector<std::string> log;
    } cases[] = {
        {"C", {"D", "C", "B", "A"}},  // itself
        {"D", {"D", "C", "B", "A"}},  // one registered after it, already reached
        {"B", {"D", "C", "A"}},       // one registered before it, not yet reached
        {"A", {"D", "C", "B"}},
    };
    // Removing C itself, at the delivery's own index, does not lower that index; the next step
    // still lands on B.
    for (const auto& c : cases) {
        Register({"A", "B", "C", "D"});
        LRecordingClient* removed = Client(c.removed);
        LNotificationDistributor* distributor = m_Distributor.Get();
        Client("C")->m_Action = [removed, distributor](const RCPtr<LNotificationDistributor>&,
                                                       const ConstRCPtr<LNotification>&) {
            removed->UnregisterNotification(RCPtr<LNotificationDistributor>(distributor), L"NID_X");
        };
        m_Log.clear();
        m_Distributor->Distribute(Make(L"NID_X"));
        std::vector<std::string> ids;
        for (const std::string& entry : m_Log)
            ids.push_back(entry.substr(0, entry.find(':')));
        EXPECT_EQ(ids, c.log) << "C removes " << c.removed;
        EXPECT_FALSE(m_Distributor->HasClient(removed));
        // The pool stays but empties, so the next case registers A to D again from index 0.
        for (auto& entry : m_Clients)
            entry.second->UnregisterAllNotifications();
        Client("C")->m_Action = nullptr;
    }
}

// The late client is added at the top index, above B's index 1, so the delivery going down never
// reaches it; the next distribute reaches it first.
TEST_F(NotificationDistributorTest, AClientRegisteredDuringADeliveryWaitsForTheNext) {
    Register({"A", "B"});
    RCPtr<LRecordingClient> late = LRecordingClient::Create("late", &m_Log);
    LRecordingClient* lateClient = late.Get();
    Client("B")->m_Action = [lateClient](const RCPtr<LNotificationDistributor>& sender,
                                         const ConstRCPtr<LNotification>&) {
        lateClient->RegisterNotification(sender, L"NID_X", 0);
    };
    m_Distributor->Distribute(Make(L"NID_X"));
    EXPECT_EQ(m_Log, (std::vector<std::string>{"B:NID_X", "A:NID_X"}));
    Client("B")->m_Action = nullptr;
    m_Log.clear();
    m_Distributor->Distribute(Make(L"NID_X"));
    EXPECT_EQ(m_Log, (std::vector<std::string>{"late:NID_X", "B:NID_X", "A:NID_X"}));
    late->UnregisterAllNotifications();
}

TEST_F(NotificationDistributorTest, RegisterResults) {
    RCPtr<LRecordingClient> client = LRecordingClient::Create("a", nullptr);
    EXPECT_EQ(m_Distributor->Register(client, L"NID_X", 0), 0);
    EXPECT_EQ(m_Distributor->Register(client, L"NID_X", 0), 1) << "same flags: nothing changes";
    // Registering an existing client with new flags returns 1 and replaces its flags; the pool's
    // flags follow.
    EXPECT_EQ(m_Distributor->Register(client, L"NID_X", kNotifyLatestOnly), 1);
    uint32_t flags = 0;
    m_Distributor->GetClientFlags(client.Get(), L"NID_X", flags);
    EXPECT_EQ(flags, kNotifyLatestOnly);
    EXPECT_EQ(m_Distributor->FindClientPool(InternNotificationName(L"NID_X"))->GetFlags(), kNotifyLatestOnly);
    EXPECT_EQ(m_Distributor->Register(client, L"", 0), 1);
    EXPECT_EQ(m_Distributor->Register(RCPtr<LNotificationClient>(), L"NID_X", 0), E_INVALIDARG);
    // Three Register calls for the same client and name leave one registration.
    EXPECT_EQ(m_Distributor->GetRegistrationCount(), 1);
    EXPECT_EQ(m_Distributor->Unregister(client, L"NID_X"), 0);
    EXPECT_EQ(m_Distributor->Unregister(client, L"NID_X"), 1);
    EXPECT_EQ(m_Distributor->Unregister(client, L""), E_INVALIDARG);
    EXPECT_EQ(m_Distributor->Unregister(RCPtr<LNotificationClient>(), L"NID_X"), E_INVALIDARG);
    EXPECT_EQ(m_Distributor->UnregisterClientFromAll(RCPtr<LNotificationClient>()), E_INVALIDARG);
}

TEST_F(NotificationDistributorTest, DistributeResults) {
    EXPECT_EQ(m_Distributor->Distribute(ConstRCPtr<LNotification>()), E_INVALIDARG);
    EXPECT_EQ(m_Distributor->Distribute(Make(L"NID_X")), 1) << "nobody registered the name";
    Register({"A"});
    Client("A")->UnregisterNotification(m_Distributor, L"NID_X");
    // The pool outlives its last registration, so Distribute finds it and returns 1 for being
    // empty.
    EXPECT_EQ(m_Distributor->Distribute(Make(L"NID_X")), 1) << "the pool stays, empty";
    EXPECT_FALSE(m_Distributor->FindClientPool(InternNotificationName(L"NID_X")).IsNull());
}

// Registered last, L would otherwise be reached first; a direct distribute skips it because it has
// nothing pending.
TEST_F(NotificationDistributorTest, ALatestOnlyRegistrationIsSkippedByADirectDistribute) {
    Register({"A"});
    Register({"L"}, kNotifyLatestOnly);
    m_Distributor->Distribute(Make(L"NID_X"));
    EXPECT_EQ(m_Log, std::vector<std::string>{"A:NID_X"});
}

// Each registration adds one counted and held reference to the distributor; the registry adds one
// more while any registration exists. So dropping the last registration takes the count from 3 to
// 1.
TEST_F(NotificationDistributorTest, TheLastUnregistrationGivesBackTheRegistrationsReferences) {
    RCPtr<LNotificationDistributor> distributor(new LNotificationDistributor());
    RCPtr<LRecordingClient> client = LRecordingClient::Create("a", nullptr);
    client->RegisterNotification(distributor, L"NID_X", 0);
    client->RegisterNotification(distributor, L"NID_Y", 0);
    EXPECT_EQ(distributor->GetRefCount(), 4) << "ours, one per registration, the registry's";
    EXPECT_EQ(distributor->GetHeldCount(), 3);
    client->UnregisterNotification(distributor, L"NID_X");
    EXPECT_EQ(distributor->GetRefCount(), 3);
    client->UnregisterNotification(distributor, L"NID_Y");
    EXPECT_EQ(distributor->GetRefCount(), 1) << "out of the registry too";
    EXPECT_EQ(distributor->GetHeldCount(), 0);
}

// Outer: C at index 2, then B at index 1, which starts an inner delivery reaching C, B and A. The
// outer then goes on from index 1 to A, so each client is reached once per delivery.
TEST_F(NotificationDistributorTest, ANestedDeliveryOfTheSameNameReachesNobodyTwice) {
    Register({"A", "B", "C"});
    LNotificationDistributor* distributor = m_Distributor.Get();
    bool nested = false;
    Client("B")->m_Action = [&nested, distributor](const RCPtr<LNotificationDistributor>&,
                                                   const ConstRCPtr<LNotification>&) {
        if (nested)
            return;
        nested = true;
        distributor->Distribute(Make(L"NID_X"));
    };
    m_Distributor->Distribute(Make(L"NID_X"));
    EXPECT_EQ(m_Log, (std::vector<std::string>{"C:NID_X", "B:NID_X", "C:NID_X", "B:NID_X", "A:NID_X", "A:NID_X"}))
        << "the inner delivery reaches all three once, then the outer goes on below B";
}

// Inner delivery at B (index 1): removing A from index 0 lowers both the inner index (1 to 0) and
// the outer (2 to 1). Removing B, now at 0, lowers the outer to 0. Neither delivery goes on.
// Without lowering, the outer would resume at index 1 and reach D a third time.
TEST_F(NotificationDistributorTest, ANestedDeliveryThatRemovesClientsKeepsTheOuterInsideThePool) {
    Register({"A", "B", "C", "D"});
    LNotificationDistributor* distributor = m_Distributor.Get();
    LRecordingClient* a = Client("A");
    LRecordingClient* b = Client("B");
    bool nested = false;
    Client("C")->m_Action = [&](const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
        if (nested)
            return;
        nested = true;
        distributor->Distribute(Make(L"NID_X"));
    };
    // In the inner delivery, B takes itself and A out.
    b->m_Action = [&](const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
        a->UnregisterNotification(sender, L"NID_X");
        b->UnregisterNotification(sender, L"NID_X");
    };
    m_Distributor->Distribute(Make(L"NID_X"));
    EXPECT_EQ(m_Log, (std::vector<std::string>{"D:NID_X", "C:NID_X", "D:NID_X", "C:NID_X", "B:NID_X"}));
}

// Registrations A, B, C sit at indexes 0, 1, 2. Index 1 reaches B and stays 1. Index 2 reaches C,
// whose handler removes A below it, so 1 comes back. Index 5 has no registration and comes back
// unchanged.
TEST_F(NotificationDistributorTest, DeliverToClientReturnsWhereTheRegistrationStandsAfterwards) {
    Register({"A", "B", "C"});
    RCPtr<LNotificationDistributor::LNotificationClientPool> pool =
        m_Distributor->FindClientPool(InternNotificationName(L"NID_X"));
    LRecordingClient* a = Client("A");
    Client("C")->m_Action = [a](const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
        a->UnregisterNotification(sender, L"NID_X");
    };
    EXPECT_EQ(pool->DeliverToClient(m_Distributor, 1, Make(L"NID_X")), 1);
    EXPECT_EQ(pool->DeliverToClient(m_Distributor, 2, Make(L"NID_X")), 1) << "A went from below C";
    EXPECT_EQ(pool->DeliverToClient(m_Distributor, 5, Make(L"NID_X")), 5) << "no registration there";
    EXPECT_EQ(m_Log, (std::vector<std::string>{"B:NID_X", "C:NID_X"}));
    // No delivery remains under way after the single-client deliveries return.
    EXPECT_EQ(pool->GetDeliveryIndex(), -1);

    // With A gone, L lands at index 2. It has no pending notification, so delivering there logs
    // nothing and the index stays 2.
    Register({"L"}, kNotifyLatestOnly);
    m_Log.clear();
    EXPECT_EQ(pool->DeliverToClient(m_Distributor, 2, Make(L"NID_X")), 2);
    EXPECT_TRUE(m_Log.empty()) << "a latest-only registration without this notification pending";
}

// Both of A's names are unregistered, and the distributor stops counting any references as held.
TEST_F(NotificationDistributorTest, DetachAllClientsUnregistersEveryName) {
    Register({"A", "B"});
    Client("A")->RegisterNotification(m_Distributor, L"NID_Y", 0);
    EXPECT_EQ(m_Distributor->DetachAllClients(), 0);
    EXPECT_EQ(m_Distributor->GetRegistrationCount(), 0);
    EXPECT_EQ(Client("A")->GetRegistrationCount(), 0);
    EXPECT_EQ(m_Distributor->GetHeldCount(), 0);
}

// Releasing the fixture's distributor leaves no live distributor, and the clients keep no
// registrations or held references to it.
TEST_F(NotificationDistributorTest, ReleasingTheDistributorDetachesItsClients) {
    Register({"A", "B"});
    m_Distributor = RCPtr<LNotificationDistributor>();
    EXPECT_EQ(GetLiveNotificationObjects(NotificationObjectKind::Distributor), 0);
    EXPECT_EQ(Client("A")->GetRegistrationCount(), 0);
    EXPECT_EQ(Client("A")->GetHeldCount(), 0);
}

}  // namespace

}  // namespace TS
