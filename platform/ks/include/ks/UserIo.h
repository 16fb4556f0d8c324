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

// DeviceIoControl from a thread of a 64-bit or 32-bit process. A request the
// driver leaves pending is waited for with `waitForPending`, as on a
// synchronous handle (only another thread can complete it); else
// STATUS_PENDING comes back and the request completes later, its output
// buffer staying valid until then.
NTSTATUS DeviceIoControl(UserHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                         ULONG outputLength, ULONG* returned, bool caller32Bit, bool waitForPending);

// Requests still pending on the handle are cancelled; the filter is closed
// once the requests running on other threads have returned.
NTSTATUS CloseHandle(UserHandle handle);

// The filter factory that registered an interface path, or null.
PKSFILTERFACTORY FactoryOfPath(const std::u16string& path);
// The filter behind an open handle, or null.
PKSFILTER FilterOfHandle(UserHandle handle);
// Open user handles, for leak checks.
size_t OpenHandleCount();

}  // namespace ks
