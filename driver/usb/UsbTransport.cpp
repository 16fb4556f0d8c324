/*
 * Handles the device side of a USB audio and MIDI device on the lower driver stack. Initialize
 * runs in a fixed order: it queries the bus interface (which sets the speed-dependent packet
 * values), reads and caches the descriptors, selects a configuration, and then selects the
 * alternate settings for the streams. Each SelectInterface rebuilds every PipeContext from the
 * held interface copies; audio pipes get transfer buffers sized from the speed values. Requests go
 * out as URBs in IRPs that are waited for synchronously under the remove lock. m_Mutex serializes
 * control traffic, and at high speed CallDriverPaced waits for the event that
 * SignalMasterCompletion sets. Teardown undoes the setup.
 */
#include "usb/UsbTransport.h"

#include <initializer_list>

#include "core/LockGuards.h"
#include "core/PoolTags.h"

namespace {

// GetDescriptor tries a read up to this many times before it gives up with
// STATUS_DEVICE_DATA_ERROR.
constexpr ULONG kDescriptorAttempts = 11;
constexpr USHORT kEnglish = 0x0409;
constexpr LONGLONG kSyncTimeout = -25000000;                                        // 2.5 s, relative
constexpr LONGLONG kPacingTimeout = -150000;                                        // 15 ms, relative
constexpr ULONG kControlUrbBytes = sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);  // 136
// SelectConfiguration searches interface numbers 0 through 256 and fails if it has not found them
// all by then.
constexpr ULONG kHighestInterfaceNumber = 256;

// Any class, subclass or protocol.
constexpr LONG kAny = -1;
// Interface commands: request 0 without data, to interface 4 unless the
// caller names another; with `cycle` the port is cycled three times after.
constexpr UCHAR kCommandRequest = 0;
constexpr USHORT kDefaultCommandIndex = 4;
constexpr ULONG kCommandPortCycles = 3;
// bmAttributes of an explicit feedback endpoint: isochronous, usage "feedback".
constexpr UCHAR kFeedbackAttributes = 0x10 | USB_ENDPOINT_TYPE_ISOCHRONOUS;

// Declaring the routine with the IO_COMPLETION_ROUTINE type lets the definition below be checked
// against the completion routine signature.
IO_COMPLETION_ROUTINE SignalCompletion;

// Completion of a synchronous request: the sender still owns the IRP.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP.
    // SendSynchronously can then read IoStatus, and the caller frees the IRP with IoFreeIrp.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Callers free the zeroed URB with kUrbPoolTag; the header length is already set, so a caller only
// fills in the function and its fields.
PURB AllocateUrb(ULONG bytes) {
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kUrbPoolTag));
    if (urb != nullptr) {
        RtlZeroMemory(urb, bytes);
        urb->UrbHeader.Length = USHORT(bytes);
    }
    return urb;
}

// The interface record with n pipes, its pipe count bounded by its own length.
ULONG PipesOf(const USBD_INTERFACE_INFORMATION* info) {
    if (info->Length < GET_USBD_INTERFACE_SIZE(0)) {
        return 0;
    }
    // Worked case: if Length holds the header plus two pipe records but NumberOfPipes says 5, room
    // is 2 and 2 is returned, so no loop reads past the copy.
    const ULONG room = (info->Length - GET_USBD_INTERFACE_SIZE(0)) / sizeof(USBD_PIPE_INFORMATION);
    return info->NumberOfPipes < room ? info->NumberOfPipes : room;
}

}  // namespace

// The completion event is a notification event that starts unsignalled; CallDriverPaced clears it
// before each wait.
UsbTransport::UsbTransport() {
    KeInitializeMutex(&m_Mutex, 0);
    KeInitializeEvent(&m_CompletionEvent, NotificationEvent, FALSE);
}

UsbTransport::~UsbTransport() {
    ReleaseBusInterface();  // held when the last start failed after the query
    FreePipes();
    FreeInterfaces();
    FreeDescriptors();
}

// These values are full speed: one packet per millisecond. QueryBusInterface raises them to
// high-speed values when the bus says so, and the 4 buffer milliseconds hold at both speeds.
void UsbTransport::SetFullSpeedDefaults() {
    m_HighSpeed = 0;
    m_PacketsPerMillisecond = 1;
    m_MaxPacketsPerTransfer = 4;
    m_PacketsPerSecond = 1000;
    m_BufferMilliseconds = 4;
}

PDEVICE_OBJECT UsbTransport::LowerDevice() const {
    return m_Device->GetLowerDeviceObject();
}

PUSB_CONFIGURATION_DESCRIPTOR UsbTransport::GetCurrentConfiguration() const {
    // The result is also null after FreeDescriptors, since the index goes back to 0 and every slot
    // is null.
    return m_CurrentConfiguration < kMaxConfigurations ? m_Configurations[m_CurrentConfiguration] : nullptr;
}

// Passive level, from the engine's Start.
NTSTATUS UsbTransport::Initialize(const StreamSettings* settings) {
    // The bus query comes first because AddPipe sizes buffers from the speed values it sets; if
    // the query fails, the full-speed defaults stay. The channel totals are not used here, and the
    // result is that of SelectConfiguration.
    QueryBusInterface();
    NTSTATUS status = ReadDescriptors();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = SelectConfiguration();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG inputs = 0;
    ULONG outputs = 0;
    SelectStreamSettings(settings, &inputs, &outputs);
    return status;
}

void UsbTransport::ReleaseBusInterface() {
    // A reference is dropped only when one was taken; zeroing leaves null function pointers, so a
    // second call does nothing and GetCurrentFrame sees no QueryBusTime.
    if (m_BusInterface.InterfaceDereference != nullptr) {
        m_BusInterface.InterfaceDereference(m_BusInterface.BusContext);
    }
    RtlZeroMemory(&m_BusInterface, sizeof(m_BusInterface));
}

