// Threaded mode: a DPC thread runs due events and queued DPCs as real time
// passes, and worker threads run work items, as a running system would.
// Deterministic mode is the default; stress tests and the demo turn this on.
#include <atomic>
#include <thread>

#include "MachineState.h"

namespace kernel::detail {
namespace {

constexpr int kWorkers = 2;

struct ThreadsState {
    bool running = false;
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
    std::vector<std::string> faults;  // faults raised by driver code on machine threads
};

ThreadsState& Threads() {
    static auto* state = new ThreadsState;
    return *state;
}

// Driver code that faults on a machine thread cannot throw into a test:
// the fault is kept for Problems() and the thread carries on.
template <typename Step>
bool Guarded(Step step) {
    try {
        return step();
    } catch (const std::exception& fault) {
        Guard guard(MachineLock());
        Threads().faults.push_back(fault.what());
        ThreadState& thread = CurrentThread();
        thread.irql = PASSIVE_LEVEL;
        thread.held.clear();
        return true;
    }
}

void DpcLoop() {
    ThreadsState& threads = Threads();
    while (!threads.stopping) {
        bool ran = Guarded([] {
            bool any = RunDpcQueue() > 0;
            while (RunNextEvent(kernel::Now())) {
                RunDpcQueue();
                any = true;
            }
            return any;
        });
        if (ran)
            continue;
        Guard guard(MachineLock());
        if (threads.stopping || DpcQueued())
            continue;
        LONGLONG next = EarliestEvent();
        auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        if (next >= 0 && RealTimeOf(next) < limit)
            limit = RealTimeOf(next);
        MachineChanged().wait_until(guard, limit);
    }
}

void WorkerLoop() {
    ThreadsState& threads = Threads();
    while (!threads.stopping) {
        if (Guarded([] { return RunWorkQueue() > 0; }))
            continue;
        Guard guard(MachineLock());
        if (threads.stopping || kernel::PendingWorkItems() > 0)
            continue;
        MachineChanged().wait_for(guard, std::chrono::milliseconds(20));
    }
}

}  // namespace

void StopThreads() {
    std::vector<std::thread> threads;
    {
        Guard guard(MachineLock());
        if (!Threads().running)
            return;
        Threads().stopping = true;
        threads.swap(Threads().threads);
        NotifyChanged();
    }
    for (std::thread& thread : threads)
        thread.join();
    Guard guard(MachineLock());
    Threads().running = false;
    Threads().stopping = false;
    SetRealTime(false);
}

void ReportThreads(std::vector<std::string>& out) {
    for (const std::string& fault : Threads().faults)
        out.push_back("on a machine thread: " + fault);
}

}  // namespace kernel::detail

namespace kernel {

using namespace detail;

void SetThreaded(bool on) {
    if (!on) {
        StopThreads();
        return;
    }
    Guard guard(MachineLock());
    if (Threads().running)
        return;
    Threads().running = true;
    SetRealTime(true);
    Threads().threads.emplace_back(DpcLoop);
    for (int i = 0; i < kWorkers; ++i)
        Threads().threads.emplace_back(WorkerLoop);
}

bool Threaded() {
    Guard guard(MachineLock());
    return Threads().running;
}

}  // namespace kernel

namespace kernel::detail {

void ResetThreads() {
    StopThreads();
    Threads().faults.clear();
}

}  // namespace kernel::detail
