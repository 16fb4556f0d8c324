// The device property set from a client's side, in both request forms.
#include <gtest/gtest.h>

#include <ks/Client.h>
#include <ks/PinClient.h>
#include <ks/PnpDriver.h>

#include <vector>

#include "model/DeviceModel.h"
#include "testing/ControlClient.h"

namespace {

// Each test runs once per caller bitness, 64 and then 32. Bits() passes that value as the last
// argument of Get, Set and GetIndexed, so every check below covers both request forms.
class DevicePropertySetTest : public ControlClientFixture, public testing::WithParamInterface<ULONG> {
protected:
    ULONG Bits() const { return GetParam(); }
};

TEST_P(DevicePropertySetTest, DescriptionAndVersionsDescribeTheSelkie) {
    SelkieMachineHandle client = Open();
    CTLDEVICE_DESCRIPTION description;
    // The struct is filled with 0xCC before the Get, so any field the handler leaves unwritten
    // shows up as 0xCC bytes instead of passing as zero.
    std::memset(&description, 0xCC, sizeof(description));
    ASSERT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_DESCRIPTION, &description, Bits()), 0);
    EXPECT_EQ(description.InputChannels, 4u);
    EXPECT_EQ(description.OutputChannels, 4u);
    EXPECT_EQ(description.ProductId, 0x0A47u);
    EXPECT_EQ(description.One, 1u);
    EXPECT_EQ(description.DescriptionValue, 512u);
    EXPECT_STREQ(description.Name, "Selkie");
    // The byte at index 31 must be zero even though the fill was 0xCC, so the name field is
    // terminated there and not only right after "Selkie".
    EXPECT_EQ(description.Name[31], 0);
    for (ULONG i = 0; i < kDescriptionGroupTags; ++i) {
        // Tags 0 to 3 must be kGroupLine and every later tag zero. For example, i = 4 expects 0,
        // so a handler that copies too many tags, or leaves the 0xCC fill, fails here.
        const ULONG expected = i < 4 ? kGroupLine : 0;
        EXPECT_EQ(description.InputGroupTags[i], expected) << i;
        EXPECT_EQ(description.OutputGroupTags[i], expected) << i;
    }
    EXPECT_EQ(description.Trailer, 96u);

    CTLDEVICE_VERSIONS versions;
    ASSERT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_VERSIONS, &versions, Bits()), 0);
    EXPECT_EQ(versions.Major, 7u);
    EXPECT_EQ(versions.Minor, 0u);
    EXPECT_EQ(versions.Build, 3500u);
    EXPECT_EQ(versions.Reserved, 0u);
    EXPECT_EQ(versions.Firmware[3], 0u);
}

TEST_P(DevicePropertySetTest, ARateSetIsAnsweredAndReportedOnEveryInstance) {
    SelkieMachineHandle client = Open();
    // A second instance is opened to show that a rate Set reaches instances other than the caller.
    SelkieMachineHandle other = Open();
    LONG rate = 0;
    ASSERT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_SAMPLE_RATE, &rate, Bits()), 0);
    EXPECT_EQ(rate, 48000);

    // The count is read from the other instance, yet both instances are then expected to read
    // before + 1. The two start from the same count, for example 0 and then 1.
    const ULONG before = DeviceChanges(other);
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_SAMPLE_RATE, LONG(48000), Bits()), 0);
    // RequestedSampleRate is checked right after the accepted Set and must hold the 48000 that was
    // passed.
    EXPECT_EQ(RequestedSampleRate, 48000u);
    EXPECT_EQ(DeviceChanges(other), before + 1);
    EXPECT_EQ(DeviceChanges(client), before + 1);
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_SAMPLE_RATE, LONG(44100), Bits()),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(DeviceChanges(other), before + 2);

    CTLDEVICE_RATE_STATE state = {};
    ASSERT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_RATE_STATE, &state, Bits()), 0);
    EXPECT_EQ(state.RateCount, 1u);
    EXPECT_EQ(state.CurrentIndex, 0u);
    // RunningIndex is signed and reads -1 here, while CurrentIndex already names entry 0.
    EXPECT_EQ(state.RunningIndex, -1);
    CTLDEVICE_RATE_ENTRY entry;
    ASSERT_EQ(GetIndexed(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_RATE_ENTRY, 0, &entry, Bits()), 0);
    // An entry read after the rate state must carry the same Generation that the state reported.
    EXPECT_EQ(entry.Generation, state.Generation);
    EXPECT_EQ(entry.Index, 0u);
    EXPECT_EQ(entry.Rate, 48000u);
    // With RateCount 1, index 1 is past the end of the list and fails.
    EXPECT_EQ(GetIndexed(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_RATE_ENTRY, 1, &entry, Bits()),
              STATUS_UNSUCCESSFUL);
}

