/*
 * Checks the sample converter's entry points against byte-exact tables. ConvertSamples takes one
 * buffer of interleaved frames per side, described by a pointer, channels per frame, first channel
 * and width. ConvertChannels takes one pointer per channel plus a byte stride between frames.
 * Widths 2, 3 and 4 are little-endian samples; negative widths hold the bytes in reverse order,
 * and -4 puts a leading byte before a 3-byte sample, as the tables show. Cases run unmixed and
 * mixed, short and long enough for the vector loops, with the scalar entry points as the
 * reference. Destinations are prefilled (0xCD) so untouched bytes show, and exact heap blocks
 * expose accesses past the end.
 */
#include "audio/SampleConverter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<UCHAR>;

// The six widths in the order of Supported's table rows and columns; the loops below pair every
// source with every destination.
constexpr LONG AllWidths[] = {2, 3, 4, -2, -3, -4};

// Bytes per sample: the sign only selects the byte order, so -3 and 3 both give 3.
ULONG SampleBytes(LONG width) {
    return ULONG(width < 0 ? -width : width);
}

// One stereo frame per case; expected is the unmixed result of converting it.
struct PairCase {
    LONG sourceWidth;
    LONG destinationWidth;
    Bytes source;    // one stereo frame
    Bytes expected;  // the converted stereo frame
};

// Every supported pair, a positive and a negative sample whose dropped bits
// tell truncation from rounding. The -4 sources carry label 0x80.
const PairCase PairCases[] = {
    {2, 2, {0x34, 0x12, 0xCB, 0xED}, {0x34, 0x12, 0xCB, 0xED}},
    {2, 3, {0x34, 0x12, 0xCB, 0xED}, {0x00, 0x34, 0x12, 0x00, 0xCB, 0xED}},
    {2, 4, {0x34, 0x12, 0xCB, 0xED}, {0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0xCB, 0xED}},
    {2, -3, {0x34, 0x12, 0xCB, 0xED}, {0x12, 0x34, 0x00, 0xED, 0xCB, 0x00}},
    {2, -4, {0x34, 0x12, 0xCB, 0xED}, {0x40, 0x12, 0x34, 0x00, 0x40, 0xED, 0xCB, 0x00}},
    {3, 2, {0x56, 0x34, 0x12, 0xA9, 0xCB, 0xED}, {0x34, 0x12, 0xCB, 0xED}},
    {3, 3, {0x56, 0x34, 0x12, 0xA9, 0xCB, 0xED}, {0x56, 0x34, 0x12, 0xA9, 0xCB, 0xED}},
    {3, 4, {0x56, 0x34, 0x12, 0xA9, 0xCB, 0xED}, {0x00, 0x56, 0x34, 0x12, 0x00, 0xA9, 0xCB, 0xED}},
    {3, -3, {0x56, 0x34, 0x12, 0xA9, 0xCB, 0xED}, {0x12, 0x34, 0x56, 0xED, 0xCB, 0xA9}},
    {3, -4, {0x56, 0x34, 0x12, 0xA9, 0xCB, 0xED}, {0x40, 0x12, 0x34, 0x56, 0x40, 0xED, 0xCB, 0xA9}},
    {4, 2, {0x78, 0x56, 0x34, 0x12, 0x87, 0xA9, 0xCB, 0xED}, {0x34, 0x12, 0xCB, 0xED}},
    {4, 3, {0x78, 0x56, 0x34, 0x12, 0x87, 0xA9, 0xCB, 0xED}, {0x56, 0x34, 0x12, 0xA9, 0xCB, 0xED}},
    {4, 4, {0x78, 0x56, 0x34, 0x12, 0x87, 0xA9, 0xCB, 0xED}, {0x78, 0x56, 0x34, 0x12, 0x87, 0xA9, 0xCB, 0xED}},
    {4, -3, {0x78, 0x56, 0x34, 0x12, 0x87, 0xA9, 0xCB, 0xED}, {0x12, 0x34, 0x56, 0xED, 0xCB, 0xA9}},
    {4, -4, {0x78, 0x56, 0x34, 0x12, 0x87, 0xA9, 0xCB, 0xED}, {0x40, 0x12, 0x34, 0x56, 0x40, 0xED, 0xCB, 0xA9}},
    {-2, -2, {0x12, 0x34, 0xED, 0xCB}, {0x12, 0x34, 0xED, 0xCB}},
    {-3, 2, {0x12, 0x34, 0x56, 0xED, 0xCB, 0xA9}, {0x34, 0x12, 0xCB, 0xED}},
    {-3, 3, {0x12, 0x34, 0x56, 0xED, 0xCB, 0xA9}, {0x56, 0x34, 0x12, 0xA9, 0xCB, 0xED}},
    {-3, 4, {0x12, 0x34, 0x56, 0xED, 0xCB, 0xA9}, {0x00, 0x56, 0x34, 0x12, 0x00, 0xA9, 0xCB, 0xED}},
    {-3, -3, {0x12, 0x34, 0x56, 0xED, 0xCB, 0xA9}, {0x12, 0x34, 0x56, 0xED, 0xCB, 0xA9}},
    {-4, 2, {0x80, 0x12, 0x34, 0x56, 0x80, 0xED, 0xCB, 0xA9}, {0x34, 0x12, 0xCB, 0xED}},
    {-4, 3, {0x80, 0x12, 0x34, 0x56, 0x80, 0xED, 0xCB, 0xA9}, {0x56, 0x34, 0x12, 0xA9, 0xCB, 0xED}},
    {-4, 4, {0x80, 0x12, 0x34, 0x56, 0x80, 0xED, 0xCB, 0xA9}, {0x00, 0x56, 0x34, 0x12, 0x00, 0xA9, 0xCB, 0xED}},
    {-4, -4, {0x80, 0x12, 0x34, 0x56, 0x80, 0xED, 0xCB, 0xA9}, {0x80, 0x12, 0x34, 0x56, 0x80, 0xED, 0xCB, 0xA9}},
};

