// The USB-MIDI part of the USB transport: two IN transfers kept pending on
// every MIDI IN endpoint, whose data goes to the engine's input callback;
// outgoing event packets gathered into one OUT transfer at a time, sent when
// it is full or when the output scheduler flushes it at the end of its tick.
// Packets follow USB-MIDI 1.0: byte 0 the cable number (high nibble) and the
// code index number, then three MIDI bytes.
//
// Start and stop run at passive level (the engine's MIDI start and stop);
// completions, the input callback and the OUT side run at DISPATCH_LEVEL.
// The OUT transfer being filled is touched only from the scheduler's tick,
// which runs on one DPC at a time. Outstanding counts are interlocked.
#pragma once

#include <wdm.h>
#include <usbdi.h>

#include "usb/IsochStreams.h"
#include "usb/PipeContext.h"

constexpr ULONG kMidiEventBytes = 4;
constexpr ULONG kMidiBulkUrbBytes = 128;

// One MIDI transfer (pool tag kTransferPoolTag, zeroed).
struct MidiTransfer {
    PIRP Irp;
    PURB Urb;  // kMidiBulkUrbBytes, pool tag kUrbPoolTag
    PipeContext* Pipe;
    PUCHAR Data;  // the pipe's maximum packet size, pool tag kTransferDataPoolTag
    ULONG Fill;   // OUT: bytes of event packets written
    KEVENT Done;  // OUT: set by the completion
    // OUT: the completion holds the transfer, and so does a passive sender
    // while it waits; whichever lets go last frees it, so a sender that timed
    // out may still cancel.
    volatile LONG Holders;
    NTSTATUS Status;  // OUT: the completion status
    ULONG Failures;   // IN: failed completions in a row
    // IN: set while the completion owns the IRP (until it sends it again),
    // and by a stop, which cancels only an IRP no completion owns.
    volatile LONG Handling;
};

// The engine's input callback: the bytes of one successful IN transfer.
using MidiInputRoutine = void(PVOID context, const UCHAR* data, ULONG length);

class MidiTransfers {
public:
    explicit MidiTransfers(IsochTransport& transport);
    // Frees an OUT transfer left unsent.
    ~MidiTransfers();
    MidiTransfers(const MidiTransfers&) = delete;
    MidiTransfers& operator=(const MidiTransfers&) = delete;

    // A pipe of MIDI format on a bulk or interrupt endpoint that can carry
    // whole event packets.
    static bool IsMidiPipe(const PipeContext* pipe);

    // Passive level. Starts both IN transfers of the pipe: the status of the
    // last submission, STATUS_INVALID_PARAMETER for a pipe that is not a
    // MIDI IN pipe.
    NTSTATUS StartMidiInPipe(PipeContext* pipe);
    NTSTATUS SubmitMidiInTransfer(PipeContext* pipe, ULONG slot);
    // Passive level: cancels the pipe's IN transfers, waits for them and frees them.
    void StopMidiInPipe(PipeContext* pipe);

    // DISPATCH_LEVEL, from the scheduler. Adds a packet (byte 0 the code
    // index) for the cable to the OUT transfer being filled: 1 when that
    // filled and sent the transfer, 0 when the packet was only added, or a
    // failure status (no MIDI OUT pipe, no memory).
    NTSTATUS QueueMidiOutPacket(const UCHAR packet[4], ULONG cable);
    // Sends the transfer being filled, if it holds data.
    NTSTATUS FlushMidiOut();
    // Passive level: stops every MIDI endpoint while MIDI runs.
    void StopMidiPipes();

    void SetInputCallback(MidiInputRoutine* routine, PVOID context) {
        m_InputContext = context;
        m_InputCallback = routine;
    }
    bool IsRunning() const { return m_Running != 0; }
    void SetRunning() { m_Running = 1; }
    // The MIDI OUT pipe: the last pipe that is MIDI and OUT.
    PipeContext* FindOutPipe() const;

private:
    static void PrepareBulkUrb(MidiTransfer* transfer, ULONG length);
    static MidiTransfer* AllocTransfer(PipeContext* pipe);
    static void FreeTransfer(MidiTransfer* transfer);
    NTSTATUS SubmitMidiOut(MidiTransfer* transfer);
    void ReleaseOutTransfer(MidiTransfer* transfer);
    void RetireIn(MidiTransfer* transfer);
    void SendIn(MidiTransfer* transfer);
    static void FinishOut(PipeContext* pipe);
    static IO_COMPLETION_ROUTINE OnMidiInComplete;
    static IO_COMPLETION_ROUTINE OnMidiOutComplete;

    IsochTransport& m_Transport;
    volatile UCHAR m_Running = 0;
    MidiTransfer* m_PendingOut = nullptr;
    MidiInputRoutine* volatile m_InputCallback = nullptr;
    PVOID m_InputContext = nullptr;
};
