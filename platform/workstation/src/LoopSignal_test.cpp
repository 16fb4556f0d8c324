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
    EXPECT_GT(lost.m_Mismatches, 0u);

    EXPECT_FALSE(AnalyseLoop(Returned(10, 500, 0), 2, 500).m_BitExact);  // another channel's signal
    EXPECT_FALSE(AnalyseLoop(std::vector<int32_t>(100, 0), 0, 100).m_Returned);
    // Capture may run past what was played: only the played part counts.
    std::vector<int32_t> longer = Returned(5, 100, 0);
    longer.resize(longer.size() + 50, 0);
    EXPECT_TRUE(AnalyseLoop(longer, 0, 100).m_BitExact);
}

}  // namespace
}  // namespace workstation