// Each pair is checked four ways: one frame, a strided frame with a channel offset, a 74-frame
// contiguous run, and a four-channel split into and join from per-channel buffers.
TEST(SampleConverter, ConvertsEverySupportedPair) {
    for (const PairCase& c : PairCases) {
        SCOPED_TRACE(testing::Message() << c.sourceWidth << " -> " << c.destinationWidth);
        const ULONG s = SampleBytes(c.sourceWidth);
        const ULONG d = SampleBytes(c.destinationWidth);

        // Identical stereo layouts: the whole frame at once.
        Bytes out(2 * d, 0xCD);
        // Both sides are two-channel frames from channel 0: two channels, one frame, no mixing.
        // Any byte not written stays 0xCD and fails the comparison.
        ASSERT_EQ(S_OK, ConvertSamples({out.data(), {2, 0, c.destinationWidth}},
                                       {c.source.data(), {2, 0, c.sourceWidth}}, 2, 1, false));
        EXPECT_EQ(c.expected, out);

        // The same samples as channels 1-2 of three, over three frames, into
        // channels 0-1 of three: channel 2 of the destination is left alone.
        const UCHAR other = 0x5A;
        Bytes source;
        Bytes expected;
        // Each source frame is a filler sample (0x5A) in channel 0 followed by the stereo pair;
        // each expected frame is the converted pair followed by channel 2 still at 0xCD.
        for (int frame = 0; frame < 3; ++frame) {
            source.insert(source.end(), s, other);
            source.insert(source.end(), c.source.begin(), c.source.end());
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
            expected.insert(expected.end(), d, 0xCD);
        }
        Bytes strided(3 * 3 * d, 0xCD);
        // The source starts at channel 1 of three and the destination at channel 0 of three, two
        // channels over three frames; ignoring the source offset would pick up the 0x5A filler.
        ASSERT_EQ(S_OK, ConvertSamples({strided.data(), {3, 0, c.destinationWidth}},
                                       {source.data(), {3, 1, c.sourceWidth}}, 2, 3, false));
        EXPECT_EQ(expected, strided);

        // Long enough for the vector loops: contiguous runs, and four
        // channels split into and joined from one buffer per channel.
        constexpr ULONG kFrames = 37;
        Bytes longSource;
        Bytes longExpected;
        // 2 * 37 stereo frames, so the run below converts 74 frames, far longer than the
        // single-frame cases.
        for (ULONG f = 0; f < 2 * kFrames; ++f) {
            longSource.insert(longSource.end(), c.source.begin(), c.source.end());
            longExpected.insert(longExpected.end(), c.expected.begin(), c.expected.end());
        }
        Bytes run(longExpected.size(), 0xCD);
        ASSERT_EQ(S_OK, ConvertSamples({run.data(), {2, 0, c.destinationWidth}},
                                       {longSource.data(), {2, 0, c.sourceWidth}}, 2, kFrames * 2, false));
        EXPECT_EQ(longExpected, run);

        // longSource as frames of four channels: channels 0 and 2 hold the
        // first sample, 1 and 3 the second.
        std::vector<Bytes> planes(4, Bytes(kFrames / 2 * d, 0xCD));
        VOID* planeData[4];
        const VOID* sourceData[4];
        for (ULONG j = 0; j < 4; ++j) {
            planeData[j] = planes[j].data();
            // Channel j starts j samples into each frame; with a source stride of 4 * s the even
            // channels see the first stereo sample and the odd ones the second.
            sourceData[j] = longSource.data() + j * s;
        }
        // Destination stride d packs each plane; source stride 4 * s steps over a whole
        // four-channel frame.
        ASSERT_EQ(S_OK, ConvertChannels({planeData, d, c.destinationWidth}, {sourceData, 4 * s, c.sourceWidth}, 4,
                                        kFrames / 2, false));
        for (ULONG j = 0; j < 4; ++j) {
            for (ULONG f = 0; f < kFrames / 2; ++f) {
                // Channel j must hold converted sample j & 1 in every frame.
                ASSERT_EQ(0, std::memcmp(&planes[j][f * d], &c.expected[(j & 1) * d], d)) << "channel " << j;
            }
        }
        // And back from one buffer per channel (each a source plane) into
        // interleaved frames.
        std::vector<Bytes> sourcePlanes(4);
        for (ULONG j = 0; j < 4; ++j) {
            for (ULONG f = 0; f < kFrames / 2; ++f) {
                // Plane j repeats source sample j & 1, the s bytes from offset (j & 1) * s, for
                // all 18 frames.
                sourcePlanes[j].insert(sourcePlanes[j].end(), c.source.begin() + (j & 1) * s,
                                       c.source.begin() + (j & 1) * s + s);
            }
            sourceData[j] = sourcePlanes[j].data();
        }
        Bytes joined(kFrames / 2 * 4 * d, 0xCD);
        for (ULONG j = 0; j < 4; ++j) {
            // Channel j writes at byte j * d of each 4 * d-byte frame, rebuilding the alternating
            // pattern of the contiguous run.
            planeData[j] = joined.data() + j * d;
        }
        ASSERT_EQ(S_OK, ConvertChannels({planeData, 4 * d, c.destinationWidth}, {sourceData, s, c.sourceWidth}, 4,
                                        kFrames / 2, false));
        // The 18 joined four-channel frames must equal the first 72 converted samples of the
        // contiguous run, since both alternate the two converted samples.
        EXPECT_EQ(Bytes(longExpected.begin(), longExpected.begin() + joined.size()), joined);
    }
}

