/*
 * Pins, with worked values, the rounding, snapping and intersection rules of the point and
 * rectangle templates. ClampedRound and the integer Round conversions round half away from zero
 * and clamp to the 32-bit range. The in-place double roundings do not clamp. Intersect reports
 * rectangles that only touch as not overlapping, and writes its output even then.
 */
#include "Utilities/Geometry/Rect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace TS {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Values past either end of the range clamp instead of wrapping, and NaN lands on INT32_MIN just
// as minus infinity does.
TEST(Rect, ClampedRoundingHalfAwayFromZero) {
    const struct {
        double m_Value;
        int32_t m_Rounded;
    } cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {-0.4, 0},
        {2147483647.4, 2147483647},
        {2147483647.6, 2147483647},
        {-2147483648.4, INT32_MIN},
        {-2147483648.6, INT32_MIN},
        {3e10, 2147483647},
        {-3e10, INT32_MIN},
        {kInf, 2147483647},
        {-kInf, INT32_MIN},
        {kNaN, INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClampedRound(c.m_Value), c.m_Rounded) << c.m_Value;
        // Point Round and RoundToInt must agree with ClampedRound on each coordinate.
        EXPECT_EQ((PointT<double>{c.m_Value, 0}.Round().m_X), c.m_Rounded) << c.m_Value;
        EXPECT_EQ((PointT<double>{0, c.m_Value}.RoundToInt().m_Y), c.m_Rounded) << c.m_Value;
    }
}

// Each of x, y, width and height is rounded and clamped on its own: 0.5 to 1, -0.5 to -1, 2.5 to
// 3, and 3e10 to 2147483647.
TEST(Rect, RoundsEachValueOnItsOwn) {
    EXPECT_EQ((RectT<double>{0.5, -0.5, 2.5, 3e10}.Round()), (RectT<long>{1, -1, 3, 2147483647}));
    EXPECT_EQ((RectT<double>{kNaN, 0, 0, 0}.Round().m_X), INT32_MIN);
    EXPECT_EQ((RectT<double>{0.4, 0, 0.4, 0}.Round().Right()), 0) << "round(x) + round(width), not round(x + width)";
    EXPECT_EQ((RectT<float>{1.5f, -1.5f, 3e10f, 0}.Round()), (RectT<long>{2, -2, 2147483647, 0}));
}

// RoundInPlace keeps doubles: 1e300 is left as it is, and -3e15 - 0.5 rounds away from zero to
// -3e15 - 1, which is exact in double.
TEST(Rect, RoundInPlaceWithoutClamping) {
    PointT<double> p{2.5, -2.5};
    p.RoundInPlace();
    EXPECT_EQ(p, (PointT<double>{3, -3}));
    PointT<double> huge{1e300, -3e15 - 0.5};
    huge.RoundInPlace();
    EXPECT_EQ(huge.m_X, 1e300) << "too large for 64 bits, and whole already";
    EXPECT_EQ(huge.m_Y, -3e15 - 1);
    // Coord(0) is x and any other index gives y, as index 7 shows.
    EXPECT_EQ(&p.Coord(0), &p.m_X);
    EXPECT_EQ(&p.Coord(7), &p.m_Y);
    EXPECT_EQ((PointT<long>{-5, 7}.ToDouble()), (PointT<double>{-5, 7}));
}

TEST(Rect, RoundEdgesAndDoubleRects) {
    RectT<double> r{0.5, -0.5, 1.2, 2.0};
    r.RoundEdges();
    EXPECT_EQ(r, (RectT<double>{1, -1, 1, 3})) << "right 1.7 -> 2, bottom 1.5 -> 2";
    RectT<double> negative{-1.5, 0, 1, 0.4};
    negative.RoundEdges();
    EXPECT_EQ(negative, (RectT<double>{-2, 0, 1, 0})) << "half away from zero";
    RectT<double> big{5e12, 0, 1, 1};
    big.RoundEdges();
    EXPECT_EQ(big, (RectT<double>{5e12, 0, 1, 1})) << "not clamped to 32 bits";
    EXPECT_EQ((RectT<long>{-3, 4, 5, 6}.AsDoubleRect()), (RectT<double>{-3, 4, 5, 6}));
}

// A negative width or height flips the rect so it starts at x + width; (5,0,-2,1) becomes 3 to 5.
TEST(Rect, SnapToPixels) {
    const struct {
        RectT<double> m_In;
        RectT<double> m_Out;
    } cases[] = {
        {{2.5, -0.5, 1, 1}, {2, -1, 1, 1}},   {{5, 0, -2, 1}, {3, 0, 2, 1}},
        {{0, 5, 1, -2}, {0, 3, 1, 2}},        {{1.9999999999999998, 0, 1, 1}, {2, 0, 1, 1}},
        {{-1, -2, 0.5, 0.5}, {-1, -2, 0, 0}}, {{1e300, 0, 1, 1}, {1e300, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        RectT<double> r = c.m_In;
        r.SnapToPixels();
        EXPECT_EQ(r, c.m_Out) << c.m_In.m_X << "," << c.m_In.m_Y << "," << c.m_In.m_Width << "," << c.m_In.m_Height;
    }
}

TEST(Rect, Intersections) {
    RectT<long> li;
    EXPECT_FALSE(RectT<long>::Intersect(li, {0, 0, 5, 5}, {5, 0, 5, 5}));
    EXPECT_EQ(li.m_Width, 0) << "written even when empty";
    // x overlaps on 4..5 and y on 1..5, giving (4,1,1,4).
    EXPECT_TRUE(RectT<long>::Intersect(li, {0, 0, 5, 5}, {4, 1, 5, 9}));
    EXPECT_EQ(li, (RectT<long>{4, 1, 1, 4}));
    // The first rect's right edge lies past 2^31 - 1, and it must still not be taken to reach the
    // rect at -5..5.
    EXPECT_FALSE(RectT<long>::Intersect(li, {2147483600, 0, 100, 5}, {-5, 0, 10, 5})) << "edges do not wrap";

    RectT<double> a{0, 0, 1, 1};
    RectT<double> di;
    // 1 - 1e-20 equals 1.0 in double, so the two rects only touch.
    EXPECT_FALSE(RectT<double>::Intersect(di, a, {1 - 1e-20, 0, 1, 1}));
    EXPECT_TRUE(RectT<double>::Intersect(a, a, {0.5, 0.5, 1, 1})) << "out may be an input";
    EXPECT_EQ(a, (RectT<double>{0.5, 0.5, 0.5, 0.5}));
    // Such a tiny width counts as empty for a double rect.
    EXPECT_TRUE((RectT<double>{0, 0, 2.2e-16, 1}.IsEmpty()));
    EXPECT_FALSE((RectT<long>{0, 0, 1, 1}.IsEmpty()));
}

}  // namespace
}  // namespace TS
