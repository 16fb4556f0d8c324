/*
 * Implements the device property set of the control filter. Each handler first calls
 * TakeControlRequest with the same minimum request and data sizes that its kDeviceProperties entry
 * declares, then reads or writes the data buffer as the item's structure through DataAs. Getters
 * fill replies from the device model or the instance's ClientAudioStream, and setters forward to
 * the model, the stream manager or the instance. A sample-rate change also reaches every open
 * control instance through VisitControlInstances and raises a device-set event through
 * GenerateControlEvent.
 */
#include "control/DevicePropertySet.h"

#include <cstring>

#include "control/ControlFilter.h"
#include "control/ControlHost.h"
#include "control/ControlRequest.h"
#include "core/DriverSettings.h"

namespace {

constexpr ULONG kDriverVersionMajor = 7;
constexpr ULONG kDriverBuild = 3500;

// Handlers use this only after TakeControlRequest has checked that DataLength covers the item's
// structure.
template <class T>
T& DataAs(PVOID data) {
    return *static_cast<T*>(data);
}

// Linear search for the first slot equal to rate, and *index is written only on a hit. With
// RateCount 0 the loop never runs and the answer is false. Example: with Rates {44100, 48000} and
// rate 48000, the result is true with index 1.
bool RateInList(const DeviceConfiguration& configuration, ULONG rate, ULONG* index) {
    for (ULONG i = 0; i < configuration.RateCount; ++i) {
        if (configuration.Rates[i] == rate) {
            *index = i;
            return true;
        }
    }
    return false;
}

NTSTATUS GetDescription(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsModel, sizeof(KSPROPERTY), sizeof(CTLDEVICE_DESCRIPTION), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    DeviceConfiguration configuration;
    request.Model->GetConfiguration(&configuration);
    auto& reply = DataAs<CTLDEVICE_DESCRIPTION>(data);
    // Zeroing first gives a defined 0 to every field left unset, to the unused name bytes and to
    // the tags past the channel counts.
    std::memset(&reply, 0, sizeof(reply));
    reply.InputChannels = configuration.InputChannels;
    reply.OutputChannels = configuration.OutputChannels;
    reply.ProductId = request.Model->GetProductId();
    reply.One = 1;
    reply.DescriptionValue = request.Model->GetDescriptionValue();
    if (const char* name = request.Model->GetModelNameA()) {
        // Copies at most kDescriptionNameBytes - 1 characters, so the last byte keeps its 0 from
        // the memset and the name is always terminated. A null name leaves it empty.
        for (ULONG i = 0; i + 1 < kDescriptionNameBytes && name[i] != 0; ++i) {
            reply.Name[i] = name[i];
        }
    }
    // Each direction gets min(kDescriptionGroupTags, channel count) tags. For example, 2 input
    // channels fill InputGroupTags[0] and [1], and the rest stay 0.
    for (ULONG i = 0; i < kDescriptionGroupTags; ++i) {
        if (configuration.InputGroupTags != nullptr && i < configuration.InputChannels) {
            reply.InputGroupTags[i] = configuration.InputGroupTags[i];
        }
        if (configuration.OutputGroupTags != nullptr && i < configuration.OutputChannels) {
            reply.OutputGroupTags[i] = configuration.OutputGroupTags[i];
        }
    }
    reply.Trailer = request.Model->GetDescriptionTrailer();
    return STATUS_SUCCESS;
}

NTSTATUS GetVersions(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(CTLDEVICE_VERSIONS), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto& reply = DataAs<CTLDEVICE_VERSIONS>(data);
    std::memset(&reply, 0, sizeof(reply));
    reply.Major = kDriverVersionMajor;
    reply.Build = kDriverBuild;
    request.Model->GetFirmwareVersion(&reply.Firmware[0], &reply.Firmware[1], &reply.Firmware[2], &reply.Firmware[3]);
    return STATUS_SUCCESS;
}

// Checks only the instance and the sizes. The flag value in the data is neither read nor stored.
NTSTATUS SetClientFlag(PIRP irp, PKSIDENTIFIER, PVOID) {
    ControlRequest request;
    return TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG), &request);
}

