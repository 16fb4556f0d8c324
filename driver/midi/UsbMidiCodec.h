// The tables every MIDI path of the driver shares: what a status byte begins
// (its message length and its USB-MIDI code index number) and how many MIDI
// bytes a packet with a given code carries; and the conversion of
// performance-counter values into the driver's time stamps.
//
// A USB-MIDI 1.0 event packet is 4 bytes: cable number in the high nibble of
// byte 0, code index number in its low nibble, then up to three MIDI bytes.
// Inside the driver byte 0 of a packet holds the code alone (the transport
// adds and strips the cable); codes of 0x80 and above are the driver's own
// (see CodeIndexByteCount).
//
// Pure functions, callable at any IRQL.
#pragma once

#include <wdm.h>

// Code index numbers of the USB-MIDI event packet.
enum MidiCodeIndex : UCHAR {
    kCinSystemCommon2 = 2,  // two-byte system common message
    kCinSystemCommon3 = 3,  // three-byte system common message
    kCinSysExContinue = 4,  // SysEx starts or continues: three bytes
    kCinSysExEnd1 = 5,      // SysEx ends with one byte, or a one-byte system common message
    kCinSysExEnd2 = 6,      // SysEx ends with two bytes
    kCinSysExEnd3 = 7,      // SysEx ends with three bytes
    kCinSingleByte = 15,    // one byte on its own (real-time, or a stray data byte)
};

constexpr UCHAR kNoCodeIndex = 0xFF;
constexpr UCHAR kSysExStart = 0xF0;
constexpr UCHAR kSysExEnd = 0xF7;
constexpr UCHAR kFirstRealTime = 0xF8;

// Length of the MIDI message that `byte` begins; 0 for data bytes, SysEx
// start and the undefined status bytes.
ULONG GetStatusLength(UCHAR byte);
// Code index number of the message that `byte` begins, or kNoCodeIndex.
UCHAR GetCodeIndex(UCHAR byte);
// MIDI bytes that a packet with this code carries. Codes 0x80 to 0xFE are the
// driver's: their low two bits are the count (the raw-byte input packets
// 0x89 to 0x8B carry 1 to 3 bytes).
ULONG GetCodeIndexByteCount(UCHAR code);

// Performance-counter value at `frequency` (Hz) in 100-ns units resp.
// nanoseconds, in unsigned 64-bit arithmetic without overflow for the
// frequencies the platform reports. A frequency of 0 gives 0.
ULONGLONG CounterToTime100ns(ULONGLONG frequency, ULONGLONG counter);
ULONGLONG CounterToTimeNs(ULONGLONG frequency, ULONGLONG counter);

// The current time stamp: KeQueryPerformanceCounter in 100-ns units.
LONGLONG MidiTimeNow();
