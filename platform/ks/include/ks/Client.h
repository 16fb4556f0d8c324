// The user-mode side of the simulated machine for kernel streaming: opening
// filters on a factory and sending them requests as a client would through
// a filter handle. Passive level.
#pragma once

#include <ks.h>

#include <string>
#include <vector>

namespace ks {

// Opens a filter through the factory's create item; fails with
// STATUS_OBJECT_NAME_NOT_FOUND when its interfaces are off or its create
// items were freed.
NTSTATUS OpenFilter(PKSFILTERFACTORY factory, PKSFILTER* filter);
NTSTATUS CloseFilter(PKSFILTER filter);

// Who sends a request: a kernel-mode caller (buffers taken as they are), or
// a thread of a 64-bit or 32-bit user-mode process (buffers probed, and the
// IRP answers IoIs32bitProcess for a 32-bit one).
enum class Requestor { Kernel, User64, User32 };

// IOCTL_KS_PROPERTY: the request and data as the class driver checks them
// against the filter's automation table before the handler runs. The data
// buffer is the request's output buffer for GET and SET alike. On
// STATUS_BUFFER_OVERFLOW *bytesReturned is the size the request needs. A
// request that the driver leaves pending answers STATUS_PENDING and completes
// later; its data buffer must stay valid until then.
NTSTATUS Property(PKSFILTER filter, const void* request, ULONG requestLength, void* data, ULONG dataLength,
                  ULONG* bytesReturned, Requestor requestor = Requestor::Kernel);

// Any request through the filter's file object (IOCTL_KS_ENABLE_EVENT with
// the KSEVENT as input and the KSEVENTDATA as output, IOCTL_KS_DISABLE_EVENT
// with that KSEVENTDATA as input, ...), answered synchronously.
NTSTATUS DeviceControl(PKSFILTER filter, ULONG code, const void* input, ULONG inputLength, void* output,
                       ULONG outputLength, ULONG* returned, Requestor requestor);

// IOCTL_KS_ENABLE_EVENT / IOCTL_KS_DISABLE_EVENT from kernel mode, by entry.
NTSTATUS EnableEvent(PKSFILTER filter, const KSEVENT& event, const KSEVENTDATA* data, ULONG dataLength,
                     PKSEVENT_ENTRY* entry);
NTSTATUS DisableEvent(PKSFILTER filter, PKSEVENT_ENTRY entry);

// What the layer recorded.
ULONG GeneratedEvents(PKSFILTER filter, const GUID& set, ULONG id);
std::vector<PKSFILTERFACTORY> FilterFactories(PKSDEVICE device);
bool FactoryInterfacesEnabled(PKSFILTERFACTORY factory);
// The user-mode paths ("\\?\...") of the factory's device interfaces, one per category.
std::vector<std::u16string> FactoryInterfacePaths(PKSFILTERFACTORY factory);
bool FactoryHasCreateItems(PKSFILTERFACTORY factory);
ULONG OpenFilterCount(PKSFILTERFACTORY factory);

}  // namespace ks
