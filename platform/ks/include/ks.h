// Kernel streaming (AVStream) class driver, device side, in user mode.
//
// The driver registers a device descriptor with KsInitializeDriver; the
// plug-and-play driver of this layer (ks/PnpDriver.h) then adds, starts,
// stops and removes device instances in the order the class driver does and
// calls the minidriver's dispatch tables. Filters are opened and spoken to
// through ks/Client.h. Pins, stream pointers and IRP queues join this header
// later.
#pragma once

#include <wdm.h>

// Resource lists and security descriptors pass through this layer untouched.
struct _CM_RESOURCE_LIST;
using PCM_RESOURCE_LIST = _CM_RESOURCE_LIST*;
using PSECURITY_DESCRIPTOR = PVOID;

// ---------------------------------------------------------------- identifiers
struct KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using PKSIDENTIFIER = KSIDENTIFIER*;
using PKSPROPERTY = KSPROPERTY*;
using PKSEVENT = KSEVENT*;
static_assert(sizeof(KSIDENTIFIER) == 24, "KSPROPERTY is 24 bytes");

constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
constexpr ULONG KSEVENT_TYPE_ENABLE = 0x00000001;

constexpr ULONG KSEVENTF_EVENT_HANDLE = 0x00000001;
constexpr ULONG KSEVENTF_SEMAPHORE_HANDLE = 0x00000002;
constexpr ULONG KSEVENTF_EVENT_OBJECT = 0x00000004;
constexpr ULONG KSEVENTF_DPC = 0x00000010;

// The client's description of how it wants to be told about an event.
struct KSEVENTDATA {
    ULONG NotificationType;
    ULONG Reserved0;
    union {
        struct {
            HANDLE Event;
            ULONG_PTR Reserved[2];
        } EventHandle;
        struct {
            PVOID Event;
            ULONG_PTR Reserved[2];
        } EventObject;
    };
};
using PKSEVENTDATA = KSEVENTDATA*;
static_assert(sizeof(KSEVENTDATA) == 32, "KSEVENTDATA is 32 bytes");

// ------------------------------------------------------------------- objects
using KSOBJECT_BAG = PVOID;
using KSDEVICE_HEADER = PVOID;
using PFNKSFREE = void (*)(PVOID Data);

struct KSDEVICE;
struct KSFILTERFACTORY;
struct KSFILTER;
struct KSPIN_DESCRIPTOR_EX;  // pins come with the streaming filters
struct KSNODE_DESCRIPTOR;
struct KSTOPOLOGY_CONNECTION;
struct KSEVENT_ENTRY;
using PKSDEVICE = KSDEVICE*;
using PKSFILTERFACTORY = KSFILTERFACTORY*;
using PKSFILTER = KSFILTER*;
using PKSEVENT_ENTRY = KSEVENT_ENTRY*;

// ---------------------------------------------------------------- automation
using PFNKSHANDLER = NTSTATUS (*)(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
using PFNKSADDEVENT = NTSTATUS (*)(PIRP Irp, PKSEVENTDATA EventData, PKSEVENT_ENTRY EventEntry);
using PFNKSREMOVEEVENT = void (*)(PFILE_OBJECT FileObject, PKSEVENT_ENTRY EventEntry);
using PFNKSGENERATEEVENTCALLBACK = BOOLEAN (*)(PVOID Context, PKSEVENT_ENTRY EventEntry);

struct KSPROPERTY_ITEM {
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;
    ULONG MinProperty;  // request bytes; 0 means sizeof(KSPROPERTY)
    ULONG MinData;
    PFNKSHANDLER SetPropertyHandler;
    const void* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
};

struct KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const void* FastIoTable;
};

struct KSEVENT_ITEM {
    ULONG EventId;
    ULONG DataInput;  // minimum KSEVENTDATA bytes from the client
    ULONG ExtraEntryData;
    PFNKSADDEVENT AddHandler;
    PFNKSREMOVEEVENT RemoveHandler;
    PFNKSHANDLER SupportHandler;
};

struct KSEVENT_SET {
    const GUID* Set;
    ULONG EventsCount;
    const KSEVENT_ITEM* EventItem;
};

struct KSMETHOD_SET;

struct KSAUTOMATION_TABLE {
    ULONG PropertySetsCount;
    ULONG PropertyItemSize;
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const KSMETHOD_SET* MethodSets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const KSEVENT_SET* EventSets;
};

