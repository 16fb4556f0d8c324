// Automation tables: property requests and event enabling checked against
// the filter's table before a handler runs, and KsGenerateEvents.
#include "KsInternal.h"
#include "ks/Client.h"

#include <algorithm>

using namespace ks::detail;

namespace {

// A filter without a descriptor has no table, which both lookups treat as finding nothing.
const KSAUTOMATION_TABLE* TableOf(FilterRecord* filter) {
    return filter->Filter.Descriptor != nullptr ? filter->Filter.Descriptor->AutomationTable : nullptr;
}

// Items are laid out with the table's item size, which may exceed the
// structure (minidrivers append their own fields).
template <class Item>
const Item* ItemAt(const Item* first, ULONG itemSize, ULONG index) {
    // An item size of 0 means the bare structure; e.g. with an item size of 64, index 2 lies 128
    // bytes past the first item.
    const ULONG stride = itemSize != 0 ? itemSize : sizeof(Item);
    return reinterpret_cast<const Item*>(reinterpret_cast<const UCHAR*>(first) + static_cast<size_t>(stride) * index);
}

// Sets with a null GUID are skipped; the first item with the id in any set with the GUID is
// returned, together with that set through `eventSet`.
const KSEVENT_ITEM* FindEvent(const KSAUTOMATION_TABLE* table, const GUID& set, ULONG id,
                              const KSEVENT_SET** eventSet) {
    if (table == nullptr) {
        return nullptr;
    }
    for (ULONG s = 0; s < table->EventSetsCount; ++s) {
        const KSEVENT_SET& candidate = table->EventSets[s];
        if (candidate.Set == nullptr || !IsEqualGUID(*candidate.Set, set)) {
            continue;
        }
        for (ULONG i = 0; i < candidate.EventsCount; ++i) {
            const KSEVENT_ITEM* item = ItemAt(candidate.EventItem, table->EventItemSize, i);
            if (item->EventId == id) {
                *eventSet = &candidate;
                return item;
            }
        }
    }
    return nullptr;
}

// Only handle and object notifications carry a KEVENT to set; for a handle, EnableEntry has
// already replaced it with the referenced object in the same union.
PRKEVENT EventObjectOf(PKSEVENT_ENTRY entry) {
    switch (entry->EventData.NotificationType) {
        case KSEVENTF_EVENT_HANDLE:
        case KSEVENTF_EVENT_OBJECT:
            return static_cast<PRKEVENT>(entry->EventData.EventObject.Event);
        default:
            return nullptr;
    }
}

}  // namespace

