#pragma once
// What the control-filter client needs of the system to reach a device: open a
// path, one synchronous IOCTL, close. The process's own goes through the
// platform's device-I/O door; tests may stand in to count or refuse requests.
#include <windows.h>

namespace sorrel {

class IDeviceIo {
public:
    // INVALID_HANDLE_VALUE when the path cannot be opened.
    virtual HANDLE Open(const char* path) = 0;
    // One request in the form of a `callerBits` process; true on success.
    virtual bool Control(HANDLE handle, DWORD code, const void* input, DWORD inputLength, void* output,
                         DWORD outputLength, unsigned callerBits) = 0;
    virtual void Close(HANDLE handle) = 0;

protected:
    ~IDeviceIo() = default;
};

// The system's device I/O (the simulated machine when it is in the process).
IDeviceIo& SystemDeviceIo();

}  // namespace sorrel