void UsbTransport::QueryBusInterface() {
    ReleaseBusInterface();
    SetFullSpeedDefaults();
    PDEVICE_OBJECT lower = LowerDevice();
    PIRP irp = IoAllocateIrp(CCHAR(lower->StackSize + 1), FALSE);
    if (irp == nullptr) {
        return;
    }
    // A PnP IRP must go down with STATUS_NOT_SUPPORTED so that a driver which does not handle it
    // leaves that status in place.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&m_BusInterface);
    next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    // No time-out is given, so the call waits until the lower driver completes the query.
    NTSTATUS status = SendSynchronously(irp, true, nullptr);
    IoFreeIrp(irp);
    if (!NT_SUCCESS(status)) {
        // On failure, whatever the lower driver may have partly written is cleared, so no
        // Dereference is called later.
        RtlZeroMemory(&m_BusInterface, sizeof(m_BusInterface));
        return;
    }
    // IsDeviceHighSpeed may be absent. At high speed there are 8 microframes per millisecond: 8
    // packets per millisecond, 8000 per second, and up to 32 per transfer (4 ms × 8).
    if (m_BusInterface.IsDeviceHighSpeed != nullptr && m_BusInterface.IsDeviceHighSpeed(m_BusInterface.BusContext)) {
        m_HighSpeed = 1;
        m_PacketsPerMillisecond = 8;
        m_MaxPacketsPerTransfer = 32;
        m_PacketsPerSecond = 8000;
    }
}

// Sends an IRP prepared in its next stack location and waits for it while
// holding the remove lock. With a time-out, an IRP still pending then is
// cancelled and its completion awaited: the IRP is the caller's again on
// return, whatever happened.
NTSTATUS UsbTransport::SendSynchronously(PIRP irp, bool paced, PLARGE_INTEGER timeout) {
    // The event lives on this stack. Every path that sent the IRP waits for it, including the
    // second wait after a cancel, so the completion routine has run before the function returns.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // All three invoke flags are TRUE, so the event is set whether the IRP succeeds, fails or is
    // cancelled.
    IoSetCompletionRoutine(irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
    if (!m_Device->AcquireRemoveLock()) {
        // If the remove lock cannot be taken, the IRP is never sent and the caller still frees it.
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = paced ? CallDriverPaced(irp) : IoCallDriver(LowerDevice(), irp);
    if (status == STATUS_PENDING) {
        // A null timeout, as QueryBusInterface passes, waits without limit; only a non-null one
        // can reach the cancel path.
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, timeout) == STATUS_TIMEOUT) {
            IoCancelIrp(irp);
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
            // After a cancel the result is STATUS_IO_TIMEOUT, whatever status the IRP completed
            // with.
            status = STATUS_IO_TIMEOUT;
        } else {
            status = irp->IoStatus.Status;
        }
    } else {
        status = irp->IoStatus.Status;
    }
    m_Device->ReleaseRemoveLock();
    return status;
}

NTSTATUS UsbTransport::SubmitUrbSync(PURB urb) {
    // The URB is passed in Argument1. The IRP always comes back from SendSynchronously, so it is
    // freed here on every path. The result is the IRP's status after at most 2.5 s of waiting plus
    // cancellation.
    PIRP irp = IoAllocateIrp(CCHAR(LowerDevice()->StackSize + 1), FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    LARGE_INTEGER timeout;
    timeout.QuadPart = kSyncTimeout;
    NTSTATUS status = SendSynchronously(irp, true, &timeout);
    IoFreeIrp(irp);
    return status;
}

// At high speed, control traffic while the streams run starts right after an
// isochronous completion, so that it does not delay the next transfers.
NTSTATUS UsbTransport::CallDriverPaced(PIRP irp) {
    // KMUTEX is recursive, so SelectInterface, ClassInterfaceRequest and ApplyStreamSettings,
    // which already hold m_Mutex, can come through here without deadlock.
    KernelMutexGuard guard(&m_Mutex);
    // The wait happens only at high speed, while streams run, and at passive level; a
    // ResetOrCyclePort caller may pass here above passive level.
    if (m_HighSpeed && m_Streams.AreStreamsRunning() && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        // Clearing first means only a completion after this point ends the wait. The 15 ms
        // time-out lets the request go out even when no completion arrives.
        KeClearEvent(&m_CompletionEvent);
        LARGE_INTEGER timeout;
        timeout.QuadPart = kPacingTimeout;
        KeWaitForSingleObject(&m_CompletionEvent, Executive, KernelMode, FALSE, &timeout);
    }
    NTSTATUS status = IoCallDriver(LowerDevice(), irp);
    return status;
}

// A descriptor read, retried: an attempt counts only when the whole length
// came back with the right type (strings may be shorter). The buffer is
// zeroed before each attempt, so bytes the device did not send read as 0.
NTSTATUS UsbTransport::GetDescriptor(UCHAR type, UCHAR index, USHORT languageId, ULONG length, PUCHAR* buffer) {
    *buffer = nullptr;
    // The limit is 0xFFFF because the setup packet's wLength field is 16 bits.
    if (length == 0 || length > 0xFFFF) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* data = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, length, kDescriptorPoolTag));
    PURB urb = AllocateUrb(kControlUrbBytes);
    if (data == nullptr || urb == nullptr) {
        if (data != nullptr) {
            ExFreePoolWithTag(data, kDescriptorPoolTag);
        }
        if (urb != nullptr) {
            ExFreePoolWithTag(urb, kUrbPoolTag);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_DEVICE_DATA_ERROR;
    for (ULONG attempt = 0; attempt < kDescriptorAttempts; ++attempt) {
        RtlZeroMemory(data, length);
        RtlZeroMemory(urb, kControlUrbBytes);
        auto& request = urb->UrbControlDescriptorRequest;
        request.Hdr.Length = USHORT(kControlUrbBytes);
        request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
        request.TransferBufferLength = length;
        request.TransferBuffer = data;
        request.Index = index;
        request.DescriptorType = type;
        request.LanguageId = languageId;
        status = SubmitUrbSync(urb);
        // The stack writes back into TransferBufferLength how many bytes it actually transferred.
        const ULONG returned = request.TransferBufferLength;
        // Example: for an 18-byte device descriptor, returning 18 bytes with data[1] == 1 ends the
        // loop, while returning only 8 bytes tries again. For a string read, any length up to the
        // request is accepted.
        if (NT_SUCCESS(status) && returned <= length &&
            ((returned == length && (length < 2 || data[1] == type)) || type == USB_STRING_DESCRIPTOR_TYPE)) {
            break;
        }
        // A failed or short attempt leaves this status, so after the last attempt the data block
        // is freed and this error is returned.
        status = STATUS_DEVICE_DATA_ERROR;
    }
    ExFreePoolWithTag(urb, kUrbPoolTag);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(data, kDescriptorPoolTag);
        return status;
    }
    *buffer = data;
    // The caller owns the returned block and frees it with kDescriptorPoolTag.
    return status;
}

