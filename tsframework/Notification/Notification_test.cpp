/*
 * Checks the notification name table and the LNotification pool. Names are interned so that equal
 * text yields one stored pointer, and the table is searched by that pointer's identity.
 * LNotification::Create takes an interned name and a payload. With pooling on, a released
 * notification stays alive as a spare and is handed out again, while switching pooling off
 * destroys the spares. Live object counts from the test support show which notifications still
 * exist.
 */
#include "Notification/Notification.h"

#include <gtest/gtest.h>

#include "Notification/NotificationName.h"
#include "Notification/NotificationTestSupport.h"
#include "ObjectBase/Holder.h"

namespace TS {

namespace {

// A payload that says when it dies.
class LProbePayload : public virtual LRefCountedObject {
public:
    // The destructor sets the flag, so the pointer must stay valid until the payload dies; the
    // test that owns the flag checks when the last reference went.
    explicit LProbePayload(bool* dead) : m_Dead(dead) {}
    ~LProbePayload() override { *m_Dead = true; }
    bool* m_Dead;
};

using NotificationNameTest = NotificationTest;
using NotificationPoolTest = NotificationTest;

TEST_F(NotificationNameTest, InterningIsByTextAndCaseAndKeepsItsPointer) {
    // Two separate arrays hold the same text, so interning must match by content: their addresses
    // differ from each other and from the stored copy.
    wchar_t first[] = L"NID_IDLE";
    wchar_t second[] = L"NID_IDLE";
    const wchar_t* interned = InternNotificationName(first);
    ASSERT_NE(interned, nullptr);
    EXPECT_NE(interned, first) << "the table keeps its own copy";
    EXPECT_EQ(InternNotificationName(second), interned);
    EXPECT_EQ(InternNotificationName(interned), interned) << "an interned pointer interns to itself";
    EXPECT_NE(InternNotificationName(L"nid_idle"), interned) << "names are case-sensitive";
    EXPECT_NE(InternNotificationName(L"NID_IDLE "), interned);
    // Null and empty text both give null, matching the two names Create refuses below.
    EXPECT_EQ(InternNotificationName(nullptr), nullptr);
    EXPECT_EQ(InternNotificationName(L""), nullptr);
}

TEST_F(NotificationNameTest, TheTableFindsANameByItsPointer) {
    const wchar_t* interned = InternNotificationName(L"NID_APP_EXIT_REQ");
    StringArrayT<wchar_t, char> table = GetNotificationNameTable();
    // FindIdentical compares pointers, not text, so it finds only the pointer that interning
    // returned.
    const int32_t index = table.FindIdentical(interned);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(table.GetAtConst(static_cast<uint32_t>(index))->EqualsChars(L"NID_APP_EXIT_REQ"));
    wchar_t copy[] = L"NID_APP_EXIT_REQ";
    EXPECT_LT(table.FindIdentical(copy), 0) << "a text that was not interned is not in it by identity";
}

TEST_F(NotificationPoolTest, CreateNeedsAName) {
    for (bool pooling : {false, true}) {
        SetNotificationPooling(pooling);
        // Spares in the pool change nothing.
        LNotification::Create(L"NID_SPARE", ConstRCPtr<LRefCountedObject>());
        EXPECT_TRUE(LNotification::Create(nullptr, ConstRCPtr<LRefCountedObject>()).IsNull()) << pooling;
        EXPECT_TRUE(LNotification::Create(L"", ConstRCPtr<LRefCountedObject>()).IsNull()) << pooling;
    }
}

TEST_F(NotificationPoolTest, CreateInternsTheNameAndHoldsThePayload) {
    RCPtr<LHolder<int>> payload = LHolder<int>::Create();
    wchar_t name[] = L"NID_VALUE_CHANGE";
    ConstRCPtr<LNotification> notification = LNotification::Create(name, payload);
    ASSERT_FALSE(notification.IsNull());
    EXPECT_EQ(notification->GetName(), InternNotificationName(L"NID_VALUE_CHANGE"));
    EXPECT_EQ(notification->GetPayload().Get(), payload.Get());
    // Two references: the test's pointer and the one the notification keeps.
    EXPECT_EQ(payload->GetRefCount(), 2);
    EXPECT_FALSE(notification->IsQueued());
    // Only the test's pointer counts here: the pool does not also count a live notification.
    EXPECT_EQ(notification->GetRefCount(), 1);
}

TEST_F(NotificationPoolTest, SparesAreReusedLastReleasedFirstWithNothingOfTheirPast) {
    SetNotificationPooling(true);
    bool firstPayloadDead = false;
    ConstRCPtr<LNotification> a =
        LNotification::Create(L"NID_A", ConstRCPtr<LRefCountedObject>(new LProbePayload(&firstPayloadDead)));
    ConstRCPtr<LNotification> b = LNotification::Create(L"NID_B", ConstRCPtr<LRefCountedObject>());
    const LNotification* spareA = a.Get();
    const LNotification* spareB = b.Get();

    // A is released before B, so the spare stack holds A under B and the next two Creates take B,
    // then A.
    a = ConstRCPtr<LNotification>();
    EXPECT_TRUE(firstPayloadDead) << "the payload goes with the last reference, not at reuse";
    EXPECT_EQ(spareA->GetRefCount(), 1) << "the pool holds its spare";
    b = ConstRCPtr<LNotification>();

    RCPtr<LHolder<int>> payload = LHolder<int>::Create();
    ConstRCPtr<LNotification> first = LNotification::Create(L"NID_C", payload);
    ConstRCPtr<LNotification> second = LNotification::Create(L"NID_D", ConstRCPtr<LRefCountedObject>());
    EXPECT_EQ(first.Get(), spareB) << "B was released last";
    EXPECT_EQ(second.Get(), spareA);
    EXPECT_EQ(first->GetName(), InternNotificationName(L"NID_C"));
    EXPECT_EQ(first->GetPayload().Get(), payload.Get());
    EXPECT_TRUE(second->GetPayload().IsNull());
    EXPECT_FALSE(second->IsQueued());
    // Both notifications are reused spares, so no third object was made.
    EXPECT_EQ(GetLiveNotificationObjects(NotificationObjectKind::Notification), 2);
}

TEST_F(NotificationPoolTest, SwitchingPoolingOffDestroysTheSpares) {
    SetNotificationPooling(true);
    {
        ConstRCPtr<LNotification> a = LNotification::Create(L"NID_A", ConstRCPtr<LRefCountedObject>());
        ConstRCPtr<LNotification> b = LNotification::Create(L"NID_B", ConstRCPtr<LRefCountedObject>());
    }
    EXPECT_EQ(GetLiveNotificationObjects(NotificationObjectKind::Notification), 2) << "both wait in the pool";
    SetNotificationPooling(false);
    EXPECT_EQ(GetLiveNotificationObjects(NotificationObjectKind::Notification), 0);
}

TEST_F(NotificationPoolTest, TheSwitchAtTheLastReleaseDecides) {
    ConstRCPtr<LNotification> madeOff = LNotification::Create(L"NID_A", ConstRCPtr<LRefCountedObject>());
    SetNotificationPooling(true);
    ConstRCPtr<LNotification> madeOn = LNotification::Create(L"NID_B", ConstRCPtr<LRefCountedObject>());
    madeOff = ConstRCPtr<LNotification>();
    // MadeOff was created with pooling off yet was pooled, because only the setting at its release
    // counts.
    EXPECT_EQ(GetLiveNotificationObjects(NotificationObjectKind::Notification), 2) << "released while on: pooled";
    SetNotificationPooling(false);
    // Switching pooling off destroys the one spare; madeOn is still held by the test.
    EXPECT_EQ(GetLiveNotificationObjects(NotificationObjectKind::Notification), 1);
    madeOn = ConstRCPtr<LNotification>();
    EXPECT_EQ(GetLiveNotificationObjects(NotificationObjectKind::Notification), 0) << "released while off: destroyed";
}

}  // namespace

}  // namespace TS
