/*
 * Drives the remove lock against the simulated kernel, starting each test from a lock the fixture
 * initializes. Tests check that acquiring fails once removal starts and that the remover's wait
 * ends only when the last holder releases, whether that holder is a timer DPC or another thread.
 * They also check that unbalanced releases and wrong lock sizes fault.
 */
#include <kernel/KernelFixture.h>

#include <atomic>
#include <thread>

namespace {

using kernel::kMillisecond;

class RemoveLock : public kernel::KernelFixture {
protected:
    RemoveLock() { IoInitializeRemoveLock(&m_Lock, kernel::PoolTag("TSDV"), 0, 1000); }
    IO_REMOVE_LOCK m_Lock;
};

TEST_F(RemoveLock, AcquireFailsOnceRemovalHasBegun) {
    ASSERT_EQ(IoAcquireRemoveLock(&m_Lock, nullptr), STATUS_SUCCESS);
    IoReleaseRemoveLockAndWait(&m_Lock, nullptr);
    EXPECT_EQ(IoAcquireRemoveLock(&m_Lock, nullptr), STATUS_DELETE_PENDING);
}

struct LateRelease {
    KTIMER timer;
    KDPC dpc;
    IO_REMOVE_LOCK* lock;
    LONGLONG releasedAt = -1;
};

TEST_F(RemoveLock, ReleaseAndWaitReturnsWhenTheLastHolderReleased) {
    LateRelease late;
    late.lock = &m_Lock;
    ASSERT_EQ(IoAcquireRemoveLock(&m_Lock, &late), STATUS_SUCCESS);
    KeInitializeTimer(&late.timer);
    KeInitializeDpc(
        &late.dpc,
        [](PKDPC, PVOID context, PVOID, PVOID) {
            auto* l = static_cast<LateRelease*>(context);
            l->releasedAt = kernel::Now();
            IoReleaseRemoveLock(l->lock, l);
        },
        &late);
    LARGE_INTEGER due;
    // A negative due time is relative, so the DPC runs 40 ms after the timer is set and releases
    // the holder's acquisition.
    due.QuadPart = -40 * kMillisecond;
    KeSetTimer(&late.timer, due, &late.dpc);

    ASSERT_EQ(IoAcquireRemoveLock(&m_Lock, nullptr), STATUS_SUCCESS);
    IoReleaseRemoveLockAndWait(&m_Lock, nullptr);
    // The clock reads the same as the DPC's release time, so the wait ended at that release and no
    // later.
    EXPECT_EQ(late.releasedAt, 40 * kMillisecond);
    EXPECT_EQ(kernel::Now(), 40 * kMillisecond);
}

TEST_F(RemoveLock, HolderOnAnotherThreadKeepsTheRemoverWaiting) {
    kernel::SetBlockingWaits(true);
    ASSERT_EQ(IoAcquireRemoveLock(&m_Lock, nullptr), STATUS_SUCCESS);
    kernel::WaitWatch watch;
    std::atomic<bool> returned{false};
    std::thread remover([&] {
        EXPECT_EQ(IoAcquireRemoveLock(&m_Lock, &returned), STATUS_SUCCESS);
        IoReleaseRemoveLockAndWait(&m_Lock, &returned);
        returned = true;
        watch.Ended();
    });
    EXPECT_TRUE(watch.AwaitBlocked());
    EXPECT_FALSE(returned.load());
    // Removal has begun, so a new acquire fails even though the main thread's earlier acquisition
    // still keeps the remover waiting.
    EXPECT_EQ(IoAcquireRemoveLock(&m_Lock, nullptr), STATUS_DELETE_PENDING);
    IoReleaseRemoveLock(&m_Lock, nullptr);
    remover.join();
    EXPECT_TRUE(returned.load());
}

TEST_F(RemoveLock, UnbalancedReleaseFails) {
    // Only the bias is held, so this release drops the count to 0 outside removal.
    EXPECT_THROW(IoReleaseRemoveLock(&m_Lock, nullptr), kernel::KernelFault);
}

TEST_F(RemoveLock, WrongLockSizeFails) {
    // 24 differs from sizeof(IO_REMOVE_LOCK) and 32 matches it, so only the second call gets past
    // the size check.
    EXPECT_THROW(IoAcquireRemoveLockEx(&m_Lock, nullptr, __FILE__, __LINE__, 24), kernel::KernelFault);
    EXPECT_EQ(IoAcquireRemoveLockEx(&m_Lock, nullptr, __FILE__, __LINE__, 32), STATUS_SUCCESS);
    IoReleaseRemoveLock(&m_Lock, nullptr);
}

}  // namespace
