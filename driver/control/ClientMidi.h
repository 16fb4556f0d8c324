// The MIDI side of one control-filter handle: up to 32 client input and 32
// client output ports of the device (the configuration's ports with negative
// identifiers), writes of MIDI bytes from the client's buffers, reads of
// received events into them (pending until data arrives), and the event the
// driver sets when input arrives or a held buffer is given back.
#pragma once

#include <ks.h>

#include "control/ControlTypes.h"
#include "core/DeviceConfiguration.h"
#include "midi/MidiPorts.h"

class ControlHost;

constexpr ULONG kClientMidiSlots = 32;
constexpr ULONG kClientMidiWrites = 16;
constexpr ULONG kClientMidiReadBytes = 4096;

class ClientMidi final : public IMidiInPortOwner, public IMidiOutPortOwner {
public:
    explicit ClientMidi(ControlHost* host);
    // Teardown, unless it ran.
    ~ClientMidi();
    ClientMidi(const ClientMidi&) = delete;
    ClientMidi& operator=(const ClientMidi&) = delete;

    // Before the instance goes: closes every port, tells the open control
    // instances that the device's state changed and drops the event. Once.
    void Teardown();

    // Passive level, one request of the instance at a time.
    ULONG GetOutputCount();
    ULONG GetInputCount();
    NTSTATUS OpenOutput(ULONG n);
    NTSTATUS OpenInput(ULONG n);
    void CloseOutput(ULONG slot);
    void CloseInput(ULONG slot);
    void CloseAll();
    ULONG OpenOutputMask();
    ULONG OpenInputMask();
    ULONG DataMask();
    // Success (the event held, or none when the reference failed or the
    // handle is 0) whatever happened; a held event stays.
    void SetEvent(ULONG64 handle);
    void ReleaseEvent();
    // STATUS_SUCCESS with `result` filled, STATUS_PENDING with the IRP
    // queued, or STATUS_UNSUCCESSFUL.
    NTSTATUS ReadInput(PIRP irp, ULONG slot, ULONG64 buffer, ULONG length, CTLMIDI_READ_RESULT* result);
    NTSTATUS WriteOutput(PIRP irp, ULONG slot, ULONG64 buffer, ULONG length);

    // IMidiInPortOwner
    LONG TryDeliver(MidiInPort*, LONGLONG, const UCHAR*, ULONG, ULONG) override { return 1; }
    void OnDataAvailable(MidiInPort* port) override;
    void OnPortConfigurationChanged(MidiInPort* port, ULONG generation) override;
    // IMidiOutPortOwner
    void OnBufferReleased(MidiOutPort* port, const UCHAR* buffer) override;
    void OnPortConfigurationChanged(MidiOutPort* port, ULONG generation) override;

    // Passive level: a close that a configuration change asked for.
    void RunDeferredClose();
    // A read waits on the slot.
    bool IsReadPending(ULONG slot);

private:
    struct WriteEntry {
        PMDL Mdl;
        UCHAR* Address;
    };

    void RefreshConfiguration();
    // The position of the (n + 1)-th entry with a negative identifier, or -1.
    static LONG ClientPortIndex(const LONG* ids, ULONG count, ULONG n);
    static ULONG CountClientPorts(const LONG* ids, ULONG count);
    // Takes the slot's pending read off its queue and completes it, with the
    // port's next event when `port` is given, else empty. DISPATCH_LEVEL or below.
    void CompleteRead(ULONG slot, MidiInPort* port);
    void ConfigurationChanged(ULONG generation, MidiInPort* inPort, MidiOutPort* outPort);
    static void GiveBack(WriteEntry* entry);
    void SignalEvent();
    static void CancelRead(PDEVICE_OBJECT device, PIRP irp);
    static void DeferredCloseWork(PDEVICE_OBJECT, PVOID context);

    ControlHost* m_Host;
    MidiInPort* volatile m_InPorts[kClientMidiSlots] = {};
    MidiOutPort* volatile m_OutPorts[kClientMidiSlots] = {};
    // A pending read is its request on the slot's cancelable queue; the
    // request carries the MDL of its locked buffer and its length.
    LIST_ENTRY m_ReadQueues[kClientMidiSlots];
    KSPIN_LOCK m_ReadLocks[kClientMidiSlots];
    WriteEntry m_Writes[kClientMidiSlots][kClientMidiWrites] = {};
    KSPIN_LOCK m_WriteLock;
    ULONG64 m_EventHandle = 0;
    PRKEVENT m_EventObject = nullptr;
    KSPIN_LOCK m_EventLock;
    MidiConfiguration m_Configuration{};
    ULONG m_CachedGeneration = 0xFFFFFFFF;
    volatile LONG m_CloseRequested = 0;
    // Between the instance's requests and a deferred close.
    KMUTEX m_SlotMutex;
    bool m_TornDown = false;
};
