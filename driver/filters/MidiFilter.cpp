/*
 * Builds the kernel-streaming filter factories for the device's MIDI ports and serves the filters
 * opened from them. BuildMidiFilterFactories reads the router's port configuration and pairs each
 * output port with an input port of the same id into one filter of both directions; unpaired ports
 * get single-direction filters. Each MidiFilter copies its slice of a shared five-pin table, picks
 * the nodes, connections and categories for its kind, and registers a factory whose bag owns it.
 * Each open filter gets a MidiFilterInstance that lists its render and capture pins under one spin
 * lock, so capture work begins only for a pin still listed. The synthesizer node and clock
 * properties answer fixed values around MidiTimeNow and one channel group.
 */
#include "filters/MidiFilter.h"

#include <cstring>

#include "core/ComponentId.h"
#include "core/LockGuards.h"
#include "core/ObjectBag.h"
#include "core/PoolTags.h"
#include "filters/AudioFilter.h"
#include "filters/InterfaceValues.h"
#include "filters/MidiFormats.h"
#include "filters/MidiPin.h"
#include "midi/MidiRouter.h"
#include "midi/UsbMidiCodec.h"

namespace {

// ---- data ranges ----------------------------------------------------------
constexpr KSDATARANGE_MUSIC MusicRange(const GUID& subFormat) {
    // The MIDI and DirectMusic ranges differ only in their subformat; the channel mask sets all
    // sixteen low bits.
    KSDATARANGE_MUSIC range{};
    range.DataRange.FormatSize = sizeof(KSDATARANGE_MUSIC);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    range.DataRange.SubFormat = subFormat;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    range.Technology = KSMUSIC_TECHNOLOGY_PORT;
    range.ChannelMask = 0xFFFF;
    return range;
}

KSDATARANGE_MUSIC g_MidiRange = MusicRange(KSDATAFORMAT_SUBTYPE_MIDI);
KSDATARANGE_MUSIC g_DirectMusicRange = MusicRange(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
// A plain KSDATARANGE, sized as such, used only by the two bridge pins.
KSDATARANGE g_BusRange = [] {
    KSDATARANGE range{};
    range.FormatSize = sizeof(KSDATARANGE);
    range.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    range.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI_BUS;
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}();

// The render pins take one range each, while the capture pin takes either.
const PKSDATARANGE kMidiRanges[] = {&g_MidiRange.DataRange};
const PKSDATARANGE kDirectMusicRanges[] = {&g_DirectMusicRange.DataRange};
const PKSDATARANGE kCaptureRanges[] = {&g_MidiRange.DataRange, &g_DirectMusicRange.DataRange};
const PKSDATARANGE kBusRanges[] = {&g_BusRange};

const KSPIN_INTERFACE kInterfaces[] = {{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}};
const KSPIN_MEDIUM kMediums[] = {{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0}};

// One framing item whose minimum and maximum size are both `size`, so frames have a fixed size.
// Render asks for 2 frames of 8192 bytes, capture for 0 frames of 4096.
constexpr KSALLOCATOR_FRAMING_EX Framing(ULONG frames, ULONG size) {
    KSALLOCATOR_FRAMING_EX framing{};
    framing.CountItems = 1;
    framing.OutputCompression = {1, 1, 0};
    KS_FRAMING_ITEM& item = framing.FramingItem[0];
    item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    item.Flags = KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                 KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER;
    item.Frames = frames;
    item.FileAlignment = FILE_BYTE_ALIGNMENT;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {size, size, 1};
    return framing;
}
const KSALLOCATOR_FRAMING_EX kRenderFraming = Framing(2, 8192);
const KSALLOCATOR_FRAMING_EX kCaptureFraming = Framing(0, 4096);

constexpr ULONG kStreamingPinFlags = KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING;

KSPIN_DESCRIPTOR_EX Pin(const KSPIN_DISPATCH* dispatch, ULONG rangeCount, const PKSDATARANGE* ranges,
                        KSPIN_DATAFLOW flow, KSPIN_COMMUNICATION communication, const GUID* name,
                        const KSALLOCATOR_FRAMING_EX* framing) {
    KSPIN_DESCRIPTOR_EX pin{};
    // Only pins with a dispatch stream: they get the run-state and dispatch-level flags, up to
    // four instances and IntersectMidiFormat. The bridge pins get no flags, no instances and no
    // intersect handler.
    const bool streaming = dispatch != nullptr;
    pin.Dispatch = dispatch;
    pin.PinDescriptor.InterfacesCount = 1;
    pin.PinDescriptor.Interfaces = kInterfaces;
    pin.PinDescriptor.MediumsCount = 1;
    pin.PinDescriptor.Mediums = kMediums;
    pin.PinDescriptor.DataRangesCount = rangeCount;
    pin.PinDescriptor.DataRanges = ranges;
    pin.PinDescriptor.DataFlow = flow;
    pin.PinDescriptor.Communication = communication;
    pin.PinDescriptor.Category = &KSCATEGORY_AUDIO;
    pin.PinDescriptor.Name = name;
    pin.Flags = streaming ? kStreamingPinFlags : 0;
    pin.InstancesPossible = streaming ? 4 : 0;
    pin.AllocatorFraming = framing;
    pin.IntersectHandler = streaming ? IntersectMidiFormat : nullptr;
    return pin;
}

// In the order of a filter of both directions; an output filter has the
// first three, an input filter the last two.
const KSPIN_DESCRIPTOR_EX kAllPins[] = {
    Pin(&MidiRenderPinDispatch, 1, kMidiRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSAUDFNAME_MIDI,
        &kRenderFraming),
    Pin(&MidiRenderPinDispatch, 1, kDirectMusicRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK,
        &KSAUDFNAME_DMUSIC_MPU_OUT, &kRenderFraming),
    Pin(nullptr, 1, kBusRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, nullptr, nullptr),
    Pin(nullptr, 1, kBusRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, nullptr, nullptr),
    Pin(&MidiCapturePinDispatch, 2, kCaptureRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK,
        &KSAUDFNAME_DMUSIC_MPU_IN, &kCaptureFraming),
};

// ---- synthesizer nodes ----------------------------------------------------
MidiFilter* FilterOfIrp(PIRP irp) {
    // Yields null when the IRP's filter has no context or its factory is not one of these. Every
    // handler below turns that into STATUS_INVALID_PARAMETER_1.
    return MidiFilter::FromKsFilter(KsGetFilterFromIrp(irp));
}

NTSTATUS GetCaps(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (FilterOfIrp(irp) == nullptr) {
        return STATUS_INVALID_PARAMETER_1;
    }
    // Node 0 gets the output description and class id; any other node id gets the input ones.
    const ULONG node = reinterpret_cast<KSNODEPROPERTY*>(request)->NodeId;
    auto* caps = static_cast<SYNTHCAPS*>(data);
    // Zeroing first leaves Description NUL-terminated after the copy and every unset field at 0.
    std::memset(caps, 0, sizeof(*caps));
    const char* description = node == 0 ? "MIDI Out " : "MIDI In ";
    caps->Guid = node == 0 ? CLSID_MiniportDriverDMusUART : CLSID_MiniportDriverDMusUARTCapture;
    // Widens each ASCII character of the description to a WCHAR.
    for (ULONG i = 0; description[i] != 0; ++i) {
        caps->Description[i] = static_cast<WCHAR>(description[i]);
    }
    caps->Flags = SYNTH_PC_EXTERNAL;
    caps->MaxChannelGroups = 1;
    caps->MaxVoices = 0xFFFFFFFF;
    caps->MaxAudioChannels = 0xFFFFFFFF;
    irp->IoStatus.Information = sizeof(SYNTHCAPS);
    return STATUS_SUCCESS;
}

NTSTATUS GetPortParameters(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (FilterOfIrp(irp) == nullptr) {
        return STATUS_INVALID_PARAMETER_1;
    }
    // A copy of the request, taken before the answer is written, so that the final status is
    // judged on what was asked.
    const SYNTH_PORTPARAMS asked = reinterpret_cast<KSNODEPROPERTY_PORTPARAMS*>(request)->Params;
    auto* answer = static_cast<SYNTH_PORTPARAMS*>(data);
    *answer = asked;
    // Only the channel-group parameter is answered; every other valid bit is cleared.
    if ((answer->ValidParams & ~SYNTH_PORTPARAMS_CHANNELGROUPS) != 0) {
        answer->ValidParams &= SYNTH_PORTPARAMS_CHANNELGROUPS;
    }
    answer->ChannelGroups = 1;
    irp->IoStatus.Information = sizeof(SYNTH_PORTPARAMS);
    // Asking for 2 channel groups gets an answer of 1 with STATUS_NOT_ALL_ASSIGNED. Asking for 1,
    // or leaving the channel-group bit clear, gets STATUS_SUCCESS.
    return (asked.ValidParams & SYNTH_PORTPARAMS_CHANNELGROUPS) && asked.ChannelGroups != 1 ? STATUS_NOT_ALL_ASSIGNED
                                                                                            : STATUS_SUCCESS;
}

// Serves both get and set: a set also writes 1 back into `data` and ignores the value given.
NTSTATUS ChannelGroups(PIRP irp, PKSIDENTIFIER, PVOID data) {
    if (FilterOfIrp(irp) == nullptr) {
        return STATUS_INVALID_PARAMETER_1;
    }
    *static_cast<ULONG*>(data) = 1;
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS GetLatencyClock(PIRP irp, PKSIDENTIFIER, PVOID data) {
    if (FilterOfIrp(irp) == nullptr) {
        return STATUS_INVALID_PARAMETER_1;
    }
    *static_cast<LONGLONG*>(data) = MidiTimeNow() + 40000;
    irp->IoStatus.Information = sizeof(LONGLONG);
    return STATUS_SUCCESS;
}

NTSTATUS GetMasterClock(PIRP irp, PKSIDENTIFIER, PVOID data) {
    if (FilterOfIrp(irp) == nullptr) {
        return STATUS_INVALID_PARAMETER_1;
    }
    *static_cast<LONGLONG*>(data) = MidiTimeNow();
    irp->IoStatus.Information = sizeof(LONGLONG);
    return STATUS_SUCCESS;
}

// A master clock that is set is accepted and ignored.
NTSTATUS SetMasterClock(PIRP irp, PKSIDENTIFIER, PVOID) {
    return FilterOfIrp(irp) == nullptr ? STATUS_INVALID_PARAMETER_1 : STATUS_SUCCESS;
}

// `request` and `data` are the minimum property and data sizes, which the class driver checks
// before calling a handler.
KSPROPERTY_ITEM Item(ULONG id, PFNKSHANDLER get, PFNKSHANDLER set, ULONG request, ULONG data) {
    return {id, get, request, data, set, nullptr, 0, nullptr, nullptr, 0};
}

// Attached to each synthesizer node, not to the filter.
const KSPROPERTY_ITEM kSynthProperties[] = {
    Item(KSPROPERTY_SYNTH_CAPS, GetCaps, nullptr, sizeof(KSNODEPROPERTY), sizeof(SYNTHCAPS)),
    Item(KSPROPERTY_SYNTH_PORTPARAMETERS, GetPortParameters, nullptr, sizeof(KSNODEPROPERTY_PORTPARAMS),
         sizeof(SYNTH_PORTPARAMS)),
    Item(KSPROPERTY_SYNTH_CHANNELGROUPS, ChannelGroups, ChannelGroups, sizeof(KSNODEPROPERTY), sizeof(ULONG)),
    Item(KSPROPERTY_SYNTH_LATENCYCLOCK, GetLatencyClock, nullptr, sizeof(KSNODEPROPERTY), sizeof(LONGLONG)),
};
const KSPROPERTY_SET kSynthSets[] = {
    {&KSPROPSETID_Synth, sizeof(kSynthProperties) / sizeof(kSynthProperties[0]), kSynthProperties, 0, nullptr},
};
const KSAUTOMATION_TABLE kSynthAutomation = {1, sizeof(KSPROPERTY_ITEM), kSynthSets, 0, 0, nullptr, 0, 0, nullptr};

// The master clock is a filter property, not a node property.
const KSPROPERTY_ITEM kClockProperties[] = {
    Item(KSPROPERTY_SYNTH_MASTERCLOCK, GetMasterClock, SetMasterClock, sizeof(KSNODEPROPERTY), sizeof(LONGLONG)),
};
const KSPROPERTY_SET kClockSets[] = {{&KSPROPSETID_SynthClock, 1, kClockProperties, 0, nullptr}};
const KSAUTOMATION_TABLE kFilterAutomation = {1, sizeof(KSPROPERTY_ITEM), kClockSets, 0, 0, nullptr, 0, 0, nullptr};

// Two identical synthesizer nodes; a single-direction filter lists only the first.
const KSNODE_DESCRIPTOR kNodes[] = {
    {&kSynthAutomation, &KSNODETYPE_SYNTHESIZER, nullptr},
    {&kSynthAutomation, &KSNODETYPE_SYNTHESIZER, nullptr},
};

constexpr ULONG F = KSFILTER_NODE;
// Entries run from-node, from-pin, to-node, to-pin, with F standing for a filter pin. Here pin 0
// runs straight to bus-out pin 2, pin 1 runs through node 0 to pin 2, and bus-in pin 3 runs
// through node 1 to capture pin 4.
const KSTOPOLOGY_CONNECTION kBothConnections[] = {
    {F, 0, F, 2}, {F, 1, 0, 1}, {0, 0, F, 2}, {F, 3, 1, 1}, {1, 0, F, 4},
};
const KSTOPOLOGY_CONNECTION kOutputConnections[] = {{F, 0, F, 2}, {F, 1, 0, 1}, {0, 0, F, 2}};
// An input filter's pins are renumbered 0 and 1 by the slice copy: bus-in pin 0 runs through node
// 0 to capture pin 1.
const KSTOPOLOGY_CONNECTION kInputConnections[] = {{F, 0, 0, 1}, {0, 0, F, 1}};

const GUID kBothCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE, KSCATEGORY_RENDER};
const GUID kInputCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
const GUID kOutputCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};

// Only Create and Close; there are no process or reset callbacks.
const KSFILTER_DISPATCH kMidiFilterDispatch = {MidiFilter::Create, MidiFilter::Close, nullptr, nullptr};

// Free routine the factory's bag calls for the MidiFilter.
void FreeMidiFilter(PVOID object) {
    DeletePoolObject(static_cast<MidiFilter*>(object), kObjectPoolTag);
}

}  // namespace