// Reference table of supported pairs. index maps 2, 3, 4 to 0, 1, 2 and -2, -3, -4 to 3, 4, 5 (1 -
// w, so -3 gives 4). By the table, -2 pairs only with itself, -3 and -4 never convert into each
// other, and no positive width goes to -2.
bool Supported(LONG s, LONG d) {
    // Rows: source 2, 3, 4, -2, -3, -4; columns: destination in the same order.
    static const bool Table[6][6] = {
        {true, true, true, false, true, true},  {true, true, true, false, true, true},
        {true, true, true, false, true, true},  {false, false, false, true, false, false},
        {true, true, true, false, true, false}, {true, true, true, false, false, true},
    };
    auto index = [](LONG w) { return w > 0 ? w - 2 : 1 - w; };
    return Table[index(s)][index(d)];
}

TEST(SampleConverter, RefusesUnsupportedPairsWithoutWriting) {
    const Bytes source(16, 0x11);
    for (LONG s : AllWidths) {
        for (LONG d : AllWidths) {
            for (bool mix : {false, true}) {
                SCOPED_TRACE(testing::Message() << s << " -> " << d << (mix ? " mixed" : ""));
                EXPECT_EQ(Supported(s, d), IsSampleConversionSupported(s, d));
                Bytes out(16, 0xCD);
                // One channel, two frames: the 16-byte source covers two samples of any width up
                // to 4.
                const HRESULT hr = ConvertSamples({out.data(), {1, 0, d}}, {source.data(), {1, 0, s}}, 1, 2, mix);
                if (Supported(s, d)) {
                    EXPECT_EQ(S_OK, hr);
                    // Only some change is asked for here; exact values are checked by PairCases
                    // and MixCases.
                    EXPECT_NE(Bytes(16, 0xCD), out);
                } else {
                    // E_NOTIMPL marks a pair of valid widths that is not converted; the buffer
                    // must still be all 0xCD.
                    EXPECT_EQ(E_NOTIMPL, hr);
                    EXPECT_EQ(Bytes(16, 0xCD), out);
                }
            }
        }
    }
}

// One bad argument per case, the rest a valid width-2 stereo conversion of four frames; expected
// is the HRESULT ConvertSamples must return.
struct ArgumentCase {
    const char* name;
    bool nullDestination;
    bool nullSource;
    ULONG sourceChannels, firstSource;
    LONG sourceWidth;
    ULONG destinationChannels, firstDestination;
    LONG destinationWidth;
    ULONG channels, frames;
    HRESULT expected;
};

