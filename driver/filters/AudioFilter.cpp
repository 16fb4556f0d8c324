/*
 * Builds a kernel-streaming filter descriptor for one audio endpoint and registers a filter
 * factory for it. CreateAudioFilter allocates the object. BuildFilterDescriptor fills heap blocks
 * of data ranges, pin descriptors and the filter descriptor from the endpoint description.
 * CreateAudioFilterFactory then passes that descriptor to KsCreateFilterFactory and ties the
 * object's lifetime to the factory's bag. Static tables supply the dispatch, automation, framing,
 * categories, nodes and topology connections the descriptor points at, and Update later rewrites
 * the ranges in place while the factory still uses them.
 */
#include "filters/AudioFilter.h"

#include "core/ComponentId.h"
#include "core/ObjectBag.h"
#include "filters/AudioFormat.h"
#include "filters/InterfaceValues.h"
#include "filters/AudioPin.h"

namespace {

// The descriptor, its pins, ranges and pointer arrays.
constexpr ULONG kDescriptorPoolTag = PoolTag("AFCx");
// Bit-depth limits given to every PCM range; compressed ranges use a fixed 16 to 16 instead.
constexpr ULONG kMinimumRangeBits = 16;
constexpr ULONG kMaximumRangeBits = 32;
// Compared with description.OsVersion in BridgePin to choose between the fixed pin names and the
// description's own name and category.
constexpr ULONG kVista = 0x06000000;

// {185FEDF9-9905-11D1-95A9-00C04FB925D3}, {185FEDF7-...}: the bridge pins'
// names before Windows Vista.
DEFINE_GUID(kLineConnectorName, 0x185FEDF9, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
DEFINE_GUID(kSpeakerName, 0x185FEDF7, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);

template <class T>
T* AllocateZeroed(ULONG count) {
    // Zero-filled so every descriptor field the builders leave unset reads as null or zero.
    auto* block = static_cast<T*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(T) * count, kDescriptorPoolTag));
    if (block != nullptr) {
        RtlZeroMemory(block, sizeof(T) * count);
    }
    return block;
}

void FreeDescriptorBlock(PVOID block) {
    if (block != nullptr) {
        ExFreePoolWithTag(block, kDescriptorPoolTag);
    }
}

// ---- filter dispatch and automation --------------------------------------

NTSTATUS AudioFilterCreate(PKSFILTER filter, PIRP) {
    AudioFilterInstance* instance = nullptr;
    // The instance lives in the filter's object bag, so the bag frees it whenever the filter goes
    // away, including a failed open.
    const NTSTATUS status = NewBagObject(filter, &instance, filter);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    filter->Context = instance;
    AudioHost* host = AudioHostOf(KsFilterGetDevice(filter));
    // With no host, the open still succeeds, but the instance is not registered and the open count
    // is not raised.
    if (host == nullptr) {
        return STATUS_SUCCESS;
    }
    // The bag frees the instance when the class driver fails the open.
    const NTSTATUS added = host->AddFilterInstance(FilterKind::Audio, filter);
    // The open count is raised only when registration succeeded.
    if (NT_SUCCESS(added)) {
        host->IncrementOpenInstances();
    }
    return added;
}

NTSTATUS AudioFilterClose(PKSFILTER filter, PIRP) {
    // Runs the same host lookup as create, so an instance is unregistered and the count lowered
    // only when a host exists.
    if (AudioHost* host = AudioHostOf(KsFilterGetDevice(filter))) {
        host->RemoveFilterInstance(FilterKind::Audio, filter);
        host->DecrementOpenInstances();
    }
    return STATUS_SUCCESS;
}

NTSTATUS GetComponentId(PIRP irp, PKSIDENTIFIER, PVOID data) {
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    // Rejects filters without an AudioFilterInstance context before any copy into the caller's
    // buffer.
    if (AudioFilterInstance::FromKsFilter(filter) == nullptr) {
        return STATUS_INVALID_PARAMETER_1;
    }
    RtlCopyMemory(data, &DriverComponentId, sizeof(KSCOMPONENTID));
    // Reports the bytes written. KS checked the buffer against sizeof(KSCOMPONENTID) from the
    // property item before calling.
    irp->IoStatus.Information = sizeof(KSCOMPONENTID);
    return STATUS_SUCCESS;
}