// ---- MidiFilter -------------------------------------------------------------

MidiFilter::MidiFilter(LONG inputIndex, LONG outputIndex) : m_InputIndex(inputIndex), m_OutputIndex(outputIndex) {}

// Either copy may be null when BuildMidiFilter stopped partway.
MidiFilter::~MidiFilter() {
    if (m_Pins != nullptr) {
        ExFreePoolWithTag(m_Pins, kMidiFilterPoolTag);
    }
    if (m_Descriptor != nullptr) {
        ExFreePoolWithTag(m_Descriptor, kMidiFilterPoolTag);
    }
}

// At least one of the two indices must be a port; -1 marks a missing direction.
MidiFilter* MidiFilter::CreateMidiFilter(PKSDEVICE device, ULONG type, LONG inputIndex, LONG outputIndex) {
    if (inputIndex == -1 && outputIndex == -1) {
        return nullptr;
    }
    MidiFilter* filter = NewPoolObject<MidiFilter>(kObjectPoolTag, inputIndex, outputIndex);
    if (filter == nullptr) {
        return nullptr;
    }
    // Success is judged by whether a factory exists, not by BuildMidiFilter's HRESULT.
    filter->BuildMidiFilter(device, type);
    if (filter->m_Factory == nullptr) {
        // Without a factory no bag will ever free it.
        DeletePoolObject(filter, kObjectPoolTag);
        return nullptr;
    }
    return filter;
}

