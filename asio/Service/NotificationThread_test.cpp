/*
 * Checks both cases: with a device event the handler is told once, and without one it is not told.
 * In both cases Stop leaves no event behind.
 */
#include "Service/NotificationThread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "Testing/Wait.h"

namespace sorrel {
namespace {

struct Counter final : IDeviceEventHandler {
    void OnDeviceEvent() override {
        ++m_Events;
        m_Told.Set();
    }
    std::atomic<int> m_Events{0};
    testing::Signal m_Told;
};

TEST(NotificationThread, ADeviceEventIsToldOnceAndAStopWithoutOneTellsNothing) {
    for (bool event : {true, false}) {
        Counter counter;
        NotificationThread thread;
        ASSERT_TRUE(thread.MakeEvent());
        ASSERT_TRUE(thread.Start(counter));
        if (event) {
            SetEvent(thread.Event());
            SetEvent(thread.Event());  // one-shot: a second signal finds no thread
            EXPECT_TRUE(counter.m_Told.Wait());
        }
        // Without a device event, this Stop is what wakes the thread, and its flag keeps the count
        // at zero.
        EXPECT_TRUE(thread.Stop(1000));
        EXPECT_EQ(counter.m_Events, event ? 1 : 0);
        EXPECT_EQ(thread.Event(), nullptr);
    }
}

}  // namespace
}  // namespace sorrel
