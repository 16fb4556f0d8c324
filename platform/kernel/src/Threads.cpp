// Threaded mode: a DPC thread runs due events and queued DPCs as real time
// passes, and worker threads run work items, as a running system would.
// Deterministic mode is the default; stress tests and the demo turn this on.
#include <algorithm>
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

// The DPC thread waits on its own condition until an event is near, then
// sleeps precisely to its due time with the lock let go (a timed wait on a
// condition is rounded up to whole milliseconds under Wine), in short slices
// so that a DPC queued meanwhile does not wait long. Late, it runs every
// event it owes in time order before it sleeps again.
constexpr auto kPreciseWindow = std::chrono::microseconds(2000);
constexpr auto kPreciseSlice = std::chrono::microseconds(200);
constexpr auto kIdleWait = std::chrono::milliseconds(20);

std::atomic<bool> dpcKick{false};

HostCondition& DpcWake() {
    static auto* wake = new HostCondition;
    return *wake;
}

HostCondition& WorkWake() {
    static auto* wake = new HostCondition;
    return *wake;
}

void DpcLoop() {
    RaiseToTimeCritical();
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
        if (ran) {
            NotifyWatchersOfWork();  // what it ran may be what a host thread waits for
            continue;
        }
        Guard guard(MachineLock());
        if (threads.stopping || DpcQueued())
            continue;
        const LONGLONG next = EarliestEvent();
        const auto now = HostClock::now();
        const auto due = next >= 0 ? RealTimeOf(next) : now + kIdleWait;
        dpcKick = false;
        if (due - now > kPreciseWindow) {
            DpcWake().wait_until(guard, std::min(due - kPreciseWindow, now + kIdleWait));
            continue;
        }
        guard.unlock();
        auto at = HostClock::now();
        for (; at < due && !dpcKick && !threads.stopping; at = HostClock::now())
            SleepPreciselyUntil(std::min(due, at + kPreciseSlice));
        kernel::TraceMark(kernel::TracePoint::kDpcThreadWoke, std::chrono::duration_cast<std::chrono::nanoseconds>(at - due).count());
    }
}

void WorkerLoop() {
    ThreadsState& threads = Threads();
    while (!threads.stopping) {
        if (Guarded([] { return RunWorkQueue() > 0; })) {
            NotifyWatchersOfWork();
            continue;
        }
        Guard guard(MachineLock());
        if (threads.stopping || kernel::PendingWorkItems() > 0)
            continue;
        WorkWake().wait_for(guard, kIdleWait);
    }
}

// Setting a host event stands for the kernel's wake-up of the thread that
// waits on it: it is not held up behind the host's ordinary threads.
void MirrorLoop() {
    RaiseToTimeCritical();
    RunMirrors(Threads().stopping);
}

}  // namespace

void WakeDpcThread() {
    dpcKick = true;
    DpcWake().notify_one();
}

void WakeWorkers() {
    WorkWake().notify_one();
}

void StopThreads() {
    std::vector<std::thread> threads;
    {
        Guard guard(MachineLock());
        if (!Threads().running)
            return;
        Threads().stopping = true;
        threads.swap(Threads().threads);
        NotifyChanged();
        WakeDpcThread();
        WorkWake().notify_all();
        WakeMirrorThread();
    }
    for (std::thread& thread : threads)
        thread.join();
    StopTrace();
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
    StartTrace();
    StartMirroring();
    Threads().threads.emplace_back(DpcLoop);
    for (int i = 0; i < kWorkers; ++i)
        Threads().threads.emplace_back(WorkerLoop);
    Threads().threads.emplace_back(MirrorLoop);
}

bool Threaded() {
    Guard guard(MachineLock());
    return Threads().running;
}

bool WaitForMachine(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = HostClock::now() + limit;
    ++MachineWatchers();
    std::atomic_thread_fence(std::memory_order_seq_cst);  // see NotifyWatchersOfWork
    bool held = false;
    // A busy machine changes all the time: the limit is looked at on every
    // change, not only while nothing happens.
    for (;;) {
        const unsigned long long seen = MachineChanges();
        held = done();
        if (held || HostClock::now() >= deadline)
            break;
        Guard guard(MachineLock());
        while (MachineChanges() == seen && HostClock::now() < deadline)
            MachineWorked().wait_until(guard, deadline);
    }
    --MachineWatchers();
    return held;
}

}  // namespace kernel

namespace kernel::detail {

void ResetThreads() {
    StopThreads();
    Threads().faults.clear();
}

}  // namespace kernel::detail