// Context is cast only when the descriptor's reference GUID is MidiFilterReferenceGuid, which
// BuildMidiFilter sets, so no other filter kind's context is taken for a MidiFilter.
MidiFilter* MidiFilter::FromFactory(PKSFILTERFACTORY factory) {
    if (factory == nullptr || factory->FilterDescriptor == nullptr ||
        factory->FilterDescriptor->ReferenceGuid == nullptr ||
        !IsEqualGUID(*factory->FilterDescriptor->ReferenceGuid, MidiFilterReferenceGuid)) {
        return nullptr;
    }
    return static_cast<MidiFilter*>(factory->Context);
}

// A filter whose Create has not yet stored its instance yields null.
MidiFilter* MidiFilter::FromKsFilter(PKSFILTER filter) {
    return filter != nullptr && filter->Context != nullptr ? FromFactory(KsFilterGetParentFilterFactory(filter))
                                                           : nullptr;
}

// A both filter takes pins 0 to 4 and an output filter pins 0 to 2. An input filter starts at 3
// and takes 2 pins, kAllPins[3] and [4]. On allocation failure the count drops to 0, so the
// descriptor never claims pins it lacks.
NTSTATUS MidiFilter::BuildMidiPins(ULONG type) {
    const ULONG first = type == kMidiFilterInput ? 3 : 0;
    m_PinCount = type == kMidiFilterBoth ? 5 : type == kMidiFilterOutput ? 3 : 2;
    m_Pins = static_cast<KSPIN_DESCRIPTOR_EX*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KSPIN_DESCRIPTOR_EX) * m_PinCount, kMidiFilterPoolTag));
    if (m_Pins == nullptr) {
        m_PinCount = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(m_Pins, &kAllPins[first], sizeof(KSPIN_DESCRIPTOR_EX) * m_PinCount);
    return STATUS_SUCCESS;
}

