// Filter factories (device interfaces, create items) and filters (open,
// close, the filter an IRP is addressed to).
#include "KsInternal.h"
#include "ks/Client.h"

#include <algorithm>
#include <memory>

using namespace ks::detail;

namespace ks {
namespace detail {

void SetFactoryInterfaces(FactoryRecord* factory, bool on) {
    factory->InterfacesEnabled = on;
    // The kernel's interface state changes at passive level only; a surprise
    // removal at raised IRQL leaves it to the device's later stop.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        return;
    }
    for (const std::u16string& link : factory->InterfaceLinks) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, link.c_str());
        IoSetDeviceInterfaceState(&name, on ? TRUE : FALSE);
    }
}

void DestroyFactory(FactoryRecord* factory) {
    std::vector<ObjectRecord*> filters = ChildrenOf(factory);
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        DestroyFilter(static_cast<FilterRecord*>(*it), true);
    }
    SetFactoryInterfaces(factory, false);
    FreeBag(factory->ObjectBag);
    Detach(factory);
    delete factory;
}

NTSTATUS DestroyFilter(FilterRecord* filter, bool callClose) {
    NTSTATUS status = STATUS_SUCCESS;
    // The handle's cleanup comes before its close: its pending requests are
    // cancelled and the events enabled through it are gone by the time the
    // minidriver's Close runs.
    CloseUserHandleOf(filter);
    CancelRequests(filter);
    {
        std::lock_guard<std::mutex> guard(filter->RequestLock);
        if (!filter->Requests.empty()) {
            Misuse("a filter is closed while a request that cannot be cancelled is pending on it");
        }
    }
    DisableAllEvents(filter);
    // Its pins go first, newest first, as their handles close before the filter's.
    std::vector<ObjectRecord*> pins = ChildrenOf(filter);
    for (auto it = pins.rbegin(); it != pins.rend(); ++it) {
        DestroyPin(static_cast<PinRecord*>(*it));
    }
    const KSFILTER_DISPATCH* dispatch = filter->Filter.Descriptor->Dispatch;
    if (callClose && dispatch != nullptr && dispatch->Close != nullptr) {
        LocalIrp irp(IRP_MJ_CLOSE, 0, &filter->File);
        status = dispatch->Close(&filter->Filter, irp.Get());
    }
    FreeBag(filter->ObjectBag);
    Detach(filter);
    delete filter;
    return status;
}

}  // namespace detail
}  // namespace ks

NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT FunctionalDeviceObject, const KSFILTER_DESCRIPTOR* Descriptor,
                               PWSTR RefString, PSECURITY_DESCRIPTOR, ULONG, PFNKSFILTERFACTORYPOWER,
                               PFNKSFILTERFACTORYPOWER, PKSFILTERFACTORY* FilterFactory) {
    if (FunctionalDeviceObject == nullptr || Descriptor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    DeviceRecord* device = GetDevice(KsGetDeviceForDeviceObject(FunctionalDeviceObject), "KsCreateFilterFactory");
    auto* factory = new FactoryRecord;
    factory->Factory.FilterDescriptor = Descriptor;
    factory->Factory.Bag = &factory->ObjectBag;
    factory->Device = device;
    if (RefString != nullptr) {
        factory->ReferenceString = RefString;
    }
    // One device interface per category on the device's physical device
    // object, named by the reference string.
    if (PDEVICE_OBJECT physical = device->Device.PhysicalDeviceObject) {
        UNICODE_STRING reference;
        RtlInitUnicodeString(&reference, RefString);
        for (ULONG index = 0; index < Descriptor->CategoriesCount; ++index) {
            UNICODE_STRING link{};
            if (NT_SUCCESS(IoRegisterDeviceInterface(physical, &Descriptor->Categories[index],
                                                     RefString != nullptr ? &reference : nullptr, &link))) {
                factory->InterfaceLinks.emplace_back(link.Buffer, link.Length / sizeof(WCHAR));
                RtlFreeUnicodeString(&link);
            }
        }
    }
    if (!factory->InterfaceLinks.empty()) {
        RtlInitUnicodeString(&factory->FirstLink, factory->InterfaceLinks[0].c_str());
    }
    // Interfaces of a factory made while the device runs come up at once.
    SetFactoryInterfaces(factory, device->Device.Started != 0);
    AddChild(device, factory);
    Register(factory);
    if (FilterFactory != nullptr) {
        *FilterFactory = &factory->Factory;
    }
    return STATUS_SUCCESS;
}

NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY FilterFactory, BOOLEAN NewState) {
    SetFactoryInterfaces(GetFactory(FilterFactory, "KsFilterFactorySetDeviceClassesState"), NewState != 0);
    return STATUS_SUCCESS;
}

