/*
 * Makes a per-channel test signal from a hash of frame and channel, and checks a captured
 * recording against it. AnalyseLoop takes the leading zeros of the capture as the round-trip
 * delay. It then compares sample by sample against LoopSample. At a mismatch it uses SignalIndex
 * to find where in the played signal the capture continues, counting glitches, skipped samples and
 * the new delay.
 */
#include "workstation/LoopSignal.h"

#include <unordered_map>

namespace workstation {

int32_t LoopSample(uint64_t frame, uint32_t channel) {
    uint64_t x = frame * 0x9E3779B97F4A7C15ull + channel * 0xBF58476D1CE4E5B9ull + 1;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    // Only the upper 16 bits of the low word survive, so each sample is a 16-bit value
    // left-aligned in 32 bits, with the low 16 bits always zero.
    const uint32_t high = static_cast<uint32_t>(x) & 0xFFFF0000u;
    // A zero would read as silence in AnalyseLoop's delay search, so a zero top half becomes the
    // smallest nonzero value instead.
    return static_cast<int32_t>(high != 0 ? high : 0x00010000u);
}

namespace {

// Where a run of the signal starts: frame by the pair of samples it begins with.
class SignalIndex {
public:
    // Indexes each frame k from 0 to played-2 by the pair of samples at k and k+1. A played count
    // of 0 or 1 gives an empty index. The multimap keeps frames whose pairs repeat.
    SignalIndex(uint32_t channel, uint64_t played) : m_Channel(channel), m_Played(played) {
        for (uint64_t k = 0; k + 1 < played; ++k) {
            m_Frames.emplace(Key(LoopSample(k, channel), LoopSample(k + 1, channel)), k);
        }
    }
    // The frame at which `captured` from `at` on is the signal for kRun
    // samples; -1 when it is not.
    int64_t Find(const std::vector<int32_t>& captured, size_t at) const {
        // Fewer than kRun samples left from `at` never matches, so the tail of a capture after a
        // break counts as mismatches.
        if (at + kRun > captured.size()) {
            return -1;
        }
        auto range = m_Frames.equal_range(Key(captured[at], captured[at + 1]));
        for (auto it = range.first; it != range.second; ++it) {
            const uint64_t k = it->second;
            // A candidate needs kRun played frames from k on. The first two samples already match
            // through the key, so comparing starts at j = 2.
            bool match = k + kRun <= m_Played;
            for (size_t j = 2; match && j < kRun; ++j) {
                match = captured[at + j] == LoopSample(k + j, m_Channel);
            }
            if (match) {
                return static_cast<int64_t>(k);
            }
        }
        return -1;
    }

private:
    static constexpr size_t kRun = 16;
    static uint64_t Key(int32_t a, int32_t b) {
        // The first sample goes in the high 32 bits and the second in the low 32. Going through
        // uint32_t keeps negative samples from sign-extending over the first.
        return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
    }
    uint32_t m_Channel;
    uint64_t m_Played;
    std::unordered_multimap<uint64_t, uint64_t> m_Frames;
};

}  // namespace

LoopResult AnalyseLoop(const std::vector<int32_t>& captured, uint32_t channel, uint64_t played) {
    LoopResult result;
    size_t first = 0;
    // Leading zeros are the round trip's silence. For example, 300 zeros before the signal gives a
    // delay of 300 frames.
    while (first < captured.size() && captured[first] == 0) {
        ++first;
    }
    // An all-silent capture, or nothing played, returns the defaults with m_Returned false.
    if (first == captured.size() || played == 0) {
        return result;
    }
    result.m_Returned = true;
    result.m_DelayFrames = static_cast<int64_t>(first);
    result.m_LastDelayFrames = result.m_DelayFrames;
    SignalIndex index(channel, played);
    size_t i = first;
    uint64_t k = 0;
    // Stopping at k == played means capture that runs past what was played is never compared.
    while (i < captured.size() && k < played) {
        ++result.m_Compared;
        // Every comparison counts in m_Compared, including the one that fails and starts a glitch.
        if (captured[i] == LoopSample(k, channel)) {
            ++i;
            ++k;
            continue;
        }
        // Broken off: count what does not fit until the signal is found again.
        ++result.m_Glitches;
        if (result.m_FirstGlitchFrame < 0) {
            result.m_FirstGlitchFrame = static_cast<int64_t>(i);
        }
        int64_t found = -1;
        // Skips captured samples one at a time, each one a mismatch, until kRun of them in a row
        // match somewhere in the played signal. For a frame lost at capture index 200 with delay
        // 10, index 200 holds frame 191 where 190 was expected. Find returns 191 at once, and the
        // delay becomes 200 - 191 = 9.
        while (i < captured.size() && (found = index.Find(captured, i)) < 0) {
            ++result.m_Mismatches;
            ++i;
        }
        if (found < 0) {
            // The capture ended without the signal coming back.
            break;
        }
        // Comparing resumes at the found frame. A jump back in the signal makes the delay grow,
        // and a jump forward makes it shrink.
        k = static_cast<uint64_t>(found);
        result.m_LastDelayFrames = static_cast<int64_t>(i) - found;
    }
    result.m_BitExact = result.m_Glitches == 0;
    return result;
}

}  // namespace workstation
