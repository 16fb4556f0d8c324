/*
 * Tests the KS class driver's handling of one minidriver: Plug and Play and power callbacks,
 * object bags, filter factories and filters, including opens and closes on several threads and an
 * open racing its factory's deletion. Callbacks append names to g_Calls, and most tests compare
 * that list with the expected sequence. The fixture constructor resets the shared globals and
 * installs kDescriptor on a fresh driver object, so each test starts from a new driver. AddDevice
 * then has the class driver create the KSDEVICE that a test drives through the ks:: client
 * helpers.
 */
#include <gtest/gtest.h>

#include <kernel/Machine.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ks/Client.h"
#include "ks/KsFixture.h"

namespace {

// A minidriver that records the class driver's calls.
std::vector<std::string> g_Calls;
// Tests set these to make Add or Start fail; the fixture constructor puts both back to success so
// a failure does not leak into later tests.
NTSTATUS g_AddStatus = STATUS_SUCCESS;
NTSTATUS g_StartStatus = STATUS_SUCCESS;
DEVICE_POWER_STATE g_PowerTo = PowerDeviceUnspecified;
DEVICE_POWER_STATE g_PowerFrom = PowerDeviceUnspecified;

// Pool tag for the test's own allocations; the bag test checks that no block under it remains,
// which proves every bag item was freed.
constexpr ULONG kTestTag = 0x74736554;  // "Test"

NTSTATUS RecordAdd(PKSDEVICE device) {
    g_Calls.push_back("Add");
    return g_AddStatus;
}
// The suffix shows whether Started was already set when Start ran, so a second StartDevice on a
// running device shows up as "Start(started)" rather than "Start".
NTSTATUS RecordStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    g_Calls.push_back(device->Started ? "Start(started)" : "Start");
    return g_StartStatus;
}
NTSTATUS RecordPostStart(PKSDEVICE) {
    g_Calls.push_back("PostStart");
    return STATUS_SUCCESS;
}
NTSTATUS RecordQueryStop(PKSDEVICE, PIRP) {
    g_Calls.push_back("QueryStop");
    return STATUS_SUCCESS;
}
void RecordCancelStop(PKSDEVICE, PIRP) {
    g_Calls.push_back("CancelStop");
}
void RecordStop(PKSDEVICE, PIRP) {
    g_Calls.push_back("Stop");
}
NTSTATUS RecordQueryRemove(PKSDEVICE, PIRP) {
    g_Calls.push_back("QueryRemove");
    return STATUS_SUCCESS;
}
void RecordCancelRemove(PKSDEVICE, PIRP) {
    g_Calls.push_back("CancelRemove");
}
void RecordRemove(PKSDEVICE, PIRP) {
    g_Calls.push_back("Remove");
}
// Sets a field instead of recording a call, so it never appears in g_Calls; the power test reads
// SurpriseRemovalOK to see that QueryCapabilities reached this callback.
NTSTATUS RecordCapabilities(PKSDEVICE, PIRP, PDEVICE_CAPABILITIES capabilities) {
    capabilities->SurpriseRemovalOK = TRUE;
    return STATUS_SUCCESS;
}
void RecordSurpriseRemoval(PKSDEVICE, PIRP) {
    // The surprise-removal test calls in at DISPATCH_LEVEL and expects the "(raised)" form, so the
    // class driver must not lower IRQL before calling the minidriver.
    g_Calls.push_back(KeGetCurrentIrql() == PASSIVE_LEVEL ? "SurpriseRemoval" : "SurpriseRemoval(raised)");
}
// Keeps only the last transition, and records nothing in g_Calls.
void RecordSetPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    g_PowerTo = to;
    g_PowerFrom = from;
}

// OpenFilter registers the record and points the file object's FsContext at the filter before
// Create runs, so KsGetFilterFromIrp on the create IRP should already give this filter back.
NTSTATUS FilterCreate(PKSFILTER filter, PIRP irp) {
    g_Calls.push_back(KsGetFilterFromIrp(irp) == filter ? "Create" : "Create(wrong filter)");
    return STATUS_SUCCESS;
}
NTSTATUS FilterClose(PKSFILTER filter, PIRP irp) {
    g_Calls.push_back(KsGetFilterFromIrp(irp) == filter ? "Close" : "Close(wrong filter)");
    return STATUS_SUCCESS;
}