HRESULT MidiFilter::BuildMidiFilter(PKSDEVICE device, ULONG type) {
    MidiHost* host = MidiHostOf(device);
    MidiRouter* router = host != nullptr ? host->GetMidiRouter() : nullptr;
    // A bad type fails before anything is allocated.
    if (router == nullptr || type > kMidiFilterBoth) {
        return E_FAIL;
    }
    MidiConfiguration configuration;
    router->GetConfiguration(&configuration);

    m_Descriptor = static_cast<KSFILTER_DESCRIPTOR*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KSFILTER_DESCRIPTOR), kMidiFilterPoolTag));
    // The short-circuit skips the pins when the descriptor allocation failed; the destructor frees
    // whatever was allocated.
    if (m_Descriptor == nullptr || !NT_SUCCESS(BuildMidiPins(type))) {
        return E_FAIL;
    }
    KSFILTER_DESCRIPTOR& d = *m_Descriptor;
    std::memset(&d, 0, sizeof(d));
    d.Dispatch = &kMidiFilterDispatch;
    d.AutomationTable = &kFilterAutomation;
    d.Version = KSFILTER_DESCRIPTOR_VERSION;
    d.ReferenceGuid = &MidiFilterReferenceGuid;
    d.PinDescriptorsCount = m_PinCount;
    d.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    d.PinDescriptors = m_Pins;
    d.NodeDescriptorsCount = type == kMidiFilterBoth ? 2 : 1;
    d.NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    d.NodeDescriptors = kNodes;
    d.ComponentId = &DriverComponentId;
    if (type == kMidiFilterBoth) {
        d.CategoriesCount = 3;
        d.Categories = kBothCategories;
        d.ConnectionsCount = 5;
        d.Connections = kBothConnections;
    } else if (type == kMidiFilterOutput) {
        d.CategoriesCount = 2;
        d.Categories = kOutputCategories;
        d.ConnectionsCount = 3;
        d.Connections = kOutputConnections;
    } else {
        d.CategoriesCount = 2;
        d.Categories = kInputCategories;
        d.ConnectionsCount = 2;
        d.Connections = kInputConnections;
    }

    // The port's name, from the configuration; an index beyond it names
    // nothing.
    const WCHAR* name = u"";
    // Any filter with an output, including a both filter, takes its output port's name; only an
    // input filter takes its input port's name.
    if (type != kMidiFilterInput) {
        if (m_OutputIndex >= 0 && ULONG(m_OutputIndex) < configuration.OutputPortCount &&
            configuration.OutputPortNames != nullptr && configuration.OutputPortNames[m_OutputIndex] != nullptr) {
            name = configuration.OutputPortNames[m_OutputIndex];
        }
    } else if (m_InputIndex >= 0 && ULONG(m_InputIndex) < configuration.InputPortCount &&
               configuration.InputPortNames != nullptr && configuration.InputPortNames[m_InputIndex] != nullptr) {
        name = configuration.InputPortNames[m_InputIndex];
    }
    // The factory is registered under a reference string that AudioFilter::ReferenceString derives
    // from the name into this buffer.
    WCHAR reference[33];
    AudioFilter::ReferenceString(name, reference);

    // KSCREATE_ITEM_FREEONSTOP lets a device stop free the factory's create item.
    NTSTATUS status = KsCreateFilterFactory(device->FunctionalDeviceObject, m_Descriptor, reference, nullptr,
                                            KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &m_Factory);
    // The pointer, not the status, decides whether there is a factory to finish. The interface
    // values are written only when creation succeeded outright.
    if (m_Factory == nullptr) {
        return E_FAIL;
    }
    if (NT_SUCCESS(status)) {
        WriteFilterInterfaceValues(m_Factory, name);
    }
    // From here on, the status reflects only the enabling of the device classes, which decides the
    // returned HRESULT.
    status = KsFilterFactorySetDeviceClassesState(m_Factory, TRUE);
    // The bag is changed under the device mutex. Context is set only once the bag owns the filter,
    // so FromFactory finds a MidiFilter only for a factory whose bag will free it.
    KsAcquireDevice(device);
    if (NT_SUCCESS(KsAddItemToObjectBag(m_Factory->Bag, this, FreeMidiFilter))) {
        m_Factory->Context = this;
    }
    KsReleaseDevice(device);
    return NT_SUCCESS(status) ? S_OK : E_FAIL;
}

