/*
 * Tests how a client registers on distributors and how its held and registration counts follow.
 * Also covers the last outside release destroying a registered client. Handler tables on two class
 * levels are tested for dispatch order, for direct entries that serve only a null sender, and for
 * being disabled for a scope. Each table test ends by unregistering its owner.
 */
#include "Notification/NotificationClient.h"

#include <gtest/gtest.h>

#include "Notification/NotificationHandler.h"
#include "Notification/NotificationName.h"
#include "Notification/NotificationTestSupport.h"
#include "ObjectBase/TestSupport.h"

namespace TS {

namespace {

using NotificationClientTest = NotificationTest;

ConstRCPtr<LNotification> Make(const wchar_t* name) {
    return LNotification::Create(name, ConstRCPtr<LRefCountedObject>());
}

TEST_F(NotificationClientTest, RegisteringAgainOnlyChangesTheFlags) {
    RCPtr<LNotificationDistributor> distributor = LDetachingDistributor::Create();
    RCPtr<LRecordingClient> client = LRecordingClient::Create("a", nullptr);
    // The first registration returns the interned name, so the pointer equals the one
    // InternNotificationName gives.
    EXPECT_EQ(client->RegisterNotification(distributor, L"NID_X", 0), InternNotificationName(L"NID_X"));
    // Registering the same name again changes only the flags: both counts stay at one and the
    // stored flags become kNotifyLatestOnly.
    EXPECT_NE(client->RegisterNotification(distributor, L"NID_X", kNotifyLatestOnly), nullptr);
    EXPECT_EQ(client->GetRegistrationCount(), 1);
    EXPECT_EQ(client->GetHeldCount(), 1);
    uint32_t flags = 0;
    EXPECT_EQ(distributor->GetClientFlags(client.Get(), L"NID_X", flags), 0);
    EXPECT_EQ(flags, kNotifyLatestOnly);
    // A name the client never registered has no flags and answers E_FAIL.
    EXPECT_EQ(distributor->GetClientFlags(client.Get(), L"NID_Y", flags), E_FAIL);

    // Refused calls return null and leave the registration count at one.
    EXPECT_EQ(client->RegisterNotification(RCPtr<LNotificationDistributor>(), L"NID_X", 0), nullptr);
    EXPECT_EQ(client->RegisterNotification(distributor, L"", 0), nullptr);
    EXPECT_EQ(client->RegisterNotification(distributor, nullptr, 0), nullptr);
    EXPECT_EQ(client->GetRegistrationCount(), 1);
}

TEST_F(NotificationClientTest, ADistributorIsListedOnceWhileAnyNameIsRegistered) {
    RCPtr<LNotificationDistributor> distributor = LDetachingDistributor::Create();
    RCPtr<LRecordingClient> client = LRecordingClient::Create("a", nullptr);
    client->RegisterNotification(distributor, L"NID_X", 0);
    client->RegisterNotification(distributor, L"NID_Y", 0);
    EXPECT_EQ(client->GetDistributors().GetCount(), 1u);
    // Removing one of two names keeps the distributor listed, since the client is still registered
    // there for NID_Y.
    EXPECT_EQ(client->UnregisterNotification(distributor, L"NID_X"), 0);
    EXPECT_EQ(client->GetDistributors().GetCount(), 1u);
    EXPECT_EQ(client->UnregisterNotification(distributor, L"NID_X"), 1) << "no longer registered";
    // Removing the last name drops the distributor from the list and gives back the held
    // reference.
    EXPECT_EQ(client->UnregisterNotification(distributor, L"NID_Y"), 0);
    EXPECT_EQ(client->GetDistributors().GetCount(), 0u);
    EXPECT_EQ(client->GetRegistrationCount(), 0);
    EXPECT_EQ(client->GetHeldCount(), 0);
}

TEST_F(NotificationClientTest, UnregisteringChecksItsArgumentsOnlyWhenRegistered) {
    RCPtr<LNotificationDistributor> distributor = LDetachingDistributor::Create();
    RCPtr<LRecordingClient> client = LRecordingClient::Create("a", nullptr);
    // With no registration the client answers 1 before it looks at its arguments, and
    // UnregisterAll removes nothing.
    EXPECT_EQ(client->UnregisterNotification(RCPtr<LNotificationDistributor>(), nullptr), 1);
    EXPECT_EQ(client->UnregisterAllNotifications(), 0);
    client->RegisterNotification(distributor, L"NID_X", 0);
    EXPECT_EQ(client->UnregisterNotification(RCPtr<LNotificationDistributor>(), L"NID_X"), E_INVALIDARG);
    EXPECT_EQ(client->UnregisterNotification(distributor, nullptr), E_INVALIDARG);
    // An empty name passes the client's null check and reaches the distributor, which cannot
    // intern it.
    EXPECT_EQ(client->UnregisterNotification(distributor, L""), E_INVALIDARG) << "the distributor's verdict";
    EXPECT_EQ(client->GetRegistrationCount(), 1);
}

TEST_F(NotificationClientTest, UnregisterAllLeavesEveryDistributor) {
    RCPtr<LNotificationDistributor> first = LDetachingDistributor::Create();
    RCPtr<LNotificationDistributor> second = LDetachingDistributor::Create();
    RCPtr<LRecordingClient> client = LRecordingClient::Create("a", nullptr);
    client->RegisterNotification(first, L"NID_X", 0);
    client->RegisterNotification(first, L"NID_Y", 0);
    client->RegisterNotification(second, L"NID_X", 0);
    // Three registrations on two distributors are counted. Afterwards the distributor is back to
    // the test's single reference with nothing held, so it has also left the registry.
    EXPECT_EQ(client->UnregisterAllNotifications(), 3);
    EXPECT_FALSE(first->HasClient(client.Get()));
    EXPECT_FALSE(second->HasClient(client.Get()));
    EXPECT_EQ(first->GetRegistrationCount(), 0);
    EXPECT_EQ(client->GetHeldCount(), 0);
    EXPECT_EQ(client->GetRefCount(), 1);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(first->GetHeldCount(), 0);
}

TEST_F(NotificationClientTest, TheLastOutsideReleaseDestroysARegisteredClient) {
    // A plain distributor, not the detaching one the other tests use.
    RCPtr<LNotificationDistributor> distributor(new LNotificationDistributor());
    RCPtr<LRecordingClient> client = LRecordingClient::Create("a", nullptr);
    client->RegisterNotification(distributor, L"NID_X", 0);
    client->RegisterNotification(distributor, L"NID_Y", 0);
    const LNotificationClient* raw = client.Get();
    // Dropping the only outside pointer leaves the client with just its two held registration
    // references. This is its last outside release: it unregisters everywhere and is destroyed.
    client = RCPtr<LRecordingClient>();
    EXPECT_EQ(GetLiveNotificationObjects(NotificationObjectKind::Receiver), 0);
    // raw is only compared as an address. The client it pointed to no longer exists.
    EXPECT_FALSE(distributor->HasClient(raw));
    EXPECT_EQ(distributor->GetRegistrationCount(), 0);
    EXPECT_EQ(distributor->GetRefCount(), 1) << "the registrations' and the registry's references went";
    EXPECT_EQ(distributor->GetHeldCount(), 0);
}

// Two class levels with a table each, as controls have.
class LBaseLevel : public LNotificationClient {
public:
    // The table calls back into this object, so it is created with a pointer to it.
    LBaseLevel() : m_BaseTable(LNotificationHandler<LBaseLevel>::Create(this)) {}

