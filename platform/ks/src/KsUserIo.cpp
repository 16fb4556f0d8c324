// Requests through a filter's file object as the I/O manager sends them, and
// the user-mode side of device I/O: interface paths, checked handles, close
// with the cancellation of what is still pending.
#include <kernel/Machine.h>

#include "KsInternal.h"
#include "ks/Client.h"
#include "ks/UserIo.h"

#include <algorithm>
#include <set>

using namespace ks::detail;

namespace ks {

// What a UserHandle points at; a value counts as a handle only while it is in OpenHandles().
struct UserHandleRecord {
    FilterRecord* Filter;
    int References = 1;  // the handle's own, and one per request running on it
};

namespace detail {

// One IRP in flight: held by its sender and by its completion, and for a
// moment by a close that cancels it.
struct Request {
    PIRP Irp = nullptr;
    FilterRecord* Filter = nullptr;
    KEVENT Done;
    NTSTATUS Status = STATUS_PENDING;
    ULONG_PTR Information = 0;
    // One reference for the sender and one for the completion routine; CancelRequests adds a third
    // while it cancels. Whoever drops the last frees both the IRP and the Request.
    std::atomic<int> References{2};
};

namespace {

// Guards OpenHandles(), every record's References and the FilterRecord::Handle links.
std::mutex g_HandleLock;
std::set<UserHandleRecord*>& OpenHandles() {
    static std::set<UserHandleRecord*> handles;
    return handles;
}

// Frees the IRP too, since the completion routine keeps the I/O manager from doing so; whichever
// of sender, completion and canceller lets go last frees both.
void Release(Request* request) {
    if (--request->References == 0) {
        IoFreeIrp(request->Irp);
        delete request;
    }
}

// The I/O manager's end of a request: the data of a buffered GET goes back
// to the caller, the system buffer is freed, the sender is woken.
NTSTATUS OnRequestCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* request = static_cast<Request*>(context);
    PVOID system = irp->AssociatedIrp.SystemBuffer;
    // Copies back only successful input data: 16 bytes returned means 16 bytes copied from the
    // system buffer to UserBuffer.
    if ((irp->Flags & IRP_INPUT_OPERATION) && NT_SUCCESS(irp->IoStatus.Status) && irp->UserBuffer != nullptr &&
        system != nullptr && irp->IoStatus.Information != 0) {
        std::memcpy(irp->UserBuffer, system, irp->IoStatus.Information);
    }
    if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && system != nullptr) {
        ExFreePool(system);
        irp->AssociatedIrp.SystemBuffer = nullptr;
    }
    request->Status = irp->IoStatus.Status;
    request->Information = irp->IoStatus.Information;
    {
        // After this, CancelRequests no longer sees the request; one that already took it holds
        // its own reference.
        std::lock_guard<std::mutex> guard(request->Filter->RequestLock);
        auto& list = request->Filter->Requests;
        list.erase(std::remove(list.begin(), list.end(), request), list.end());
    }
    KeSetEvent(&request->Done, IO_NO_INCREMENT, FALSE);
    Release(request);
    // Stops the I/O manager's completion processing, so the IRP stays allocated until Release
    // frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Restores the calling thread's process bitness on every exit.
class CallerProcess {
public:
    explicit CallerProcess(bool is32Bit) { kernel::SetCurrentProcess32Bit(is32Bit); }
    // Resets to 64-bit (false) whatever the bitness was before.
    ~CallerProcess() { kernel::SetCurrentProcess32Bit(false); }
};

// The last reference unlinks the filter under the lock, so CloseUserHandleOf then finds no handle
// for it, and destroys the filter after the lock is released.
void ReleaseHandle(UserHandleRecord* handle) {
    FilterRecord* filter = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_HandleLock);
        if (--handle->References > 0) {
            return;
        }
        filter = handle->Filter;
        if (filter != nullptr) {
            filter->Handle = nullptr;
        }
    }
    delete handle;
    if (filter != nullptr) {
        DestroyFilter(filter, true);
    }
}

// Takes a reference on an open handle; null when the value is not one.
UserHandleRecord* Reference(UserHandle handle) {
    std::lock_guard<std::mutex> guard(g_HandleLock);
    // The pointer is compared, not followed, until it is found in the set; a closed or foreign
    // value gives null.
    if (OpenHandles().count(handle) == 0) {
        return nullptr;
    }
    ++handle->References;
    return handle;
}

}  // namespace

// Sends a device-control IRP on the filter's file object, listed on the filter so a close can
// cancel it. With wait false and a pending answer it returns STATUS_PENDING, and the completion
// fills the output later.
NTSTATUS SendIoControl(FilterRecord* filter, ULONG code, const void* input, ULONG inputLength, void* output,
                       ULONG outputLength, ULONG* returned, KPROCESSOR_MODE mode, bool caller32Bit, bool wait) {
    if (returned != nullptr) {
        *returned = 0;
    }
    PDEVICE_OBJECT device = filter->Factory->Device->Device.FunctionalDeviceObject;
    PIRP irp = nullptr;
    {
        // The caller's bitness is in force only around the allocation; the block's end resets it.
        CallerProcess caller(caller32Bit);
        irp = IoAllocateIrp(device->StackSize, FALSE);
    }
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->RequestorMode = mode;
    irp->UserBuffer = output;
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->Tail.Overlay.OriginalFileObject = &filter->File;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->FileObject = &filter->File;
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);

    auto* request = new Request;
    request->Irp = irp;
    request->Filter = filter;
    KeInitializeEvent(&request->Done, NotificationEvent, FALSE);
    // Registered for success, error and cancel, so every outcome reaches OnRequestCompleted and
    // drops the completion's reference.
    IoSetCompletionRoutine(irp, OnRequestCompleted, request, TRUE, TRUE, TRUE);
    {
        std::lock_guard<std::mutex> guard(filter->RequestLock);
        filter->Requests.push_back(request);
    }
    if (IoCallDriver(device, irp) == STATUS_PENDING) {
        if (!wait) {
            // Only the sender's reference goes; the completion's keeps the Request and IRP alive
            // until the completion runs.
            Release(request);
            return STATUS_PENDING;
        }
        KeWaitForSingleObject(&request->Done, Executive, mode, FALSE, nullptr);
    }
    const NTSTATUS status = request->Status;
    if (returned != nullptr) {
        *returned = static_cast<ULONG>(request->Information);
    }
    Release(request);
    return status;
}