TEST_P(DevicePropertySetTest, ClockQueriesAnswerTheInternalClock) {
    SelkieMachineHandle client = Open();
    // All three fields start at 9, so the checks show that the Get wrote each of them, Reserved
    // included.
    CTLDEVICE_CLOCK_INFO info{9, 9, 9};
    ASSERT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_CLOCK_SOURCE, &info, Bits()), 0);
    EXPECT_EQ(info.Reserved, 0u);
    EXPECT_EQ(info.SourceCount, 1u);
    EXPECT_EQ(info.SelectedSource, 0u);
    // A first word other than 0 is taken and ignored.
    EXPECT_EQ(
        Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_CLOCK_SOURCE, CTLDEVICE_CLOCK_INFO{1, 0, 5}, Bits()),
        0);
    ULONG state = 0;
    ASSERT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_CLOCK_STATE, &state, Bits()), 0);
    EXPECT_EQ(state, 1u);
    UCHAR descriptor[16];
    // Only index 0 has a descriptor, which agrees with the SourceCount of 1 read above; index 1
    // fails.
    EXPECT_EQ(GetIndexed(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_CLOCK_DESCRIPTOR, 0, &descriptor, Bits()),
              0);
    EXPECT_EQ(GetIndexed(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_CLOCK_DESCRIPTOR, 1, &descriptor, Bits()),
              STATUS_UNSUCCESSFUL);
    UCHAR blob[1024];
    // The 0xCC fill is checked at both ends, so the Get must write zeros across the full 1024
    // bytes, not only a prefix.
    std::memset(blob, 0xCC, sizeof(blob));
    ASSERT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_MODEL_BLOB, &blob, Bits()), 0);
    EXPECT_EQ(blob[0], 0);
    EXPECT_EQ(blob[1023], 0);
    // A command Set of 1 fails, while the option and client-flag Sets below succeed.
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_MODEL_COMMAND, ULONG(1), Bits()),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(
        Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_MODEL_OPTION, CTLDEVICE_MODEL_OPTION{1, 7}, Bits()), 0);
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_CLIENT_FLAG, ULONG(1), Bits()), 0);
}

