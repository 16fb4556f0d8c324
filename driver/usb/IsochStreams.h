// The isochronous audio streams of the USB transport. One stream, the IN
// stream when the device has one, else the OUT stream, is the master: it
// keeps N one-millisecond transfers in flight, scheduled to explicit bus
// frames; every other audio stream follows it slot by slot with the same
// start frames. The OUT packet sizes follow the packet sizes that the device
// delivered on the IN stream, so the output tracks the device's clock. Each
// completed IN transfer is one capture period for the USB engine; each OUT
// transfer takes its buffer from the audio engine and gives it back.
//
// StartStreams and StopStreams run at passive level under the USB engine's
// mutex. Everything else runs at dispatch level in completion routines,
// possibly for several slots at once: the completion lock serialises their
// processing and slot planning (the packet-size ring, the fraction
// accumulator, the schedule offset), the schedule lock guards the slot plans,
// the cancel lock serialises the master's retirement and re-initialisation
// with the cancel loop of StopStreamPipe, outstanding counts are interlocked.
#pragma once

#include <wdm.h>
#include <usbdi.h>

#include "audio/StreamHeader.h"
#include "usb/PipeContext.h"

constexpr ULONG kMaxSlotPackets = 32;
constexpr ULONG kPacketRingEntries = 1024;
constexpr ULONG kPacketWindowMax = 1023;
constexpr ULONG kTransferUrbHeader = 152;  // URB bytes before 12 bytes per packet
constexpr ULONG kMasterCompletionIncrement = 8;

// The plan of one transfer slot, shared by the master and its followers.
struct SlotSchedule {
    ULONG NextStartFrame;
    USHORT PacketSizes[kMaxSlotPackets];  // frames per packet
    ULONG PacketCount;
    ULONG PreparedFrames;  // frames in the prepared sizes
    ULONG PlannedFrames;   // frames of the transfer now planned in the slot
    ULONG PreviousFrames;  // frames of the slot's previous transfer
    ULONG CompletionNumber;
};

// One isochronous transfer (pool tag kTransferPoolTag). The master's are reused from
// completion to completion; a follower's is freed and recreated each time.
struct TransferContext {
    PIRP Irp;  // one stack location more than the lower device
    PURB Urb;  // pool tag kUrbPoolTag, 152 + 12 x maximum packets per transfer bytes
    ULONG Slot;
    LONG StartFrame;  // -1: as soon as possible
    PipeContext* Pipe;
    UCHAR FirstSubmission;
    LONG Submission;  // the number of its latest submission (PipeContext::Submitting)
};

// The callbacks through which the streams reach the USB engine. They run at
// dispatch level in completion routines.
//
// An OUT transfer of `frames` frames starting at frame `startFrame` is about
// to be sent from *buffer; the callee may point *buffer into the audio
// engine's output ring. The predecessor is the slot's previous transfer.
using RenderFillRoutine = void(PVOID context, ULONG startFrame, ULONG frames, ULONG plane, PUCHAR* buffer,
                               ULONG predecessorStartFrame, ULONG predecessorFrames);
// The OUT transfer that was sent from `buffer` is done.
using RenderDoneRoutine = void(PVOID context, ULONG startFrame, ULONG frames, ULONG plane, PUCHAR buffer);
// One completed capture period: the IN frames in `buffer` (null without an IN
// stream), the status flags gathered since the last period (kStreamStatus*),
// the frames that left on the OUT stream meanwhile.
using CapturePeriodRoutine = void(PVOID context, ULONG startFrame, ULONG frames, ULONG plane, PUCHAR buffer,
                                  ULONG flags, ULONG sentFrames, ULONG captureCallbackDelay);
// The streams stopped on a scheduling error: restart them.
using StreamErrorRoutine = void(PVOID context);

// Installed at every stream start.
struct StreamCallbacks {
    RenderFillRoutine* RenderFill;
    RenderDoneRoutine* RenderDone;
    CapturePeriodRoutine* CapturePeriod;
    StreamErrorRoutine* StreamError;
    PVOID Context;
};

// What the streams use of the transport that holds them.
class IsochTransport {
public:
    virtual PDEVICE_OBJECT LowerDevice() const = 0;
    // The device's remove lock, held for every submitted transfer.
    virtual bool AcquireRemoveLock() = 0;
    virtual void ReleaseRemoveLock() = 0;
    // At dispatch level through the bus interface, at passive level by URB.
    virtual NTSTATUS GetCurrentFrame(ULONG* frame) = 0;
    virtual NTSTATUS PipeRequest(USBD_PIPE_HANDLE pipe, bool reset) = 0;
    virtual ULONG GetPipeCount() const = 0;
    virtual PipeContext* GetPipe(ULONG index) const = 0;
    virtual PipeContext* FindInStreamPipe() const = 0;
    virtual PipeContext* FindOutStreamPipe() const = 0;
    virtual ULONG GetOutAudioStreams() const = 0;
    virtual ULONG GetInAudioStreams() const = 0;
    virtual bool IsHighSpeed() const = 0;
    virtual ULONG GetPacketsPerSecond() const = 0;
    virtual ULONG GetPacketsPerMillisecond() const = 0;
    virtual ULONG GetMaxPacketsPerTransfer() const = 0;
    // Sets the transport's completion event (increment 8) after every master
    // completion, so that paced control requests start right after one.
    virtual void SignalMasterCompletion() = 0;

protected:
    ~IsochTransport() = default;
};

