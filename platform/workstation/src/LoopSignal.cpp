#include "workstation/LoopSignal.h"

namespace workstation {

int32_t LoopSample(uint64_t frame, uint32_t channel) {
    uint64_t x = frame * 0x9E3779B97F4A7C15ull + channel * 0xBF58476D1CE4E5B9ull + 1;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    const uint32_t high = static_cast<uint32_t>(x) & 0xFFFF0000u;
    return static_cast<int32_t>(high != 0 ? high : 0x00010000u);
}

LoopResult AnalyseLoop(const std::vector<int32_t>& captured, uint32_t channel, uint64_t played) {
    LoopResult result;
    size_t first = 0;
    while (first < captured.size() && captured[first] == 0) {
        ++first;
    }
    if (first == captured.size()) {
        return result;
    }
    result.m_Returned = true;
    result.m_DelayFrames = static_cast<int64_t>(first);
    for (size_t i = first; i < captured.size() && i - first < played; ++i) {
        ++result.m_Compared;
        if (captured[i] != LoopSample(i - first, channel)) {
            ++result.m_Mismatches;
        }
    }
    result.m_BitExact = result.m_Mismatches == 0;
    return result;
}

}  // namespace workstation