    int Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) override {
        return m_BaseTable->Dispatch(sender, notification);
    }
    int OnBase(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
        m_Log.push_back("base");
        return 1;
    }

    RCPtr<LNotificationHandler<LBaseLevel>> m_BaseTable;
    std::vector<std::string> m_Log;
};

class LDerivedLevel : public LBaseLevel {
public:
    static RCPtr<LDerivedLevel> Create() { return RCPtr<LDerivedLevel>(new LDerivedLevel()); }

    int Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) override {
        const int result = m_Table->Dispatch(sender, notification);
        // A non-zero result from the derived table ends the dispatch. 0 hands the notification on
        // to the base level's table.
        return result != 0 ? result : LBaseLevel::Receive(sender, notification);
    }
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override {
        // The name's entries leave both tables before the registration itself is removed.
        m_Table->RemoveHandler(distributor, name);
        m_BaseTable->RemoveHandler(distributor, name);
        return LBaseLevel::Unregister(distributor, name);
    }
    int OnDerived(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
        m_Log.push_back("derived");
        return m_Result;
    }
    int OnOther(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
        m_Log.push_back("other");
        return 1;
    }

    // Initialised after LBaseLevel's constructor has run, so the base table exists first.
    RCPtr<LNotificationHandler<LDerivedLevel>> m_Table = LNotificationHandler<LDerivedLevel>::Create(this);
    int m_Result = 0;
};