class IsochStreams {
public:
    explicit IsochStreams(IsochTransport& transport);
    IsochStreams(const IsochStreams&) = delete;
    IsochStreams& operator=(const IsochStreams&) = delete;

    // Passive level, under the USB engine's mutex.
    NTSTATUS StartStreams();
    void StopStreams();
    NTSTATUS StopStreamPipe(PipeContext* pipe);

    void SetStreamCallbacks(const StreamCallbacks& callbacks) { m_Callbacks = callbacks; }
    bool AreStreamsRunning() const { return Running(); }
    // Any thread, while the completions count on.
    ULONGLONG GetTotalFrames() const { return ULONGLONG(ReadAcquire64(&m_TotalFrames)); }
    ULONG GetNominalRate() const { return m_NominalRate; }
    void SetNominalRate(ULONG rate) { m_NominalRate = rate; }
    ULONG GetMeasuredRate() const { return m_MeasuredRate; }
    void SetMeasuredRate(ULONG rate) { m_MeasuredRate = rate; }
    // Milliseconds; the model sets it from the registry and reads it back at stop.
    // The master's completions adapt it while other threads read it.
    ULONG GetCaptureCallbackDelay() const { return ReadULongAcquire(&m_CaptureCallbackDelay); }
    void SetCaptureCallbackDelay(ULONG milliseconds) { WriteULongRelease(&m_CaptureCallbackDelay, milliseconds); }
    ULONG GetSlotCount() const { return m_SlotCount; }
    LONG GetScheduleOffset() const { return m_ScheduleOffset; }
    const SlotSchedule& GetSlotSchedule(ULONG slot) const { return m_Slots[slot]; }

private:
    ULONG ComputePacketSizes(ULONG slot);
    ULONG NextFractionSize(ULONG c);
    TransferContext* AllocTransfer(PipeContext* pipe, ULONG slot);
    void FreeTransfer(TransferContext* transfer);
    void PrepareStreamUrb(TransferContext* transfer);
    static bool CompletedInsideSubmission(const TransferContext* transfer);
    NTSTATUS SubmitTransfer(TransferContext* transfer, PIO_COMPLETION_ROUTINE routine, bool counted);
    void SubmitFollower(TransferContext* follower);
    NTSTATUS ScheduleNextSlot(TransferContext* transfer);
    NTSTATUS ProcessStreamCompletion(TransferContext* transfer);
    void CompactCapture(TransferContext* transfer, ULONG* bytes, NTSTATUS* result);
    ULONG SentFrames(const TransferContext* transfer);
    void Retire(TransferContext* transfer);
    void StopOnError();
    // Whether every transfer of the pipe is done (false after a time-out).
    static bool WaitForTransfers(PipeContext* pipe);
    void SetFlags(ULONG flags) { InterlockedOr(&m_StatusFlags, LONG(flags)); }
    ULONG PlaneOf(const PipeContext* pipe) const;
    static ULONG FrameBytes(const PipeContext* pipe) { return pipe->Format.Channels * pipe->Format.SubframeBytes; }
    static bool RetiresTransfer(NTSTATUS status, bool deviceGoneToo);
    static NTSTATUS OnMasterComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static NTSTATUS OnFollowerComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    NTSTATUS MasterComplete(TransferContext* transfer);
    NTSTATUS FollowerComplete(TransferContext* transfer);

    class CancelLockScope;

    IsochTransport& m_Transport;
    // Cleared by a stop or an error while completions read it: interlocked
    // writes, reads through ReadAcquire.
    bool Running() const { return ReadAcquire(&m_StreamsRunning) != 0; }
    volatile LONG m_StreamsRunning = 0;
    ULONG m_ActivePipes = 0;
    // Written by the master pipe's completions (one at a time) with release
    // stores, read by any thread.
    volatile LONGLONG m_TotalFrames = 0;
    ULONG m_FractionAccumulator = 0;
    ULONG m_FractionIncrement = 0;
    ULONG m_ScheduledMilliseconds = 0;
    SlotSchedule m_Slots[kTransferSlots] = {};
    ULONG m_NominalRate = 1;
    ULONG m_SlotCount = 0;
    SHORT m_PacketRing[kPacketRingEntries] = {};
    ULONG m_RingWrite = 0;
    ULONG m_RingRead = 0;
    ULONG m_WindowSum = 0;
    ULONG m_WindowCount = 0;
    ULONG m_WindowEmpty = 0;  // entries of empty packets among those of the window
    ULONG m_MeasuredRate = 0;
    volatile ULONG m_CaptureCallbackDelay = 3;
    LONG m_ScheduleOffset = -1;
    LONG m_WindowTime = 0;
    LONG m_WindowMaximum = 1;
    StreamCallbacks m_Callbacks = {};
    volatile LONG m_StatusFlags = 0;
    KSPIN_LOCK m_ScheduleLock;
    // Completions of several slots may run at once (on other processors, or
    // one inside a submission): their processing and slot planning share the
    // ring, the fraction accumulator and the schedule offset, one at a time.
    KSPIN_LOCK m_CompletionLock;
    KSPIN_LOCK m_CancelLock;
    PKTHREAD volatile m_CancelLockOwner = nullptr;
};
