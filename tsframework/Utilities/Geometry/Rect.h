#pragma once
// Points and rectangles in the two coordinate forms of the framework: doubles (and
// floats) for layout and drawing, 32-bit integers for pixels. Conversions to integers
// round half away from zero and clamp to the 32-bit range.
#include <cstdint>

namespace TS {

static_assert(sizeof(long) == 4, "integer points and rectangles are 32-bit");

// Smaller values than this count as zero in the tests of double rectangles.
constexpr double kRectEpsilon = 2.220446049250313e-16;  // 2^-52

// v rounded half away from zero to a 32-bit integer: NaN and values below -2^31
// give -2^31, values above 2^31 - 1 give 2^31 - 1.
int32_t ClampedRound(double v);

// v truncated toward zero, saturated to the 32-bit range (NaN gives 0).
int32_t SaturatedTruncate(double v);

template <class T>
struct PointT {
    T m_X;
    T m_Y;

    // Axis 0 is x, any other axis y.
    T& Coord(int axis) { return axis == 0 ? m_X : m_Y; }
    const T& Coord(int axis) const { return axis == 0 ? m_X : m_Y; }

    bool operator==(const PointT& other) const { return m_X == other.m_X && m_Y == other.m_Y; }
    bool operator!=(const PointT& other) const { return !(*this == other); }

    // Doubles to integers, each coordinate by ClampedRound.
    PointT<long> Round() const { return {ClampedRound(m_X), ClampedRound(m_Y)}; }
    PointT<int> RoundToInt() const { return {ClampedRound(m_X), ClampedRound(m_Y)}; }
    // Each coordinate rounded half away from zero in place, not clamped.
    void RoundInPlace();
    // Integers to doubles, limited to -2^52 .. 2^52.
    PointT<double> ToDouble() const;
};

template <class T>
struct RectT {
    T m_X;
    T m_Y;
    T m_Width;
    T m_Height;

    T Right() const { return m_X + m_Width; }
    T Bottom() const { return m_Y + m_Height; }
    // Width or height not positive (for floating values: not above 2^-52).
    bool IsEmpty() const;

    bool operator==(const RectT& other) const {
        return m_X == other.m_X && m_Y == other.m_Y && m_Width == other.m_Width && m_Height == other.m_Height;
    }
    bool operator!=(const RectT& other) const { return !(*this == other); }

    // x, y, width and height each by ClampedRound, independently: the integer right
    // edge is round(x) + round(width), not round(x + width).
    RectT<long> Round() const {
        return {ClampedRound(m_X), ClampedRound(m_Y), ClampedRound(m_Width), ClampedRound(m_Height)};
    }

    // Edges rounded down to whole pixels, a value just below an integer (within its
    // relative precision) counting as that integer; a negative size is flipped first.
    void SnapToPixels();
    // Edges rounded half away from zero (not clamped), width and height derived from them.
    void RoundEdges();
    // Integers to doubles, each limited to -2^52 .. 2^52.
    RectT<double> AsDoubleRect() const;

    // out = the intersection of a and b (written even when empty; out may be a or b);
    // true when it is not empty.
    static bool Intersect(RectT& out, const RectT& a, const RectT& b);
};

static_assert(sizeof(PointT<long>) == 8 && sizeof(PointT<double>) == 16, "x, then y");
static_assert(sizeof(RectT<long>) == 16 && sizeof(RectT<float>) == 16 && sizeof(RectT<double>) == 32,
              "x, y, width, height");

template <>
void PointT<double>::RoundInPlace();
template <>
PointT<double> PointT<long>::ToDouble() const;
template <>
bool RectT<long>::IsEmpty() const;
template <>
bool RectT<float>::IsEmpty() const;
template <>
bool RectT<double>::IsEmpty() const;
template <>
void RectT<double>::SnapToPixels();
template <>
void RectT<double>::RoundEdges();
template <>
RectT<double> RectT<long>::AsDoubleRect() const;
template <>
bool RectT<long>::Intersect(RectT& out, const RectT& a, const RectT& b);
template <>
bool RectT<double>::Intersect(RectT& out, const RectT& a, const RectT& b);

}  // namespace TS
