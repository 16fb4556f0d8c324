// One control-filter instance's low-latency audio stream: the host's buffer
// halves locked and mapped, the two buffer-switch events, and the stream
// object through which the period tick fills the current input half and
// takes the current output half. Each completed half switches halves and
// sets the event of the new current half.
//
// Property handlers of one instance run one at a time (the class driver holds
// the filter's control mutex); the tick calls OnPeriodComplete and OnStatus
// at DISPATCH_LEVEL under the manager's list and running locks. Whatever the
// tick reads (mapped buffers, event objects) is released only after the
// stream object has been stopped under the running lock.
#pragma once

#include <ks.h>

#include "audio/StreamManager.h"
#include "control/ControlTypes.h"
#include "core/DeviceConfiguration.h"

class ControlHost;

class ClientAudioStream final : public IStreamCallback {
public:
    explicit ClientAudioStream(ControlHost* host);
    ~ClientAudioStream();
    ClientAudioStream(const ClientAudioStream&) = delete;
    ClientAudioStream& operator=(const ClientAudioStream&) = delete;

    // IStreamCallback
    void OnPeriodComplete(StreamHeader* stream) override;
    void OnConfigurationChange(StreamHeader* stream, ULONG generation) override;
    void OnStatus(StreamHeader* stream, ULONG flags) override;

    // The file object of a buffer or event request.
    void Bind(PFILE_OBJECT file) { m_BoundFile = file; }
    bool IsBound() const { return m_BoundFile != nullptr; }

    // `mode` is the requestor's: user buffers are probed as it asks.
    NTSTATUS RegisterInputBuffers(const CTLSTREAMING_BUFFERS& block, KPROCESSOR_MODE mode);
    NTSTATUS RegisterOutputBuffers(const CTLSTREAMING_BUFFERS& block, KPROCESSOR_MODE mode);
    NTSTATUS ReleaseInputBuffers();
    NTSTATUS ReleaseOutputBuffers();
    NTSTATUS SetEvents(ULONG64 half0, ULONG64 half1);
    NTSTATUS ReleaseEvents();

    NTSTATUS StartClientStream();
    NTSTATUS StopClientStream();
    NTSTATUS OutputReady(ULONG half);
    // The status word, cleared.
    ULONG TakeStatus();
    void AddStatus(ULONG bits);
    // The current position in frames; 0 (and stored so) while not running.
    ULONG64 GetPosition();

    // The wait queue: a GET that stays pending until released or torn down.
    NTSTATUS QueueWait(PIRP irp);
    void ReleaseWait();

    ULONG GetOwnBufferSize() const { return m_BufferSize; }
    ULONG EffectiveBufferSize() const;
    ULONG NearestBufferSize(ULONG frames);
    NTSTATUS SetBufferSize(ULONG frames);
    void OnSampleRateRequested(ULONG rate);
    // Whether a rate can be used now (KSPROPERTY_CTLSTREAMING_RATE_SUPPORTED).
    NTSTATUS IsRateUsableNow(ULONG rate);
    // The stream object exists and runs.
    bool IsRunning() const { return ReadAcquire(&m_StreamRunning) != 0; }

    // Before the instance goes: pending waits completed, everything released.
    void Teardown();

private:
    enum Registration : ULONG { InputBuffers = 1, OutputBuffers = 2, Events = 4 };
    static constexpr ULONG kHalves = 2;
    static constexpr ULONG kOutputBase = 0;  // mapped: output half h channel c at 20h + c
    static constexpr ULONG kInputBase = 40;  // mapped: input half h channel c at 40 + 20h + c

    NTSTATUS RegisterBuffers(const CTLSTREAMING_BUFFERS& block, KPROCESSOR_MODE mode, ULONG mdlBase, ULONG mappedBase);
    void ReleaseBuffers(ULONG mdlBase, ULONG mappedBase);
    void MarkRegistered(ULONG bits);
    void MarkUnregistered(ULONG bits);
    // Stops the stream object (whatever the device's state) under the
    // manager's running lock; the tick leaves it alone from then on.
    void StopRunning();
    void ConfigureStreamObject();
    bool ReadConsistentConfiguration(DeviceConfiguration* configuration, ULONG* rateIndex);
    void UpdateSubdivision();
    void UpdateSubBlockPointers();
    PVOID* OutputPointers();
    PVOID* InputPointers();
    bool CanStream();
    // Under the manager's running lock, where the tick switches halves.
    void MarkOutputReadyLocked(ULONG half);

    ControlHost* m_Host;
    volatile LONG m_CurrentHalf = 0;
    ULONG m_Registered = 0;
    ClientStreamBuffer* m_Stream = nullptr;
    volatile LONG m_StreamRunning = 0;
    PFILE_OBJECT m_BoundFile = nullptr;
    PMDL m_Mdls[4 * kClientChannels] = {};  // input c half h at 2c + h, output at 40 + 2c + h
    ULONG m_FramesPerHalf = 0;
    ULONG64 m_EventHandles[kHalves] = {};
    PRKEVENT volatile m_EventObjects[kHalves] = {};
    volatile LONG m_OutputReady[kHalves] = {};
    volatile LONG m_Status = 0;
    volatile LONGLONG m_Position = 0;  // added to by the tick, read by the host's requests
    volatile LONG m_RestartPending = 0;
    LIST_ENTRY m_WaitQueue;
    KSPIN_LOCK m_WaitLock;
    PVOID m_Mapped[4 * kClientChannels] = {};
    DeviceConfiguration m_Configuration{};
    ULONG m_BufferSize = 0;
    PVOID m_SubBlocks[2 * kClientChannels] = {};  // input channels, then output channels
    ULONG m_Factor = 1;
    ULONG m_SubBlockIndex = 0;
};
