#include <kernel/KernelFixture.h>

#include <atomic>
#include <chrono>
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

TEST_F(Threads, TimersDpcsAndWorkItemsRunOnTheirOwnWhileAWaitBlocks) {
    PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\Test");
    Chain chain;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &chain.device), STATUS_SUCCESS);
    KeInitializeEvent(&chain.done, NotificationEvent, FALSE);
    KeInitializeTimer(&chain.timer);
    KeInitializeDpc(&chain.dpc, QueueItem, &chain);
    kernel::SetThreaded(true);
    LONGLONG start = kernel::Now();
    LARGE_INTEGER due;
    due.QuadPart = -5 * kMillisecond;
    KeSetTimerEx(&chain.timer, due, 5, &chain.dpc);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -5000 * kMillisecond;
    EXPECT_EQ(KeWaitForSingleObject(&chain.done, Executive, KernelMode, FALSE, &timeout), STATUS_WAIT_0);
    KeCancelTimer(&chain.timer);
    kernel::SetThreaded(false);
    kernel::RunUntilIdle();
    EXPECT_GE(kernel::Now() - start, 15 * kMillisecond) << "three 5 ms periods of real time";
    EXPECT_GE(chain.ticks.load(), 3);
    EXPECT_EQ(chain.itemIrql.load(), PASSIVE_LEVEL);
    IoDeleteDevice(chain.device);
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

}  // namespace
