#include <kernel/KernelFixture.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using kernel::kMillisecond;

class Threads : public kernel::KernelFixture {};

struct Chain {
    KTIMER timer;
    KDPC dpc;
    PDEVICE_OBJECT device;
    KEVENT done;
    std::atomic<int> ticks{0};
    std::atomic<int> items{0};
    std::atomic<KIRQL> itemIrql{HIGH_LEVEL};

    // Threaded: a work item queued every 5 ms of real time.
    NTSTATUS Start(PDRIVER_OBJECT driver);
    // Back to the deterministic machine, with nothing left queued.
    void Stop();
};

void QueueItem(PKDPC, PVOID context, PVOID, PVOID) {
    auto* chain = static_cast<Chain*>(context);
    ++chain->ticks;
    PIO_WORKITEM item = IoAllocateWorkItem(chain->device);
    IoQueueWorkItem(
        item,
        [](PDEVICE_OBJECT, PVOID ctx) {
            auto* pair = static_cast<std::pair<Chain*, PIO_WORKITEM>*>(ctx);
            Chain* c = pair->first;
            c->itemIrql = KeGetCurrentIrql();
            IoFreeWorkItem(pair->second);
            delete pair;
            if (++c->items == 3)
                KeSetEvent(&c->done, IO_NO_INCREMENT, FALSE);
        },
        DelayedWorkQueue, new std::pair<Chain*, PIO_WORKITEM>(chain, item));
}

NTSTATUS Chain::Start(PDRIVER_OBJECT driver) {
    const NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, QueueItem, this);
    kernel::SetThreaded(true);
    LARGE_INTEGER due;
    due.QuadPart = -5 * kMillisecond;
    KeSetTimerEx(&timer, due, 5, &dpc);
    return STATUS_SUCCESS;
}

void Chain::Stop() {
    KeCancelTimer(&timer);
    kernel::SetThreaded(false);
    kernel::RunUntilIdle();
    IoDeleteDevice(device);
}

TEST_F(Threads, TimersDpcsAndWorkItemsRunOnTheirOwnWhileAWaitBlocks) {
    Chain chain;
    const LONGLONG start = kernel::Now();
    ASSERT_EQ(chain.Start(kernel::CreateDriverObject(u"\\Driver\\Test")), STATUS_SUCCESS);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -5000 * kMillisecond;
    EXPECT_EQ(KeWaitForSingleObject(&chain.done, Executive, KernelMode, FALSE, &timeout), STATUS_WAIT_0);
    chain.Stop();
    EXPECT_GE(kernel::Now() - start, 15 * kMillisecond) << "three 5 ms periods of real time";
    EXPECT_GE(chain.ticks.load(), 3);
    EXPECT_EQ(chain.itemIrql.load(), PASSIVE_LEVEL);
}

// A host thread waits for what the machine's threads do, woken by their work
// rather than by looking again and again; a condition that never comes true
// ends at the limit.
TEST_F(Threads, AHostThreadWaitsForTheMachinesWork) {
    Chain chain;
    ASSERT_EQ(chain.Start(kernel::CreateDriverObject(u"\\Driver\\Test")), STATUS_SUCCESS);
    // Plain words the work items change: no event of the machine's is set for them.
    EXPECT_TRUE(kernel::WaitForMachine([&] { return chain.items.load() >= 3; }));
    // The limit holds while the machine keeps changing, and once it is still.
    EXPECT_FALSE(kernel::WaitForMachine([] { return false; }, std::chrono::milliseconds(30)));
    KeCancelTimer(&chain.timer);
    EXPECT_FALSE(kernel::WaitForMachine([] { return false; }, std::chrono::milliseconds(30)));
    chain.Stop();
}

TEST_F(Threads, TimedWaitTimesOutInRealTime) {
    kernel::SetThreaded(true);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LONGLONG start = kernel::Now();
    LARGE_INTEGER timeout;
    timeout.QuadPart = -20 * kMillisecond;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_GE(kernel::Now() - start, 20 * kMillisecond);
}

TEST_F(Threads, FaultOnAMachineThreadIsReported) {
    KDPC dpc;
    KeInitializeDpc(
        &dpc, [](PKDPC, PVOID, PVOID, PVOID) { KeBugCheck(0x1234); }, nullptr);
    kernel::SetThreaded(true);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    // Until the fault is kept (a slow host gets its time).
    const std::string fault = "on a machine thread: kernel fault 0x1234";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    LARGE_INTEGER wait;
    wait.QuadPart = -kMillisecond;
    while (kernel::Problems().find(fault) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        KeDelayExecutionThread(KernelMode, FALSE, &wait);
    kernel::SetThreaded(false);
    EXPECT_NE(kernel::Problems().find(fault), std::string::npos)
        << kernel::Problems();
    kernel::Reset();
}

// A DPC already running on the machine's DPC thread is part of what a flush
// waits for: a driver frees the DPC's context right after it.
TEST_F(Threads, FlushWaitsForADpcAlreadyRunning) {
    struct Slow {
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
    } slow;
    KDPC dpc;
    KeInitializeDpc(
        &dpc,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto* s = static_cast<Slow*>(context);
            s->started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s->finished = true;
        },
        &slow);
    kernel::SetThreaded(true);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    while (!slow.started)
        std::this_thread::yield();
    KeFlushQueuedDpcs();
    EXPECT_TRUE(slow.finished);
    kernel::SetThreaded(false);
}