NTSTATUS GetSampleRate(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsModel, sizeof(KSPROPERTY), sizeof(LONG), &request);
    if (NT_SUCCESS(status)) {
        DataAs<LONG>(data) = static_cast<LONG>(request.Model->GetCurrentRate());
    }
    return status;
}

// Visitor for VisitControlInstances. The context points at SetSampleRate's local rate, and filters
// without a control instance are skipped.
void RateRequestedOn(PKSFILTER filter, PVOID context) {
    if (ControlFilter* instance = ControlFilter::FromKsFilter(filter)) {
        instance->AudioStream().OnSampleRateRequested(*static_cast<const ULONG*>(context));
    }
}

NTSTATUS SetSampleRate(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsManager, sizeof(KSPROPERTY), sizeof(LONG), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The client's LONG is reinterpreted as ULONG, so a negative value becomes a rate above 2^31;
    // for example, -1 becomes 4294967295.
    ULONG rate = static_cast<ULONG>(DataAs<LONG>(data));
    DeviceConfiguration configuration;
    request.Manager->GetConfiguration(&configuration);
    ULONG index = 0;
    status = STATUS_UNSUCCESSFUL;
    // A rate outside the manager's list, or an empty list, leaves STATUS_UNSUCCESSFUL and never
    // reaches SelectRate.
    if (configuration.RateCount != 0 && RateInList(configuration, rate, &index)) {
        request.Instance->AudioStream().OnSampleRateRequested(rate);
        // A running stream keeps the rate; the refused one stays requested
        // and is applied when the last stream stops.
        if (request.Manager->SelectRate(index) == rate) {
            // Only when the manager reports the requested rate as applied is every open control
            // instance told, this one included.
            request.Host->VisitControlInstances(RateRequestedOn, &rate);
            status = STATUS_SUCCESS;
        }
    }
    // Raised whether or not the rate was applied, on every path past TakeControlRequest.
    request.Host->GenerateControlEvent(&KSPROPSETID_CtlDevice);
    return status;
}

NTSTATUS GetBufferSize(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        ClientAudioStream& stream = request.Instance->AudioStream();
        // An unbound stream, or one whose own size is 0, reports DefaultBufferSize instead.
        DataAs<ULONG>(data) =
            stream.IsBound() && stream.GetOwnBufferSize() != 0 ? stream.GetOwnBufferSize() : DefaultBufferSize;
    }
    return status;
}

NTSTATUS SetBufferSize(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Sizes are checked before the host, so a short buffer reports its size status even without a
    // device object. Only then does a missing host give STATUS_UNSUCCESSFUL.
    if (request.Host == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return request.Instance->AudioStream().SetBufferSize(DataAs<ULONG>(data));
}

NTSTATUS SetNotificationEvent(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG64), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A 32-bit process's handle is the first four bytes, sign-extended.
    ULONG64 handle = DataAs<ULONG64>(data);
    // The data is at least 8 bytes in both bitnesses, and a 32-bit sender's upper four bytes are
    // ignored. Example: 0xFFFFFFFE in the first four bytes becomes 0xFFFFFFFFFFFFFFFE.
    if (request.From32BitProcess) {
        handle = static_cast<ULONG64>(static_cast<LONG64>(DataAs<LONG>(data)));
    }
    return request.Instance->SetNotificationEvent(handle, IoGetCurrentIrpStackLocation(irp)->FileObject);
}

NTSTATUS ReleaseNotificationEvent(PIRP irp, PKSIDENTIFIER, PVOID) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        request.Instance->ReleaseNotificationEvent();
    }
    return status;
}

NTSTATUS GetStreamRunning(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsManager, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        DataAs<ULONG>(data) = request.Manager->IsAnyStreamRunning() ? 1 : 0;
    }
    return status;
}

NTSTATUS GetClockState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsModel, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        DataAs<ULONG>(data) = request.Model->PollClockState();
    }
    return status;
}