// Positional: the order must follow the KSDEVICE_DISPATCH fields. QueryPower and QueryInterface
// are left null, so the class driver has to cope with missing callbacks.
const KSDEVICE_DISPATCH kDispatch = {
    RecordAdd,              // Add
    RecordStart,            // Start
    RecordPostStart,        // PostStart
    RecordQueryStop,        // QueryStop
    RecordCancelStop,       // CancelStop
    RecordStop,             // Stop
    RecordQueryRemove,      // QueryRemove
    RecordCancelRemove,     // CancelRemove
    RecordRemove,           // Remove
    RecordCapabilities,     // QueryCapabilities
    RecordSurpriseRemoval,  // SurpriseRemoval
    nullptr,                // QueryPower
    RecordSetPower,         // SetPower
    nullptr,                // QueryInterface
};
const KSFILTER_DISPATCH kFilterDispatch = {FilterCreate, FilterClose, nullptr, nullptr};
const GUID kFilterReference = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
// No categories, pins or nodes: KsCreateFilterFactory registers no device interfaces, so switching
// interfaces only changes the factory's InterfacesEnabled flag.
const KSFILTER_DESCRIPTOR kFilterDescriptor = {
    &kFilterDispatch,
    nullptr,
    KSFILTER_DESCRIPTOR_VERSION,
    0,
    &kFilterReference,
    0,
    0,
    nullptr,
    0,
    nullptr,
    0,
    0,
    nullptr,
    0,
    nullptr,
    nullptr,
};
const KSFILTER_DESCRIPTOR* const kFilterDescriptors[] = {&kFilterDescriptor};
// One filter descriptor, so each added device gets the single static factory that the tests fetch
// as FilterFactories(device).at(0).
const KSDEVICE_DESCRIPTOR kDescriptor = {&kDispatch, 1, kFilterDescriptors, 0x100, 0};

class KsDeviceTest : public ks::KsFixture {
protected:
    KsDeviceTest() {
        // The callbacks write to globals, so they are cleared here; g_Freed and g_FactoryItem are
        // reset by the tests that use them.
        g_Calls.clear();
        g_AddStatus = STATUS_SUCCESS;
        g_StartStatus = STATUS_SUCCESS;
        m_Driver = kernel::CreateDriverObject(u"\\Driver\\KsTest");
        // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a
        // constructor.
        EXPECT_EQ(KsInitializeDriver(m_Driver, nullptr, &kDescriptor), STATUS_SUCCESS);
    }

    // Returns null when the add fails; callers that go on to use the device assert on it first.
    PKSDEVICE AddDevice() {
        PKSDEVICE device = nullptr;
        EXPECT_EQ(ks::AddDevice(m_Driver, ks::CreatePhysicalDevice({u"USB\\VID_0001&PID_0002"}), &device),
                  STATUS_SUCCESS);
        return device;
    }

    PDRIVER_OBJECT m_Driver;
};

TEST_F(KsDeviceTest, ClassDriverCallsDeviceCallbacksInPlugAndPlayOrder) {
    PKSDEVICE device = AddDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->Started);
    // Start is followed by PostStart, and Started is set only after a successful start.
    EXPECT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    EXPECT_TRUE(device->Started);
    // Starting a running device calls Start and PostStart again rather than skipping them.
    EXPECT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    EXPECT_EQ(ks::QueryStopDevice(device), STATUS_SUCCESS);
    ks::CancelStopDevice(device);
    ks::StopDevice(device);
    EXPECT_FALSE(device->Started);
    ks::StopDevice(device);  // not started: no call
    EXPECT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    EXPECT_EQ(ks::QueryRemoveDevice(device), STATUS_SUCCESS);
    ks::CancelRemoveDevice(device);
    // Trace: Started is true here, so the expected list ends "CancelRemove", "Stop", "Remove"
    // rather than going straight to "Remove".
    ks::RemoveDevice(device);  // a started device is stopped first
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"Add", "Start", "PostStart", "Start(started)", "PostStart",
                                                 "QueryStop", "CancelStop", "Stop", "Start", "PostStart", "QueryRemove",
                                                 "CancelRemove", "Stop", "Remove"}));
}