// An enabled event: the class driver keeps one per client enable request.
struct KSEVENT_ENTRY {
    LIST_ENTRY ListEntry;
    PVOID Object;
    const KSEVENT_SET* EventSet;
    const KSEVENT_ITEM* EventItem;
    KSEVENTDATA EventData;
    PFILE_OBJECT FileObject;
    ULONG SignalCount;  // times KsGenerateEvents reached this entry
    // A user-mode client's KSEVENTDATA address, which names the entry when the
    // client disables it; null for kernel-mode enables.
    const void* ClientData;
};

// ------------------------------------------------------------------- filters
using PFNKSFILTERIRP = NTSTATUS (*)(PKSFILTER Filter, PIRP Irp);
using PFNKSFILTERPROCESS = NTSTATUS (*)(PKSFILTER Filter, PVOID Index);
using PFNKSFILTERVOID = NTSTATUS (*)(PKSFILTER Filter);

struct KSFILTER_DISPATCH {
    PFNKSFILTERIRP Create;
    PFNKSFILTERIRP Close;
    PFNKSFILTERPROCESS Process;
    PFNKSFILTERVOID Reset;
};

struct KSCOMPONENTID {
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
};

constexpr ULONG KSFILTER_DESCRIPTOR_VERSION = 0xFFFFFFFF;

struct KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
};
using PKSFILTER_DESCRIPTOR = KSFILTER_DESCRIPTOR*;

struct KSFILTERFACTORY {
    const KSFILTER_DESCRIPTOR* FilterDescriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct KSFILTER {
    const KSFILTER_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

// -------------------------------------------------------------------- device
using PFNKSDEVICECREATE = NTSTATUS (*)(PKSDEVICE Device);
using PFNKSDEVICEPNPSTART = NTSTATUS (*)(PKSDEVICE Device, PIRP Irp, PCM_RESOURCE_LIST TranslatedResourceList,
                                         PCM_RESOURCE_LIST UntranslatedResourceList);
using PFNKSDEVICE = NTSTATUS (*)(PKSDEVICE Device);
using PFNKSDEVICEIRP = NTSTATUS (*)(PKSDEVICE Device, PIRP Irp);
using PFNKSDEVICEIRPVOID = void (*)(PKSDEVICE Device, PIRP Irp);
using PFNKSDEVICEQUERYCAPABILITIES = NTSTATUS (*)(PKSDEVICE Device, PIRP Irp, PDEVICE_CAPABILITIES Capabilities);
using PFNKSDEVICEQUERYPOWER = NTSTATUS (*)(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE DeviceTo,
                                           DEVICE_POWER_STATE DeviceFrom, SYSTEM_POWER_STATE SystemTo,
                                           SYSTEM_POWER_STATE SystemFrom, POWER_ACTION Action);
using PFNKSDEVICESETPOWER = void (*)(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE To, DEVICE_POWER_STATE From);

struct KSDEVICE_DISPATCH {
    PFNKSDEVICECREATE Add;
    PFNKSDEVICEPNPSTART Start;
    PFNKSDEVICE PostStart;
    PFNKSDEVICEIRP QueryStop;
    PFNKSDEVICEIRPVOID CancelStop;
    PFNKSDEVICEIRPVOID Stop;
    PFNKSDEVICEIRP QueryRemove;
    PFNKSDEVICEIRPVOID CancelRemove;
    PFNKSDEVICEIRPVOID Remove;
    PFNKSDEVICEQUERYCAPABILITIES QueryCapabilities;
    PFNKSDEVICEIRPVOID SurpriseRemoval;
    PFNKSDEVICEQUERYPOWER QueryPower;
    PFNKSDEVICESETPOWER SetPower;
    PFNKSDEVICEIRP QueryInterface;
};

struct KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
};

struct KSDEVICE {
    const KSDEVICE_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

// ------------------------------------------------------------ class services
NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                            const KSDEVICE_DESCRIPTOR* Descriptor);

// Object bags: items are freed (through their free callback, else
// ExFreePool) when the owning object is destroyed.
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free);
ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free);

// The device mutex (passive level; recursive for its owner).
void KsAcquireDevice(PKSDEVICE Device);
void KsReleaseDevice(PKSDEVICE Device);
// The control mutex of a filter factory or filter.
void KsAcquireControl(PVOID Object);
void KsReleaseControl(PVOID Object);
inline void KsFilterAcquireControl(PKSFILTER Filter) {
    KsAcquireControl(Filter);
}
inline void KsFilterReleaseControl(PKSFILTER Filter) {
    KsReleaseControl(Filter);
}

