/*
 * Checks that hex text changes only what its length names, that components come from bytes as
 * byte/255, and that packing rounds, clamps and round-trips every byte.
 */
#include "Utilities/Color/Color.h"

#include <gtest/gtest.h>

namespace TS {
namespace {

TEST(Color, HexTextSetsWhatItsLengthNames) {
    ColorF opaqueRed;
    opaqueRed.SetARGB(0xFFFF0000);
    ColorF halfGreen;
    halfGreen.SetARGB(0x80000000);
    // Each case starts from m_Start, so an unchanged colour shows that the text was ignored:
    // "FFF", "", "0x" once its prefix is skipped, and the nine-digit text all leave opaque red.
    const struct {
        const char* m_Text;
        ColorF m_Start;
        uint32_t m_Packed;
    } cases[] = {
        {"0xFF336699", ColorF(), 0xFF336699}, {"FF336699", ColorF(), 0xFF336699}, {"0Xff336699", ColorF(), 0xFF336699},
        {"80", opaqueRed, 0x80FF0000},        {"00FF00", halfGreen, 0x8000FF00},  {"FFF", opaqueRed, 0xFFFF0000},
        {"", opaqueRed, 0xFFFF0000},          {"0x", opaqueRed, 0xFFFF0000},      {"FF3366990", opaqueRed, 0xFFFF0000},
        {"zz", opaqueRed, 0x00FF0000},        {"12zzzz", halfGreen, 0x80000012},
    };
    // "zz" is two long but reads no digits, so alpha becomes 0 while red stays, packing as
    // 0x00FF0000.
    for (const auto& c : cases) {
        ColorF color = c.m_Start;
        color.SetHexString(c.m_Text);
        EXPECT_EQ(color.GetARGB(), c.m_Packed) << c.m_Text;
    }
    ColorF unchanged = opaqueRed;
    unchanged.SetHexString(nullptr);
    EXPECT_EQ(unchanged, opaqueRed);
}

TEST(Color, ComponentsFromBytes) {
    ColorF color("0xFF336699");
    EXPECT_EQ(color.m_Alpha, 1.0f);
    EXPECT_NEAR(color.m_Red, 0.2f, 1e-7);
    EXPECT_NEAR(color.m_Green, 0.4f, 1e-7);
    EXPECT_NEAR(color.m_Blue, 0.6f, 1e-7);
    EXPECT_EQ(ColorF("336699").m_Alpha, 0.0f) << "six digits leave alpha as constructed";

    color.SetARGB(0);
    EXPECT_EQ(color, ColorF());
    color.SetARGB(0xFFFFFFFF);
    EXPECT_TRUE(color.m_Red == 1.0f && color.m_Green == 1.0f && color.m_Blue == 1.0f && color.m_Alpha == 1.0f);
}

TEST(Color, PackingRoundsAndClamps) {
    // 1.002 times 255 is past 255 and clamps, -0.001 is below 0 and packs as 0, and 0.5 gives
    // 127.5, which rounds up to 128.
    const struct {
        float m_Component;
        uint32_t m_Byte;
    } cases[] = {{1.002f, 255}, {-0.001f, 0}, {0.5f, 128}, {0.0f, 0}, {1.0f, 255}, {100.0f, 255}, {-5.0f, 0}};
    for (const auto& c : cases) {
        ColorF color;
        color.m_Green = c.m_Component;
        EXPECT_EQ(color.GetARGB(), c.m_Byte << 8) << c.m_Component;
    }
    // Alpha and blue carry the byte; byte/255 times 255 lands close enough to the byte that
    // rounding restores it.
    for (uint32_t byte = 0; byte < 256; ++byte) {
        ColorF color;
        color.SetARGB(byte << 24 | byte);
        EXPECT_EQ(color.GetARGB(), byte << 24 | byte) << "every byte survives a round trip";
    }
}

}  // namespace
}  // namespace TS
