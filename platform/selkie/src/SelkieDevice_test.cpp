/*
 * Google Test cases drive SelkieDevice with raw setup packets through Control and parse its
 * descriptors. They check state tracking, the feature-unit and sample-rate controls, fault
 * injection with logging, replacement descriptors, and IsochEndpoints loopback. Setup literals
 * read {bmRequestType, bRequest, wValue, wIndex, wLength}, and Send stages their data and trims
 * their answers.
 */
#include "selkie/SelkieDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using selkie::SelkieDevice;
using usbsim::Handshake;
using usbsim::Setup;
using usbsim::Speed;

struct Answer {
    Handshake handshake;
    std::vector<uint8_t> data;
};

// The stage buffer is wLength bytes, so out must be no longer than wLength. An acked IN answer is
// cut to the reply length, and every other answer returns no data.
Answer Send(SelkieDevice& device, Setup setup, std::vector<uint8_t> out = {}) {
    std::vector<uint8_t> stage(setup.wLength);
    std::copy(out.begin(), out.end(), stage.begin());
    usbsim::Reply reply = device.Control(setup, stage.data());
    stage.resize(setup.In() && reply.handshake == Handshake::Ack ? reply.length : 0);
    return {reply.handshake, stage};
}

// Descriptors of the given type in a configuration, in order.
std::vector<std::vector<uint8_t>> Descriptors(const std::vector<uint8_t>& config, uint8_t type) {
    std::vector<std::vector<uint8_t>> out;
    // Walks the bLength chain; a bLength below 2 ends the walk instead of looping forever on a
    // zero.
    for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at])
        if (config[at + 1] == type)
            out.emplace_back(config.begin() + at, config.begin() + at + config[at]);
    return out;
}

// Full speed and configuration 1, since class requests and the data endpoints stall until
// configured.
void Configure(SelkieDevice& device) {
    device.BusReset(Speed::Full);
    EXPECT_EQ(Send(device, {0x00, 0x09, 1, 0, 0}).handshake, Handshake::Ack);
}

// Checks fixed offsets of the 18-byte device descriptor: vendor ID at 8, product ID at 10, release
// at 12, and configuration count at 17.
TEST(SelkieDescriptors, DeviceDescriptorNamesTheProduct) {
    std::vector<uint8_t> d = SelkieDevice::DeviceDescriptor();
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(d[8] | d[9] << 8, 0x2E9B);
    EXPECT_EQ(d[10] | d[11] << 8, 0x0A47);
    EXPECT_EQ(d[12] | d[13] << 8, SelkieDevice::kFirmware);
    EXPECT_EQ(d[17], 1) << "one configuration";
}

TEST(SelkieDescriptors, ConfigurationIsConsistentAtBothSpeeds) {
    for (Speed speed : {Speed::Full, Speed::High}) {
        std::vector<uint8_t> c = SelkieDevice::ConfigurationDescriptor(speed);
        EXPECT_EQ(c[2] | c[3] << 8, int(c.size())) << "wTotalLength";
        EXPECT_EQ(c[4], 4) << "bNumInterfaces";
        size_t walked = 0;
        // Summing the bLength values must land exactly on the end; a descriptor overrunning the
        // configuration would carry walked past c.size().
        while (walked < c.size() && c[walked] >= 2)
            walked += c[walked];
        EXPECT_EQ(walked, c.size()) << "every descriptor lies inside the configuration";

        // Interfaces (number, alternate, endpoints, subclass).
        std::vector<std::vector<uint8_t>> interfaces = Descriptors(c, 0x04);
        // Rows: the control interface, playback settings 0 and 1 (two endpoints with feedback),
        // capture settings 0 and 1, and MIDI with its two bulk endpoints.
        const uint8_t expected[][4] = {{0, 0, 0, 1}, {1, 0, 0, 2}, {1, 1, 2, 2},
                                       {2, 0, 0, 2}, {2, 1, 1, 2}, {3, 0, 2, 3}};
        ASSERT_EQ(interfaces.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(interfaces[i][2], expected[i][0]);
            EXPECT_EQ(interfaces[i][3], expected[i][1]);
            EXPECT_EQ(interfaces[i][4], expected[i][2]);
            EXPECT_EQ(interfaces[i][6], expected[i][3]);
        }
        // Both audio formats: type I, 4 channels of 2 bytes, 16 bits, 48 kHz.
        int formats = 0;
        for (const auto& d : Descriptors(c, 0x24)) {
            // Only the 11-byte format descriptors count. The input terminals and MIDI IN jacks
            // share subtype 0x02 but have other sizes.
            if (d[2] != 0x02 || d.size() != 11)
                continue;
            ++formats;
            EXPECT_EQ(d[3], 1);
            EXPECT_EQ(d[4], 4);
            EXPECT_EQ(d[5], 2);
            EXPECT_EQ(d[6], 16);
            EXPECT_EQ(d[8] | d[9] << 8 | d[10] << 16, 48000);
        }
        EXPECT_EQ(formats, 2);
        // Endpoints: iso OUT, its feedback, iso IN, bulk OUT and IN.
        std::vector<std::vector<uint8_t>> endpoints = Descriptors(c, 0x05);
        ASSERT_EQ(endpoints.size(), 5u);
        const uint8_t addresses[] = {0x01, 0x81, 0x82, 0x03, 0x83};
        const uint8_t types[] = {1, 1, 1, 2, 2};
        const int packets[] = {speed == Speed::High ? 64 : 400, speed == Speed::High ? 4 : 3,
                               speed == Speed::High ? 64 : 400, speed == Speed::High ? 512 : 64,
                               speed == Speed::High ? 512 : 64};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(endpoints[i][2], addresses[i]);
            EXPECT_EQ(endpoints[i][3] & 3, types[i]);
            EXPECT_EQ(endpoints[i][4] | endpoints[i][5] << 8, packets[i]);
        }
        EXPECT_EQ(endpoints[1][3], 0x11) << "explicit feedback";
    }
}

