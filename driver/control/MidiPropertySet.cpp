/*
 * Handlers behind the MIDI property set's item table. Each handler first hands the IRP to
 * TakeControlRequest with its minimum property and data sizes and whether the device must be
 * started, and acts only if that succeeds. It then works on the calling instance's ClientMidi.
 * Getters copy one ULONG from a ClientMidi member chosen by template argument. Opens, closes, the
 * event and its release forward the ULONG or ULONG64 data. Reads and writes first turn an embedded
 * buffer field into a client address with ClientBufferAddress, then pass the IRP on so ClientMidi
 * can keep or complete it.
 */
#include "control/MidiPropertySet.h"

#include <cstring>

#include "control/ClientMidi.h"
#include "control/ControlFilter.h"
#include "control/ControlRequest.h"
#include "control/ControlTypes.h"

namespace {

// This reads the property data as T. Every caller first passes sizeof(T), or a larger size, to
// TakeControlRequest as the minimum data length.
template <class T>
T& DataAs(PVOID data) {
    return *static_cast<T*>(data);
}

// A ULONG answer of the instance's client MIDI state.
template <ULONG (ClientMidi::*Read)()>
NTSTATUS GetValue(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        DataAs<ULONG>(data) = (request.Instance->Midi().*Read)();
    }
    return status;
}

template <NTSTATUS (ClientMidi::*Open)(ULONG)>
NTSTATUS OpenPort(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    // Once the request is taken, the open's result is whatever ClientMidi returns, for example a
    // failure for a port that does not exist or is already open.
    return NT_SUCCESS(status) ? (request.Instance->Midi().*Open)(DataAs<ULONG>(data)) : status;
}

template <void (ClientMidi::*Close)(ULONG)>
NTSTATUS ClosePort(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    // Closes use NeedsNothing, so they are taken on a device that is not started, unlike opens,
    // which need NeedsStarted.
    NTSTATUS status = TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        (request.Instance->Midi().*Close)(DataAs<ULONG>(data));
    }
    return status;
}

NTSTATUS CloseAll(PIRP irp, PKSIDENTIFIER, PVOID) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        request.Instance->Midi().CloseAll();
    }
    return status;
}

NTSTATUS SetEvent(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(ULONG64), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG64 handle = DataAs<ULONG64>(data);
    // For a 32-bit caller only the low four bytes are read and sign-extended through LONG. For
    // example, 0xFFFFFF10 becomes 0xFFFFFFFFFFFFFF10, and whatever is in the upper four bytes is
    // ignored.
    if (request.From32BitProcess) {
        // Handles sign-extend.
        handle = ULONG64(LONG64(LONG(DataAs<ULONG>(data))));
    }
    request.Instance->Midi().SetEvent(handle);
    return STATUS_SUCCESS;
}

NTSTATUS ReleaseEvent(PIRP irp, PKSIDENTIFIER, PVOID) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsNothing, sizeof(KSPROPERTY), sizeof(ULONG), &request);
    if (NT_SUCCESS(status)) {
        request.Instance->Midi().ReleaseEvent();
    }
    return status;
}

NTSTATUS Read(PIRP irp, PKSIDENTIFIER property, PVOID data) {
    ControlRequest request;
    NTSTATUS status =
        TakeControlRequest(irp, NeedsStarted, sizeof(KSP_CTLMIDI_READ), sizeof(CTLMIDI_READ_RESULT), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A read's slot, length and buffer travel in the property, not the data. This is why its item
    // asks for sizeof(KSP_CTLMIDI_READ) as the minimum request, and why the data holds only the
    // result.
    const auto* read = reinterpret_cast<const KSP_CTLMIDI_READ*>(property);
    const ULONG64 buffer =
        ClientBufferAddress(request, reinterpret_cast<const UCHAR*>(read) + offsetof(KSP_CTLMIDI_READ, Buffer));
    CTLMIDI_READ_RESULT result{};
    status = request.Instance->Midi().ReadInput(irp, read->Slot, buffer, read->Length, &result);
    // Only exactly STATUS_SUCCESS writes the result and sets Information. STATUS_PENDING and
    // failures leave the data untouched.
    if (status == STATUS_SUCCESS) {
        DataAs<CTLMIDI_READ_RESULT>(data) = result;
        irp->IoStatus.Information = sizeof(result);
    }
    return status;
}

NTSTATUS Write(PIRP irp, PKSIDENTIFIER, PVOID data) {
    ControlRequest request;
    NTSTATUS status = TakeControlRequest(irp, NeedsStarted, sizeof(KSPROPERTY), sizeof(CTLMIDI_WRITE), &request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const auto& write = DataAs<CTLMIDI_WRITE>(data);
    const ULONG64 buffer =
        ClientBufferAddress(request, static_cast<const UCHAR*>(data) + offsetof(CTLMIDI_WRITE, Buffer));
    // Here the arguments travel in the data. The status comes straight from ClientMidi, which
    // decides whether the buffer is given back at once or held.
    return request.Instance->Midi().WriteOutput(irp, write.Slot, buffer, write.Length);
}

// The fields follow KSPROPERTY_ITEM order: id, get handler, minimum property, minimum data, set
// handler, then no values, no relations, no support handler and no serialized size.
KSPROPERTY_ITEM Item(ULONG id, PFNKSHANDLER get, PFNKSHANDLER set, ULONG minData,
                     ULONG minRequest = sizeof(KSPROPERTY)) {
    return {id, get, minRequest, minData, set, nullptr, 0, nullptr, nullptr, 0};
}

}  // namespace

// The write stands before the read.
const KSPROPERTY_ITEM kMidiProperties[] = {
    Item(KSPROPERTY_CTLMIDI_OUTPUT_COUNT, GetValue<&ClientMidi::GetOutputCount>, nullptr, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_INPUT_COUNT, GetValue<&ClientMidi::GetInputCount>, nullptr, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_EVENT, nullptr, SetEvent, sizeof(ULONG64)),
    Item(KSPROPERTY_CTLMIDI_RELEASE_EVENT, nullptr, ReleaseEvent, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_OPEN_OUTPUT, nullptr, OpenPort<&ClientMidi::OpenOutput>, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_OPEN_INPUT, nullptr, OpenPort<&ClientMidi::OpenInput>, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_CLOSE_OUTPUT, nullptr, ClosePort<&ClientMidi::CloseOutput>, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_CLOSE_INPUT, nullptr, ClosePort<&ClientMidi::CloseInput>, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_CLOSE_ALL, nullptr, CloseAll, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_OPEN_OUTPUT_MASK, GetValue<&ClientMidi::OpenOutputMask>, nullptr, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_OPEN_INPUT_MASK, GetValue<&ClientMidi::OpenInputMask>, nullptr, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_DATA_MASK, GetValue<&ClientMidi::DataMask>, nullptr, sizeof(ULONG)),
    Item(KSPROPERTY_CTLMIDI_WRITE, nullptr, Write, sizeof(CTLMIDI_WRITE)),
    Item(KSPROPERTY_CTLMIDI_READ, Read, nullptr, sizeof(CTLMIDI_READ_RESULT), sizeof(KSP_CTLMIDI_READ)),
};
// The count is derived from the array. The static_assert fixes it at 14, so adding or removing an
// item also means changing that number.
const ULONG kMidiPropertyCount = sizeof(kMidiProperties) / sizeof(kMidiProperties[0]);
static_assert(sizeof(kMidiProperties) / sizeof(kMidiProperties[0]) == 14, "the MIDI set has 14 items");