TEST_P(DevicePropertySetTest, BufferSizesFollowTheCandidateRuleAndTheDefault) {
    // "unbound" never registers streaming events. Whether an instance has done so decides if a
    // size Set moves the driver default or only that instance's size.
    SelkieMachineHandle unbound = Open();
    SelkieMachineHandle other = Open();
    ULONG frames = 0;
    ASSERT_EQ(Get(unbound, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, &frames, Bits()), 0);
    EXPECT_EQ(frames, 512u);
    // 100 is refused while 1024 and 96 below are accepted. Of these three, 100 is the only one
    // that is not a multiple of the granularity 32 reported at the end of the test.
    EXPECT_EQ(Set(unbound, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, ULONG(100), Bits()),
              STATUS_UNSUCCESSFUL);
    // An unbound instance moves the driver's default, and every instance hears of it.
    EXPECT_EQ(Set(unbound, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, ULONG(1024), Bits()), 0);
    EXPECT_EQ(DefaultBufferSize, 1024u);
    // Both instances see the changed status, including the one that made the Set.
    for (SelkieMachineHandle handle : {unbound, other}) {
        ULONG status = 0;
        ASSERT_EQ(Get(handle, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_STATUS, &status, Bits()), 0);
        EXPECT_EQ(status, CTLSTREAMING_STATUS_BUFFER_SIZE_CHANGED);
    }
    ASSERT_EQ(Get(other, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, &frames, Bits()), 0);
    EXPECT_EQ(frames, 1024u);

    // A bound instance (one that registered events) changes only its own size.
    ASSERT_EQ(Set(other, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_EVENTS, CTLSTREAMING_EVENTS{}, Bits()), 0);
    EXPECT_EQ(Set(other, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, ULONG(96), Bits()), 0);
    // The default stays at 1024 because a bound instance changes only its own size.
    EXPECT_EQ(DefaultBufferSize, 1024u);
    ASSERT_EQ(Get(other, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, &frames, Bits()), 0);
    EXPECT_EQ(frames, 96u);
    ULONG status = 0;
    ASSERT_EQ(Get(unbound, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_STATUS, &status, Bits()), 0);
    // The unbound instance reads status 0, so the bound instance's Set announced nothing to it.
    EXPECT_EQ(status, 0u);

    CTLSTREAMING_BUFFER_SIZES sizes;
    ASSERT_EQ(Get(other, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_BUFFER_SIZES, &sizes, Bits()), 0);
    EXPECT_EQ(sizes.Minimum, 64u);
    EXPECT_EQ(sizes.Maximum, 2048u);
    // Preferred reports this instance's own 96, not the driver default of 1024.
    EXPECT_EQ(sizes.Preferred, 96u);
    EXPECT_EQ(sizes.Granularity, 32u);
}

TEST_P(DevicePropertySetTest, FlagsAreReadEvenOnAStoppedDevice) {
    SelkieMachineHandle client = Open();
    // After the stop, the two flags still answer 0. The description still answers, but the version
    // query and the size Set fail.
    ks::StopDevice(KsFilterGetDevice(Filter(client)));
    for (ULONG id : {KSPROPERTY_CTLDEVICE_MODEL_FLAG, KSPROPERTY_CTLDEVICE_ENGINE_FLAG}) {
        ULONG flag = 7;
        EXPECT_EQ(Get(client, KSPROPSETID_CtlDevice, id, &flag, Bits()), 0);
        EXPECT_EQ(flag, 0u);
    }
    // The description comes from the model, which exists from the device's Add.
    CTLDEVICE_DESCRIPTION description;
    EXPECT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_DESCRIPTION, &description, Bits()), 0);
    CTLDEVICE_VERSIONS versions;
    EXPECT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_VERSIONS, &versions, Bits()),
              STATUS_UNSUCCESSFUL);
    ULONG frames = 0;
    EXPECT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, &frames, Bits()), 0);
    // The size Set fails on the stopped device even though the size Get just above succeeded.
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, ULONG(512), Bits()),
              STATUS_UNSUCCESSFUL);
}

// The instances are named by parameter: 64 becomes Process64 and 32 becomes Process32.
INSTANTIATE_TEST_SUITE_P(Callers, DevicePropertySetTest, testing::Values(64u, 32u),
                         [](const testing::TestParamInfo<ULONG>& info) {
                             return info.param == 64 ? "Process64" : "Process32";
                         });

// ------------------------------------------------------- notification events

class NotificationEventTest : public ControlClientFixture {
protected:
    HANDLE SetNotification(SelkieMachineHandle client) {
        HANDLE event = kernel::CreateEventHandle(NotificationEvent);
        // The handle travels as a ULONG64 value, cast through ULONG_PTR. No bits argument is
        // given, so these tests use the fixture's default request form.
        EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT,
                      ULONG64(reinterpret_cast<ULONG_PTR>(event))),
                  0);
        return event;
    }
};

