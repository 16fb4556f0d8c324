/*
 * Converts between UTF-16 and UTF-8 one character at a time. Each converter works on local copies
 * of the start pointers and writes them back once its loop stops, so the caller sees how far each
 * side got. Utf8ToUtf16 asks TrailingBytes how long a sequence is, has IsWellFormedUtf8 vet it,
 * then sums its bytes and removes the kOffsetsFromUtf8 marker bits. Utf16ToUtf8 joins surrogate
 * pairs first and fills each UTF-8 sequence from its last byte backward. When a character cannot
 * be finished, both leave the source pointer at its first unit.
 */
#include "Utilities/Unicode/UnicodeConverter.h"

namespace TS {

namespace {

constexpr uint32_t kReplacementChar = 0xFFFD;
constexpr uint32_t kMaxBmp = 0xFFFF;
constexpr uint32_t kMaxUtf16 = 0x10FFFF;
constexpr uint32_t kHighSurrogateStart = 0xD800;
constexpr uint32_t kHighSurrogateEnd = 0xDBFF;
constexpr uint32_t kLowSurrogateStart = 0xDC00;
constexpr uint32_t kLowSurrogateEnd = 0xDFFF;
constexpr int kHalfShift = 10;
constexpr uint32_t kHalfBase = 0x10000;
constexpr uint32_t kHalfMask = 0x3FF;

// Trailing bytes by lead byte: 0 for 0x00-0xBF, 1 for 0xC0-0xDF, 2 for 0xE0-0xEF,
// 3 for 0xF0-0xF7, 4 for 0xF8-0xFB, 5 for 0xFC-0xFF.
int TrailingBytes(uint8_t lead)
{
    // Continuation bytes 0x80-0xBF also count as 0, so a stray one reaches IsWellFormedUtf8 as a
    // one-byte sequence and is rejected there.
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// Marker bits that summing a sequence of n + 1 bytes accumulates.
constexpr uint32_t kOffsetsFromUtf8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                          0x03C82080UL, 0xFA082080UL, 0x82082080UL};

// Mark of the first byte by sequence length.
constexpr uint8_t kFirstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

} // namespace

ConversionResult Utf16ToUtf8(const uint16_t*& sourceStart, const uint16_t* sourceEnd, uint8_t*& targetStart,
                             uint8_t* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const uint16_t* source = sourceStart;
    uint8_t* target = targetStart;
    while (source < sourceEnd) {
        const uint16_t* oldSource = source;
        uint32_t ch = *source++;
        if (ch >= kHighSurrogateStart && ch <= kHighSurrogateEnd) {
            // In lenient mode a high surrogate not followed by a low one is left as it is and
            // encoded by itself as three bytes; the next unit is read on the following pass.
            if (source < sourceEnd) {
                uint32_t ch2 = *source;
                if (ch2 >= kLowSurrogateStart && ch2 <= kLowSurrogateEnd) {
                    // Example: 0xD83D then 0xDE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
                    ch = ((ch - kHighSurrogateStart) << kHalfShift) + (ch2 - kLowSurrogateStart) + kHalfBase;
                    ++source;
                } else if (flags == strictConversion) {
                    source = oldSource;
                    result = sourceIllegal;
                    break;
                }
            } else {
                // More input could still complete a high surrogate that is the last unit, so this
                // gives sourceExhausted in both modes and the unit is left unread.
                source = oldSource;
                result = sourceExhausted;
                break;
            }
        } else if (flags == strictConversion && ch >= kLowSurrogateStart && ch <= kLowSurrogateEnd) {
            source = oldSource;
            result = sourceIllegal;
            break;
        }

        // A lone surrogate kept in lenient mode falls in the three-byte range.
        int bytes = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
        // Checked before any write, so a character that does not fit leaves both pointers in front
        // of it.
        if (targetEnd - target < bytes) {
            source = oldSource;
            result = targetExhausted;
            break;
        }
        // Steps past the sequence and writes backward, each case storing the low six bits as a
        // continuation byte and then shifting. Example: U+20AC gives 0xAC, then 0x82, then 0x02 |
        // 0xE0 = 0xE2. The writes bring target back to the sequence start, so the second advance
        // moves it past the sequence.
        target += bytes;
        switch (bytes) {
        case 4: *--target = static_cast<uint8_t>((ch | 0x80) & 0xBF); ch >>= 6; [[fallthrough]];
        case 3: *--target = static_cast<uint8_t>((ch | 0x80) & 0xBF); ch >>= 6; [[fallthrough]];
        case 2: *--target = static_cast<uint8_t>((ch | 0x80) & 0xBF); ch >>= 6; [[fallthrough]];
        case 1: *--target = static_cast<uint8_t>(ch | kFirstByteMark[bytes]);
        }
        target += bytes;
    }
    sourceStart = source;
    targetStart = target;
    return result;
}

bool IsWellFormedUtf8(const uint8_t* source, int length)
{
    // Lengths outside 1-4 fail at once, which rejects the 4- and 5-trailing-byte leads that
    // TrailingBytes reports.
    if (length < 1 || length > 4)
        return false;
    const uint8_t* p = source + length;
    uint8_t a;
    switch (length) {
    case 4:
        if ((a = *--p) < 0x80 || a > 0xBF) return false;
        [[fallthrough]];
    case 3:
        if ((a = *--p) < 0x80 || a > 0xBF) return false;
        [[fallthrough]];
    case 2:
        // The second byte's bounds depend on the lead. After 0xE0 and 0xF0 higher minima refuse
        // overlong forms, after 0xED the cap excludes surrogates, and after 0xF4 the cap keeps
        // values at or below 0x10FFFF.
        if ((a = *--p) > 0xBF) return false;
        switch (*source) {
        case 0xE0: if (a < 0xA0) return false; break;
        case 0xED: if (a > 0x9F) return false; break;
        case 0xF0: if (a < 0x90) return false; break;
        case 0xF4: if (a > 0x8F) return false; break;
        default:   if (a < 0x80) return false;
        }
        [[fallthrough]];
    case 1:
        // Every length ends here. 0x80-0xC1 cannot lead, which covers stray continuation bytes and
        // overlong two-byte leads; the return then rejects leads above 0xF4.
        if (*source >= 0x80 && *source < 0xC2) return false;
    }
    return *source <= 0xF4;
}

ConversionResult Utf8ToUtf16(const uint8_t*& sourceStart, const uint8_t* sourceEnd, uint16_t*& targetStart,
                             uint16_t* targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const uint8_t* source = sourceStart;
    uint16_t* target = targetStart;
    while (source < sourceEnd) {
        int extra = TrailingBytes(*source);
        // Too few bytes left gives sourceExhausted before any validity check, so a truncated 0xFC
        // lead is reported as exhausted, not illegal.
        if (extra >= sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        if (!IsWellFormedUtf8(source, extra + 1)) {
            result = sourceIllegal;
            break;
        }
        uint32_t ch = 0;
        // Example: 0xC3 0xA9 sums to (0xC3 << 6) + 0xA9 = 0x3169, and subtracting 0x3080 leaves
        // 0xE9.
        for (int i = 0; i <= extra; ++i) {
            ch += *source++;
            if (i < extra)
                ch <<= 6;
        }
        ch -= kOffsetsFromUtf8[extra];

        // The target checks come after decoding, so each one moves source back over the extra + 1
        // bytes just read.
        if (target >= targetEnd) {
            source -= extra + 1;
            result = targetExhausted;
            break;
        }
        if (ch <= kMaxBmp) {
            if (ch >= kHighSurrogateStart && ch <= kLowSurrogateEnd) {
                if (flags == strictConversion) {
                    source -= extra + 1;
                    result = sourceIllegal;
                    break;
                }
                *target++ = static_cast<uint16_t>(kReplacementChar);
            } else {
                *target++ = static_cast<uint16_t>(ch);
            }
        } else if (ch > kMaxUtf16) {
            if (flags == strictConversion) {
                source -= extra + 1;
                result = sourceIllegal;
                break;
            }
            *target++ = static_cast<uint16_t>(kReplacementChar);
        } else {
            // A supplementary character needs two units; with only one left, nothing of it is
            // written.
            if (targetEnd - target < 2) {
                source -= extra + 1;
                result = targetExhausted;
                break;
            }
            // Example: 0x1F600 - 0x10000 = 0xF600 splits into 0x3D + 0xD800 = 0xD83D and 0x200 +
            // 0xDC00 = 0xDE00.
            ch -= kHalfBase;
            *target++ = static_cast<uint16_t>((ch >> kHalfShift) + kHighSurrogateStart);
            *target++ = static_cast<uint16_t>((ch & kHalfMask) + kLowSurrogateStart);
        }
    }
    sourceStart = source;
    targetStart = target;
    return result;
}

} // namespace TS
