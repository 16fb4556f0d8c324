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
// Synchronous; FALSE and the last error on failure (ERROR_MORE_DATA with the
// size needed in *returned when the data buffer is too small).
BOOL DeviceControl(HANDLE device, DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
                   DWORD* returned);
BOOL CloseDevice(HANDLE device);

}  // namespace deviceio
