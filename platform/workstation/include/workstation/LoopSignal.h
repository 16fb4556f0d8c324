#pragma once
// The signal a workstation plays into a loop cable, and what it makes of what
// comes back. Samples are 32-bit words whose low 16 bits are zero, so that a
// 16-bit device returns them unchanged; no sample is silent, so that the first
// returned one marks the round trip.
#include <cstdint>
#include <vector>

namespace workstation {

int32_t LoopSample(uint64_t frame, uint32_t channel);

struct LoopResult {
    bool m_Returned = false;    // any of the signal came back
    bool m_BitExact = false;    // everything after the first returned sample is the signal, in order
    int64_t m_DelayFrames = 0;  // frames from playing a sample to capturing it, at first
    uint64_t m_Compared = 0;    // samples compared
    uint64_t m_Mismatches = 0;  // samples that were not the signal where it was expected
    // Places where the signal broke off (a dropout, lost or repeated frames)
    // and where it was found again, if it was; the first one's frame.
    uint32_t m_Glitches = 0;
    int64_t m_FirstGlitchFrame = -1;
    int64_t m_LastDelayFrames = 0;  // the delay after the last glitch
};

// `captured`: one channel's input from the start of the stream; `played`: how
// many frames of the signal went out. After a glitch the signal is looked for
// again, so that one dropout does not count as everything after it.
LoopResult AnalyseLoop(const std::vector<int32_t>& captured, uint32_t channel, uint64_t played);

}  // namespace workstation
