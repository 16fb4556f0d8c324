/*
 * Holds the out-of-line specializations declared in Rect.h. Doubles are rounded to 32-bit integers
 * with clamping or saturation. Double rectangles are snapped to whole pixels with a relative
 * tolerance, or have their edges rounded. Integer points and rectangles are converted to doubles
 * limited to ±2^52. Rectangles are intersected, the integer ones in 64 bits with the result
 * clamped.
 */
#include "Utilities/Geometry/Rect.h"

#include <algorithm>
#include <cmath>

namespace TS {

namespace {

// From 2^52 upward, the spacing between doubles is at least 1, so every such value is already a
// whole number.
constexpr double kTwoPow52 = 4503599627370496.0;

// Values this large are whole numbers already; converting them through a 64-bit
// integer could overflow it.
bool IsWhole(double v) {
    return std::fabs(v) >= kTwoPow52;
}

// floor(v + |v| * 2^-52), computed as the truncation the snapping is defined by.
double Snap(double v) {
    if (std::isnan(v) || IsWhole(v))
        return v;
    // Truncation rounds toward zero, so the negative branch subtracts 1 to act as floor. Examples:
    // 2.5 gives 2, and -2.5 becomes about -3.5, which truncates to -3.
    if (v >= 0)
        return static_cast<double>(static_cast<int64_t>(v + v * kRectEpsilon));
    return static_cast<double>(static_cast<int64_t>(v - (v * kRectEpsilon + 1)));
}

}  // namespace

int32_t ClampedRound(double v) {
    // Comparisons with NaN are false, so NaN is tested explicitly. -2.5 becomes -3.0 and truncates
    // to -3, while 2.5 gives 3.
    if (std::isnan(v) || v < -2147483648.0)
        return INT32_MIN;
    if (v > 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
}

int32_t SaturatedTruncate(double v) {
    // Unlike ClampedRound, NaN maps to 0, and both limits are reached inclusively.
    if (std::isnan(v))
        return 0;
    if (v <= -2147483648.0)
        return INT32_MIN;
    if (v >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(v);
}

template <>
void PointT<double>::RoundInPlace() {
    for (double* v : {&m_X, &m_Y}) {
        // The int64 cast is within range because |v| < 2^52 here.
        if (!std::isnan(*v) && !IsWhole(*v))
            *v = static_cast<double>(static_cast<int64_t>(*v < 0 ? *v - 0.5 : *v + 0.5));
    }
}

template <>
PointT<double> PointT<long>::ToDouble() const {
    // 32-bit values always lie within 2^52; the limit holds for wider integers.
    auto limit = [](long v) { return std::min(std::max(static_cast<double>(v), -kTwoPow52), kTwoPow52); };
    return {limit(m_X), limit(m_Y)};
}

template <>
bool RectT<long>::IsEmpty() const {
    return m_Width <= 0 || m_Height <= 0;
}

template <>
bool RectT<float>::IsEmpty() const {
    // Written as !(x > eps) so that a NaN width or height counts as empty.
    return !(m_Width > kRectEpsilon) || !(m_Height > kRectEpsilon);
}

template <>
bool RectT<double>::IsEmpty() const {
    return !(m_Width > kRectEpsilon) || !(m_Height > kRectEpsilon);
}

template <>
void RectT<double>::SnapToPixels() {
    // A negative size is flipped so that m_X is the left edge. For x = 5 and width -2, that gives
    // x = 3 and width 2.
    if (m_Width < 0) {
        m_X += m_Width;
        m_Width = -m_Width;
    }
    if (m_Height < 0) {
        m_Y += m_Height;
        m_Height = -m_Height;
    }
    const double x = Snap(m_X);
    const double y = Snap(m_Y);
    // Edges are snapped, not sizes. For x = 0.5 and width 2, left snaps to 0 and right (2.5) to 2,
    // giving width 2.
    m_Width = Snap(m_X + m_Width) - x;
    m_Height = Snap(m_Y + m_Height) - y;
    m_X = x;
    m_Y = y;
}

template <>
void RectT<double>::RoundEdges() {
    // trunc of v ± 0.5 rounds halves away from zero, for example -1.5 to -2.
    auto round = [](double v) { return std::trunc(v < 0 ? v - 0.5 : v + 0.5); };
    const double left = round(m_X);
    const double top = round(m_Y);
    const double right = round(m_X + m_Width);
    const double bottom = round(m_Y + m_Height);
    *this = {left, top, right - left, bottom - top};
}

template <>
RectT<double> RectT<long>::AsDoubleRect() const {
    const PointT<double> origin = PointT<long>{m_X, m_Y}.ToDouble();
    const PointT<double> size = PointT<long>{m_Width, m_Height}.ToDouble();
    return {origin.m_X, origin.m_Y, size.m_X, size.m_Y};
}

template <>
bool RectT<long>::Intersect(RectT& out, const RectT& a, const RectT& b) {
    // In 64 bits: edges of rectangles near the limits must not wrap.
    const int64_t left = std::max<int64_t>(a.m_X, b.m_X);
    const int64_t top = std::max<int64_t>(a.m_Y, b.m_Y);
    const int64_t right = std::min(int64_t(a.m_X) + a.m_Width, int64_t(b.m_X) + b.m_Width);
    const int64_t bottom = std::min(int64_t(a.m_Y) + a.m_Height, int64_t(b.m_Y) + b.m_Height);
    auto clamp = [](int64_t v) {
        return static_cast<long>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
    };
    out = {clamp(left), clamp(top), clamp(right - left), clamp(bottom - top)};
    // The test uses the unclamped 64-bit sizes, so clamping cannot change the answer.
    return right - left >= 1 && bottom - top >= 1;
}

template <>
bool RectT<double>::Intersect(RectT& out, const RectT& a, const RectT& b) {
    // All four edges are read before out is written, because out may be a or b.
    const double left = std::max(a.m_X, b.m_X);
    const double top = std::max(a.m_Y, b.m_Y);
    const double right = std::min(a.m_X + a.m_Width, b.m_X + b.m_Width);
    const double bottom = std::min(a.m_Y + a.m_Height, b.m_Y + b.m_Height);
    out = {left, top, right - left, bottom - top};
    // Disjoint rectangles leave a negative width or height in out and return false.
    return out.m_Width > kRectEpsilon && out.m_Height > kRectEpsilon;
}

}  // namespace TS
