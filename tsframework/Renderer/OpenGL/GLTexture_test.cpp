/*
 * Checks the free arithmetic behind LGLTexture and the ownership rules of LGLImage without any
 * OpenGL context. The helpers are driven by tables of cases, and images are built over stack
 * arrays with SetExternal so the results can be compared byte by byte.
 */
#include "Renderer/OpenGL/GLTexture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace TS {
namespace {

TEST(GLTextureArithmetic, NextPowerOfTwo) {
    // Values below 1 give 0, and anything past 16384 is held at 16384.
    const int cases[][2] = {{-5, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 4}, {300, 512}, {16384, 16384}, {20000, 16384}};
    for (const auto& c : cases)
        EXPECT_EQ(NextPowerOfTwo(c[0]), c[1]) << c[0];
}

TEST(GLTextureArithmetic, UnpackRowLengthAndAlignment) {
    // A stride that is a whole number of pixels gives its pixel count and alignment 1; the other
    // rows fix the answers for strides that are not a whole number of pixels, and for a stride of
    // zero.
    const int cases[][4] = {
        // stride, bytes per pixel, row length, alignment
        {2048, 4, 512, 1}, {7, 1, 7, 1}, {1200, 4, 300, 1}, {9, 4, 2, 2}, {6, 4, 1, 4}, {7, 4, 1, 4}, {0, 0, 0, 1}};
    for (const auto& c : cases) {
        const GLUnpack unpack = UnpackFor(c[0], c[1]);
        EXPECT_EQ(unpack.m_RowLength, c[2]) << c[0] << "/" << c[1];
        EXPECT_EQ(unpack.m_Alignment, c[3]) << c[0] << "/" << c[1];
    }
}

// Every expected value equals position / sourceSize * imageSize / textureSize: 300 / 300 * 300 /
// 512 = 0.5859375, and 150 / 300 * 256 / 256 = 0.5.
TEST(GLTextureArithmetic, TextureCoordinatesOfAnImageInACorner) {
    // 300 x 20 in a 512 x 32 texture.
    EXPECT_EQ(TextureCoordinate(300, 300, 300, 512), 0.5859375f);
    EXPECT_EQ(TextureCoordinate(20, 20, 20, 32), 0.625f);
    EXPECT_EQ(TextureCoordinate(0, 300, 300, 512), 0.0f);
    // Reduced by the driver's limit to 256 x 16: sources stay in the bitmap's pixels.
    EXPECT_EQ(TextureCoordinate(150, 300, 256, 256), 0.5f);
}

// Only a pixel of exactly 0 gives 0; the alpha byte plays no part, so 0x00000001 gives 255 like
// opaque black, and 0x00FFFFFF gives 0 like opaque white.
TEST(GLTextureArithmetic, AlphaFromPixels) {
    const struct {
        uint32_t m_Pixel;
        uint8_t m_Alpha;
    } cases[] = {{0x00000000, 0},   {0xFF000000, 255}, {0xFFFFFFFF, 0},  {0x00FFFFFF, 0},
                 {0xFF808080, 128}, {0x00000001, 255}, {0xFFFF0000, 179}};
    for (const auto& c : cases)
        EXPECT_EQ(AlphaOfPixel(c.m_Pixel), c.m_Alpha) << std::hex << c.m_Pixel;

    // Rows of the result are padded to 4 bytes; each reads its own source row.
    const uint32_t source[2][5] = {{0xFF000000, 0, 0xFFFFFFFF, 0xFF808080, 0xFF000000},
                                   {0xFFFFFFFF, 0xFF000000, 0, 0, 0xFF000000}};
    LGLImage from;
    // Source rows are 20 bytes, five 4-byte pixels with no padding; the five 1-byte alphas per row
    // then pad out to a stride of 8.
    from.SetExternal(const_cast<uint32_t*>(&source[0][0]), 20, 4, 5, 2, GL_BGRA, GL_UNSIGNED_BYTE);
    LGLImage alpha;
    alpha.MakeAlphaFrom(5, 2, from);
    EXPECT_EQ(alpha.m_Stride, 8);
    EXPECT_EQ(alpha.m_Format, GLenum(GL_ALPHA));
    EXPECT_TRUE(alpha.m_OwnsData);
    const uint8_t expected[16] = {255, 0, 0, 128, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0};
    EXPECT_EQ(std::memcmp(alpha.m_Data, expected, 16), 0);

    // In place, and the external source is left alone.
    from.ConvertToAlpha();
    EXPECT_EQ(from.m_Width, 5);
    // The converted data matches MakeAlphaFrom's result while source[0][0] keeps its value, so the
    // conversion wrote to a new block and not over the external pixels.
    EXPECT_EQ(std::memcmp(from.m_Data, expected, 16), 0);
    EXPECT_EQ(source[0][0], 0xFF000000u);
}

TEST(GLTextureArithmetic, ImagesOwnOnlyWhatTheyAllocated) {
    uint8_t pixels[16] = {};
    LGLImage image;
    image.SetExternal(pixels, 4, 1, 4, 4, GL_ALPHA, GL_UNSIGNED_BYTE);
    LGLImage moved;
    // MoveFrom leaves the source with a null data pointer; Release then hands back the external
    // address, though the image never owned it, and clears the image to width 0.
    moved.MoveFrom(image);
    EXPECT_EQ(image.m_Data, nullptr);
    EXPECT_EQ(moved.Release(), pixels);
    EXPECT_EQ(moved.m_Width, 0);
}

}  // namespace
}  // namespace TS