NTSTATUS MidiFilter::Create(PKSFILTER filter, PIRP) {
    MidiHost* host = MidiHostOf(KsFilterGetDevice(filter));
    if (host == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    MidiFilterInstance* instance = nullptr;
    // The instance lives in the filter's bag and is freed with the filter.
    NTSTATUS status = NewBagObject(filter, &instance);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    filter->Context = instance;
    // The bag frees the instance when the class driver fails the open.
    status = host->AddFilterInstance(FilterKind::Midi, filter);
    // Only a listed instance is counted as an open handle.
    if (NT_SUCCESS(status)) {
        host->IncrementOpenInstances();
    }
    return status;
}

NTSTATUS MidiFilter::Close(PKSFILTER filter, PIRP) {
    // Always succeeds; with no host there is nothing to undo.
    if (MidiHost* host = MidiHostOf(KsFilterGetDevice(filter))) {
        host->RemoveFilterInstance(FilterKind::Midi, filter);
        host->DecrementOpenInstances();
    }
    return STATUS_SUCCESS;
}

// ---- MidiFilterInstance -----------------------------------------------------

MidiFilterInstance::MidiFilterInstance() {
    // One lock guards both pin lists.
    KeInitializeSpinLock(&m_PinListLock);
}

MidiFilterInstance::~MidiFilterInstance() {
    FreeList(m_InPins);
    FreeList(m_OutPins);
}

// Frees only the nodes, never the pins they point to.
void MidiFilterInstance::FreeList(Node* head) {
    while (head != nullptr) {
        Node* next = head->Next;
        ExFreePoolWithTag(head, kObjectPoolTag);
        head = next;
    }
}

NTSTATUS MidiFilterInstance::AddPin(PKSPIN pin, bool capture) {
    // Allocating before taking the lock keeps the lock held only for the linking.
    auto* node = static_cast<Node*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Node), kObjectPoolTag));
    if (node == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    node->Pin = pin;
    // The count rises before the node is linked and falls only after it is unlinked, so it never
    // drops below the number of listed nodes. Adding the same pin twice lists it twice.
    InterlockedIncrement(&m_OpenPins);
    QueuedSpinLockGuard guard(&m_PinListLock);
    Node*& head = capture ? m_InPins : m_OutPins;
    node->Next = head;
    head = node;
    return STATUS_SUCCESS;
}