TEST_F(NotificationEventTest, ASecondEventNeedsARelease) {
    SelkieMachineHandle client = Open();
    HANDLE event = SetNotification(client);
    PKEVENT object = kernel::EventOfHandle(event);
    // While the event is held, the driver keeps exactly one reference on it. A second Set fails
    // and does not add one.
    EXPECT_EQ(kernel::ObjectReferences(object), 1);
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT,
                  ULONG64(reinterpret_cast<ULONG_PTR>(event))),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_RELEASE_NOTIFICATION_EVENT, ULONG(1)), 0);
    // The release drops the reference to 0, after which SetNotification can set an event again and
    // must succeed.
    EXPECT_EQ(kernel::ObjectReferences(object), 0);
    SetNotification(client);
}

TEST_F(NotificationEventTest, AFailedReferenceKeepsTheHandleUntilTheRelease) {
    SelkieMachineHandle client = Open();
    // 0x7777 resolves to no event, so the first Set fails with STATUS_INVALID_HANDLE. The second
    // Set fails with STATUS_UNSUCCESSFUL, so the instance still counts a handle as set until it is
    // released.
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT, ULONG64(0x7777)),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT, ULONG64(0x7777)),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_RELEASE_NOTIFICATION_EVENT, ULONG(1)), 0);
    SetNotification(client);
}

TEST_F(NotificationEventTest, AThirtyTwoBitHandleIsSignExtended) {
    SelkieMachineHandle client = Open();
    HANDLE seen = nullptr;
    HANDLE real = kernel::CreateEventHandle(NotificationEvent);
    // The resolver records the handle value the driver passes and answers with a real event
    // object, so the sign extension can be checked.
    kernel::SetObjectHandleResolver([&seen, real](HANDLE handle, POBJECT_TYPE, PVOID* object) {
        seen = handle;
        *object = kernel::EventOfHandle(real);
        return STATUS_SUCCESS;
    });
    const ULONG64 data = 0x00000000FFFFFF10ull | 0x1234567800000000ull;  // the upper half is not read
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT, data, 32), 0);
    // The low half 0xFFFFFF10 is negative as a LONG, so it widens to 0xFFFFFFFFFFFFFF10, and the
    // 0x12345678 in the upper half plays no part.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(seen), ULONG_PTR(0xFFFFFFFFFFFFFF10ull));
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_RELEASE_NOTIFICATION_EVENT, ULONG(1)), 0);
    // The resolver is cleared because its lambda holds a reference to this test's local "seen".
    kernel::SetObjectHandleResolver(nullptr);
}

TEST_F(NotificationEventTest, AStopSignalsEveryInstancesEvent) {
    SelkieMachineHandle first = Open();
    SelkieMachineHandle second = Open();
    PKEVENT events[] = {kernel::EventOfHandle(SetNotification(first)), kernel::EventOfHandle(SetNotification(second))};
    // The stop is issued through the first instance's filter, yet both instances' events must end
    // up signalled.
    ks::StopDevice(KsFilterGetDevice(Filter(first)));
    for (PKEVENT event : events) {
        EXPECT_EQ(KeReadStateEvent(event), 1);
    }
}

TEST_F(NotificationEventTest, ASurpriseRemovalSignalsEveryInstancesEventAndTheDeviceGoesAtTheLastClose) {
    SelkieMachineHandle first = Open();
    SelkieMachineHandle second = Open();
    PKEVENT events[] = {kernel::EventOfHandle(SetNotification(first)), kernel::EventOfHandle(SetNotification(second))};
    ASSERT_EQ(SelkieMachine_UnplugSelkie(m_Device), 0);
    for (PKEVENT event : events) {
        EXPECT_EQ(KeReadStateEvent(event), 1);
    }
    // The gone device answers what needs the hardware with a failure.
    CTLDEVICE_VERSIONS versions;
    // After the unplug, the version query fails and a new open finds no device name. Each
    // instance's event reference reaches 0 only once that instance is closed.
    EXPECT_EQ(Get(first, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_VERSIONS, &versions), STATUS_UNSUCCESSFUL);
    SelkieMachineHandle late = nullptr;
    EXPECT_EQ(SelkieMachine_OpenDevice(m_Path.c_str(), &late), STATUS_OBJECT_NAME_NOT_FOUND);
    Close(first);
    Close(second);
    EXPECT_EQ(kernel::ObjectReferences(events[0]), 0);
    EXPECT_EQ(kernel::ObjectReferences(events[1]), 0);
}

