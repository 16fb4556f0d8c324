/*
 * Builds the device's audio filter factories from the stream manager's configuration and writes
 * display names for the driver's pin-name GUIDs. For each direction it makes one stereo endpoint
 * per channel pair, then one multichannel endpoint when there are more than two channels. Each
 * endpoint gets the longest name form that fits 32 WCHARs and a pin GUID from kPinNames. A rebuild
 * holds the device mutex, disables every audio factory, then reuses a disabled factory whose
 * description matches or creates a new one, so unchanged endpoints keep their factories. Above
 * passive level the rebuild queues a device work item and marks itself pending until that item
 * runs.
 */
#include "device/FilterFactories.h"

#include <ntstrsafe.h>

#include <initializer_list>

#include "control/ControlHost.h"
#include "control/ControlTypes.h"
#include "core/DeviceWorkItem.h"
#include "core/PoolTags.h"
#include "filters/AudioFilter.h"
#include "filters/MidiFilter.h"

namespace {

// Brand that starts the two longer name forms; it is 9 characters, which the length arithmetic in
// StereoName and MultiName counts.
constexpr WCHAR kBrand[] = u"Vantor DJ";

// The pin-name family {3D51A0Cx-yyyy-4B19-9E3C-52F0D8A7B146}.
constexpr GUID PinNameGuid(ULONG x, USHORT yyyy) {
    // Only Data1 and Data2 vary: x is added to the first field and yyyy becomes the second, so
    // {0xB, 0x155C} and {0xB, 0x255C} give different GUIDs.
    return {0x3D51A0C0u + x, yyyy, 0x4B19, {0x9E, 0x3C, 0x52, 0xF0, 0xD8, 0xA7, 0xB1, 0x46}};
}

struct PinName {
    GUID Guid;
    const WCHAR* Name;
};

// In the order they are written; "Line In" last: once it exists, the names
// are never written again.
const PinName kPinNames[] = {
    {PinNameGuid(0x0, 0x055C), u"Multichannel"}, {PinNameGuid(0x1, 0x055C), u"Line 1/2"},
    {PinNameGuid(0x2, 0x055C), u"Line 3/4"},     {PinNameGuid(0x3, 0x055C), u"Line 5/6"},
    {PinNameGuid(0x4, 0x055C), u"Line 7/8"},     {PinNameGuid(0xC, 0x055C), u"Line 9/10"},
    {PinNameGuid(0x5, 0x055C), u"ADAT"},         {PinNameGuid(0x6, 0x055C), u"S/PDIF"},
    {PinNameGuid(0x7, 0x055C), u"Monitor"},      {PinNameGuid(0x8, 0x055C), u"ADAT (1)"},
    {PinNameGuid(0x9, 0x055C), u"ADAT (2)"},     {PinNameGuid(0xA, 0x055C), u"ADAT (3)"},
    {PinNameGuid(0xB, 0x055C), u"ADAT (4)"},     {PinNameGuid(0xB, 0x155C), u"Output"},
    {PinNameGuid(0xB, 0x255C), u"Input"},        {PinNameGuid(0x0, 0x2550), u"Reamp Out 1/2"},
    {PinNameGuid(0x1, 0x2550), u"Main Out 1/2"}, {PinNameGuid(0x2, 0x2550), u"Guitar In"},
    {PinNameGuid(0x3, 0x2550), u"Mic In"},       {PinNameGuid(0x4, 0x2550), u"Rig In"},
    {PinNameGuid(0x5, 0x2550), u"Line In"},
};
// These aliases index into kPinNames, so reordering the table changes which GUID each one names;
// kLastPinName must stay on the final entry.
const GUID& kMultichannelPin = kPinNames[0].Guid;
// Line pins in order of line pairs; BuildDirection clamps its index to 4, so the fifth and later
// line pairs all share the last one.
const GUID* const kLinePins[] = {&kPinNames[1].Guid, &kPinNames[2].Guid, &kPinNames[3].Guid, &kPinNames[4].Guid,
                                 &kPinNames[5].Guid};
const GUID& kSpdifPin = kPinNames[7].Guid;
const GUID& kLastPinName = kPinNames[20].Guid;

// "MediaCategories\{...}" of a pin-name GUID.
void PinNameKey(const GUID& guid, WCHAR (&key)[64]) {
    // Writes upper-case hex with Data4 split into 2 and 6 bytes; the result is 54 characters plus
    // the NUL, which fits the 64-WCHAR buffer.
    static const char kHex[] = "0123456789ABCDEF";
    const char16_t prefix[] = u"MediaCategories\\{";
    ULONG at = 0;
    for (ULONG i = 0; prefix[i] != 0; ++i) {
        key[at++] = prefix[i];
    }
    auto hex = [&](ULONGLONG value, int digits) {
        for (int d = digits - 1; d >= 0; --d) {
            key[at++] = static_cast<WCHAR>(kHex[(value >> (4 * d)) & 0xF]);
        }
    };
    hex(guid.Data1, 8);
    key[at++] = u'-';
    hex(guid.Data2, 4);
    key[at++] = u'-';
    hex(guid.Data3, 4);
    key[at++] = u'-';
    hex(guid.Data4[0], 2);
    hex(guid.Data4[1], 2);
    key[at++] = u'-';
    for (int i = 2; i < 8; ++i) {
        hex(guid.Data4[i], 2);
    }
    key[at++] = u'}';
    key[at] = 0;
}

// Size in bytes including the NUL, as RtlWriteRegistryValue needs for REG_SZ; for example "ADAT"
// gives (4 + 1) * 2 = 10.
ULONG WideBytesWithNul(const WCHAR* text) {
    ULONG length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return (length + 1) * sizeof(WCHAR);
}

}  // namespace