// In the wrap case 0xFFFFFFFF + 2 channels wraps to 1 in 32 bits, which a plain sum check against
// 2 channels would pass; the call must still fail. Widths 0, 1, 5, 8, -1 and -5 give E_INVALIDARG,
// 2 into -2 is valid but unsupported (E_NOTIMPL), zero channels is invalid, and zero frames
// succeeds with nothing to do.
const ArgumentCase ArgumentCases[] = {
    {"null destination", true, false, 2, 0, 2, 2, 0, 2, 2, 4, E_POINTER},
    {"null source", false, true, 2, 0, 2, 2, 0, 2, 2, 4, E_POINTER},
    {"no channels", false, false, 2, 0, 2, 2, 0, 2, 0, 4, E_INVALIDARG},
    {"source channels overrun", false, false, 2, 1, 2, 2, 0, 2, 2, 4, E_INVALIDARG},
    {"destination channels overrun", false, false, 2, 0, 2, 2, 1, 2, 2, 4, E_INVALIDARG},
    {"huge first channel wraps", false, false, 2, 0xFFFFFFFF, 2, 2, 0, 2, 2, 4, E_INVALIDARG},
    {"width 0", false, false, 2, 0, 0, 2, 0, 2, 2, 4, E_INVALIDARG},
    {"width 1", false, false, 2, 0, 2, 2, 0, 1, 2, 4, E_INVALIDARG},
    {"width 5", false, false, 2, 0, 5, 2, 0, 2, 2, 4, E_INVALIDARG},
    {"width -1", false, false, 2, 0, 2, 2, 0, -1, 2, 4, E_INVALIDARG},
    {"width 8", false, false, 2, 0, 8, 2, 0, 4, 2, 4, E_INVALIDARG},
    {"width -5", false, false, 2, 0, -5, 2, 0, -4, 2, 4, E_INVALIDARG},
    {"unsupported pair", false, false, 2, 0, 2, 2, 0, -2, 2, 4, E_NOTIMPL},
    {"no frames", false, false, 2, 0, 2, 2, 0, 4, 2, 0, S_OK},
};

TEST(SampleConverter, ArgumentErrorsLeaveDestinationUntouched) {
    const Bytes source(64, 0x11);
    for (const ArgumentCase& c : ArgumentCases) {
        for (bool mix : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (mix ? " mixed" : ""));
            Bytes out(64, 0xCD);
            // A null pointer replaces one side per case; otherwise both sides are 64-byte buffers,
            // larger than any case reaches.
            EXPECT_EQ(c.expected, ConvertSamples({c.nullDestination ? nullptr : out.data(),
                                                  {c.destinationChannels, c.firstDestination, c.destinationWidth}},
                                                 {c.nullSource ? nullptr : source.data(),
                                                  {c.sourceChannels, c.firstSource, c.sourceWidth}},
                                                 c.channels, c.frames, mix));
            // Every case, the successful zero-frame one included, must leave all 64 bytes at 0xCD.
            EXPECT_EQ(Bytes(64, 0xCD), out);
        }
    }
}

// destination is the buffer's content before the call; mixing adds the converted source to it, and
// expected is the result.
struct MixCase {
    LONG sourceWidth;
    LONG destinationWidth;
    Bytes source;
    Bytes destination;
    Bytes expected;
};

