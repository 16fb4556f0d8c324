// The Selkie's audio clock and its two isochronous data endpoints: capture
// packets produced at the device's own sample clock (nominal rate with a
// drift in parts per million), and a record of every playback packet that
// arrived. Used by SelkieDevice at dispatch level from the bus's frame DPC;
// tests read the records and arm the faults between frames.
//
// The capture signal is a per-channel counter: sample n of channel c is
// (c << 12) | (n & 0xFFF), 16-bit little-endian, so a test can tell from the
// bytes which samples arrived, in which order, and which were lost.
//
// With the loopback on (a cable from line out to line in), capture carries
// the playback frames instead, in the order they arrived and delayed by the
// frames waiting in between; silence until playback has sent any.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "usbsim/Device.h"

namespace selkie {

struct InPacketRecord {
    uint32_t frame;
    uint32_t microframe;
    uint64_t first_sample;  // device sample index of the packet's first frame
    uint32_t frames;        // frames sent; 0 for an empty or garbled packet
};

struct OutPacketRecord {
    uint32_t frame;
    uint32_t microframe;
    std::vector<uint8_t> bytes;
};

class IsochEndpoints {
public:
    static constexpr uint32_t kChannels = 4;
    static constexpr uint32_t kSubframeBytes = 2;
    static constexpr uint32_t kFrameBytes = kChannels * kSubframeBytes;

    static int16_t CaptureSample(uint64_t n, uint32_t channel) {
        return int16_t(uint16_t(channel << 12 | (n & 0xFFF)));
    }

    // The sample clock runs at rate * (1 + ppm / 10^6).
    void SetDriftPpm(int32_t ppm) { m_DriftPpm = ppm; }
    int32_t drift_ppm() const { return m_DriftPpm; }
    // The device's sample count at the start of a (micro)frame, counted from frame 0.
    uint64_t SampleAt(usbsim::Speed speed, uint32_t rate, uint32_t frame, uint32_t microframe) const;

    usbsim::Reply In(usbsim::Speed speed, uint32_t rate, uint32_t frame, uint32_t microframe, uint8_t* data,
                     uint32_t room);
    usbsim::Reply Out(uint32_t frame, uint32_t microframe, const uint8_t* data, uint32_t length);

    // Line out to line in; switching it either way forgets the frames in between.
    void Loopback(bool on) {
        m_Loopback = on;
        m_Looped.clear();
    }
    bool loopback() const { return m_Loopback; }

    // Faults on the next `count` capture packets: sent with no data (the
    // samples of that interval are lost), or garbled on the wire.
    void SendEmptyInPackets(uint32_t count) { m_EmptyIn = count; }
    void GarbleInPackets(uint32_t count) { m_GarbledIn = count; }

    // Totals always count; the per-packet records are kept while recording is
    // on (the default), so that long runs need not keep every packet.
    void Record(bool on) { m_Recording = on; }
    void ClearRecords() {
        m_InLog.clear();
        m_OutLog.clear();
    }
    const std::vector<InPacketRecord>& in_log() const { return m_InLog; }
    const std::vector<OutPacketRecord>& out_log() const { return m_OutLog; }
    uint64_t in_packets() const { return m_InPackets; }
    uint64_t in_frames() const { return m_InFrames; }
    uint64_t out_packets() const { return m_OutPackets; }
    uint64_t out_bytes() const { return m_OutBytes; }

private:
    int32_t m_DriftPpm = 0;
    uint32_t m_EmptyIn = 0;
    uint32_t m_GarbledIn = 0;
    bool m_Recording = true;
    bool m_Loopback = false;
    std::deque<uint8_t> m_Looped;  // playback bytes not yet captured, whole frames
    std::vector<InPacketRecord> m_InLog;
    std::vector<OutPacketRecord> m_OutLog;
    uint64_t m_InPackets = 0, m_InFrames = 0, m_OutPackets = 0, m_OutBytes = 0;
};

}  // namespace selkie
