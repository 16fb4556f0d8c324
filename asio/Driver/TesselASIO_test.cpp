// The driver object against Selkies in the simulated machine: discovery and
// opening of up to four devices, the master, the simple operations and the
// queries, in the 64-bit and the 32-bit request form.
#include "Driver/TesselASIO.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Binding/DeviceParams.h"
#include "Testing/RecordingIo.h"
#include "Testing/SorrelFixture.h"

namespace sorrel {
namespace {

using testing::RecordingIo;

class DriverObject : public testing::SorrelFixture, public ::testing::WithParamInterface<RequestForm> {
protected:
    // Releases the driver object before the base fixture's teardown, so the object's destruction
    // still finds the fixture's state set up.
    void TearDown() override {
        Destroy();
        SorrelFixture::TearDown();
    }

    // Drops any earlier object, then builds one on m_Io in the current request form and takes one
    // reference; discovery and opening already happen here, since tests check IsOpened right after
    // Create without calling init.
    TesselASIO& Create() {
        Destroy();
        m_Object = new TesselASIO(nullptr, m_Io, GetParam());
        m_Object->NDAddRef();
        return *m_Object;
    }
    // Drops the single reference taken in Create; calling it with no object, or twice, does
    // nothing.
    void Destroy() {
        if (m_Object != nullptr) {
            m_Object->NDRelease();
            m_Object = nullptr;
        }
    }
    // Drains every recorded call through TakeCalls and keeps only those with the given name, so
    // calls of other names are lost and a later query sees only newer calls.
    std::vector<DeviceListCall> Calls(const char* name) {
        std::vector<DeviceListCall> found;
        for (const DeviceListCall& call : TakeCalls()) {
            if (std::strcmp(call.m_Name, name) == 0) {
                found.push_back(call);
            }
        }
        return found;
    }
    // Asks the current object for one channel's info and returns its name; a result other than
    // ASE_OK is reported as a test failure, but the name is returned anyway.
    std::string ChannelName(bool input, long channel) {
        ASIOChannelInfo info = {};
        info.channel = channel;
        info.isInput = input ? 1 : 0;
        EXPECT_EQ(m_Object->getChannelInfo(&info), ASE_OK);
        return info.name;
    }