// Each request gets an extra reference so it outlives a completion running meanwhile; IoCancelIrp
// runs after RequestLock is released, since a completion run from within it would take that lock.
void CancelRequests(FilterRecord* filter) {
    std::vector<Request*> pending;
    {
        std::lock_guard<std::mutex> guard(filter->RequestLock);
        for (Request* request : filter->Requests) {
            ++request->References;
            pending.push_back(request);
        }
    }
    for (Request* request : pending) {
        IoCancelIrp(request->Irp);
        Release(request);
    }
}

// Deletes the filter's handle record even while a request holds it, reporting that case through
// Misuse.
void CloseUserHandleOf(FilterRecord* filter) {
    std::lock_guard<std::mutex> guard(g_HandleLock);
    UserHandleRecord* handle = filter->Handle;
    if (handle == nullptr) {
        return;
    }
    if (handle->References > 1) {
        Misuse("a filter is destroyed while a request runs on its handle");
    }
    OpenHandles().erase(handle);
    filter->Handle = nullptr;
    delete handle;
}

// Deletes every record without touching the filters or their Handle links.
void ResetHandles() {
    std::lock_guard<std::mutex> guard(g_HandleLock);
    for (UserHandleRecord* handle : OpenHandles()) {
        delete handle;
    }
    OpenHandles().clear();
}

}  // namespace detail

std::vector<std::u16string> InterfacePaths(const GUID& category) {
    return kernel::EnabledDeviceInterfaces(category);
}

PKSFILTERFACTORY FactoryOfPath(const std::u16string& path) {
    if (path.size() < 4) {
        return nullptr;
    }
    // The kernel's form of the link names the factory that registered it.
    std::u16string link = u"\\??\\" + path.substr(4);
    for (char16_t& c : link) {
        c = c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
    }
    for (ObjectRecord* record : LiveObjects()) {
        if (record->ObjectKind != Kind::FilterFactory) {
            continue;
        }
        auto* candidate = static_cast<FactoryRecord*>(record);
        const auto& links = candidate->InterfaceLinks;
        if (std::find(links.begin(), links.end(), link) != links.end()) {
            return &candidate->Factory;
        }
    }
    return nullptr;
}

NTSTATUS OpenPath(const std::u16string& path, UserHandle* handle) {
    *handle = nullptr;
    PDEVICE_OBJECT physical = nullptr;
    std::u16string reference;
    if (!kernel::FindEnabledDeviceInterface(path, &physical, &reference)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    PKSFILTERFACTORY factory = FactoryOfPath(path);
    PKSFILTER filter = nullptr;
    NTSTATUS status = factory != nullptr ? OpenFilter(factory, &filter) : STATUS_OBJECT_NAME_NOT_FOUND;
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Starts with one reference, the handle's own.
    auto* created = new UserHandleRecord{GetFilter(filter, "OpenPath")};
    std::lock_guard<std::mutex> guard(g_HandleLock);
    created->Filter->Handle = created;
    OpenHandles().insert(created);
    *handle = created;
    return STATUS_SUCCESS;
}

NTSTATUS DeviceIoControl(UserHandle handle, ULONG code, const void* input, ULONG inputLength, void* output,
                         ULONG outputLength, ULONG* returned, bool caller32Bit, bool waitForPending) {
    if (returned != nullptr) {
        *returned = 0;
    }
    // Keeps the record and filter alive across the request even if CloseHandle runs meanwhile.
    UserHandleRecord* held = Reference(handle);
    if (held == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    NTSTATUS status = SendIoControl(held->Filter, code, input, inputLength, output, outputLength, returned, UserMode,
                                    caller32Bit, waitForPending);
    ReleaseHandle(held);
    return status;
}

NTSTATUS CloseHandle(UserHandle handle) {
    FilterRecord* filter = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_HandleLock);
        // A second close of the same value gets STATUS_INVALID_HANDLE.
        if (OpenHandles().erase(handle) == 0) {
            return STATUS_INVALID_HANDLE;
        }
        filter = handle->Filter;
    }
    // The handle's cleanup: what it left pending is cancelled, so that the
    // close is not held up by it.
    CancelRequests(filter);
    // Drops the handle's own reference; if a DeviceIoControl still holds one, the filter goes when
    // that call releases it.
    ReleaseHandle(handle);
    return STATUS_SUCCESS;
}

std::vector<std::u16string> FactoryInterfacePaths(PKSFILTERFACTORY factory) {
    std::vector<std::u16string> paths;
    for (const std::u16string& link : GetFactory(factory, "FactoryInterfacePaths")->InterfaceLinks) {
        paths.push_back(u"\\\\?\\" + link.substr(4));
    }
    return paths;
}

PKSFILTER FilterOfHandle(UserHandle handle) {
    std::lock_guard<std::mutex> guard(g_HandleLock);
    return OpenHandles().count(handle) != 0 ? &handle->Filter->Filter : nullptr;
}

size_t OpenHandleCount() {
    std::lock_guard<std::mutex> guard(g_HandleLock);
    return OpenHandles().size();
}

}  // namespace ks