TEST(SelkieDevice, ServesDescriptorsAndStringsUpToTheRequestedLength) {
    SelkieDevice device;
    device.BusReset(Speed::Full);
    // A 9-byte request gets only the configuration header.
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0200, 0, 9}).data.size(), 9u);
    // String 2 in language 0x0409 with room for 255 bytes: the 6-character product name gives 2 +
    // 6 × 2 = 14 bytes, with its first character at byte 2.
    Answer product = Send(device, {0x80, 0x06, 0x0302, 0x0409, 255});
    ASSERT_EQ(product.handshake, Handshake::Ack);
    EXPECT_EQ(product.data.size(), 14u);
    EXPECT_EQ(product.data[2], 'S');
    // Only 4 bytes are asked for, but bLength still states the full size.
    Answer maker = Send(device, {0x80, 0x06, 0x0301, 0x0409, 4});
    EXPECT_EQ(maker.data[0], 16) << "\"Halvard\": bLength 2 + 7 x 2";
    // The table holds strings 0 to 2, so index 3 stalls.
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0303, 0x0409, 255}).handshake, Handshake::Stall);
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0201, 0, 9}).handshake, Handshake::Stall) << "one configuration only";
}

TEST(SelkieDevice, TracksConfigurationAndAlternateSettings) {
    SelkieDevice device;
    device.BusReset(Speed::Full);
    // 0x01/0x0B is SET_INTERFACE and 0x00/0x09 is SET_CONFIGURATION; interface requests stall
    // before configuration.
    EXPECT_EQ(Send(device, {0x01, 0x0B, 1, 1, 0}).handshake, Handshake::Stall) << "not configured yet";
    EXPECT_EQ(Send(device, {0x00, 0x09, 2, 0, 0}).handshake, Handshake::Stall) << "no configuration 2";
    EXPECT_EQ(Send(device, {0x00, 0x09, 1, 0, 0}).handshake, Handshake::Ack);
    EXPECT_EQ(device.configuration(), 1);
    // Interfaces 1 and 2 take setting 1. Setting 2 is past the table, the MIDI and control
    // interfaces have only setting 0, and interface 4 does not exist.
    struct Case {
        uint16_t interface_number, alternate;
        Handshake handshake;
    } cases[] = {{1, 1, Handshake::Ack},   {2, 1, Handshake::Ack},   {1, 2, Handshake::Stall},
                 {3, 1, Handshake::Stall}, {0, 1, Handshake::Stall}, {4, 0, Handshake::Stall}};
    for (const Case& c : cases)
        EXPECT_EQ(Send(device, {0x01, 0x0B, c.alternate, c.interface_number, 0}).handshake, c.handshake)
            << c.interface_number << "/" << c.alternate;
    EXPECT_EQ(device.alternate_setting(1), 1);
    EXPECT_EQ(device.alternate_setting(2), 1);
    // GET_INTERFACE on interface 2 reads back the setting just made.
    EXPECT_EQ(Send(device, {0x81, 0x0A, 0, 2, 1}).data, std::vector<uint8_t>{1});
    // A new configuration resets every interface; a bus reset unconfigures.
    Send(device, {0x00, 0x09, 1, 0, 0});
    EXPECT_EQ(device.alternate_setting(1), 0);
    // Setting 1 is chosen again so the bus reset below has something to clear.
    Send(device, {0x01, 0x0B, 1, 1, 0});
    device.BusReset(Speed::High);
    EXPECT_EQ(device.configuration(), 0);
    EXPECT_EQ(device.alternate_setting(1), 0);
}

