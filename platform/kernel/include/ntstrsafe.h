// Bounded wide-string copies for kernel code. Truncation answers
// STATUS_BUFFER_OVERFLOW with the destination NUL-terminated.
#pragma once

#include "kernel/ntdef.h"

// Largest character count any Cch function accepts: 2^31 - 1.
#define NTSTRSAFE_MAX_CCH 2147483647

// Cch functions take the destination size in WCHARs, Cb functions in bytes. A 32-element buffer is
// passed as 32 to one and 64 to the other.
NTSTATUS RtlStringCchCopyW(PWSTR Destination, size_t CchDest, PCWSTR Source);
NTSTATUS RtlStringCbCopyW(PWSTR Destination, size_t CbDest, PCWSTR Source);
NTSTATUS RtlStringCchCatW(PWSTR Destination, size_t CchDest, PCWSTR Source);
NTSTATUS RtlStringCbCatW(PWSTR Destination, size_t CbDest, PCWSTR Source);
NTSTATUS RtlStringCchLengthW(PCWSTR String, size_t CchMax, size_t* Length);
NTSTATUS RtlStringCbLengthW(PCWSTR String, size_t CbMax, size_t* Length);
NTSTATUS RtlUnicodeStringCopy(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlUnicodeStringCat(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlUnicodeStringCatString(PUNICODE_STRING Destination, PCWSTR Source);