TEST_F(KsDeviceTest, SurpriseRemovalRunsAtTheCallersIrqlAndSwitchesInterfacesOff) {
    PKSDEVICE device = AddDevice();
    ASSERT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    PKSFILTERFACTORY factory = ks::FilterFactories(device).at(0);
    EXPECT_TRUE(ks::FactoryInterfacesEnabled(factory));
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // SetFactoryInterfaces clears InterfacesEnabled at any IRQL but touches the kernel's interface
    // state only at passive level, so the check below sees false even though the call ran raised.
    ks::SurpriseRemoveDevice(device);
    KeLowerIrql(old);
    EXPECT_FALSE(ks::FactoryInterfacesEnabled(factory));
    // Trace: after the surprise removal, RemoveDevice still calls Stop before Remove because the
    // device was started.
    ks::RemoveDevice(device);
    EXPECT_EQ(g_Calls,
              (std::vector<std::string>{"Add", "Start", "PostStart", "SurpriseRemoval(raised)", "Stop", "Remove"}));
}

TEST_F(KsDeviceTest, FailedAddDestroysTheDeviceAndItsBag) {
    g_AddStatus = STATUS_INSUFFICIENT_RESOURCES;
    PKSDEVICE device = nullptr;
    // Add's failure status comes back unchanged, and the out pointer is left null.
    EXPECT_EQ(ks::AddDevice(m_Driver, ks::CreatePhysicalDevice({u"X"}), &device), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(device, nullptr);
}

TEST_F(KsDeviceTest, FailedStartLeavesTheDeviceNotStarted) {
    PKSDEVICE device = AddDevice();
    g_StartStatus = STATUS_DEVICE_NOT_CONNECTED;
    // Start's status is passed through: Started stays false, PostStart is never called and the
    // factory's interfaces stay off.
    EXPECT_EQ(ks::StartDevice(device), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(device->Started);
    EXPECT_FALSE(ks::FactoryInterfacesEnabled(ks::FilterFactories(device).at(0)));
    ks::RemoveDevice(device);
    // Trace: a device that never started gets Remove with no Stop before it.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"Add", "Start", "Remove"}));
}

TEST_F(KsDeviceTest, SetPowerPassesTheDevicesCurrentStateAsFrom) {
    PKSDEVICE device = AddDevice();
    // A newly added device is at D0, so the first call passes From D0, To D3; the second passes
    // From D3, To D0.
    ks::SetPower(device, PowerDeviceD3);
    EXPECT_EQ(g_PowerFrom, PowerDeviceD0);
    EXPECT_EQ(g_PowerTo, PowerDeviceD3);
    ks::SetPower(device, PowerDeviceD0);
    EXPECT_EQ(g_PowerFrom, PowerDeviceD3);
    EXPECT_EQ(g_PowerTo, PowerDeviceD0);
    DEVICE_CAPABILITIES capabilities{};
    EXPECT_EQ(ks::QueryCapabilities(device, &capabilities), STATUS_SUCCESS);
    EXPECT_TRUE(capabilities.SurpriseRemovalOK);
    ks::RemoveDevice(device);
}

// ------------------------------------------------------------------ bags

std::vector<int> g_Freed;
void FreeInt(PVOID item) {
    // Records the value before freeing, so the order of frees can be compared.
    g_Freed.push_back(*static_cast<int*>(item));
    ExFreePoolWithTag(item, kTestTag);
}
// Allocates under kTestTag so a leaked item shows up in PoolBlocks.
int* NewInt(int value) {
    auto* item = static_cast<int*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(int), kTestTag));
    *item = value;
    return item;
}

