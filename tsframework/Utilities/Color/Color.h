#pragma once
// The colour value between skins (hexadecimal text), renderers (packed 0xAARRGGBB)
// and colorizers (fractional components): four floats, 0 none and 1 full.
#include <cstdint>

namespace TS {

template <class T>
struct ColorT;

template <>
struct ColorT<float> {
    float m_Red;
    float m_Green;
    float m_Blue;
    float m_Alpha;

    ColorT() : m_Red(0), m_Green(0), m_Blue(0), m_Alpha(0) {}
    // All four 0, then SetHexString: six digits leave alpha 0.
    explicit ColorT(const char* hex);

    // Each component from its byte: byte times 1/255 in single precision.
    void SetARGB(uint32_t argb);
    // Two digits set alpha only, six red, green and blue, eight all four; an optional
    // "0x" or "0X" is skipped; any other length (and null) changes nothing.
    void SetHexString(const char* text);
    // Each component times 255, rounded half away from zero, clamped to 0 .. 255.
    uint32_t GetARGB() const;

    bool operator==(const ColorT& other) const {
        return m_Red == other.m_Red && m_Green == other.m_Green && m_Blue == other.m_Blue && m_Alpha == other.m_Alpha;
    }
    bool operator!=(const ColorT& other) const { return !(*this == other); }
};

static_assert(sizeof(ColorT<float>) == 16, "red, green, blue, alpha");

using ColorF = ColorT<float>;

}  // namespace TS