// Host event mirrors are made by their own thread, with the machine's lock let
// go, in the order the driver changed the event; a change made at passive
// level (a host's request) holds by the time the call returns.
TEST_F(Threads, HostEventMirrorsFollowInOrderAndPassiveChangesHoldOnReturn) {
    struct Mirrored {
        KEVENT event;
        KDPC dpc;
        std::mutex lock;
        std::condition_variable changed;
        std::vector<bool> changes;
        std::thread::id madeOn;
        size_t Count() {
            std::lock_guard<std::mutex> guard(lock);
            return changes.size();
        }
        bool WaitForCount(size_t count) {
            std::unique_lock<std::mutex> guard(lock);
            return changed.wait_for(guard, std::chrono::minutes(1), [&] { return changes.size() >= count; });
        }
    } m;
    KeInitializeEvent(&m.event, NotificationEvent, FALSE);
    kernel::SetEventMirror(&m.event, [&m](bool signalled) {
        std::lock_guard<std::mutex> guard(m.lock);
        m.changes.push_back(signalled);
        m.madeOn = std::this_thread::get_id();
        m.changed.notify_all();
    });
    KeInitializeDpc(
        &m.dpc,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto* mirrored = static_cast<Mirrored*>(context);
            KeSetEvent(&mirrored->event, IO_NO_INCREMENT, FALSE);
            KeResetEvent(&mirrored->event);
            KeSetEvent(&mirrored->event, IO_NO_INCREMENT, FALSE);
        },
        &m);
    kernel::SetThreaded(true);
    KeSetEvent(&m.event, IO_NO_INCREMENT, FALSE);
    ASSERT_EQ(m.Count(), 1u);
    EXPECT_NE(m.madeOn, std::this_thread::get_id());
    KeResetEvent(&m.event);
    ASSERT_EQ(m.Count(), 2u);
    KeInsertQueueDpc(&m.dpc, nullptr, nullptr);
    EXPECT_TRUE(m.WaitForCount(5));
    kernel::SetThreaded(false);
    kernel::SetEventMirror(&m.event, nullptr);
    EXPECT_EQ(m.changes, (std::vector<bool>{true, false, true, false, true}));
}

// A host event whose mirror holds the mirror thread at its first change until
// the test lets it go, so that later changes stay queued behind it.
struct HeldMirror {
    KEVENT event;
    kernel::Gate first;  // where the first change waits
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> changes;

    HeldMirror() {
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        kernel::SetEventMirror(&event, [this](bool signalled) {
            bool isFirst = false;
            {
                std::lock_guard<std::mutex> guard(lock);
                isFirst = changes.empty();
                changes.push_back(signalled);
                changed.notify_all();
            }
            if (isFirst)
                first.Enter();
        });
    }
    ~HeldMirror() { kernel::SetEventMirror(&event, nullptr); }
    bool AwaitEntered() { return first.AwaitEntered(); }
    void Open() { first.Open(); }
    bool AwaitCount(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::minutes(1), [&] { return changes.size() >= count; });
    }
    std::vector<bool> Changes() {
        std::lock_guard<std::mutex> guard(lock);
        return changes;
    }
};

// A host's event is let go and the next one is made at the same address: a
// change queued for the first (a stopped stream's last switch) must not
// reach the second's mirror (the next stream's event).
TEST_F(Threads, ChangesQueuedForARemovedMirrorNeverReachALaterOneAtTheSameAddress) {
    HeldMirror held;
    KEVENT reused;
    KeInitializeEvent(&reused, NotificationEvent, FALSE);
    std::atomic<int> first{0}, second{0};
    kernel::SetEventMirror(&reused, [&first](bool) { ++first; });
    kernel::SetThreaded(true);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeSetEvent(&held.event, IO_NO_INCREMENT, FALSE);
    KeSetEvent(&reused, IO_NO_INCREMENT, FALSE);  // queued behind the held change
    KeLowerIrql(old);
    ASSERT_TRUE(held.AwaitEntered());
    kernel::SetEventMirror(&reused, nullptr);
    KeInitializeEvent(&reused, NotificationEvent, FALSE);
    kernel::SetEventMirror(&reused, [&second](bool) { ++second; });
    held.Open();
    // At passive level a change returns once it is made: everything queued
    // before it has been taken by then.
    KeResetEvent(&held.event);
    EXPECT_EQ(held.Changes(), (std::vector<bool>{true, false}));
    kernel::SetThreaded(false);
    kernel::SetEventMirror(&reused, nullptr);
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 0);
}

