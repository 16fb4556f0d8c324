#pragma once
// User-mode device I/O on a driver's device path: to the simulated machine when
// SelkieMachine.dll is loaded in the process, otherwise to the system as on a real
// installation. Same shapes and results as CreateFileA, DeviceIoControl and
// CloseHandle; nothing else differs.
#include <windows.h>

namespace deviceio {

// Whether requests go to the simulated machine.
bool ReachesMachine();

// Opens with read and write access, no sharing, OPEN_EXISTING, no flags;
// INVALID_HANDLE_VALUE and the last error on failure.
HANDLE OpenDevice(const char* path);
// The bitness of the running process, the form its requests naturally take.
constexpr unsigned kProcessBits = sizeof(void*) * 8;

// Synchronous; FALSE and the last error on failure (ERROR_MORE_DATA with the
// size needed in *returned when the data buffer is too small). `callerBits`
// says which request form the caller sends: a real kernel knows it from the
// calling process, so the system ignores it; the machine is told, so that a
// 64-bit test can send what a 32-bit process sends.
BOOL DeviceControl(HANDLE device, DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
                   DWORD* returned, unsigned callerBits = kProcessBits);
BOOL CloseDevice(HANDLE device);

}  // namespace deviceio
