// Automation tables: property requests and event enabling checked against
// the filter's table before a handler runs, and KsGenerateEvents.
#include "KsInternal.h"
#include "ks/Client.h"

#include <algorithm>

using namespace ks::detail;

namespace {

const KSAUTOMATION_TABLE* TableOf(FilterRecord* filter) {
    return filter->Filter.Descriptor != nullptr ? filter->Filter.Descriptor->AutomationTable : nullptr;
}

// Items are laid out with the table's item size, which may exceed the
// structure (minidrivers append their own fields).
template <class Item>
const Item* ItemAt(const Item* first, ULONG itemSize, ULONG index) {
    const ULONG stride = itemSize != 0 ? itemSize : sizeof(Item);
    return reinterpret_cast<const Item*>(reinterpret_cast<const UCHAR*>(first) + static_cast<size_t>(stride) * index);
}

const KSPROPERTY_ITEM* FindProperty(const KSAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
    if (table == nullptr) {
        return nullptr;
    }
    for (ULONG s = 0; s < table->PropertySetsCount; ++s) {
        const KSPROPERTY_SET& propertySet = table->PropertySets[s];
        if (propertySet.Set == nullptr || !IsEqualGUID(*propertySet.Set, set)) {
            continue;
        }
        for (ULONG i = 0; i < propertySet.PropertiesCount; ++i) {
            const KSPROPERTY_ITEM* item = ItemAt(propertySet.PropertyItem, table->PropertyItemSize, i);
            if (item->PropertyId == id) {
                return item;
            }
        }
    }
    return nullptr;
}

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

void DisableAllEvents(FilterRecord* filter) {
    std::vector<PKSEVENT_ENTRY> entries;
    {
        std::lock_guard<std::mutex> guard(filter->EventLock);
        entries.swap(filter->Events);
    }
    for (PKSEVENT_ENTRY entry : entries) {
        if (entry->EventItem->RemoveHandler != nullptr) {
            entry->EventItem->RemoveHandler(&filter->File, entry);
        }
        if (entry->EventData.NotificationType == KSEVENTF_EVENT_HANDLE) {
            ObDereferenceObject(entry->EventData.EventObject.Event);
        }
        delete entry;
    }
}

}  // namespace detail

