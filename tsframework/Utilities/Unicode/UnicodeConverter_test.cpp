/*
 * Checks both converters and IsWellFormedUtf8 against tables of inputs, each with the result code,
 * units written and units consumed it should produce. Each run converts into a buffer prefilled
 * with a marker value and compares only the part before the returned target pointer. That checks
 * both where writing stopped and what was written. The Utf8ToUtf16 table runs under both modes
 * because ill-formed input is rejected before any mode-dependent branch. Two separate tests cover
 * targets that run out in front of a character.
 */
#include "Utilities/Unicode/UnicodeConverter.h"

#include <gtest/gtest.h>

#include <vector>

namespace TS {
namespace {

// One Utf16ToUtf8 run: its input, mode, expected result, bytes written and source units consumed.
struct Utf16Case {
    const char* name;
    std::vector<uint16_t> source;
    ConversionFlags flags;
    ConversionResult result;
    std::vector<uint8_t> written;
    size_t consumed; // units consumed
};

TEST(Utf16ToUtf8, ConvertsAndStopsAsTheModeSays)
{
    // In lenient mode 0xD800 is encoded by itself as 0xED 0xA0 0x80 and the following 0x0000
    // converts normally. In strict mode the same input stops after 'A'.
    const Utf16Case cases[] = {
        {"lenient lone high surrogate", {0x0041, 0xD800, 0x0000}, lenientConversion, conversionOK,
         {0x41, 0xED, 0xA0, 0x80, 0x00}, 3},
        {"strict lone high surrogate", {0x0041, 0xD800, 0x0000}, strictConversion, sourceIllegal, {0x41}, 1},
        {"lenient lone low surrogate", {0xDC00}, lenientConversion, conversionOK, {0xED, 0xB0, 0x80}, 1},
        {"strict lone low surrogate", {0x0041, 0xDC00}, strictConversion, sourceIllegal, {0x41}, 1},
        {"pair", {0xD83D, 0xDE00}, strictConversion, conversionOK, {0xF0, 0x9F, 0x98, 0x80}, 2},
        {"high surrogate ends the source", {0xD83D}, lenientConversion, sourceExhausted, {}, 0},
        {"high surrogate ends the source, strict", {0x41, 0xD83D}, strictConversion, sourceExhausted, {0x41}, 1},
        {"two and three bytes", {0x00E9, 0x20AC}, strictConversion, conversionOK, {0xC3, 0xA9, 0xE2, 0x82, 0xAC}, 2},
        {"largest BMP unit", {0xFFFF}, strictConversion, conversionOK, {0xEF, 0xBF, 0xBF}, 1},
    };
    for (const Utf16Case& c : cases) {
        // Sixteen bytes fit every row, so none can reach targetExhausted; 0xCC marks bytes left
        // untouched.
        std::vector<uint8_t> out(16, 0xCC);
        const uint16_t* src = c.source.data();
        uint8_t* dst = out.data();
        ConversionResult r = Utf16ToUtf8(src, c.source.data() + c.source.size(), dst, out.data() + out.size(), c.flags);
        EXPECT_EQ(r, c.result) << c.name;
        // Building the vector up to dst checks the returned target pointer as well as the bytes.
        EXPECT_EQ(std::vector<uint8_t>(out.data(), dst), c.written) << c.name;
        EXPECT_EQ(static_cast<size_t>(src - c.source.data()), c.consumed) << c.name;
    }
}

TEST(Utf16ToUtf8, TargetTooSmallStopsBeforeTheCharacter)
{
    // U+20AC needs three bytes but only two remain after 'A', so the run stops with both pointers
    // just past 'A'.
    const uint16_t source[] = {0x41, 0x20AC};
    uint8_t out[3] = {};
    const uint16_t* src = source;
    uint8_t* dst = out;
    EXPECT_EQ(Utf16ToUtf8(src, source + 2, dst, out + 3, strictConversion), targetExhausted);
    EXPECT_EQ(src, source + 1);
    EXPECT_EQ(dst, out + 1);
}

// No mode field: each row must give the same outcome in strict and lenient mode.
struct Utf8Case {
    const char* name;
    std::vector<uint8_t> source;
    ConversionResult result; // the same in both modes
    std::vector<uint16_t> written;
    size_t consumed;
};

TEST(Utf8ToUtf16, ConvertsWellFormedAndRejectsIllFormedInBothModes)
{
    // The five-byte lead is illegal because IsWellFormedUtf8 rejects length 5. The six-byte lead
    // with one following byte is exhausted because the remaining-length check in Utf8ToUtf16 runs
    // first. The embedded zero is an ordinary character and does not end the run.
    const Utf8Case cases[] = {
        {"two bytes", {0xC3, 0xA9}, conversionOK, {0x00E9}, 2},
        {"three bytes", {0xE2, 0x82, 0xAC}, conversionOK, {0x20AC}, 3},
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, conversionOK, {0xD83D, 0xDE00}, 4},
        {"largest code point", {0xF4, 0x8F, 0xBF, 0xBF}, conversionOK, {0xDBFF, 0xDFFF}, 4},
        {"overlong two", {0xC0, 0x80}, sourceIllegal, {}, 0},
        {"overlong three", {0xE0, 0x80, 0x80}, sourceIllegal, {}, 0},
        {"encoded surrogate", {0xED, 0xA0, 0x80}, sourceIllegal, {}, 0},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, sourceIllegal, {}, 0},
        {"lone continuation", {0x41, 0x80, 0x42}, sourceIllegal, {0x41}, 1},
        {"bad second byte", {0xC3, 0x28}, sourceIllegal, {}, 0},
        {"bad third byte", {0xE2, 0x82, 0x41}, sourceIllegal, {}, 0},
        {"five-byte lead", {0xF8, 0x88, 0x80, 0x80, 0x80}, sourceIllegal, {}, 0},
        {"truncated at the end", {0x41, 0xE2, 0x82}, sourceExhausted, {0x41}, 1},
        {"six-byte lead at the end", {0xFC, 0x80}, sourceExhausted, {}, 0},
        {"embedded zero", {0x41, 0x00, 0x42}, conversionOK, {0x41, 0x00, 0x42}, 3},
    };
    for (ConversionFlags flags : {strictConversion, lenientConversion}) {
        for (const Utf8Case& c : cases) {
            std::vector<uint16_t> out(8, 0xCCCC);
            const uint8_t* src = c.source.data();
            uint16_t* dst = out.data();
            ConversionResult r = Utf8ToUtf16(src, c.source.data() + c.source.size(), dst, out.data() + out.size(), flags);
            EXPECT_EQ(r, c.result) << c.name << " mode " << flags;
            EXPECT_EQ(std::vector<uint16_t>(out.data(), dst), c.written) << c.name << " mode " << flags;
            EXPECT_EQ(static_cast<size_t>(src - c.source.data()), c.consumed) << c.name << " mode " << flags;
        }
    }
}

