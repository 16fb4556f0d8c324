/*
 * Simulates the isochronous audio endpoints: In fills one capture packet per (micro)frame and Out
 * takes one playback packet. SampleAt turns a bus (micro)frame into a cumulative sample position,
 * and In sends the difference between two consecutive positions. Armed counters force error or
 * empty capture packets. With loopback on, whole frames from Out queue in m_Looped and In replays
 * them; otherwise In synthesizes CaptureSample values.
 */
#include "selkie/IsochEndpoints.h"

#include <algorithm>

namespace selkie {

using usbsim::Handshake;
using usbsim::Reply;
using usbsim::Speed;

// Position = intervals × rate × (10^6 + drift ppm) / (intervals per second × 10^6), truncated. For
// example, full speed at 48000 Hz, frame 3 gives 3·48000·10^6 / 10^9 = 144. The product can pass
// 64 bits, hence the 128-bit arithmetic.
uint64_t IsochEndpoints::SampleAt(Speed speed, uint32_t rate, uint32_t frame, uint32_t microframe) const {
    const uint32_t per_frame = speed == Speed::High ? 8 : 1;
    const unsigned __int128 interval = uint64_t(frame) * per_frame + microframe;
    const unsigned __int128 rate_micro = uint64_t(rate) * uint64_t(int64_t(1000000) + m_DriftPpm);
    return uint64_t(interval * rate_micro / (unsigned __int128)(uint64_t(per_frame) * 1000 * 1000000));
}

Reply IsochEndpoints::In(Speed speed, uint32_t rate, uint32_t frame, uint32_t microframe, uint8_t* data,
                         uint32_t room) {
    const uint32_t per_frame = speed == Speed::High ? 8 : 1;
    const uint64_t first = SampleAt(speed, rate, frame, microframe);
    const uint32_t next_frame = microframe + 1 == per_frame ? frame + 1 : frame;
    const uint32_t next_micro = microframe + 1 == per_frame ? 0 : microframe + 1;
    // Taking differences of cumulative positions keeps fractional rates exact over time: 44100 Hz
    // at full speed gives packets of 44 and 45 frames. The last microframe rolls over into
    // microframe 0 of the next frame.
    uint32_t frames = uint32_t(SampleAt(speed, rate, next_frame, next_micro) - first);
    frames = std::min(frames, room / kFrameBytes);  // what does not fit the packet is lost

    Reply reply = Reply::Ack(0);
    // Garbled takes precedence over empty, and empty over loopback. Faulted packets carry no
    // frames, yet they are still counted and logged.
    if (m_GarbledIn) {
        --m_GarbledIn;
        reply = {Handshake::TransactionError, 0};
        frames = 0;
    } else if (m_EmptyIn) {
        --m_EmptyIn;
        frames = 0;
    } else if (m_Loopback) {
        const size_t bytes = size_t(frames) * kFrameBytes;
        const size_t looped = std::min(bytes, m_Looped.size());
        std::copy(m_Looped.begin(), m_Looped.begin() + looped, data);
        // Silence pads whatever the queue lacks, so the packet keeps its full frame count.
        std::fill(data + looped, data + bytes, uint8_t(0));
        m_Looped.erase(m_Looped.begin(), m_Looped.begin() + looped);
        reply = Reply::Ack(frames * kFrameBytes);
    } else {
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < kChannels; ++c) {
                const uint16_t v = uint16_t(CaptureSample(first + f, c));
                data[(f * kChannels + c) * 2] = uint8_t(v & 0xFF);
                data[(f * kChannels + c) * 2 + 1] = uint8_t(v >> 8);
            }
        reply = Reply::Ack(frames * kFrameBytes);
    }
    ++m_InPackets;
    m_InFrames += frames;
    if (m_Recording)
        m_InLog.push_back({frame, microframe, first, frames});
    return reply;
}

Reply IsochEndpoints::Out(uint32_t frame, uint32_t microframe, const uint8_t* data, uint32_t length) {
    ++m_OutPackets;
    m_OutBytes += length;
    if (m_Loopback) {
        // A torn tail shorter than a frame is not queued, though m_OutBytes and the log both
        // include it.
        m_Looped.insert(m_Looped.end(), data, data + length - length % kFrameBytes);
        // A cable holds no more than a second: a stalled capture side cannot grow it without end.
        constexpr size_t kMostBytes = 192000 * kFrameBytes;
        // Over the cap, the oldest bytes are dropped first and the newest kMostBytes stay.
        if (m_Looped.size() > kMostBytes) {
            m_Looped.erase(m_Looped.begin(), m_Looped.end() - kMostBytes);
        }
    }
    if (m_Recording)
        m_OutLog.push_back({frame, microframe, std::vector<uint8_t>(data, data + length)});
    return Reply::Ack(length);
}

}  // namespace selkie