TEST(SelkieDevice, KeepsItsSampleRateThroughTheEndpointControl) {
    SelkieDevice device;
    Configure(device);
    // 0x22 is a class request to an endpoint, host to device. The rate goes little-endian in 3
    // bytes, followed by a zero that resize keeps only for the 4-byte case.
    struct Case {
        uint8_t request_type, request;
        uint16_t endpoint, length;
        uint32_t rate;
        Handshake handshake;
    } cases[] = {
        {0x22, 0x01, 0x01, 3, 48000, Handshake::Ack},    // SET_CUR to the OUT endpoint
        {0x22, 0x01, 0x82, 3, 48000, Handshake::Ack},    // and to the IN endpoint
        {0x22, 0x01, 0x82, 3, 44100, Handshake::Stall},  // a rate the device does not run
        {0x22, 0x01, 0x82, 4, 48000, Handshake::Stall},  // the control is 3 bytes
        {0x22, 0x01, 0x81, 3, 48000, Handshake::Stall},  // the feedback endpoint has no rate
        {0x22, 0x01, 0x83, 3, 48000, Handshake::Stall},  // nor has MIDI
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = {uint8_t(c.rate), uint8_t(c.rate >> 8), uint8_t(c.rate >> 16), 0};
        data.resize(c.length);
        EXPECT_EQ(Send(device, {c.request_type, c.request, 0x0100, c.endpoint, c.length}, data).handshake, c.handshake)
            << std::hex << c.endpoint << " " << std::dec << c.rate;
    }
    // Only 48000 was ever accepted, and GET_CUR on endpoint 0x01 returns it as 0x00BB80
    // little-endian.
    EXPECT_EQ(device.sample_rate(), 48000u);
    EXPECT_EQ(Send(device, {0xA2, 0x81, 0x0100, 0x01, 3}).data, (std::vector<uint8_t>{0x80, 0xBB, 0x00}));
}

TEST(SelkieDevice, AnswersFeatureUnitParametersFromItsTable) {
    SelkieDevice device;
    Configure(device);
    // A GET to feature unit 5, interface 0, for 2 bytes. A non-Ack turns into 0x7777 so it cannot
    // pass for a real value.
    auto value = [&](uint8_t request, uint16_t control) {
        Answer a = Send(device, {0xA1, request, control, 0x0500, 2});
        return a.handshake == Handshake::Ack ? int16_t(a.data[0] | a.data.back() << 8) : int16_t(0x7777);
    };
    EXPECT_EQ(value(0x82, 0x0201), -0x3C00) << "volume minimum -60 dB";
    EXPECT_EQ(value(0x83, 0x0204), 0);
    EXPECT_EQ(value(0x84, 0x0203), 0x0100);
    // SET_CUR of the channel 2 volume to 0xF600, that is -0x0A00.
    EXPECT_EQ(Send(device, {0x21, 0x01, 0x0202, 0x0500, 2}, {0x00, 0xF6}).handshake, Handshake::Ack);
    EXPECT_EQ(device.control_value(2, 2), -0x0A00);
    EXPECT_EQ(Send(device, {0x21, 0x01, 0x0202, 0x0500, 2}, {0x00, 0x01}).handshake, Handshake::Stall)
        << "above the maximum";
    // The master mute is a 1-byte control.
    EXPECT_EQ(Send(device, {0x21, 0x01, 0x0100, 0x0500, 1}, {1}).handshake, Handshake::Ack);
    EXPECT_EQ(device.control_value(1, 0), 1);
    EXPECT_EQ(Send(device, {0xA1, 0x81, 0x0205, 0x0500, 2}).handshake, Handshake::Stall) << "no channel 5";
    EXPECT_EQ(Send(device, {0xA1, 0x81, 0x0201, 0x0600, 2}).handshake, Handshake::Stall) << "no unit 6";
    // wIndex 0x0004 names interface 4, but only interface 0 holds the feature unit.
    EXPECT_EQ(Send(device, {0x21, 0x00, 0x0000, 0x0004, 0}).handshake, Handshake::Stall) << "no interface 4";
}