// Object hierarchy: device -> filter factories -> filters. KsGetFirstChild
// and KsGetNextSibling must be called under KsAcquireDevice for factories.
PVOID KsGetParent(PVOID Object);
PVOID KsGetFirstChild(PVOID Object);
PVOID KsGetNextSibling(PVOID Object);
PKSDEVICE KsGetDevice(PVOID Object);
PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT FunctionalDeviceObject);
inline PKSFILTERFACTORY KsDeviceGetFirstChildFilterFactory(PKSDEVICE Device) {
    return static_cast<PKSFILTERFACTORY>(KsGetFirstChild(Device));
}
inline PKSFILTERFACTORY KsFilterFactoryGetNextSiblingFilterFactory(PKSFILTERFACTORY Factory) {
    return static_cast<PKSFILTERFACTORY>(KsGetNextSibling(Factory));
}
inline PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER Filter) {
    return static_cast<PKSFILTERFACTORY>(KsGetParent(Filter));
}
inline PKSDEVICE KsFilterGetDevice(PKSFILTER Filter) {
    return KsGetDevice(Filter);
}
inline PKSDEVICE KsFilterFactoryGetDevice(PKSFILTERFACTORY Factory) {
    return KsGetDevice(Factory);
}

// The filter that an IRP dispatched by this layer is addressed to (null when
// the IRP is not one of a filter's).
PKSFILTER KsGetFilterFromIrp(PIRP Irp);

using PFNKSFILTERFACTORYPOWER = void (*)(PKSFILTERFACTORY FilterFactory, DEVICE_POWER_STATE State);
constexpr ULONG KSCREATE_ITEM_FREEONSTOP = 0x00000008;

// Creates a filter factory under the device of FunctionalDeviceObject and
// registers one device interface per category of the descriptor (off until
// the class driver or KsFilterFactorySetDeviceClassesState switches them on).
NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT FunctionalDeviceObject, const KSFILTER_DESCRIPTOR* Descriptor,
                               PWSTR RefString, PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG CreateItemFlags,
                               PFNKSFILTERFACTORYPOWER SleepCallback, PFNKSFILTERFACTORYPOWER WakeCallback,
                               PKSFILTERFACTORY* FilterFactory);
NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY FilterFactory, BOOLEAN NewState);
// Frees the create items of the factory given as Context, which deletes it
// (its bag is freed, it leaves the device's children) when no filter is open
// on it; otherwise it only refuses new opens until the device goes. A walk
// over the factories must take the next sibling first. The device header is
// the first field of the functional device object's extension:
// *(KSDEVICE_HEADER*)FunctionalDeviceObject->DeviceExtension.
void KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER Header, PVOID Context);

// Signals every enabled event of the set and id on the object (a filter);
// the layer also records the generation per filter for tests.
void KsGenerateEvents(PVOID Object, const GUID* EventSet, ULONG EventId, ULONG DataSize, PVOID Data,
                      PFNKSGENERATEEVENTCALLBACK CallBack, PVOID CallBackContext);

// Cancelable IRP queues: a list head and a spin lock of the minidriver's own.
// An IRP on the queue carries a cancel routine (KsCancelRoutine when none is
// given), which takes it off and completes it with STATUS_CANCELLED.
enum KSLIST_ENTRY_LOCATION { KsListEntryTail, KsListEntryHead };
enum KSIRP_REMOVAL_OPERATION {
    KsAcquireOnly,
    KsAcquireAndRemove,
    KsAcquireOnlySingleItem,
    KsAcquireAndRemoveOnlySingleItem
};
void KsAddIrpToCancelableQueue(PLIST_ENTRY QueueHead, PKSPIN_LOCK SpinLock, PIRP Irp,
                               KSLIST_ENTRY_LOCATION ListLocation, PDRIVER_CANCEL DriverCancel);
// The first IRP from the given end that is not being cancelled, its cancel
// routine cleared (and off the queue for the removing operations); null when
// there is none.
PIRP KsRemoveIrpFromCancelableQueue(PLIST_ENTRY QueueHead, PKSPIN_LOCK SpinLock, KSLIST_ENTRY_LOCATION ListLocation,
                                    KSIRP_REMOVAL_OPERATION RemovalOperation);
void KsCancelRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// ----------------------------------------------------------- category GUIDs
DEFINE_GUID(KSCATEGORY_AUDIO, 0x6994AD04, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_RENDER, 0x65E8773E, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_CAPTURE, 0x65E8773D, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_TOPOLOGY, 0xDDA54A40, 0x1E4C, 0x11D1, 0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1, 0x00, 0x00);

#define IOCTL_KS_PROPERTY CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_ENABLE_EVENT CTL_CODE(FILE_DEVICE_KS, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_DISABLE_EVENT CTL_CODE(FILE_DEVICE_KS, 0x002, METHOD_NEITHER, FILE_ANY_ACCESS)
