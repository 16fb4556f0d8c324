/*
 * Converts ColorF between float components, packed 0xAARRGGBB and hexadecimal text. SetHexString
 * strips an optional prefix, reads the digits with ReadHex, and lets the remaining text length
 * choose which components change. SetARGB and GetARGB pass each byte through FromByte and ToByte.
 */
#include "Utilities/Color/Color.h"

#include <cstring>

namespace TS {

namespace {

constexpr float kByteScale = 1.0f / 255.0f;

float FromByte(uint32_t byte) {
    // Only the low byte counts, so callers pass shifted words unmasked: 0xFF336699 >> 16 is
    // 0xFF33, which gives 0x33 and 51/255 = 0.2.
    return static_cast<float>(byte & 0xFF) * kByteScale;
}

uint32_t ToByte(float component) {
    const float v = component * 255.0f;
    // Written so that a NaN component packs as 0.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    // Adding 0.5 before truncating rounds to nearest: 0.5 becomes 127.5 and packs as 128.
    return static_cast<uint32_t>(v + 0.5f);
}

// The leading hexadecimal digits, at most eight of them; 0 when the text does not
// start with one.
uint32_t ReadHex(const char* text) {
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        // Eight digits fill exactly 32 bits, so nothing is shifted out.
        value = value << 4 | digit;
    }
    return value;
}

}  // namespace

ColorT<float>::ColorT(const char* hex) : ColorT() {
    SetHexString(hex);
}

void ColorT<float>::SetARGB(uint32_t argb) {
    m_Alpha = FromByte(argb >> 24);
    m_Red = FromByte(argb >> 16);
    m_Green = FromByte(argb >> 8);
    m_Blue = FromByte(argb);
}

void ColorT<float>::SetHexString(const char* text) {
    if (!text)
        return;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    const size_t length = std::strlen(text);
    const uint32_t value = ReadHex(text);
    // The length counts every character, not only the digits read: "12zzzz" is six long and reads
    // 0x12, so red and green become 0 and blue 0x12.
    switch (length) {
        case 2:
            m_Alpha = FromByte(value);
            break;
        case 6:
            m_Red = FromByte(value >> 16);
            m_Green = FromByte(value >> 8);
            m_Blue = FromByte(value);
            break;
        case 8:
            SetARGB(value);
            break;
        default:
            break;
    }
}

uint32_t ColorT<float>::GetARGB() const {
    return ToByte(m_Alpha) << 24 | ToByte(m_Red) << 16 | ToByte(m_Green) << 8 | ToByte(m_Blue);
}

}  // namespace TS
