/*
 * In a test build, checks which pairs of notification locks may nest. It also checks that
 * AssertHeld asks whether the calling thread itself holds the lock. Each test gets four fresh
 * locks, one of each rank.
 */
#include "Notification/NotificationLock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Notification/NotificationChecks.h"

namespace TS {

namespace {

struct NotificationLockTest : ::testing::Test {
    // Violations collect across tests, so taking them before and after keeps one test's leftovers
    // out of the next.
    void SetUp() override { TakeNotificationLockViolations(); }
    void TearDown() override { TakeNotificationLockViolations(); }

    NotificationLock m_Pool{NotificationLockRank::Pool, "pool"};
    NotificationLock m_Names{NotificationLockRank::NameTable, "names"};
    NotificationLock m_Distributor{NotificationLockRank::Distributor, "distributor"};
    NotificationLock m_Queue{NotificationLockRank::Queue, "queue"};
};

TEST_F(NotificationLockTest, OnlyThePoolLockEnclosesAnotherAndOnlyTheNameTable) {
    struct Case {
        NotificationLock NotificationLockTest::*outer;
        NotificationLock NotificationLockTest::*inner;
        const char* violation;  // null: allowed
    };
    // Pool over names is the one allowed pair. The last case re-enters the queue lock, which the
    // owner check lets through before any order check.
    const Case cases[] = {
        {&NotificationLockTest::m_Pool, &NotificationLockTest::m_Names, nullptr},
        {&NotificationLockTest::m_Queue, &NotificationLockTest::m_Pool, "queue encloses pool"},
        {&NotificationLockTest::m_Queue, &NotificationLockTest::m_Distributor, "queue encloses distributor"},
        {&NotificationLockTest::m_Distributor, &NotificationLockTest::m_Pool, "distributor encloses pool"},
        {&NotificationLockTest::m_Distributor, &NotificationLockTest::m_Queue, "distributor encloses queue"},
        {&NotificationLockTest::m_Names, &NotificationLockTest::m_Pool, "names encloses pool"},
        {&NotificationLockTest::m_Queue, &NotificationLockTest::m_Queue, nullptr},  // re-entered
    };
    // Both guards end with each iteration, so every case starts with no lock held and logs at most
    // the one pair.
    for (const Case& c : cases) {
        NotificationLockGuard outer(this->*c.outer);
        NotificationLockGuard inner(this->*c.inner);
        const std::vector<std::string> violations = TakeNotificationLockViolations();
        if (c.violation)
            EXPECT_EQ(violations, std::vector<std::string>{c.violation});
        else
            EXPECT_TRUE(violations.empty()) << violations.front();
    }
}

TEST_F(NotificationLockTest, GuardedDataNeedsItsLockOnTheTouchingThread) {
    // No lock is held yet, so the owner is 0 and exactly one violation names the data and the
    // lock.
    m_Distributor.AssertHeld("the pools");
    EXPECT_EQ(TakeNotificationLockViolations(), std::vector<std::string>{"the pools touched without distributor"});
    {
        NotificationLockGuard hold(m_Distributor);
        m_Distributor.AssertHeld("the pools");
        EXPECT_TRUE(TakeNotificationLockViolations().empty());
        // The new thread holds nothing, so the check fails there although this thread holds the
        // lock.
        std::thread other([this] { m_Distributor.AssertHeld("the pools"); });
        other.join();
        EXPECT_EQ(TakeNotificationLockViolations().size(), 1u) << "held, but by another thread";
    }
}

}  // namespace

}  // namespace TS