// A string descriptor, wide and NUL-terminated: the first 4 bytes give
// bLength, then bLength plus room for the terminating NUL is read into a
// zeroed block. An odd bLength is rounded up so that the NUL is a whole
// character.
NTSTATUS UsbTransport::ReadString(UCHAR index, PUSB_STRING_DESCRIPTOR* string) {
    *string = nullptr;
    PUCHAR head = nullptr;
    // No length check applies to string reads, so a device that sends nothing leaves head[0] at 0
    // from the zeroing. The second read then asks for only 2 bytes.
    NTSTATUS status = GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, index, kEnglish, 4, &head);
    if (NT_SUCCESS(status)) {
        const ULONG length = head[0];
        // Example: bLength 7 rounds to 8, so 10 bytes are read. Then bytes 7 to 9 are zeroed: the
        // odd byte plus a whole wide NUL.
        const ULONG rounded = (length + 1) & ~1u;
        ExFreePoolWithTag(head, kDescriptorPoolTag);
        PUCHAR full = nullptr;
        status = GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, index, kEnglish, rounded + sizeof(WCHAR), &full);
        if (NT_SUCCESS(status)) {
            RtlZeroMemory(full + length, rounded + sizeof(WCHAR) - length);
            *string = reinterpret_cast<PUSB_STRING_DESCRIPTOR>(full);
            return status;
        }
    }
    // On any failure the caller gets a zeroed 4-byte block, an empty descriptor, so the string
    // pointer is null only if this allocation also fails. The failure status is still returned.
    auto* empty = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolNx, 4, kDescriptorPoolTag));
    if (empty != nullptr) {
        RtlZeroMemory(empty, 4);
    }
    *string = reinterpret_cast<PUSB_STRING_DESCRIPTOR>(empty);
    return status;
}

// A configuration descriptor: 9 bytes for wTotalLength, then all of it. The
// second read must report the same wTotalLength, so that every later walk
// bounded by wTotalLength stays inside the bytes read.
NTSTATUS UsbTransport::ReadConfiguration(UCHAR index, PUSB_CONFIGURATION_DESCRIPTOR* configuration) {
    *configuration = nullptr;
    PUCHAR head = nullptr;
    // The first read covers the 9-byte configuration descriptor only, which is enough to learn
    // wTotalLength.
    NTSTATUS status =
        GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0, sizeof(USB_CONFIGURATION_DESCRIPTOR), &head);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG total = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(head)->wTotalLength;
    ExFreePoolWithTag(head, kDescriptorPoolTag);
    // A total below 9 bytes cannot hold the descriptor itself. The field is 16 bits, so the total
    // stays within GetDescriptor's limit.
    if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    PUCHAR full = nullptr;
    status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0, total, &full);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(full);
    // Example: if the first read reported 100 bytes and the full read reports 120, the block is
    // rejected, because walks use the stored wTotalLength as their bound.
    if (descriptor->wTotalLength != total || descriptor->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        ExFreePoolWithTag(full, kDescriptorPoolTag);
        return STATUS_DEVICE_DATA_ERROR;
    }
    *configuration = descriptor;
    return status;
}

NTSTATUS UsbTransport::ReadDescriptors() {
    // Once the descriptors are cached, later starts reuse them until FreeDescriptors clears the
    // device descriptor.
    if (m_DeviceDescriptor != nullptr) {
        return STATUS_SUCCESS;
    }
    PUCHAR device = nullptr;
    NTSTATUS status = GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, sizeof(USB_DEVICE_DESCRIPTOR), &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_DeviceDescriptor = reinterpret_cast<PUSB_DEVICE_DESCRIPTOR>(device);
    // The status of each string read is not checked; a missing string is left as the empty block
    // from ReadString.
    ReadString(m_DeviceDescriptor->iManufacturer, &m_Manufacturer);
    ReadString(m_DeviceDescriptor->iProduct, &m_Product);

    // A device without a configuration cannot be set up; configurations past
    // the table's four are not read.
    ULONG count = m_DeviceDescriptor->bNumConfigurations;
    if (count == 0) {
        FreeDescriptors();
        return STATUS_DEVICE_DATA_ERROR;
    }
    if (count > kMaxConfigurations) {
        count = kMaxConfigurations;
    }
    for (ULONG index = 0; index < count; ++index) {
        // Configurations are read in index order, and a failed read stops the loop and frees
        // everything read so far.
        status = ReadConfiguration(UCHAR(index), &m_Configurations[index]);
        if (!NT_SUCCESS(status)) {
            break;
        }
        // The last configuration read becomes current. Example: bNumConfigurations 6 is capped to
        // 4, indices 0 to 3 are read, and configuration 3 is current.
        m_CurrentConfiguration = index;
    }
    if (!NT_SUCCESS(status)) {
        FreeDescriptors();  // the next start reads the device again
    }
    return status;
}

PUSB_INTERFACE_DESCRIPTOR UsbTransport::FindInterface(LONG number, LONG alternate, LONG subClass) const {
    PUSB_CONFIGURATION_DESCRIPTOR configuration = GetCurrentConfiguration();
    if (configuration == nullptr) {
        return nullptr;
    }
    // The search starts at the configuration itself and takes the first match; kAny acts as the
    // wildcard for class and protocol.
    return USBD_ParseConfigurationDescriptorEx(configuration, configuration, number, alternate, kAny, subClass, kAny);
}

