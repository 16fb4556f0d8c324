/*
 * Gives one control instance's client its own MIDI ports through the MIDI router. Configuration
 * entries with a negative id belong to the client, and slot n opens the n-th of them. A read fills
 * the client's locked buffer at once, or parks the request in the slot's cancelable queue until
 * OnDataAvailable or a close completes it. A write records the locked buffer in a per-slot table
 * and sends it; when the router releases it, GiveBack inverts its first byte and unlocks it, and
 * the event is set. A generation change closes every port from a work item and rereads the
 * configuration.
 */
#include "control/ClientMidi.h"

#include <cstring>

#include "control/ControlFilter.h"
#include "control/ControlHost.h"
#include "control/ControlTypes.h"
#include "core/DeviceWorkItem.h"
#include "core/LockGuards.h"
#include "core/PoolTags.h"
#include "midi/MidiRouter.h"
#include "midi/UsbMidiCodec.h"

namespace {

// Where a queued read keeps its buffer (the queue's lock takes slot 3).
constexpr size_t kReadMdlSlot = 0;
// The read's byte count, capped at kClientMidiReadBytes, rides in that slot as a pointer-sized
// integer.
constexpr size_t kReadLengthSlot = 1;

// Carries the host to DeferredCloseWork, which visits each of its control instances.
struct DeferredClose {
    DeviceWorkItem Item;
    ControlHost* Host;
};

// Describes and locks `length` bytes at a client's address; the MDL, or null.
PMDL LockClientBuffer(ULONG64 address, ULONG length, KPROCESSOR_MODE mode, LOCK_OPERATION operation) {
    // A null address, a zero length, or an address that does not fit a pointer is refused rather
    // than truncated.
    if (address == 0 || length == 0 || address != ULONG64(ULONG_PTR(address))) {
        return nullptr;
    }
    PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(ULONG_PTR(address)), length, FALSE, FALSE, nullptr);
    if (mdl == nullptr) {
        return nullptr;
    }
    // Probed in the requestor's mode for the given access; on failure the MDL is freed and null
    // returned.
    if (!NT_SUCCESS(MmProbeAndLockPages(mdl, mode, operation))) {
        IoFreeMdl(mdl);
        return nullptr;
    }
    return mdl;
}

void UnlockClientBuffer(PMDL mdl) {
    // Accepts null, so failure paths call it unconditionally.
    if (mdl != nullptr) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
}

}  // namespace

ClientMidi::ClientMidi(ControlHost* host) : m_Host(host) {
    // Each slot has its own read queue and lock.
    for (ULONG i = 0; i < kClientMidiSlots; ++i) {
        InitializeListHead(&m_ReadQueues[i]);
        KeInitializeSpinLock(&m_ReadLocks[i]);
    }
    KeInitializeSpinLock(&m_WriteLock);
    KeInitializeSpinLock(&m_EventLock);
    KeInitializeMutex(&m_SlotMutex, 0);
}

ClientMidi::~ClientMidi() {
    // m_TornDown makes a Teardown already run here a no-op.
    Teardown();
}

void ClientMidi::Teardown() {
    if (m_TornDown) {
        return;
    }
    // Inputs close first, completing pending reads with no data, then outputs, whose returned
    // buffers still signal the event before ReleaseEvent drops it.
    m_TornDown = true;
    CloseAll();
    if (m_Host != nullptr) {
        m_Host->GenerateControlEvent(&KSPROPSETID_CtlDevice);
    }
    ReleaseEvent();
}

// ---- counts and ports ---------------------------------------------------------

void ClientMidi::RefreshConfiguration() {
    MidiRouter* router = m_Host != nullptr ? m_Host->GetMidiRouter() : nullptr;
    if (router != nullptr) {
        router->GetConfiguration(&m_Configuration);
        // The cached generation records which configuration slot numbers refer to;
        // ConfigurationChanged compares reported generations with it.
        m_CachedGeneration = m_Configuration.Generation;
    }
}

ULONG ClientMidi::CountClientPorts(const LONG* ids, ULONG count) {
    ULONG clients = 0;
    // Counts negative ids, capped at kClientMidiSlots: ids {3, -1, 5, -1} give 2.
    for (ULONG i = 0; ids != nullptr && i < count && clients < kClientMidiSlots; ++i) {
        clients += ids[i] < 0 ? 1 : 0;
    }
    return clients;
}

