/*
 * Drives StreamingThread with a handler that records the halves it is given. The handler can block
 * the thread in its ready call or inside a half. The tests check half ordering, the process-wide
 * scheduling count, a start that times out and a stop that times out.
 */
#include "Streaming/StreamingThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Streaming/RealtimeScheduling.h"
#include "Testing/Wait.h"

namespace sorrel {
namespace {

// Notes the halves; can hold the thread in its set-up or in a half.
class Handler final : public IHalfHandler {
public:
    // The event is manual-reset and signalled from the start, so nothing blocks until Hold resets
    // it; Release then lets every held call through.
    Handler() : m_Release(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}
    ~Handler() { CloseHandle(m_Release); }

    void OnThreadReady() override {
        if (m_HoldReady) {
            WaitForSingleObject(m_Release, INFINITE);
        }
    }
    bool IsStreamRunning() const override { return true; }
    void OnHalfSignalled(uint32_t handled) override {
        m_InHalf.Set();
        WaitForSingleObject(m_Release, INFINITE);
        // A half is recorded only after the release wait, so WaitForHandled does not count a held
        // half yet.
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Handled.push_back(handled);
        m_Changed.notify_all();
    }
    std::vector<uint32_t> Handled() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Handled;
    }
    bool WaitForHandled(size_t count) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(testing::kGenerousMs),
                                  [&] { return m_Handled.size() >= count; });
    }
    void Hold() { ResetEvent(m_Release); }
    void Release() { SetEvent(m_Release); }

    bool m_HoldReady = false;
    testing::Signal m_InHalf;  // the thread has entered a half

private:
    HANDLE m_Release;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<uint32_t> m_Handled;
};

TEST(StreamingThread, BothHalvesPendingAreHandledExpectedFirstThenInTurn) {
    StreamingThread thread;
    Handler handler;
    ASSERT_TRUE(thread.CreateEvents());
    // Both halves are pending before the thread exists. With 1 expected, the thread handles 1,
    // then the re-set 0, then the later 1, and ends with 0 expected.
    SetEvent(thread.Event(0));
    SetEvent(thread.Event(1));
    ASSERT_TRUE(thread.Start(handler, 2000));
    ASSERT_TRUE(handler.WaitForHandled(2));
    SetEvent(thread.Event(1));
    ASSERT_TRUE(handler.WaitForHandled(3));
    EXPECT_EQ(handler.Handled(), (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_EQ(thread.ExpectedHalf(), 0u);
    EXPECT_TRUE(thread.Stop(1000));
    EXPECT_FALSE(thread.HasThread());
    EXPECT_FALSE(thread.HasEvents());
}

TEST(StreamingThread, ProcessWideSchedulingLastsWhileAThreadRuns) {
    StreamingThread first;
    StreamingThread second;
    Handler handler;
    // The count is process-wide, so it is checked relative to its value before this test.
    const unsigned before = RealtimeScheduling::ThreadCount();
    ASSERT_TRUE(first.CreateEvents() && second.CreateEvents());
    ASSERT_TRUE(first.Start(handler, 2000));
    ASSERT_TRUE(second.Start(handler, 2000));
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), before + 2);
    EXPECT_TRUE(RealtimeScheduling::SchedulerLoaded());  // avrt.dll from the system folder
    EXPECT_TRUE(first.Stop(1000));
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), before + 1);
    EXPECT_TRUE(RealtimeScheduling::SchedulerLoaded());
    EXPECT_TRUE(second.Stop(1000));
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), before);
    // The library is freed only when the count reaches zero, so it stays loaded only if threads
    // were already counted.
    EXPECT_EQ(RealtimeScheduling::SchedulerLoaded(), before != 0);
}

TEST(StreamingThread, AThreadThatIsNotReadyInTimeFailsTheStart) {
    StreamingThread thread;
    Handler handler;
    handler.m_HoldReady = true;
    handler.Hold();
    ASSERT_TRUE(thread.CreateEvents());
    // The thread is held in OnThreadReady, so the ready wait ends after 50 ms, and the Stop inside
    // Start also times out.
    EXPECT_FALSE(thread.Start(handler, 50));
    // It is still there, told to end: nothing is freed under it.
    EXPECT_TRUE(thread.HasThread());
    EXPECT_TRUE(thread.HasEvents());
    handler.Release();
    // Once released, the thread reports ready, sees the exit flag set by the earlier Stop, and
    // ends.
    EXPECT_TRUE(thread.Stop(2000));
    EXPECT_FALSE(thread.HasEvents());
    EXPECT_FALSE(thread.Start(handler, 50)) << "no events, no thread";
}

TEST(StreamingThread, AStopThatCannotEndTheThreadKeepsWhatItUses) {
    StreamingThread thread;
    Handler handler;
    ASSERT_TRUE(thread.CreateEvents());
    ASSERT_TRUE(thread.Start(handler, 2000));
    handler.Hold();
    SetEvent(thread.Event(1));
    ASSERT_TRUE(handler.m_InHalf.Wait());  // held there until released
    // The thread is inside its handler and cannot reach the exit check, so the 50 ms wait fails.
    EXPECT_FALSE(thread.Stop(50));
    EXPECT_TRUE(thread.HasThread());
    EXPECT_TRUE(thread.HasEvents());
    handler.Release();
    EXPECT_TRUE(thread.Stop(2000));
    EXPECT_FALSE(thread.HasThread());
}

}  // namespace
}  // namespace sorrel