TEST_F(NotificationClientTest, TheMostDerivedLevelIsAskedFirstAndItsResultDecides) {
    RCPtr<LNotificationDistributor> sender = LDetachingDistributor::Create();
    RCPtr<LDerivedLevel> owner = LDerivedLevel::Create();
    ASSERT_EQ(owner->m_Table->AddHandler(&LDerivedLevel::OnDerived, sender, L"NID_CLICK", 0), 0);
    ASSERT_EQ(owner->m_BaseTable->AddHandler(&LBaseLevel::OnBase, sender, L"NID_CLICK", 0), 0);
    EXPECT_EQ(owner->GetRegistrationCount(), 1) << "both levels share the owner's one registration";
    const struct {
        int result;
        std::vector<std::string> log;
    } cases[] = {
        {0, {"derived", "base"}},
        {1, {"derived"}},
        {E_FAIL, {"derived"}},
    };
    // 0 falls through to the base entry. 1 and E_FAIL, both non-zero, stop at the derived one.
    for (const auto& c : cases) {
        owner->m_Result = c.result;
        owner->m_Log.clear();
        sender->Distribute(Make(L"NID_CLICK"));
        EXPECT_EQ(owner->m_Log, c.log) << c.result;
    }
    owner->UnregisterAllNotifications();
}

TEST_F(NotificationClientTest, AnEntryIsAddedOnceAndDirectEntriesServeOnlyANullSender) {
    RCPtr<LNotificationDistributor> sender = LDetachingDistributor::Create();
    RCPtr<LDerivedLevel> owner = LDerivedLevel::Create();
    using Table = LNotificationHandler<LDerivedLevel>;
    Table& table = *owner->m_Table;
    // The second AddHandler for the same sender and name keeps the first entry, as the dispatch to
    // OnOther below shows, and still returns 0.
    EXPECT_EQ(table.AddHandler(&LDerivedLevel::OnOther, sender, L"NID_X", 0), 0);
    EXPECT_EQ(table.AddHandler(&LDerivedLevel::OnDerived, sender, L"NID_X", kNotifyLatestOnly), 0);
    EXPECT_EQ(table.GetCount(), 1u);
    uint32_t flags = 0;
    sender->GetClientFlags(owner.Get(), L"NID_X", flags);
    EXPECT_EQ(flags, kNotifyLatestOnly) << "the registration takes the new flags all the same";
    // A null sender is an invalid argument. An empty name fails for either kind of entry.
    EXPECT_EQ(table.AddHandler(&LDerivedLevel::OnOther, RCPtr<LNotificationDistributor>(), L"NID_X", 0), E_INVALIDARG);
    EXPECT_EQ(table.AddHandler(&LDerivedLevel::OnOther, sender, L"", 0), E_FAIL);
    EXPECT_EQ(table.AddDirectHandler(&LDerivedLevel::OnDerived, L""), E_FAIL);
    EXPECT_EQ(table.AddDirectHandler(&LDerivedLevel::OnDerived, L"NID_DIRECT"), 0);

    EXPECT_EQ(table.Dispatch(sender, Make(L"NID_X")), 1);
    EXPECT_EQ(owner->m_Log, std::vector<std::string>{"other"});
    EXPECT_EQ(table.Dispatch(sender, Make(L"NID_DIRECT")), 0) << "a direct entry does not serve a sender";
    owner->m_Result = 7;
    // With a null sender only direct entries serve, and OnDerived's m_Result, 7, becomes the
    // dispatch's result.
    EXPECT_EQ(table.Dispatch(RCPtr<LNotificationDistributor>(), Make(L"NID_DIRECT")), 7);
    // The sender's entry for NID_X does not serve a null sender, so nothing handles it.
    EXPECT_EQ(table.Dispatch(RCPtr<LNotificationDistributor>(), Make(L"NID_X")), 0);
    // The second removal finds no entry and returns false.
    EXPECT_TRUE(table.RemoveHandler(sender, L"NID_X"));
    EXPECT_FALSE(table.RemoveHandler(sender, L"NID_X"));
    EXPECT_TRUE(sender->HasClient(owner.Get())) << "removing an entry does not unregister";
    owner->UnregisterAllNotifications();
}