// ------------------------------------------------------------- the instance

using ControlInstanceTest = ControlClientFixture;

// The filter's one audio pin exists to be found, never to be opened.
TEST_F(ControlInstanceTest, TheFiltersOneAudioPinCanNeverBeCreated) {
    SelkieMachineHandle client = Open();
    const KSFILTER_DESCRIPTOR* filter = Filter(client)->Descriptor;
    // The filter has one pin with one data range. Creating it with that exact range still fails
    // with STATUS_DEVICE_BUSY and leaves "created" null.
    ASSERT_EQ(filter->PinDescriptorsCount, 1u);
    const KSPIN_DESCRIPTOR& pin = filter->PinDescriptors[0].PinDescriptor;
    ASSERT_EQ(pin.DataRangesCount, 1u);
    PKSPIN created = nullptr;
    EXPECT_EQ(ks::CreatePin(Filter(client), 0, pin.DataRanges[0], nullptr, &created), STATUS_DEVICE_BUSY);
    EXPECT_EQ(created, nullptr);
}

// A closed instance goes MIDI first, then audio. Each teardown tells the
// other instances that the device changed; at both of these changes the
// closing instance's audio stream is still bound to its client.
TEST_F(ControlInstanceTest, AClosedInstanceTearsDownItsMidiBeforeItsAudio) {
    SelkieMachineHandle closing = Open();
    SelkieMachineHandle watcher = Open();
    CTLSTREAMING_EVENTS events{{reinterpret_cast<ULONG_PTR>(kernel::CreateEventHandle(NotificationEvent)),
                                reinterpret_cast<ULONG_PTR>(kernel::CreateEventHandle(NotificationEvent))}};
    ASSERT_EQ(Set(closing, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_EVENTS, events), 0);
    ControlFilter* instance = Instance(closing);
    ASSERT_TRUE(instance->AudioStream().IsBound());

    KEVENT changed;
    KeInitializeEvent(&changed, NotificationEvent, FALSE);
    // The watcher enables the device-changed event to signal the local KEVENT "changed", so it
    // hears each teardown of the closing instance.
    KSEVENTDATA notify{};
    notify.NotificationType = KSEVENTF_EVENT_OBJECT;
    notify.EventObject.Event = &changed;
    PKSEVENT_ENTRY entry = nullptr;
    ASSERT_EQ(ks::EnableEvent(Filter(watcher), KSEVENT{KSPROPSETID_CtlDevice, KSEVENT_CTLDEVICE_CHANGED, KSEVENT_TYPE_ENABLE}, &notify,
                              sizeof(notify), &entry),
              STATUS_SUCCESS);
    std::vector<bool> boundAtChange;
    // The mirror records the audio binding only when "changed" becomes signalled, giving one entry
    // per device change seen during the close.
    kernel::SetEventMirror(&changed, [&](bool signalled) {
        if (signalled) {
            boundAtChange.push_back(instance->AudioStream().IsBound());
        }
    });
    Close(closing);
    kernel::SetEventMirror(&changed, nullptr);
    EXPECT_EQ(boundAtChange, (std::vector<bool>{true, true}));
    // The event entry points at the local KEVENT, so it is disabled before the test returns.
    EXPECT_EQ(ks::DisableEvent(Filter(watcher), entry), STATUS_SUCCESS);
}

}  // namespace