void MidiFilterInstance::RemovePin(PKSPIN pin) {
    Node* found = nullptr;
    {
        QueuedSpinLockGuard guard(&m_PinListLock);
        // Searches the capture list, then the render list, and unlinks only the first node that
        // matches. The node is freed after the lock is released.
        for (Node** list : {&m_InPins, &m_OutPins}) {
            for (Node** link = list; *link != nullptr && found == nullptr; link = &(*link)->Next) {
                if ((*link)->Pin == pin) {
                    found = *link;
                    *link = found->Next;
                    break;
                }
            }
        }
    }
    if (found != nullptr) {
        ExFreePoolWithTag(found, kObjectPoolTag);
        InterlockedDecrement(&m_OpenPins);
    }
}

// BeginWork runs under the list lock, so a concurrent RemovePin cannot unlink the pin between the
// lookup and the start of work. `listed` tells the caller the pin was found even when BeginWork
// yields null.
MidiInPort* MidiFilterInstance::BeginCaptureWork(PKSPIN pin, bool* listed) {
    QueuedSpinLockGuard guard(&m_PinListLock);
    *listed = false;
    for (Node* node = m_InPins; node != nullptr; node = node->Next) {
        if (node->Pin == pin) {
            *listed = true;
            auto* capture = static_cast<MidiInPin*>(MidiPinBase::FromKsPin(pin));
            return capture != nullptr ? capture->BeginWork() : nullptr;
        }
    }
    return nullptr;
}

