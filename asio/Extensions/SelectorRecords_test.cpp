/*
 * Checks the decibel conversions at unity, half gain, centre pan and zero, and that only the Gd
 * and PT selector codes count as extended.
 */
#include "Extensions/SelectorRecords.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorrel {
namespace {

TEST(SelectorRecords, GainsInDecibels) {
    double left = 1, right = 1;
    InputMonitorGains(0x20000000, 0, &left, &right);  // unity, hard left
    EXPECT_DOUBLE_EQ(left, 0.0);
    EXPECT_TRUE(std::isinf(right) && right < 0);
    // Integer halving gives 0x3FFFFFFF, an angle just under pi/4, so both sides land within 1e-6
    // of 20*log10(0.5*cos(pi/4)).
    InputMonitorGains(0x10000000, 0x7FFFFFFF / 2, &left, &right);  // half gain, centre
    EXPECT_NEAR(left, 20 * std::log10(0.5 * std::cos(0.7853981633974483)), 1e-6);
    EXPECT_NEAR(right, left, 1e-6);
    EXPECT_DOUBLE_EQ(FixedGainDb(8192), 0.0);
    EXPECT_NEAR(FixedGainDb(4096), -6.0206, 1e-4);
    EXPECT_TRUE(std::isinf(FixedGainDb(0)));
}

TEST(SelectorRecords, ExtendedSelectorsBeginWithGdOrPT) {
    EXPECT_TRUE(IsExtendedSelector(kSelectorMonitorGain));
    EXPECT_TRUE(IsExtendedSelector(kSelectorPT07));
    EXPECT_FALSE(IsExtendedSelector(kSelectorStatusReads));
    EXPECT_FALSE(IsExtendedSelector(3));
}

}  // namespace
}  // namespace sorrel