TEST_F(KsDeviceTest, BagFreesItemsNewestFirstWhenTheDeviceGoes) {
    g_Freed.clear();
    PKSDEVICE device = AddDevice();
    // The items are added with the device acquired and removed after it is released.
    KsAcquireDevice(device);
    ASSERT_EQ(KsAddItemToObjectBag(device->Bag, NewInt(1), FreeInt), STATUS_SUCCESS);
    ASSERT_EQ(KsAddItemToObjectBag(device->Bag, NewInt(2), FreeInt), STATUS_SUCCESS);
    // No callback: the class driver frees the item as pool.
    ASSERT_EQ(KsAddItemToObjectBag(device->Bag, NewInt(3), nullptr), STATUS_SUCCESS);
    int* removed = NewInt(4);
    ASSERT_EQ(KsAddItemToObjectBag(device->Bag, removed, FreeInt), STATUS_SUCCESS);
    KsReleaseDevice(device);
    // With TRUE the item's callback runs at once, so g_Freed becomes {4}; a second removal finds
    // nothing and returns 0.
    EXPECT_EQ(KsRemoveItemFromObjectBag(device->Bag, removed, TRUE), 1u);
    EXPECT_EQ(KsRemoveItemFromObjectBag(device->Bag, removed, TRUE), 0u);
    EXPECT_EQ(g_Freed, std::vector<int>{4});
    ks::RemoveDevice(device);
    // Trace: the bag holds 3, 2, 1 newest first; 3 has no callback and is freed as pool without
    // touching g_Freed, giving {4, 2, 1}; the pool check below shows 3 was freed too.
    EXPECT_EQ(g_Freed, (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(kernel::PoolBlocks(kTestTag), 0u);
}

TEST_F(KsDeviceTest, BagRefusesAnItemWhenItsEntryCannotBeAllocated) {
    PKSDEVICE device = AddDevice();
    int* item = NewInt(1);
    // Fails allocations under the tag the class driver's bag entries use (kBagTag), so
    // KsAddItemToObjectBag cannot allocate its entry.
    kernel::FailAllocationsOfTag(0x6761424B);  // "KBag"
    EXPECT_EQ(KsAddItemToObjectBag(device->Bag, item, FreeInt), STATUS_INSUFFICIENT_RESOURCES);
    // Cleared before the cleanup below, which must allocate and free normally.
    kernel::ClearPoolFailures();
    // The refused item was never owned by the bag, so the test frees it itself.
    ExFreePoolWithTag(item, kTestTag);
    ks::RemoveDevice(device);
}

// ------------------------------------------------------ factories, filters

TEST_F(KsDeviceTest, FiltersOpenOnlyWhileTheFactoryHasInterfacesAndCreateItems) {
    PKSDEVICE device = AddDevice();
    PKSFILTERFACTORY factory = ks::FilterFactories(device).at(0);
    PKSFILTER filter = nullptr;
    // Not started: AttachFilter refuses the open, so OpenFilter returns
    // STATUS_OBJECT_NAME_NOT_FOUND.
    EXPECT_EQ(ks::OpenFilter(factory, &filter), STATUS_OBJECT_NAME_NOT_FOUND);  // not started
    ASSERT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    ASSERT_EQ(ks::OpenFilter(factory, &filter), STATUS_SUCCESS);
    EXPECT_EQ(KsFilterGetDevice(filter), device);
    EXPECT_EQ(KsFilterGetParentFilterFactory(filter), factory);
    EXPECT_EQ(ks::OpenFilterCount(factory), 1u);

    // The functional device object's extension begins with the device header, and
    // KsFreeObjectCreateItemsByContext takes that header as the device record.
    KSDEVICE_HEADER header = *static_cast<KSDEVICE_HEADER*>(device->FunctionalDeviceObject->DeviceExtension);
    // A filter is still open, so CloseFactoryToOpens returns false: the factory survives, closed
    // to new opens, and the open filter can still be closed.
    KsFreeObjectCreateItemsByContext(header, factory);
    EXPECT_FALSE(ks::FactoryHasCreateItems(factory));
    PKSFILTER second = nullptr;
    EXPECT_EQ(ks::OpenFilter(factory, &second), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ks::CloseFilter(filter), STATUS_SUCCESS);
    ks::RemoveDevice(device);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"Add", "Start", "PostStart", "Create", "Close", "Stop", "Remove"}));
}

// Freeing a factory's create items by its context is how a factory is
// deleted: its bag goes at once and it leaves the device's children.
int g_FactoryItem = 0;
// Counts bag frees of the factory's item; the test expects exactly one.
void FreeFactoryItem(PVOID) {
    ++g_FactoryItem;
}

