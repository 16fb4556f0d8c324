/*
 * Exercises the USB transport against a simulated device: each test plugs it in through the
 * fixture, starts the device, and checks either the setup packets the device logged or the state
 * the transport exposes afterwards. Rows of expected values are traced with SCOPED_TRACE so a
 * failure names its case. Faults are injected before start: failed or ignored reads, stalled
 * requests, refused bus interfaces and failed pool allocations. Then the test checks the result
 * code, the retry counts and what the transport keeps or drops. The last two tests call the static
 * ParseStreamInterface directly on descriptor bytes, with no device plugged in.
 */
#include "usb/UsbTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/DeviceModel.h"
#include "testing/DeviceFixture.h"
#include "usb/UsbEngine.h"

namespace {

using selkie::SelkieDevice;

// Turns the control log into one setup-packet string per request, so a whole request sequence
// compares in one EXPECT_EQ and a mismatch prints readably.
std::vector<std::string> Wire(const std::vector<selkie::ControlRecord>& log) {
    std::vector<std::string> out;
    for (const auto& r : log) {
        out.push_back(usbsim::Describe(r.setup));
    }
    return out;
}

class UsbTransportTest : public DeviceFixture {
protected:
    // Reaches the engine through the device model the fixture built, so it is valid only after a
    // plug.
    UsbEngine* Engine() { return Device()->GetModel()->GetEngine(); }
    UsbTransport* Transport() { return Engine()->GetTransport(); }
    // Sets the speed the fixture plugs at, then clears the log so later checks see only requests
    // from the start onward. Being an ASSERT in a void helper, a failed plug ends only this
    // helper, not the calling test.
    void PlugAt(usbsim::Speed speed) {
        m_Speed = speed;
        ASSERT_EQ(Plug(), STATUS_SUCCESS);
        m_Selkie.ClearLog();
    }
};

TEST_F(UsbTransportTest, PlugInConfiguresTheDeviceSelectsTheStreamsAndSetsTheRate) {
    PlugAt(usbsim::Speed::Full);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    const std::vector<std::string> expected = {
        "80 06 0100 0000 18",  // device descriptor
        "80 06 0301 0409 4",   // manufacturer: its length, then all of it
        "80 06 0301 0409 18",
        "80 06 0302 0409 4",  // product
        "80 06 0302 0409 16",
        "80 06 0200 0000 9",  // configuration: wTotalLength, then all of it
        "80 06 0200 0000 270",
        "00 09 0001 0000 0",  // select configuration
        "01 0B 0000 0001 0",  // idle settings: audio streaming, then MIDI
        "01 0B 0000 0002 0",   "01 0B 0000 0003 0",
        "01 0B 0001 0001 0",  // the product's stream settings
        "01 0B 0001 0002 0",
        "22 01 0100 0001 3",  // sampling frequency: OUT endpoint, then IN
        "22 01 0100 0082 3",
    };
    // The order matters as well as the set: string lengths are read before the strings, and the
    // configuration header before its full length.
    EXPECT_EQ(Wire(m_Selkie.log()), expected);
    const std::vector<uint8_t> rate = {0x80, 0xBB, 0x00};
    // Indexes 13 and 14 are the two sampling-frequency requests in the expected list, so both
    // endpoints must receive the same rate bytes.
    EXPECT_EQ(m_Selkie.log()[13].data, rate);
    EXPECT_EQ(m_Selkie.log()[14].data, rate);

    EXPECT_EQ(m_Selkie.configuration(), 1);
    EXPECT_EQ(m_Selkie.alternate_setting(1), 1);
    EXPECT_EQ(m_Selkie.alternate_setting(2), 1);
    // Interface 3, the MIDI one, stays at its idle setting; only the two audio streaming
    // interfaces move to setting 1.
    EXPECT_EQ(m_Selkie.alternate_setting(3), 0);
    EXPECT_EQ(Transport()->GetNominalRate(), 48000u);
    EXPECT_EQ(Transport()->GetMeasuredRate(), 48000u);

    // Strings as the device gave them, NUL-terminated.
    ASSERT_NE(Transport()->GetProduct(), nullptr);
    EXPECT_EQ(std::u16string(Transport()->GetProduct()->bString), u"Selkie");
    EXPECT_EQ(std::u16string(Transport()->GetManufacturer()->bString), u"Halvard");
}

TEST_F(UsbTransportTest, PipesCarryTheStreamFormatsAndIndexes) {
    PlugAt(usbsim::Speed::Full);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    UsbTransport* t = Transport();
    ASSERT_EQ(t->GetPipeCount(), 5u);
    // One row per pipe, in the order GetPipe returns them. The flag columns are 0 or 1 and compare
    // directly against the format fields.
    struct Expected {
        UCHAR address;
        ULONG channels, subframe, in, out, midi, audio, feedback, index, bytesPerMs;
    } const expected[] = {
        {0x01, 4, 2, 0, 1, 0, 1, 0, 0, 400},  // playback data
        {0x81, 0, 0, 1, 0, 0, 0, 1, 0, 0},    // its feedback endpoint
        {0x82, 4, 2, 1, 0, 0, 1, 0, 0, 400},  // capture data
        {0x03, 0, 0, 0, 1, 1, 0, 0, 0, 0},    // MIDI out
        {0x83, 0, 0, 1, 0, 1, 0, 0, 0, 0},    // MIDI in
    };
    for (ULONG i = 0; i < 5; ++i) {
        const PipeContext* p = t->GetPipe(i);
        const Expected& e = expected[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(p->Pipe.EndpointAddress, e.address);
        EXPECT_EQ(p->Format.Channels, e.channels);
        EXPECT_EQ(p->Format.SubframeBytes, e.subframe);
        EXPECT_EQ(p->Format.IsIn, e.in);
        EXPECT_EQ(p->Format.IsOut, e.out);
        EXPECT_EQ(p->Format.IsMidi, e.midi);
        EXPECT_EQ(p->Format.HasAudioFormat, e.audio);
        EXPECT_EQ(p->Format.IsFeedback, e.feedback);
        EXPECT_EQ(p->StreamIndex, e.index);
        EXPECT_EQ(p->BytesPerMillisecond, e.bytesPerMs);
        // Only pipes with an audio format get transfer buffers; index 14 is probed as one of them.
        EXPECT_EQ(p->TransferBuffers[14] != nullptr, e.audio != 0);
    }
    EXPECT_EQ(t->FindOutStreamPipe(), t->GetPipe(0));
    EXPECT_EQ(t->FindInStreamPipe(), t->GetPipe(2));
    EXPECT_EQ(t->GetOutAudioStreams(), 1u);
    EXPECT_EQ(t->GetInAudioStreams(), 1u);
}

// One bus speed and bus-interface choice, with the packet schedule and the IN pipe size the
// transport should derive from them.
struct SpeedCase {
    usbsim::Speed speed;
    bool refuseInterface;
    bool high;
    ULONG packetsPerSecond, packetsPerMs, maxPackets, bytesPerMs;
};

TEST_F(UsbTransportTest, BusSpeedDecidesThePacketSchedule) {
    const SpeedCase cases[] = {
        {usbsim::Speed::Full, false, false, 1000, 1, 4, 400},
        {usbsim::Speed::High, false, true, 8000, 8, 32, 512},
        // Without the bus interface the transport keeps the full-speed values.
        {usbsim::Speed::High, true, false, 1000, 1, 4, 64},
    };
    for (const SpeedCase& c : cases) {
        // Speed times two plus the refusal flag gives each of the three cases its own trace label.
        SCOPED_TRACE(int(c.speed) * 2 + c.refuseInterface);
        PlugAt(c.speed);
        // Set after the plug but before the start, so the interface query during start sees the
        // refusal.
        m_Bus->RefuseBusInterface(c.refuseInterface);
        ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
        UsbTransport* t = Transport();
        EXPECT_EQ(t->IsHighSpeed(), c.high);
        EXPECT_EQ(t->GetPacketsPerSecond(), c.packetsPerSecond);
        EXPECT_EQ(t->GetPacketsPerMillisecond(), c.packetsPerMs);
        EXPECT_EQ(t->GetMaxPacketsPerTransfer(), c.maxPackets);
        EXPECT_EQ(t->GetBufferMilliseconds(), 4u);
        EXPECT_EQ(t->FindInStreamPipe()->BytesPerMillisecond, c.bytesPerMs);
        // The buffer holds 4 ms of data: 1600 bytes at full speed, 2048 at high speed and 256
        // without the bus interface.
        EXPECT_EQ(t->FindInStreamPipe()->BufferBytes, 4 * c.bytesPerMs);
        // Each case unplugs, so the next PlugAt starts from a fresh device.
        Unplug();
    }
}

TEST_F(UsbTransportTest, CurrentFrameAtPassiveAndDispatchLevel) {
    PlugAt(usbsim::Speed::Full);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    ULONG passive = 0;
    ASSERT_EQ(Transport()->GetCurrentFrame(&passive), STATUS_SUCCESS);
    // At passive level the frame must equal the bus's own counter.
    EXPECT_EQ(passive, m_Bus->CurrentFrame());
    kernel::Advance(3 * kernel::kMillisecond);
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    ULONG dispatch = 0;
    EXPECT_EQ(Transport()->GetCurrentFrame(&dispatch), STATUS_SUCCESS);
    KeLowerIrql(irql);
    // Three simulated milliseconds later, read at dispatch level, the frame has to be three
    // higher, one frame per millisecond at full speed.
    EXPECT_EQ(dispatch, passive + 3);
}

TEST_F(UsbTransportTest, DescriptorReadsAreRetriedElevenTimes) {
    PlugAt(usbsim::Speed::Full);
    m_Selkie.FailDescriptorReads(10);
    EXPECT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    // With ten failures the first ten requests are failed reads, so index 10 is the first read
    // that succeeds.
    EXPECT_EQ(Wire(m_Selkie.log())[10], "80 06 0100 0000 18") << "the eleventh attempt";
    Unplug();

    PlugAt(usbsim::Speed::Full);
    m_Selkie.FailDescriptorReads(11);
    EXPECT_EQ(ks::StartDevice(m_KsDevice), STATUS_DEVICE_DATA_ERROR);
    // Eleven failed attempts and nothing after them: the transport gives up without sending
    // further requests.
    EXPECT_EQ(m_Selkie.log().size(), 11u);
    // What was read is dropped, so the next start reads the device again.
    EXPECT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    EXPECT_EQ(Transport()->GetNominalRate(), 48000u);
}

TEST_F(UsbTransportTest, TheBusInterfaceIsReleasedAfterStopsAndFailedStarts) {
    PlugAt(usbsim::Speed::High);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    // Exactly one reference is held while started, and none after a stop.
    EXPECT_EQ(m_Bus->interface_references(), 1);
    ks::StopDevice(m_KsDevice);
    EXPECT_EQ(m_Bus->interface_references(), 0);
    // A start that fails after the interface query, then the removal.
    m_Selkie.FailDescriptorReads(11);
    EXPECT_EQ(ks::StartDevice(m_KsDevice), STATUS_DEVICE_DATA_ERROR);
    Unplug();
    // The failed start must also drop the reference it took, or the count would stay above zero
    // after removal.
    EXPECT_EQ(m_Bus->interface_references(), 0);
}

TEST_F(UsbTransportTest, OnlyFourConfigurationsAreReadAndTheLastReadIsUsed) {
    PlugAt(usbsim::Speed::Full);
    selkie::DescriptorSet set;
    set.device = SelkieDevice::DeviceDescriptor();
    // Byte 17 of a USB device descriptor is bNumConfigurations, so the device claims five
    // configurations.
    set.device[17] = 5;
    for (int i = 0; i < 5; ++i) {
        set.configurations.push_back(SelkieDevice::ConfigurationDescriptor(usbsim::Speed::Full));
    }
    set.configurations[3][7] = 0xC0;  // bmAttributes: marks the fourth
    m_Selkie.ServeDescriptors(set);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    std::vector<std::string> reads;
    // Keeps only configuration-descriptor reads and extracts wValue, which is characters 6 to 9 of
    // the described setup packet.
    for (const std::string& request : Wire(m_Selkie.log())) {
        if (request.compare(0, 8, "80 06 02") == 0) {
            reads.push_back(request.substr(6, 4));
        }
    }
    // Each configuration index is read twice, once for its header and once in full. Indexes 0 to 3
    // appear and index 4 never does.
    EXPECT_EQ(reads, (std::vector<std::string>{"0200", "0200", "0201", "0201", "0202", "0202", "0203", "0203"}));
    // The fourth configuration, the last one read, is the one the transport keeps.
    EXPECT_EQ(Transport()->GetCurrentConfiguration()->bmAttributes, 0xC0);
}

TEST_F(UsbTransportTest, ASynchronousRequestThatNeverCompletesIsCancelledAfterTwoAndAHalfSeconds) {
    PlugAt(usbsim::Speed::Full);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    // Every request the predicate accepts goes unanswered, so the transport's own timeout is the
    // only way out.
    m_Selkie.IgnoreRequests([](const usbsim::Setup& s) { return s.Type() == 1; });
    const LONGLONG before = kernel::Now();
    ClassRequestRecord record = {0x81, 0, 0x0201, 0x0500, 0, 2};
    UCHAR data[128] = {};
    EXPECT_EQ(Transport()->ClassInterfaceRequest(USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, &record, data),
              STATUS_IO_TIMEOUT);
    const LONGLONG waited = kernel::Now() - before;
    // A window of 2500 to 2510 ms pins the timeout without relying on exact scheduling.
    EXPECT_GE(waited, 2500 * kernel::kMillisecond);
    EXPECT_LT(waited, 2510 * kernel::kMillisecond);
    EXPECT_EQ(m_Bus->pending_requests(), 0u) << "the request was cancelled";
    // The transport is still usable.
    EXPECT_EQ(Transport()->ClassInterfaceRequest(USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, &record, data),
              STATUS_SUCCESS);
    // The reply is read as a little-endian 16-bit value from the first two bytes.
    EXPECT_EQ(data[0] | data[1] << 8, 0);
}

TEST_F(UsbTransportTest, AGoneDeviceFailsRequestsAtOnceAndStopsCleanly) {
    PlugAt(usbsim::Speed::Full);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    m_Bus->Unplug();
    ULONG frame = 0;
    EXPECT_EQ(Transport()->GetCurrentFrame(&frame), STATUS_NO_SUCH_DEVICE);
    // Pipe requests fail the same way as frame queries once the bus reports the device gone.
    EXPECT_EQ(Transport()->PipeRequest(Transport()->GetPipe(0)->Pipe.PipeHandle, true), STATUS_NO_SUCH_DEVICE);
    ks::SurpriseRemoveDevice(m_KsDevice);
    // A surprise removal after the failures must still leave the device marked not started.
    EXPECT_FALSE(Device()->IsDeviceStarted());
}

TEST_F(UsbTransportTest, ApplyingTheSameSettingsAgainSelectsNothing) {
    PlugAt(usbsim::Speed::Full);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    m_Selkie.ClearLog();
    ULONG in = 0, out = 0;
    // The settings equal those applied at start, so no SET_INTERFACE should follow, and each
    // direction reports four channels.
    EXPECT_EQ(Transport()->SelectStreamSettings(&kSelkieStreamSettings, &in, &out), STATUS_SUCCESS);
    EXPECT_EQ(in, 4u);
    EXPECT_EQ(out, 4u);
    EXPECT_TRUE(m_Selkie.log().empty());
}

TEST_F(UsbTransportTest, AFailedInterfaceSelectionLeavesThatInterfaceWithoutPipes) {
    PlugAt(usbsim::Speed::Full);
    // Stalls only SET_INTERFACE to setting 1 of interface 2, the capture stream. The playback
    // stream is unaffected.
    m_Selkie.StallRequests([](const usbsim::Setup& s) { return s.bRequest == 0x0B && s.wValue == 1 && s.wIndex == 2; });
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    EXPECT_EQ(Transport()->FindInStreamPipe(), nullptr);
    EXPECT_NE(Transport()->FindOutStreamPipe(), nullptr);
    EXPECT_EQ(Transport()->GetInterface(2)->NumberOfPipes, 0u);
    // The interface records the requested setting even though it got no pipes.
    EXPECT_EQ(Transport()->GetInterface(2)->AlternateSetting, 1);
}

TEST_F(UsbTransportTest, NoMemoryForTheNewInterfaceCopyLeavesThatInterfaceWithoutPipes) {
    PlugAt(usbsim::Speed::Full);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    ASSERT_NE(Transport()->FindInStreamPipe(), nullptr);
    // Only allocations tagged "Info" fail, which hits the copy of the new interface information.
    kernel::FailAllocationsOfTag(kernel::PoolTag("Info"));
    EXPECT_EQ(Transport()->SelectInterface(2, 0), STATUS_INSUFFICIENT_RESOURCES);
    kernel::ClearPoolFailures();
    // The device has already switched to setting 0 even though the transport could not record the
    // new interface.
    EXPECT_EQ(m_Selkie.alternate_setting(2), 0);
    // No pipe of the setting the device left remains; the other stream stays.
    EXPECT_EQ(Transport()->FindInStreamPipe(), nullptr);
    EXPECT_NE(Transport()->FindOutStreamPipe(), nullptr);
    ASSERT_NE(Transport()->GetInterface(2), nullptr);
    EXPECT_EQ(Transport()->GetInterface(2)->NumberOfPipes, 0u);
    EXPECT_EQ(Transport()->GetInterface(2)->AlternateSetting, 0);
    EXPECT_EQ(Transport()->GetInAudioStreams(), 0u);
}

TEST_F(UsbTransportTest, PortResetAndCycleReachTheBus) {
    PlugAt(usbsim::Speed::Full);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    EXPECT_EQ(Transport()->ResetPort(), STATUS_SUCCESS);
    EXPECT_EQ(m_Bus->port_resets(), 1u);
    // The reset must not undo the alternate setting chosen at start.
    EXPECT_EQ(m_Selkie.alternate_setting(2), 1) << "a reset keeps the configuration";
    // The interface command: no data, interface 4 for index 0; the device has
    // no interface 4, so the request fails and no cycle follows.
    EXPECT_EQ(Engine()->SendInterfaceCommand(TRUE, 7, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(usbsim::Describe(m_Selkie.log().back().setup), "21 00 0007 0004 0");
    EXPECT_EQ(m_Bus->port_cycles(), 0u);
    EXPECT_EQ(Transport()->CyclePort(), STATUS_SUCCESS);
    // The failed interface command did not cycle the port, but an explicit CyclePort does.
    EXPECT_EQ(m_Bus->port_cycles(), 1u);
}

// ParseStreamInterface over the Selkie's own configuration.
struct ParseCase {
    // Which interface and setting to parse, and which endpoint counted from that interface, with
    // the expected status and format.
    UCHAR interfaceNumber, alternate;
    ULONG endpoint;
    NTSTATUS status;
    StreamFormat format;  // channels, subframe, in, out, midi, audio, feedback
};

TEST(ParseStreamInterface, WalksFromTheInterfaceAndCountsEndpointsAcrossInterfaces) {
    std::vector<UCHAR> bytes = SelkieDevice::ConfigurationDescriptor(usbsim::Speed::Full);
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
    const ParseCase cases[] = {
        {1, 1, 0, STATUS_SUCCESS, {4, 2, 0, 1, 0, 1, 0}},
        {1, 1, 1, STATUS_SUCCESS, {0, 0, 1, 0, 0, 0, 1}},  // feedback: formats precede endpoint 0
        {1, 1, 2, STATUS_SUCCESS, {4, 2, 1, 0, 0, 1, 1}},  // runs on into interface 2
        {2, 1, 0, STATUS_SUCCESS, {4, 2, 1, 0, 0, 1, 0}},
        {2, 0, 0, STATUS_SUCCESS, {4, 2, 1, 0, 0, 1, 0}},  // the idle setting reaches alternate 1
        {3, 0, 1, STATUS_SUCCESS, {0, 0, 1, 0, 1, 0, 0}},
        {3, 0, 2, STATUS_UNSUCCESSFUL, {0, 0, 0, 0, 0, 0, 0}},  // the end of the configuration
        {0, 0, 0, STATUS_UNSUCCESSFUL, {0, 0, 0, 0, 0, 0, 0}},  // class-specific in audio control
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.interfaceNumber) + "/" + std::to_string(c.alternate) + " endpoint " +
                     std::to_string(c.endpoint));
        PUSB_INTERFACE_DESCRIPTOR d =
            USBD_ParseConfigurationDescriptorEx(config, config, c.interfaceNumber, c.alternate, -1, -1, -1);
        ASSERT_NE(d, nullptr);
        StreamFormat f;
        EXPECT_EQ(UsbTransport::ParseStreamInterface(config, d, c.endpoint, &f), c.status);
        // This test checks formats only for parses expected to succeed.
        if (!NT_SUCCESS(c.status)) {
            continue;
        }
        EXPECT_EQ(f.Channels, c.format.Channels);
        EXPECT_EQ(f.SubframeBytes, c.format.SubframeBytes);
        EXPECT_EQ(f.IsIn, c.format.IsIn);
        EXPECT_EQ(f.IsOut, c.format.IsOut);
        EXPECT_EQ(f.IsMidi, c.format.IsMidi);
        EXPECT_EQ(f.HasAudioFormat, c.format.HasAudioFormat);
        EXPECT_EQ(f.IsFeedback, c.format.IsFeedback);
    }
}

// Class-specific layouts: the 2.0 general descriptor gives the channels, the
// 2.0 format (6 bytes) the subframe size; a format descriptor too short for
// its fields is refused.
TEST(ParseStreamInterface, ReadsBothClassLayoutsAndRefusesTruncatedFormats) {
    struct Case {
        const char* name;
        std::vector<UCHAR> classSpecific;
        NTSTATUS status;
        ULONG channels, subframe, audio;
    } const cases[] = {
        {"2.0 layout",
         {16, 0x24, 1, 1, 0, 1, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 6, 0x24, 2, 1, 3, 24},
         STATUS_SUCCESS,
         6,
         3,
         1},
        {"1.0 layout", {11, 0x24, 2, 1, 2, 4, 32, 1, 0x44, 0xAC, 0}, STATUS_SUCCESS, 2, 4, 1},
        {"format type 2 is not audio here", {11, 0x24, 2, 2, 2, 4, 32, 1, 0x44, 0xAC, 0}, STATUS_SUCCESS, 0, 0, 0},
        {"format cut short", {5, 0x24, 2, 1, 2}, STATUS_UNSUCCESSFUL, 0, 0, 0},
        {"unknown descriptor type", {4, 0x30, 0, 0}, STATUS_UNSUCCESSFUL, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Nine bytes of configuration header, then a nine-byte interface descriptor. The
        // class-specific bytes and one endpoint follow.
        std::vector<UCHAR> bytes = {9, 2, 0, 0, 1, 1, 0, 0x80, 0, 9, 4, 1, 1, 1, 1, 2, 0, 0};
        bytes.insert(bytes.end(), c.classSpecific.begin(), c.classSpecific.end());
        const std::vector<UCHAR> endpoint = {7, 5, 0x81, 0x05, 0x40, 0, 1};
        bytes.insert(bytes.end(), endpoint.begin(), endpoint.end());
        // Offset 2 is wTotalLength's low byte; every case fits below 256 bytes, so the high byte
        // stays zero.
        bytes[2] = UCHAR(bytes.size());
        auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
        // The interface descriptor starts right after the nine-byte configuration header.
        auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(bytes.data() + 9);
        StreamFormat f;
        EXPECT_EQ(UsbTransport::ParseStreamInterface(config, d, 0, &f), c.status) << c.name;
        // Fields are checked even on failure, so a refused parse must leave them zero.
        EXPECT_EQ(f.Channels, c.channels) << c.name;
        EXPECT_EQ(f.SubframeBytes, c.subframe) << c.name;
        EXPECT_EQ(f.HasAudioFormat, c.audio) << c.name;
    }
}

}  // namespace