PUNICODE_STRING KsFilterFactoryGetSymbolicLink(PKSFILTERFACTORY FilterFactory) {
    FactoryRecord* factory = GetFactory(FilterFactory, "KsFilterFactoryGetSymbolicLink");
    return factory->InterfaceLinks.empty() ? nullptr : &factory->FirstLink;
}

void KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER Header, PVOID Context) {
    auto* device = static_cast<DeviceRecord*>(Header);
    GetDevice(&device->Device, "KsFreeObjectCreateItemsByContext");
    for (ObjectRecord* child : ChildrenOf(device)) {
        auto* factory = static_cast<FactoryRecord*>(child);
        if (&factory->Factory != Context) {
            continue;
        }
        // The factory lives by its create item: with no filter open it is
        // deleted here, bag and all; open filters keep it (closed to new
        // opens) until the device goes.
        if (CloseFactoryToOpens(factory)) {
            DestroyFactory(factory);
        }
    }
}

PKSFILTER KsGetFilterFromIrp(PIRP Irp) {
    ObjectRecord* record = ObjectOfIrp(Irp);
    return record != nullptr && record->ObjectKind == Kind::Filter ? &static_cast<FilterRecord*>(record)->Filter
                                                                   : nullptr;
}

namespace ks {

NTSTATUS OpenFilter(PKSFILTERFACTORY factory, PKSFILTER* filter) {
    *filter = nullptr;
    std::unique_ptr<FilterRecord> owned(new FilterRecord);
    FactoryRecord* factoryRecord = AttachFilter(factory, owned.get(), "OpenFilter");
    if (factoryRecord == nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    FilterRecord* record = owned.release();
    record->Filter.Descriptor = factory->FilterDescriptor;
    record->Filter.Bag = &record->ObjectBag;
    record->Factory = factoryRecord;
    record->File.FsContext = &record->Filter;
    record->File.DeviceObject = factoryRecord->Device->Device.FunctionalDeviceObject;
    Register(record);

    NTSTATUS status = STATUS_SUCCESS;
    const KSFILTER_DISPATCH* dispatch = factory->FilterDescriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Create != nullptr) {
        LocalIrp irp(IRP_MJ_CREATE, 0, &record->File);
        irp.Get()->RequestorMode = UserMode;
        status = dispatch->Create(&record->Filter, irp.Get());
    }
    if (!NT_SUCCESS(status)) {
        DestroyFilter(record, false);
        return status;
    }
    *filter = &record->Filter;
    return STATUS_SUCCESS;
}

NTSTATUS CloseFilter(PKSFILTER filter) {
    return DestroyFilter(GetFilter(filter, "CloseFilter"), true);
}

std::vector<PKSFILTERFACTORY> FilterFactories(PKSDEVICE device) {
    std::vector<PKSFILTERFACTORY> factories;
    for (ObjectRecord* child : ChildrenOf(GetDevice(device, "FilterFactories"))) {
        factories.push_back(&static_cast<FactoryRecord*>(child)->Factory);
    }
    return factories;
}

bool FactoryInterfacesEnabled(PKSFILTERFACTORY factory) {
    return GetFactory(factory, "FactoryInterfacesEnabled")->InterfacesEnabled;
}

bool FactoryHasCreateItems(PKSFILTERFACTORY factory) {
    return GetFactory(factory, "FactoryHasCreateItems")->CreateItems;
}

ULONG OpenFilterCount(PKSFILTERFACTORY factory) {
    return static_cast<ULONG>(ChildrenOf(GetFactory(factory, "OpenFilterCount")).size());
}

}  // namespace ks