// Sums saturate at the destination width; a 32-bit source into -3 is divided
// (toward zero); -4 labels are ignored on input and written 0x40.
const MixCase MixCases[] = {
    {2, 2, {0x34, 0x12}, {0xFF, 0x7F}, {0xFF, 0x7F}},
    {2, 2, {0xCB, 0xED}, {0x00, 0x90}, {0x00, 0x80}},
    {2, 2, {0x34, 0x12}, {0x01, 0x01}, {0x35, 0x13}},
    {3, 3, {0x00, 0x00, 0x40}, {0x00, 0x00, 0x40}, {0xFF, 0xFF, 0x7F}},
    {3, 3, {0x00, 0x00, 0xC0}, {0xFF, 0xFF, 0xBF}, {0x00, 0x00, 0x80}},
    {4, 4, {0x00, 0x00, 0x00, 0x40}, {0x00, 0x00, 0x00, 0x40}, {0xFF, 0xFF, 0xFF, 0x7F}},
    {4, 4, {0x00, 0x00, 0x00, 0xC0}, {0xFF, 0xFF, 0xFF, 0xBF}, {0x00, 0x00, 0x00, 0x80}},
    {4, 4, {0xFB, 0xFF, 0xFF, 0xFF}, {0x03, 0x00, 0x00, 0x00}, {0xFE, 0xFF, 0xFF, 0xFF}},
    {2, 4, {0x34, 0x12}, {0x01, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x34, 0x12}},
    {4, 2, {0x78, 0x56, 0x34, 0x12}, {0x01, 0x00}, {0x35, 0x12}},
    {3, 2, {0xA9, 0xCB, 0xED}, {0x00, 0x81}, {0x00, 0x80}},
    {-2, -2, {0x12, 0x34}, {0x7F, 0xFF}, {0x7F, 0xFF}},
    {-2, -2, {0x12, 0x34}, {0x00, 0x01}, {0x12, 0x35}},
    {-3, -3, {0x12, 0x34, 0x56}, {0x11, 0x11, 0x11}, {0x23, 0x45, 0x67}},
    {-3, -3, {0x90, 0x00, 0x00}, {0xE0, 0x00, 0x00}, {0x80, 0x00, 0x00}},
    {-4, -4, {0x80, 0x7F, 0x00, 0x00}, {0x80, 0x00, 0xFF, 0xFF}, {0x40, 0x7F, 0xFF, 0xFF}},
    {-4, -4, {0x80, 0x80, 0x00, 0x00}, {0x80, 0xFF, 0xFF, 0xFF}, {0x40, 0x80, 0x00, 0x00}},
    {4, -4, {0x78, 0x56, 0x34, 0x12}, {0x40, 0x7F, 0x00, 0x00}, {0x40, 0x7F, 0xFF, 0xFF}},
    {2, -4, {0x34, 0x12}, {0x80, 0x00, 0x00, 0x01}, {0x40, 0x12, 0x34, 0x01}},
    {4, -3, {0x01, 0xFE, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}},
    {4, -3, {0xFF, 0x01, 0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x01}},
    {4, -3, {0xFF, 0xFF, 0xFF, 0x7F}, {0x7F, 0xFF, 0xFF}, {0x7F, 0xFF, 0xFF}},
    {3, -3, {0xAA, 0xCB, 0xED}, {0x90, 0x00, 0x01}, {0x80, 0x00, 0x00}},
    {-3, 2, {0x7F, 0xFF, 0xFF}, {0xFF, 0x7F}, {0xFF, 0x7F}},
    {-4, 3, {0x80, 0xED, 0xCB, 0xAA}, {0x00, 0x00, 0x90}, {0x00, 0x00, 0x80}},
    {2, -3, {0x34, 0x12}, {0x00, 0x00, 0x10}, {0x12, 0x34, 0x10}},
};

// Worked cases: 0x7FFF + 0x1234 saturates at 0x7FFF; 32-bit 0x12345678 into width 2 keeps 0x1234,
// plus 0x0001 gives 0x1235; 0xFFFFFE01 (-511) into -3 divides by 256 toward zero to -1 (FF FF FF),
// where rounding down would give -2.
TEST(SampleConverter, MixesWithSaturationAtTheLimits) {
    for (const MixCase& c : MixCases) {
        // &c - MixCases is the case's index in the table.
        SCOPED_TRACE(testing::Message() << c.sourceWidth << " into " << c.destinationWidth << " #" << (&c - MixCases));
        // Twice: alone, and as the second of two frames (wide loads in frame 0).
        Bytes out = c.destination;
        // One channel, one frame, mixing on; out starts as the case's destination.
        ASSERT_EQ(S_OK, ConvertSamples({out.data(), {1, 0, c.destinationWidth}},
                                       {c.source.data(), {1, 0, c.sourceWidth}}, 1, 1, true));
        EXPECT_EQ(c.expected, out);

        // Then as 2 and as 37 frames (wide loads before the last frame,
        // vector loops in the long runs), contiguous and split over four
        // channels.
        for (ULONG frames : {2u, 37u}) {
            Bytes sourceN, outN, expectedN;
            for (ULONG f = 0; f < frames; ++f) {
                sourceN.insert(sourceN.end(), c.source.begin(), c.source.end());
                outN.insert(outN.end(), c.destination.begin(), c.destination.end());
                expectedN.insert(expectedN.end(), c.expected.begin(), c.expected.end());
            }
            Bytes out2 = outN;
            ASSERT_EQ(S_OK, ConvertSamples({out2.data(), {1, 0, c.destinationWidth}},
                                           {sourceN.data(), {1, 0, c.sourceWidth}}, 1, frames, true));
            EXPECT_EQ(expectedN, out2) << frames << " frames";
        }
        const ULONG s = SampleBytes(c.sourceWidth);
        const ULONG d = SampleBytes(c.destinationWidth);
        // Nine four-channel frames, each channel mixing the same sample from its own buffer.
        constexpr ULONG kFrames = 9;
        Bytes interleaved, expected;
        std::vector<Bytes> planes(4);
        for (ULONG f = 0; f < kFrames; ++f) {
            for (ULONG j = 0; j < 4; ++j) {
                interleaved.insert(interleaved.end(), c.destination.begin(), c.destination.end());
                expected.insert(expected.end(), c.expected.begin(), c.expected.end());
                planes[j].insert(planes[j].end(), c.source.begin(), c.source.end());
            }
        }
        VOID* into[4];
        const VOID* from[4];
        for (ULONG j = 0; j < 4; ++j) {
            // Destination channel j is at byte j * d of each 4 * d-byte frame; each source plane
            // is packed with stride s.
            into[j] = interleaved.data() + j * d;
            from[j] = planes[j].data();
        }
        ASSERT_EQ(S_OK, ConvertChannels({into, 4 * d, c.destinationWidth}, {from, s, c.sourceWidth}, 4, kFrames, true));
        EXPECT_EQ(expected, interleaved) << "joined from one buffer per channel";
    }
}