LONG ClientMidi::ClientPortIndex(const LONG* ids, ULONG count, ULONG n) {
    for (ULONG i = 0; ids != nullptr && i < count; ++i) {
        // Index of the n-th negative id: for {3, -1, 5, -1}, n = 1 gives 3. Returns -1 when there
        // are fewer.
        if (ids[i] < 0 && n-- == 0) {
            return LONG(i);
        }
    }
    return -1;
}

ULONG ClientMidi::GetOutputCount() {
    KernelMutexGuard guard(&m_SlotMutex);
    // A cached generation of 0xFFFFFFFF makes the count read the router's configuration first.
    if (m_CachedGeneration == 0xFFFFFFFF) {
        RefreshConfiguration();
    }
    return CountClientPorts(m_Configuration.OutputPortIds, m_Configuration.OutputPortCount);
}

ULONG ClientMidi::GetInputCount() {
    KernelMutexGuard guard(&m_SlotMutex);
    if (m_CachedGeneration == 0xFFFFFFFF) {
        RefreshConfiguration();
    }
    return CountClientPorts(m_Configuration.InputPortIds, m_Configuration.InputPortCount);
}

NTSTATUS ClientMidi::OpenOutput(ULONG n) {
    // The count takes and drops the slot mutex before this call holds it.
    if (n >= GetOutputCount()) {
        return STATUS_UNSUCCESSFUL;
    }
    KernelMutexGuard guard(&m_SlotMutex);
    MidiRouter* router = m_Host != nullptr ? m_Host->GetMidiRouter() : nullptr;
    const LONG index = ClientPortIndex(m_Configuration.OutputPortIds, m_Configuration.OutputPortCount, n);
    // An occupied slot, no router, or no matching port refuses the open.
    if (m_OutPorts[n] != nullptr || router == nullptr || index < 0) {
        return STATUS_UNSUCCESSFUL;
    }
    MidiOutPort* port = router->CreateOutPort(this, ULONG(index));
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    m_OutPorts[n] = port;
    return STATUS_SUCCESS;
}

NTSTATUS ClientMidi::OpenInput(ULONG n) {
    if (n >= GetInputCount()) {
        return STATUS_UNSUCCESSFUL;
    }
    KernelMutexGuard guard(&m_SlotMutex);
    MidiRouter* router = m_Host != nullptr ? m_Host->GetMidiRouter() : nullptr;
    const LONG index = ClientPortIndex(m_Configuration.InputPortIds, m_Configuration.InputPortCount, n);
    if (m_InPorts[n] != nullptr || router == nullptr || index < 0) {
        return STATUS_UNSUCCESSFUL;
    }
    MidiInPort* port = router->CreateInPort(this, ULONG(index));
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    m_InPorts[n] = port;
    // Activated only after the slot is stored, where OnDataAvailable looks ports up.
    router->SetInPortActive(port, true);
    return STATUS_SUCCESS;
}

void ClientMidi::CloseOutput(ULONG slot) {
    KernelMutexGuard guard(&m_SlotMutex);
    MidiRouter* router = m_Host != nullptr ? m_Host->GetMidiRouter() : nullptr;
    if (slot >= kClientMidiSlots || m_OutPorts[slot] == nullptr || router == nullptr) {
        return;
    }
    // Releases the buffers of the port's queued SysEx (OnBufferReleased).
    router->DestroyOutPort(m_OutPorts[slot]);
    m_OutPorts[slot] = nullptr;
    // Held entries are copied out and cleared under the write lock, then given back outside it.
    for (WriteEntry& entry : m_Writes[slot]) {
        WriteEntry taken{};
        {
            QueuedSpinLockGuard writes(&m_WriteLock);
            taken = entry;
            entry = {};
        }
        GiveBack(&taken);
    }
}

void ClientMidi::CloseInput(ULONG slot) {
    KernelMutexGuard guard(&m_SlotMutex);
    if (slot >= kClientMidiSlots || m_InPorts[slot] == nullptr) {
        return;
    }
    MidiRouter* router = m_Host != nullptr ? m_Host->GetMidiRouter() : nullptr;
    if (router != nullptr) {
        router->DestroyInPort(m_InPorts[slot]);
    }
    // A null port makes the pending read complete with no result.
    CompleteRead(slot, nullptr);
    m_InPorts[slot] = nullptr;
}

void ClientMidi::CloseAll() {
    // Each close takes the slot mutex on its own.
    for (ULONG slot = 0; slot < kClientMidiSlots; ++slot) {
        CloseInput(slot);
    }
    for (ULONG slot = 0; slot < kClientMidiSlots; ++slot) {
        CloseOutput(slot);
    }
}