TEST_F(KsDeviceTest, FreeingTheCreateItemsOfAFactoryWithoutFiltersDeletesIt) {
    g_FactoryItem = 0;
    PKSDEVICE device = AddDevice();
    ASSERT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    PKSFILTERFACTORY created = nullptr;
    ASSERT_EQ(KsCreateFilterFactory(device->FunctionalDeviceObject, &kFilterDescriptor, nullptr, nullptr,
                                    KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &created),
              STATUS_SUCCESS);
    static int item;
    ASSERT_EQ(KsAddItemToObjectBag(created->Bag, &item, FreeFactoryItem), STATUS_SUCCESS);
    PKSFILTERFACTORY first = ks::FilterFactories(device).at(0);
    KSDEVICE_HEADER header = *static_cast<KSDEVICE_HEADER*>(device->FunctionalDeviceObject->DeviceExtension);
    // With no filter open the factory is destroyed here: its bag is freed (count 1), it leaves the
    // device's children and is unregistered.
    KsFreeObjectCreateItemsByContext(header, created);
    EXPECT_EQ(g_FactoryItem, 1);
    EXPECT_EQ(ks::FilterFactories(device), std::vector<PKSFILTERFACTORY>{first});
    // The record is gone from the registry, so any KS call on the pointer faults.
    EXPECT_THROW(KsGetNextSibling(created), kernel::KernelFault);

    // A static factory goes the same way; a restart does not bring it back.
    KsFreeObjectCreateItemsByContext(header, first);
    ks::StopDevice(device);
    ASSERT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    // Factories from the descriptor are not recreated by a stop and start once freed.
    EXPECT_TRUE(ks::FilterFactories(device).empty());
    ks::RemoveDevice(device);
    // Still 1: the deleted factory's bag is not freed a second time when the device goes.
    EXPECT_EQ(g_FactoryItem, 1);
}

// The remove request comes only after the last handle is closed: filters
// left open (after a surprise removal) close before Stop and Remove.
TEST_F(KsDeviceTest, RemovingTheDeviceClosesFiltersLeftOpenBeforeStopAndRemove) {
    PKSDEVICE device = AddDevice();
    ASSERT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    PKSFILTER filter = nullptr;
    ASSERT_EQ(ks::OpenFilter(ks::FilterFactories(device).at(0), &filter), STATUS_SUCCESS);
    ks::SurpriseRemoveDevice(device);
    ks::RemoveDevice(device);
    // Close comes after SurpriseRemoval and before Stop: RemoveDevice closes the leftover filter
    // first.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"Add", "Start", "PostStart", "Create", "SurpriseRemoval", "Close",
                                                 "Stop", "Remove"}));
}

TEST_F(KsDeviceTest, FactoriesAreWalkedInCreationOrderUnderTheDevice) {
    PKSDEVICE device = AddDevice();
    ASSERT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    PKSFILTERFACTORY created = nullptr;
    ASSERT_EQ(KsCreateFilterFactory(device->FunctionalDeviceObject, &kFilterDescriptor, nullptr, nullptr, 0, nullptr,
                                    nullptr, &created),
              STATUS_SUCCESS);
    // Made while the device runs: its interfaces are on at once.
    EXPECT_TRUE(ks::FactoryInterfacesEnabled(created));
    // Started is already set, so KsCreateFilterFactory switches the new factory's interfaces on as
    // it is made.
    EXPECT_EQ(KsFilterFactoryGetDevice(created), device);
    EXPECT_EQ(KsGetDeviceForDeviceObject(device->FunctionalDeviceObject), device);

    // The walk runs with the device acquired; children come in creation order, so the static
    // factory comes first and the new one second.
    KsAcquireDevice(device);
    std::vector<PKSFILTERFACTORY> walked;
    for (PKSFILTERFACTORY factory = KsDeviceGetFirstChildFilterFactory(device); factory != nullptr;
         factory = KsFilterFactoryGetNextSiblingFilterFactory(factory)) {
        walked.push_back(factory);
        EXPECT_EQ(KsFilterFactorySetDeviceClassesState(factory, FALSE), STATUS_SUCCESS);
    }
    KsReleaseDevice(device);
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(walked[1], created);
    EXPECT_FALSE(ks::FactoryInterfacesEnabled(walked[0]));
    EXPECT_FALSE(ks::FactoryInterfacesEnabled(created));
    ks::RemoveDevice(device);
}