NTSTATUS ProposeDataFormat(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (AudioFilterInstance::FromKsFilter(filter) == nullptr) {
        return STATUS_INVALID_PARAMETER_1;
    }
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    // Set-only property: KS enforces the item's minimum of sizeof(KSP_PIN) for the request, so
    // reading PinId through the cast stays within the request.
    const ULONG pinId = reinterpret_cast<KSP_PIN*>(request)->PinId;
    // The output buffer length is passed on so the validator can check the proposed format against
    // the bytes actually supplied.
    return ValidateWaveFormat(AudioHostOf(KsFilterGetDevice(filter)), filter->Descriptor, pinId,
                              static_cast<const KSDATAFORMAT*>(data), length);
}

const KSFILTER_DISPATCH kAudioFilterDispatch = {AudioFilterCreate, AudioFilterClose, nullptr, nullptr};

const KSPROPERTY_ITEM kGeneralProperties[] = {
    {KSPROPERTY_GENERAL_COMPONENTID, GetComponentId, sizeof(KSPROPERTY), sizeof(KSCOMPONENTID), nullptr, nullptr, 0,
     nullptr, nullptr, 0},
};
const KSPROPERTY_ITEM kPinProperties[] = {
    {KSPROPERTY_PIN_PROPOSEDATAFORMAT, nullptr, sizeof(KSP_PIN), kWaveFormatMinimumBytes, ProposeDataFormat, nullptr, 0,
     nullptr, nullptr, 0},
};
// General set carries only the component id getter; Pin set carries only the proposed-format
// setter.
const KSPROPERTY_SET kFilterPropertySets[] = {
    {&KSPROPSETID_General, 1, kGeneralProperties, 0, nullptr},
    {&KSPROPSETID_Pin, 1, kPinProperties, 0, nullptr},
};
const KSAUTOMATION_TABLE kAudioFilterAutomation = {
    2, sizeof(KSPROPERTY_ITEM), kFilterPropertySets, 0, 0, nullptr, 0, 0, nullptr,
};

// ---- pin descriptors -------------------------------------------------------

