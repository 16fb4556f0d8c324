// Counted and NUL-terminated wide strings (run-time library and ntstrsafe).
#include <ntstrsafe.h>

#include "MachineState.h"

namespace kernel::detail {

std::u16string Upcase(std::u16string s) {
    for (char16_t& c : s)
        c = RtlUpcaseUnicodeChar(c);
    return s;
}

// Code units below 0x80 are kept as their ASCII characters, and every other unit becomes one '?',
// so a surrogate pair gives two.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

std::u16string FromUnicodeString(PCUNICODE_STRING s) {
    if (!s || !s->Buffer)
        return {};
    // Length counts bytes and is halved to count code units. No terminator is needed, and a null
    // string or buffer gives an empty result.
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

}  // namespace kernel::detail

using namespace kernel::detail;

namespace {

// Counts code units up to the NUL. s must not be null, and the callers check that before calling.
size_t Length(PCWSTR s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

}  // namespace

// Lowers a to z, and 0xE0 to 0xFE except 0xF7, by 0x20; for example u'a' (0x61) becomes 0x41.
// Every other unit, such as 0xFF, comes back unchanged.
WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
    if (c >= u'a' && c <= u'z')
        return WCHAR(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return WCHAR(c - 0x20);
    return c;
}

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    if (!SourceString) {
        *DestinationString = UNICODE_STRING{0, 0, nullptr};
        return;
    }
    size_t bytes = Length(SourceString) * sizeof(WCHAR);
    // The limit keeps MaximumLength, which adds the terminator, within a USHORT: 0xFFFC plus 2
    // gives 0xFFFE.
    if (bytes > 0xFFFC)
        Fault(kernel::kFaultMisuse, "RtlInitUnicodeString: string longer than a UNICODE_STRING holds");
    DestinationString->Length = USHORT(bytes);
    DestinationString->MaximumLength = USHORT(bytes + sizeof(WCHAR));
    // The source buffer is pointed at, not copied. For "abc", Length becomes 6 and MaximumLength
    // 8.
    DestinationString->Buffer = const_cast<PWCH>(SourceString);
}

void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
    if (!SourceString) {
        DestinationString->Length = 0;
        return;
    }
    // A source longer than the destination is cut to MaximumLength with no status to tell. A null
    // source just empties the destination.
    USHORT bytes = SourceString->Length < DestinationString->MaximumLength ? SourceString->Length
                                                                           : DestinationString->MaximumLength;
    std::memmove(DestinationString->Buffer, SourceString->Buffer, bytes);
    DestinationString->Length = bytes;
    // A terminator is written only if room is left. With MaximumLength 8, a 6-byte source gets a
    // NUL at index 3, and an 8-byte source gets none.
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength)
        DestinationString->Buffer[bytes / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
    if (!Source)
        return STATUS_SUCCESS;
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, Source);
    return RtlAppendUnicodeStringToString(Destination, &source);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    if (!Source || Source->Length == 0)
        return STATUS_SUCCESS;
    size_t total = size_t(Destination->Length) + Source->Length;
    // The append is all or nothing: on failure the destination is left unchanged. The total is
    // summed in size_t, so two USHORT lengths cannot wrap.
    if (total > Destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<PUCHAR>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
    Destination->Length = USHORT(total);
    if (total + sizeof(WCHAR) <= Destination->MaximumLength)
        Destination->Buffer[total / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
    size_t n1 = String1->Length / sizeof(WCHAR), n2 = String2->Length / sizeof(WCHAR);
    for (size_t i = 0; i < n1 && i < n2; ++i) {
        WCHAR a = String1->Buffer[i], b = String2->Buffer[i];
        if (CaseInSensitive) {
            a = RtlUpcaseUnicodeChar(a);
            b = RtlUpcaseUnicodeChar(b);
        }
        if (a != b)
            return LONG(a) - LONG(b);
    }
    return LONG(n1) - LONG(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
    // Comparing lengths first skips the scan for strings of different sizes.
    return String1->Length == String2->Length && RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer)
        ExFreePool(UnicodeString->Buffer);
    *UnicodeString = UNICODE_STRING{0, 0, nullptr};
}

// ---- ntstrsafe ----------------------------------------------------------------------

namespace {

NTSTATUS CopyInto(PWSTR destination, size_t cchDest, size_t start, PCWSTR source) {
    if (cchDest == 0 || cchDest > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    size_t i = start;
    // One slot is always kept for the terminator. With cchDest 4, start 0 and "hello", the result
    // is "hel" and the return is STATUS_BUFFER_OVERFLOW.
    while (*source && i + 1 < cchDest)
        destination[i++] = *source++;
    destination[i] = 0;
    return *source ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlStringCchCopyW(PWSTR Destination, size_t CchDest, PCWSTR Source) {
    return CopyInto(Destination, CchDest, 0, Source);
}

NTSTATUS RtlStringCbCopyW(PWSTR Destination, size_t CbDest, PCWSTR Source) {
    // The byte count is halved, so an odd last byte is never written.
    return CopyInto(Destination, CbDest / sizeof(WCHAR), 0, Source);
}

NTSTATUS RtlStringCchCatW(PWSTR Destination, size_t CchDest, PCWSTR Source) {
    size_t length;
    // The current length locates the end to append at. A destination with no NUL within CchDest is
    // rejected before anything is written.
    NTSTATUS status = RtlStringCchLengthW(Destination, CchDest, &length);
    if (!NT_SUCCESS(status))
        return status;
    return CopyInto(Destination, CchDest, length, Source);
}

NTSTATUS RtlStringCbCatW(PWSTR Destination, size_t CbDest, PCWSTR Source) {
    return RtlStringCchCatW(Destination, CbDest / sizeof(WCHAR), Source);
}

NTSTATUS RtlStringCchLengthW(PCWSTR String, size_t CchMax, size_t* Length) {
    if (!String || CchMax == 0 || CchMax > NTSTRSAFE_MAX_CCH)
        return STATUS_INVALID_PARAMETER;
    size_t n = 0;
    while (n < CchMax && String[n])
        ++n;
    // A string that fills all CchMax units without a terminator counts as invalid.
    if (n == CchMax)
        return STATUS_INVALID_PARAMETER;
    if (Length)
        *Length = n;
    return STATUS_SUCCESS;
}

NTSTATUS RtlStringCbLengthW(PCWSTR String, size_t CbMax, size_t* Length) {
    size_t cch = 0;
    NTSTATUS status = RtlStringCchLengthW(String, CbMax / sizeof(WCHAR), &cch);
    if (NT_SUCCESS(status) && Length)
        *Length = cch * sizeof(WCHAR);
    return status;
}

NTSTATUS RtlUnicodeStringCopy(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    Destination->Length = 0;
    return RtlUnicodeStringCat(Destination, Source);
}

NTSTATUS RtlUnicodeStringCat(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    size_t room = Destination->MaximumLength - Destination->Length;
    // On overflow the room is rounded down to whole units: 5 bytes of room take 4 bytes of an
    // 8-byte source. No terminator is written.
    size_t bytes = Source->Length <= room ? Source->Length : room & ~size_t(1);
    std::memmove(reinterpret_cast<PUCHAR>(Destination->Buffer) + Destination->Length, Source->Buffer, bytes);
    Destination->Length = USHORT(Destination->Length + bytes);
    return bytes == Source->Length ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS RtlUnicodeStringCatString(PUNICODE_STRING Destination, PCWSTR Source) {
    UNICODE_STRING source;
    // RtlInitUnicodeString faults on a source longer than 0xFFFC bytes, so this call does too.
    RtlInitUnicodeString(&source, Source);
    return RtlUnicodeStringCat(Destination, &source);
}