NTSTATUS Property(PKSFILTER filter, const void* request, ULONG requestLength, void* data, ULONG dataLength,
                  ULONG* bytesReturned) {
    FilterRecord* record = GetFilter(filter, "Property");
    *bytesReturned = 0;
    if (request == nullptr || requestLength < sizeof(KSPROPERTY)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    if (data == nullptr && dataLength != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const auto* property = static_cast<const KSPROPERTY*>(request);
    const KSPROPERTY_ITEM* item = FindProperty(TableOf(record), property->Set, property->Id);
    if (item == nullptr) {
        return STATUS_NOT_FOUND;
    }
    const ULONG kind = property->Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    PFNKSHANDLER handler = nullptr;
    if (kind == KSPROPERTY_TYPE_GET) {
        handler = item->GetPropertyHandler;
    } else if (kind == KSPROPERTY_TYPE_SET) {
        handler = item->SetPropertyHandler;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    if (handler == nullptr) {
        return STATUS_NOT_FOUND;
    }
    if (requestLength < std::max<ULONG>(item->MinProperty, sizeof(KSPROPERTY))) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    if (dataLength < item->MinData) {
        if (dataLength == 0) {
            *bytesReturned = item->MinData;
            return STATUS_BUFFER_OVERFLOW;
        }
        return STATUS_BUFFER_TOO_SMALL;
    }

    // The handler works on system-buffer copies of exactly the client's sizes.
    std::vector<UCHAR> requestCopy(static_cast<const UCHAR*>(request),
                                   static_cast<const UCHAR*>(request) + requestLength);
    std::vector<UCHAR> dataCopy(dataLength);
    if (dataLength != 0) {
        std::memcpy(dataCopy.data(), data, dataLength);
    }
    LocalIrp irp(IRP_MJ_DEVICE_CONTROL, 0, &record->File);
    PIRP ioRequest = irp.Get();
    ioRequest->RequestorMode = UserMode;
    ioRequest->UserBuffer = data;
    ioRequest->AssociatedIrp.SystemBuffer = dataLength != 0 ? dataCopy.data() : nullptr;
    ioRequest->IoStatus.Information = kind == KSPROPERTY_TYPE_GET ? item->MinData : 0;
    PIO_STACK_LOCATION stack = irp.Stack();
    stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_KS_PROPERTY;
    stack->Parameters.DeviceIoControl.InputBufferLength = requestLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = dataLength;
    stack->Parameters.DeviceIoControl.Type3InputBuffer = requestCopy.data();

    KsAcquireControl(filter);
    NTSTATUS status = handler(ioRequest, reinterpret_cast<PKSIDENTIFIER>(requestCopy.data()),
                              dataLength != 0 ? dataCopy.data() : nullptr);
    KsReleaseControl(filter);

    if (NT_SUCCESS(status)) {
        const ULONG returned = static_cast<ULONG>(std::min<ULONG_PTR>(ioRequest->IoStatus.Information, dataLength));
        if (kind == KSPROPERTY_TYPE_GET && returned != 0) {
            std::memcpy(data, dataCopy.data(), returned);
        }
        *bytesReturned = returned;
    } else if (NT_WARNING(status)) {
        // A handler's STATUS_BUFFER_OVERFLOW carries the size it needs, and
        // the caller sees it as the byte count; no data goes back.
        *bytesReturned = static_cast<ULONG>(ioRequest->IoStatus.Information);
    }
    return status;
}

NTSTATUS EnableEvent(PKSFILTER filter, const KSEVENT& event, const KSEVENTDATA* data, ULONG dataLength,
                     PKSEVENT_ENTRY* entry) {
    FilterRecord* record = GetFilter(filter, "EnableEvent");
    *entry = nullptr;
    if ((event.Flags & KSEVENT_TYPE_ENABLE) == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSEVENT_SET* eventSet = nullptr;
    const KSEVENT_ITEM* item = FindEvent(TableOf(record), event.Set, event.Id, &eventSet);
    if (item == nullptr) {
        return STATUS_NOT_FOUND;
    }
    if (data == nullptr || dataLength < std::max<ULONG>(item->DataInput, sizeof(KSEVENTDATA))) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* created = new KSEVENT_ENTRY{};
    created->Object = filter;
    created->EventSet = eventSet;
    created->EventItem = item;
    created->EventData = *data;
    created->FileObject = &record->File;
    switch (data->NotificationType) {
        case KSEVENTF_EVENT_HANDLE: {
            PVOID object = nullptr;
            NTSTATUS status = ObReferenceObjectByHandle(data->EventHandle.Event, EVENT_MODIFY_STATE, *ExEventObjectType,
                                                        UserMode, &object, nullptr);
            if (!NT_SUCCESS(status)) {
                delete created;
                return status;
            }
            created->EventData.EventObject.Event = object;
            break;
        }
        case KSEVENTF_EVENT_OBJECT:
            break;
        default:
            delete created;
            return STATUS_INVALID_PARAMETER;
    }
    if (item->AddHandler != nullptr) {
        LocalIrp irp(IRP_MJ_DEVICE_CONTROL, 0, &record->File);
        irp.Stack()->Parameters.DeviceIoControl.IoControlCode = IOCTL_KS_ENABLE_EVENT;
        NTSTATUS status = item->AddHandler(irp.Get(), &created->EventData, created);
        if (!NT_SUCCESS(status)) {
            if (data->NotificationType == KSEVENTF_EVENT_HANDLE) {
                ObDereferenceObject(created->EventData.EventObject.Event);
            }
            delete created;
            return status;
        }
    }
    std::lock_guard<std::mutex> guard(record->EventLock);
    record->Events.push_back(created);
    *entry = created;
    return STATUS_SUCCESS;
}

NTSTATUS DisableEvent(PKSFILTER filter, PKSEVENT_ENTRY entry) {
    FilterRecord* record = GetFilter(filter, "DisableEvent");
    {
        std::lock_guard<std::mutex> guard(record->EventLock);
        auto found = std::find(record->Events.begin(), record->Events.end(), entry);
        if (found == record->Events.end()) {
            return STATUS_NOT_FOUND;
        }
        record->Events.erase(found);
    }
    if (entry->EventItem->RemoveHandler != nullptr) {
        entry->EventItem->RemoveHandler(&record->File, entry);
    }
    if (entry->EventData.NotificationType == KSEVENTF_EVENT_HANDLE) {
        ObDereferenceObject(entry->EventData.EventObject.Event);
    }
    delete entry;
    return STATUS_SUCCESS;
}

ULONG GeneratedEvents(PKSFILTER filter, const GUID& set, ULONG id) {
    FilterRecord* record = GetFilter(filter, "GeneratedEvents");
    std::lock_guard<std::mutex> guard(record->EventLock);
    auto found = record->Generated.find(EventKey{set, id});
    return found != record->Generated.end() ? found->second : 0;
}

}  // namespace ks

// Any IRQL up to dispatch level.
void KsGenerateEvents(PVOID Object, const GUID* EventSet, ULONG EventId, ULONG, PVOID,
                      PFNKSGENERATEEVENTCALLBACK CallBack, PVOID CallBackContext) {
    ObjectRecord* object = Get(Object, "KsGenerateEvents");
    if (object->ObjectKind != Kind::Filter) {
        return;
    }
    auto* filter = static_cast<FilterRecord*>(object);
    std::lock_guard<std::mutex> guard(filter->EventLock);
    if (EventSet != nullptr) {
        ++filter->Generated[EventKey{*EventSet, EventId}];
    }
    for (PKSEVENT_ENTRY entry : filter->Events) {
        if (entry->EventItem->EventId != EventId) {
            continue;
        }
        if (EventSet != nullptr && !IsEqualGUID(*entry->EventSet->Set, *EventSet)) {
            continue;
        }
        if (CallBack != nullptr && !CallBack(CallBackContext, entry)) {
            continue;
        }
        ++entry->SignalCount;
        if (PRKEVENT event = EventObjectOf(entry)) {
            KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        }
    }
}