// A heap block of exactly the given bytes: the sanitizer reports any access
// past its end.
std::unique_ptr<UCHAR[]> ExactBlock(size_t bytes, UCHAR fill) {
    // No padding: the block ends at its last requested byte.
    std::unique_ptr<UCHAR[]> block(new UCHAR[bytes]);
    for (size_t i = 0; i < bytes; ++i)
        block[i] = UCHAR(fill + i);
    return block;
}

// The block's last sample ends the caller's memory, for source and
// destination: 3-byte samples must not be read with a 4-byte load there.
TEST(SampleConverter, NeverTouchesMemoryPastTheLastSample) {
    // Channels per frame, the first converted channel, and how many channels are converted.
    struct Layout {
        ULONG total, first, channels;
    };
    // Some layouts end their converted channels before the frame ends ({3, 0, 2}, {5, 2, 1}), so
    // the block stops mid-frame right after the last converted sample.
    const Layout layouts[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 2}, {3, 1, 2}, {5, 2, 1}, {4, 1, 3}};
    for (LONG s : AllWidths) {
        for (LONG d : AllWidths) {
            if (!IsSampleConversionSupported(s, d))
                continue;
            if (SampleBytes(s) != 3 && SampleBytes(d) != 3)
                continue;
            for (const Layout& l : layouts) {
                for (ULONG frames = 1; frames <= 5; ++frames) {
                    for (bool mix : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << s << " -> " << d << " channels " << l.first << "+" << l.channels << "/"
                                     << l.total << " frames " << frames << (mix ? " mixed" : ""));
                        // Full frames for all but the last, then the last frame up to its last
                        // converted channel. For {4, 1, 3} with 3-byte samples over 2 frames: 1 *
                        // 4 * 3 + (1 + 3) * 3 = 24 bytes.
                        const size_t sBytes =
                            (frames - 1) * l.total * SampleBytes(s) + (l.first + l.channels) * SampleBytes(s);
                        const size_t dBytes =
                            (frames - 1) * l.total * SampleBytes(d) + (l.first + l.channels) * SampleBytes(d);
                        auto src = ExactBlock(sBytes, 0x21);
                        auto dst = ExactBlock(dBytes, 0x00);
                        // Only the status is checked; an access outside either block shows as a
                        // sanitizer report.
                        EXPECT_EQ(S_OK, ConvertSamples({dst.get(), {l.total, l.first, d}},
                                                       {src.get(), {l.total, l.first, s}}, l.channels, frames, mix));
                    }
                }
            }
        }
    }
}

TEST(SampleConverter, ReversesPackedSamplesAndCopiesASingleFrame) {
    const Bytes source = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    Bytes out(6, 0);
    // 3 into -3 reverses each sample's three bytes, so 01 02 03 becomes 03 02 01.
    ASSERT_EQ(S_OK, ConvertSamples({out.data(), {2, 0, -3}}, {source.data(), {2, 0, 3}}, 2, 1, false));
    EXPECT_EQ((Bytes{0x03, 0x02, 0x01, 0x06, 0x05, 0x04}), out);

    // A single 3-byte sample in a 3-byte block: the copy may touch nothing beyond those bytes.
    auto mono = ExactBlock(3, 0x41);
    auto copy = ExactBlock(3, 0x00);
    ASSERT_EQ(S_OK, ConvertSamples({copy.get(), {1, 0, 3}}, {mono.get(), {1, 0, 3}}, 1, 1, false));
    EXPECT_EQ((Bytes{0x41, 0x42, 0x43}), Bytes(copy.get(), copy.get() + 3));
}

