/*
 * Checks the codec's pure functions against every input they can take. All 256 byte values are
 * compared with the message lengths and code index numbers of the MIDI 1.0 and USB-MIDI 1.0
 * tables, and all 256 codes with the MIDI bytes their packets carry. Counter conversion is checked
 * against exact 128-bit results, a zero frequency included.
 */
#include "midi/UsbMidiCodec.h"

#include <gtest/gtest.h>

namespace {

// Every status byte, from the MIDI 1.0 and USB-MIDI 1.0 tables.
TEST(UsbMidiCodec, StatusBytesGiveTheirLengthAndCodeIndex) {
    // Byte values in one range share a length and a code; the ranges are listed in ascending
    // order.
    struct Range {
        int first, last;
        ULONG length;
        UCHAR code;
    } const ranges[] = {
        {0x00, 0x7F, 0, kNoCodeIndex},
        {0x80, 0x8F, 3, 8},
        {0x90, 0x9F, 3, 9},
        {0xA0, 0xAF, 3, 10},
        {0xB0, 0xBF, 3, 11},
        {0xC0, 0xCF, 2, 12},
        {0xD0, 0xDF, 2, 13},
        {0xE0, 0xEF, 3, 14},
        {0xF0, 0xF0, 0, kNoCodeIndex},
        {0xF1, 0xF1, 2, 2},
        {0xF2, 0xF2, 3, 3},
        {0xF3, 0xF3, 2, 2},
        {0xF4, 0xF5, 0, kNoCodeIndex},
        {0xF6, 0xF7, 1, 5},
        {0xF8, 0xF8, 1, 15},
        {0xF9, 0xF9, 0, kNoCodeIndex},
        {0xFA, 0xFC, 1, 15},
        {0xFD, 0xFD, 0, kNoCodeIndex},
        {0xFE, 0xFF, 1, 15},
    };
    int covered = 0;
    for (const Range& r : ranges) {
        for (int byte = r.first; byte <= r.last; ++byte, ++covered) {
            EXPECT_EQ(GetStatusLength(UCHAR(byte)), r.length) << std::hex << byte;
            EXPECT_EQ(GetCodeIndex(UCHAR(byte)), r.code) << std::hex << byte;
        }
    }
    // Catches a range left out or listed twice, since the range sizes must add up to every byte
    // value.
    EXPECT_EQ(covered, 256);
}

TEST(UsbMidiCodec, EveryCodeGivesTheBytesItsPacketCarries) {
    // Byte counts for the sixteen standard codes. Codes 0x10 to 0x7F and 0xFF must give 0, and the
    // driver's own codes their low two bits, e.g. 0x8A gives 2.
    const ULONG cin[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    for (int code = 0; code < 256; ++code) {
        ULONG expected = 0;
        if (code < 16)
            expected = cin[code];
        else if (code >= 0x80 && code < 0xFF)
            expected = code & 3;
        EXPECT_EQ(GetCodeIndexByteCount(UCHAR(code)), expected) << std::hex << code;
    }
    EXPECT_EQ(GetCodeIndexByteCount(0x89), 1u) << "raw-byte input packets";
    EXPECT_EQ(GetCodeIndexByteCount(0x8B), 3u);
}

TEST(UsbMidiCodec, CounterValuesBecomeTimeWithoutOverflow) {
    struct Case {
        ULONGLONG frequency, counter, hundredNs, ns;
    } const cases[] = {
        {10000000, 12345, 12345, 1234500},
        {3579545, 3579545, 10000000, 1000000000},
        {10000000, 0, 0, 0},
        // Past 2^32 counts the high half carries; a year at 10 MHz.
        {10000000, 315360000000000ull, 315360000000000ull, 31536000000000000ull},
        {3579545, 0x123456789ABCull, ULONGLONG((unsigned __int128)0x123456789ABCull * 10000000 / 3579545),
         ULONGLONG((unsigned __int128)0x123456789ABCull * 1000000000 / 3579545)},
        {0, 5, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CounterToTime100ns(c.frequency, c.counter), c.hundredNs) << c.counter;
        EXPECT_EQ(CounterToTimeNs(c.frequency, c.counter), c.ns) << c.counter;
    }
}

}  // namespace