ULONG ClientMidi::OpenOutputMask() {
    KernelMutexGuard guard(&m_SlotMutex);
    ULONG mask = 0;
    // Bit i marks an open slot; slots 2 and 5 open give 0x24.
    for (ULONG i = 0; i < kClientMidiSlots; ++i) {
        mask |= m_OutPorts[i] != nullptr ? 1u << i : 0;
    }
    return mask;
}

ULONG ClientMidi::OpenInputMask() {
    KernelMutexGuard guard(&m_SlotMutex);
    ULONG mask = 0;
    for (ULONG i = 0; i < kClientMidiSlots; ++i) {
        mask |= m_InPorts[i] != nullptr ? 1u << i : 0;
    }
    return mask;
}

ULONG ClientMidi::DataMask() {
    KernelMutexGuard guard(&m_SlotMutex);
    ULONG mask = 0;
    for (ULONG i = 0; i < kClientMidiSlots; ++i) {
        // Bit i marks an open input slot whose port holds data.
        mask |= m_InPorts[i] != nullptr && m_InPorts[i]->HasData() ? 1u << i : 0;
    }
    return mask;
}

// ---- event ----------------------------------------------------------------------

void ClientMidi::SetEvent(ULONG64 handle) {
    KernelMutexGuard guard(&m_SlotMutex);
    // Only the first event is kept. A later handle or a zero one is ignored until ReleaseEvent
    // clears the stored one.
    if (m_EventHandle != 0 || handle == 0) {
        return;
    }
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handle)),
                                              EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr))) {
        return;
    }
    // ObReferenceObjectByHandle runs at passive level, so the spin lock is taken only after it.
    QueuedSpinLockGuard events(&m_EventLock);
    m_EventHandle = handle;
    m_EventObject = static_cast<PRKEVENT>(object);
}

void ClientMidi::ReleaseEvent() {
    PRKEVENT event = nullptr;
    {
        QueuedSpinLockGuard events(&m_EventLock);
        // Swapped out under the lock and dereferenced after it, so SignalEvent never sets an
        // object whose reference is gone.
        event = m_EventObject;
        m_EventObject = nullptr;
        m_EventHandle = 0;
    }
    if (event != nullptr) {
        ObDereferenceObject(event);
    }
}

void ClientMidi::SignalEvent() {
    // Holding the lock across the set keeps ReleaseEvent from dropping the object between test and
    // KeSetEvent.
    QueuedSpinLockGuard events(&m_EventLock);
    if (m_EventObject != nullptr) {
        KeSetEvent(m_EventObject, IO_SOUND_INCREMENT, FALSE);
    }
}

// ---- reads ------------------------------------------------------------------------

NTSTATUS ClientMidi::ReadInput(PIRP irp, ULONG slot, ULONG64 buffer, ULONG length, CTLMIDI_READ_RESULT* result) {
    KernelMutexGuard guard(&m_SlotMutex);
    if (slot >= kClientMidiSlots || m_InPorts[slot] == nullptr || buffer == 0 || length == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // One read may be pending a slot; a second is refused while it waits.
    if (IsReadPending(slot)) {
        return STATUS_UNSUCCESSFUL;
    }
    MidiInPort* port = m_InPorts[slot];
    *result = {};
    // At most kClientMidiReadBytes of the client's buffer is locked.
    const ULONG n = length < kClientMidiReadBytes ? length : kClientMidiReadBytes;
    PMDL mdl = LockClientBuffer(buffer, n, irp->RequestorMode, IoWriteAccess);
    if (mdl == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // With data waiting, one event is read straight into the buffer, which is unlocked and
    // answered at once; a failed read leaves the zeroed result.
    if (port->HasData()) {
        if (auto* address = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority))) {
            ULONG complete = 0;
            const LONG read = port->ReadEvent(&result->Time, address, n, &complete);
            if (read >= 0) {
                result->ByteCount = ULONG(read);
                result->Complete = complete;
            }
        }
        UnlockClientBuffer(mdl);
        return STATUS_SUCCESS;
    }
    // Otherwise the locked MDL and its length ride in the IRP until CompleteRead or CancelRead
    // takes them.
    irp->Tail.Overlay.DriverContext[kReadMdlSlot] = mdl;
    irp->Tail.Overlay.DriverContext[kReadLengthSlot] = reinterpret_cast<PVOID>(ULONG_PTR(n));
    IoMarkIrpPending(irp);
    KsAddIrpToCancelableQueue(&m_ReadQueues[slot], &m_ReadLocks[slot], irp, KsListEntryTail, CancelRead);
    // Input that arrived after the test above found no read to complete.
    if (port->HasData()) {
        CompleteRead(slot, port);
    }
    return STATUS_PENDING;
}