NTSTATUS SetModelOption(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(CTLDEVICE_MODEL_OPTION), &request);
    if (NT_SUCCESS(status)) {
        const auto& option = DataAs<CTLDEVICE_MODEL_OPTION>(data);
        // Enable is reduced to a bool, so any nonzero value turns the option on.
        request.Model->SetOption(option.Enable != 0, option.Value);
    }
    return status;
}

NTSTATUS GetClockSource(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(CTLDEVICE_CLOCK_INFO), &request);
    return NT_SUCCESS(status) ? request.Model->GetClockInfo(&DataAs<CTLDEVICE_CLOCK_INFO>(data)) : status;
}

NTSTATUS SetClockSource(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(CTLDEVICE_CLOCK_INFO), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CTLDEVICE_CLOCK_INFO info;
    status = request.Model->GetClockInfo(&info);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const auto& wanted = DataAs<CTLDEVICE_CLOCK_INFO>(data);
    // A request whose Reserved differs from the device's current info is answered with success but
    // selects nothing. Only a matching one reaches SelectClockSource, with SelectedSource cast to
    // LONG.
    if (wanted.Reserved != info.Reserved) {
        return STATUS_SUCCESS;
    }
    return request.Model->SelectClockSource(static_cast<LONG>(wanted.SelectedSource));
}

NTSTATUS GetClockDescriptor(PIRP irp, PKSIDENTIFIER property, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSP_CTLINDEX), kClockDescriptorBytes, &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The request length was checked against sizeof(KSP_CTLINDEX) above, and the model receives
    // Index as sent.
    const auto* indexed = reinterpret_cast<const KSP_CTLINDEX*>(property);
    return request.Model->GetClockDescriptor(indexed->Index, static_cast<UCHAR*>(data));
}

NTSTATUS GetRateState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted | NeedsManager, sizeof(KSPROPERTY),
                                         sizeof(CTLDEVICE_RATE_STATE), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    DeviceConfiguration configuration;
    ULONG generation = 0;
    // The rate index, the configuration and the generation come from one call and are reported
    // together.
    const ULONG index = ReadConsistentRateIndex(request.Model, &configuration, &generation);
    auto& reply = DataAs<CTLDEVICE_RATE_STATE>(data);
    reply.Generation = generation;
    reply.RateCount = configuration.RateCount;
    reply.CurrentIndex = index;
    // RunningIndex is the device's index while a stream runs and -1 otherwise. The requested rate
    // below does not change it.
    reply.RunningIndex = request.Manager->IsAnyStreamRunning() ? static_cast<LONG>(index) : -1;
    ULONG requested = 0;
    // When RequestedSampleRate is in the list, CurrentIndex reports it in place of the device's
    // index. Example: with Rates {44100, 48000}, the device at index 0, 48000 requested and a
    // stream running, CurrentIndex is 1 and RunningIndex is 0.
    if (RateInList(configuration, RequestedSampleRate, &requested)) {
        reply.CurrentIndex = requested;
    }
    return STATUS_SUCCESS;
}

NTSTATUS GetRateEntry(PIRP irp, PKSIDENTIFIER property, PVOID data) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsStarted, sizeof(KSP_CTLINDEX), sizeof(CTLDEVICE_RATE_ENTRY), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG index = reinterpret_cast<const KSP_CTLINDEX*>(property)->Index;
    DeviceConfiguration configuration;
    request.Model->GetConfiguration(&configuration);
    // Example: with RateCount 3, indexes 0 to 2 are answered and index 3 gives
    // STATUS_UNSUCCESSFUL.
    if (index >= configuration.RateCount) {
        return STATUS_UNSUCCESSFUL;
    }
    auto& reply = DataAs<CTLDEVICE_RATE_ENTRY>(data);
    reply.Generation = configuration.Generation;
    reply.Index = index;
    reply.Rate = configuration.Rates[index];
    return STATUS_SUCCESS;
}

NTSTATUS SetModelCommand(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    return NT_SUCCESS(status) ? request.Model->RunModelCommand(DataAs<ULONG>(data)) : status;
}

