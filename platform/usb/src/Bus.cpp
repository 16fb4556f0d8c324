/*
 * Simulates the hub and host controller under a client driver. A bus PDO takes URBs through
 * internal IOCTLs, answers some at once, and queues the rest as Request entries on m_Requests;
 * Process carries each out through the plugged Device at a frame boundary. m_Lock guards the
 * request list and the fault and inside-call settings, while m_Wire keeps every data stage apart
 * from other data stages and from Unplug; where both are held, m_Wire comes first. Selecting a
 * configuration copies the caller's configuration descriptor and opens pipe records under integer
 * handles, and a port reset replays that selection to the device. Ownership of a queued IRP goes
 * to whichever side clears its cancel routine, or to the cancel routine itself: that side unlinks,
 * completes and deletes the request.
 */
#include "usbsim/Bus.h"

#include <cstdio>
#include <cstring>

#include "usbioctl.h"

#include <kernel/Machine.h>

namespace usbsim {

// Formats bmRequestType and bRequest as two hex digits, wValue and wIndex as four, and wLength in
// decimal. The longest result, "FF FF FFFF FFFF 65535", is 21 characters, well inside the 40-byte
// buffer.
std::string Describe(const Setup& s) {
    char text[40];
    std::snprintf(text, sizeof text, "%02X %02X %04X %04X %u", s.bmRequestType, s.bRequest, s.wValue, s.wIndex,
                  s.wLength);
    return text;
}

namespace {

constexpr ULONGLONG kFrame = 10000;  // 100-ns units per 1 ms frame
constexpr ULONG kFirstFrame = 0x4000;

// The interface descriptor (number, alternate) of a configuration and its
// endpoint descriptors. The walk trusts nothing: it stops at a descriptor
// shorter than 2 bytes or one running past the end.
struct InterfaceView {
    const USB_INTERFACE_DESCRIPTOR* descriptor = nullptr;
    std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
};

// Collects up to bNumEndpoints endpoint descriptors that follow the matching interface descriptor,
// skipping class-specific ones; the next interface descriptor of any number or alternate ends the
// walk. It succeeds only when exactly bNumEndpoints were found. Example: searching IF(1,0) EP
// IF(1,1) EP EP IF(2,0) for (1,1) skips the first EP, takes the two after IF(1,1) and stops at
// IF(2,0).
bool FindInterface(const std::vector<UCHAR>& config, UCHAR number, UCHAR alternate, InterfaceView* out) {
    const size_t total = config.size();
    size_t at = 0;
    bool inside = false;
    while (at + 2 <= total) {
        const UCHAR length = config[at];
        const UCHAR type = config[at + 1];
        // A zero length would loop for ever and an overlong one would read past the vector, so
        // either ends the walk; a match found before that still counts.
        if (length < 2 || at + length > total)
            break;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (inside)
                break;
            // A short interface descriptor is stepped over instead of being read as the structure.
            if (length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
                auto d = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(&config[at]);
                if (d->bInterfaceNumber == number && d->bAlternateSetting == alternate) {
                    out->descriptor = d;
                    inside = true;
                }
            }
        } else if (inside && type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR) &&
                   out->endpoints.size() < out->descriptor->bNumEndpoints) {
            // Endpoints beyond bNumEndpoints, or shorter than 7 bytes, are not collected. A short
            // one leaves the count below bNumEndpoints, so the lookup fails.
            out->endpoints.push_back(reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(&config[at]));
        }
        at += length;
    }
    return inside && out->endpoints.size() == out->descriptor->bNumEndpoints;
}

// Minimum header length the stack accepts per URB function.
ULONG MinimumLength(USHORT function) {
    // For SELECT_CONFIGURATION only the part before the interface records is required, so an
    // unconfigure request with no records passes; an isoch URB likewise needs no packet array
    // here. Any function not listed must be as long as a vendor or class request.
    switch (function) {
        case URB_FUNCTION_SELECT_CONFIGURATION:
            return offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
        case URB_FUNCTION_SELECT_INTERFACE:
            return GET_SELECT_INTERFACE_REQUEST_SIZE(0);
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        case URB_FUNCTION_SYNC_RESET_PIPE:
        case URB_FUNCTION_SYNC_CLEAR_STALL:
            return sizeof(struct _URB_PIPE_REQUEST);
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            return sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER);
        case URB_FUNCTION_CONTROL_TRANSFER:
            return sizeof(struct _URB_CONTROL_TRANSFER);
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
            return sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            return sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
        case URB_FUNCTION_ISOCH_TRANSFER:
            return offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket);
        default:
            return sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    }
}

}  // namespace

// One queued transfer on m_Requests. The isoch and bulk flags choose the carry-out path in
// Process; with both false, it is a control transfer handled by Transact.
struct Bus::Request {
    LIST_ENTRY link;
    PIRP irp;
    PURB urb;
    kernel::EventId event;  // the frame in which the device carries it out; 0 once it gave no answer
    bool isoch = false;     // an isochronous transfer, carried out by CarryOutIsoch
    bool bulk = false;      // a bulk or interrupt transfer, carried out by CarryOutBulk
};

// Every major function defaults to DispatchOther; only internal IOCTLs and PnP get handlers. The
// PDO's extension holds just the Bus pointer that FromDevice reads back, and a failed
// IoCreateDevice bug-checks instead of leaving a half-built bus.
Bus::Bus(Speed speed) : m_Speed(speed) {
    m_Driver = kernel::CreateDriverObject(u"\\Driver\\usbhub");
    for (auto& dispatch : m_Driver->MajorFunction)
        dispatch = &Bus::DispatchOther;
    m_Driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &Bus::DispatchInternal;
    m_Driver->MajorFunction[IRP_MJ_PNP] = &Bus::DispatchPnp;
    NTSTATUS status = IoCreateDevice(m_Driver, sizeof(Bus*), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &m_Pdo);
    if (!NT_SUCCESS(status))
        KeBugCheckEx(kernel::kFaultMisuse, ULONG_PTR(status), 0, 0, 0);
    *static_cast<Bus**>(m_Pdo->DeviceExtension) = this;
    // The I/O manager treats the device object as not ready while this flag stays set.
    m_Pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    KeInitializeSpinLock(&m_Lock);
    KeInitializeSpinLock(&m_Wire);
    InitializeListHead(&m_Requests);
}