TEST_F(NotificationClientTest, ADisablerTakesTheEntryAndRegistrationForItsScope) {
    RCPtr<LNotificationDistributor> sender = LDetachingDistributor::Create();
    RCPtr<LDerivedLevel> owner = LDerivedLevel::Create();
    owner->m_Table->AddHandler(&LDerivedLevel::OnOther, sender, L"NID_VALUE_CHANGE", kNotifyLatestOnly);
    {
        // For its scope the disabler takes away both the table entry and the sender's
        // registration, so a distribution reaches nothing.
        CAutoNotificationDisabler<LDerivedLevel> disabler(owner->m_Table, sender, L"NID_VALUE_CHANGE");
        EXPECT_FALSE(sender->HasClient(owner.Get()));
        EXPECT_EQ(owner->m_Table->GetCount(), 0u);
        sender->Distribute(Make(L"NID_VALUE_CHANGE"));
        EXPECT_TRUE(owner->m_Log.empty());
    }
    uint32_t flags = 0;
    EXPECT_EQ(sender->GetClientFlags(owner.Get(), L"NID_VALUE_CHANGE", flags), 0);
    EXPECT_EQ(flags, kNotifyLatestOnly) << "restored with its flags";
    // The restored registration is latest-only, and the distributor hands such a registration only
    // the notification a post left in its pending slot. So the handler is checked by dispatching
    // to the table directly.
    EXPECT_EQ(owner->m_Table->Dispatch(sender, Make(L"NID_VALUE_CHANGE")), 1);
    EXPECT_EQ(owner->m_Log, std::vector<std::string>{"other"}) << "and its handler";
    owner->UnregisterAllNotifications();
}

TEST_F(NotificationClientTest, ADisablerWithoutAnEntryThrows) {
    RCPtr<LNotificationDistributor> sender = LDetachingDistributor::Create();
    RCPtr<LDerivedLevel> owner = LDerivedLevel::Create();
    // A disabler for a name with no entry throws. The thrown text names the failed result, the
    // disabler's constructor and the place it was thrown from.
    const std::string text =
        ThrownText([&] { CAutoNotificationDisabler<LDerivedLevel> disabler(owner->m_Table, sender, L"NID_NONE"); });
    EXPECT_EQ(text, "Failed Result : TSRESULT = 80004005 : TS::CAutoNotificationDisabler<" + TypeName<LDerivedLevel>() +
                        ">::CAutoNotificationDisabler : Notification\\NotificationHandler : Line 249");
}

}  // namespace

}  // namespace TS
