// Kernel streaming (AVStream) class driver, device side, in user mode.
//
// The driver registers a device descriptor with KsInitializeDriver; the
// plug-and-play driver of this layer (ks/PnpDriver.h) then adds, starts,
// stops and removes device instances in the order the class driver does and
// calls the minidriver's dispatch tables. Filters are opened and spoken to
// through ks/Client.h; pins are created, run and fed frames through
// ks/PinClient.h.
#pragma once

#include <wdm.h>

#include <cstddef>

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
// The request addresses a node: a node id follows the property.
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;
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
struct KSPIN_DESCRIPTOR_EX;
struct KSNODE_DESCRIPTOR;
struct KSTOPOLOGY_CONNECTION;
struct KSEVENT_ENTRY;
struct KSPIN;
using PKSPIN = KSPIN*;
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

// --------------------------------------------------------------- data formats
union KSDATAFORMAT {
    struct {
        ULONG FormatSize;
        ULONG Flags;
        ULONG SampleSize;
        ULONG Reserved;
        GUID MajorFormat;
        GUID SubFormat;
        GUID Specifier;
    };
    LONGLONG Alignment;
};
using KSDATARANGE = KSDATAFORMAT;
using PKSDATAFORMAT = KSDATAFORMAT*;
using PKSDATARANGE = KSDATARANGE*;
static_assert(sizeof(KSDATAFORMAT) == 64, "KSDATAFORMAT is 64 bytes");

struct KSDATARANGE_AUDIO {
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
};
static_assert(sizeof(KSDATARANGE_AUDIO) == 88, "KSDATARANGE_AUDIO is 88 bytes");

#pragma pack(push, 2)
struct WAVEFORMATEX {
    USHORT wFormatTag;
    USHORT nChannels;
    ULONG nSamplesPerSec;
    ULONG nAvgBytesPerSec;
    USHORT nBlockAlign;
    USHORT wBitsPerSample;
    USHORT cbSize;
};
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        USHORT wValidBitsPerSample;
        USHORT wSamplesPerBlock;
        USHORT wReserved;
    } Samples;
    ULONG dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE is 40 bytes");
constexpr USHORT WAVE_FORMAT_PCM = 1;
constexpr USHORT WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct KSDSOUND_BUFFERDESC {
    ULONG Flags;
    ULONG Control;
    WAVEFORMATEX WaveFormatEx;
};
struct KSDATAFORMAT_WAVEFORMATEX {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEX WaveFormatEx;
};
struct KSDATAFORMAT_DSOUND {
    KSDATAFORMAT DataFormat;
    KSDSOUND_BUFFERDESC BufferDesc;
};
static_assert(offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx) == 72, "wave format after 8 bytes");

// ----------------------------------------------------------------------- pins
using KSPIN_INTERFACE = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;

