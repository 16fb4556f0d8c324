/*
 * Handles the streaming property set, where each handler first calls TakeControlRequest with what
 * it needs (NeedsNothing, NeedsModel or NeedsStarted), the smallest property and the smallest data
 * buffer. That call fills a ControlRequest with the model, the instance, the host, the data length
 * and whether the caller is a 32-bit process. Stream requests go to the instance's
 * ClientAudioStream, and device questions go to the model. Registering buffers or events, and
 * releasing events, binds the stream to the caller's file object before the stream acts. The table
 * at the end maps each property id to its get and set handlers and minimum sizes.
 */
#include "control/StreamingPropertySet.h"

#include <cstring>

#include "control/ControlFilter.h"
#include "control/ControlHost.h"
#include "control/ControlRequest.h"
#include "core/DriverSettings.h"

namespace {

// Callers pass sizeof(T) as the data minimum to TakeControlRequest before they read or write
// through this.
template <class T>
T& DataAs(PVOID data) {
    return *static_cast<T*>(data);
}

// The handle the request came in on; Bind ties the instance's stream to it.
PFILE_OBJECT FileOf(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->FileObject;
}

NTSTATUS GetClockSources(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsModel, sizeof(KSPROPERTY), sizeof(CTLSTREAMING_CLOCK_SOURCES), &request);
    if (NT_SUCCESS(status)) {
        request.Model->GetClockSources(&DataAs<CTLSTREAMING_CLOCK_SOURCES>(data));
    }
    return status;
}

// Only the first entry's Index is read; Count and any other entries are ignored, and
// SelectClockSource's status is the answer.
NTSTATUS SetClockSources(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsModel, sizeof(KSPROPERTY), sizeof(CTLSTREAMING_CLOCK_SOURCES), &request);
    return NT_SUCCESS(status)
               ? request.Model->SelectClockSource(DataAs<CTLSTREAMING_CLOCK_SOURCES>(data).Sources[0].Index)
               : status;
}

// NeedsNothing: the answer is about this instance's own stream, so another handle on a running
// device reads 0.
NTSTATUS GetRunning(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        DataAs<ULONG>(data) = request.Instance->AudioStream().IsRunning() ? 1 : 0;
    }
    return status;
}

NTSTATUS Reserved(PIRP irp, PKSIDENTIFIER, PVOID) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    // This property always fails: STATUS_INVALID_PARAMETER_1 from TakeControlRequest is passed on,
    // and every other outcome, success included, becomes STATUS_UNSUCCESSFUL.
    return status == STATUS_INVALID_PARAMETER_1 ? status : STATUS_UNSUCCESSFUL;
}

// Both forms of a buffer block as the 64-bit block: a 32-bit process's
// addresses are zero-extended.
NTSTATUS ReadBufferBlock(const ControlRequest& request, PVOID data, CTLSTREAMING_BUFFERS* block) {
    // Zeroing first leaves the parts of the 64-bit block that the 32-bit path doesn't copy at
    // zero.
    std::memset(block, 0, sizeof(*block));
    // The table's data minimum is the 32-bit block's size, so a 32-bit block always fits here.
    if (request.From32BitProcess) {
        const auto& narrow = DataAs<CTLSTREAMING_BUFFERS32>(data);
        for (ULONG c = 0; c < kClientChannels; ++c) {
            block->Slots[c].Half[0] = narrow.Slots[c][0];
            block->Slots[c].Half[1] = narrow.Slots[c][1];
        }
        block->BytesPerHalf = narrow.BytesPerHalf;
        return STATUS_SUCCESS;
    }
    // A 64-bit caller passed only the 32-bit minimum, so its longer block is checked here.
    if (request.DataLength < kBuffersBytes64) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(block, data, kBuffersBytes64);
    return STATUS_SUCCESS;
}

NTSTATUS RegisterBuffers(PIRP irp, PVOID data, bool input) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(CTLSTREAMING_BUFFERS32), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    CTLSTREAMING_BUFFERS block;
    status = ReadBufferBlock(request, data, &block);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ClientAudioStream& stream = request.Instance->AudioStream();
    // Binding comes before registering, so the registration belongs to the handle that made it.
    stream.Bind(FileOf(irp));
    return input ? stream.RegisterInputBuffers(block, irp->RequestorMode)
                 : stream.RegisterOutputBuffers(block, irp->RequestorMode);
}

