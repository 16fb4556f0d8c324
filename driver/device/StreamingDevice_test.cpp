/*
 * Tests StreamingDevice on DeviceFixture, which simulates the kernel, the KS class driver, the
 * registry and a USB bus. Each test plugs a device, which runs Add, and may start it. It then
 * drives Plug and Play and power callbacks through ks:: helpers or the dispatch table, raising
 * IRQL with KeRaiseIrql to reach the deferred paths. Results are read back from the device's state
 * getters and from KS events counted on open control instances. Pool blocks per tag, registry
 * values and the simulated work-item queue are checked too; the queue runs only when a test calls
 * RunWorkItems.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "control/ControlFilter.h"
#include "core/PoolObject.h"
#include "model/DeviceModel.h"
#include "model/SelkieDeviceModel.h"
#include "testing/DeviceFixture.h"

namespace {

// Its existence shows that pin names were registered; the OS-version test compares it for each
// system.
constexpr char16_t kLineInPinNameKey[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\{3D51A0C5-2550-4B19-9E3C-52F0D8A7B146}";

class StreamingDeviceTest : public DeviceFixture {
protected:
    // A client's event, held as a control instance's notification event.
    PKEVENT AttachNotificationEvent(PKSFILTER filter) {
        // Creates a notification event and passes its handle as a 64-bit value in a SET of the
        // notification-event property. The event object is returned so that tests can read its
        // state.
        HANDLE handle = kernel::CreateEventHandle(NotificationEvent);
        ULONG64 value = reinterpret_cast<ULONG_PTR>(handle);
        KSPROPERTY set{KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT, KSPROPERTY_TYPE_SET};
        ULONG returned = 0;
        EXPECT_EQ(ks::Property(filter, &set, sizeof(set), &value, sizeof(value), &returned), STATUS_SUCCESS);
        return kernel::EventOfHandle(handle);
    }
    // Counts of events generated on a control instance: CtlParameter changes come from engine
    // starts, CtlDevice changes from device, rate, clock and running reports.
    ULONG EngineStarts(PKSFILTER control) {
        return ks::GeneratedEvents(control, KSPROPSETID_CtlParameter, KSEVENT_CTLPARAMETER_CHANGED);
    }
    ULONG DeviceChanges(PKSFILTER control) {
        return ks::GeneratedEvents(control, KSPROPSETID_CtlDevice, KSEVENT_CTLDEVICE_CHANGED);
    }
    UsbEngine* Engine() { return Device()->GetModel()->GetEngine(); }
    // The package's installation makes the shared key; the driver only adds
    // its value to it.
    // Every system has the media categories key with entries of its own.
    void InstallMediaCategories() {
        // Each OS case deletes the media categories tree first; this puts back one unrelated
        // entry.
        const char16_t name[] = u"System";
        kernel::SetRegistryValue(
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\{00000000-0000-0000-0000-"
            u"000000000001}",
            u"Name", REG_SZ, name, sizeof(name));
    }
    void InstallSharedKey() {
        const char16_t name[] = u"Selkie";
        // Writing DriverName makes the delay key exist, as installation would, before the first
        // Stop writes the delay into it.
        kernel::SetRegistryValue(kDelayKey, u"DriverName", REG_SZ, name, sizeof(name));
    }
    bool StoredDelay(ULONG* value) {
        ULONG type = 0;
        std::vector<UCHAR> data;
        // Only a REG_DWORD of exactly four bytes counts as stored, matching what the driver
        // accepts.
        if (!kernel::GetRegistryValue(kDelayKey, kDelayValue, &type, &data) || type != REG_DWORD ||
            data.size() != sizeof(ULONG)) {
            return false;
        }
        std::memcpy(value, data.data(), sizeof(ULONG));
        return true;
    }
};

// ------------------------------------------------------------------- Add

TEST_F(StreamingDeviceTest, AddCreatesTheDeviceObjectsAndCopiesTheHardwareIdentifier) {
    // Two hardware IDs: the first becomes the stored ID, and its first 21 characters the prefix.
    // After Add alone the state is still None and the engine is not started.
    ASSERT_EQ(Plug({kSelkieHardwareId, u"USB\\VID_2E9B&PID_0A47"}), STATUS_SUCCESS);
    StreamingDevice* device = Device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetKsDevice(), m_KsDevice);
    EXPECT_EQ(device->GetPnpState(), DevicePnpState::None);
    EXPECT_NE(device->GetModel(), nullptr);
    EXPECT_NE(device->GetStreamManager(), nullptr);
    EXPECT_NE(device->GetMidiRouter(), nullptr);
    EXPECT_FALSE(device->IsDeviceStarted());
    EXPECT_EQ(std::u16string(device->GetHardwareId()), kSelkieHardwareId);
    EXPECT_EQ(std::u16string(device->GetHardwareIdPrefix()), u"USB\\VID_2E9B&PID_0A47");
    // The context handed to the model resolves back to this device.
    EXPECT_EQ(DeviceFromContext(device->GetDeviceContext()), device);
    EXPECT_EQ(device->GetModel()->GetDeviceContext(), device->GetDeviceContext());
}

TEST_F(StreamingDeviceTest, AShortHardwareIdentifierIsItsOwnPrefix) {
    // Shorter than the 21-character prefix, so the whole ID is copied.
    ASSERT_EQ(Plug({u"USB\\VID_1"}), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(Device()->GetHardwareIdPrefix()), u"USB\\VID_1");
}

TEST_F(StreamingDeviceTest, EveryAllocationFailureDuringAddFailsCleanly) {
    // Walk the allocations of a whole Add, failing each in turn: Add either
    // fails with nothing left behind, or succeeds and the device works.
    for (ULONGLONG nth = 1; nth < 64; ++nth) {
        SCOPED_TRACE(nth);
        usbsim::Bus bus;
        bus.Plug(m_Selkie);
        kernel::SetHardwareIds(bus.pdo(), {kSelkieHardwareId});
        // Fails allocation number nth of the Add; once nth exceeds the number of allocations, Add
        // simply succeeds.
        kernel::FailAllocation(nth);
        PKSDEVICE device = nullptr;
        NTSTATUS status = ks::AddDevice(m_Driver, bus.pdo(), &device);
        // Cleared right after Add, so a device that was added must start and remove normally.
        kernel::ClearPoolFailures();
        if (NT_SUCCESS(status)) {
            ASSERT_EQ(ks::StartDevice(device), STATUS_SUCCESS);
            ks::RemoveDevice(device);
        } else {
            EXPECT_EQ(device, nullptr);
            EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
        }
        // Whether Add failed or the device was removed, no block may remain under either tag.
        EXPECT_EQ(kernel::PoolBlocks(kObjectPoolTag), 0u);
        EXPECT_EQ(kernel::PoolBlocks(kDevicePoolTag), 0u);
    }
}

// ----------------------------------------------------------------- Start

TEST_F(StreamingDeviceTest, StartStartsTheEngineAndReadsTheDelay) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // Written after Add read the default, so the 9 can only come from Start's own read.
    kernel::SetRegistryDword(kDelayKey, kDelayValue, 9);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Started);
    EXPECT_TRUE(Device()->IsDeviceStarted());
    EXPECT_EQ(Device()->GetModel()->GetCaptureCallbackDelay(), 9u);
}

TEST_F(StreamingDeviceTest, AStartOfAnAlreadyStartedDeviceLeavesTheHardwareAlone) {
    PlugAndStart();
    // Opened after the start, so it has seen no engine start yet.
    PKSFILTER control = OpenControl();
    EXPECT_EQ(EngineStarts(control), 0u);
    // Any start of the engine now would fail.
    SetEngineStartStatus(STATUS_DEVICE_NOT_CONNECTED);
    // Stopping the engine directly leaves the KSDEVICE marked Started, so the next start takes the
    // early return: success, state Started, engine still stopped and no engine-start event.
    Device()->GetModel()->StopEngine(StopNormal);
    EXPECT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Started);
    EXPECT_FALSE(Device()->IsDeviceStarted());
    EXPECT_EQ(EngineStarts(control), 0u);
}

TEST_F(StreamingDeviceTest, AFailedEngineStartFailsTheStart) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    SetEngineStartStatus(STATUS_DEVICE_NOT_CONNECTED);
    // The status is what the model's StartEngine returns, not the injected one. device->Started
    // stays false, so the second start goes through the hardware again and succeeds.
    EXPECT_EQ(ks::StartDevice(m_KsDevice), STATUS_DEVICE_DATA_ERROR);
    EXPECT_FALSE(Device()->IsDeviceStarted());
    EXPECT_FALSE(m_KsDevice->Started);
    SetEngineStartStatus(STATUS_SUCCESS);
    EXPECT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    EXPECT_TRUE(Device()->IsDeviceStarted());
}

TEST_F(StreamingDeviceTest, EveryEngineStartIsReportedToEveryOpenControlInstance) {
    PlugAndStart();
    PKSFILTER first = OpenControl();
    PKSFILTER second = OpenControl();
    ASSERT_EQ(Device()->GetOpenInstances(), 2);
    // At passive level both transitions run at once; the power-up's engine start produces one
    // CtlParameter event on each open instance.
    ks::SetPower(m_KsDevice, PowerDeviceD3);
    ks::SetPower(m_KsDevice, PowerDeviceD0);
    EXPECT_EQ(EngineStarts(first), 1u);
    EXPECT_EQ(EngineStarts(second), 1u);
    // After closing, only the remaining instance is listed and receives the next CtlDevice event.
    CloseControl(second);
    EXPECT_EQ(Device()->GetOpenInstances(), 1);
    const ULONG before = DeviceChanges(first);
    Device()->GenerateControlEvent(&KSPROPSETID_CtlDevice);
    EXPECT_EQ(DeviceChanges(first), before + 1);
}

TEST_F(StreamingDeviceTest, RunningChangesAreReportedToTheControlInstances) {
    PlugAndStart();
    PKSFILTER control = OpenControl();
    const ULONG before = DeviceChanges(control);
    KIRQL old;
    // Going running at dispatch level only generates an event. Stopping with 48000 requested also
    // selects that rate, so two events in all and a model rate of 48000.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Device()->OnRunningChanged(true);
    KeLowerIrql(old);
    RequestedSampleRate = 48000;
    Device()->OnRunningChanged(false);
    EXPECT_EQ(DeviceChanges(control), before + 2);
    EXPECT_EQ(Device()->GetModel()->GetCurrentRate(), 48000u);
}

// ------------------------------------------------------ query, cancel

struct QueryCase {
    const char* name;
    void (*step)(PKSDEVICE);
    DevicePnpState current;
    DevicePnpState previous;
};

// Each case starts from a freshly started device, current Started and previous None. Query then
// cancel remove leaves current Started but previous RemovePending, because CancelRemove sets the
// previous state itself; cancelling a stop restores the state saved by the query.
const QueryCase kQueryCases[] = {
    {"query stop", [](PKSDEVICE d) { ks::QueryStopDevice(d); }, DevicePnpState::StopPending, DevicePnpState::Started},
    {"cancel stop",
     [](PKSDEVICE d) {
         ks::QueryStopDevice(d);
         ks::CancelStopDevice(d);
     },
     DevicePnpState::Started, DevicePnpState::Started},
    {"cancel stop without query", [](PKSDEVICE d) { ks::CancelStopDevice(d); }, DevicePnpState::Started,
     DevicePnpState::None},
    {"query remove", [](PKSDEVICE d) { ks::QueryRemoveDevice(d); }, DevicePnpState::RemovePending,
     DevicePnpState::Started},
    {"cancel remove",
     [](PKSDEVICE d) {
         ks::QueryRemoveDevice(d);
         ks::CancelRemoveDevice(d);
     },
     DevicePnpState::Started, DevicePnpState::RemovePending},
    {"cancel remove without query", [](PKSDEVICE d) { ks::CancelRemoveDevice(d); }, DevicePnpState::Started,
     DevicePnpState::None},
};

TEST_F(StreamingDeviceTest, QueriesAndCancellationsMoveThePnpState) {
    for (const QueryCase& c : kQueryCases) {
        SCOPED_TRACE(c.name);
        PlugAndStart();
        c.step(m_KsDevice);
        EXPECT_EQ(Device()->GetPnpState(), c.current);
        EXPECT_EQ(Device()->GetPreviousPnpState(), c.previous);
        // A fresh device per case, so no state carries over.
        Unplug();
    }
}

TEST_F(StreamingDeviceTest, TheDeviceMayBeUnpluggedWithoutWarning) {
    PlugAndStart();
    DEVICE_CAPABILITIES capabilities{};
    EXPECT_EQ(ks::QueryCapabilities(m_KsDevice, &capabilities), STATUS_SUCCESS);
    EXPECT_TRUE(capabilities.SurpriseRemovalOK);
}

TEST_F(StreamingDeviceTest, ControlEventsAtDispatchLevelWhileControlFiltersOpenAndClose) {
    PlugAndStart();
    StreamingDevice* device = Device();
    std::atomic<bool> done{false};
    // The stream manager reports running changes at dispatch level, from
    // any thread, while applications open and close control filters.
    std::thread reporter([&] {
        while (!done) {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            device->GenerateControlEvent(&KSPROPSETID_CtlDevice);
            device->SignalNotificationEvents();
            KeLowerIrql(old);
        }
    });
    // While a reporter walks the control list at dispatch level under its spin lock, 20000 control
    // filters open and close here; each list change must stay consistent with the walk, and no
    // instance may be left open at the end.
    for (int round = 0; round < 20000; ++round) {
        PKSFILTER filter = nullptr;
        const NTSTATUS status = ks::OpenFilter(ControlFactory(), &filter);
        EXPECT_EQ(status, STATUS_SUCCESS);
        if (!NT_SUCCESS(status)) {
            break;
        }
        ks::CloseFilter(filter);
    }
    done = true;
    reporter.join();
    EXPECT_EQ(device->GetOpenInstances(), 0);
}

// ------------------------------------------------------------------ Stop

TEST_F(StreamingDeviceTest, StopWithAnOpenInstanceKeepsCreateItemsAndSignalsTheClient) {
    PlugAndStart();
    PKSFILTER control = OpenControl();
    PKEVENT event = AttachNotificationEvent(control);
    ks::StopDevice(m_KsDevice);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Stopped);
    EXPECT_FALSE(Device()->IsDeviceStarted());
    // With a control instance open no create item is freed: the factory is switched off but kept,
    // and the client's notification event is signalled.
    EXPECT_FALSE(ks::FactoryInterfacesEnabled(ControlFactory()));
    EXPECT_TRUE(ks::FactoryHasCreateItems(ControlFactory()));
    EXPECT_NE(KeReadStateEvent(event), 0);
}

TEST_F(StreamingDeviceTest, StopWithoutOpenInstancesFreesTheCreateItemsOfAllButTheControlFilter) {
    PlugAndStart();
    // Start has built the run-time factories.
    ASSERT_FALSE(ks::FilterFactories(m_KsDevice).empty());
    ks::StopDevice(m_KsDevice);
    // Without their create items the factories are deleted; the control
    // filter's stays, switched off, and is back on after the next start.
    std::vector<PKSFILTERFACTORY> left = ks::FilterFactories(m_KsDevice);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->FilterDescriptor, &ControlFilterDescriptor);
    EXPECT_FALSE(ks::FactoryInterfacesEnabled(left[0]));
    // The next start switches the kept control factory back on, and it opens and closes normally.
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    EXPECT_TRUE(ks::FactoryInterfacesEnabled(left[0]));
    PKSFILTER filter = nullptr;
    ASSERT_EQ(ks::OpenFilter(left[0], &filter), STATUS_SUCCESS);
    EXPECT_EQ(ks::CloseFilter(filter), STATUS_SUCCESS);
}

TEST_F(StreamingDeviceTest, TheDelayIsThreeWhenMissingAndPresentAfterTheFirstStop) {
    // The shared key exists but holds no delay, so Add uses the default 3 and nothing is stored
    // until the first Stop.
    InstallSharedKey();
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetModel()->GetCaptureCallbackDelay(), 3u);
    ULONG stored = 0;
    EXPECT_FALSE(StoredDelay(&stored));
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    // Changed while started; Stop writes it out.
    Device()->GetModel()->SetCaptureCallbackDelay(5);
    ks::StopDevice(m_KsDevice);
    ASSERT_TRUE(StoredDelay(&stored));
    EXPECT_EQ(stored, 5u);
    // The next device reads it at Add.
    Unplug();
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetModel()->GetCaptureCallbackDelay(), 5u);
}

struct StoredValueCase {
    const char* name;
    ULONG type;
    std::vector<UCHAR> data;
    ULONG delay;
};

TEST_F(StreamingDeviceTest, OnlyAFourByteDwordIsTakenAsTheDelay) {
    // Each case stores a value, then plugs a new device; only the four-byte REG_DWORD gives its 7,
    // and every other shape falls back to 3.
    const StoredValueCase cases[] = {
        {"dword", REG_DWORD, {7, 0, 0, 0}, 7},
        {"dword of 2 bytes", REG_DWORD, {7, 0}, 3},
        {"dword of 8 bytes", REG_DWORD, {7, 0, 0, 0, 0, 0, 0, 0}, 3},
        {"binary of 4 bytes", REG_BINARY, {7, 0, 0, 0}, 3},
        {"string", REG_SZ, {'7', 0, 0, 0}, 3},
        {"empty dword", REG_DWORD, {}, 3},
    };
    for (const StoredValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::SetRegistryValue(kDelayKey, kDelayValue, c.type, c.data.data(), c.data.size());
        ASSERT_EQ(Plug(), STATUS_SUCCESS);
        EXPECT_EQ(Device()->GetModel()->GetCaptureCallbackDelay(), c.delay);
        Unplug();
    }
}

// ------------------------------------------------------ surprise removal

TEST_F(StreamingDeviceTest, SurpriseRemovalAtPassiveLevelHaltsAndSignals) {
    PlugAndStart();
    PKEVENT event = AttachNotificationEvent(OpenControl());
    // At passive level the engine stops, the state becomes Halted and clients are signalled at
    // once.
    ks::SurpriseRemoveDevice(m_KsDevice);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Halted);
    EXPECT_FALSE(Device()->IsDeviceStarted());
    EXPECT_NE(KeReadStateEvent(event), 0);
    // Cleared so that the check after Stop sees Stop's own signal.
    KeClearEvent(event);
    // The class driver's Stop at removal finds the engine stopped already.
    ks::StopDevice(m_KsDevice);
    // Stop keeps Halted as the previous state and signals again.
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Stopped);
    EXPECT_EQ(Device()->GetPreviousPnpState(), DevicePnpState::Halted);
    EXPECT_NE(KeReadStateEvent(event), 0);
}

TEST_F(StreamingDeviceTest, SurpriseRemovalAbovePassiveLevelLeavesTheWorkToStop) {
    PlugAndStart();
    PKEVENT event = AttachNotificationEvent(OpenControl());
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Above passive level only the state changes: the engine keeps running and no client is
    // signalled.
    ks::SurpriseRemoveDevice(m_KsDevice);
    KeLowerIrql(old);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::SurpriseRemoved);
    EXPECT_TRUE(Device()->IsDeviceStarted());
    EXPECT_EQ(KeReadStateEvent(event), 0);
    // Stop sees SurpriseRemoved, stops the engine as gone, passes through Halted and signals.
    ks::StopDevice(m_KsDevice);
    EXPECT_FALSE(Device()->IsDeviceStarted());
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Stopped);
    EXPECT_EQ(Device()->GetPreviousPnpState(), DevicePnpState::Halted);
    EXPECT_NE(KeReadStateEvent(event), 0);
}

// ----------------------------------------------------------------- power

TEST_F(StreamingDeviceTest, PowerDownAndUpAtPassiveLevelRunAtOnce) {
    PlugAndStart();
    // Each passive-level transition runs inline, so no work item is ever queued.
    ks::SetPower(m_KsDevice, PowerDeviceD3);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::PoweredDown);
    EXPECT_FALSE(Device()->IsDeviceStarted());
    ks::SetPower(m_KsDevice, PowerDeviceD2);  // neither from nor to D0: ignored
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::PoweredDown);
    ks::SetPower(m_KsDevice, PowerDeviceD0);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Started);
    EXPECT_TRUE(Device()->IsDeviceStarted());
    ks::SetPower(m_KsDevice, PowerDeviceD0);  // D0 to D0: ignored
    // D0 to D0 changes nothing, so the previous state is still the one the power-up replaced.
    EXPECT_EQ(Device()->GetPreviousPnpState(), DevicePnpState::PoweredDown);
    EXPECT_EQ(kernel::PendingWorkItems(), 0u);
}

TEST_F(StreamingDeviceTest, APowerTransitionIsQueuedBehindAPendingOne) {
    PlugAndStart();
    KIRQL old;
    // At dispatch level the power-down is queued and has not run yet.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ks::SetPower(m_KsDevice, PowerDeviceD3);
    KeLowerIrql(old);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Started);
    EXPECT_EQ(kernel::PendingWorkItems(), 1u);
    // At passive level, but behind the pending power-down.
    ks::SetPower(m_KsDevice, PowerDeviceD0);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Started);
    EXPECT_EQ(kernel::PendingWorkItems(), 2u);
    // The queue runs both in order, the power-down and then the power-up, leaving Started with
    // PoweredDown as the previous state.
    EXPECT_EQ(kernel::RunWorkItems(), 2u);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Started);
    EXPECT_EQ(Device()->GetPreviousPnpState(), DevicePnpState::PoweredDown);
    EXPECT_TRUE(Device()->IsDeviceStarted());
    // Nothing pending any more: the next transition runs at once.
    ks::SetPower(m_KsDevice, PowerDeviceD3);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::PoweredDown);
}

TEST_F(StreamingDeviceTest, ADeferredTransitionWithoutMemoryIsDropped) {
    PlugAndStart();
    // Every kDevicePoolTag allocation fails, so the deferred power-down cannot get its work item.
    kernel::FailAllocationsOfTag(kDevicePoolTag);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ks::SetPower(m_KsDevice, PowerDeviceD3);
    KeLowerIrql(old);
    kernel::ClearPoolFailures();
    EXPECT_EQ(kernel::PendingWorkItems(), 0u);
    // The count stayed 0: the next transition at passive level runs at once
    // rather than queueing behind a transition that never comes. The remove
    // lock was released too (removal at teardown would otherwise wait forever).
    ks::SetPower(m_KsDevice, PowerDeviceD0);
    EXPECT_EQ(kernel::PendingWorkItems(), 0u);
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Started);
    EXPECT_TRUE(Device()->IsDeviceStarted());
}

// ---------------------------------------------------------------- remove

TEST_F(StreamingDeviceTest, RemoveFailsLaterRemoveLockAcquisitions) {
    PlugAndStart();
    StreamingDevice* device = Device();
    // Acquiring works while the device is present.
    ASSERT_TRUE(device->AcquireRemoveLock());
    device->ReleaseRemoveLock();
    ks::StopDevice(m_KsDevice);
    // The class driver calls Remove; the object lives until its bag goes.
    const KSDEVICE_DISPATCH* dispatch = m_KsDevice->Descriptor->Dispatch;
    // Called directly, as the class driver would; the object stays alive until Unplug destroys the
    // device and its bag.
    dispatch->Remove(m_KsDevice, nullptr);
    EXPECT_EQ(device->GetPnpState(), DevicePnpState::Removed);
    // The device is removed, so every later acquisition fails.
    EXPECT_FALSE(device->AcquireRemoveLock());
    Unplug();
}

TEST_F(StreamingDeviceTest, RemoveReturnsOnlyAfterEveryHolderReleasedTheRemoveLock) {
    PlugAndStart();
    StreamingDevice* device = Device();
    ks::StopDevice(m_KsDevice);
    // A deferred power transition holds the remove lock until its work item ran.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Queued at dispatch level, so its work item holds the remove lock until it runs.
    ks::SetPower(m_KsDevice, PowerDeviceD3);
    KeLowerIrql(old);
    ASSERT_EQ(kernel::PendingWorkItems(), 1u);

    // Waits now block, so Remove stays inside its wait on the other thread.
    kernel::SetBlockingWaits(true);
    std::atomic<bool> returned{false};
    PKSDEVICE ksDevice = m_KsDevice;
    std::thread remover([&] {
        ksDevice->Descriptor->Dispatch->Remove(ksDevice, nullptr);
        returned = true;
    });
    // Removal has begun once the lock refuses new holders.
    while (device->AcquireRemoveLock()) {
        device->ReleaseRemoveLock();
        std::this_thread::yield();
    }
    // Still waiting: the queued work item has not released its hold.
    EXPECT_FALSE(returned);
    // Running the item lets Remove return.
    EXPECT_EQ(kernel::RunWorkItems(), 1u);
    remover.join();
    EXPECT_TRUE(returned);
    kernel::SetBlockingWaits(false);
    // The power-down ran after Remove had set Removed, so Removed became the previous state.
    EXPECT_EQ(device->GetPnpState(), DevicePnpState::PoweredDown);
    EXPECT_EQ(device->GetPreviousPnpState(), DevicePnpState::Removed);
}

// -------------------------------------------------------- OS versions

struct OsCase {
    ULONG running;
    ULONG reported;
    bool pinNames;
};

TEST_F(StreamingDeviceTest, TheOsVersionDecidesThePinNameRegistration) {
    // A running version above the newest listed one reports what the NTDDI_WIN8 row reports, and
    // the one below NTDDI_WINXP reports kOldestOsVersion. Pin names are registered from
    // NTDDI_VISTA on.
    const OsCase cases[] = {
        {NTDDI_WIN10, 0x06020000, true},    {NTDDI_WIN8, 0x06020000, true},  {NTDDI_WIN7, 0x06010000, true},
        {NTDDI_VISTASP1, 0x06000100, true}, {NTDDI_VISTA, 0x06000000, true}, {NTDDI_WS03, 0x05020000, false},
        {NTDDI_WINXP, 0x05010000, false},   {0x05000000, 0x05000000, false},
    };
    for (const OsCase& c : cases) {
        SCOPED_TRACE(c.running);
        // The tree is deleted and one unrelated entry put back, so the pin-name key exists only if
        // this Add wrote it.
        kernel::DeleteRegistryTree(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories");
        InstallMediaCategories();
        kernel::SetOsVersion(c.running);
        ASSERT_EQ(Plug(), STATUS_SUCCESS);
        EXPECT_EQ(Device()->GetOsVersion(), c.reported);
        EXPECT_EQ(kernel::RegistryKeyExists(kLineInPinNameKey), c.pinNames);
        // Asked once: a changed system is not seen by this device.
        kernel::SetOsVersion(NTDDI_WIN10);
        EXPECT_EQ(Device()->GetOsVersion(), c.reported);
        Unplug();
    }
}

TEST_F(StreamingDeviceTest, PinNamesAreWrittenOncePerSystem) {
    InstallMediaCategories();
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    const std::u16string key =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\{3D51A0C1-055C-4B19-9E3C-"
        u"52F0D8A7B146}";
    ULONG type = 0;
    std::vector<UCHAR> data;
    // Add wrote Name as a terminated REG_SZ, its size counting the terminator, and Display as four
    // zero bytes of REG_BINARY.
    ASSERT_TRUE(kernel::GetRegistryValue(key, u"Name", &type, &data));
    EXPECT_EQ(type, static_cast<ULONG>(REG_SZ));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), u"Line 1/2");
    EXPECT_EQ(data.size(), sizeof(u"Line 1/2"));
    ASSERT_TRUE(kernel::GetRegistryValue(key, u"Display", &type, &data));
    EXPECT_EQ(type, static_cast<ULONG>(REG_BINARY));
    EXPECT_EQ(data, std::vector<UCHAR>(4, 0));
    Unplug();

    const char16_t changed[] = u"Renamed";
    // A Name changed after the first device is left as it is by the next Add.
    kernel::SetRegistryValue(key, u"Name", REG_SZ, changed, sizeof(changed));
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_TRUE(kernel::GetRegistryValue(key, u"Name", &type, &data));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), u"Renamed");
}

}  // namespace