enum KSPIN_DATAFLOW { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
enum KSPIN_COMMUNICATION {
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    KSPIN_COMMUNICATION_BOTH = 3,
    KSPIN_COMMUNICATION_BRIDGE = 4
};
enum KSSTATE { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };

struct KSPIN_DESCRIPTOR {
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    union {
        LONGLONG Reserved;
        struct {
            ULONG ConstrainedDataRangesCount;
            PKSDATARANGE* ConstrainedDataRanges;
        };
    };
};

struct KS_FRAMING_RANGE {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
};
struct KS_FRAMING_RANGE_WEIGHTED {
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
};
struct KS_COMPRESSION {
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
};
struct KS_FRAMING_ITEM {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    ULONG FileAlignment;
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
};
struct KSALLOCATOR_FRAMING_EX {
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    KS_FRAMING_ITEM FramingItem[1];
};
constexpr ULONG KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER = 0x00000001;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x00000002;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY = 0x80000000;
constexpr ULONG FILE_BYTE_ALIGNMENT = 0;

// Stream headers and the pointers that walk a pin's queue of frames.
struct KSTIME {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};
struct KSSTREAM_HEADER {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
};
using PKSSTREAM_HEADER = KSSTREAM_HEADER*;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000080;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;

struct KSSTREAM_POINTER_OFFSET {
    PUCHAR Data;
    PVOID Alignment;
    ULONG Count;
    ULONG Remaining;
};
struct KSSTREAM_POINTER {
    PVOID Context;
    PKSPIN Pin;
    PKSSTREAM_HEADER StreamHeader;
    KSSTREAM_POINTER_OFFSET* Offset;  // OffsetIn for a pin that takes data in, else OffsetOut
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
};
using PKSSTREAM_POINTER = KSSTREAM_POINTER*;
enum KSSTREAM_POINTER_STATE { KSSTREAM_POINTER_STATE_UNLOCKED = 0, KSSTREAM_POINTER_STATE_LOCKED = 1 };
using PFNKSSTREAMPOINTER = void (*)(PKSSTREAM_POINTER StreamPointer);

// A reference clock handed to a pin by its client (COM-style: no virtual destructor).
struct IKsReferenceClock {
    virtual NTSTATUS QueryInterface(const GUID& iid, PVOID* object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual LONGLONG GetTime() = 0;
    virtual LONGLONG GetPhysicalTime() = 0;
    virtual LONGLONG GetCorrelatedTime(LONGLONG* systemTime) = 0;
    virtual LONGLONG GetCorrelatedPhysicalTime(LONGLONG* systemTime) = 0;
    virtual NTSTATUS GetResolution(PVOID resolution) = 0;
    virtual NTSTATUS GetState(KSSTATE* state) = 0;
};
using PIKSREFERENCECLOCK = IKsReferenceClock*;

struct KSMULTIPLE_ITEM {
    ULONG Size;
    ULONG Count;
};
using PKSMULTIPLE_ITEM = KSMULTIPLE_ITEM*;
struct KSATTRIBUTE_LIST;

using PFNKSPINIRP = NTSTATUS (*)(PKSPIN Pin, PIRP Irp);
using PFNKSPIN = NTSTATUS (*)(PKSPIN Pin);
using PFNKSPINVOID = void (*)(PKSPIN Pin);
using PFNKSPINSETDATAFORMAT = NTSTATUS (*)(PKSPIN Pin, PKSDATAFORMAT OldFormat, PKSMULTIPLE_ITEM OldAttributeList,
                                           const KSDATARANGE* DataRange, const KSATTRIBUTE_LIST* AttributeRange);
using PFNKSPINSETDEVICESTATE = NTSTATUS (*)(PKSPIN Pin, KSSTATE ToState, KSSTATE FromState);

struct KSPIN_DISPATCH {
    PFNKSPINIRP Create;
    PFNKSPINIRP Close;
    PFNKSPIN Process;
    PFNKSPINVOID Reset;
    PFNKSPINSETDATAFORMAT SetDataFormat;
    PFNKSPINSETDEVICESTATE SetDeviceState;
    PFNKSPIN Connect;
    PFNKSPINVOID Disconnect;
    const void* Clock;
    const void* Allocator;
};

struct KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
static_assert(sizeof(KSP_PIN) == 32, "KSP_PIN is 32 bytes");

// Context is the filter whose pin is asked.
using PFNKSINTERSECTHANDLEREX = NTSTATUS (*)(PVOID Context, PIRP Irp, KSP_PIN* Pin, PKSDATARANGE DataRange,
                                             PKSDATARANGE MatchingDataRange, ULONG DataBufferSize, PVOID Data,
                                             PULONG DataSize);

struct KSPIN_DESCRIPTOR_EX {
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
};
static_assert(sizeof(PVOID) != 8 || sizeof(KSPIN_DESCRIPTOR_EX) == 136, "KSPIN_DESCRIPTOR_EX is 136 bytes");
constexpr ULONG KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000002;
constexpr ULONG KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING = 0x00000008;
constexpr ULONG KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY = 0x00000010;

struct KSNODE_DESCRIPTOR {
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
};
struct KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};
constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;

struct KSPIN {
    const KSPIN_DESCRIPTOR_EX* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    BOOLEAN ConnectionIsExternal;
    KSPIN_INTERFACE ConnectionInterface;
    KSPIN_MEDIUM ConnectionMedium;
    PKSDATAFORMAT ConnectionFormat;
    PKSMULTIPLE_ITEM AttributeList;
    ULONG StreamHeaderSize;
    KSPIN_DATAFLOW DataFlow;
    KSSTATE DeviceState;
    KSSTATE ClientState;
};

struct KSAUDIO_POSITION {
    ULONGLONG PlayOffset;
    ULONGLONG WriteOffset;
};
static_assert(sizeof(KSAUDIO_POSITION) == 16, "KSAUDIO_POSITION is 16 bytes");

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
// The symbolic link of the factory's first device interface (kernel form),
// or null when it has none.
PUNICODE_STRING KsFilterFactoryGetSymbolicLink(PKSFILTERFACTORY FilterFactory);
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

// Pins (the class driver's side of the pin objects it created).
PKSPIN KsGetPinFromIrp(PIRP Irp);
inline PKSFILTER KsPinGetParentFilter(PKSPIN Pin) {
    return static_cast<PKSFILTER>(KsGetParent(Pin));
}
inline PKSDEVICE KsPinGetDevice(PKSPIN Pin) {
    return KsGetDevice(Pin);
}
inline void KsPinAcquireControl(PKSPIN Pin) {
    KsAcquireControl(Pin);
}
inline void KsPinReleaseControl(PKSPIN Pin) {
    KsReleaseControl(Pin);
}
// Runs the pin's Process dispatch at its processing level, never twice at
// once: a request made while it runs makes it run once more. Asynchronous
// requests (and any made at raised IRQL) run from a DPC of the pin.
void KsPinAttemptProcessing(PKSPIN Pin, BOOLEAN Asynchronous);
// The client's clock with a reference taken, or STATUS_DEVICE_NOT_READY.
NTSTATUS KsPinGetReferenceClockInterface(PKSPIN Pin, PIKSREFERENCECLOCK* Interface);

// Stream pointers. The leading edge walks the pin's queue of frames; clones
// hold their frame until deleted. A frame completes, in queue order, once
// the leading edge has left it and no clone holds it.
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State);
NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER StreamPointer);
void KsStreamPointerUnlock(PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject);
// STATUS_DEVICE_NOT_READY when the pointer left the last frame of the queue.
NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed, BOOLEAN Eject);
NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed,
                                                BOOLEAN Eject);
NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER StreamPointer, PFNKSSTREAMPOINTER CancelCallback, ULONG ContextSize,
                              PKSSTREAM_POINTER* CloneStreamPointer);
void KsStreamPointerDelete(PKSSTREAM_POINTER StreamPointer);
PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN Pin);
PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER StreamPointer);
NTSTATUS KsStreamPointerSetStatusCode(PKSSTREAM_POINTER StreamPointer, NTSTATUS Status);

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
// Completes a request that a handler left pending, with the status and
// information already in its IoStatus.
void KsCompletePendingRequest(PIRP Irp);

// ----------------------------------------------------------- category GUIDs
DEFINE_GUID(KSCATEGORY_AUDIO, 0x6994AD04, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_RENDER, 0x65E8773E, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_CAPTURE, 0x65E8773D, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSCATEGORY_TOPOLOGY, 0xDDA54A40, 0x1E4C, 0x11D1, 0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1, 0x00, 0x00);

// ------------------------------------------------------------ format GUIDs
DEFINE_GUID(KSDATAFORMAT_TYPE_WILDCARD, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
DEFINE_GUID(KSDATAFORMAT_TYPE_AUDIO, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_ANALOG, 0x6DBA3190, 0x67BD, 0x11CF, 0xA0, 0xF7, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, 0x00000092, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
            0x9B, 0x71);
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_IEC61937_WMA_PRO, 0x00000164, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59,
            0x5A);
DEFINE_GUID(KSDATAFORMAT_SPECIFIER_DSOUND, 0x518590A2, 0xA184, 0x11D0, 0x85, 0x22, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3);
DEFINE_GUID(KSDATAFORMAT_SPECIFIER_NONE, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

// ---------------------------------------------------- node and pin GUIDs
DEFINE_GUID(KSNODETYPE_ADC, 0x4D837FE0, 0xC555, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
DEFINE_GUID(KSNODETYPE_DAC, 0x507AE360, 0xC554, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
DEFINE_GUID(KSNODETYPE_SPDIF_INTERFACE, 0xDFF21FE5, 0xF70F, 0x11D0, 0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSNODETYPE_DIGITAL_AUDIO_INTERFACE, 0xDFF21FE4, 0xF70F, 0x11D0, 0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31,
            0x96);
DEFINE_GUID(KSNODETYPE_LINE_CONNECTOR, 0xDFF21FE3, 0xF70F, 0x11D0, 0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSNODETYPE_SPEAKER, 0xDFF21CE1, 0xF70F, 0x11D0, 0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(KSINTERFACESETID_Standard, 0x1A8766A0, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;
constexpr ULONG KSINTERFACE_STANDARD_LOOPED_STREAMING = 1;
DEFINE_GUID(KSMEDIUMSETID_Standard, 0x4747B320, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
constexpr ULONG KSMEDIUM_TYPE_ANYINSTANCE = 0;
DEFINE_GUID(KSMEMORY_TYPE_KERNEL_NONPAGED, 0x4A6D5FC4, 0x7895, 0x11D1, 0xB0, 0x69, 0x00, 0xA0, 0xC9, 0x06, 0x28, 0x02);

// --------------------------------------------------------- property sets
DEFINE_GUID(KSPROPSETID_General, 0x1464EDA5, 0x6A8F, 0x11D1, 0x9A, 0xA7, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
constexpr ULONG KSPROPERTY_GENERAL_COMPONENTID = 0;
DEFINE_GUID(KSPROPSETID_Pin, 0x8C134960, 0x51AD, 0x11CF, 0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00);
constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 4;
constexpr ULONG KSPROPERTY_PIN_PROPOSEDATAFORMAT = 14;
DEFINE_GUID(KSPROPSETID_Audio, 0x45FFAAA0, 0x6E1B, 0x11D0, 0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
constexpr ULONG KSPROPERTY_AUDIO_POSITION = 5;

#define IOCTL_KS_PROPERTY CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_ENABLE_EVENT CTL_CODE(FILE_DEVICE_KS, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_KS_DISABLE_EVENT CTL_CODE(FILE_DEVICE_KS, 0x002, METHOD_NEITHER, FILE_ANY_ACCESS)