void RegisterPinNames() {
    WCHAR key[64];
    PinNameKey(kLastPinName, key);
    // The last key written serves as the done marker; if a run stops before reaching it, the next
    // call rewrites the whole table.
    if (NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_CONTROL, key))) {
        return;
    }
    // The same 4-byte zero goes out as the binary Display value of every name.
    ULONG display = 0;
    for (const PinName& entry : kPinNames) {
        PinNameKey(entry.Guid, key);
        // Failures are ignored: a missing name only shows the GUID.
        RtlCreateRegistryKey(RTL_REGISTRY_CONTROL, key);
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, key, u"Name", REG_SZ, const_cast<PWSTR>(entry.Name),
                              WideBytesWithNul(entry.Name));
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, key, u"Display", REG_BINARY, &display, sizeof(display));
    }
}

namespace {

struct RebuildWork {
    DeviceWorkItem Item;
    PKSDEVICE KsDevice;
};

void RebuildRoutine(PDEVICE_OBJECT, PVOID context) {
    auto* work = static_cast<RebuildWork*>(context);
    // The rebuild is skipped once the device has left the started state, but Finish runs in every
    // case so the work item is always released.
    if (work->Item.Device->IsPnpStarted()) {
        RebuildAudioEndpoints(work->KsDevice);
    }
    DeviceWorkItem::Finish(&work->Item);
}

// Decimal digits of a small number.
void AppendNumber(WCHAR (&text)[32], ULONG value, NTSTATUS* status) {
    // Digits come out least significant first and are then reversed; for 10 the loop gives '0','1'
    // and the result is "10". Twelve slots hold any ULONG's 10 digits and the NUL.
    WCHAR digits[12];
    ULONG count = 0;
    do {
        digits[count++] = static_cast<WCHAR>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    WCHAR number[12];
    for (ULONG i = 0; i < count; ++i) {
        number[i] = digits[count - 1 - i];
    }
    number[count] = 0;
    // Once an append has failed, nothing more is added; sizeof(text) is 64 bytes because text is a
    // reference to the array.
    if (NT_SUCCESS(*status)) {
        *status = RtlStringCbCatW(text, sizeof(text), number);
    }
}

// Text pieces and numbers in order, within the name field (64 bytes with the
// NUL); false when they do not fit.
struct NamePiece {
    // Number is used only when Text is null.
    const WCHAR* Text;  // null: the number
    ULONG Number;
};
// The name is reset first, and the status from the first failed append is what is returned.
// RtlStringCbCatW truncates on overflow, so after a false return the buffer holds a cut-off name.
bool ComposeName(WCHAR (&name)[32], std::initializer_list<NamePiece> pieces) {
    name[0] = 0;
    NTSTATUS status = STATUS_SUCCESS;
    for (const NamePiece& piece : pieces) {
        if (piece.Text != nullptr) {
            if (NT_SUCCESS(status)) {
                status = RtlStringCbCatW(name, sizeof(name), piece.Text);
            }
        } else {
            AppendNumber(name, piece.Number, &status);
        }
    }
    return NT_SUCCESS(status);
}

// "<brand> <model> Stereo Out 1-2", else "<brand> <model> Out 1-2", else
// "<model> Out 1-2" (and the same with "In").
void StereoName(WCHAR (&name)[32], const WCHAR* model, bool capture, ULONG channel) {
    // Channel 0 gives "1-2": 9 + 1 + 6 + 12 + 1 + 1 + 1 = 31 characters for a 6-character model,
    // and with the NUL that is exactly 64 bytes. At channel 8 "9-10" makes 33, which does not fit,
    // so the " Out " form with 25 characters is used.
    const WCHAR* stereo = capture ? u" Stereo In " : u" Stereo Out ";
    const WCHAR* plain = capture ? u" In " : u" Out ";
    if (ComposeName(name, {{kBrand, 0},
                           {u" ", 0},
                           {model, 0},
                           {stereo, 0},
                           {nullptr, channel + 1},
                           {u"-", 0},
                           {nullptr, channel + 2}})) {
        return;
    }
    if (ComposeName(name, {{kBrand, 0},
                           {u" ", 0},
                           {model, 0},
                           {plain, 0},
                           {nullptr, channel + 1},
                           {u"-", 0},
                           {nullptr, channel + 2}})) {
        return;
    }
    // The last form's result is not checked; if it also overflows, the name is left truncated.
    ComposeName(name, {{model, 0}, {plain, 0}, {nullptr, channel + 1}, {u"-", 0}, {nullptr, channel + 2}});
}

// With a 6-character model, " Multichannel Out" makes 9 + 1 + 6 + 17 = 33 characters, which is too
// long, so " Multi Out" at 26 is used.
void MultiName(WCHAR (&name)[32], const WCHAR* model, bool capture) {
    const WCHAR* multichannel = capture ? u" Multichannel In" : u" Multichannel Out";
    const WCHAR* multi = capture ? u" Multi In" : u" Multi Out";
    if (ComposeName(name, {{kBrand, 0}, {u" ", 0}, {model, 0}, {multichannel, 0}})) {
        return;
    }
    if (ComposeName(name, {{kBrand, 0}, {u" ", 0}, {model, 0}, {multi, 0}})) {
        return;
    }
    ComposeName(name, {{model, 0}, {multi, 0}});
}

// Both S/PDIF group tags count as digital.
bool IsDigitalTag(ULONG tag) {
    return tag == kGroupSpdif || tag == kGroupSpdifOut;
}

// Under the device mutex.
void CreateOrUpdateEndpoint(PKSDEVICE device, const EndpointDescription& description) {
    // Only disabled factories are candidates. Since the rebuild disables all of them first, each
    // factory is reused at most once per rebuild; a second identical description finds it enabled
    // and creates a new one.
    for (PKSFILTERFACTORY factory = KsDeviceGetFirstChildFilterFactory(device); factory != nullptr;
         factory = KsFilterFactoryGetNextSiblingFilterFactory(factory)) {
        AudioFilter* filter = AudioFilter::FromFactory(factory);
        if (filter == nullptr || filter->IsEnabled()) {
            continue;
        }
        const EndpointDescription& stored = filter->Description();
        // Channel placement and rates are not part of the match; reuse rewrites them. A null pin
        // name on either side never matches.
        bool same = stored.Kind == description.Kind && stored.Speaker == description.Speaker &&
                    stored.Direction == description.Direction && stored.Digital == description.Digital &&
                    stored.PinName != nullptr && description.PinName != nullptr &&
                    IsEqualGUID(*stored.PinName, *description.PinName);
        // Names are compared up to the first NUL or 32 WCHARs.
        for (ULONG i = 0; same && i < 32; ++i) {
            same = stored.Name[i] == description.Name[i];
            if (stored.Name[i] == 0) {
                break;
            }
        }
        if (!same) {
            continue;
        }
        filter->Update(description.FirstChannel, description.ChannelCount, description.LowestRate,
                       description.HighestRate);
        // If the interfaces cannot be turned back on, the factory stays disabled and no
        // replacement is created.
        if (NT_SUCCESS(KsFilterFactorySetDeviceClassesState(factory, TRUE))) {
            filter->SetEnabled(true);
        }
        return;
    }
    AudioFilter::CreateAudioFilter(device, description);
}

void DisableAudioEndpoints(PKSDEVICE device) {
    for (PKSFILTERFACTORY factory = KsDeviceGetFirstChildFilterFactory(device); factory != nullptr;
         factory = KsFilterFactoryGetNextSiblingFilterFactory(factory)) {
        AudioFilter* filter = AudioFilter::FromFactory(factory);
        // Factories without an AudioFilter, such as MIDI ones, are left alone; the enabled flag is
        // cleared only if the interfaces were turned off.
        if (filter != nullptr && NT_SUCCESS(KsFilterFactorySetDeviceClassesState(factory, FALSE))) {
            filter->SetEnabled(false);
        }
    }
}

// One direction's stereo endpoints, then its multichannel endpoint.
void BuildDirection(PKSDEVICE device, const EndpointDescription& base, ULONG channels, const ULONG* tags,
                    const WCHAR* model, ULONG firstMaxChannels) {
    const bool capture = base.Direction == kEndpointCapture;
    // The description is built once and carried from pair to pair, so only the fields set in the
    // loop change between endpoints.
    EndpointDescription description = base;
    description.Kind = kEndpointNone;
    description.PinName = nullptr;
    ULONG lines = 0;
    for (ULONG channel = 0; channel < channels; channel += 2) {
        // The tag of a pair's first channel decides the pair's kind; a null tags array leaves
        // every pair untagged.
        const ULONG tag = tags != nullptr ? tags[channel] : 0;
        description.FirstChannel = channel;
        description.ChannelCount = 2;
        description.Speaker = 0;
        if (tag == kGroupLine) {
            description.Kind = kEndpointLine;
            description.PinName = kLinePins[lines < 4 ? lines : 4];
            // Speaker only on render, for the first line pair, when the direction has at most 2
            // channels and the model's first maximum is at most 2. With 2 outputs on a model whose
            // maximum is 4, Speaker stays 0.
            if (!capture && lines == 0 && channels <= 2 && firstMaxChannels <= 2) {
                description.Speaker = 1;
            }
            ++lines;
        } else if (IsDigitalTag(tag)) {
            description.Kind = kEndpointDigital;
            description.PinName = &kSpdifPin;
        }
        // An endpoint that no tag named keeps a line's name and pin.
        if (description.Kind == kEndpointNone) {
            // Kind is None only on the first pair; later untagged pairs keep the kind and pin of
            // the pair before them.
            description.Kind = kEndpointLine;
        }
        if (description.PinName == nullptr) {
            description.PinName = kLinePins[0];
        }
        // Digital is recomputed for every pair and is set only for render.
        description.Digital = !capture && IsDigitalTag(tag) ? 1 : 0;
        StereoName(description.Name, model, capture, channel);
        CreateOrUpdateEndpoint(device, description);
    }
    // One or two channels give no multichannel endpoint.
    if (channels <= 2) {
        return;
    }
    description.FirstChannel = 0;
    description.ChannelCount = channels;
    description.Speaker = capture ? 0 : 1;
    description.PinName = &kMultichannelPin;
    description.Kind = kEndpointNone;
    description.Digital = 0;
    // The kind is folded from channels 1 and up, ignoring channel 0's tag. Only line tags give
    // Line, only digital tags give Digital, both give Mixed, and none leaves None. Four
    // line-tagged channels therefore give Line.
    for (ULONG channel = 1; tags != nullptr && channel < channels; ++channel) {
        if (tags[channel] == kGroupLine) {
            description.Kind =
                description.Kind == kEndpointNone || description.Kind == kEndpointLine ? kEndpointLine : kEndpointMixed;
        } else if (IsDigitalTag(tags[channel])) {
            description.Kind = description.Kind == kEndpointNone || description.Kind == kEndpointDigital
                                   ? kEndpointDigital
                                   : kEndpointMixed;
            description.Digital = capture ? 0 : 1;
        }
    }
    MultiName(description.Name, model, capture);
    CreateOrUpdateEndpoint(device, description);
}

}  // namespace

// Audio endpoints are built before the MIDI factories.
void BuildFilterFactories(PKSDEVICE device) {
    RebuildAudioEndpoints(device);
    BuildMidiFilterFactories(device);
}

void RebuildAudioEndpoints(PKSDEVICE ksDevice) {
    // Without a control host there is nothing to build.
    ControlHost* device = ControlHostOf(ksDevice);
    if (device == nullptr) {
        return;
    }
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        RebuildWork* work = nullptr;
        const NTSTATUS status = AllocateDeviceWork(device, kDevicePoolTag, &work);
        if (!NT_SUCCESS(status)) {
            // STATUS_DELETE_PENDING leaves the pending flag as it is; other failures clear it, so
            // pin creation is not blocked by a rebuild that will not run.
            if (status != STATUS_DELETE_PENDING) {
                device->SetEndpointRebuildPending(false);
            }
            return;
        }
        // The flag is set before queuing and cleared only at the end of the passive-level rebuild.
        device->SetEndpointRebuildPending(true);
        work->KsDevice = ksDevice;
        work->Item.Queue(RebuildRoutine);
        return;
    }