namespace ks {
namespace detail {

// `setKnown` turns true once any set with the GUID is seen, so callers can tell an unknown set
// (STATUS_PROPSET_NOT_FOUND) from an unknown id in a known set (STATUS_NOT_FOUND).
const KSPROPERTY_ITEM* FindProperty(const KSAUTOMATION_TABLE* table, const GUID& set, ULONG id, bool* setKnown) {
    *setKnown = false;
    if (table == nullptr) {
        return nullptr;
    }
    for (ULONG s = 0; s < table->PropertySetsCount; ++s) {
        const KSPROPERTY_SET& propertySet = table->PropertySets[s];
        if (propertySet.Set == nullptr || !IsEqualGUID(*propertySet.Set, set)) {
            continue;
        }
        *setKnown = true;
        for (ULONG i = 0; i < propertySet.PropertiesCount; ++i) {
            const KSPROPERTY_ITEM* item = ItemAt(propertySet.PropertyItem, table->PropertyItemSize, i);
            if (item->PropertyId == id) {
                return item;
            }
        }
    }
    return nullptr;
}

// An entry already taken off the filter's list.
void FreeEntry(FilterRecord* filter, PKSEVENT_ENTRY entry) {
    // The caller must have unlisted the entry first, so KsGenerateEvents cannot signal it while it
    // is being freed; the remove handler gets the filter's file object.
    if (entry->EventItem->RemoveHandler != nullptr) {
        entry->EventItem->RemoveHandler(&filter->File, entry);
    }
    // Drops the object reference taken when a handle notification was enabled.
    if (entry->EventData.NotificationType == KSEVENTF_EVENT_HANDLE) {
        ObDereferenceObject(entry->EventData.EventObject.Event);
    }
    delete entry;
}

void DisableAllEvents(FilterRecord* filter) {
    std::vector<PKSEVENT_ENTRY> entries;
    {
        // The list is taken whole under the lock and freed outside it, so remove handlers never
        // run while EventLock is held.
        std::lock_guard<std::mutex> guard(filter->EventLock);
        entries.swap(filter->Events);
    }
    for (PKSEVENT_ENTRY entry : entries) {
        FreeEntry(filter, entry);
    }
}

NTSTATUS EnableEntry(FilterRecord* record, const KSEVENT& event, const KSEVENTDATA* data, ULONG dataLength,
                     const void* clientData, PKSEVENT_ENTRY* entry) {
    *entry = nullptr;
    // Steps run as: enable flag, item lookup, size check, entry build, handle reference, add
    // handler, then listing; each failure undoes only what came before it.
    if ((event.Flags & KSEVENT_TYPE_ENABLE) == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSEVENT_SET* eventSet = nullptr;
    const KSEVENT_ITEM* item = FindEvent(TableOf(record), event.Set, event.Id, &eventSet);
    if (item == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // The data must cover both the item's DataInput and a KSEVENTDATA; e.g. a DataInput of 40 with
    // a length of 32 gives STATUS_BUFFER_TOO_SMALL.
    if (data == nullptr || dataLength < std::max<ULONG>(item->DataInput, sizeof(KSEVENTDATA))) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* created = new KSEVENT_ENTRY{};
    created->Object = &record->Filter;
    created->ClientData = clientData;
    created->EventSet = eventSet;
    created->EventItem = item;
    // The entry keeps its own copy of the event data, so the caller's buffer need not outlive the
    // enable.
    created->EventData = *data;
    created->FileObject = &record->File;
    switch (data->NotificationType) {
        case KSEVENTF_EVENT_HANDLE: {
            PVOID object = nullptr;
            // The handle is resolved with a user-mode access check for EVENT_MODIFY_STATE; a bad
            // handle frees the entry and returns the lookup's status.
            NTSTATUS status = ObReferenceObjectByHandle(data->EventHandle.Event, EVENT_MODIFY_STATE, *ExEventObjectType,
                                                        UserMode, &object, nullptr);
            if (!NT_SUCCESS(status)) {
                delete created;
                return status;
            }
            created->EventData.EventObject.Event = object;
            break;
        }
        // An object pointer is kept as given; EnableEventRequest lets only kernel callers reach
        // this case.
        case KSEVENTF_EVENT_OBJECT:
            break;
        default:
            delete created;
            return STATUS_INVALID_PARAMETER;
    }
    if (item->AddHandler != nullptr) {
        // The add handler sees a local device-control IRP carrying IOCTL_KS_ENABLE_EVENT on the
        // filter's file object, as an enable from a client would.
        LocalIrp irp(IRP_MJ_DEVICE_CONTROL, 0, &record->File);
        irp.Stack()->Parameters.DeviceIoControl.IoControlCode = IOCTL_KS_ENABLE_EVENT;
        NTSTATUS status = item->AddHandler(irp.Get(), &created->EventData, created);
        if (!NT_SUCCESS(status)) {
            // Undoes the reference taken above before the entry is deleted.
            if (data->NotificationType == KSEVENTF_EVENT_HANDLE) {
                ObDereferenceObject(created->EventData.EventObject.Event);
            }
            delete created;
            return status;
        }
    }
    // The entry is listed only after its add handler succeeded, so KsGenerateEvents never reaches
    // a half-made entry.
    std::lock_guard<std::mutex> guard(record->EventLock);
    record->Events.push_back(created);
    *entry = created;
    return STATUS_SUCCESS;
}

namespace {

// Completes a request the class driver answers itself.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    // Returns the status it set so each dispatcher can end with `return Complete(...)`.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Data first, then the request at an 8-byte boundary, in one system buffer
// that the I/O manager frees (and copies back from for a GET) at completion.
constexpr ULONG kSystemBufferTag = 0x7250734B;  // "KsPr"

ULONG_PTR AlignedDataBytes(ULONG dataLength) {
    // Rounds up to a multiple of 8: 13 gives 16, 16 stays 16, 0 stays 0.
    return (ULONG_PTR(dataLength) + 7) & ~ULONG_PTR(7);
}

// The request comes in Type3InputBuffer and the data in UserBuffer, both read in place before the
// handler is given copies.
NTSTATUS PropertyRequest(FilterRecord* record, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG requestLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG dataLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const void* request = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    void* data = irp->UserBuffer;
    if (requestLength < sizeof(KSPROPERTY)) {
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
    }
    // User-mode buffers are probed: the request for reading, the data for writing when it has any
    // length; a failed probe completes with its status. Kernel callers are only checked for null.
    if (irp->RequestorMode == UserMode) {
        NTSTATUS probed = ProbeForRead(request, requestLength, 1);
        if (NT_SUCCESS(probed) && dataLength != 0) {
            probed = ProbeForWrite(data, dataLength, 1);
        }
        if (!NT_SUCCESS(probed)) {
            return Complete(irp, probed, 0);
        }
    } else if (request == nullptr || (data == nullptr && dataLength != 0)) {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    KSPROPERTY property;
    // The header is copied once, so later checks and lookups do not reread client memory.
    std::memcpy(&property, request, sizeof(property));
    const KSAUTOMATION_TABLE* table = TableOf(record);
    if (property.Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        // A node's request names the node after the property; the node's
        // own table answers it.
        const KSFILTER_DESCRIPTOR* descriptor = record->Filter.Descriptor;
        ULONG node = 0;
        // A node request needs room for two ULONGs after the KSPROPERTY, the first being the node
        // id.
        if (requestLength < sizeof(KSPROPERTY) + sizeof(ULONG) * 2) {
            return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
        }
        std::memcpy(&node, static_cast<const UCHAR*>(request) + sizeof(KSPROPERTY), sizeof(node));
        // No descriptor or a node id at or beyond NodeDescriptorsCount gives
        // STATUS_INVALID_DEVICE_REQUEST.
        if (descriptor == nullptr || node >= descriptor->NodeDescriptorsCount) {
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        }
        // Node descriptors are laid out with NodeDescriptorSize, or the bare structure size when
        // it is 0; a node without a table then fails as an unknown set.
        const ULONG stride =
            descriptor->NodeDescriptorSize != 0 ? descriptor->NodeDescriptorSize : sizeof(KSNODE_DESCRIPTOR);
        table = reinterpret_cast<const KSNODE_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(descriptor->NodeDescriptors) +
                                                           static_cast<size_t>(stride) * node)
                    ->AutomationTable;
    }
    bool setKnown = false;
    const KSPROPERTY_ITEM* item = FindProperty(table, property.Set, property.Id, &setKnown);
    if (item == nullptr) {
        return Complete(irp, setKnown ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND, 0);
    }
    // Exactly one of GET and SET must be set; both or neither gives STATUS_INVALID_PARAMETER.
    // Other flags such as TOPOLOGY are ignored here.
    const ULONG kind = property.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    PFNKSHANDLER handler = nullptr;
    if (kind == KSPROPERTY_TYPE_GET) {
        handler = item->GetPropertyHandler;
    } else if (kind == KSPROPERTY_TYPE_SET) {
        handler = item->SetPropertyHandler;
    } else {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    if (handler == nullptr) {
        return Complete(irp, STATUS_NOT_FOUND, 0);
    }
    // MinProperty can demand more than the KSPROPERTY header, e.g. room for a node id or a
    // channel.
    if (requestLength < std::max<ULONG>(item->MinProperty, sizeof(KSPROPERTY))) {
        return Complete(irp, STATUS_INVALID_BUFFER_SIZE, 0);
    }
    if (dataLength < item->MinData) {
        // With MinData 8, a length of 0 is a size query answered STATUS_BUFFER_OVERFLOW with 8
        // bytes reported, while a length of 4 gets STATUS_BUFFER_TOO_SMALL.
        return dataLength == 0 ? Complete(irp, STATUS_BUFFER_OVERFLOW, item->MinData)
                               : Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    }

    // The handler works on system-buffer copies of exactly the client's sizes.
    const ULONG_PTR dataBytes = AlignedDataBytes(dataLength);
    // One block holds the data padded to 8 bytes, then the request; e.g. 12 data bytes and a
    // 24-byte request need 40 bytes, with the request at offset 16.
    auto* system =
        static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, dataBytes + requestLength, kSystemBufferTag));
    if (system == nullptr) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    // The client's data is copied in for both GET and SET, so a GET handler also sees what the
    // client passed.
    if (dataLength != 0) {
        std::memcpy(system, data, dataLength);
    }
    std::memcpy(system + dataBytes, request, requestLength);
    irp->AssociatedIrp.SystemBuffer = system;
    // Buffered I/O with deallocation makes completion free the block; a GET also marks it as input
    // so the data is copied back to UserBuffer.
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (kind == KSPROPERTY_TYPE_GET ? IRP_INPUT_OPERATION : 0);
    // A GET handler that succeeds without setting Information reports MinData bytes; a SET reports
    // none.
    irp->IoStatus.Information = kind == KSPROPERTY_TYPE_GET ? item->MinData : 0;

    // The handler runs under the filter's control mutex, which is let go before completion.
    KsAcquireControl(&record->Filter);
    NTSTATUS status =
        handler(irp, reinterpret_cast<PKSIDENTIFIER>(system + dataBytes), dataLength != 0 ? system : nullptr);
    KsReleaseControl(&record->Filter);
    // A pending request stays with the handler, which completes it later; the system buffer stays
    // attached until then.
    if (status == STATUS_PENDING) {
        return status;
    }
    ULONG_PTR information = 0;
    if (NT_SUCCESS(status)) {
        // The byte count never exceeds the client's data length, e.g. a handler claiming 64 bytes
        // for a 16-byte buffer reports 16; errors report 0.
        information = std::min<ULONG_PTR>(irp->IoStatus.Information, dataLength);
    } else if (NT_WARNING(status)) {
        // A handler's STATUS_BUFFER_OVERFLOW carries the size it needs, and
        // the caller sees it as the byte count; no data goes back.
        information = irp->IoStatus.Information;
    }
    return Complete(irp, status, information);
}

// The KSEVENTDATA of a 32-bit process: its handle sits at offset 4.
constexpr ULONG kEventData32Bytes = 16;

// IOCTL_KS_ENABLE_EVENT: the KSEVENT in the input buffer, the client's
// KSEVENTDATA in the output buffer. A user-mode client can only name an event
// handle (an object pointer from it would be a kernel address of its choice);
// the address of its KSEVENTDATA names the entry when it disables it.
NTSTATUS EnableEventRequest(FilterRecord* record, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG dataLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const void* input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    const void* data = irp->UserBuffer;
    const bool user = irp->RequestorMode == UserMode;
    // Only a user-mode caller from a 32-bit process uses the 16-byte layout.
    const bool narrow = user && IoIs32bitProcess(irp);
    const ULONG dataBytes = narrow ? kEventData32Bytes : sizeof(KSEVENTDATA);
    // Both lengths are checked before any probe, so a short buffer gives STATUS_BUFFER_TOO_SMALL
    // instead of a probe status.
    if (inputLength < sizeof(KSEVENT) || dataLength < dataBytes) {
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    }
    if (user) {
        NTSTATUS probed = ProbeForRead(input, inputLength, 1);
        if (NT_SUCCESS(probed)) {
            // The event data is only read here, so it is probed for reading.
            probed = ProbeForRead(data, dataLength, 1);
        }
        if (!NT_SUCCESS(probed)) {
            return Complete(irp, probed, 0);
        }
    } else if (input == nullptr || data == nullptr) {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    KSEVENT event;
    std::memcpy(&event, input, sizeof(event));
    KSEVENTDATA copy{};
    ULONG copyLength = dataLength;
    if (narrow) {
        LONG handle = 0;
        std::memcpy(&copy.NotificationType, data, sizeof(ULONG));
        // The 32-bit handle is sign-extended to pointer width, and the converted copy counts as a
        // full native KSEVENTDATA for EnableEntry's size check.
        std::memcpy(&handle, static_cast<const UCHAR*>(data) + sizeof(ULONG), sizeof(handle));
        copy.EventHandle.Event = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(handle));
        copyLength = sizeof(copy);
    } else {
        std::memcpy(&copy, data, sizeof(copy));
    }
    // User callers may only name an event handle; any other notification type gives
    // STATUS_INVALID_PARAMETER.
    if (user && copy.NotificationType != KSEVENTF_EVENT_HANDLE) {
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    PKSEVENT_ENTRY entry = nullptr;
    // For user callers the address of their KSEVENTDATA becomes the entry's ClientData, which is
    // what DisableEventRequest matches later; the enable status becomes the request's, with no
    // bytes.
    return Complete(irp, EnableEntry(record, event, &copy, copyLength, user ? data : nullptr, &entry), 0);
}

// IOCTL_KS_DISABLE_EVENT: the input buffer is the KSEVENTDATA the client
// enabled with (only its address is used); no input disables every event
// enabled through the file object.
NTSTATUS DisableEventRequest(FilterRecord* record, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const void* input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    // Zero-length input empties the filter's whole event list.
    if (stack->Parameters.DeviceIoControl.InputBufferLength == 0) {
        DisableAllEvents(record);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    PKSEVENT_ENTRY entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(record->EventLock);
        auto& events = record->Events;
        // Matching is by address only; entries enabled from the kernel have null ClientData and
        // never match.
        auto found = std::find_if(events.begin(), events.end(), [input](PKSEVENT_ENTRY e) {
            return e->ClientData != nullptr && e->ClientData == input;
        });
        if (found == events.end()) {
            return Complete(irp, STATUS_NOT_FOUND, 0);
        }
        entry = *found;
        events.erase(found);
    }
    // Freed outside EventLock, as in DisableAllEvents.
    FreeEntry(record, entry);
    return Complete(irp, STATUS_SUCCESS, 0);
}

}  // namespace

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT, PIRP irp) {
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    // Requests with no filter behind their file object, and unknown control codes, get
    // STATUS_INVALID_DEVICE_REQUEST.
    if (filter == nullptr) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    FilterRecord* record = GetFilter(filter, "DispatchDeviceControl");
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_KS_PROPERTY:
            return PropertyRequest(record, irp);
        case IOCTL_KS_ENABLE_EVENT:
            return EnableEventRequest(record, irp);
        case IOCTL_KS_DISABLE_EVENT:
            return DisableEventRequest(record, irp);
        default:
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

}  // namespace detail

NTSTATUS Property(PKSFILTER filter, const void* request, ULONG requestLength, void* data, ULONG dataLength,
                  ULONG* bytesReturned, Requestor requestor) {
    FilterRecord* record = GetFilter(filter, "Property");
    // User and User32 both send in user mode; only User32 marks the caller as a 32-bit process.
    return SendIoControl(record, IOCTL_KS_PROPERTY, request, requestLength, data, dataLength, bytesReturned,
                         requestor == Requestor::Kernel ? KernelMode : UserMode, requestor == Requestor::User32, false);
}

NTSTATUS DeviceControl(PKSFILTER filter, ULONG code, const void* input, ULONG inputLength, void* output,
                       ULONG outputLength, ULONG* returned, Requestor requestor) {
    FilterRecord* record = GetFilter(filter, "DeviceControl");
    return SendIoControl(record, code, input, inputLength, output, outputLength, returned,
                         requestor == Requestor::Kernel ? KernelMode : UserMode, requestor == Requestor::User32, false);
}

NTSTATUS EnableEvent(PKSFILTER filter, const KSEVENT& event, const KSEVENTDATA* data, ULONG dataLength,
                     PKSEVENT_ENTRY* entry) {
    // A kernel-side enable records no client data, so only DisableEvent with the entry pointer or
    // disabling all events removes it.
    return detail::EnableEntry(GetFilter(filter, "EnableEvent"), event, data, dataLength, nullptr, entry);
}

NTSTATUS DisableEvent(PKSFILTER filter, PKSEVENT_ENTRY entry) {
    FilterRecord* record = GetFilter(filter, "DisableEvent");
    {
        std::lock_guard<std::mutex> guard(record->EventLock);
        // An entry not on the filter's list gives STATUS_NOT_FOUND and is left untouched; a listed
        // one is unlisted under the lock and freed outside it.
        auto found = std::find(record->Events.begin(), record->Events.end(), entry);
        if (found == record->Events.end()) {
            return STATUS_NOT_FOUND;
        }
        record->Events.erase(found);
    }
    detail::FreeEntry(record, entry);
    return STATUS_SUCCESS;
}

ULONG GeneratedEvents(PKSFILTER filter, const GUID& set, ULONG id) {
    FilterRecord* record = GetFilter(filter, "GeneratedEvents");
    std::lock_guard<std::mutex> guard(record->EventLock);
    // Counts KsGenerateEvents calls naming this set and id, whether or not any entry was
    // signalled; 0 if never generated.
    auto found = record->Generated.find(EventKey{set, id});
    return found != record->Generated.end() ? found->second : 0;
}

}  // namespace ks

// Any IRQL up to dispatch level.
void KsGenerateEvents(PVOID Object, const GUID* EventSet, ULONG EventId, ULONG, PVOID,
                      PFNKSGENERATEEVENTCALLBACK CallBack, PVOID CallBackContext) {
    ObjectRecord* object = Get(Object, "KsGenerateEvents");
    // Objects other than filters are ignored entirely: no count, no signals.
    if (object->ObjectKind != Kind::Filter) {
        return;
    }
    auto* filter = static_cast<FilterRecord*>(object);
    // The whole walk holds EventLock, so callbacks run under it while enables and disables wait.
    std::lock_guard<std::mutex> guard(filter->EventLock);
    if (EventSet != nullptr) {
        // Counted per call whenever a set is named, even with no entries or with every callback
        // refusing; a null set is not counted.
        ++filter->Generated[EventKey{*EventSet, EventId}];
    }
    for (PKSEVENT_ENTRY entry : filter->Events) {
        if (entry->EventItem->EventId != EventId) {
            continue;
        }
        // A null set matches entries of any set with the id.
        if (EventSet != nullptr && !IsEqualGUID(*entry->EventSet->Set, *EventSet)) {
            continue;
        }
        // A callback returning false skips the entry; with no callback every matching entry is
        // signalled.
        if (CallBack != nullptr && !CallBack(CallBackContext, entry)) {
            continue;
        }
        // SignalCount rises for every signalled entry, but only handle and object notifications
        // also set a KEVENT.
        ++entry->SignalCount;
        if (PRKEVENT event = EventObjectOf(entry)) {
            KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        }
    }
}