// Unplug runs first, so queued IRPs complete as device gone before the PDO they were sent to is
// deleted.
Bus::~Bus() {
    Unplug();
    IoDeleteDevice(m_Pdo);
}

// A direct buffer wins over an MDL. With neither, the result is null, which callers accept only
// for zero-length transfers.
PVOID Bus::TransferAddress(PVOID buffer, PMDL mdl) {
    if (buffer)
        return buffer;
    return mdl ? MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority) : nullptr;
}

Bus* Bus::FromDevice(PDEVICE_OBJECT device) {
    return *static_cast<Bus**>(device->DeviceExtension);
}

ULONG Bus::CurrentFrame() const {
    // Counts whole 1 ms frames of interrupt time, offset by kFirstFrame: interrupt time 35,000
    // gives kFirstFrame + 3. The count advances once per frame at either speed; microframes are
    // not counted.
    return kFirstFrame + ULONG(KeQueryInterruptTime() / kFrame);
}

size_t Bus::pending_requests() const {
    // A null kind counts every queued request, whatever its type.
    return Pending(nullptr);
}

// Configuration, alternates and pipes are reset before the bus reset, so a re-plugged device
// starts unconfigured. The device's BulkReady calls are routed to this bus from here on.
void Bus::Plug(Device& device) {
    m_Device = &device;
    device.SetBulkReadyHandler([this](uint8_t endpoint) { BulkReady(endpoint); });
    m_Configuration.clear();
    m_ConfigurationHandle = 0;
    m_Alternates.clear();
    m_Pipes.clear();
    device.BusReset(m_Speed);
    // Enumeration: the hub reads the device descriptor and names the port's
    // device object after it.
    uint8_t d[sizeof(USB_DEVICE_DESCRIPTOR)] = {};
    // GET_DESCRIPTOR for the device descriptor: bmRequestType 0x80 (standard, device, IN), wValue
    // 0x0100 (type 1 in the high byte, index 0) and wLength 18. Only a complete 18-byte answer
    // names the port; a stall or short reply leaves the hardware IDs unset.
    const Reply reply = device.Control({0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, sizeof d}, d);
    if (reply.handshake == Handshake::Ack && reply.length == sizeof d) {
        char16_t id[64];
        const auto text = [&](bool revision) {
            char narrow[64];
            // Bytes 8-9, 10-11 and 12-13 are idVendor, idProduct and bcdDevice, assembled
            // little-endian. The text is plain ASCII, so each char widens to char16_t unchanged;
            // the longest ID is 30 characters, well inside 64.
            std::snprintf(narrow, sizeof narrow,
                          revision ? "USB\\VID_%04X&PID_%04X&REV_%04X" : "USB\\VID_%04X&PID_%04X", d[8] | d[9] << 8,
                          d[10] | d[11] << 8, d[12] | d[13] << 8);
            size_t i = 0;
            for (; narrow[i]; ++i)
                id[i] = char16_t(narrow[i]);
            return std::u16string(id, i);
        };
        // The form with the revision is listed first as the more specific ID.
        kernel::SetHardwareIds(m_Pdo, {text(true), text(false)});
    }
}