    RecordingIo m_Io;
    TesselASIO* m_Object = nullptr;
};

// Runs every test twice, once per request form, and names the instances Form64 and Form32 so
// failures show which form ran.
INSTANTIATE_TEST_SUITE_P(BothForms, DriverObject, ::testing::Values(RequestForm::k64Bit, RequestForm::k32Bit),
                         [](const ::testing::TestParamInfo<RequestForm>& info) {
                             return info.param == RequestForm::k64Bit ? "Form64" : "Form32";
                         });

TEST_P(DriverObject, OneSelkieIsOpenedAndAnswersTheQueries) {
    const std::vector<uint32_t> devices = PlugAndList(1);
    SetValue("DriverName", "Vantor Selkie");
    TesselASIO& asio = Create();
    ASSERT_TRUE(asio.IsOpened());
    // init answers 1 on an opened object and 0 on a closed one.
    EXPECT_EQ(asio.init(nullptr), 1);
    EXPECT_EQ(asio.FoundDeviceCount(), 1u);
    EXPECT_EQ(asio.MasterIndex(), 0u);
    EXPECT_EQ(asio.PreferredBufferSize(), 512u);

    char name[40];
    // Filling the buffer with '#' first makes the string check prove that getDriverName wrote its
    // own terminator.
    std::memset(name, '#', sizeof(name));
    asio.getDriverName(name);
    EXPECT_STREQ(name, "Vantor Selkie ASIO");
    // A null buffer must be accepted without a crash.
    asio.getDriverName(nullptr);
    EXPECT_EQ(asio.getDriverVersion(), 3500);

    long inputs = 0;
    long outputs = 0;
    EXPECT_EQ(asio.getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 4);
    EXPECT_EQ(outputs, 4);
    long minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    EXPECT_EQ(asio.getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(minimum, 64);
    EXPECT_EQ(maximum, 2048);
    EXPECT_EQ(preferred, 512);
    EXPECT_EQ(granularity, 32);
    long inputLatency = -1, outputLatency = -1;
    EXPECT_EQ(asio.getLatencies(&inputLatency, &outputLatency), ASE_OK);
    EXPECT_GT(inputLatency, 0);
    EXPECT_GT(outputLatency, 0);

    ASIOSampleRate rate = 0;
    EXPECT_EQ(asio.getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(asio.canSampleRate(48000.0), ASE_OK);
    // Only the current rate of 48000 is accepted: 44100 is refused with ASE_NoClock both as a
    // query and as a change.
    EXPECT_EQ(asio.canSampleRate(44100.0), ASE_NoClock);
    EXPECT_EQ(asio.setSampleRate(44100.0), ASE_NoClock);
    EXPECT_EQ(asio.setSampleRate(48000.9), ASE_OK);  // truncated to whole hertz

    ASIOClockSource clocks[3] = {};
    // count goes in as the array's capacity, 3, and comes back as the number of sources filled,
    // here 1.
    long count = 3;
    EXPECT_EQ(asio.getClockSources(clocks, &count), ASE_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(clocks[0].isCurrentSource, 1);
    EXPECT_EQ(asio.setClockSource(0), ASE_OK);  // re-selecting the selected source is no failure
    EXPECT_EQ(asio.setClockSource(1), ASE_NotPresent);
    EXPECT_EQ(asio.setClockSource(-1), ASE_NotPresent);

    EXPECT_EQ(ChannelName(true, 0), "In 1");
    EXPECT_EQ(ChannelName(false, 3), "Out 4");
    ASIOChannelInfo info = {};
    info.channel = 2;
    info.isInput = 1;
    EXPECT_EQ(asio.getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
    EXPECT_EQ(info.isActive, 0);
    EXPECT_EQ(info.channelGroup, 0);
    // A four-input device has valid channels 0 to 3, so -1 and 4 both fall outside.
    for (long bad : {-1L, 4L}) {
        info.channel = bad;
        EXPECT_EQ(asio.getChannelInfo(&info), ASE_InvalidParameter);
    }
    // Starting from {1, 1} makes the check on lo prove that the call wrote the position.
    ASIOSamples position = {1, 1};
    ASIOTimeStamp stamp = {1, 1};
    EXPECT_EQ(asio.getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.lo, 0u);

    // Every request went out in the form chosen.
    for (const testing::SentRequest& sent : m_Io.m_Sent) {
        // m_CallerBits records the form each request was sent in: 64 for k64Bit and 32 for k32Bit.
        EXPECT_EQ(sent.m_CallerBits, GetParam() == RequestForm::k64Bit ? 64u : 32u);
    }
}

TEST_P(DriverObject, OpeningConnectsTheLibraryAndTurnsBothMonitorParametersOff) {
    const std::vector<uint32_t> devices = PlugAndList(2);
    // Discards the calls made while plugging and listing, so only those from opening are compared.
    TakeCalls();
    Create();
    const std::vector<DeviceListCall> calls = TakeCalls();
    std::vector<std::string> seen;
    for (const DeviceListCall& call : calls) {
        std::string text = call.m_Name;
        if (std::strcmp(call.m_Name, "QLN_SetParamValue") == 0) {
            text += "(" + std::to_string(call.m_ParamId) + "," + std::to_string(call.m_Value) + ")";
        }
        seen.push_back(text);
    }
    // Both devices are connected first, then each parameter id is set to 0 on both devices in
    // turn, -250 before -251.
    const std::vector<std::string> expected = {
        "QLN_ConnectDevice",         "QLN_ConnectDevice",         "QLN_SetParamValue(-250,0)",
        "QLN_SetParamValue(-250,0)", "QLN_SetParamValue(-251,0)", "QLN_SetParamValue(-251,0)",
    };
    ASSERT_EQ(seen, expected);
    // The first connect carries the 32 identifier bytes of the first listed device.
    EXPECT_EQ(std::memcmp(calls[0].m_Id.m_Bytes, Id(devices[0]).m_Bytes, 32), 0);
    // Already off: destruction sends nothing more; its last binding releases the
    // library, once.
    Destroy();
    std::vector<std::string> ending;
    for (const DeviceListCall& call : TakeCalls()) {
        ending.push_back(call.m_Name);
    }
    EXPECT_EQ(ending, std::vector<std::string>{"QLN_ReleaseAll"});
}

TEST_P(DriverObject, FourDevicesMakeOneDeviceWithConsecutiveChannels) {
    PlugAndList(4);
    TesselASIO& asio = Create();
    ASSERT_EQ(asio.init(nullptr), 1);
    EXPECT_EQ(asio.FoundDeviceCount(), 4u);
    long inputs = 0;
    long outputs = 0;
    asio.getChannels(&inputs, &outputs);
    EXPECT_EQ(inputs, 16);
    EXPECT_EQ(outputs, 16);
    for (uint32_t channel = 0; channel < 16; ++channel) {
        // Channel c maps to slot c / 4 and index c % 4; channel 5 gives slot 1, index 1, hence the
        // name "In 2" below.
        EXPECT_EQ(asio.InputChannel(channel).m_Slot, channel / 4);
        EXPECT_EQ(asio.InputChannel(channel).m_Index, channel % 4);
        // An output channel's device is the current handle of its slot's record.
        EXPECT_EQ(asio.OutputChannel(channel).m_Device, asio.Record(channel / 4).m_Handle.Current());
    }
    EXPECT_EQ(ChannelName(true, 5), "In 2");
    EXPECT_EQ(ChannelName(false, 15), "Out 4");
    // Each device took the common rate.
    int32_t rate = 0;
    for (uint32_t slot = 0; slot < 4; ++slot) {
        // Reads the rate back from each device's own handle, so every slot is checked, not only
        // the master.
        EXPECT_TRUE(asio.Client().GetSampleRate(asio.Record(slot).m_Handle.Current(), &rate));
        EXPECT_EQ(rate, 48000);
    }
}

TEST_P(DriverObject, AFifthIdentifierIsIgnored) {
    // Five identifiers are listed, but only the first four are connected and counted.
    PlugAndList(5);
    TesselASIO& asio = Create();
    ASSERT_TRUE(asio.IsOpened());
    EXPECT_EQ(asio.FoundDeviceCount(), 4u);
    EXPECT_EQ(Calls("QLN_ConnectDevice").size(), 4u);
    long inputs = 0;
    long outputs = 0;
    asio.getChannels(&inputs, &outputs);
    EXPECT_EQ(inputs, 16);
}

TEST_P(DriverObject, IdentifiersWithoutAPathTakeNoRecord) {
    const uint32_t device = Plug();
    DeviceId unknown = Id(device);
    unknown.m_Bytes[31] ^= 0xFF;  // no Instances key of its own
    // The partial identifier at the end is ignored.
    unsigned char list[2 * sizeof(DeviceId) + 20] = {};
    std::memcpy(list, &unknown, sizeof(unknown));
    const DeviceId known = Id(device);
    std::memcpy(list + sizeof(DeviceId), &known, sizeof(known));
    ListBytes(list, sizeof(list));
    TesselASIO& asio = Create();
    ASSERT_TRUE(asio.IsOpened());
    // Only the known identifier gets a record, and it lands in slot 0.
    EXPECT_EQ(asio.FoundDeviceCount(), 1u);
    EXPECT_EQ(std::string(asio.Record(0).m_Path), Path(device));
}

TEST_P(DriverObject, NoDeviceOrAnUnopenableFirstDeviceLeavesTheObjectClosed) {
    TesselASIO& none = Create();
    EXPECT_FALSE(none.IsOpened());
    EXPECT_EQ(none.init(nullptr), 0);
    EXPECT_EQ(none.getDriverVersion(), 0);
    ASIOSampleRate rate = 0;
    // With nothing opened, the rate query reports ASE_HWMalfunction while canSampleRate reports
    // ASE_NoClock.
    EXPECT_EQ(none.getSampleRate(&rate), ASE_HWMalfunction);
    EXPECT_EQ(none.canSampleRate(48000.0), ASE_NoClock);
    // A listed Selkie that was pulled out: its path stays in the registry.
    const std::vector<uint32_t> devices = PlugAndList(1);
    // Unplugging after listing leaves the device named in the list, but it can no longer be
    // opened.
    Unplug(devices[0]);
    TesselASIO& gone = Create();
    EXPECT_FALSE(gone.IsOpened());
    char message[128] = {};
    gone.getErrorMessage(message);
    EXPECT_STREQ(message, "");  // set by init
    EXPECT_EQ(gone.init(nullptr), 0);
    gone.getErrorMessage(message);
    // The message appears only after init has run on the closed object.
    EXPECT_STREQ(message, "No hardware found or already in use!");
}

TEST_P(DriverObject, AMissingDeviceIsLeftOutAndTheOthersServe) {
    const std::vector<uint32_t> devices = PlugAndList(3);
    // The middle device fails to open: its record stays in place, disabled and with an invalid
    // handle, so the found count remains 3 while channels come from slots 0 and 2 only; input
    // channel 4 is therefore the first channel of slot 2.
    m_Io.FailOpen(Path(devices[1]));
    TesselASIO& asio = Create();
    ASSERT_EQ(asio.init(nullptr), 1);
    EXPECT_EQ(asio.FoundDeviceCount(), 3u);
    EXPECT_EQ(asio.Record(1).m_Enabled, 0u);
    EXPECT_EQ(asio.Record(1).m_Handle.Current(), INVALID_HANDLE_VALUE);
    long inputs = 0;
    long outputs = 0;
    asio.getChannels(&inputs, &outputs);
    EXPECT_EQ(inputs, 8);
    EXPECT_EQ(asio.InputChannel(4).m_Slot, 2u);
    EXPECT_EQ(asio.MasterIndex(), 0u);
}

TEST_P(DriverObject, TheMasterIsTheLastUsableDeviceWhenTheFirstHasNoChannels) {
    const std::vector<uint32_t> devices = PlugAndList(3);
    // The first device describes itself with no channels.
    m_Io.RefuseDevice(Path(devices[0]), KSPROPERTY_CTLDEVICE_DESCRIPTION);
    TesselASIO& asio = Create();
    ASSERT_EQ(asio.init(nullptr), 1);
    EXPECT_EQ(asio.Record(0).m_Enabled, 0u);
    EXPECT_EQ(asio.Record(0).m_Handle.Current(), INVALID_HANDLE_VALUE);
    // Slot 0 is disabled, so the master becomes slot 2, the last enabled device, while channel
    // numbering starts at slot 1.
    EXPECT_EQ(asio.MasterIndex(), 2u);
    EXPECT_EQ(asio.InputChannel(0).m_Slot, 1u);
    EXPECT_EQ(asio.getDriverVersion(), 3500);  // asked of the master
}

TEST_P(DriverObject, ADeviceThatRefusesTheCommonRateFailsTheOpeningWithAMessage) {
    const std::vector<uint32_t> devices = PlugAndList(2);
    // Unlike a device that fails to open, a device refusing the common rate fails the whole
    // opening and shows exactly one message.
    m_Io.RefuseDevice(Path(devices[1]), KSPROPERTY_CTLDEVICE_SAMPLE_RATE);
    TesselASIO& asio = Create();
    EXPECT_FALSE(asio.IsOpened());
    EXPECT_EQ(asio.init(nullptr), 0);
    ASSERT_EQ(m_Desktop.m_Messages.size(), 1u);
    EXPECT_EQ(m_Desktop.m_Messages[0],
              "Tessel ASIO driver|The ASIO sample rate is not supported by one of the interfaces!\n"
              "Please check your sync settings in the Control Panel.");
}

TEST_P(DriverObject, ADeviceInUseByAnotherClientOpensOnItsOwnInstance) {
    const std::vector<uint32_t> devices = PlugAndList(1);
    TesselASIO& first = Create();
    ASSERT_EQ(first.init(nullptr), 1);
    // Built outside m_Object, so this second object is not released by the fixture and must be
    // released by hand below.
    auto* second = new TesselASIO(nullptr, m_Io, GetParam());
    second->NDAddRef();
    EXPECT_EQ(second->init(nullptr), 1);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(second->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    // Each object holds its own handle to the same device.
    EXPECT_NE(second->Record(0).m_Handle.Current(), first.Record(0).m_Handle.Current());
    second->NDRelease();
}

TEST_P(DriverObject, OnceTheDevicesAreClosedTheMasterQueriesFail) {
    PlugAndList(1);
    TesselASIO& asio = Create();
    ASSERT_EQ(asio.init(nullptr), 1);
    // A second CloseDevices must be harmless.
    asio.CloseDevices();
    asio.CloseDevices();  // idempotent
    // Clears the recorded requests so the final check covers only the queries made after closing.
    m_Io.m_Sent.clear();
    long value = 0;
    ASIOSampleRate rate = 0;
    EXPECT_EQ(asio.getLatencies(&value, &value), ASE_HWMalfunction);
    EXPECT_EQ(asio.getBufferSize(&value, &value, &value, &value), ASE_HWMalfunction);
    EXPECT_EQ(asio.getSampleRate(&rate), ASE_HWMalfunction);
    EXPECT_EQ(asio.setSampleRate(48000.0), ASE_NoClock);
    EXPECT_EQ(asio.getDriverVersion(), 0);
    EXPECT_EQ(ChannelName(true, 0), "");
    // Even with the devices closed, the clock list reports one placeholder source, marked current,
    // with no associated channel.
    ASIOClockSource clocks[2] = {};
    long count = 2;
    EXPECT_EQ(asio.getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(clocks[0].name, "See Control Panel");
    EXPECT_EQ(clocks[0].associatedChannel, -1);
    EXPECT_EQ(clocks[0].isCurrentSource, 1);
    EXPECT_TRUE(m_Io.m_Sent.empty());  // closed handles make no system call
}

TEST_P(DriverObject, TheControlPanelIsRaisedOrStartedByItsFullPath) {
    TesselASIO& asio = Create();
    EXPECT_EQ(asio.controlPanel(), ASE_OK);  // no window, no ControlPanelApp: nothing starts
    ASSERT_EQ(m_Desktop.m_Searches.size(), 1u);
    // Each controlPanel call makes one window search by this fixed name.
    EXPECT_EQ(m_Desktop.m_Searches[0], "{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}_ControlPanel");
    EXPECT_TRUE(m_Desktop.m_Started.empty());

    // With both values set, the program started is SoftwarePath and ControlPanelApp joined by a
    // backslash.
    SetValue("SoftwarePath", "C:\\Program Files\\Vantor");
    SetValue("ControlPanelApp", "Selkie.exe");
    EXPECT_EQ(asio.controlPanel(), ASE_OK);
    ASSERT_EQ(m_Desktop.m_Started.size(), 1u);
    EXPECT_EQ(m_Desktop.m_Started[0], "C:\\Program Files\\Vantor\\Selkie.exe");

    // Once the search finds a window, that window is raised and no second program starts, so the
    // started count stays at 1.
    m_Desktop.m_Window = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(asio.controlPanel(), ASE_OK);
    ASSERT_EQ(m_Desktop.m_Raised.size(), 1u);
    EXPECT_EQ(m_Desktop.m_Raised[0], m_Desktop.m_Window);
    EXPECT_EQ(m_Desktop.m_Started.size(), 1u);
}

TEST_P(DriverObject, TheLibraryComesFromTheRegisteredPath) {
    PlugAndList(1);
    // The library is looked for at SoftwarePath joined with DeviceInterfaceLib; a folder without
    // it means no library, so nothing opens.
    SetValue("SoftwarePath", "C:\\nowhere");
    SetValue("DeviceInterfaceLib", "Quillon.dll");
    EXPECT_FALSE(Create().IsOpened());  // no library, no devices

    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof(program));
    *std::strrchr(program, '\\') = '\0';
    SetValue("SoftwarePath", program);
    // Makes the shared registry drop what it kept, so the next Create reads the new SoftwarePath.
    DriverRegistry::Shared().Forget();
    EXPECT_TRUE(Create().IsOpened());
}

}  // namespace
}  // namespace sorrel
