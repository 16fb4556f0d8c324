// GoogleTest fixture that owns the simulated machine: a fresh machine for
// every test and a failure for anything left behind. The check runs in the
// destructor, after the members of derived fixtures are gone.
#pragma once

#include <gtest/gtest.h>

#include <kernel/Machine.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kernel {

class KernelFixture : public ::testing::Test {
protected:
    KernelFixture() { Reset(); }
    ~KernelFixture() override {
        SetThreaded(false);
        std::string left = Problems();
        EXPECT_EQ(left, "") << "the machine was not left clean";
        Reset();
    }
};

// The same check for the tests that do without the fixture: appended to a
// test program's listeners, it fails the run for anything a test left on the
// machine, names the test and hands the next test a fresh machine.
class MachineLeakCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& test) override {
        std::string left = Problems();
        if (left.empty())
            return;
        SetThreaded(false);
        left = Problems();
        Reset();
        ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " did not leave the machine clean:\n" << left;
    }
};

// Tells a test that another thread has begun a wait that was not satisfied at
// once, so that the test need not sleep to be sure the thread got there. The
// machine's wait hook is this watch's while it lives.
class WaitWatch {
public:
    WaitWatch() {
        SetWaitHook([this] {
            std::lock_guard<std::mutex> hold(m_Lock);
            ++m_Waits;
            m_Changed.notify_all();
        });
    }
    ~WaitWatch() { SetWaitHook(nullptr); }
    WaitWatch(const WaitWatch&) = delete;
    WaitWatch& operator=(const WaitWatch&) = delete;

    // True once `count` such waits have begun; false when the watched thread
    // said it ended first, or nothing came within a generous minute.
    bool AwaitBlocked(int count = 1) {
        std::unique_lock<std::mutex> hold(m_Lock);
        m_Changed.wait_for(hold, std::chrono::minutes(1), [&] { return m_Waits >= count || m_Ended; });
        return m_Waits >= count;
    }
    // From the watched thread as it ends: it will begin no wait any more.
    void Ended() {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Ended = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_Waits = 0;
    bool m_Ended = false;
};

// Holds a thread at a point of the test's choosing (a driver or minidriver
// callback) until the test, having seen it there, lets it go on; a test that
// failed before it opened the gate lets it go after a generous minute.
class Gate {
public:
    void Enter() {
        std::unique_lock<std::mutex> hold(m_Lock);
        m_Entered = true;
        m_Changed.notify_all();
        m_Changed.wait_for(hold, std::chrono::minutes(1), [this] { return m_Open; });
    }
    // False when no thread came within a generous minute.
    bool AwaitEntered() {
        std::unique_lock<std::mutex> hold(m_Lock);
        return m_Changed.wait_for(hold, std::chrono::minutes(1), [this] { return m_Entered; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Open = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Entered = false;
    bool m_Open = false;
};

}  // namespace kernel