// With output ids {5, 7} and input ids {7, 9}, output 0 gets an output filter (-1, 0) and output 1
// a both filter (0, 1). Input 1 gets an input filter (1, -1), and input 0 is skipped as paired.
// Negative ids get no filter, and a port whose filter cannot be built simply has none.
void BuildMidiFilterFactories(PKSDEVICE device) {
    MidiHost* host = MidiHostOf(device);
    MidiRouter* router = host != nullptr ? host->GetMidiRouter() : nullptr;
    if (router == nullptr) {
        return;
    }
    MidiConfiguration configuration;
    router->GetConfiguration(&configuration);
    const LONG* inputIds = configuration.InputPortIds;
    const LONG* outputIds = configuration.OutputPortIds;
    for (ULONG i = 0; outputIds != nullptr && i < configuration.OutputPortCount; ++i) {
        if (outputIds[i] < 0) {
            continue;
        }
        LONG input = -1;
        for (ULONG j = 0; inputIds != nullptr && j < configuration.InputPortCount && input < 0; ++j) {
            if (inputIds[j] == outputIds[i]) {
                input = LONG(j);
            }
        }
        MidiFilter::CreateMidiFilter(device, input >= 0 ? kMidiFilterBoth : kMidiFilterOutput, input, LONG(i));
    }
    for (ULONG i = 0; inputIds != nullptr && i < configuration.InputPortCount; ++i) {
        if (inputIds[i] < 0) {
            continue;
        }
        bool paired = false;
        for (ULONG j = 0; outputIds != nullptr && j < configuration.OutputPortCount; ++j) {
            paired = paired || outputIds[j] == inputIds[i];
        }
        if (!paired) {
            MidiFilter::CreateMidiFilter(device, kMidiFilterInput, LONG(i), -1);
        }
    }
}

NTSTATUS IntersectMidiFormat(PVOID, PIRP, KSP_PIN*, PKSDATARANGE callerRange, PKSDATARANGE, ULONG bufferSize,
                             PVOID data, PULONG dataSize) {
    if (!IsEqualGUID(callerRange->Specifier, KSDATAFORMAT_SPECIFIER_NONE) &&
        !IsEqualGUID(callerRange->MajorFormat, KSDATAFORMAT_TYPE_MUSIC)) {
        return STATUS_INVALID_PARAMETER;
    }
    // A zero-sized buffer asks for the size: sizeof(KSDATAFORMAT) with STATUS_BUFFER_OVERFLOW.
    if (bufferSize == 0) {
        *dataSize = sizeof(KSDATAFORMAT);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < sizeof(KSDATAFORMAT)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Only the KSDATAFORMAT head of the caller's range is returned, so the extra fields of a
    // KSDATARANGE_MUSIC are dropped.
    std::memcpy(data, callerRange, sizeof(KSDATAFORMAT));
    *dataSize = sizeof(KSDATAFORMAT);
    return STATUS_SUCCESS;
}