    DeviceConfiguration configuration;
    // The configuration snapshot is taken before the device mutex is acquired.
    device->GetStreamManager()->GetConfiguration(&configuration);
    DeviceModel* model = device->GetModel();
    KsAcquireDevice(ksDevice);
    // Everything is disabled first; endpoints that the new configuration no longer describes stay
    // dark.
    DisableAudioEndpoints(ksDevice);
    ULONG firstMax = 0;
    ULONG secondMax = 0;
    model->GetMaxChannels(&firstMax, &secondMax);

    EndpointDescription base{};
    base.OsVersion = device->GetOsVersion();
    // The first and last configured rates become the lowest and highest; with no rates both are 0.
    base.LowestRate = configuration.RateCount != 0 ? configuration.Rates[0] : 0;
    base.HighestRate = configuration.RateCount != 0 ? configuration.Rates[configuration.RateCount - 1] : 0;
    base.Enable = 1;
    base.Direction = kEndpointRender;
    // Render is built before capture.
    BuildDirection(ksDevice, base, configuration.OutputChannels, configuration.OutputGroupTags, model->GetModelNameW(),
                   firstMax);
    base.Direction = kEndpointCapture;
    BuildDirection(ksDevice, base, configuration.InputChannels, configuration.InputGroupTags, model->GetModelNameW(),
                   firstMax);
    KsReleaseDevice(ksDevice);

    // The flag is cleared and one control-device event is raised per passive-level rebuild.
    device->SetEndpointRebuildPending(false);
    device->GenerateControlEvent(&KSPROPSETID_CtlDevice);
}
