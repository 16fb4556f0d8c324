/*
 * Simulates a USB audio-and-MIDI device on the usbsim bus. It builds its descriptors byte by byte,
 * answers control transfers and routes isochronous and bulk traffic to IsochEndpoints and
 * MidiEndpoints. Control logs every request, applies injected faults first and otherwise
 * dispatches through Answer to the standard, interface-class or endpoint-class handler. Those
 * handlers keep the state the data paths depend on: configuration, alternate settings, halted
 * endpoints, feature-unit controls and sample rate. EndpointActive gates each data path on that
 * state, and BusReset sets the speed used by descriptors and capture and returns the device to
 * unconfigured.
 */
#include "selkie/SelkieDevice.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace selkie {
namespace {

using usbsim::Handshake;
using usbsim::Reply;
using usbsim::Setup;
using usbsim::Speed;

// Request codes and descriptor types as they appear on the wire.
constexpr uint8_t kGetStatus = 0x00, kClearFeature = 0x01, kSetFeature = 0x03, kSetAddress = 0x05,
                  kGetDescriptor = 0x06, kGetConfiguration = 0x08, kSetConfiguration = 0x09, kGetInterface = 0x0A,
                  kSetInterface = 0x0B;
// Audio-class feature-unit requests; the GET forms have the direction bit 0x80 set.
constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83, kGetRes = 0x84;
// Alternate settings per interface 0 to 3: the control and MIDI interfaces have only setting 0,
// while the two streaming interfaces also have setting 1.
constexpr uint8_t kAltSettings[4] = {1, 2, 2, 1};
constexpr uint16_t kLanguage = 0x0409;
// String texts by index. Index 0 is served as the language list instead, so its entry is never
// read.
const char16_t* const kStrings[] = {nullptr, u"Halvard", u"Selkie"};

// Appends fields little-endian, as USB descriptors require.
class Bytes {
public:
    Bytes& u8(uint8_t v) {
        m_Bytes.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u24(uint32_t v) { return u16(v & 0xFFFF).u8((v >> 16) & 0xFF); }
    Bytes& add(const std::vector<uint8_t>& v) {
        m_Bytes.insert(m_Bytes.end(), v.begin(), v.end());
        return *this;
    }
    std::vector<uint8_t> take() { return std::move(m_Bytes); }
    size_t size() const { return m_Bytes.size(); }

private:
    std::vector<uint8_t> m_Bytes;
};

// Builds audio-control interface 0 with its terminals and feature unit. The feature unit's control
// bitmaps (master mute, volume on channels 1 to 4) match the m_Controls entries set in the
// constructor.
std::vector<uint8_t> AudioControlInterface() {
    // The units are built first so the class header can state the total class-specific length.
    Bytes units;
    // Input terminal 1: USB streaming, 4 channels.
    units.u8(12).u8(0x24).u8(0x02).u8(1).u16(0x0101).u8(0).u8(4).u16(0).u8(0).u8(0);
    // Feature unit 5 on the playback path: master mute, volume per channel.
    units.u8(12).u8(0x24).u8(0x06).u8(5).u8(1).u8(1).u8(0x01).u8(0x02).u8(0x02).u8(0x02).u8(0x02).u8(0);
    // Output terminal 2: line out, fed by the feature unit.
    units.u8(9).u8(0x24).u8(0x03).u8(2).u16(0x0603).u8(0).u8(5).u8(0);
    // Input terminal 3: line in, 4 channels.
    units.u8(12).u8(0x24).u8(0x02).u8(3).u16(0x0603).u8(0).u8(4).u16(0).u8(0).u8(0);
    // Output terminal 4: USB streaming, fed by the line in.
    units.u8(9).u8(0x24).u8(0x03).u8(4).u16(0x0101).u8(0).u8(3).u8(0);
    // 8 fixed bytes plus one interface number for each of the 3 interfaces listed (1, 2, 3). With
    // the 54 bytes of units, wTotalLength comes to 65.
    const uint16_t header_length = 8 + 3;
    Bytes b;
    b.u8(9).u8(0x04).u8(0).u8(0).u8(0).u8(0x01).u8(0x01).u8(0).u8(0);
    b.u8(header_length).u8(0x24).u8(0x01).u16(0x0100).u16(uint16_t(header_length + units.size())).u8(3);
    b.u8(1).u8(2).u8(3);
    b.add(units.take());
    return b.take();
}

// Builds a streaming interface as setting 0 with no endpoints, so a host can release the
// bandwidth, and setting 1 with the data endpoint. For playback, setting 1 also carries the
// feedback endpoint.
std::vector<uint8_t> StreamingInterface(uint8_t number, uint8_t terminal, uint8_t endpoint, bool feedback,
                                        Speed speed) {
    const uint16_t max_packet = speed == Speed::High ? 64 : 400;  // 8 resp. 50 frames of 8 bytes
    Bytes b;
    b.u8(9).u8(0x04).u8(number).u8(0).u8(0).u8(0x01).u8(0x02).u8(0).u8(0);
    b.u8(9).u8(0x04).u8(number).u8(1).u8(feedback ? 2 : 1).u8(0x01).u8(0x02).u8(0).u8(0);
    b.u8(7).u8(0x24).u8(0x01).u8(terminal).u8(1).u16(0x0001);                                      // AS general, PCM
    // Format: type I PCM, 4 channels, 2-byte subframes of 16 bits, and one discrete rate,
    // kDefaultRate.
    b.u8(11).u8(0x24).u8(0x02).u8(0x01).u8(4).u8(2).u8(16).u8(1).u24(SelkieDevice::kDefaultRate);  // type I
    // Isochronous asynchronous data endpoint (attributes 0x05), interval 1. The last byte names
    // the feedback endpoint as the synch address for playback.
    b.u8(9)
        .u8(0x05)
        .u8(endpoint)
        .u8(0x05)
        .u16(max_packet)
        .u8(1)
        .u8(0)
        .u8(feedback ? SelkieDevice::kFeedbackEndpoint : 0);
    b.u8(7).u8(0x25).u8(0x01).u8(0x01).u8(0).u16(0);  // sampling frequency control
    if (feedback) {
        // The feedback endpoint is isochronous with feedback usage and sends 4 bytes at high speed
        // and 3 at full speed. At full speed, refresh exponent 5 means one value every 2^5 = 32
        // ms.
        b.u8(9).u8(0x05).u8(SelkieDevice::kFeedbackEndpoint).u8(0x11).u16(speed == Speed::High ? 4 : 3);
        b.u8(speed == Speed::High ? 4 : 1).u8(speed == Speed::High ? 0 : 5).u8(0);
    }
    return b.take();
}

// Builds a MIDI streaming interface with two embedded and two external jacks; each OUT jack is fed
// by the opposite kind of IN jack. The class endpoint descriptors tie bulk OUT to embedded IN jack
// 1 and bulk IN to embedded OUT jack 3.
std::vector<uint8_t> MidiInterface(Speed speed) {
    const uint16_t max_packet = speed == Speed::High ? 512 : 64;
    Bytes jacks;
    jacks.u8(6).u8(0x24).u8(0x02).u8(0x01).u8(1).u8(0);                    // IN jack 1, embedded
    jacks.u8(6).u8(0x24).u8(0x02).u8(0x02).u8(2).u8(0);                    // IN jack 2, external (DIN in)
    jacks.u8(9).u8(0x24).u8(0x03).u8(0x01).u8(3).u8(1).u8(2).u8(1).u8(0);  // OUT jack 3, embedded, from 2
    jacks.u8(9).u8(0x24).u8(0x03).u8(0x02).u8(4).u8(1).u8(1).u8(1).u8(0);  // OUT jack 4, external, from 1
    Bytes endpoints;
    endpoints.u8(9).u8(0x05).u8(SelkieDevice::kMidiOutEndpoint).u8(0x02).u16(max_packet).u8(0).u8(0).u8(0);
    endpoints.u8(5).u8(0x25).u8(0x01).u8(1).u8(1);
    endpoints.u8(9).u8(0x05).u8(SelkieDevice::kMidiInEndpoint).u8(0x02).u16(max_packet).u8(0).u8(0).u8(0);
    endpoints.u8(5).u8(0x25).u8(0x01).u8(1).u8(3);
    Bytes b;
    b.u8(9).u8(0x04).u8(SelkieDevice::kMidiInterface).u8(0).u8(2).u8(0x01).u8(0x03).u8(0).u8(0);
    // The total length covers this header, the jacks and the endpoint descriptors.
    b.u8(7).u8(0x24).u8(0x01).u16(0x0100).u16(uint16_t(7 + jacks.size() + endpoints.size()));
    b.add(jacks.take()).add(endpoints.take());
    return b.take();
}

// Other strings are UTF-16 little-endian with bLength = 2 + 2 × characters, so a 6-character text
// is 14 bytes. GetDescriptor keeps index inside kStrings.
std::vector<uint8_t> StringDescriptor(uint8_t index) {
    Bytes b;
    if (index == 0)
        return b.u8(4).u8(0x03).u16(kLanguage).take();
    const std::u16string text = kStrings[index];
    b.u8(uint8_t(2 + 2 * text.size())).u8(0x03);
    for (char16_t c : text)
        b.u16(c);
    return b.take();
}

// For example, (1, 1) is valid, while (1, 2) and (4, 0) are not.
bool HasAlternate(uint8_t interface_number, uint8_t alternate) {
    return interface_number < 4 && alternate < kAltSettings[interface_number];
}

}  // namespace

// m_Controls is keyed like the wValue of a feature-unit request, (selector << 8) | channel. 0x0100
// is the master mute (1 byte, 0 to 1); 0x0201 to 0x0204 are the channel volumes (2 bytes, -0x3C00
// to 0 in steps of 0x0100, starting at 0).
SelkieDevice::SelkieDevice() {
    m_Controls[0x0100] = {1, 0, 1, 1, 0};
    for (uint8_t channel = 1; channel <= 4; ++channel)
        m_Controls[uint16_t(0x0200 | channel)] = {2, -0x3C00, 0, 0x0100, 0};
    static_assert(MidiEndpoints::kInEndpoint == kMidiInEndpoint && MidiEndpoints::kOutEndpoint == kMidiOutEndpoint,
                  "the MIDI endpoints of the descriptors");
    // The handler captures this, so the destructor clears it again.
    m_Midi.SetReadyHandler([this](uint8_t endpoint) { BulkReady(endpoint); });
}

SelkieDevice::~SelkieDevice() {
    m_Midi.SetReadyHandler(nullptr);
}

std::vector<uint8_t> SelkieDevice::DeviceDescriptor() {
    Bytes b;
    // USB 2.0, class defined per interface, 64-byte control endpoint, then vendor, product and
    // release. The next line gives string 1 for the manufacturer, string 2 for the product, no
    // serial number, and one configuration.
    b.u8(18).u8(0x01).u16(0x0200).u8(0).u8(0).u8(0).u8(64).u16(kVendorId).u16(kProductId).u16(kFirmware);
    b.u8(1).u8(2).u8(0).u8(1);
    return b.take();
}

std::vector<uint8_t> SelkieDevice::ConfigurationDescriptor(Speed speed) {
    // The body is built first so wTotalLength can include it.
    Bytes body;
    body.add(AudioControlInterface());
    body.add(StreamingInterface(kPlaybackInterface, 1, kOutEndpoint, true, speed));
    body.add(StreamingInterface(kCaptureInterface, 4, kInEndpoint, false, speed));
    body.add(MidiInterface(speed));
    Bytes b;
    // 4 interfaces, configuration value 1, bus-powered (0x80), and 250 × 2 mA = 500 mA.
    b.u8(9).u8(0x02).u16(uint16_t(9 + body.size())).u8(4).u8(1).u8(0).u8(0x80).u8(250);
    b.add(body.take());
    return b.take();
}

uint8_t SelkieDevice::alternate_setting(uint8_t interface_number) const {
    return interface_number < 4 ? m_Alternate[interface_number] : 0;
}

bool SelkieDevice::endpoint_halted(uint8_t address) const {
    auto it = m_Halted.find(address);
    return it != m_Halted.end() && it->second;
}

// A missing control reads as 0, the same as a control set to 0.
int16_t SelkieDevice::control_value(uint8_t selector, uint8_t channel) const {
    auto it = m_Controls.find(uint16_t(selector << 8 | channel));
    return it == m_Controls.end() ? 0 : it->second.current;
}

std::vector<ControlRecord> SelkieDevice::class_requests() const {
    std::vector<ControlRecord> out;
    for (const ControlRecord& r : m_Log)
        if (r.setup.Type() == 1)
            out.push_back(r);
    return out;
}

// Faults are tried in the order they were added, and each answers the next count matching requests
// with its handshake.
void SelkieDevice::StallRequests(Matcher match, uint32_t count) {
    m_Faults.push_back({std::move(match), count, Handshake::Stall});
}

void SelkieDevice::IgnoreRequests(Matcher match, uint32_t count) {
    m_Faults.push_back({std::move(match), count, Handshake::NoResponse});
}

// Only bus state is reset here; controls, sample rate, faults, the log and both endpoint objects
// keep theirs.
void SelkieDevice::BusReset(Speed speed) {
    m_Speed = speed;
    m_Configuration = 0;
    std::fill(std::begin(m_Alternate), std::end(m_Alternate), 0);
    m_Halted.clear();
}

Reply SelkieDevice::Control(const Setup& setup, uint8_t* data) {
    ControlRecord record;
    record.setup = setup;
    // The OUT data stage is logged before any fault applies, so a stalled or ignored SET request
    // still shows what the host sent.
    if (!setup.In() && setup.wLength)
        record.data.assign(data, data + setup.wLength);

    Reply reply;
    bool injected = false;
    // Only the first fault that has count left and matches is used and consumed.
    for (Fault& fault : m_Faults) {
        if (fault.count && fault.match(setup)) {
            --fault.count;
            reply = {fault.handshake, 0};
            injected = true;
            break;
        }
    }
    // Descriptor-read failures apply only to standard GET_DESCRIPTOR requests that no registered
    // fault caught.
    if (!injected && setup.bRequest == kGetDescriptor && setup.Type() == 0 && m_FailingDescriptorReads) {
        --m_FailingDescriptorReads;
        reply = {Handshake::TransactionError, 0};
        injected = true;
    }
    if (!injected)
        reply = Answer(setup, data);

    record.handshake = reply.handshake;
    // IN data is logged only after an Ack, and only reply.length bytes of it.
    if (setup.In() && reply.handshake == Handshake::Ack)
        record.data.assign(data, data + reply.length);
    m_Log.push_back(std::move(record));
    return reply;
}

Reply SelkieDevice::Answer(const Setup& setup, uint8_t* data) {
    switch (setup.Type()) {
        case 0:
            return Standard(setup, data);
        // Class requests need a configuration and go to the interface (recipient 1) or endpoint
        // (recipient 2) handler. Class requests to any other recipient stall, as do vendor and
        // reserved types.
        case 1:
            if (!m_Configuration)
                return Reply::Stall();
            if (setup.Recipient() == 1)
                return InterfaceClass(setup, data);
            if (setup.Recipient() == 2)
                return EndpointClass(setup, data);
            return Reply::Stall();
        default:
            return Reply::Stall();
    }
}

Reply SelkieDevice::Serve(const std::vector<uint8_t>& bytes, const Setup& setup, uint8_t* data) {
    // Cuts the answer to wLength, so a 9-byte request for the configuration gets only its header,
    // which carries wTotalLength.
    const uint32_t n = uint32_t(std::min<size_t>(bytes.size(), setup.wLength));
    if (n)
        std::memcpy(data, bytes.data(), n);
    return Reply::Ack(n);
}

Reply SelkieDevice::GetDescriptor(const Setup& setup, uint8_t* data) {
    const uint8_t type = setup.wValue >> 8;
    const uint8_t index = setup.wValue & 0xFF;
    switch (type) {
        case 0x01:
            return Serve(m_Served.device.empty() ? DeviceDescriptor() : m_Served.device, setup, data);
        case 0x02:
            if (!m_Served.configurations.empty()) {
                // With replacements present, the index selects among them verbatim. Without them,
                // only configuration 0 exists, built for the current speed.
                if (index >= m_Served.configurations.size())
                    return Reply::Stall();
                return Serve(m_Served.configurations[index], setup, data);
            }
            if (index != 0)
                return Reply::Stall();
            return Serve(ConfigurationDescriptor(m_Speed), setup, data);
        case 0x03:
            // A string index must lie inside kStrings, and any index other than 0 must ask for the
            // offered language. Index 0 ignores wIndex.
            if (index >= sizeof(kStrings) / sizeof(kStrings[0]))
                return Reply::Stall();
            if (index != 0 && setup.wIndex != kLanguage)
                return Reply::Stall();
            return Serve(StringDescriptor(index), setup, data);
        case 0x06: {  // how the device would run at the other speed
            Bytes b;
            // Device qualifier: USB 2.0, 64-byte control endpoint and one configuration. It stays
            // the same at either speed.
            b.u8(10).u8(0x06).u16(0x0200).u8(0).u8(0).u8(0).u8(64).u8(1).u8(0);
            return Serve(b.take(), setup, data);
        }
        case 0x07: {
            if (index != 0)
                return Reply::Stall();
            // The other-speed configuration is the one built for the opposite speed, with its type
            // byte changed to 0x07.
            std::vector<uint8_t> other = ConfigurationDescriptor(m_Speed == Speed::High ? Speed::Full : Speed::High);
            other[1] = 0x07;
            return Serve(other, setup, data);
        }
        default:
            return Reply::Stall();
    }
}

// Endpoint 0 is always active, and other endpoints only while configured. Addresses include the
// direction bit, so 0x01 and 0x81 are different endpoints. The isochronous endpoints need their
// streaming interface in setting 1; the MIDI endpoints need only a configuration.
bool SelkieDevice::EndpointActive(uint8_t address) const {
    if ((address & 0x7F) == 0)
        return true;
    if (!m_Configuration)
        return false;
    switch (address) {
        case kOutEndpoint:
        case kFeedbackEndpoint:
            return m_Alternate[kPlaybackInterface] == 1;
        case kInEndpoint:
            return m_Alternate[kCaptureInterface] == 1;
        case kMidiOutEndpoint:
        case kMidiInEndpoint:
            return true;
        default:
            return false;
    }
}

Reply SelkieDevice::Standard(const Setup& setup, uint8_t* data) {
    const uint8_t recipient = setup.Recipient();
    switch (setup.bRequest) {
        case kGetDescriptor:
            if (!setup.In() || recipient != 0)
                return Reply::Stall();
            return GetDescriptor(setup, data);
        case kSetAddress:
            // SET_ADDRESS is acknowledged, but no address is kept.
            return setup.In() || recipient != 0 ? Reply::Stall() : Reply::Ack();
        case kGetStatus: {
            if (!setup.In() || setup.wLength < 2)
                return Reply::Stall();
            uint16_t status = 0;
            // Device and interface status is 0. Endpoints report bit 0 as their halt state, and
            // only active endpoints answer.
            if (recipient == 1 && (!m_Configuration || setup.wIndex >= 4))
                return Reply::Stall();
            if (recipient == 2) {
                if (!EndpointActive(uint8_t(setup.wIndex)))
                    return Reply::Stall();
                status = endpoint_halted(uint8_t(setup.wIndex)) ? 1 : 0;
            }
            data[0] = uint8_t(status);
            data[1] = 0;
            return Reply::Ack(2);
        }
        case kClearFeature:
        case kSetFeature:
            // The only feature supported is ENDPOINT_HALT (feature 0) on an endpoint.
            if (setup.In() || recipient != 2 || setup.wValue != 0)
                return Reply::Stall();
            if (!EndpointActive(uint8_t(setup.wIndex)))
                return Reply::Stall();
            // Endpoint 0 is acknowledged but never recorded as halted.
            if (setup.wIndex & 0x7F)
                m_Halted[uint8_t(setup.wIndex)] = setup.bRequest == kSetFeature;
            return Reply::Ack();
        case kGetConfiguration:
            if (!setup.In() || setup.wLength < 1)
                return Reply::Stall();
            data[0] = m_Configuration;
            return Reply::Ack(1);
        case kSetConfiguration:
            // Value 0 unconfigures and 1 selects the only configuration. Both clear alternate
            // settings and halts.
            if (setup.In() || recipient != 0 || setup.wValue > 1)
                return Reply::Stall();
            m_Configuration = uint8_t(setup.wValue);
            std::fill(std::begin(m_Alternate), std::end(m_Alternate), 0);
            m_Halted.clear();
            return Reply::Ack();
        case kGetInterface:
            if (!setup.In() || recipient != 1 || !m_Configuration || setup.wIndex >= 4 || setup.wLength < 1)
                return Reply::Stall();
            data[0] = m_Alternate[setup.wIndex];
            return Reply::Ack(1);
        case kSetInterface:
            if (setup.In() || recipient != 1 || !m_Configuration)
                return Reply::Stall();
            // The range checks run before narrowing to bytes, so wIndex 0x0101 cannot pass as
            // interface 1. HasAlternate then keeps wIndex below 4 for the array write.
            if (setup.wIndex > 0xFF || setup.wValue > 0xFF ||
                !HasAlternate(uint8_t(setup.wIndex), uint8_t(setup.wValue)))
                return Reply::Stall();
            m_Alternate[setup.wIndex] = uint8_t(setup.wValue);
            return Reply::Ack();
        default:
            return Reply::Stall();
    }
}

// Feature-unit controls of the audio-control interface: wIndex = (unit << 8) |
// interface, wValue = (selector << 8) | channel.
Reply SelkieDevice::InterfaceClass(const Setup& setup, uint8_t* data) {
    // Only interface 0 (low byte) of unit kFeatureUnit (high byte) answers; the tests address it
    // as wIndex 0x0500.
    if ((setup.wIndex & 0xFF) != 0 || (setup.wIndex >> 8) != kFeatureUnit)
        return Reply::Stall();
    auto it = m_Controls.find(setup.wValue);
    if (it == m_Controls.end())
        return Reply::Stall();
    FeatureControl& control = it->second;
    int16_t value;
    switch (setup.bRequest) {
        case kSetCur:
            // SET_CUR needs exactly the control's size. A 1-byte value reads unsigned, a 2-byte
            // value signed little-endian: {0x00, 0xF6} is -0x0A00, inside the volume range, while
            // {0x00, 0x01} is 0x0100, above the maximum of 0, and stalls.
            if (setup.In() || setup.wLength != control.size)
                return Reply::Stall();
            value = control.size == 1 ? int16_t(data[0]) : int16_t(data[0] | data[1] << 8);
            if (value < control.minimum || value > control.maximum)
                return Reply::Stall();
            control.current = value;
            return Reply::Ack(control.size);
        case kGetCur:
            value = control.current;
            break;
        case kGetMin:
            value = control.minimum;
            break;
        case kGetMax:
            value = control.maximum;
            break;
        case kGetRes:
            value = control.resolution;
            break;
        default:
            return Reply::Stall();
    }
    // GET requests must be device-to-host with a data stage. The answer is cut to wLength, so a
    // 1-byte GET_CUR on a volume returns only its low byte.
    if (!setup.In() || setup.wLength == 0)
        return Reply::Stall();
    const uint8_t bytes[2] = {uint8_t(value & 0xFF), uint8_t(uint16_t(value) >> 8)};
    const uint32_t n = std::min<uint32_t>(control.size, setup.wLength);
    std::memcpy(data, bytes, n);
    return Reply::Ack(n);
}

Reply SelkieDevice::IsochIn(uint8_t endpoint, uint32_t frame, uint32_t microframe, uint8_t* data, uint32_t room) {
    // Capture runs at the rate kept by EndpointClass, at the speed set by the last bus reset.
    if (endpoint != kInEndpoint || !EndpointActive(endpoint))
        return {Handshake::TransactionError, 0};
    return m_Isoch.In(m_Speed, m_SampleRate, frame, microframe, data, room);
}

Reply SelkieDevice::IsochOut(uint8_t endpoint, uint32_t frame, uint32_t microframe, const uint8_t* data,
                             uint32_t length) {
    if (endpoint != kOutEndpoint || !EndpointActive(endpoint))
        return {Handshake::TransactionError, 0};
    return m_Isoch.Out(frame, microframe, data, length);
}

Reply SelkieDevice::BulkIn(uint8_t endpoint, uint32_t frame, uint8_t* data, uint32_t room) {
    // Bulk requests to anything but the MIDI endpoints, or while unconfigured, stall.
    if (endpoint != kMidiInEndpoint || !EndpointActive(endpoint))
        return Reply::Stall();
    return m_Midi.In(frame, data, room);
}

Reply SelkieDevice::BulkOut(uint8_t endpoint, uint32_t frame, const uint8_t* data, uint32_t length) {
    if (endpoint != kMidiOutEndpoint || !EndpointActive(endpoint))
        return Reply::Stall();
    return m_Midi.Out(frame, data, length);
}

// Sampling-frequency control of the isochronous data endpoints. One clock
// runs both directions, so a rate set on either endpoint applies to both.
Reply SelkieDevice::EndpointClass(const Setup& setup, uint8_t* data) {
    // The wIndex > 0xFF check stops a high byte from aliasing an endpoint address after the
    // narrowing above.
    const uint8_t endpoint = uint8_t(setup.wIndex);
    if ((endpoint != kOutEndpoint && endpoint != kInEndpoint) || setup.wIndex > 0xFF)
        return Reply::Stall();
    if (setup.wValue != 0x0100 || setup.wLength != 3)
        return Reply::Stall();
    if (setup.bRequest == kSetCur && !setup.In()) {
        // A little-endian 24-bit rate; only kDefaultRate is accepted, so 48000 arrives as {0x80,
        // 0xBB, 0x00} and 44100 stalls.
        const uint32_t rate = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
        if (rate != kDefaultRate)
            return Reply::Stall();
        m_SampleRate = rate;
        return Reply::Ack(3);
    }
    if (setup.bRequest == kGetCur && setup.In()) {
        data[0] = uint8_t(m_SampleRate);
        data[1] = uint8_t(m_SampleRate >> 8);
        data[2] = uint8_t(m_SampleRate >> 16);
        return Reply::Ack(3);
    }
    return Reply::Stall();
}

}  // namespace selkie