TEST(Utf8ToUtf16, TargetOneUnitShortOfAPairLeavesTheSequence)
{
    // The four-byte sequence decodes to a surrogate pair, but after 'A' only one unit is left.
    // Nothing of it is written, and source stays at its lead byte.
    const uint8_t source[] = {0x41, 0xF0, 0x9F, 0x98, 0x80};
    uint16_t out[2] = {};
    const uint8_t* src = source;
    uint16_t* dst = out;
    EXPECT_EQ(Utf8ToUtf16(src, source + 5, dst, out + 2, lenientConversion), targetExhausted);
    EXPECT_EQ(src, source + 1);
    EXPECT_EQ(dst, out + 1);

    const uint8_t e[] = {0xC3, 0xA9};
    src = e;
    dst = out;
    // An empty target range stops even a BMP character, and source is not moved.
    EXPECT_EQ(Utf8ToUtf16(src, e + 2, dst, out, lenientConversion), targetExhausted);
    EXPECT_EQ(src, e);
}

TEST(IsWellFormedUtf8, FollowsTheStandardsTable)
{
    // Length is passed apart from the bytes, so the length 0 and length 5 rows exercise the range
    // check alone.
    struct Case {
        std::vector<uint8_t> bytes;
        int length;
        bool wellFormed;
    } cases[] = {
        {{0x41}, 1, true},       {{0x80}, 1, false},          {{0xC1, 0xBF}, 2, false},
        {{0xC2, 0x80}, 2, true}, {{0xE0, 0x9F, 0x80}, 3, false}, {{0xE0, 0xA0, 0x80}, 3, true},
        {{0xED, 0x9F, 0xBF}, 3, true}, {{0xF0, 0x8F, 0x80, 0x80}, 4, false}, {{0xF0, 0x90, 0x80, 0x80}, 4, true},
        {{0xF4, 0x8F, 0x80, 0x80}, 4, true}, {{0xF5, 0x80, 0x80, 0x80}, 4, false},
        {{0xE1, 0x80, 0xC0}, 3, false}, {{0x41}, 0, false}, {{0xF8, 0x80, 0x80, 0x80, 0x80}, 5, false},
    };
    // The failure message gives the lead byte and length to identify the row.
    for (const auto& c : cases)
        EXPECT_EQ(IsWellFormedUtf8(c.bytes.data(), c.length), c.wellFormed) << int(c.bytes[0]) << "/" << c.length;
}

} // namespace
} // namespace TS