// Always answered: 0 unless the device is started and the model says so.
template <bool (DeviceModel::*Flag)()>
NTSTATUS GetStartedModelFlag(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    // Only a missing instance or short data fail. A short request or an unmet need still gets a
    // reply, and because lengths are checked before Host is filled, a short request always answers
    // 0.
    if (status == STATUS_INVALID_PARAMETER_1 || status == STATUS_BUFFER_TOO_SMALL) {
        return status;
    }
    // Each pointer is tested before use, because NeedsNothing guarantees none of them.
    const bool on = request.Host != nullptr && request.Model != nullptr && request.Host->IsDeviceStarted() &&
                    (request.Model->*Flag)();
    DataAs<ULONG>(data) = on ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS GetModelBlob(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), kModelBlobBytes, &request);
    return NT_SUCCESS(status) ? request.Model->GetBlob(static_cast<UCHAR*>(data)) : status;
}

}  // namespace

// Each entry's sizes equal those its handlers pass to TakeControlRequest, so the class driver and
// the handler refuse the same short buffers.
const KSPROPERTY_ITEM kDeviceProperties[] = {
    ControlItem(KSPROPERTY_CTLDEVICE_DESCRIPTION, GetDescription, nullptr, sizeof(CTLDEVICE_DESCRIPTION)),
    ControlItem(KSPROPERTY_CTLDEVICE_VERSIONS, GetVersions, nullptr, sizeof(CTLDEVICE_VERSIONS)),
    ControlItem(KSPROPERTY_CTLDEVICE_CLIENT_FLAG, nullptr, SetClientFlag, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLDEVICE_SAMPLE_RATE, GetSampleRate, SetSampleRate, sizeof(LONG)),
    ControlItem(KSPROPERTY_CTLDEVICE_BUFFER_SIZE, GetBufferSize, SetBufferSize, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT, nullptr, SetNotificationEvent, sizeof(ULONG64)),
    ControlItem(KSPROPERTY_CTLDEVICE_RELEASE_NOTIFICATION_EVENT, nullptr, ReleaseNotificationEvent, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLDEVICE_STREAM_RUNNING, GetStreamRunning, nullptr, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLDEVICE_CLOCK_STATE, GetClockState, nullptr, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLDEVICE_MODEL_OPTION, nullptr, SetModelOption, sizeof(CTLDEVICE_MODEL_OPTION)),
    ControlItem(KSPROPERTY_CTLDEVICE_CLOCK_SOURCE, GetClockSource, SetClockSource, sizeof(CTLDEVICE_CLOCK_INFO)),
    ControlItem(KSPROPERTY_CTLDEVICE_CLOCK_DESCRIPTOR, GetClockDescriptor, nullptr, kClockDescriptorBytes,
                sizeof(KSP_CTLINDEX)),
    ControlItem(KSPROPERTY_CTLDEVICE_RATE_STATE, GetRateState, nullptr, sizeof(CTLDEVICE_RATE_STATE)),
    ControlItem(KSPROPERTY_CTLDEVICE_RATE_ENTRY, GetRateEntry, nullptr, sizeof(CTLDEVICE_RATE_ENTRY),
                sizeof(KSP_CTLINDEX)),
    ControlItem(KSPROPERTY_CTLDEVICE_MODEL_COMMAND, nullptr, SetModelCommand, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLDEVICE_MODEL_FLAG, GetStartedModelFlag<&DeviceModel::IsReserved>, nullptr, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLDEVICE_ENGINE_FLAG, GetStartedModelFlag<&DeviceModel::GetEngineFlag>, nullptr,
                sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLDEVICE_MODEL_BLOB, GetModelBlob, nullptr, kModelBlobBytes),
};
// The static_assert below pins the count at 18, so adding an item means changing the table and the
// assert together.
const ULONG kDevicePropertyCount = sizeof(kDeviceProperties) / sizeof(kDeviceProperties[0]);
static_assert(sizeof(kDeviceProperties) / sizeof(kDeviceProperties[0]) == 18, "the device set has 18 items");
