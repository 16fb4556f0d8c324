/*
 * Exercises the pool through the kernel fixture. It covers per-tag leak reports from
 * kernel::Problems and failure injection by number and by tag, including allocations the machine
 * makes for the driver. It also covers faults on wrong-tag, double and foreign frees, the IRQL
 * limit on paged pool, and frees of blocks holding a timer or a DPC. The last test checks the fill
 * of fresh blocks, and each misuse is expected to throw kernel::KernelFault.
 */
#include <kernel/KernelFixture.h>

namespace {

using kernel::PoolTag;

class Pool : public kernel::KernelFixture {};

TEST_F(Pool, LeftBlocksAreReportedPerTag) {
    void* a = ExAllocatePoolWithTag(NonPagedPoolNx, 40, PoolTag("PcNw"));
    void* b = ExAllocatePoolWithTag(NonPagedPoolNx, 24, PoolTag("PcNw"));
    void* c = ExAllocatePoolWithTag(PagedPool, 8, PoolTag("TsDv"));
    EXPECT_EQ(kernel::PoolBlocks(PoolTag("PcNw")), 2u);
    ExFreePoolWithTag(b, PoolTag("PcNw"));
    // ExFreePool passes tag 0, so c is freed without its tag being compared.
    ExFreePool(c);
    // Only a, 40 bytes under its tag, is still held, and Problems gives one line per leaking tag.
    EXPECT_EQ(kernel::Problems(), "pool tag 'PcNw': 1 block(s), 40 bytes not freed\n");
    ExFreePoolWithTag(a, PoolTag("PcNw"));
    EXPECT_EQ(kernel::Problems(), "");
}

TEST_F(Pool, NthAllocationFromNowFails) {
    void* first = ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("aaaa"));
    // first was allocation 1, so failAt becomes 3: second is number 2 and succeeds, while third is
    // number 3 and fails.
    kernel::FailAllocation(2);
    void* second = ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("aaaa"));
    void* third = ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("aaaa"));
    void* fourth = ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("aaaa"));
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr) << "only the one allocation fails";
    ExFreePool(first);
    ExFreePool(second);
    ExFreePool(fourth);
}

TEST_F(Pool, EveryAllocationOfAFailingTagFailsUntilCleared) {
    kernel::FailAllocationsOfTag(PoolTag("PTwk"));
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("PTwk")), nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("PTwk")), nullptr);
    void* other = ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("TsDv"));
    EXPECT_NE(other, nullptr);
    kernel::ClearPoolFailures();
    void* again = ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("PTwk"));
    EXPECT_NE(again, nullptr);
    ExFreePool(other);
    ExFreePool(again);
}

TEST_F(Pool, InjectionReachesBlocksTheMachineAllocatesForTheDriver) {
    kernel::FailAllocationsOfTag(PoolTag("IoWk"));
    PDRIVER_OBJECT driver = kernel::CreateDriverObject(u"\\Driver\\Test");
    PDEVICE_OBJECT device;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    EXPECT_EQ(IoAllocateWorkItem(device), nullptr);
    // Fails the very next pool allocation, the one IoAllocateIrp makes.
    kernel::FailAllocation(1);
    EXPECT_EQ(IoAllocateIrp(2, FALSE), nullptr);
    IoDeleteDevice(device);
}

TEST_F(Pool, MisusedFreesFail) {
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("good"));
    EXPECT_THROW(ExFreePoolWithTag(block, PoolTag("evil")), kernel::KernelFault);
    ExFreePoolWithTag(block, PoolTag("good"));
    EXPECT_THROW(ExFreePoolWithTag(block, PoolTag("good")), kernel::KernelFault) << "double free";
    int local = 0;
    // A stack address was never handed out by the pool, so freeing it faults just like a double
    // free.
    EXPECT_THROW(ExFreePool(&local), kernel::KernelFault);
}

TEST_F(Pool, PagedPoolAtDispatchLevelFails) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_THROW(ExAllocatePoolWithTag(PagedPool, 8, PoolTag("page")), kernel::KernelFault);
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("npgd"));
    EXPECT_NE(block, nullptr);
    ExFreePool(block);
    KeLowerIrql(old);
}

TEST_F(Pool, FreeingABlockThatHoldsAnArmedTimerFails) {
    struct Holder {
        KTIMER timer;
        KDPC dpc;
    };
    auto* holder = static_cast<Holder*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Holder), PoolTag("tmrs")));
    KeInitializeTimer(&holder->timer);
    KeInitializeDpc(
        &holder->dpc, [](PKDPC, PVOID, PVOID, PVOID) {}, holder);
    LARGE_INTEGER due;
    // A negative due time is relative, in 100-nanosecond units, so 10000 of them is one
    // millisecond.
    due.QuadPart = -10000;
    KeSetTimer(&holder->timer, due, &holder->dpc);
    EXPECT_THROW(ExFreePool(holder), kernel::KernelFault);
    KeCancelTimer(&holder->timer);
    // After the cancel, the DPC is queued by hand so the block now holds a queued DPC instead of
    // an armed timer.
    KeInsertQueueDpc(&holder->dpc, nullptr, nullptr);
    EXPECT_THROW(ExFreePool(holder), kernel::KernelFault) << "a queued DPC inside";
    // Running the DPCs empties the queue, so the free then succeeds.
    kernel::RunDpcs();
    ExFreePool(holder);
}

TEST_F(Pool, FreshBlocksAreNotZeroUnlessAskedFor) {
    auto* raw = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, 16, PoolTag("raw ")));
    auto* zero = static_cast<UCHAR*>(ExAllocatePoolZero(NonPagedPoolNx, 16, PoolTag("zero")));
    // Unzeroed bytes carry the 0xCD fill, so any of them is non-zero.
    EXPECT_NE(raw[7], 0);
    EXPECT_EQ(zero[7], 0);
    ExFreePool(raw);
    ExFreePool(zero);
}

}  // namespace
