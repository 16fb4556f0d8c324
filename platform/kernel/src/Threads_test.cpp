#include <kernel/KernelFixture.h>

#include <atomic>
#include <chrono>
#include <thread>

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
    LARGE_INTEGER wait;
    wait.QuadPart = -50 * kMillisecond;
    while (kernel::PendingDpcs() > 0)
        KeDelayExecutionThread(KernelMode, FALSE, &wait);
    KeDelayExecutionThread(KernelMode, FALSE, &wait);
    kernel::SetThreaded(false);
    EXPECT_NE(kernel::Problems().find("on a machine thread: kernel fault 0x1234"), std::string::npos)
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

}  // namespace
