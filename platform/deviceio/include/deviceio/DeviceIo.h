#pragma once
// User-mode device I/O on a device-interface path: open, DeviceIoControl, close.
// When the simulated machine (SelkieMachine.dll) is loaded in the process the
// calls go to it; otherwise to kernel32, as on a real system. Nothing else is
// decided here: no retries, no configuration.
//
// `callerBits` says which form of request the caller sends (32 or 64). A real
// kernel knows it from the calling process, so kernel32 ignores it; the machine
// is told, so that a 64-bit test can send what a 32-bit process sends.
#include <windows.h>

namespace deviceio {

// CreateFileA with read and write access, no sharing, OPEN_EXISTING, no flags.
// INVALID_HANDLE_VALUE when the path cannot be opened.
HANDLE Open(const char* path);

// One synchronous request; true when it succeeded. `returned` may be null.
bool Control(HANDLE handle, DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
             DWORD* returned, unsigned callerBits);

bool Close(HANDLE handle);

// The bitness of the running process, the form its requests naturally take.
constexpr unsigned kProcessBits = sizeof(void*) * 8;

}  // namespace deviceio