NTSTATUS UsbTransport::SelectConfiguration() {
    PUSB_CONFIGURATION_DESCRIPTOR configuration = GetCurrentConfiguration();
    if (configuration == nullptr) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    const ULONG count = configuration->bNumInterfaces;
    // A configuration with no interfaces is refused with STATUS_INSUFFICIENT_RESOURCES.
    if (count == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The extra zeroed entry ends the list that USBD_CreateConfigurationRequestEx walks.
    const SIZE_T listBytes = (count + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY);
    auto* list =
        static_cast<PUSBD_INTERFACE_LIST_ENTRY>(ExAllocatePoolWithTag(NonPagedPoolNx, listBytes, kInterfacePoolTag));
    if (list == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(list, listBytes);
    ULONG found = 0;
    // Alternate setting 0 of each number is taken until bNumInterfaces are found, and gaps are
    // skipped. Example: with interfaces 0 and 3, numbers 1 and 2 find nothing and the loop ends
    // after 3.
    for (ULONG number = 0; found < count; ++number) {
        if (number > kHighestInterfaceNumber) {
            ExFreePoolWithTag(list, kInterfacePoolTag);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        PUSB_INTERFACE_DESCRIPTOR descriptor = FindInterface(LONG(number), 0, kAny);
        if (descriptor != nullptr) {
            list[found++].InterfaceDescriptor = descriptor;
        }
    }
    // The created URB holds the interface records, and list[i].Interface points into it. Because
    // USBD allocates the URB, it is freed below with ExFreePool rather than a tag.
    PURB urb = USBD_CreateConfigurationRequestEx(configuration, list);
    if (urb == nullptr) {
        ExFreePoolWithTag(list, kInterfacePoolTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = SubmitUrbSync(urb);
    if (NT_SUCCESS(status)) {
        // The handle is kept for every later SELECT_INTERFACE URB.
        m_ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        // The old copies and pipes are dropped only after the stack accepted the configuration, so
        // a failed select keeps the previous state.
        FreeInterfaces();
        FreePipes();
        // Each record is copied because the URB holding the originals is freed before the function
        // returns.
        auto* copies = static_cast<PUSBD_INTERFACE_INFORMATION*>(
            ExAllocatePoolWithTag(NonPagedPoolNx, count * sizeof(PUSBD_INTERFACE_INFORMATION), kInterfacePoolTag));
        if (copies != nullptr) {
            RtlZeroMemory(copies, count * sizeof(PUSBD_INTERFACE_INFORMATION));
            m_Interfaces = copies;
            m_InterfaceCount = count;
        }
        for (ULONG i = 0; copies != nullptr && i < count && NT_SUCCESS(status); ++i) {
            const PUSBD_INTERFACE_INFORMATION info = list[i].Interface;
            auto* copy = static_cast<PUSBD_INTERFACE_INFORMATION>(
                ExAllocatePoolWithTag(NonPagedPoolNx, info->Length, kInterfacePoolTag));
            if (copy == nullptr) {
                status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            RtlCopyMemory(copy, info, info->Length);
            copies[i] = copy;
            const ULONG pipes = PipesOf(copy);
            // These pipes get an empty format, so AddPipe gives them stream index 0 and no
            // transfer buffers. At most kMaxPipes are kept.
            for (ULONG p = 0; p < pipes && m_PipeCount < kMaxPipes; ++p) {
                status = AddPipe(copy->Pipes[p], 0, StreamFormat{});
                if (!NT_SUCCESS(status)) {
                    break;
                }
            }
        }
        if (copies == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
        if (!NT_SUCCESS(status)) {
            // A partly filled table is freed whole; null slots are skipped by FreeInterfaces.
            FreeInterfaces();
            FreePipes();
        }
    }
    ExFreePool(urb);
    ExFreePoolWithTag(list, kInterfacePoolTag);
    return status;
}

NTSTATUS UsbTransport::AddPipe(const USBD_PIPE_INFORMATION& pipe, ULONG streamIndex, const StreamFormat& format) {
    // The context goes into m_Pipes[m_PipeCount++] without a bound check, so every caller stops at
    // kMaxPipes.
    auto* context = static_cast<PipeContext*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PipeContext), kPipePoolTag));
    if (context == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(context, sizeof(PipeContext));
    context->Pipe = pipe;
    context->StreamIndex = streamIndex;
    context->Format = format;
    context->Streams = &m_Streams;
    // The event starts signalled because no transfer is yet outstanding on a new pipe.
    KeInitializeEvent(&context->AllTransfersDone, NotificationEvent, TRUE);
    // The context is stored before its buffers are allocated, so FreePipes also frees the buffers
    // when a later slot fails.
    m_Pipes[m_PipeCount++] = context;
    if (!format.HasAudioFormat || format.Channels == 0) {
        return STATUS_SUCCESS;
    }
    // Transfer buffers of an audio stream: buffer milliseconds of the bus's
    // packets each.
    context->BytesPerMillisecond = m_PacketsPerMillisecond * pipe.MaximumPacketSize;
    // Example: at high speed with 192-byte packets, BytesPerMillisecond is 8 × 192 = 1536 and
    // BufferBytes is 4 × 1536 = 6144.
    context->BufferBytes = m_BufferMilliseconds * context->BytesPerMillisecond;
    if (context->BufferBytes == 0) {
        return STATUS_SUCCESS;
    }
    // IN buffers from pool; OUT buffers physically contiguous below 4 GB, so
    // that they can go to the host controller as they are.
    PHYSICAL_ADDRESS below4G;
    // 0xFFFFFFFF is the highest physical address MmAllocateContiguousMemory may return here.
    below4G.QuadPart = 0xFFFFFFFF;
    for (ULONG slot = 0; slot < kTransferSlots; ++slot) {
        PVOID buffer = format.IsIn ? ExAllocatePoolWithTag(NonPagedPoolNx, context->BufferBytes, kTransferDataPoolTag)
                                   : MmAllocateContiguousMemory(context->BufferBytes, below4G);
        if (buffer == nullptr) {
            // Slots allocated earlier stay in the context and are freed by FreePipes.
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        RtlZeroMemory(buffer, context->BufferBytes);
        context->TransferBuffers[slot] = static_cast<PUCHAR>(buffer);
    }
    return STATUS_SUCCESS;
}

void UsbTransport::FreePipes() {
    for (ULONG i = 0; i < m_PipeCount; ++i) {
        PipeContext* pipe = m_Pipes[i];
        for (PUCHAR buffer : pipe->TransferBuffers) {
            if (buffer == nullptr) {
                continue;
            }
            // The free must match the allocator AddPipe chose from IsIn, so a pipe's Format is not
            // changed after AddPipe.
            if (pipe->Format.IsIn) {
                ExFreePoolWithTag(buffer, kTransferDataPoolTag);
            } else {
                MmFreeContiguousMemory(buffer);
            }
        }
        ExFreePoolWithTag(pipe, kPipePoolTag);
        m_Pipes[i] = nullptr;
    }
    m_PipeCount = 0;
    // The stream counters are cleared because SelectInterface counts them again while it rebuilds
    // the pipes.
    m_OutAudioStreams = 0;
    m_InAudioStreams = 0;
}

void UsbTransport::FreeInterfaces() {
    if (m_Interfaces != nullptr) {
        for (ULONG i = 0; i < m_InterfaceCount; ++i) {
            if (m_Interfaces[i] != nullptr) {
                ExFreePoolWithTag(m_Interfaces[i], kInterfacePoolTag);
            }
        }
        ExFreePoolWithTag(m_Interfaces, kInterfacePoolTag);
    }
    m_Interfaces = nullptr;
    m_InterfaceCount = 0;
}

void UsbTransport::FreeDescriptors() {
    // Strings are freed first, then configurations, then the device descriptor; each pointer is
    // nulled, so a second call frees nothing twice.
    for (PUSB_STRING_DESCRIPTOR* string : {&m_Manufacturer, &m_Product}) {
        if (*string != nullptr) {
            ExFreePoolWithTag(*string, kDescriptorPoolTag);
            *string = nullptr;
        }
    }
    for (PUSB_CONFIGURATION_DESCRIPTOR& configuration : m_Configurations) {
        if (configuration != nullptr) {
            ExFreePoolWithTag(configuration, kDescriptorPoolTag);
            configuration = nullptr;
        }
    }
    m_CurrentConfiguration = 0;
    if (m_DeviceDescriptor != nullptr) {
        ExFreePoolWithTag(m_DeviceDescriptor, kDescriptorPoolTag);
        m_DeviceDescriptor = nullptr;
    }
}

NTSTATUS UsbTransport::SelectInterface(UCHAR interfaceNumber, UCHAR alternateSetting) {
    PUSB_CONFIGURATION_DESCRIPTOR configuration = GetCurrentConfiguration();
    // With no current configuration FindInterface returns null, so the call ends with
    // STATUS_INVALID_PARAMETER.
    PUSB_INTERFACE_DESCRIPTOR descriptor = FindInterface(interfaceNumber, alternateSetting, kAny);
    if (descriptor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The mutex is held through the select and the whole pipe rebuild, so paced requests and other
    // selects wait until the table is consistent.
    KernelMutexGuard guard(&m_Mutex);
    const ULONG endpoints = descriptor->bNumEndpoints;
    // The URB is sized for the endpoint count of the requested alternate setting, so the stack has
    // one pipe record per endpoint to fill.
    const ULONG urbBytes = GET_SELECT_INTERFACE_REQUEST_SIZE(endpoints);
    PURB urb = AllocateUrb(urbBytes);
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    auto& select = urb->UrbSelectInterface;
    select.ConfigurationHandle = m_ConfigurationHandle;
    select.Interface.Length = USHORT(GET_USBD_INTERFACE_SIZE(endpoints));
    select.Interface.InterfaceNumber = interfaceNumber;
    select.Interface.AlternateSetting = alternateSetting;
    select.Interface.NumberOfPipes = endpoints;
    for (ULONG p = 0; p < endpoints; ++p) {
        select.Interface.Pipes[p].MaximumTransferSize = 0xFFFFFFFF;
    }
    NTSTATUS status = SubmitUrbSync(urb);

    // The new copy: what the stack returned, or an empty record (no pipes)
    // so that no stream starts on an interface that could not be selected.
    const ULONG copyBytes = NT_SUCCESS(status) ? select.Interface.Length : GET_USBD_INTERFACE_SIZE(0);
    auto* copy =
        static_cast<PUSBD_INTERFACE_INFORMATION>(ExAllocatePoolWithTag(NonPagedPoolNx, copyBytes, kInterfacePoolTag));
    if (copy != nullptr) {
        RtlZeroMemory(copy, copyBytes);
        if (NT_SUCCESS(status)) {
            RtlCopyMemory(copy, &select.Interface, copyBytes);
        } else {
            copy->Length = USHORT(copyBytes);
            copy->InterfaceNumber = interfaceNumber;
            copy->AlternateSetting = alternateSetting;
        }
    }
    const bool copyAllocated = copy != nullptr;
    // Only the held copy with the same interface number is replaced, and only the first such copy.
    for (ULONG i = 0; i < m_InterfaceCount; ++i) {
        PUSBD_INTERFACE_INFORMATION& held = m_Interfaces[i];
        if (held == nullptr || held->InterfaceNumber != interfaceNumber) {
            continue;
        }
        if (copyAllocated) {
            ExFreePoolWithTag(held, kInterfacePoolTag);
            held = copy;
            copy = nullptr;
        } else {
            // No memory for the new copy: the held one describes a setting
            // the device may have left, so it is emptied in place (no pipes).
            RtlZeroMemory(held, GET_USBD_INTERFACE_SIZE(0));
            held->Length = USHORT(GET_USBD_INTERFACE_SIZE(0));
            held->InterfaceNumber = interfaceNumber;
            held->AlternateSetting = alternateSetting;
        }
        break;
    }
    if (copy != nullptr) {
        ExFreePoolWithTag(copy, kInterfacePoolTag);  // not an interface of the configuration
    }

    // Rebuild every PipeContext, numbering the streams per direction.
    FreePipes();
    ULONG channelTotal[2] = {0, 0};  // [0] OUT, [1] IN
    ULONG midiStreams[2] = {0, 0};
    NTSTATUS allocation = STATUS_SUCCESS;
    for (ULONG i = 0; i < m_InterfaceCount && NT_SUCCESS(allocation); ++i) {
        const PUSBD_INTERFACE_INFORMATION info = m_Interfaces[i];
        if (info == nullptr) {
            continue;
        }
        PUSB_INTERFACE_DESCRIPTOR streamDescriptor = nullptr;
        ULONG streamIndex = 0;
        // The idle setting, alternate 0, usually has no endpoints, so its format is read from
        // alternate 1; otherwise it comes from the current setting. MIDI-streaming interfaces are
        // found at alternate 0.
        if (info->Class == USB_DEVICE_CLASS_AUDIO || info->Class == USB_DEVICE_CLASS_VENDOR_SPECIFIC) {
            const LONG lookAt = info->AlternateSetting == 0 ? 1 : info->AlternateSetting;
            streamDescriptor = FindInterface(info->InterfaceNumber, lookAt, USB_AUDIO_SUBCLASS_AUDIOSTREAMING);
            if (streamDescriptor == nullptr) {
                streamDescriptor = FindInterface(info->InterfaceNumber, 0, USB_AUDIO_SUBCLASS_MIDISTREAMING);
            }
            StreamFormat first = {};
            if (streamDescriptor != nullptr &&
                NT_SUCCESS(ParseStreamInterface(configuration, streamDescriptor, 0, &first))) {
                const ULONG direction = first.IsIn ? 1 : 0;
                if (first.IsMidi) {
                    // MIDI streams are numbered per direction: the second MIDI IN interface gets
                    // stream index 1.
                    streamIndex = midiStreams[direction]++;
                } else if (first.HasAudioFormat && info->AlternateSetting != 0) {
                    // An audio stream's index is its first channel within its direction. Example:
                    // OUT interfaces with 2 and then 8 channels get indices 0 and 2, and the OUT
                    // total is 10.
                    streamIndex = channelTotal[direction];
                    channelTotal[direction] += first.Channels;
                    if (first.IsIn) {
                        ++m_InAudioStreams;
                    } else {
                        ++m_OutAudioStreams;
                    }
                }
            }
        }
        const ULONG pipes = PipesOf(info);
        for (ULONG p = 0; p < pipes && m_PipeCount < kMaxPipes; ++p) {
            StreamFormat format = {};
            if (streamDescriptor != nullptr) {
                // The result is not checked. A pipe whose endpoint cannot be parsed keeps whatever
                // format was filled in, and without HasAudioFormat it gets no buffers.
                ParseStreamInterface(configuration, streamDescriptor, p, &format);
            }
            allocation = AddPipe(info->Pipes[p], streamIndex, format);
            if (!NT_SUCCESS(allocation)) {
                break;
            }
        }
    }
    ExFreePoolWithTag(urb, kUrbPoolTag);
    // The stack's success is not passed on when the new copy could not be allocated.
    if (NT_SUCCESS(allocation) && !copyAllocated) {
        allocation = STATUS_INSUFFICIENT_RESOURCES;
    }
    // An allocation error takes precedence; otherwise the caller gets the status of the
    // SELECT_INTERFACE URB.
    return NT_SUCCESS(allocation) ? status : allocation;
}

// Walks from the interface descriptor to the end of the configuration,
// counting endpoints, and reports the endpoint with the given index: its
// direction, and the format from the class-specific descriptors met while
// the count was at that index. Malformed input gives STATUS_UNSUCCESSFUL.
NTSTATUS UsbTransport::ParseStreamInterface(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                            PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor, ULONG endpointIndex,
                                            StreamFormat* format) {
    // The format starts zeroed, but flags set during the walk remain when a later descriptor makes
    // the parse fail.
    RtlZeroMemory(format, sizeof(*format));
    if (configuration == nullptr || interfaceDescriptor == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const PUCHAR begin = reinterpret_cast<PUCHAR>(configuration);
    const PUCHAR end = begin + configuration->wTotalLength;
    PUCHAR at = reinterpret_cast<PUCHAR>(interfaceDescriptor);
    // The start pointer must lie inside the configuration, so every read below is bounded by
    // wTotalLength.
    if (at < begin || at >= end) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR subClass = 0;
    ULONG endpoint = 0;
    while (at + 2 <= end) {
        const UCHAR length = at[0];
        // A length below 2 would never advance the walk, and a length past the end would read
        // outside the block; both end the parse.
        if (length < 2 || at + length > end) {
            return STATUS_UNSUCCESSFUL;
        }
        switch (at[1]) {
            case USB_INTERFACE_DESCRIPTOR_TYPE: {
                if (length < sizeof(USB_INTERFACE_DESCRIPTOR)) {
                    return STATUS_UNSUCCESSFUL;
                }
                auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(at);
                // A later interface descriptor does not end the walk: its endpoints are counted
                // on, and a non-audio, non-vendor interface makes the parse fail.
                if (d->bInterfaceClass != USB_DEVICE_CLASS_AUDIO &&
                    d->bInterfaceClass != USB_DEVICE_CLASS_VENDOR_SPECIFIC) {
                    return STATUS_UNSUCCESSFUL;
                }
                subClass = d->bInterfaceSubClass;
                if (subClass == USB_AUDIO_SUBCLASS_MIDISTREAMING) {
                    format->IsMidi = 1;
                }
                break;
            }
            case USB_ENDPOINT_DESCRIPTOR_TYPE: {
                if (length < sizeof(USB_ENDPOINT_DESCRIPTOR)) {
                    return STATUS_UNSUCCESSFUL;
                }
                auto* d = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(at);
                if (USB_ENDPOINT_DIRECTION_IN(d->bEndpointAddress)) {
                    format->IsIn = 1;
                    format->IsOut = 0;
                    // Both bits must be set. Example: bmAttributes 0x11 marks feedback, while 0x05
                    // gives 0x05 & 0x11 = 0x01 and does not.
                    if ((d->bmAttributes & kFeedbackAttributes) == kFeedbackAttributes) {
                        format->IsFeedback = 1;
                    }
                } else {
                    format->IsOut = 1;
                    format->IsIn = 0;
                }
                // Endpoints count from 0. An index past the last endpoint walks to the end and
                // fails.
                if (endpoint == endpointIndex) {
                    return STATUS_SUCCESS;
                }
                ++endpoint;
                break;
            }
            case USB_AUDIO_CS_INTERFACE:
                // Class-specific interface descriptors are used only while the count equals the
                // wanted index, that is, before the wanted endpoint and after the one before it.
                // MIDI-streaming descriptors are skipped.
                if (endpoint != endpointIndex || subClass == USB_AUDIO_SUBCLASS_MIDISTREAMING) {
                    break;
                }
                if (subClass != USB_AUDIO_SUBCLASS_AUDIOSTREAMING) {
                    return STATUS_UNSUCCESSFUL;
                }
                if (length < 3) {
                    return STATUS_UNSUCCESSFUL;
                }
                if (at[2] == USB_AUDIO_AS_GENERAL && length == 16) {
                    format->Channels = at[10];  // the 2.0 layout
                } else if (at[2] == USB_AUDIO_AS_FORMAT_TYPE) {
                    // Format type and the two bytes read below must lie inside the descriptor.
                    if (length < 6) {
                        return STATUS_UNSUCCESSFUL;
                    }
                    const UCHAR formatType = at[3];
                    // A 6-byte type 1 record gives only the subframe size, at byte 4, so Channels
                    // stays as an AS_GENERAL record set it. Longer records of types 1, 3 and 15
                    // carry channels at byte 4 and subframe size at byte 5.
                    if (length == 6 && formatType == 1) {
                        format->HasAudioFormat = 1;
                        format->SubframeBytes = at[4];
                    } else if (length != 6 && (formatType == 1 || formatType == 3 || formatType == 15)) {
                        format->HasAudioFormat = 1;
                        format->Channels = at[4];
                        format->SubframeBytes = at[5];
                    }
                }
                break;
            case USB_AUDIO_CS_ENDPOINT:
                break;
            default:
                // Any other descriptor type ends the parse with failure.
                return STATUS_UNSUCCESSFUL;
        }
        at += length;
    }
    // The walk reached the end of the configuration without meeting the wanted endpoint.
    return STATUS_UNSUCCESSFUL;
}

void UsbTransport::SelectIdleSettings() {
    // Audio-streaming interfaces go back to alternate 0 first, then MIDI-streaming ones. Each
    // SelectInterface call rebuilds every pipe.
    for (LONG subClass : {LONG(USB_AUDIO_SUBCLASS_AUDIOSTREAMING), LONG(USB_AUDIO_SUBCLASS_MIDISTREAMING)}) {
        for (ULONG i = 0; i < m_InterfaceCount; ++i) {
            if (m_Interfaces[i] == nullptr) {
                continue;
            }
            const UCHAR number = m_Interfaces[i]->InterfaceNumber;
            if (FindInterface(number, 0, subClass) != nullptr) {
                SelectInterface(number, 0);
            }
        }
    }
}

NTSTATUS UsbTransport::ApplyStreamSettings(const StreamSettings* settings) {
    KernelMutexGuard guard(&m_Mutex);
    // A record equal byte for byte to the one last applied selects nothing, so a repeated start
    // keeps the current settings and pipes.
    const bool same = m_AppliedSettings != nullptr && RtlEqualMemory(m_AppliedSettings, settings, sizeof(*settings));
    if (!same) {
        SelectIdleSettings();
        // Entry i is the alternate setting for interface number i; zero entries stay at the idle
        // setting chosen just above.
        for (ULONG i = 0; i < kStreamSettingInterfaces; ++i) {
            if (settings->AlternateSettings[i] != 0) {
                SelectInterface(UCHAR(i), settings->AlternateSettings[i]);
            }
        }
        m_AppliedSettings = settings;
    }
    return STATUS_SUCCESS;
}

NTSTATUS UsbTransport::SelectStreamSettings(const StreamSettings* settings, ULONG* inputChannels,
                                            ULONG* outputChannels) {
    *inputChannels = 0;
    *outputChannels = 0;
    // Settings are not changed while streams run, and the caller then gets zero channels in both
    // directions.
    if (m_Streams.AreStreamsRunning()) {
        return STATUS_UNSUCCESSFUL;
    }
    ApplyStreamSettings(settings);
    m_FeedbackEnabled = settings->FeedbackSwitch != 0 ? 1 : 0;
    // The channels of every pipe with an audio format are summed by direction, from the rebuilt
    // table.
    for (ULONG i = m_PipeCount; i-- > 0;) {
        const StreamFormat& format = m_Pipes[i]->Format;
        if (!format.HasAudioFormat) {
            continue;
        }
        if (format.IsIn) {
            *inputChannels += format.Channels;
        } else if (format.IsOut) {
            *outputChannels += format.Channels;
        }
    }
    return STATUS_SUCCESS;
}

PipeContext* UsbTransport::FindOutStreamPipe() const {
    // The search runs from the end of the table, so the last matching pipe is returned.
    for (ULONG i = m_PipeCount; i-- > 0;) {
        if (m_Pipes[i]->Format.HasAudioFormat && m_Pipes[i]->Format.IsOut) {
            return m_Pipes[i];
        }
    }
    return nullptr;
}

PipeContext* UsbTransport::FindInStreamPipe() const {
    for (ULONG i = m_PipeCount; i-- > 0;) {
        if (m_Pipes[i]->Format.HasAudioFormat && m_Pipes[i]->Format.IsIn) {
            return m_Pipes[i];
        }
    }
    return nullptr;
}

void UsbTransport::Teardown() {
    // The cached data is freed before the device is deconfigured, so the next Initialize reads the
    // device again.
    FreeDescriptors();
    FreeInterfaces();
    FreePipes();
    // The URB covers only the header fields, up to Interface; a null configuration descriptor asks
    // the stack to unconfigure the device.
    PURB urb = AllocateUrb(ULONG(offsetof(struct _URB_SELECT_CONFIGURATION, Interface)));
    if (urb != nullptr) {
        urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
        urb->UrbSelectConfiguration.ConfigurationDescriptor = nullptr;
        SubmitUrbSync(urb);
        ExFreePoolWithTag(urb, kUrbPoolTag);
    }
    m_ConfigurationHandle = nullptr;
    // Clearing the applied record makes the next ApplyStreamSettings select the interfaces again.
    m_AppliedSettings = nullptr;
    ReleaseBusInterface();
}

// One class request on the default pipe, to an interface or an endpoint.
NTSTATUS UsbTransport::ClassRequest(USHORT function, ULONG transferFlags, UCHAR request, USHORT value, USHORT index,
                                    PVOID data, ULONG length) {
    // The function picks the recipient, interface or endpoint, and Index names it; Value and
    // Request go into the setup packet as given.
    PURB urb = AllocateUrb(kControlUrbBytes);
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto& control = urb->UrbControlVendorClassRequest;
    control.Hdr.Function = function;
    control.TransferFlags = transferFlags;
    control.TransferBufferLength = length;
    control.TransferBuffer = data;
    control.Request = request;
    control.Value = value;
    control.Index = index;
    const NTSTATUS status = SubmitUrbSync(urb);
    ExFreePoolWithTag(urb, kUrbPoolTag);
    return status;
}

NTSTATUS UsbTransport::ClassInterfaceRequest(ULONG transferFlags, const ClassRequestRecord* record, PVOID data) {
    // Data must be non-null even when the record's Length is 0. The mutex keeps class requests
    // apart from interface selects.
    if (data == nullptr || record == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KernelMutexGuard guard(&m_Mutex);
    return ClassRequest(URB_FUNCTION_CLASS_INTERFACE, transferFlags, record->Request, record->Value, record->Index,
                        data, record->Length);
}

NTSTATUS UsbTransport::SetEndpointSampleRate(PipeContext* pipe, ULONG rate) {
    if (pipe == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The rate goes out as 3 little-endian bytes. Example: 48000 is 0x00BB80, sent as 0x80, 0xBB,
    // 0x00.
    UCHAR data[3] = {UCHAR(rate), UCHAR(rate >> 8), UCHAR(rate >> 16)};
    return ClassRequest(URB_FUNCTION_CLASS_ENDPOINT, USBD_TRANSFER_DIRECTION_OUT, USB_AUDIO_SET_CUR,
                        USB_AUDIO_SAMPLING_FREQ_CONTROL << 8, pipe->Pipe.EndpointAddress, data, sizeof(data));
}

NTSTATUS UsbTransport::SendInterfaceCommand(bool cycle, USHORT value, USHORT index) {
    const NTSTATUS status = ClassRequest(URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_OUT, kCommandRequest,
                                         value, index == 0 ? kDefaultCommandIndex : index, nullptr, 0);
    // The port is cycled only on exact STATUS_SUCCESS, and the result of each cycle is ignored.
    if (status == STATUS_SUCCESS && cycle) {
        for (ULONG i = 0; i < kCommandPortCycles; ++i) {
            CyclePort();
        }
    }
    return status;
}

NTSTATUS UsbTransport::PipeRequest(USBD_PIPE_HANDLE pipe, bool reset) {
    PURB urb = AllocateUrb(sizeof(struct _URB_PIPE_REQUEST));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // With reset, the pipe is reset and its stall cleared; without it, the transfers pending on
    // the pipe are aborted.
    urb->UrbHeader.Function = reset ? URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL : URB_FUNCTION_ABORT_PIPE;
    urb->UrbPipeRequest.PipeHandle = pipe;
    NTSTATUS status = SubmitUrbSync(urb);
    ExFreePoolWithTag(urb, kUrbPoolTag);
    return status;
}

NTSTATUS UsbTransport::ResetPort() {
    return ResetOrCyclePort(IOCTL_INTERNAL_USB_RESET_PORT);
}

NTSTATUS UsbTransport::CyclePort() {
    return ResetOrCyclePort(IOCTL_INTERNAL_USB_CYCLE_PORT);
}

NTSTATUS UsbTransport::ResetOrCyclePort(ULONG ioControlCode) {
    if (!m_Device->AcquireRemoveLock()) {
        return STATUS_UNSUCCESSFUL;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io = {};
    // The I/O manager frees an IRP built this way when it completes, so there is no IoFreeIrp
    // here. The event and status block are on the stack, and a pending IRP is waited for without
    // limit.
    PIRP irp = IoBuildDeviceIoControlRequest(ioControlCode, LowerDevice(), nullptr, 0, nullptr, 0, TRUE, &done, &io);
    if (irp == nullptr) {
        m_Device->ReleaseRemoveLock();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status =
        ioControlCode == IOCTL_INTERNAL_USB_CYCLE_PORT ? CallDriverPaced(irp) : IoCallDriver(LowerDevice(), irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // The completed status is read from the status block that the I/O manager fills in for this
    // built IRP.
    status = io.Status;
    m_Device->ReleaseRemoveLock();
    return status;
}

// At dispatch level through the bus interface, at passive level with a URB.
NTSTATUS UsbTransport::GetCurrentFrame(ULONG* frame) {
    // At dispatch level a URB cannot be waited for, so only the bus interface is used; without
    // QueryBusTime the call fails.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        if (m_BusInterface.QueryBusTime == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        return m_BusInterface.QueryBusTime(m_BusInterface.BusContext, frame);
    }
    PURB urb = AllocateUrb(sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    NTSTATUS status = SubmitUrbSync(urb);
    if (NT_SUCCESS(status)) {
        *frame = urb->UrbGetCurrentFrameNumber.FrameNumber;
    }
    ExFreePoolWithTag(urb, kUrbPoolTag);
    return status;
}

bool UsbTransport::AcquireRemoveLock() {
    return m_Device->AcquireRemoveLock();
}

void UsbTransport::ReleaseRemoveLock() {
    m_Device->ReleaseRemoveLock();
}

// Dispatch level, after every completion of a master transfer.
void UsbTransport::SignalMasterCompletion() {
    // Setting the event ends the wait of a paced request in CallDriverPaced, and only completions
    // after that request cleared the event count.
    KeSetEvent(&m_CompletionEvent, kMasterCompletionIncrement, FALSE);
}