TEST(SelkieDevice, FaultsApplyToTheNextMatchingRequestsAndEverythingIsLogged) {
    SelkieDevice device;
    Configure(device);
    // Clearing after Configure leaves exactly the eight requests below in the log.
    device.ClearLog();
    device.FailDescriptorReads(2);
    // With no count given, the test expects one stall and the next SET_INTERFACE answered.
    device.StallRequests([](const usbsim::Setup& s) { return s.bRequest == 0x0B; });
    device.IgnoreRequests([](const usbsim::Setup& s) { return s.bmRequestType == 0x22; }, 2);
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0100, 0, 18}).handshake, Handshake::TransactionError);
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0100, 0, 18}).handshake, Handshake::TransactionError);
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0100, 0, 18}).handshake, Handshake::Ack);
    EXPECT_EQ(Send(device, {0x01, 0x0B, 1, 1, 0}).handshake, Handshake::Stall);
    EXPECT_EQ(Send(device, {0x01, 0x0B, 1, 1, 0}).handshake, Handshake::Ack);
    std::vector<uint8_t> rate = {0x80, 0xBB, 0};
    // The first two rate requests are ignored; the third reaches EndpointClass and is
    // acknowledged.
    EXPECT_EQ(Send(device, {0x22, 0x01, 0x0100, 0x01, 3}, rate).handshake, Handshake::NoResponse);
    EXPECT_EQ(Send(device, {0x22, 0x01, 0x0100, 0x01, 3}, rate).handshake, Handshake::NoResponse);
    EXPECT_EQ(Send(device, {0x22, 0x01, 0x0100, 0x01, 3}, rate).handshake, Handshake::Ack);
    ASSERT_EQ(device.log().size(), 8u);
    // Entry 5 is the first ignored request, and it still holds its OUT data.
    EXPECT_EQ(device.log()[5].handshake, Handshake::NoResponse);
    EXPECT_EQ(device.log()[5].data, rate);
    // Only the three rate requests are class requests; SET_INTERFACE and GET_DESCRIPTOR are
    // standard.
    EXPECT_EQ(device.class_requests().size(), 3u);
}

TEST(SelkieDevice, ServesReplacementDescriptorsVerbatim) {
    SelkieDevice device;
    device.BusReset(Speed::Full);
    selkie::DescriptorSet set;
    set.device = {18, 1, 0, 2, 0, 0, 0, 64, 0x9B, 0x2E, 0x47, 0x0A, 0, 0, 0, 0, 0, 7};
    // A configuration whose wTotalLength claims 0xFFFF while only 9 bytes exist.
    set.configurations = {{9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 0}};
    device.ServeDescriptors(set);
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0100, 0, 18}).data, set.device);
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0200, 0, 0xFFFF}).data, set.configurations[0]) << "no more than it has";
    EXPECT_EQ(Send(device, {0x80, 0x06, 0x0201, 0, 9}).handshake, Handshake::Stall);
}

}  // namespace

namespace {

// A loop cable: capture carries playback's frames in order, silence before
// them, and never more than arrived.
TEST(SelkieIsochEndpoints, LoopbackCapturesPlaybackFramesInOrder) {
    // A first capture with an empty queue gives 48 frames (one millisecond at 48000 Hz, full
    // speed) of silence, overwriting the 0xEE fill.
    selkie::IsochEndpoints isoch;
    using selkie::IsochEndpoints;
    isoch.Loopback(true);
    std::vector<uint8_t> in(48 * IsochEndpoints::kFrameBytes, 0xEE);
    ASSERT_EQ(isoch.In(Speed::Full, 48000, 0, 0, in.data(), uint32_t(in.size())).length, in.size());
    EXPECT_EQ(in, std::vector<uint8_t>(in.size(), 0));

    const size_t looped = 30 * IsochEndpoints::kFrameBytes;
    std::vector<uint8_t> out(looped + 3);  // a torn last frame is not looped
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 7 + 1);
    // Plays 30 frames plus 3 bytes at frame 1; capture at frame 1 returns those 30 frames and then
    // 18 frames of zeros.
    isoch.Out(1, 0, out.data(), uint32_t(out.size()));
    std::fill(in.begin(), in.end(), 0xEE);
    ASSERT_EQ(isoch.In(Speed::Full, 48000, 1, 0, in.data(), uint32_t(in.size())).length, in.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + looped, in.begin()));
    EXPECT_EQ(std::vector<uint8_t>(in.begin() + looped, in.end()), std::vector<uint8_t>(in.size() - looped, 0));

    // Off again: the counter signal, and nothing left over when it comes back on.
    isoch.Out(2, 0, out.data(), uint32_t(out.size()));
    isoch.Loopback(false);
    isoch.In(Speed::Full, 48000, 2, 0, in.data(), uint32_t(in.size()));
    // With loopback off, capture at frame 2 starts at sample 2 × 48 = 96, and byte 2 is the low
    // byte of channel 1 in that first frame.
    EXPECT_EQ(in[2], uint8_t(IsochEndpoints::CaptureSample(96, 1) & 0xFF));
    isoch.Loopback(true);
    // The frames queued at frame 2 are expected to be gone once loopback returns.
    isoch.In(Speed::Full, 48000, 3, 0, in.data(), uint32_t(in.size()));
    EXPECT_EQ(in, std::vector<uint8_t>(in.size(), 0));
}

}  // namespace
