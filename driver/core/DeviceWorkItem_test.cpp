/*
 * Tests that a request from AllocateDeviceWork holds one remove-lock reference from allocation
 * until its routine calls DeviceWorkItem::Finish. They also check that allocation is refused once
 * removal has begun or when there is no device, and that a failed allocation of either block
 * leaves no reference and no block.
 */
#include "core/DeviceWorkItem.h"

#include "core/PoolTags.h"
#include "testing/FakeDeviceServices.h"

namespace {

// PoolBlocks counts the blocks under this tag, which shows whether the request block was freed.
constexpr ULONG kTestTag = kernel::PoolTag("Wtst");

struct Request {
    DeviceWorkItem Item;
    FakeDeviceServices* Device;
    // The routine stores here the holder count it sees, so the test can read it after the work
    // item has run.
    LONG* HoldersSeen;  // by the routine
};

void RunRequest(PDEVICE_OBJECT, PVOID context) {
    auto* request = static_cast<Request*>(context);
    *request->HoldersSeen = request->Device->Holders();
    // After Finish the test finds no holder and no block under kTestTag, so the request is not
    // touched past this call.
    DeviceWorkItem::Finish(&request->Item);
}

class DeviceWorkItemTest : public kernel::KernelFixture {
protected:
    FakeDeviceServices m_Device;
};

TEST_F(DeviceWorkItemTest, HoldsTheRemoveLockFromAllocationUntilFinish) {
    Request* request = nullptr;
    ASSERT_EQ(AllocateDeviceWork(&m_Device, kTestTag, &request), STATUS_SUCCESS);
    // Starts at -1 so that a routine that never ran cannot pass as a count of 0 or 1.
    LONG holdersSeen = -1;
    request->Device = &m_Device;
    request->HoldersSeen = &holdersSeen;
    EXPECT_EQ(m_Device.Holders(), 1);
    request->Item.Queue(RunRequest);
    EXPECT_EQ(kernel::RunWorkItems(), 1u);
    EXPECT_EQ(holdersSeen, 1) << "the routine runs under the lock";
    EXPECT_EQ(m_Device.Holders(), 0);
    EXPECT_EQ(kernel::PoolBlocks(kTestTag), 0u);
}

TEST_F(DeviceWorkItemTest, IsRefusedOnceTheDeviceRemovalBegan) {
    m_Device.Remove();
    Request* request = nullptr;
    EXPECT_EQ(AllocateDeviceWork(&m_Device, kTestTag, &request), STATUS_DELETE_PENDING);
    // A refused allocation also leaves the out pointer null.
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(kernel::PoolBlocks(kTestTag), 0u);
}

struct FailureCase {
    const char* what;
    ULONG failingTag;
    NTSTATUS expected;
};

const FailureCase kFailureCases[] = {
    {"request", kTestTag, STATUS_INSUFFICIENT_RESOURCES},
    {"I/O work item", kernel::PoolTag("IoWk"), STATUS_INSUFFICIENT_RESOURCES},
};

TEST_F(DeviceWorkItemTest, AFailedAllocationHoldsNothing) {
    for (const FailureCase& c : kFailureCases) {
        // Each case fails one tag, and ClearPoolFailures at the end of the body restores
        // allocation before the next case.
        kernel::FailAllocationsOfTag(c.failingTag);
        Request* request = nullptr;
        EXPECT_EQ(AllocateDeviceWork(&m_Device, kTestTag, &request), c.expected) << c.what;
        EXPECT_EQ(request, nullptr) << c.what;
        EXPECT_EQ(m_Device.Holders(), 0) << c.what;
        EXPECT_EQ(kernel::PoolBlocks(kTestTag), 0u) << c.what;
        kernel::ClearPoolFailures();
    }
    Request* request = nullptr;
    // The cast gives nullptr the device pointer type; a missing device is answered like a removed
    // one.
    EXPECT_EQ(AllocateDeviceWork(static_cast<DeviceServices*>(nullptr), kTestTag, &request), STATUS_DELETE_PENDING)
        << "no device";
}

}  // namespace