void Bus::Unplug() {
    // Cleared first, so a device that calls BulkReady later no longer reaches this bus.
    if (m_Device)
        m_Device->SetBulkReadyHandler(nullptr);
    // Off the wire first: a data stage under way on another thread (a
    // submitter's, inside IoCallDriver) reads the device and its pipes.
    KIRQL irql;
    // m_Wire is taken before m_Lock, the same order CarryOutBulk uses when it takes m_Lock while
    // its caller holds m_Wire.
    KeAcquireSpinLock(&m_Wire, &irql);
    KeAcquireSpinLockAtDpcLevel(&m_Lock);
    m_Device = nullptr;
    // m_Configuration and m_Alternates are left as they are here; Plug clears them.
    m_ConfigurationHandle = 0;
    m_Pipes.clear();
    LIST_ENTRY gone;
    InitializeListHead(&gone);
    PLIST_ENTRY e = m_Requests.Flink;
    while (e != &m_Requests) {
        PLIST_ENTRY next = e->Flink;
        Request* r = CONTAINING_RECORD(e, Request, link);
        // A request whose cancel routine is already running belongs to it.
        if (IoSetCancelRoutine(r->irp, nullptr)) {
            RemoveEntryList(e);
            InsertTailList(&gone, e);
            // The frame callback captured r, which is deleted below, so its scheduled event is
            // withdrawn.
            if (r->event)
                kernel::CancelScheduled(r->event);
        }
        e = next;
    }
    KeReleaseSpinLockFromDpcLevel(&m_Lock);
    KeReleaseSpinLock(&m_Wire, irql);  // back to the caller's level
    // Completion comes after both locks are dropped, so completion routines that resubmit can take
    // m_Lock and m_Wire again. The batch runs at dispatch level.
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    while (!IsListEmpty(&gone)) {
        Request* r = CONTAINING_RECORD(RemoveHeadList(&gone), Request, link);
        Complete(r->irp, r->urb, STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
        delete r;
    }
    KeLowerIrql(irql);
}

// Completion as the host controller does it: at dispatch level, with the
// URB's status and the IRP's status set together.
void Bus::Complete(PIRP irp, PURB urb, NTSTATUS status, USBD_STATUS usbd_status) {
    // A null urb (port IOCTLs, or a URB too short for its header) gets no status. Information is
    // always zero, because byte counts travel in the URB.
    if (urb)
        urb->UrbHeader.Status = usbd_status;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(irql);
}

NTSTATUS Bus::DispatchOther(PDEVICE_OBJECT, PIRP irp) {
    // Completes without touching the status, so the value the sender preset is returned.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS Bus::DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    Bus* bus = FromDevice(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_QUERY_INTERFACE:
            irp->IoStatus.Status = bus->QueryInterface(irp);
            break;
        // These state changes need no work from the simulated bus and always succeed.
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_QUERY_CAPABILITIES:
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        default:
            break;  // not handled: the status stays as the sender preset it
    }
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS Bus::QueryInterface(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto& q = stack->Parameters.QueryInterface;
    // For any other interface type, or a bus told to refuse, the preset status is returned
    // untouched and the query is left for others to answer.
    if (m_RefuseBusInterface || !q.InterfaceType || *q.InterfaceType != USB_BUS_INTERFACE_USBDI_GUID)
        return irp->IoStatus.Status;
    // The caller's buffer must hold a version-1 structure. Success takes one reference on the
    // caller's behalf, which it drops through InterfaceDereference.
    if (!q.Interface || q.Size < sizeof(USB_BUS_INTERFACE_USBDI_V1) || q.Version < USB_BUSIF_USBDI_VERSION_1)
        return STATUS_INVALID_PARAMETER;
    auto* bus = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(q.Interface);
    bus->Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    bus->Version = USB_BUSIF_USBDI_VERSION_1;
    bus->BusContext = this;
    bus->InterfaceReference = &Bus::BusReference;
    bus->InterfaceDereference = &Bus::BusDereference;
    bus->GetUSBDIVersion = &Bus::BusGetVersion;
    bus->QueryBusTime = &Bus::BusQueryTime;
    bus->SubmitIsoOutUrb = &Bus::BusSubmitIsoOut;
    bus->QueryBusInformation = &Bus::BusQueryInformation;
    bus->IsDeviceHighSpeed = &Bus::BusIsHighSpeed;
    BusReference(this);
    return STATUS_SUCCESS;
}

void Bus::BusReference(PVOID context) {
    InterlockedIncrement(&static_cast<Bus*>(context)->m_InterfaceReferences);
}
void Bus::BusDereference(PVOID context) {
    InterlockedDecrement(&static_cast<Bus*>(context)->m_InterfaceReferences);
}

VOID Bus::BusGetVersion(PVOID, PUSBD_VERSION_INFORMATION info, PULONG capabilities) {
    // Fixed version values and no capabilities are reported; either pointer may be null.
    if (info)
        *info = {0x600, 0x200};
    if (capabilities)
        *capabilities = 0;
}

NTSTATUS Bus::BusQueryTime(PVOID context, PULONG frame) {
    if (!frame)
        return STATUS_INVALID_PARAMETER;
    *frame = static_cast<Bus*>(context)->CurrentFrame();
    return STATUS_SUCCESS;
}

NTSTATUS Bus::BusSubmitIsoOut(PVOID, PURB) {
    // Isochronous OUT through the bus interface is refused; isochronous transfers go through URB
    // submission instead.
    return STATUS_NOT_SUPPORTED;
}

NTSTATUS Bus::BusQueryInformation(PVOID, ULONG, PVOID, PULONG, PULONG) {
    return STATUS_NOT_SUPPORTED;
}

BOOLEAN Bus::BusIsHighSpeed(PVOID context) {
    return static_cast<Bus*>(context)->m_Speed == Speed::High;
}

NTSTATUS Bus::DispatchInternal(PDEVICE_OBJECT device, PIRP irp) {
    Bus* bus = FromDevice(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB:
            // SubmitUrb owns the IRP's completion and its return status.
            return bus->SubmitUrb(irp, static_cast<PURB>(stack->Parameters.Others.Argument1));
        case IOCTL_INTERNAL_USB_RESET_PORT:
        case IOCTL_INTERNAL_USB_CYCLE_PORT: {
            // Reset and cycle finish before the IRP completes. No URB is involved, so the USBD
            // status argument is ignored.
            NTSTATUS status =
                bus->ResetPort(stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_CYCLE_PORT);
            Complete(irp, nullptr, status, 0);
            return status;
        }
        case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
            auto* port = static_cast<PULONG>(stack->Parameters.Others.Argument1);
            if (port)
                *port = bus->m_Device ? USBD_PORT_ENABLED | USBD_PORT_CONNECTED : 0;
            NTSTATUS status = port ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
            Complete(irp, nullptr, status, 0);
            return status;
        }
        default:
            Complete(irp, nullptr, STATUS_INVALID_DEVICE_REQUEST, 0);
            return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// A port reset keeps the device's address and configuration: the stack
// restores the configuration and alternate settings afterwards. A cycle is
// a detach and re-attach; the configuration is gone and the device would be
// enumerated again.
NTSTATUS Bus::ResetPort(bool cycle) {
    if (!m_Device)
        return STATUS_NO_SUCH_DEVICE;
    m_Device->BusReset(m_Speed);
    // A cycle drops the selected configuration, so old pipe handles stop resolving and later
    // submissions on them fail with an invalid pipe handle.
    if (cycle) {
        ++m_PortCycles;
        m_ConfigurationHandle = 0;
        m_Configuration.clear();
        m_Alternates.clear();
        m_Pipes.clear();
        return STATUS_SUCCESS;
    }
    ++m_PortResets;
    // An unconfigured device has nothing to replay.
    if (!m_ConfigurationHandle)
        return STATUS_SUCCESS;
    const auto* config = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(m_Configuration.data());
    ULONG none = 0;
    // Replays SET_CONFIGURATION with the saved descriptor's bConfigurationValue, then
    // SET_INTERFACE for each interface on a non-zero alternate, since alternate 0 is what
    // SET_CONFIGURATION leaves. After the first failure no further requests are sent. Pipe handles
    // are kept, so open pipes go on working.
    USBD_STATUS u = Control({0x00, USB_REQUEST_SET_CONFIGURATION, config->bConfigurationValue, 0, 0}, nullptr, &none);
    for (const auto& [number, alternate] : m_Alternates)
        if (USBD_SUCCESS(u) && alternate)
            u = Control({0x01, USB_REQUEST_SET_INTERFACE, alternate, number, 0}, nullptr, &none);
    return USBD_SUCCESS(u) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS Bus::SubmitUrb(PIRP irp, PURB urb) {
    if (!urb || urb->UrbHeader.Length < MinimumLength(urb->UrbHeader.Function)) {
        // A URB too short for its function fails; its status is written only when at least the
        // header is present to hold it.
        Complete(irp, urb && urb->UrbHeader.Length >= sizeof(struct _URB_HEADER) ? urb : nullptr,
                 STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    if (!m_Device) {
        Complete(irp, urb, STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
        return STATUS_NO_SUCH_DEVICE;
    }
    NTSTATUS status;
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            // Answered immediately, without queueing.
            urb->UrbGetCurrentFrameNumber.FrameNumber = CurrentFrame();
            Complete(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
            return STATUS_SUCCESS;
        case URB_FUNCTION_ABORT_PIPE:
            status = Pipe(urb->UrbPipeRequest.PipeHandle) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
            // Queued transfers on the pipe complete as cancelled inside AbortPipe, before the
            // abort URB itself completes.
            if (NT_SUCCESS(status))
                AbortPipe(urb->UrbPipeRequest.PipeHandle);
            Complete(irp, urb, status, NT_SUCCESS(status) ? USBD_STATUS_SUCCESS : USBD_STATUS_INVALID_PIPE_HANDLE);
            return status;
        case URB_FUNCTION_ISOCH_TRANSFER:
            return SubmitIsoch(irp, urb);
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            return SubmitBulk(irp, urb);
        default:
            break;
    }
    // With no control latency, the request runs inside the call; if the device NAKs, it is queued
    // with no frame scheduled and stays pending until cancelled or unplugged. Otherwise Queue
    // schedules it m_ControlLatency frame boundaries ahead.
    if (m_ControlLatency == 0) {
        if (!Transact(urb, &status))
            return Queue(irp, urb);
        Complete(irp, urb, status, urb->UrbHeader.Status);
        return status;
    }
    return Queue(irp, urb);
}

// Lets `skip` isochronous submissions go to the queue, then carries out the next one inside the
// submitter's call (see InsideCall).
void Bus::CompleteIsochInsideCall(uint32_t skip) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_IsochInsideCall = int64_t(skip);
    KeReleaseSpinLock(&m_Lock, irql);
}

// The next `count` submissions that InsideCall sees for this endpoint are carried out inside the
// call. A new count replaces the old one.
void Bus::CompleteInsideCall(uint8_t endpoint, uint32_t count) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_InsideCallCounts[endpoint] = count;
    KeReleaseSpinLock(&m_Lock, irql);
}

// The chooser is asked only when neither the isoch skip count nor the endpoint's count has
// decided. It runs with m_Lock held at dispatch level, so it must not call bus methods that take
// m_Lock, because a spin lock cannot be taken twice.
void Bus::CompleteInsideCallWhen(std::function<bool(uint8_t endpoint)> choose) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_ChooseInsideCall.swap(choose);  // the old one is destroyed outside the lock
    KeReleaseSpinLock(&m_Lock, irql);
}

void Bus::SetInsideCallReturnHook(std::function<void()> hook) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    // Swapped like the chooser, so the previous hook is destroyed after the lock is released.
    m_InsideCallReturn.swap(hook);
    KeReleaseSpinLock(&m_Lock, irql);
}

bool Bus::InsideCall(uint8_t endpoint, bool isoch) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    bool inside = false;
    // Decided in order: the isoch skip count, then the endpoint's count, then the chooser. After
    // CompleteIsochInsideCall(2), the first two isoch submissions take the count from 2 to 1 to 0
    // and are queued. The third finds 0, runs inside the call and sets -1, which disarms the
    // count. An isoch submission picked this way does not use up the endpoint's count.
    if (isoch && m_IsochInsideCall == 0) {
        inside = true;
        m_IsochInsideCall = -1;
    } else if (isoch && m_IsochInsideCall > 0) {
        --m_IsochInsideCall;
    }
    auto count = m_InsideCallCounts.find(endpoint);
    if (!inside && count != m_InsideCallCounts.end() && count->second) {
        --count->second;
        inside = true;
    }
    if (!inside && m_ChooseInsideCall)
        inside = m_ChooseInsideCall(endpoint);
    KeReleaseSpinLock(&m_Lock, irql);
    return inside;
}

// As the USB stack does with every transfer it accepts, the IRP is marked
// pending; here it is completed before the call returns.
NTSTATUS Bus::CarryOutInsideCall(PIRP irp, PURB urb, Kind kind) {
    IoMarkIrpPending(irp);
    NTSTATUS status = STATUS_CANCELLED;
    bool answered = true;
    KIRQL irql;
    // m_Wire keeps this data stage apart from frame DPCs and Unplug, so the device and the pipes
    // stay in place until it ends.
    KeAcquireSpinLock(&m_Wire, &irql);
    // An IRP already cancelled gets no data stage and completes with STATUS_CANCELLED.
    if (ReadUCharAcquire(&irp->Cancel))
        urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    else if (kind == Kind::Isoch)
        status = CarryOutIsoch(urb);
    else
        answered = CarryOutBulk(urb, &status);
    KeReleaseSpinLock(&m_Wire, irql);
    if (!answered)
        return Queue(irp, urb, kind);  // NAKed: waits for the device like any other
    Complete(irp, urb, status, urb->UrbHeader.Status);
    std::function<void()> hook;
    KeAcquireSpinLock(&m_Lock, &irql);
    // The hook is copied under the lock and called outside it, so it may submit again or change
    // bus settings.
    hook = m_InsideCallReturn;
    KeReleaseSpinLock(&m_Lock, irql);
    if (hook)
        hook();
    // STATUS_PENDING matches the pending mark, even though the IRP has already completed.
    return STATUS_PENDING;
}

NTSTATUS Bus::Queue(PIRP irp, PURB urb, Kind kind, LONGLONG due) {
    auto* r = new Request{};
    r->irp = irp;
    r->urb = urb;
    r->isoch = kind == Kind::Isoch;
    r->bulk = kind == Kind::Bulk;
    // The IRP is marked before anything else, so returning STATUS_PENDING holds on every path
    // below.
    IoMarkIrpPending(irp);
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    // The cancel routine is set under m_Lock, so a cancel arriving now blocks in CancelRoutine on
    // m_Lock until the request is listed. A cancel that came before the routine was set never
    // calls it, and the Cancel check catches that case. If clearing fails, CancelRoutine is
    // already running and will find the request.
    IoSetCancelRoutine(irp, &Bus::CancelRoutine);
    if (ReadUCharAcquire(&irp->Cancel) && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&m_Lock, irql);
        delete r;
        Complete(irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        return STATUS_PENDING;
    }
    InsertTailList(&m_Requests, &r->link);
    if (r->isoch) {
        // Isochronous requests run at the due time the caller computed.
        r->event = kernel::ScheduleAt(due, [this, r] { Process(r); });
    } else if (r->bulk) {
        // Bulk requests run at the next 1 ms boundary: Now 25,000 gives (2 + 1) × 10,000 = 30,000.
        const LONGLONG at = LONGLONG((ULONGLONG(kernel::Now()) / kFrame + 1) * kFrame);
        r->event = kernel::ScheduleAt(at, [this, r] { Process(r); });
    } else if (m_ControlLatency) {
        // Control requests run m_ControlLatency boundaries ahead: latency 2 at Now 25,000 gives
        // 40,000. With no latency nothing is scheduled, and the request waits the way a NAKed
        // control transfer does.
        const LONGLONG at = LONGLONG((ULONGLONG(kernel::Now()) / kFrame + m_ControlLatency) * kFrame);
        r->event = kernel::ScheduleAt(at, [this, r] { Process(r); });
    }
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_PENDING;
}

ULONG Bus::LastQueuedIsochFrame(USBD_PIPE_HANDLE pipe, bool* any) const {
    // Each isoch request on the pipe ends at its start frame plus its packets in whole frames,
    // minus one: at high speed, 16 packets from frame 100 end at 101. LONG(end - last) picks the
    // later end across wrap-around. No lock is taken here, and with nothing queued the result is 0
    // and *any stays false.
    ULONG last = 0;
    *any = false;
    const ULONG per_frame = m_Speed == Speed::High ? 8 : 1;
    for (PLIST_ENTRY e = m_Requests.Flink; e != &m_Requests; e = e->Flink) {
        const Request* r = CONTAINING_RECORD(e, Request, link);
        if (!r->isoch || r->urb->UrbIsochronousTransfer.PipeHandle != pipe)
            continue;
        const auto& t = r->urb->UrbIsochronousTransfer;
        const ULONG end = t.StartFrame + t.NumberOfPackets / per_frame - 1;
        if (!*any || LONG(end - last) > 0)
            last = end;
        *any = true;
    }
    return last;
}

size_t Bus::Pending(bool Request::*kind) const {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    // A null member pointer counts every request; otherwise only those whose flag is set are
    // counted.
    size_t n = 0;
    for (PLIST_ENTRY e = m_Requests.Flink; e != &m_Requests; e = e->Flink)
        if (!kind || CONTAINING_RECORD(e, Request, link)->*kind)
            ++n;
    KeReleaseSpinLock(&m_Lock, irql);
    return n;
}

size_t Bus::pending_isoch() const {
    return Pending(&Request::isoch);
}

size_t Bus::pending_bulk() const {
    return Pending(&Request::bulk);
}

// The device has something for the endpoint's waiting transfers: each is
// carried out again in the next frame, oldest first.
void Bus::BulkReady(uint8_t endpoint) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    const LONGLONG at = LONGLONG((ULONGLONG(kernel::Now()) / kFrame + 1) * kFrame);
    bool waiting = false;
    for (PLIST_ENTRY e = m_Requests.Flink; e != &m_Requests; e = e->Flink) {
        Request* r = CONTAINING_RECORD(e, Request, link);
        // A set event means the request is already due in a frame. Only NAKed requests, whose
        // event Process cleared, are rescheduled.
        if (!r->bulk || r->event)
            continue;
        const PipeRecord* pipe = Pipe(r->urb->UrbBulkOrInterruptTransfer.PipeHandle);
        if (pipe && pipe->address == endpoint) {
            r->event = kernel::ScheduleAt(at, [this, r] { Process(r); });
            waiting = true;
        }
    }
    // A transfer being carried out right now (on another thread) may be
    // NAKed after this: it is asked again once more.
    if (!waiting)
        m_ReadyEndpoints.insert(endpoint);
    KeReleaseSpinLock(&m_Lock, irql);
}

