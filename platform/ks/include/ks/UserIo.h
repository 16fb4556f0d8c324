// Device I/O as a user-mode process does it: device-interface paths, handles
// opened on them (one file object each), IOCTLs sent through a handle, close.
// Handles are checked: a value this layer did not hand out, or one already
// closed, answers STATUS_INVALID_HANDLE. Passive level, any thread.
#pragma once

#include <ks.h>

#include <string>
#include <vector>

namespace ks {

struct UserHandleRecord;
using UserHandle = UserHandleRecord*;

// The user-mode paths ("\\?\...") of the enabled interfaces of a category.
std::vector<std::u16string> InterfacePaths(const GUID& category);

// Opens the filter factory behind an enabled interface path (compared
// case-insensitively): STATUS_OBJECT_NAME_NOT_FOUND when there is none, else
// the filter's create status.
NTSTATUS OpenPath(const std::u16string& path, UserHandle* handle);

// DeviceIoControl on a synchronous handle: a request the driver leaves
// pending is waited for (in the deterministic machine only DPC-level events
// can satisfy that wait, so such tests turn on blocking waits or threads).
NTSTATUS DeviceIoControl(UserHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                         ULONG outputLength, ULONG* returned, bool caller32Bit);

// Requests still pending on the handle are cancelled; the filter is closed
// once the requests running on other threads have returned.
NTSTATUS CloseHandle(UserHandle handle);

// The filter behind an open handle, or null.
PKSFILTER FilterOfHandle(UserHandle handle);
// Open user handles, for leak checks.
size_t OpenHandleCount();

}  // namespace ks
