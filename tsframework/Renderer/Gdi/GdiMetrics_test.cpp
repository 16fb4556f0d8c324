/*
 * Checks the GdiMetrics rounding with cases on either side of each threshold.
 */
#include "Renderer/Gdi/GdiMetrics.h"

#include <gtest/gtest.h>

namespace TS {
namespace {

TEST(GdiMetrics, LineHeightRoundsUpBeyondAThousandth) {
    struct Case {
        float m_PixelsAt96;
        int m_Height;
    } cases[] = {{16.0005f, 16}, {16.002f, 17}, {16.0f, 16}, {15.5f, 16}, {0.0f, 0}};
    // Cases are in pixels at 96 and converted to 72 dpi for the call; 15.5 rounds up to 16 and 0
    // stays 0.
    for (const Case& c : cases)
        EXPECT_EQ(GdiMetrics::LineHeight(c.m_PixelsAt96 * 72.0f / 96.0f), c.m_Height) << c.m_PixelsAt96;
}

TEST(GdiMetrics, AscentIsNegativeAndDescentPositiveRoundedOutward) {
    // A font of 12 points at an em of 2048: one design unit is 12 * 96 / (2048 * 72) pixels.
    const float em = 2048.0f;
    // unitsPerPixel turns a pixel count into design units, so 12.2 pixels of ascent gives -12.2,
    // biased to about -13.2 and truncated to -13.
    const float unitsPerPixel = em * 72.0f / (12.0f * 96.0f);
    EXPECT_EQ(GdiMetrics::Ascent(12.2f * unitsPerPixel, 12.0f, em), -13);
    EXPECT_EQ(GdiMetrics::Ascent(12.0f * unitsPerPixel, 12.0f, em), -12);
    EXPECT_EQ(GdiMetrics::Descent(3.2f * unitsPerPixel, 12.0f, em), 4);
    EXPECT_EQ(GdiMetrics::Descent(3.0f * unitsPerPixel, 12.0f, em), 3);
}

TEST(GdiMetrics, WidthIsRawAt96AndScaledWithSpareElsewhere) {
    struct Case {
        float m_BoundsRight;
        int m_Dpi;
        float m_Width;
    } cases[] = {{41.75f, 96, 41.75f}, {52.0f, 120, 45.0f}, {0.0f, 120, 3.0f}, {100.0f, 192, 53.0f}};
    // 52 at 120 dpi is 41.6 at 96 plus 3, so 44.6, rounded to 45; 0 leaves just the 3 spare
    // pixels.
    for (const Case& c : cases)
        EXPECT_EQ(GdiMetrics::TextWidth(c.m_BoundsRight, c.m_Dpi), c.m_Width) << c.m_BoundsRight << " at " << c.m_Dpi;
}

}  // namespace
}  // namespace TS
