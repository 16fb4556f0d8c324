// The Selkie's two bulk MIDI endpoints as its firmware serves them: event
// packets from the controller (knobs, faders, pads) wait in order until the
// host's IN transfers take them, and every event packet the host sends is
// recorded. Tests and the demo inject controller events and arm faults from
// their own thread; the bus calls In and Out at dispatch level from its frame
// DPC. A fault applies to the next `count` transfers of its direction.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "usbsim/Device.h"

namespace selkie {

struct MidiOutRecord {
    uint32_t frame;
    std::array<uint8_t, 4> packet;  // as it arrived: cable << 4 | code index, three MIDI bytes
};

class MidiEndpoints {
public:
    static constexpr uint8_t kOutEndpoint = 0x03;
    static constexpr uint8_t kInEndpoint = 0x83;

    // Bytes the device sends, in order; whole 4-byte event packets normally,
    // any length to present a broken device.
    void Inject(const std::vector<uint8_t>& bytes);
    void InjectEvent(uint8_t cable, uint8_t code, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0);
    size_t pending_in_bytes() const;

    // IN faults: a stall, a transfer garbled on the wire, a zero-length packet.
    void StallIn(uint32_t count = 1);
    void GarbleIn(uint32_t count = 1);
    void SendZeroLengthIn(uint32_t count = 1);
    // OUT faults: a stall, a garbled transfer (the bytes do not arrive).
    void StallOut(uint32_t count = 1);
    void GarbleOut(uint32_t count = 1);
    // While on, OUT transfers are NAKed and never complete.
    void NeverCompleteOut(bool on);

    usbsim::Reply In(uint32_t frame, uint8_t* data, uint32_t room);
    usbsim::Reply Out(uint32_t frame, const uint8_t* data, uint32_t length);

    // Every event packet that arrived, and the OUT transfers that carried them.
    std::vector<MidiOutRecord> out_log() const;
    // For a test on real threads: until an event packet has arrived, or the
    // time-out has passed (false).
    bool WaitForOut(std::chrono::milliseconds timeout) const;
    std::vector<uint32_t> out_transfer_lengths() const;
    uint64_t in_transfers() const;
    void ClearRecords();

    // Set by the device: the endpoint has something to say again.
    void SetReadyHandler(std::function<void(uint8_t endpoint)> handler) { m_Ready = std::move(handler); }

private:
    void Arm(uint32_t MidiEndpoints::*fault, uint32_t count, uint8_t endpoint);
    void Ready(uint8_t endpoint) {
        if (m_Ready)
            m_Ready(endpoint);
    }

    mutable std::mutex m_Lock;
    mutable std::condition_variable m_OutArrived;
    std::deque<uint8_t> m_InBytes;
    uint32_t m_StallIn = 0, m_GarbleIn = 0, m_ZeroLengthIn = 0;
    uint32_t m_StallOut = 0, m_GarbleOut = 0;
    bool m_NeverCompleteOut = false;
    std::vector<MidiOutRecord> m_OutLog;
    std::vector<uint32_t> m_OutTransfers;
    uint64_t m_InTransfers = 0;
    std::function<void(uint8_t endpoint)> m_Ready;
};

}  // namespace selkie