// Many frames in identical layouts take the block copy; a converted block of
// the same data must agree with it frame for frame.
TEST(SampleConverter, BlockCopyAgreesWithFrameByFrameConversion) {
    Bytes source(4 * 1000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = UCHAR(i * 7 + (i >> 8));
    Bytes copied(source.size(), 0);
    // 1000 stereo frames of width 2 in identical layouts.
    ASSERT_EQ(S_OK, ConvertSamples({copied.data(), {2, 0, 2}}, {source.data(), {2, 0, 2}}, 2, 1000, false));
    EXPECT_EQ(source, copied);

    // -2 into -2 is moved unchanged too, channel by channel in a wider frame.
    Bytes wide(3 * 2 * 1000, 0xCD);
    // Destination frames have three channels from channel 1; each 2-channel source frame lands in
    // bytes 2-5 of a 6-byte frame, and bytes 0-1 keep 0xCD.
    ASSERT_EQ(S_OK, ConvertSamples({wide.data(), {3, 1, -2}}, {source.data(), {2, 0, -2}}, 2, 1000, false));
    for (size_t k = 0; k < 1000; ++k) {
        ASSERT_EQ(0xCD, wide[k * 6]);
        ASSERT_EQ(0xCD, wide[k * 6 + 1]);
        ASSERT_EQ(0, memcmp(&wide[k * 6 + 2], &source[k * 4], 4)) << "frame " << k;
    }
}

// The vector loops against the plain ones, on random samples (so every mix
// meets both saturation limits and everything between), lengths that leave
// partial groups, and buffers at every alignment. Each side of a block is an
// exact heap allocation, so a read or write past it shows under the sanitizers.
struct ChannelLayout {
    const char* name;
    ULONG frameChannels;  // 0: one buffer per channel
    // The first converted channel within the frame; 0 for one buffer per channel.
    ULONG first;
};

// Only layouts with equal converted channel counts (see ChannelsOf) are paired as source and
// destination.
const ChannelLayout ChannelLayouts[] = {
    {"one buffer per channel", 0, 0},
    {"interleaved 4", 4, 0},
    {"4 of 6 from 1", 6, 1},
    {"stereo pair", 2, 0},
    {"3 of 3", 3, 0},
    {"1 of 2", 2, 1},
};

// Converted channels: four for one buffer per channel and for "4 of 6 from 1", one for "1 of 2",
// otherwise the whole frame (4, 2 or 3).
ULONG ChannelsOf(const ChannelLayout& l) {
    if (l.frameChannels == 0)
        return 4;
    if (l.frameChannels == 6)
        return 4;
    if (l.frameChannels == 2 && l.first == 1)
        return 1;
    return l.frameChannels;
}

// Buffers of one side of a block: `pointers` are its channels' first samples.
struct Side {
    // Owned allocations: one per channel buffer, or a single one for an interleaved side.
    std::vector<std::unique_ptr<UCHAR[]>> blocks;
    std::vector<size_t> sizes;
    // The first sample of each converted channel, in channel order.
    std::vector<UCHAR*> pointers;
    // Bytes between frames: the sample size for per-channel buffers, the whole frame otherwise.
    ULONG stride = 0;

    Side(const ChannelLayout& l, ULONG channels, LONG width, ULONG frames, size_t misalign, std::mt19937& random) {
        const ULONG bytes = SampleBytes(width);
        // Allocates misalign spare bytes in front of the data, fills them and the data at random,
        // and returns the data start, so the data still ends exactly at the block's end.
        auto block = [&](size_t size) {
            blocks.emplace_back(new UCHAR[size + misalign]);
            sizes.push_back(size + misalign);
            for (size_t i = 0; i < size + misalign; ++i)
                blocks.back()[i] = UCHAR(random());
            return blocks.back().get() + misalign;
        };
        if (l.frameChannels == 0) {
            stride = bytes;
            for (ULONG j = 0; j < channels; ++j)
                pointers.push_back(block(size_t(frames) * bytes));
        } else {
            stride = l.frameChannels * bytes;
            // The buffer ends with the block's last sample.
            UCHAR* data = block(size_t(frames - 1) * stride + (l.first + channels) * bytes);
            for (ULONG j = 0; j < channels; ++j)
                pointers.push_back(data + (l.first + j) * bytes);
        }
    }
    // Snapshot of whole blocks, leading misalignment bytes included, so a stray write before the
    // data also fails the comparison.
    std::vector<Bytes> Copy() const {
        std::vector<Bytes> out;
        for (size_t i = 0; i < blocks.size(); ++i)
            out.emplace_back(blocks[i].get(), blocks[i].get() + sizes[i]);
        return out;
    }
    void Restore(const std::vector<Bytes>& saved) {
        for (size_t i = 0; i < blocks.size(); ++i)
            std::memcpy(blocks[i].get(), saved[i].data(), sizes[i]);
    }
};

TEST(SampleConverter, VectorLoopsAgreeWithThePlainLoops) {
    // Fixed seed, so a failing case repeats with the same data and offsets.
    std::mt19937 random(35);
    for (LONG s : AllWidths) {
        for (LONG d : AllWidths) {
            if (!IsSampleConversionSupported(s, d))
                continue;
            for (bool mix : {false, true}) {
                for (const ChannelLayout& from : ChannelLayouts) {
                    for (const ChannelLayout& to : ChannelLayouts) {
                        const ULONG channels = ChannelsOf(from);
                        // Only layouts converting the same number of channels can be paired.
                        if (ChannelsOf(to) != channels)
                            continue;
                        for (ULONG frames : {1u, 3u, 4u, 7u, 8u, 13u, 37u, 64u}) {
                            // Source offset 0-3; the destination takes the next offset modulo 4,
                            // so the two sides never share an alignment.
                            const size_t misalign = random() % 4;
                            SCOPED_TRACE(testing::Message()
                                         << s << " -> " << d << (mix ? " mixed " : " ") << from.name << " into "
                                         << to.name << ", " << frames << " frames, offset " << misalign);
                            Side source(from, channels, s, frames, misalign, random);
                            Side destination(to, channels, d, frames, (misalign + 1) % 4, random);
                            // Saved before the scalar run so every later run starts from the same
                            // destination, which matters when mixing.
                            const std::vector<Bytes> before = destination.Copy();
                            const std::vector<const VOID*> sources(source.pointers.begin(), source.pointers.end());
                            const std::vector<VOID*> destinations(destination.pointers.begin(),
                                                                  destination.pointers.end());
                            const ConstSampleChannels in = {sources.data(), source.stride, s};
                            // ConvertChannels takes VOID**; the cast only removes the const that
                            // the const vector's data() adds to its pointer array.
                            const SampleChannels out = {const_cast<VOID**>(destinations.data()), destination.stride, d};

                            // The scalar loops give the reference result.
                            ASSERT_EQ(S_OK, ConvertChannelsScalar(out, in, channels, frames, mix));
                            const std::vector<Bytes> reference = destination.Copy();
                            destination.Restore(before);
                            // The vector path must give the same blocks byte for byte,
                            // misalignment bytes included.
                            ASSERT_EQ(S_OK, ConvertChannels(out, in, channels, frames, mix));
                            ASSERT_EQ(reference, destination.Copy());

                            // Interleaved on both sides: the same through the span entry.
                            if (from.frameChannels != 0 && to.frameChannels != 0) {
                                destination.Restore(before);
                                // The span points at the frame start (the data start of the
                                // block), not at the first converted channel; the layout's first
                                // field supplies that offset.
                                const ConstSampleSpan span = {source.blocks[0].get() + misalign,
                                                              {from.frameChannels, from.first, s}};
                                const SampleSpan target = {destination.blocks[0].get() + (misalign + 1) % 4,
                                                           {to.frameChannels, to.first, d}};
                                ASSERT_EQ(S_OK, ConvertSamples(target, span, channels, frames, mix));
                                ASSERT_EQ(reference, destination.Copy());
                                destination.Restore(before);
                                // The scalar span entry is checked against the same reference.
                                ASSERT_EQ(S_OK, ConvertSamplesScalar(target, span, channels, frames, mix));
                                ASSERT_EQ(reference, destination.Copy());
                            }
                        }
                    }
                }
            }
        }
    }
}

// Channel 1 has no destination and channel 3 no source; both are skipped while channels 0 and 2
// convert.
TEST(SampleConverter, ChannelsSkipNullChannelsAndRefuseBadArguments) {
    const SHORT samples[4] = {0x1234, -2, 0x4000, 7};
    const VOID* from[4] = {&samples[0], &samples[1], &samples[2], &samples[3]};
    LONG out[4] = {-1, -1, -1, -1};
    VOID* into[4] = {&out[0], nullptr, &out[2], &out[3]};
    from[3] = nullptr;
    // Destination stride and width 4, source stride and width 2, one frame: each 16-bit sample
    // becomes the top half of a 32-bit one, so 0x1234 gives 0x12340000.
    ASSERT_EQ(S_OK, ConvertChannels({into, 4, 4}, {from, 2, 2}, 4, 1, false));
    EXPECT_EQ(0x12340000, out[0]);
    EXPECT_EQ(-1, out[1]);
    EXPECT_EQ(0x40000000, out[2]);
    EXPECT_EQ(-1, out[3]) << "its source is null";

    EXPECT_EQ(E_POINTER, ConvertChannels({nullptr, 4, 4}, {from, 2, 2}, 4, 1, false));
    EXPECT_EQ(E_POINTER, ConvertChannels({into, 4, 4}, {nullptr, 2, 2}, 4, 1, false));
    EXPECT_EQ(E_INVALIDARG, ConvertChannels({into, 4, 4}, {from, 2, 2}, 0, 1, false));
    // A destination stride of 3 is below the 4-byte sample size.
    EXPECT_EQ(E_INVALIDARG, ConvertChannels({into, 3, 4}, {from, 2, 2}, 4, 1, false)) << "frames overlap";
    // Width 5 is invalid; 2 into -2 is valid but unsupported.
    EXPECT_EQ(E_INVALIDARG, ConvertChannels({into, 4, 4}, {from, 2, 5}, 4, 1, false));
    EXPECT_EQ(E_NOTIMPL, ConvertChannels({into, 4, -2}, {from, 2, 2}, 4, 1, false));
    EXPECT_EQ(-1, out[1]);
    EXPECT_EQ(0x12340000, out[0]) << "nothing written by a refused call";
}

}  // namespace