NTSTATUS SetInputBuffers(PIRP irp, PKSIDENTIFIER, PVOID data) {
    return RegisterBuffers(irp, data, true);
}

NTSTATUS SetOutputBuffers(PIRP irp, PKSIDENTIFIER, PVOID data) {
    return RegisterBuffers(irp, data, false);
}

NTSTATUS SetEvents(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(CTLSTREAMING_EVENTS), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG64 handles[2];
    if (request.From32BitProcess) {
        // Handles sign-extend.
        const auto& narrow = DataAs<CTLSTREAMING_EVENTS32>(data);
        // Example: a 32-bit handle 0xFFFFFFFC becomes 0xFFFFFFFFFFFFFFFC, while 0x00000100 stays
        // 0x100.
        handles[0] = static_cast<ULONG64>(static_cast<LONG64>(static_cast<LONG>(narrow.Events[0])));
        handles[1] = static_cast<ULONG64>(static_cast<LONG64>(static_cast<LONG>(narrow.Events[1])));
    } else {
        handles[0] = DataAs<CTLSTREAMING_EVENTS>(data).Events[0];
        handles[1] = DataAs<CTLSTREAMING_EVENTS>(data).Events[1];
    }
    ClientAudioStream& stream = request.Instance->AudioStream();
    stream.Bind(FileOf(irp));
    return stream.SetEvents(handles[0], handles[1]);
}

// The requests that carry no value: the word is not read.
template <NTSTATUS (ClientAudioStream::*Operation)(), bool Binds>
NTSTATUS StreamOperation(PIRP irp, PKSIDENTIFIER, PVOID) {
    // The ULONG minimum is still enforced even though the word is never read.
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ClientAudioStream& stream = request.Instance->AudioStream();
    // Binds is fixed per table entry: only RELEASE_EVENTS passes true, while START, STOP and the
    // buffer releases leave the binding as it stands.
    if (Binds) {
        stream.Bind(FileOf(irp));
    }
    return (stream.*Operation)();
}

NTSTATUS SetOutputReady(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    // The word is the half being reported; whether it is accepted (a bad half, a stopped stream or
    // a pending status) is decided by OutputReady.
    return NT_SUCCESS(status) ? request.Instance->AudioStream().OutputReady(DataAs<ULONG>(data)) : status;
}

NTSTATUS GetStatus(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        // TakeStatus hands back the word and clears it, so a status is read once and the next read
        // returns 0.
        DataAs<ULONG>(data) = request.Instance->AudioStream().TakeStatus();
    }
    return status;
}

NTSTATUS GetWait(PIRP irp, PKSIDENTIFIER, PVOID) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), kWaitDataBytes, &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Beyond NeedsStarted, a wait is queued only while the host reports PnP started; otherwise
    // nothing pends.
    if (!request.Host->IsPnpStarted()) {
        return STATUS_UNSUCCESSFUL;
    }
    // QueueWait keeps the IRP, and its status (pending) is returned; RELEASE_WAIT completes one
    // queued wait per call, and closing the handle cancels the rest.
    return request.Instance->AudioStream().QueueWait(irp);
}

NTSTATUS SetReleaseWait(PIRP irp, PKSIDENTIFIER, PVOID) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        request.Instance->AudioStream().ReleaseWait();
    }
    return status;
}

// Nanoseconds of a counter value: whole seconds and the remainder apart, so
// that the product cannot overflow.
ULONG64 CounterToNanoseconds(ULONG64 counter, ULONG64 frequency) {
    constexpr ULONG64 kNanoseconds = 1000000000;
    // A zero frequency gives 0 rather than a division by zero.
    if (frequency == 0) {
        return 0;
    }
    // Example: counter 25,000,000 at 10 MHz gives 2 s, or 2,000,000,000 ns, plus 5,000,000 × 10^9
    // / 10^7 = 500,000,000 ns, for 2,500,000,000 ns. Multiplying the whole counter by 10^9 would
    // pass 2^64 after about 31 minutes at 10 MHz.
    return counter / frequency * kNanoseconds + counter % frequency * kNanoseconds / frequency;
}