// The mirror thread held up long enough to fill its queue: a further change
// waits for room instead of going ahead of the ones already queued, so the
// host event ends as the kernel event does.
TEST_F(Threads, AChangeToAFullMirrorQueueWaitsItsTurn) {
    constexpr size_t kQueued = 4096;  // the queue's room
    HeldMirror held;
    kernel::SetThreaded(true);
    std::vector<bool> expected{true};
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeSetEvent(&held.event, IO_NO_INCREMENT, FALSE);
    ASSERT_TRUE(held.AwaitEntered());
    for (size_t i = 0; i < kQueued; ++i) {
        const bool set = i % 2 == 1;  // ends with a set
        if (set)
            KeSetEvent(&held.event, IO_NO_INCREMENT, FALSE);
        else
            KeResetEvent(&held.event);
        expected.push_back(set);
    }
    // The change that finds the queue full begins a wait: the mirror thread
    // may go on then.
    kernel::SetWaitHook([&held] { held.Open(); });
    KeResetEvent(&held.event);
    expected.push_back(false);
    kernel::SetWaitHook(nullptr);
    held.Open();  // unmended, the reset was made at once and nothing waited
    KeLowerIrql(old);
    EXPECT_TRUE(held.AwaitCount(expected.size()));
    kernel::SetThreaded(false);
    const std::vector<bool> changes = held.Changes();
    ASSERT_EQ(changes.size(), expected.size());
    EXPECT_EQ(changes, expected) << "first out of turn at "
                                 << std::mismatch(changes.begin(), changes.end(), expected.begin()).first -
                                        changes.begin();
    EXPECT_EQ(KeReadStateEvent(&held.event), 0);
    EXPECT_FALSE(changes.back()) << "the host event ends set while the kernel event is reset";
}

// Reads of a dispatcher object's state beside the machine's threads changing
// it: no data race (ThreadSanitizer), and the change is seen.
TEST_F(Threads, ATimersStateIsReadSafelyWhileTheDpcThreadExpiresIt) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    kernel::SetThreaded(true);
    LARGE_INTEGER due;
    due.QuadPart = -kMillisecond;
    KeSetTimer(&timer, due, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!KeReadStateTimer(&timer) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(KeReadStateTimer(&timer));
    kernel::SetThreaded(false);
}

// A second thread asks for a fast mutex that the first holds: its check for
// a recursive acquisition reads the owner safely (ThreadSanitizer), and it
// gets the mutex once the first lets it go.
TEST_F(Threads, AFastMutexContendedByAnotherThread) {
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    kernel::SetBlockingWaits(true);
    kernel::WaitWatch watch;
    // Relaxed on purpose: nothing but the mutex itself orders the threads.
    std::atomic<bool> held{false}, release{false};
    std::atomic<bool> second{false};
    std::thread first([&] {
        ExAcquireFastMutex(&mutex);
        held.store(true, std::memory_order_relaxed);
        while (!release.load(std::memory_order_relaxed))
            std::this_thread::yield();
        ExReleaseFastMutex(&mutex);
    });
    std::thread other([&] {
        while (!held.load(std::memory_order_relaxed))
            std::this_thread::yield();
        ExAcquireFastMutex(&mutex);
        second.store(true, std::memory_order_relaxed);
        ExReleaseFastMutex(&mutex);
        watch.Ended();
    });
    EXPECT_TRUE(watch.AwaitBlocked());
    EXPECT_FALSE(second.load(std::memory_order_relaxed));
    release.store(true, std::memory_order_relaxed);
    first.join();
    other.join();
    EXPECT_TRUE(second.load());
}

// A work item is free to be queued again once the pump has taken it off the
// queue. Queued again from another thread, with another routine and
// context, while the pump is held just after taking it, the pump still runs
// the item as it was queued first, and then as it was queued again.
TEST_F(Threads, AWorkItemQueuedAgainAsThePumpTakesItRunsAsQueuedEachTime) {
    PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\Test");
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    ASSERT_NE(item, nullptr);
    static std::vector<std::pair<char, PVOID>> ran;
    ran.clear();
    int first = 0;
    int second = 0;
    IoQueueWorkItem(
        item, [](PDEVICE_OBJECT, PVOID context) { ran.emplace_back('A', context); }, DelayedWorkQueue, &first);
    kernel::Gate taken;
    kernel::SetWorkItemTakenHook([&taken] { taken.Enter(); });
    std::thread pump([] { kernel::RunWorkItems(); });
    EXPECT_TRUE(taken.AwaitEntered());
    kernel::SetWorkItemTakenHook(nullptr);
    IoQueueWorkItem(
        item, [](PDEVICE_OBJECT, PVOID context) { ran.emplace_back('B', context); }, DelayedWorkQueue, &second);
    taken.Open();
    pump.join();
    EXPECT_EQ(ran, (std::vector<std::pair<char, PVOID>>{{'A', &first}, {'B', &second}}));
    IoFreeWorkItem(item);
    IoDeleteDevice(device);
}

}  // namespace