const KSPIN_INTERFACE kStreamingInterfaces[] = {
    {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0},
    {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0},
};
// One any-instance standard medium, shared by streaming and bridge pins.
const KSPIN_MEDIUM kStandardMedium[] = {
    {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0},
};
// Analog audio with no specifier; the bridge pins' only range.
const KSDATARANGE kBridgeRange = {
    {sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kBridgeRanges[] = {const_cast<PKSDATARANGE>(&kBridgeRange)};

// One framing item: kernel non-paged system memory as preferences only, two frames, byte
// alignment, frame size from 64 to 8192 bytes.
const KSALLOCATOR_FRAMING_EX kStreamingFraming = {
    1,
    0,
    {1, 1, 0},
    0,
    {{
        KSMEMORY_TYPE_KERNEL_NONPAGED,
        {},
        KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
            KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER,
        0,
        0,
        2,
        FILE_BYTE_ALIGNMENT,
        0,
        {0, 0xFFFFFFFF, 1},
        {{64, 8192, 1}, 0, 0},
    }},
};

// Row 0 is used for capture filters and row 1 for render filters; BuildFilterDescriptor sets
// CategoriesCount to 2 to match.
const GUID kFilterCategories[2][2] = {
    {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE},
    {KSCATEGORY_AUDIO, KSCATEGORY_RENDER},
};
const KSNODE_DESCRIPTOR kCaptureNodes[] = {{nullptr, &KSNODETYPE_ADC, nullptr}};
const KSNODE_DESCRIPTOR kRenderNodes[] = {{nullptr, &KSNODETYPE_DAC, nullptr}};
const KSNODE_DESCRIPTOR kDigitalRenderNodes[] = {{nullptr, &KSNODETYPE_DAC, nullptr},
                                                 {nullptr, &KSNODETYPE_SPDIF_INTERFACE, nullptr}};
// Each entry is from-node, from-pin, to-node, to-pin. For capture, filter pin 1 (bridge) feeds ADC
// pin 1, and ADC pin 0 feeds filter pin 0 (streaming).
const KSTOPOLOGY_CONNECTION kCaptureConnections[] = {{KSFILTER_NODE, 1, 0, 1}, {0, 0, KSFILTER_NODE, 0}};
// For render, filter pin 0 (streaming) feeds DAC pin 1, and DAC pin 0 feeds filter pin 1 (bridge).
const KSTOPOLOGY_CONNECTION kRenderConnections[] = {{KSFILTER_NODE, 0, 0, 1}, {0, 0, KSFILTER_NODE, 1}};
// For digital render, pin 0 goes through the DAC and pin 1 through the S/PDIF node; both end at
// filter pin 2, the bridge.
const KSTOPOLOGY_CONNECTION kDigitalRenderConnections[] = {
    {KSFILTER_NODE, 0, 0, 1}, {0, 0, KSFILTER_NODE, 2}, {KSFILTER_NODE, 1, 1, 1}, {1, 0, KSFILTER_NODE, 2}};

// Fills a streaming (sink) pin. Capture pins send data out of the filter, and render pins take
// data in.
void StreamingPin(KSPIN_DESCRIPTOR_EX* pin, bool capture, ULONG rangeCount, PKSDATARANGE* ranges) {
    pin->Dispatch = capture ? &CapturePinDispatch : &RenderPinDispatch;
    pin->AutomationTable = &AudioPinAutomation;
    pin->PinDescriptor.InterfacesCount = 2;
    pin->PinDescriptor.Interfaces = kStreamingInterfaces;
    pin->PinDescriptor.MediumsCount = 1;
    pin->PinDescriptor.Mediums = kStandardMedium;
    pin->PinDescriptor.DataRangesCount = rangeCount;
    pin->PinDescriptor.DataRanges = ranges;
    pin->PinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    pin->PinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
    pin->PinDescriptor.Category = &KSCATEGORY_AUDIO;
    pin->Flags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY |
                 (capture ? KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING : 0);
    // One instance at most; none is required for the filter to run.
    pin->InstancesPossible = 1;
    pin->InstancesNecessary = 0;
    pin->AllocatorFraming = &kStreamingFraming;
    pin->IntersectHandler = capture ? CaptureIntersect : RenderIntersect;
}

// The category of a render endpoint's bridge pin from Windows Vista on.
const GUID* RenderBridgeCategory(const EndpointDescription& description) {
    if (description.Speaker) {
        return &KSNODETYPE_SPEAKER;
    }
    if (description.Kind == kEndpointDigital || (description.Kind == kEndpointMixed && description.Digital)) {
        return &KSNODETYPE_SPDIF_INTERFACE;
    }
    if (description.Kind == 2) {
        return &KSNODETYPE_DIGITAL_AUDIO_INTERFACE;
    }
    return &KSNODETYPE_LINE_CONNECTOR;
}

// Bridge pins have no communication and flow opposite to the streaming pin. They expose only the
// first streaming interface and the analog range.
void BridgePin(KSPIN_DESCRIPTOR_EX* pin, bool capture, const EndpointDescription& description) {
    pin->PinDescriptor.InterfacesCount = 1;
    pin->PinDescriptor.Interfaces = kStreamingInterfaces;
    pin->PinDescriptor.MediumsCount = 1;
    pin->PinDescriptor.Mediums = kStandardMedium;
    pin->PinDescriptor.DataRangesCount = 1;
    pin->PinDescriptor.DataRanges = kBridgeRanges;
    pin->PinDescriptor.DataFlow = capture ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    pin->PinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    pin->PinDescriptor.Category = capture ? &KSNODETYPE_LINE_CONNECTOR : &KSNODETYPE_SPEAKER;
    pin->PinDescriptor.Name = capture ? &kLineConnectorName : &kSpeakerName;
    // From kVista on, the description's PinName replaces the fixed name. Render bridges also take
    // the category from RenderBridgeCategory, while capture keeps LINE_CONNECTOR.
    if (description.OsVersion >= kVista) {
        pin->PinDescriptor.Name = description.PinName;
        if (!capture) {
            pin->PinDescriptor.Category = RenderBridgeCategory(description);
        }
    }
}

}  // namespace

// ---- the object ------------------------------------------------------------

AudioFilter::AudioFilter(const EndpointDescription& description) : m_Description(description) {}

// Blocks never allocated are null and skipped, so a partly built object can be freed here.
AudioFilter::~AudioFilter() {
    for (RangeGroup& group : m_Groups) {
        FreeDescriptorBlock(group.Ranges);
        FreeDescriptorBlock(group.Pointers);
    }
    FreeDescriptorBlock(m_Pins);
    FreeDescriptorBlock(m_Descriptor);
}

// Line and mixed endpoints map to analog kinds and digital endpoints to digital kinds. Any other
// kind value yields Capture whatever the direction.
AudioFilterKind AudioFilter::Kind() const {
    const bool capture = m_Description.Direction == kEndpointCapture;
    switch (m_Description.Kind) {
        case kEndpointLine:
        case kEndpointMixed:
            return capture ? AudioFilterKind::Capture : AudioFilterKind::Render;
        case kEndpointDigital:
            return capture ? AudioFilterKind::DigitalCapture : AudioFilterKind::DigitalRender;
        default:
            return AudioFilterKind::Capture;
    }
}

// Fills count ranges from subFormats[0..count-1]. Pointers[i] addresses Ranges[i].DataRange, so
// both blocks must be freed together, which the destructor does.
HRESULT AudioFilter::BuildRanges(RangeGroup* group, ULONG count, const GUID* const* subFormats, ULONG bitsMin,
                                 ULONG bitsMax) {
    group->Ranges = AllocateZeroed<KSDATARANGE_AUDIO>(count);
    group->Pointers = AllocateZeroed<PKSDATARANGE>(count);
    // If only one block was obtained, it stays in group and is freed by the destructor.
    if (group->Ranges == nullptr || group->Pointers == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Count is set only once both blocks exist, so loops bounded by Count read only allocated
    // entries.
    group->Count = count;
    for (ULONG index = 0; index < count; ++index) {
        KSDATARANGE_AUDIO& range = group->Ranges[index];
        range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
        range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        range.DataRange.SubFormat = *subFormats[index];
        // WAVEFORMATEX and DSOUND alternate.
        range.DataRange.Specifier =
            index % 2 == 0 ? KSDATAFORMAT_SPECIFIER_WAVEFORMATEX : KSDATAFORMAT_SPECIFIER_DSOUND;
        range.MaximumChannels = m_Description.ChannelCount;
        range.MinimumBitsPerSample = bitsMin;
        range.MaximumBitsPerSample = bitsMax;
        range.MinimumSampleFrequency = m_Description.LowestRate;
        range.MaximumSampleFrequency = m_Description.HighestRate;
        group->Pointers[index] = &range.DataRange;
    }
    return S_OK;
}

HRESULT AudioFilter::BuildFilterDescriptor() {
    // A second call is refused, since the factory may already hold pointers into the first
    // descriptor.
    if (m_Descriptor != nullptr) {
        return E_FAIL;
    }
    const AudioFilterKind kind = Kind();
    const bool capture = kind == AudioFilterKind::Capture || kind == AudioFilterKind::DigitalCapture;
    const bool digitalRender = kind == AudioFilterKind::DigitalRender;

    static const GUID* const kPcm[] = {&KSDATAFORMAT_SUBTYPE_PCM, &KSDATAFORMAT_SUBTYPE_PCM};
    static const GUID* const kCompressed[] = {
        &KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, &KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL,
        &KSDATAFORMAT_SUBTYPE_IEC61937_WMA_PRO, &KSDATAFORMAT_SUBTYPE_IEC61937_WMA_PRO};
    // PCM ranges go into the capture or render slot, so only one of them is filled per object.
    RangeGroup& pcm = m_Groups[capture ? kCaptureRanges : kRenderRanges];
    if (FAILED(BuildRanges(&pcm, 2, kPcm, kMinimumRangeBits, kMaximumRangeBits))) {
        return E_OUTOFMEMORY;
    }
    // Only digital render filters get the four compressed ranges and a second streaming pin.
    if (digitalRender && FAILED(BuildRanges(&m_Groups[kCompressedRanges], 4, kCompressed, 16, 16))) {
        return E_OUTOFMEMORY;
    }

    // Pin layout: pin 0 carries PCM, pin 1 carries compressed data on digital render, and the
    // bridge pin is always last (index 1 or 2). This matches the connection tables.
    m_PinCount = digitalRender ? 3 : 2;
    m_Pins = AllocateZeroed<KSPIN_DESCRIPTOR_EX>(m_PinCount);
    m_Descriptor = AllocateZeroed<KSFILTER_DESCRIPTOR>(1);
    if (m_Pins == nullptr || m_Descriptor == nullptr) {
        // Partial allocations stay in the members and are released by the destructor.
        return E_OUTOFMEMORY;
    }
    StreamingPin(&m_Pins[0], capture, pcm.Count, pcm.Pointers);
    if (digitalRender) {
        StreamingPin(&m_Pins[1], false, m_Groups[kCompressedRanges].Count, m_Groups[kCompressedRanges].Pointers);
    }
    BridgePin(&m_Pins[m_PinCount - 1], capture, m_Description);

    KSFILTER_DESCRIPTOR& d = *m_Descriptor;
    d.Dispatch = &kAudioFilterDispatch;
    d.AutomationTable = &kAudioFilterAutomation;
    d.Version = KSFILTER_DESCRIPTOR_VERSION;
    d.Flags = 0;
    d.ReferenceGuid = &AudioFilterReferenceGuid;
    d.PinDescriptorsCount = m_PinCount;
    d.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    d.PinDescriptors = m_Pins;
    d.CategoriesCount = 2;
    d.Categories = kFilterCategories[capture ? 0 : 1];
    d.NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    // The node and connection tables chosen here must agree with the pin layout above, because
    // connections name pins by index.
    if (capture) {
        d.NodeDescriptorsCount = 1;
        d.NodeDescriptors = kCaptureNodes;
        d.ConnectionsCount = 2;
        d.Connections = kCaptureConnections;
    } else if (digitalRender) {
        d.NodeDescriptorsCount = 2;
        d.NodeDescriptors = kDigitalRenderNodes;
        d.ConnectionsCount = 4;
        d.Connections = kDigitalRenderConnections;
    } else {
        d.NodeDescriptorsCount = 1;
        d.NodeDescriptors = kRenderNodes;
        d.ConnectionsCount = 2;
        d.Connections = kRenderConnections;
    }
    d.ComponentId = &DriverComponentId;
    return S_OK;
}

// Builds the factory reference string. It reads at most 32 characters, so the output plus
// terminator fits in 33. Lowercase ASCII is uppercased, U+00A0 becomes an underscore, and anything
// else outside A-Z, 0-9 and underscore is dropped. Example: "Line In 2" becomes "LINEIN2".
void AudioFilter::ReferenceString(const WCHAR* name, WCHAR (&reference)[33]) {
    ULONG length = 0;
    for (ULONG index = 0; index < 32 && name[index] != 0; ++index) {
        WCHAR c = name[index];
        if (c >= u'a' && c <= u'z') {
            c = static_cast<WCHAR>(c - u'a' + u'A');
        } else if (c == 0x00A0) {
            c = u'_';
        }
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_') {
            reference[length++] = c;
        }
    }
    reference[length] = 0;
}

void AudioFilter::WriteInterfaceValues() {
    // Writes the values under m_Factory, so it must run after that member is set.
    WriteFilterInterfaceValues(m_Factory, m_Description.Name);
}

HRESULT AudioFilter::CreateAudioFilterFactory(PKSDEVICE device) {
    WCHAR reference[33];
    ReferenceString(m_Description.Name, reference);
    PKSFILTERFACTORY factory = nullptr;
    // The factory refers to m_Descriptor rather than taking a copy of its contents here. The
    // descriptor must therefore outlive the factory, which the bag registration below arranges.
    NTSTATUS status = KsCreateFilterFactory(device->FunctionalDeviceObject, m_Descriptor, reference, nullptr,
                                            KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &factory);
    if (!NT_SUCCESS(status)) {
        return E_FAIL;
    }
    // Set before WriteInterfaceValues, which reads it.
    m_Factory = factory;
    WriteInterfaceValues();
    status = KsFilterFactorySetDeviceClassesState(factory, m_Description.Enable ? TRUE : FALSE);
    if (NT_SUCCESS(status)) {
        m_Enabled = m_Description.Enable;
        // The bag is changed under the device lock. Context is set only once the bag owns this
        // object, so FromFactory never returns an object the bag will not free.
        KsAcquireDevice(device);
        status = KsAddItemToObjectBag(factory->Bag, this, FreeBagObject<AudioFilter>);
        if (NT_SUCCESS(status)) {
            factory->Context = this;
        }
        KsReleaseDevice(device);
    }
    // Covers both a failed class-state change and a failed bag insert. Interfaces are disabled,
    // then the factory's create items are freed by using the factory as context.
    if (!NT_SUCCESS(status)) {
        // The factory must not outlive the descriptor this object owns.
        KsFilterFactorySetDeviceClassesState(factory, FALSE);
        KsFreeObjectCreateItemsByContext(
            *static_cast<KSDEVICE_HEADER*>(device->FunctionalDeviceObject->DeviceExtension), factory);
        m_Factory = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

AudioFilter* AudioFilter::CreateAudioFilter(PKSDEVICE device, const EndpointDescription& description) {
    // An endpoint with no channels gets no filter and no allocation.
    if (description.ChannelCount == 0) {
        return nullptr;
    }
    auto* filter = NewPoolObject<AudioFilter>(kObjectPoolTag, description);
    if (filter == nullptr) {
        return nullptr;
    }
    // Either failure deletes the object here. Once CreateAudioFilterFactory succeeds, the
    // factory's bag owns it.
    if (FAILED(filter->BuildFilterDescriptor()) || FAILED(filter->CreateAudioFilterFactory(device))) {
        DeletePoolObject(filter, kObjectPoolTag);
        return nullptr;
    }
    return filter;
}

// Rewrites every built range in place, so intersections on the live descriptor see the new limits.
// Only FirstChannel is stored back into the description.
void AudioFilter::Update(ULONG firstChannel, ULONG channelCount, ULONG lowestRate, ULONG highestRate) {
    m_Description.FirstChannel = firstChannel;
    for (RangeGroup& group : m_Groups) {
        for (ULONG index = 0; index < group.Count; ++index) {
            group.Ranges[index].MaximumChannels = channelCount;
            group.Ranges[index].MinimumSampleFrequency = lowestRate;
            group.Ranges[index].MaximumSampleFrequency = highestRate;
        }
    }
}

AudioFilter* AudioFilter::FromFactory(PKSFILTERFACTORY factory) {
    // Returns the context only when the descriptor carries AudioFilterReferenceGuid. A factory
    // with any other reference GUID yields null even if its Context is set.
    if (factory == nullptr || factory->Context == nullptr || factory->FilterDescriptor == nullptr ||
        factory->FilterDescriptor->ReferenceGuid == nullptr ||
        !IsEqualGUID(*factory->FilterDescriptor->ReferenceGuid, AudioFilterReferenceGuid)) {
        return nullptr;
    }
    return static_cast<AudioFilter*>(factory->Context);
}

bool IsAnyAudioFilterPinActive(PKSFILTER filter) {
    AudioFilterInstance* instance = AudioFilterInstance::FromKsFilter(filter);
    // A filter without an instance reports no active pin.
    return instance != nullptr && instance->IsAnyPinActive();
}
