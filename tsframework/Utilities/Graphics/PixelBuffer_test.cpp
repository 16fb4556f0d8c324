#include "Utilities/Graphics/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ObjectBase/TestSupport.h"

namespace TS {
namespace {

using Bytes = LPixelBuffer<unsigned char>;

// A 3 x 2 image in rows of 4 bytes: row y, column x holds 10 * y + x.
std::vector<unsigned char> Source() {
    return {0, 1, 2, 3, 10, 11, 12, 13};
}

TEST(PixelBuffer, CopiesItsSourceAndKeepsNothingOfIt) {
    std::vector<unsigned char> source = Source();
    RCPtr<Bytes> buffer(new Bytes(3, 2, 4, source.data()));
    source.assign(source.size(), 0xEE);
    EXPECT_EQ(buffer->GetWidth(), 3);
    EXPECT_EQ(buffer->GetHeight(), 2);
    EXPECT_EQ(buffer->GetStride(), 4);
    EXPECT_EQ(*buffer->GetPixelAddress(0, 0), 0);
    EXPECT_EQ(*buffer->GetPixelAddress(2, 1), 12);
    EXPECT_EQ(*buffer->GetPixelAddress(3, 1), 13) << "the padding of a row is copied too";

    RCPtr<Bytes> blank(new Bytes(3, 2, 4));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(*blank->GetPixelAddress(x, y), 0);
}

TEST(PixelBuffer, AddressesInsideTheStorageOnly) {
    std::vector<unsigned char> source = Source();
    RCPtr<Bytes> buffer(new Bytes(3, 2, 4, source.data()));
    const Bytes& readOnly = *buffer;
    const unsigned char* first = readOnly.GetPixelAddress(0, 0);
    const struct {
        int m_X;
        int m_Y;
        ptrdiff_t m_Offset;  // -1: no address
    } cases[] = {
        {3, 1, 7},                                        // stride - 1, height - 1: the last byte
        {0, 2, -1},                                       // the row after the last
        {4, 1, -1}, {-1, 0, -1}, {0, -1, -1}, {5, 0, 5},  // past a row's end, still inside the storage
    };
    for (const auto& c : cases) {
        const unsigned char* address = readOnly.GetPixelAddress(c.m_X, c.m_Y);
        if (c.m_Offset < 0)
            EXPECT_EQ(address, nullptr) << c.m_X << "," << c.m_Y;
        else
            EXPECT_EQ(address, first + c.m_Offset) << c.m_X << "," << c.m_Y;
    }

    // Wider pixels count x in pixels, rows in bytes; the whole pixel must fit.
    RCPtr<LPixelBuffer<long>> wide(new LPixelBuffer<long>(2, 2, 8));
    EXPECT_EQ(reinterpret_cast<const char*>(wide->GetPixelAddress(1, 1)) -
                  reinterpret_cast<const char*>(wide->GetPixelAddress(0, 0)),
              12);
    EXPECT_EQ(wide->GetPixelAddress(2, 1), nullptr);
}

TEST(PixelBuffer, SetHeightKeepsRowsAndAddsZeroRows) {
    std::vector<unsigned char> source = Source();
    RCPtr<Bytes> buffer(new Bytes(3, 2, 4, source.data()));
    ASSERT_EQ(buffer->SetHeight(4), S_OK);
    EXPECT_EQ(buffer->GetHeight(), 4);
    EXPECT_EQ(*buffer->GetPixelAddress(2, 1), 12);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(*buffer->GetPixelAddress(x, 2), 0);
        EXPECT_EQ(*buffer->GetPixelAddress(x, 3), 0);
    }
    EXPECT_NE(buffer->GetPixelAddress(3, 3), nullptr);

    ASSERT_EQ(buffer->SetHeight(1), S_OK);
    EXPECT_EQ(buffer->GetHeight(), 1);
    EXPECT_EQ(*buffer->GetPixelAddress(1, 0), 1);
    EXPECT_EQ(buffer->GetPixelAddress(0, 1), nullptr);

    // Grown again, the dropped rows come back as zeros.
    ASSERT_EQ(buffer->SetHeight(2), S_OK);
    EXPECT_EQ(*buffer->GetPixelAddress(1, 1), 0);
}

TEST(PixelBuffer, EmptyGlyphAndBadSizes) {
    // Stride 0: rows of the width raised to 16 bytes in the storage, the stride kept.
    RCPtr<Bytes> glyph(new Bytes(5, 2, 0));
    EXPECT_EQ(glyph->GetStride(), 0);
    EXPECT_NE(glyph->GetPixelAddress(31, 0), nullptr);
    EXPECT_EQ(glyph->GetPixelAddress(32, 0), nullptr);
    EXPECT_EQ(glyph->SetHeight(3), E_FAIL) << "rows of stride 0 leave no storage";

    RCPtr<Bytes> empty(new Bytes(0, 0, 0));
    EXPECT_EQ(empty->GetPixelAddress(0, 0), nullptr);
    EXPECT_EQ(empty->SetHeight(0), S_OK);

    EXPECT_EQ(ThrownText([] { Bytes(2, -1, 2); }),
              "Invalid Argument : negative size : TS::LPixelBuffer::LPixelBuffer : Utilities\\Graphics\\PixelBuffer : "
              "Line 41");
}

}  // namespace
}  // namespace TS