NTSTATUS GetPosition(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(CTLSTREAMING_POSITION), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LARGE_INTEGER frequency;
    // The counter is read before the position, and Time is that moment in nanoseconds.
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    auto& reply = DataAs<CTLSTREAMING_POSITION>(data);
    reply.Position = request.Instance->AudioStream().GetPosition();
    reply.Time = CounterToNanoseconds(static_cast<ULONG64>(counter.QuadPart), static_cast<ULONG64>(frequency.QuadPart));
    return STATUS_SUCCESS;
}

NTSTATUS GetChannel(PIRP irp, PKSIDENTIFIER property, PVOID data, bool input) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsModel, sizeof(KSP_CTLINDEX), sizeof(CTLSTREAMING_CHANNEL_INFO), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The property is a KSP_CTLINDEX, whose size the table and TakeControlRequest both require.
    const ULONG index = reinterpret_cast<const KSP_CTLINDEX*>(property)->Index;
    DeviceConfiguration configuration;
    request.Model->GetConfiguration(&configuration);
    const ULONG count = input ? configuration.InputChannels : configuration.OutputChannels;
    // The channel count comes from the configuration's input or output side, and an index at or
    // above it is refused.
    if (index >= count) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG* tags = input ? configuration.InputGroupTags : configuration.OutputGroupTags;
    const WCHAR* const* names = input ? configuration.InputChannelNames : configuration.OutputChannelNames;
    auto& reply = DataAs<CTLSTREAMING_CHANNEL_INFO>(data);
    // Zeroing the whole name means that what the caller sent in the buffer never survives past the
    // copied characters.
    std::memset(reply.Name, 0, sizeof(reply.Name));
    ULONG group = 0;
    // The group is the number of tag changes between neighbours up to index: for tags {7, 7, 9, 9}
    // and index 3, one change at c = 2 gives group 1. With no tags every channel is group 0.
    for (ULONG c = 1; tags != nullptr && c <= index; ++c) {
        if (tags[c] != tags[c - 1]) {
            ++group;
        }
    }
    reply.Group = group;
    const WCHAR* name = names != nullptr ? names[index] : nullptr;
    // Copies at most kChannelNameCopied characters and stops at the terminator; with no names the
    // name stays empty.
    for (ULONG i = 0; name != nullptr && i < kChannelNameCopied && name[i] != 0; ++i) {
        reply.Name[i] = name[i];
    }
    return STATUS_SUCCESS;
}

NTSTATUS GetInputChannel(PIRP irp, PKSIDENTIFIER property, PVOID data) {
    return GetChannel(irp, property, data, true);
}

NTSTATUS GetOutputChannel(PIRP irp, PKSIDENTIFIER property, PVOID data) {
    return GetChannel(irp, property, data, false);
}

NTSTATUS SetRateSupported(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsModel, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    // A set whose only answer is its status: IsRateUsableNow decides, and nothing is written back.
    return NT_SUCCESS(status) ? request.Instance->AudioStream().IsRateUsableNow(DataAs<ULONG>(data)) : status;
}

NTSTATUS GetLatencies(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(CTLSTREAMING_LATENCIES), &request);
    // NeedsNothing: with no model the handler returns TakeControlRequest's status before writing
    // the reply.
    if (!NT_SUCCESS(status) || request.Model == nullptr) {
        return status;
    }
    ULONG input = 0;
    ULONG output = 0;
    // The latencies are asked for at RequestedSampleRate and the stream's effective buffer size;
    // the reply is written and the model's status returned either way.
    status = request.Model->GetLatencies(RequestedSampleRate, request.Instance->AudioStream().EffectiveBufferSize(),
                                         &input, &output);
    auto& reply = DataAs<CTLSTREAMING_LATENCIES>(data);
    reply.Input = static_cast<LONG>(input);
    reply.Output = static_cast<LONG>(output);
    return status;
}

