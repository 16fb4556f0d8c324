/*
 * Maps between MIDI status bytes and USB MIDI code index numbers, and converts performance-counter
 * ticks to 100 ns or nanosecond times.
 */
#include "midi/UsbMidiCodec.h"

// Gives the full length of the message a status byte begins, with 0 for data bytes, SysEx start
// and undefined status; e.g. 0x93 gives 3, 0xC5 gives 2, 0xF8 gives 1.
ULONG GetStatusLength(UCHAR byte) {
    if (byte < 0x80) {
        return 0;
    }
    if (byte < 0xC0 || (byte >= 0xE0 && byte < 0xF0)) {
        return 3;
    }
    if (byte < 0xE0) {
        return 2;
    }
    switch (byte) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        case 0xF6:
        case 0xF7:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
            return 1;
        default:  // F0, and the undefined F4, F5, F9, FD
            return 0;
    }
}

// Data bytes and status bytes with no single-packet form yield kNoCodeIndex; channel messages use
// their high nibble, e.g. 0x93 gives 9.
UCHAR GetCodeIndex(UCHAR byte) {
    if (byte < 0x80) {
        return kNoCodeIndex;
    }
    if (byte < 0xF0) {
        return UCHAR(byte >> 4);  // channel messages: 8 to 14
    }
    switch (byte) {
        case 0xF1:
        case 0xF3:
            return kCinSystemCommon2;
        case 0xF2:
            return kCinSystemCommon3;
        case 0xF6:
        case 0xF7:
            return kCinSysExEnd1;
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
            return kCinSingleByte;
        default:
            return kNoCodeIndex;
    }
}

// Codes below 16 come from a fixed table; above 0x7F, except 0xFF, the low two bits give the
// count, so 0x8A gives 2; codes 16 to 0x7F give 0.
ULONG GetCodeIndexByteCount(UCHAR code) {
    static const UCHAR kCounts[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    if (code < 16) {
        return kCounts[code];
    }
    if (code < 0x80 || code == 0xFF) {
        return 0;
    }
    return code & 3;
}

namespace {

// The counter split into its halves keeps every intermediate product below
// 2^64: (h * scale) / f whole units of 2^32, then the remainder with the low half.
ULONGLONG CounterToUnits(ULONGLONG frequency, ULONGLONG counter, ULONGLONG scale) {
    // A frequency of 0 gives 0 rather than dividing by zero.
    if (frequency == 0) {
        return 0;
    }
    const ULONGLONG high = (counter >> 32) * scale;
    const ULONGLONG low = (counter & 0xFFFFFFFFull) * scale;
    // Example: frequency 10,000,000, counter 2^32 and scale 10,000,000 give high 10^7 and low 0,
    // so one whole unit of 2^32 with remainder 0: the result is 2^32, as expected when the counter
    // already ticks in 100 ns.
    return ((high / frequency) << 32) + (((high % frequency) << 32) + low) / frequency;
}

}  // namespace

ULONGLONG CounterToTime100ns(ULONGLONG frequency, ULONGLONG counter) {
    return CounterToUnits(frequency, counter, 10000000ull);
}

ULONGLONG CounterToTimeNs(ULONGLONG frequency, ULONGLONG counter) {
    return CounterToUnits(frequency, counter, 1000000000ull);
}

LONGLONG MidiTimeNow() {
    LARGE_INTEGER frequency;
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    // Counter and frequency come from the same call, so the conversion uses the frequency that
    // matches the reading.
    return LONGLONG(CounterToTime100ns(ULONGLONG(frequency.QuadPart), ULONGLONG(counter.QuadPart)));
}
