// Bug checks, assertions and debug output.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "MachineState.h"

namespace kernel::detail {
namespace {

// Heap-allocated and never freed, so the buffer outlives static destruction. It accumulates every
// DbgPrint line.
std::string& Output() {
    static auto* text = new std::string;
    return *text;
}

// Output is cut to 1023 characters, but the return value is the full length vsnprintf wanted, and
// a negative result returns 0. The text is appended under the machine lock and echoed to stderr
// when SELKIE_DBGPRINT is set.
ULONG Print(PCSTR format, va_list args) {
    char line[1024];
    int n = std::vsnprintf(line, sizeof line, format, args);
    Guard guard(MachineLock());
    Output() += line;
    if (std::getenv("SELKIE_DBGPRINT"))
        std::cerr << line;
    return n < 0 ? 0 : ULONG(n);
}

}  // namespace

void ResetDebugOutput() {
    Output().clear();
}

}  // namespace kernel::detail

using namespace kernel::detail;

// The four parameters are written in hex, and the code goes to Fault unchanged.
void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
    std::ostringstream text;
    text << "bug check (" << std::hex << P1 << ", " << P2 << ", " << P3 << ", " << P4 << ")";
    Fault(BugCheckCode, text.str());
}

void KeBugCheck(ULONG BugCheckCode) {
    KeBugCheckEx(BugCheckCode, 0, 0, 0, 0);
}

// Builds the text from the expression, file and line, plus the message when one is given, then
// raises a fixed fault code.
void RtlAssert(PVOID FailedAssertion, PVOID FileName, ULONG LineNumber, PSTR Message) {
    std::ostringstream text;
    text << "assertion failed: " << static_cast<const char*>(FailedAssertion) << " at "
         << static_cast<const char*>(FileName) << ":" << LineNumber;
    if (Message)
        text << " (" << Message << ")";
    Fault(0x000000E2, text.str());
}

ULONG DbgPrint(PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    ULONG n = Print(Format, args);
    va_end(args);
    return n;
}

// ComponentId and Level are ignored, so every call is printed and recorded.
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    ULONG n = Print(Format, args);
    va_end(args);
    return n;
}

namespace kernel {

// Returns a copy taken under the lock, so callers never hold a reference into the shared buffer.
std::string DebugOutput() {
    Guard guard(MachineLock());
    return Output();
}

}  // namespace kernel