NTSTATUS GetBufferSizes(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(CTLSTREAMING_BUFFER_SIZES), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    DeviceConfiguration configuration;
    ULONG generation = 0;
    // ReadConsistentRateIndex fills the configuration and gives the current rate's index, which
    // chooses the per-rate minimum and granularity.
    const ULONG index = ReadConsistentRateIndex(request.Model, &configuration, &generation);
    // An index outside the rate table or a missing per-rate minimum table fails the request.
    if (index >= configuration.RateCount || configuration.MinimumBufferFrames == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    auto& reply = DataAs<CTLSTREAMING_BUFFER_SIZES>(data);
    reply.Minimum = configuration.MinimumBufferFrames[index];
    reply.Maximum = configuration.MaximumBufferFrames;
    reply.Preferred = request.Instance->AudioStream().EffectiveBufferSize();
    reply.Granularity = request.Model->GetBufferGranularity(index);
    return STATUS_SUCCESS;
}

}  // namespace

// Each entry lists the id, the get handler, the set handler, the data minimum and, where given,
// the property minimum; a null handler leaves that direction out. The buffer items take the 32-bit
// block size, and the channel items ask for a KSP_CTLINDEX.
const KSPROPERTY_ITEM kStreamingProperties[] = {
    ControlItem(KSPROPERTY_CTLSTREAMING_CLOCK_SOURCES, GetClockSources, SetClockSources,
                sizeof(CTLSTREAMING_CLOCK_SOURCES)),
    ControlItem(KSPROPERTY_CTLSTREAMING_RUNNING, GetRunning, nullptr, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_RESERVED, Reserved, Reserved, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_INPUT_BUFFERS, nullptr, SetInputBuffers, sizeof(CTLSTREAMING_BUFFERS32)),
    ControlItem(KSPROPERTY_CTLSTREAMING_OUTPUT_BUFFERS, nullptr, SetOutputBuffers, sizeof(CTLSTREAMING_BUFFERS32)),
    ControlItem(KSPROPERTY_CTLSTREAMING_EVENTS, nullptr, SetEvents, sizeof(CTLSTREAMING_EVENTS)),
    ControlItem(KSPROPERTY_CTLSTREAMING_RELEASE_EVENTS, nullptr,
                StreamOperation<&ClientAudioStream::ReleaseEvents, true>, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_RELEASE_INPUT_BUFFERS, nullptr,
                StreamOperation<&ClientAudioStream::ReleaseInputBuffers, false>, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_RELEASE_OUTPUT_BUFFERS, nullptr,
                StreamOperation<&ClientAudioStream::ReleaseOutputBuffers, false>, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_OUTPUT_READY, nullptr, SetOutputReady, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_START, nullptr, StreamOperation<&ClientAudioStream::StartClientStream, false>,
                sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_STOP, nullptr, StreamOperation<&ClientAudioStream::StopClientStream, false>,
                sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_STATUS, GetStatus, nullptr, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_WAIT, GetWait, nullptr, kWaitDataBytes),
    ControlItem(KSPROPERTY_CTLSTREAMING_RELEASE_WAIT, nullptr, SetReleaseWait, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_POSITION, GetPosition, nullptr, sizeof(CTLSTREAMING_POSITION)),
    ControlItem(KSPROPERTY_CTLSTREAMING_INPUT_CHANNEL, GetInputChannel, nullptr, sizeof(CTLSTREAMING_CHANNEL_INFO),
                sizeof(KSP_CTLINDEX)),
    ControlItem(KSPROPERTY_CTLSTREAMING_OUTPUT_CHANNEL, GetOutputChannel, nullptr, sizeof(CTLSTREAMING_CHANNEL_INFO),
                sizeof(KSP_CTLINDEX)),
    ControlItem(KSPROPERTY_CTLSTREAMING_RATE_SUPPORTED, nullptr, SetRateSupported, sizeof(ULONG)),
    ControlItem(KSPROPERTY_CTLSTREAMING_LATENCIES, GetLatencies, nullptr, sizeof(CTLSTREAMING_LATENCIES)),
    ControlItem(KSPROPERTY_CTLSTREAMING_BUFFER_SIZES, GetBufferSizes, nullptr, sizeof(CTLSTREAMING_BUFFER_SIZES)),
};
const ULONG kStreamingPropertyCount = sizeof(kStreamingProperties) / sizeof(kStreamingProperties[0]);
// Adding or removing an item must change this count along with the table.
static_assert(sizeof(kStreamingProperties) / sizeof(kStreamingProperties[0]) == 21, "the streaming set has 21 items");