bool ClientMidi::IsReadPending(ULONG slot) {
    if (slot >= kClientMidiSlots) {
        return false;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_ReadLocks[slot], &irql);
    const bool pending = !IsListEmpty(&m_ReadQueues[slot]);
    KeReleaseSpinLock(&m_ReadLocks[slot], irql);
    return pending;
}

void ClientMidi::CompleteRead(ULONG slot, MidiInPort* port) {
    // Takes the oldest pending read; without one, nothing happens.
    PIRP irp =
        KsRemoveIrpFromCancelableQueue(&m_ReadQueues[slot], &m_ReadLocks[slot], KsListEntryHead, KsAcquireAndRemove);
    if (irp == nullptr) {
        return;
    }
    auto mdl = static_cast<PMDL>(irp->Tail.Overlay.DriverContext[kReadMdlSlot]);
    const auto length = ULONG(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[kReadLengthSlot]));
    CTLMIDI_READ_RESULT result{};
    // With no port, as on a close, the read completes with success and no bytes.
    if (port != nullptr) {
        if (auto* address = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority))) {
            ULONG complete = 0;
            const LONG read = port->ReadEvent(&result.Time, address, length, &complete);
            if (read >= 0) {
                result.ByteCount = ULONG(read);
                result.Complete = complete;
            }
        }
    }
    UnlockClientBuffer(mdl);
    irp->Tail.Overlay.DriverContext[kReadMdlSlot] = nullptr;
    // The result reaches the caller through the system buffer only when a port was read.
    if (port != nullptr && irp->AssociatedIrp.SystemBuffer != nullptr) {
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &result, sizeof(result));
        irp->IoStatus.Information = sizeof(result);
    } else {
        irp->IoStatus.Information = 0;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    KsCompletePendingRequest(irp);
}

// The system cancels a pending read: its buffer is unlocked with it.
void ClientMidi::CancelRead(PDEVICE_OBJECT device, PIRP irp) {
    // Read before KsCancelRoutine completes the IRP, after which the IRP must not be touched.
    auto mdl = static_cast<PMDL>(irp->Tail.Overlay.DriverContext[kReadMdlSlot]);
    irp->Tail.Overlay.DriverContext[kReadMdlSlot] = nullptr;
    KsCancelRoutine(device, irp);
    UnlockClientBuffer(mdl);
}

void ClientMidi::OnDataAvailable(MidiInPort* port) {
    // Signals the event, then completes the pending read of the slot holding this port, if there
    // is one.
    if (port == nullptr || !port->HasData()) {
        return;
    }
    SignalEvent();
    for (ULONG slot = 0; slot < kClientMidiSlots; ++slot) {
        if (m_InPorts[slot] == port) {
            CompleteRead(slot, port);
            return;
        }
    }
}

// ---- writes -----------------------------------------------------------------------

void ClientMidi::GiveBack(WriteEntry* entry) {
    // Empty entries are skipped, so CloseOutput can give back every entry.
    if (entry->Mdl == nullptr) {
        return;
    }
    if (entry->Address != nullptr && MmGetMdlByteCount(entry->Mdl) != 0) {
        // The first byte is inverted, 0x90 becoming 0x6F, before the pages are unlocked.
        entry->Address[0] = UCHAR(~entry->Address[0]);
    }
    UnlockClientBuffer(entry->Mdl);
    *entry = {};
}

