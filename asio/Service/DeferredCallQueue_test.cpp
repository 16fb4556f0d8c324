#include "Service/DeferredCallQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Testing/Wait.h"

namespace sorrel {
namespace {

struct Calls {
    HANDLE m_Gate = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    testing::Signal m_Holding;  // the worker is inside the call that holds it
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::pair<intptr_t, DWORD>> m_Made;  // argument, thread

    ~Calls() { CloseHandle(m_Gate); }
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Made.size();
    }
    bool WaitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(testing::kGenerousMs),
                                [&] { return m_Made.size() >= count; });
    }
};

intptr_t Note(void* context, intptr_t argument, intptr_t second, intptr_t third) {
    auto* calls = static_cast<Calls*>(context);
    if (argument == 0) {  // the call that holds the worker
        calls->m_Holding.Set();
        WaitForSingleObject(calls->m_Gate, INFINITE);
    }
    std::lock_guard<std::mutex> guard(calls->m_Lock);
    calls->m_Made.push_back({argument + second + third, GetCurrentThreadId()});
    calls->m_Changed.notify_all();
    return 100 + argument;
}

TEST(DeferredCallQueue, NotRunningAnswers22AndCallsNothing) {
    Calls calls;
    DeferredCallQueue queue(16);
    EXPECT_EQ(queue.Enqueue(&Note, &calls, 1), DeferredCallQueue::kNotRunning);
    ASSERT_TRUE(queue.Start());
    EXPECT_TRUE(queue.Stop());
    EXPECT_EQ(queue.Enqueue(&Note, &calls, 2), DeferredCallQueue::kNotRunning);
    EXPECT_EQ(calls.Count(), 0u);
    EXPECT_TRUE(queue.Stop());  // twice is harmless
}

TEST(DeferredCallQueue, ABlockedWorkerQueuesSixteenAndTheSeventeenthRunsOnTheCaller) {
    Calls calls;
    DeferredCallQueue queue(16);
    ASSERT_TRUE(queue.Start());
    ResetEvent(calls.m_Gate);
    // The first call takes the worker and blocks it; its entry is not free yet.
    ASSERT_EQ(queue.Enqueue(&Note, &calls, 0), 0);
    ASSERT_TRUE(calls.m_Holding.Wait());
    for (intptr_t i = 1; i < 16; ++i) {
        ASSERT_EQ(queue.Enqueue(&Note, &calls, i), 0);
    }
    // No free entry: it runs at once, here, and answers its own result.
    EXPECT_EQ(queue.Enqueue(&Note, &calls, 16), 116);
    SetEvent(calls.m_Gate);
    ASSERT_TRUE(calls.WaitForCount(17));
    std::lock_guard<std::mutex> guard(calls.m_Lock);
    EXPECT_EQ(calls.m_Made[0].first, 16);
    EXPECT_EQ(calls.m_Made[0].second, GetCurrentThreadId());
    EXPECT_EQ(calls.m_Made[1].first, 0);
    // The rest ran on the worker, newest first.
    EXPECT_EQ(calls.m_Made[2].first, 15);
    EXPECT_EQ(calls.m_Made.back().first, 1);
    EXPECT_NE(calls.m_Made.back().second, GetCurrentThreadId());
}

TEST(DeferredCallQueue, AWorkerThatDoesNotEndIsWaitedForAgainNotFreed) {
    Calls calls;
    DeferredCallQueue queue(4);
    ASSERT_TRUE(queue.Start());
    ResetEvent(calls.m_Gate);
    ASSERT_EQ(queue.Enqueue(&Note, &calls, 0), 0);
    ASSERT_TRUE(calls.m_Holding.Wait());
    EXPECT_FALSE(queue.Stop());  // 500 ms, then it gives up for now
    EXPECT_TRUE(queue.IsRunning());
    SetEvent(calls.m_Gate);
    EXPECT_TRUE(queue.Stop());
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_EQ(calls.Count(), 1u);
}

// Counts the worker's holds; on the last release it may free the queue itself,
// as the driver object does when its worker is the last to let go.
struct Owner final : IThreadOwner {
    void HoldForThread() override { ++m_Holds; }
    void ReleaseFromThread() override {
        if (--m_Holds == 0 && m_FreeOnRelease != nullptr) {
            delete m_FreeOnRelease;
            m_FreeOnRelease = nullptr;
            m_Freed.Set();
        }
    }
    std::atomic<int> m_Holds{0};
    DeferredCallQueue* m_FreeOnRelease = nullptr;
    testing::Signal m_Freed;
};

TEST(DeferredCallQueue, TheWorkerHoldsItsOwnerUntilItsLastCallEvenAfterAStopGaveUp) {
    Calls calls;
    Owner owner;
    auto* queue = new DeferredCallQueue(4);
    ASSERT_TRUE(queue->Start(&owner));
    EXPECT_EQ(owner.m_Holds, 1);
    ResetEvent(calls.m_Gate);
    ASSERT_EQ(queue->Enqueue(&Note, &calls, 0), 0);
    ASSERT_TRUE(calls.m_Holding.Wait());
    EXPECT_FALSE(queue->Stop());  // gives up on the busy worker
    EXPECT_EQ(owner.m_Holds, 1);
    // The owner lets go of its side: the worker, last, frees the queue on
    // its own thread, where nothing waits for it.
    owner.m_FreeOnRelease = queue;
    SetEvent(calls.m_Gate);
    EXPECT_TRUE(owner.m_Freed.Wait());
    EXPECT_EQ(owner.m_Holds, 0);
    EXPECT_EQ(calls.Count(), 1u);
}

}  // namespace
}  // namespace sorrel
