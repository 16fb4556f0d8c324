#pragma once
// UTF-16 <-> UTF-8 conversion after the Unicode Consortium's reference routines:
// the same result codes, strict and lenient modes and well-formedness rules.
// Source and target are [start, end) ranges; the start pointers advance past
// every character converted completely and stop at the one that ended the run.
// Nothing is read at or beyond a source end, nothing written at or beyond a target end.
#include <cstdint>

namespace TS {

enum ConversionResult : int {
    conversionOK = 0,
    sourceExhausted = 1, // the source ends inside a character
    targetExhausted = 2, // the next character does not fit
    sourceIllegal = 3,   // the next character is not valid input for the mode
};

enum ConversionFlags : int {
    strictConversion = 0,
    lenientConversion = 1,
};

ConversionResult Utf16ToUtf8(const uint16_t*& sourceStart, const uint16_t* sourceEnd, uint8_t*& targetStart,
                             uint8_t* targetEnd, ConversionFlags flags);

ConversionResult Utf8ToUtf16(const uint8_t*& sourceStart, const uint8_t* sourceEnd, uint16_t*& targetStart,
                             uint16_t* targetEnd, ConversionFlags flags);

// length is 1 to 4; any other length is rejected.
bool IsWellFormedUtf8(const uint8_t* source, int length);

} // namespace TS
