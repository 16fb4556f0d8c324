#include "workstation/LoopSignal.h"

#include <gtest/gtest.h>

namespace workstation {
namespace {

std::vector<int32_t> Returned(size_t delay, uint64_t frames, uint32_t channel) {
    std::vector<int32_t> captured(delay, 0);
    for (uint64_t n = 0; n < frames; ++n) {
        captured.push_back(LoopSample(n, channel));
    }
    return captured;
}

TEST(LoopSignal, SamplesAreNeverSilentAndFitSixteenBits) {
    for (uint64_t n = 0; n < 100000; ++n) {
        const int32_t sample = LoopSample(n, static_cast<uint32_t>(n % 4));
        EXPECT_NE(sample, 0);
        EXPECT_EQ(sample & 0xFFFF, 0);
    }
    EXPECT_NE(LoopSample(7, 0), LoopSample(7, 1));
}

TEST(LoopSignal, TheDelayAndAnyChangeAreFound) {
    LoopResult clean = AnalyseLoop(Returned(300, 2000, 1), 1, 2000);
    EXPECT_TRUE(clean.m_Returned && clean.m_BitExact);
    EXPECT_EQ(clean.m_DelayFrames, 300);
    EXPECT_EQ(clean.m_Compared, 2000u);

    std::vector<int32_t> dropped = Returned(10, 500, 0);
    dropped.erase(dropped.begin() + 200);  // one frame lost on the way
    const LoopResult lost = AnalyseLoop(dropped, 0, 500);
    EXPECT_FALSE(lost.m_BitExact);
    EXPECT_EQ(lost.m_Glitches, 1u);
    EXPECT_EQ(lost.m_FirstGlitchFrame, 200);
    EXPECT_EQ(lost.m_LastDelayFrames, 9);  // found again one frame earlier

    // A dropout of silence, then a stretch played twice (a jump back and one
    // forward again): three glitches, and the delay grows by the repeat.
    std::vector<int32_t> broken = Returned(10, 1000, 3);
    std::fill(broken.begin() + 100, broken.begin() + 140, 0);
    broken.insert(broken.begin() + 600, broken.begin() + 500, broken.begin() + 564);
    const LoopResult twice = AnalyseLoop(broken, 3, 1000);
    EXPECT_EQ(twice.m_Glitches, 3u);
    EXPECT_EQ(twice.m_Mismatches, 40u);
    EXPECT_EQ(twice.m_LastDelayFrames, 10 + 64);

    EXPECT_FALSE(AnalyseLoop(Returned(10, 500, 0), 2, 500).m_BitExact);  // another channel's signal
    EXPECT_FALSE(AnalyseLoop(std::vector<int32_t>(100, 0), 0, 100).m_Returned);
    // Capture may run past what was played: only the played part counts.
    std::vector<int32_t> longer = Returned(5, 100, 0);
    longer.resize(longer.size() + 50, 0);
    EXPECT_TRUE(AnalyseLoop(longer, 0, 100).m_BitExact);
}

}  // namespace
}  // namespace workstation