// With the lock held, for a bulk transfer the device just NAKed.
void Bus::RetryIfReady(Request* r) {
    const PipeRecord* pipe = Pipe(r->urb->UrbBulkOrInterruptTransfer.PipeHandle);
    // Erasing the mark makes one retry per BulkReady. With no mark, the request keeps waiting with
    // no event.
    if (!pipe || !m_ReadyEndpoints.erase(pipe->address))
        return;
    const LONGLONG at = LONGLONG((ULONGLONG(kernel::Now()) / kFrame + 1) * kFrame);
    r->event = kernel::ScheduleAt(at, [this, r] { Process(r); });
}

// Every transfer queued on the pipe completes as cancelled before the abort
// itself completes, as the host controller's abort does.
void Bus::AbortPipe(USBD_PIPE_HANDLE pipe) {
    LIST_ENTRY aborted;
    InitializeListHead(&aborted);
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    // Only isochronous and bulk or interrupt transfers match; control requests are never aborted
    // here. A request whose cancel routine is already running is left to that routine.
    PLIST_ENTRY e = m_Requests.Flink;
    while (e != &m_Requests) {
        PLIST_ENTRY next = e->Flink;
        Request* r = CONTAINING_RECORD(e, Request, link);
        const USHORT function = r->urb->UrbHeader.Function;
        const bool onPipe =
            (function == URB_FUNCTION_ISOCH_TRANSFER || function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) &&
            r->urb->UrbBulkOrInterruptTransfer.PipeHandle == pipe;
        if (onPipe && IoSetCancelRoutine(r->irp, nullptr)) {
            RemoveEntryList(e);
            InsertTailList(&aborted, e);
            // The frame callback captured r, which is deleted below, so its event is withdrawn.
            if (r->event)
                kernel::CancelScheduled(r->event);
        }
        e = next;
    }
    KeReleaseSpinLock(&m_Lock, irql);
    // Completion happens after the lock is dropped, in the order the requests were queued.
    while (!IsListEmpty(&aborted)) {
        Request* r = CONTAINING_RECORD(RemoveHeadList(&aborted), Request, link);
        Complete(r->irp, r->urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        delete r;
    }
}

bool Bus::Listed(const Request* request) const {
    // Linear search by address; Process calls it with m_Lock held.
    for (PLIST_ENTRY e = m_Requests.Flink; e != &m_Requests; e = e->Flink)
        if (CONTAINING_RECORD(e, Request, link) == request)
            return true;
    return false;
}

// The frame of a queued control transfer, at dispatch level. A request that
// is no longer listed was cancelled or flushed meanwhile.
void Bus::Process(Request* r) {
    KeAcquireSpinLockAtDpcLevel(&m_Lock);
    // A null result from IoSetCancelRoutine means CancelRoutine owns the IRP, so the request is
    // left listed for it to find.
    if (!Listed(r) || !IoSetCancelRoutine(r->irp, nullptr)) {
        KeReleaseSpinLockFromDpcLevel(&m_Lock);
        return;
    }
    RemoveEntryList(&r->link);
    // Zero marks the request as unscheduled. BulkReady reschedules only such requests, and
    // cancellation then has no event to withdraw.
    r->event = 0;
    // m_Lock is dropped before the data stage, so BulkReady and new submissions are not blocked
    // while the device works.
    KeReleaseSpinLockFromDpcLevel(&m_Lock);
    NTSTATUS status;
    bool answered = true;
    KeAcquireSpinLockAtDpcLevel(&m_Wire);
    if (r->isoch)
        status = CarryOutIsoch(r->urb);
    else
        answered = r->bulk ? CarryOutBulk(r->urb, &status) : Transact(r->urb, &status);
    KeReleaseSpinLockFromDpcLevel(&m_Wire);
    if (answered) {
        Complete(r->irp, r->urb, status, r->urb->UrbHeader.Status);
        delete r;
        return;
    }
    // No answer: the host keeps retrying until the request is cancelled (a
    // bulk endpoint: until the device reports it ready).
    KeAcquireSpinLockAtDpcLevel(&m_Lock);
    // Re-armed under m_Lock with the same check as Queue, because a cancel arriving while the
    // routine was cleared would never have called it.
    IoSetCancelRoutine(r->irp, &Bus::CancelRoutine);
    if (ReadUCharAcquire(&r->irp->Cancel) && IoSetCancelRoutine(r->irp, nullptr)) {
        KeReleaseSpinLockFromDpcLevel(&m_Lock);
        Complete(r->irp, r->urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        delete r;
        return;
    }
    InsertTailList(&m_Requests, &r->link);
    // A BulkReady during the data stage found nothing waiting and left a mark; it is consumed
    // here.
    if (r->bulk)
        RetryIfReady(r);
    KeReleaseSpinLockFromDpcLevel(&m_Lock);
}

void Bus::CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
    // The global cancel lock is dropped at once, and m_Lock protects the search instead.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Bus* bus = FromDevice(device);
    Request* found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&bus->m_Lock, &irql);
    for (PLIST_ENTRY e = bus->m_Requests.Flink; e != &bus->m_Requests; e = e->Flink) {
        Request* r = CONTAINING_RECORD(e, Request, link);
        // With m_IgnoreIsochCancels set, the routine is put back and the request stays for its
        // frame, where Process clears the routine and carries the request out.
        if (r->irp == irp && r->isoch && bus->m_IgnoreIsochCancels) {
            IoSetCancelRoutine(irp, &Bus::CancelRoutine);  // left for its frame
            break;
        }
        if (r->irp == irp) {
            RemoveEntryList(e);
            if (r->event)
                kernel::CancelScheduled(r->event);
            found = r;
            break;
        }
    }
    KeReleaseSpinLock(&bus->m_Lock, irql);
    // An IRP not on the list needs nothing from this routine.
    if (!found)
        return;
    Complete(irp, found->urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
    delete found;
}

const Bus::PipeRecord* Bus::Pipe(USBD_PIPE_HANDLE handle) const {
    // Pipe handles are integers from m_NextHandle stored as pointers. A handle from an earlier
    // configuration or interface selection no longer resolves.
    auto it = m_Pipes.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_Pipes.end() ? nullptr : &it->second;
}

USBD_STATUS Bus::Control(const Setup& setup, PVOID buffer, ULONG* length) {
    if (!m_Device)
        return USBD_STATUS_DEVICE_GONE;
    // The device sees a private stage buffer of exactly wLength bytes, zero-filled for IN, so it
    // cannot write past the announced length. Callers check that buffer is non-null whenever
    // wLength is non-zero.
    std::vector<uint8_t> stage(setup.wLength);
    if (!setup.In() && setup.wLength)
        std::memcpy(stage.data(), buffer, setup.wLength);
    Reply reply = m_Device->Control(setup, stage.data());
    switch (reply.handshake) {
        case Handshake::Ack:
            // At most wLength bytes come back: wLength 18 with Ack(64) copies 18. An OUT transfer
            // reports the full wLength whatever count the device gave.
            if (setup.In()) {
                *length = reply.length < setup.wLength ? reply.length : setup.wLength;
                if (*length)
                    std::memcpy(buffer, stage.data(), *length);
            } else {
                *length = setup.wLength;
            }
            return USBD_STATUS_SUCCESS;
        case Handshake::Stall:
            *length = 0;
            return USBD_STATUS_STALL_PID;
        case Handshake::TransactionError:
            *length = 0;
            return USBD_STATUS_XACT_ERROR;
        case Handshake::NoResponse:
        default:
            *length = 0;
            // USBD_STATUS_PENDING is the callers' sign that the device NAKed and the request must
            // keep waiting.
            return USBD_STATUS_PENDING;
    }
}

bool Bus::Transact(PURB urb, NTSTATUS* status) {
    // Returns false only for a NAK, leaving the URB unchanged. Otherwise it stores the USBD status
    // in the URB and maps it to *status.
    USBD_STATUS u;
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE: {
            auto& d = urb->UrbControlDescriptorRequest;
            PVOID buffer = TransferAddress(d.TransferBuffer, d.TransferBufferMDL);
            // wLength has 16 bits, so a longer buffer is refused instead of truncated.
            if (d.TransferBufferLength > 0xFFFF || (!buffer && d.TransferBufferLength)) {
                u = USBD_STATUS_INVALID_PARAMETER;
                break;
            }
            const UCHAR recipient = urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ? 0 : 1;
            // wValue carries the descriptor type in the high byte and the index in the low byte:
            // string descriptor 2 gives 0x0302. wIndex carries the language ID.
            Setup setup{UCHAR(0x80 | recipient), USB_REQUEST_GET_DESCRIPTOR, USHORT(d.DescriptorType << 8 | d.Index),
                        d.LanguageId, USHORT(d.TransferBufferLength)};
            ULONG n = 0;
            u = Control(setup, buffer, &n);
            if (u == USBD_STATUS_PENDING)
                return false;
            d.TransferBufferLength = n;
            break;
        }
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER:
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER: {
            auto& c = urb->UrbControlVendorClassRequest;
            PVOID buffer = TransferAddress(c.TransferBuffer, c.TransferBufferMDL);
            if (c.TransferBufferLength > 0xFFFF || (!buffer && c.TransferBufferLength)) {
                u = USBD_STATUS_INVALID_PARAMETER;
                break;
            }
            const USHORT f = urb->UrbHeader.Function;
            const bool vendor = f >= URB_FUNCTION_VENDOR_DEVICE && f <= URB_FUNCTION_VENDOR_ENDPOINT
                                    ? true
                                    : f == URB_FUNCTION_VENDOR_OTHER;
            // The recipient is 3 (other) unless the function names a device, interface or
            // endpoint.
            UCHAR recipient = 3;
            if (f == URB_FUNCTION_CLASS_DEVICE || f == URB_FUNCTION_VENDOR_DEVICE)
                recipient = 0;
            if (f == URB_FUNCTION_CLASS_INTERFACE || f == URB_FUNCTION_VENDOR_INTERFACE)
                recipient = 1;
            if (f == URB_FUNCTION_CLASS_ENDPOINT || f == URB_FUNCTION_VENDOR_ENDPOINT)
                recipient = 2;
            const bool in = (c.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            // Direction, type (0x40 vendor, 0x20 class), recipient and the caller's reserved bits
            // 2-4 form bmRequestType. A class request to an interface, OUT, gives 0x21; a vendor
            // request to the device, IN, gives 0xC0.
            Setup setup{
                UCHAR((in ? 0x80 : 0) | (vendor ? 0x40 : 0x20) | recipient | (c.RequestTypeReservedBits & 0x1C)),
                c.Request, c.Value, c.Index, USHORT(c.TransferBufferLength)};
            ULONG n = 0;
            u = Control(setup, buffer, &n);
            if (u == USBD_STATUS_PENDING)
                return false;
            c.TransferBufferLength = n;
            break;
        }
        case URB_FUNCTION_CONTROL_TRANSFER: {
            auto& c = urb->UrbControlTransfer;
            PVOID buffer = TransferAddress(c.TransferBuffer, c.TransferBufferMDL);
            Setup setup;
            // The setup packet is taken as raw bytes, with the 16-bit fields assembled
            // little-endian.
            std::memcpy(&setup.bmRequestType, &c.SetupPacket[0], 1);
            std::memcpy(&setup.bRequest, &c.SetupPacket[1], 1);
            setup.wValue = USHORT(c.SetupPacket[2] | c.SetupPacket[3] << 8);
            setup.wIndex = USHORT(c.SetupPacket[4] | c.SetupPacket[5] << 8);
            setup.wLength = USHORT(c.SetupPacket[6] | c.SetupPacket[7] << 8);
            // The buffer must hold the whole data stage that wLength names.
            if (c.TransferBufferLength < setup.wLength || (!buffer && setup.wLength)) {
                u = USBD_STATUS_INVALID_PARAMETER;
                break;
            }
            ULONG n = 0;
            u = Control(setup, buffer, &n);
            if (u == USBD_STATUS_PENDING)
                return false;
            c.TransferBufferLength = n;
            break;
        }
        case URB_FUNCTION_SELECT_CONFIGURATION:
            u = SelectConfiguration(urb);
            if (u == USBD_STATUS_PENDING)
                return false;
            break;
        case URB_FUNCTION_SELECT_INTERFACE:
            u = SelectInterface(urb);
            if (u == USBD_STATUS_PENDING)
                return false;
            break;
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        case URB_FUNCTION_SYNC_CLEAR_STALL:
        case URB_FUNCTION_SYNC_RESET_PIPE:
            u = ClearHalt(urb);
            if (u == USBD_STATUS_PENDING)
                return false;
            break;
        default:
            u = USBD_STATUS_INVALID_URB_FUNCTION;
            break;
    }
    urb->UrbHeader.Status = u;
    // Parameter, pipe, descriptor and interface errors become STATUS_INVALID_PARAMETER. Device
    // errors such as a stall or transaction error become STATUS_UNSUCCESSFUL.
    if (USBD_SUCCESS(u))
        *status = STATUS_SUCCESS;
    else if (u == USBD_STATUS_DEVICE_GONE)
        *status = STATUS_NO_SUCH_DEVICE;
    else if (u == USBD_STATUS_INVALID_PARAMETER || u == USBD_STATUS_INVALID_PIPE_HANDLE ||
             u == USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR || u == USBD_STATUS_INTERFACE_NOT_FOUND)
        *status = STATUS_INVALID_PARAMETER;
    else if (u == USBD_STATUS_BUFFER_TOO_SMALL)
        *status = STATUS_BUFFER_TOO_SMALL;
    else if (u == USBD_STATUS_INVALID_URB_FUNCTION)
        *status = STATUS_INVALID_DEVICE_REQUEST;
    else
        *status = STATUS_UNSUCCESSFUL;
    return true;
}

USBD_STATUS Bus::ClearHalt(PURB urb) {
    // All three pipe-reset functions send CLEAR_FEATURE(ENDPOINT_HALT) to the pipe's endpoint,
    // with bmRequestType 0x02: standard, host to device, endpoint recipient.
    const PipeRecord* pipe = Pipe(urb->UrbPipeRequest.PipeHandle);
    if (!pipe)
        return USBD_STATUS_INVALID_PIPE_HANDLE;
    ULONG none = 0;
    return Control({0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, pipe->address, 0}, nullptr, &none);
}

// Fills one interface record from the stack's copy of the configuration,
// opening a pipe per endpoint. `room` is the record's space inside the URB.
USBD_STATUS Bus::FillInterface(PUSBD_INTERFACE_INFORMATION info, ULONG room) {
    // The record must fit in its room inside the URB and hold at least the fixed part.
    if (room < GET_USBD_INTERFACE_SIZE(0) || info->Length < GET_USBD_INTERFACE_SIZE(0) || info->Length > room)
        return USBD_STATUS_INVALID_PARAMETER;
    InterfaceView view;
    if (!FindInterface(m_Configuration, info->InterfaceNumber, info->AlternateSetting, &view))
        return USBD_STATUS_INTERFACE_NOT_FOUND;
    const ULONG endpoints = view.descriptor->bNumEndpoints;
    // Length must also cover one USBD_PIPE_INFORMATION per endpoint.
    if (info->Length < GET_USBD_INTERFACE_SIZE(endpoints))
        return USBD_STATUS_BUFFER_TOO_SMALL;
    // Pipes opened earlier for this interface number are closed, so their handles stop resolving.
    for (auto it = m_Pipes.begin(); it != m_Pipes.end();)
        it = it->second.interface_number == info->InterfaceNumber ? m_Pipes.erase(it) : std::next(it);
    info->Class = view.descriptor->bInterfaceClass;
    info->SubClass = view.descriptor->bInterfaceSubClass;
    info->Protocol = view.descriptor->bInterfaceProtocol;
    // Interface and pipe handles come from the same increasing counter.
    info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(m_NextHandle++);
    info->NumberOfPipes = endpoints;
    for (ULONG i = 0; i < endpoints; ++i) {
        const USB_ENDPOINT_DESCRIPTOR* e = view.endpoints[i];
        PipeRecord record{info->InterfaceNumber, e->bEndpointAddress, USBD_PIPE_TYPE(e->bmAttributes & 3),
                          USHORT(e->wMaxPacketSize & 0x7FF), e->bInterval};
        // wMaxPacketSize keeps its low 11 bits. A high-speed isochronous endpoint multiplies that
        // by 1 + bits 11-12: 0x1400 gives 1024 × 3 = 3072.
        if (m_Speed == Speed::High && record.type == UsbdPipeTypeIsochronous)
            record.max_packet = USHORT(record.max_packet * (1 + ((e->wMaxPacketSize >> 11) & 3)));
        const uintptr_t handle = m_NextHandle++;
        m_Pipes[handle] = record;
        USBD_PIPE_INFORMATION& p = info->Pipes[i];
        p.MaximumPacketSize = record.max_packet;
        p.EndpointAddress = record.address;
        p.Interval = record.interval;
        p.PipeType = record.type;
        p.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(handle);
        // A MaximumTransferSize set by the caller is kept; zero takes the default.
        if (p.MaximumTransferSize == 0)
            p.MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    // Recorded so that ResetPort can replay it.
    m_Alternates[info->InterfaceNumber] = info->AlternateSetting;
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS Bus::SelectConfiguration(PURB urb) {
    auto& s = urb->UrbSelectConfiguration;
    ULONG none = 0;
    // A null descriptor unconfigures the device with SET_CONFIGURATION 0. The stored
    // configuration, alternates and pipes are then dropped whatever the outcome, except after a
    // NAK.
    if (!s.ConfigurationDescriptor) {
        USBD_STATUS u = Control({0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0, 0}, nullptr, &none);
        if (u == USBD_STATUS_PENDING)
            return u;
        m_ConfigurationHandle = 0;
        m_Configuration.clear();
        m_Alternates.clear();
        m_Pipes.clear();
        return u;
    }
    const USB_CONFIGURATION_DESCRIPTOR* config = s.ConfigurationDescriptor;
    // The header must be a well-formed configuration descriptor with at least one interface. Its
    // wTotalLength sets how many bytes are copied below.
    if (config->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        config->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        config->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) || config->bNumInterfaces == 0)
        return USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR;
    USBD_STATUS u = Control({0x00, USB_REQUEST_SET_CONFIGURATION, config->bConfigurationValue, 0, 0}, nullptr, &none);
    if (u == USBD_STATUS_PENDING || !USBD_SUCCESS(u))
        return u == USBD_STATUS_PENDING ? u : USBD_STATUS_SET_CONFIG_FAILED;
    const auto* bytes = reinterpret_cast<const UCHAR*>(config);
    // This copy is what FindInterface searches, both here and in later interface selections.
    m_Configuration.assign(bytes, bytes + config->wTotalLength);
    m_Alternates.clear();
    m_Pipes.clear();
    m_ConfigurationHandle = m_NextHandle++;
    // One interface record per interface, each as long as its own Length.
    auto* at = reinterpret_cast<PUCHAR>(&s.Interface);
    // The interface records end where the URB's own length says it ends.
    auto* end = reinterpret_cast<PUCHAR>(urb) + urb->UrbHeader.Length;
    for (UCHAR i = 0; i < config->bNumInterfaces; ++i) {
        if (at >= end)
            return USBD_STATUS_INVALID_PARAMETER;
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        const ULONG room = ULONG(end - at);
        if (room < GET_USBD_INTERFACE_SIZE(0))
            return USBD_STATUS_INVALID_PARAMETER;
        u = FillInterface(info, room);
        if (!USBD_SUCCESS(u)) {
            // A failed record leaves the bus with no configuration handle and no pipes, so
            // SelectInterface fails until another configuration is selected.
            m_ConfigurationHandle = 0;
            m_Pipes.clear();
            return u;
        }
        // Only a non-zero alternate needs its own SET_INTERFACE, because SET_CONFIGURATION already
        // left each interface on alternate 0.
        if (info->AlternateSetting) {
            u = Control({0x01, USB_REQUEST_SET_INTERFACE, info->AlternateSetting, info->InterfaceNumber, 0}, nullptr,
                        &none);
            if (!USBD_SUCCESS(u))
                return u == USBD_STATUS_PENDING ? USBD_STATUS_TIMEOUT : u;
        }
        at += info->Length;
    }
    s.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(m_ConfigurationHandle);
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS Bus::SelectInterface(PURB urb) {
    auto& s = urb->UrbSelectInterface;
    // The handle must be the one the last successful SelectConfiguration returned. After a cycle
    // or an unconfigure it is zero, and every request fails.
    if (!m_ConfigurationHandle || reinterpret_cast<uintptr_t>(s.ConfigurationHandle) != m_ConfigurationHandle)
        return USBD_STATUS_INVALID_PARAMETER;
    InterfaceView view;
    if (!FindInterface(m_Configuration, s.Interface.InterfaceNumber, s.Interface.AlternateSetting, &view))
        return USBD_STATUS_INTERFACE_NOT_FOUND;
    ULONG none = 0;
    // SET_INTERFACE goes to the device before any pipe changes, so a stall or NAK leaves the old
    // pipes open.
    USBD_STATUS u =
        Control({0x01, USB_REQUEST_SET_INTERFACE, s.Interface.AlternateSetting, s.Interface.InterfaceNumber, 0},
                nullptr, &none);
    if (!USBD_SUCCESS(u) || u == USBD_STATUS_PENDING)
        return u;
    // The room runs from the interface record to the end of the URB.
    const ULONG room = urb->UrbHeader.Length - ULONG(offsetof(struct _URB_SELECT_INTERFACE, Interface));
    return FillInterface(&s.Interface, room);
}

}  // namespace usbsim