TEST_F(KsDeviceTest, FiltersOpenAndCloseOnSeveralThreadsAtOnce) {
    PKSDEVICE device = AddDevice();
    ASSERT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    // No dispatch, so OpenFilter skips Create and DestroyFilter skips Close; nothing goes into
    // g_Calls.
    static const KSFILTER_DESCRIPTOR plain = {
        nullptr, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0,
        nullptr, nullptr,
    };
    PKSFILTERFACTORY factory = nullptr;
    ASSERT_EQ(
        KsCreateFilterFactory(device->FunctionalDeviceObject, &plain, nullptr, nullptr, 0, nullptr, nullptr, &factory),
        STATUS_SUCCESS);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads of 200 open and close pairs each; a failure only bumps the atomic counter, so
    // the result is checked once after the join.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                PKSFILTER filter = nullptr;
                if (ks::OpenFilter(factory, &filter) != STATUS_SUCCESS ||
                    KsFilterGetParentFilterFactory(filter) != factory || ks::CloseFilter(filter) != STATUS_SUCCESS) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    // Zero here shows every closed filter left the factory's children.
    EXPECT_EQ(ks::OpenFilterCount(factory), 0u);
    ks::RemoveDevice(device);
}

// A client opening while the driver deletes the factory either gets a filter
// (and the factory stays, closed to opens) or finds nothing; never a freed
// factory.
TEST_F(KsDeviceTest, AnOpenRacingTheDeletionOfItsFactoryOpensOrFindsNothing) {
    PKSDEVICE device = AddDevice();
    ASSERT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
    static const KSFILTER_DESCRIPTOR plain = {
        nullptr, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0,
        nullptr, nullptr,
    };
    KSDEVICE_HEADER header = *static_cast<KSDEVICE_HEADER*>(device->FunctionalDeviceObject->DeviceExtension);
    std::atomic<int> failures{0};
    // Each round makes a new factory, so every deletion races a client that is already opening.
    for (int round = 0; round < 200; ++round) {
        PKSFILTERFACTORY factory = nullptr;
        ASSERT_EQ(KsCreateFilterFactory(device->FunctionalDeviceObject, &plain, nullptr, nullptr, 0, nullptr, nullptr,
                                        &factory),
                  STATUS_SUCCESS);
        std::atomic<bool> started{false};
        std::thread client([&] {
            for (;;) {
                PKSFILTER filter = nullptr;
                NTSTATUS status;
                try {
                    status = ks::OpenFilter(factory, &filter);
                } catch (const kernel::KernelFault&) {
                    // The factory was already unregistered, so the lookup in OpenFilter faulted;
                    // that counts as finding nothing.
                    return;  // deleted: the factory is unknown now
                }
                // Set only after the first open returns, so the factory cannot be deleted before
                // the client's first attempt.
                started = true;
                // Closed to opens: the deletion has begun and the client stops.
                if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
                    return;
                }
                if (status != STATUS_SUCCESS || ks::CloseFilter(filter) != STATUS_SUCCESS) {
                    ++failures;
                    return;
                }
            }
        });
        // The main thread waits here so that the deletion below overlaps the client's open loop.
        while (!started) {
            std::this_thread::yield();
        }
        KsFreeObjectCreateItemsByContext(header, factory);
        client.join();
    }
    EXPECT_EQ(failures, 0);
    ks::RemoveDevice(device);
}

TEST_F(KsDeviceTest, UnloadRunsTheRoutineTheDriverInstalled) {
    // KsInitializeDriver installed an unload routine on the driver object.
    EXPECT_NE(m_Driver->DriverUnload, nullptr);
    ks::UnloadDriver(m_Driver);
    PKSDEVICE device = nullptr;
    // The class driver forgot the descriptor.
    EXPECT_EQ(ks::AddDevice(m_Driver, ks::CreatePhysicalDevice({u"X"}), &device), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(KsDeviceTest, UnknownObjectsAreCaught) {
    KSDEVICE notOurs{};
    // The structure was never registered, so the lookup behind KsAcquireDevice faults instead of
    // reading it as a device.
    EXPECT_THROW(KsAcquireDevice(&notOurs), kernel::KernelFault);
}

}  // namespace
