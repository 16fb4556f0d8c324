// The simulated Selkie: the USB device function of the DJ controller as its
// firmware presents it on the bus. It answers the standard requests from its
// own descriptors and state, the audio-class sampling-frequency control of its
// two isochronous data endpoints, and the class-interface parameter requests
// of its feature unit; everything else stalls, as the hardware does.
//
//   interface 0  audio control (no endpoints): USB in -> feature unit 5 -> line out,
//                line in -> USB out
//   interface 1  audio streaming, playback: alt 0 idle; alt 1 isochronous OUT 0x01
//                (4 x 16-bit, 48 kHz, asynchronous) with its explicit feedback IN 0x81
//   interface 2  audio streaming, capture: alt 0 idle; alt 1 isochronous IN 0x82
//                (4 x 16-bit, 48 kHz)
//   interface 3  MIDI streaming: bulk OUT 0x03, bulk IN 0x83, one cable each way
//
// Tests and the demo host drive it from one thread; the bus calls Control at
// dispatch level from its frame DPC. Faults are armed by the test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "selkie/IsochEndpoints.h"
#include "selkie/MidiEndpoints.h"
#include "usbsim/Device.h"

namespace selkie {

struct ControlRecord {
    usbsim::Setup setup;
    std::vector<uint8_t> data;  // OUT data as sent, IN data as returned
    usbsim::Handshake handshake = usbsim::Handshake::Ack;
};

// Descriptor bytes as the device serves them. Empty fields fall back to the
// firmware's own descriptors; tests replace them to present a malformed device.
struct DescriptorSet {
    std::vector<uint8_t> device;
    std::vector<std::vector<uint8_t>> configurations;  // by configuration index
};

class SelkieDevice final : public usbsim::Device {
public:
    static constexpr uint16_t kVendorId = 0x2E9B;
    static constexpr uint16_t kProductId = 0x0A47;
    static constexpr uint16_t kFirmware = 0x0123;  // bcdDevice: firmware 1.2.3
    static constexpr uint8_t kPlaybackInterface = 1;
    static constexpr uint8_t kCaptureInterface = 2;
    static constexpr uint8_t kMidiInterface = 3;
    static constexpr uint8_t kOutEndpoint = 0x01;
    static constexpr uint8_t kFeedbackEndpoint = 0x81;
    static constexpr uint8_t kInEndpoint = 0x82;
    static constexpr uint8_t kMidiOutEndpoint = 0x03;
    static constexpr uint8_t kMidiInEndpoint = 0x83;
    static constexpr uint8_t kFeatureUnit = 5;
    static constexpr uint32_t kDefaultRate = 48000;

    SelkieDevice();
    ~SelkieDevice();
    SelkieDevice(const SelkieDevice&) = delete;
    SelkieDevice& operator=(const SelkieDevice&) = delete;

    usbsim::Reply Control(const usbsim::Setup& setup, uint8_t* data) override;
    void BusReset(usbsim::Speed speed) override;
    // Isochronous data on the playback and capture endpoints while their
    // interfaces are at alternate setting 1; anything else is garbled.
    usbsim::Reply IsochIn(uint8_t endpoint, uint32_t frame, uint32_t microframe, uint8_t* data, uint32_t room) override;
    usbsim::Reply IsochOut(uint8_t endpoint, uint32_t frame, uint32_t microframe, const uint8_t* data,
                           uint32_t length) override;
    // The audio clock, the capture signal, the playback record and their faults.
    IsochEndpoints& isoch() { return m_Isoch; }
    // The bulk MIDI endpoints while the device is configured; anything else stalls.
    usbsim::Reply BulkIn(uint8_t endpoint, uint32_t frame, uint8_t* data, uint32_t room) override;
    usbsim::Reply BulkOut(uint8_t endpoint, uint32_t frame, const uint8_t* data, uint32_t length) override;
    // Controller events to send, the record of what arrived, and their faults.
    MidiEndpoints& midi() { return m_Midi; }

    // Firmware descriptors at a speed (the configuration with type 2).
    static std::vector<uint8_t> DeviceDescriptor();
    static std::vector<uint8_t> ConfigurationDescriptor(usbsim::Speed speed);

    // State as the firmware keeps it.
    usbsim::Speed speed() const { return m_Speed; }
    uint8_t configuration() const { return m_Configuration; }
    uint8_t alternate_setting(uint8_t interface_number) const;
    uint32_t sample_rate() const { return m_SampleRate; }
    bool endpoint_halted(uint8_t address) const;
    // The feature unit's controls: channel 0 mute, channels 1..4 volume
    // (1/256 dB steps, -60 dB to 0 dB).
    int16_t control_value(uint8_t selector, uint8_t channel) const;

    // Every control request the device saw, in order, including those it stalled
    // or never answered.
    const std::vector<ControlRecord>& log() const { return m_Log; }
    std::vector<ControlRecord> class_requests() const;
    void ClearLog() { m_Log.clear(); }

    // Faults. A matcher selects requests by setup packet; each fault applies to
    // the next `count` matching requests.
    using Matcher = std::function<bool(const usbsim::Setup&)>;
    void StallRequests(Matcher match, uint32_t count = 1);
    void IgnoreRequests(Matcher match, uint32_t count = 1);  // NAK for ever: a time-out for the host
    // The next n GET_DESCRIPTOR requests arrive garbled (a transaction error).
    void FailDescriptorReads(uint32_t n) { m_FailingDescriptorReads = n; }
    void ServeDescriptors(DescriptorSet set) { m_Served = std::move(set); }

private:
    struct Fault {
        Matcher match;
        uint32_t count;
        usbsim::Handshake handshake;
    };
    struct FeatureControl {
        uint8_t size;
        int16_t minimum, maximum, resolution, current;
    };

    usbsim::Reply Answer(const usbsim::Setup& setup, uint8_t* data);
    usbsim::Reply Standard(const usbsim::Setup& setup, uint8_t* data);
    usbsim::Reply GetDescriptor(const usbsim::Setup& setup, uint8_t* data);
    usbsim::Reply InterfaceClass(const usbsim::Setup& setup, uint8_t* data);
    usbsim::Reply EndpointClass(const usbsim::Setup& setup, uint8_t* data);
    bool EndpointActive(uint8_t address) const;
    static usbsim::Reply Serve(const std::vector<uint8_t>& bytes, const usbsim::Setup& setup, uint8_t* data);

    usbsim::Speed m_Speed = usbsim::Speed::Full;
    uint8_t m_Configuration = 0;
    uint8_t m_Alternate[4] = {};
    uint32_t m_SampleRate = kDefaultRate;
    std::map<uint8_t, bool> m_Halted;
    std::map<uint16_t, FeatureControl> m_Controls;  // by (selector << 8) | channel
    std::vector<ControlRecord> m_Log;
    std::vector<Fault> m_Faults;
    uint32_t m_FailingDescriptorReads = 0;
    DescriptorSet m_Served;
    IsochEndpoints m_Isoch;
    MidiEndpoints m_Midi;
};

}  // namespace selkie