NTSTATUS ClientMidi::WriteOutput(PIRP irp, ULONG slot, ULONG64 buffer, ULONG length) {
    KernelMutexGuard guard(&m_SlotMutex);
    MidiRouter* router = m_Host != nullptr ? m_Host->GetMidiRouter() : nullptr;
    if (slot >= kClientMidiSlots || m_OutPorts[slot] == nullptr || router == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    WriteEntry* entry = nullptr;
    {
        QueuedSpinLockGuard writes(&m_WriteLock);
        // Free entries are searched from the last down; with all kClientMidiWrites in use, the
        // write is refused.
        for (LONG i = kClientMidiWrites - 1; i >= 0 && entry == nullptr; --i) {
            if (m_Writes[slot][i].Mdl == nullptr) {
                entry = &m_Writes[slot][i];
            }
        }
        if (entry == nullptr) {
            return STATUS_UNSUCCESSFUL;  // 16 buffers outstanding
        }
        // Taken before its MDL exists, so that no other write picks it.
        entry->Mdl = reinterpret_cast<PMDL>(entry);
    }
    // Taken before the buffer is locked.
    const LONGLONG time = MidiTimeNow();
    PMDL mdl = LockClientBuffer(buffer, length, irp->RequestorMode, IoModifyAccess);
    auto* address =
        mdl != nullptr ? static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority)) : nullptr;
    // The reserved entry is freed again under the lock.
    if (address == nullptr) {
        UnlockClientBuffer(mdl);
        QueuedSpinLockGuard writes(&m_WriteLock);
        *entry = {};
        return STATUS_UNSUCCESSFUL;
    }
    {
        QueuedSpinLockGuard writes(&m_WriteLock);
        entry->Mdl = mdl;
        entry->Address = address;
    }
    // A result of 1 leaves the buffer with the router until OnBufferReleased.
    const HRESULT sent = router->Send(m_OutPorts[slot], time, address, length);
    if (sent != 1) {
        // Nothing refers to the buffer: it goes back at once (its MIDI is
        // lost when the send failed).
        WriteEntry taken{};
        {
            QueuedSpinLockGuard writes(&m_WriteLock);
            // Taken only if the entry still holds this MDL.
            if (entry->Mdl == mdl) {
                taken = *entry;
                *entry = {};
            }
        }
        GiveBack(&taken);
    }
    // Success is reported even when the send fails.
    return STATUS_SUCCESS;
}

void ClientMidi::OnBufferReleased(MidiOutPort* port, const UCHAR* buffer) {
    if (port == nullptr) {
        return;
    }
    ULONG slot = 0;
    // A port in no open slot is ignored.
    while (slot < kClientMidiSlots && m_OutPorts[slot] != port) {
        ++slot;
    }
    if (slot == kClientMidiSlots) {
        return;
    }
    WriteEntry taken{};
    {
        QueuedSpinLockGuard writes(&m_WriteLock);
        for (LONG i = kClientMidiWrites - 1; i >= 0; --i) {
            WriteEntry& entry = m_Writes[slot][i];
            // Matched by the mapped address that the router was given.
            if (entry.Mdl != nullptr && entry.Address == buffer) {
                taken = entry;
                entry = {};
                break;
            }
        }
    }
    // The buffer is inverted before the event tells the client.
    GiveBack(&taken);
    SignalEvent();
}

// ---- configuration changes ------------------------------------------------------

void ClientMidi::ConfigurationChanged(ULONG generation, MidiInPort* inPort, MidiOutPort* outPort) {
    // An equal generation only brings the reporting port up to it.
    if (generation == m_CachedGeneration) {
        if (inPort != nullptr) {
            inPort->AdoptGeneration(generation);
        }
        if (outPort != nullptr) {
            outPort->AdoptGeneration(generation);
        }
        return;
    }
    // Called under the router's list lock: destroying the ports here would
    // take that lock again, so the close runs in a work item.
    if (InterlockedExchange(&m_CloseRequested, 1) != 0 || m_Host == nullptr) {
        return;
    }
    DeferredClose* work = nullptr;
    if (!NT_SUCCESS(AllocateDeviceWork(m_Host, kObjectPoolTag, &work))) {
        InterlockedExchange(&m_CloseRequested, 0);  // the next report asks again
        return;
    }
    work->Host = m_Host;
    work->Item.Queue(DeferredCloseWork);
}

void ClientMidi::OnPortConfigurationChanged(MidiInPort* port, ULONG generation) {
    ConfigurationChanged(generation, port, nullptr);
}

void ClientMidi::OnPortConfigurationChanged(MidiOutPort* port, ULONG generation) {
    ConfigurationChanged(generation, nullptr, port);
}

void ClientMidi::RunDeferredClose() {
    // Runs only if a close is still requested, clearing the request. The configuration is reread
    // after every port closes, so later opens use the new slot numbers.
    if (InterlockedExchange(&m_CloseRequested, 0) == 0) {
        return;
    }
    CloseAll();
    KernelMutexGuard guard(&m_SlotMutex);
    RefreshConfiguration();
}

void ClientMidi::DeferredCloseWork(PDEVICE_OBJECT, PVOID context) {
    auto* work = static_cast<DeferredClose*>(context);
    // Only instances still open are visited; one that closed meanwhile
    // closed its ports itself.
    work->Host->VisitControlInstances(
        [](PKSFILTER filter, PVOID) {
            if (ControlFilter* control = ControlFilter::FromKsFilter(filter)) {
                control->Midi().RunDeferredClose();
            }
        },
        nullptr);
    // Finishes the work item after every instance has been visited.
    DeviceWorkItem::Finish(&work->Item);
}
