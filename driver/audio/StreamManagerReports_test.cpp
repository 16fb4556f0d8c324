// Running-count reports from several threads: client streams started and
// stopped on two threads at once reach the USB engine and the device in the
// order the count moved, so the last word each of them hears tells whether
// a stream runs. The engine stand-in takes its time over each request, as
// the USB engine does while it waits for its mutex. SELKIE_STRESS_ROUNDS sets
// the number of rounds (a few by default).
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "audio/StreamManager.h"
#include "testing/StreamTestFixture.h"

namespace {

using namespace streamtest;

int Rounds() {
    const char* text = std::getenv("SELKIE_STRESS_ROUNDS");
    const int rounds = text != nullptr ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 6;
}

class SlowUsbEngine : public FakeUsbEngine {
public:
    void RequestStreaming(ULONG value) override {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        FakeUsbEngine::RequestStreaming(value);
        std::lock_guard<std::mutex> guard(RequestsLock);
        if (value != kStreamingRequestAgain) {
            LastStartOrStop = value;
        }
    }
    ULONG LastStartOrStop = kStreamingRequestStop;
};

class LockedDevice : public IRateChangeSink {
public:
    void OnRunningChanged(bool running) override {
        std::lock_guard<std::mutex> guard(Lock);
        LastRunning = running;
        ++Changes;
    }
    void OnRateApplied(ULONG, ULONG) override {}

    std::mutex Lock;
    bool LastRunning = false;
    int Changes = 0;
};

class StreamManagerReportsTest : public kernel::KernelFixture {
protected:
    StreamManagerReportsTest() {
        m_Manager.SetOwnerSink(&m_Device);
        EXPECT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    }

    SlowUsbEngine m_Usb;
    LockedDevice m_Device;
    AudioEngine m_Engine{&m_Usb};
    StreamManager m_Manager{&m_Engine};
};

TEST_F(StreamManagerReportsTest, ALastStopAndAFirstStartOnTwoThreadsAreReportedInTheirOrder) {
    ClientOwner first(&m_Manager, 256, 4);
    ClientOwner second(&m_Manager, 256, 4);
    ASSERT_EQ(first.Configure(), S_OK);
    ASSERT_EQ(second.Configure(), S_OK);
    ClientOwner* clients[2] = {&first, &second};
    kernel::SetThreaded(true);
    for (int round = 0; round < Rounds() * 10; ++round) {
        SCOPED_TRACE(round);
        // One stream runs; at once, it stops on one thread and the other
        // starts on another: the count goes 1, 0, 1 or 1, 2, 1.
        ClientOwner* stopping = clients[round % 2];
        ClientOwner* starting = clients[1 - round % 2];
        ASSERT_GE(m_Manager.SetClientStreamRunning(stopping->Stream, true), 0);
        std::atomic<int> ready{0};
        auto run = [&](ClientOwner* owner, bool start) {
            ++ready;
            while (ready < 2) {
            }
            m_Manager.SetClientStreamRunning(owner->Stream, start);
        };
        std::thread a(run, stopping, false);
        std::thread b(run, starting, true);
        a.join();
        b.join();
        ASSERT_TRUE(m_Manager.IsAnyStreamRunning());
        EXPECT_EQ(m_Usb.LastStartOrStop, kStreamingRequestStart);
        EXPECT_TRUE(m_Device.LastRunning);
        ASSERT_EQ(m_Manager.SetClientStreamRunning(starting->Stream, false), S_OK);
        EXPECT_EQ(m_Usb.LastStartOrStop, kStreamingRequestStop);
        EXPECT_FALSE(m_Device.LastRunning);
    }
    kernel::SetThreaded(false);
}

}  // namespace
