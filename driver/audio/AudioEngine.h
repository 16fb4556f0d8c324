// The audio engine, embedded in the USB engine: owns the device's output
// ring, into which every render stream mixes its samples at its own position
// and from which the isochronous OUT transfers take their data (mostly
// without copying); applies a device configuration, sizing the ring from it;
// selects the sample rate through the USB engine; and after every completed
// capture period retires the output already sent, works out where the render
// data of the next period belongs and runs the stream manager's tick.
//
// Locks: the period lock serialises whole capture periods and comes first in
// the driver's audio lock order; the configuration lock guards the
// configuration, the rate, the ring's indices, the transfer tracking and the
// copy queue, and comes last. The stream manager's Tick runs under the period
// lock only; ApplyConfiguration under the period lock (the configuration lock
// released first, so that no path takes the manager's list lock after the
// configuration lock); NotifyRateChange with no engine lock held.
#pragma once

#include <wdm.h>

#include "audio/PacketMixer.h"
#include "core/DeviceConfiguration.h"

// ApplyEngineConfiguration's answer when the ring cannot be allocated.
constexpr HRESULT kRingAllocationFailed = -3;
// WriteRender's answers for data that comes too early or too late.
constexpr HRESULT kRenderTooEarly = -1;
constexpr HRESULT kRenderTooLate = -2;
// A period's answer when no stream runs: the USB engine stops streaming.
constexpr LONG kNoStreamRunning = -1;

// RequestStreaming values. A stream that starts while others run asks again:
// the USB engine may have been asked to stop by a stream that stopped
// meanwhile. Start and Again start the streaming only when it does not run.
constexpr ULONG kStreamingRequestStop = 0;
constexpr ULONG kStreamingRequestStart = 1;
constexpr ULONG kStreamingRequestAgain = 2;

// What the audio engine asks of the USB engine that embeds it (or of a
// test's stand-in).
class IAudioEngineHost {
public:
    virtual bool IsStreaming() = 0;
    virtual void SetAudioConfiguration(const DeviceConfiguration& configuration) = 0;
    virtual NTSTATUS SetSampleRate(ULONG generation, ULONG rateIndex) = 0;
    virtual void RequestStreaming(ULONG value) = 0;
    virtual ULONG GetGuardFrames() = 0;
    virtual ULONG GetCaptureCallbackDelay() = 0;

protected:
    ~IAudioEngineHost() = default;
};

// What the audio engine calls on the stream manager registered with it.
// Slots in order.
class IAudioEngineClient {
public:
    // While a configuration is applied (the USB engine is not streaming then),
    // under the engine's period lock.
    virtual void ApplyConfiguration(const DeviceConfiguration& configuration) = 0;  // 0
    // Once per completed capture period, under the engine's period lock.
    // Returns the frames after which the engine should tick again, or
    // kNoStreamRunning.
    virtual LONG Tick(ULONG generation, PVOID* captureBuffers, ULONG frames, ULONG outputPosition,
                      ULONG flags) = 0;  // 1
    // With no engine lock held, when the engine's current rate changed.
    virtual void NotifyRateChange(ULONG generation, ULONG rate) = 0;  // 2

protected:
    ~IAudioEngineClient() = default;
};

class AudioEngine {
public:
    // The USB engine's construction (or a test's, with a stand-in host).
    explicit AudioEngine(IAudioEngineHost* host);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Passive level. 0, kRingAllocationFailed (the ring is then empty), or
    // E_FAIL while the USB engine streams.
    HRESULT ApplyEngineConfiguration(const DeviceConfiguration& configuration);
    // Mixes a render stream's frames into the ring at *position: S_OK written
    // (position advanced); kRenderTooEarly (nothing changes); kRenderTooLate
    // (nothing written, position advanced); E_PENDING for another
    // generation; S_OK with nothing done when there is no ring. `channels` is
    // the channel count of one interleaved buffer, or 0 for one buffer per
    // output channel.
    HRESULT WriteRender(ULONG generation, LONG* position, PVOID* buffers, ULONG frames, ULONG sampleBytes,
                        ULONG channels, ULONG firstChannel);
    // The current rate after the call; a stale generation or index changes
    // nothing and the caller's generation is overwritten with the current one.
    ULONG SelectRateIndex(ULONG* generation, ULONG rateIndex);
    // The current rate; generation and rate index read with it, consistently.
    ULONG GetRateState(ULONG* generation, ULONG* rateIndex);
    void CopyConfiguration(DeviceConfiguration* configuration);
    // position + frames × frame bytes, modulo the ring length when a ring exists.
    LONG AdvancePosition(LONG position, LONG frames);

    // DISPATCH_LEVEL, from the USB engine's OnCapturePeriod for each
    // completed capture period. Returns the tick's result: the frames until
    // the next tick, 1 before the engine counts as started, kNoStreamRunning
    // without a stream manager or running stream.
    // `captureBuffers`: one pointer per capture buffer of the configuration
    // (input channels over channels per buffer); null without IN stream.
    LONG ProcessCapturePeriod(ULONG startFrame, PUCHAR* captureBuffers, ULONG frames, ULONG flags, ULONG sentFrames,
                              ULONG usbLeadFrames);
    // DISPATCH_LEVEL, from the isochronous OUT path for each transfer:
    // points *buffer into the ring, or, when the caller passed a buffer of its
    // own and the data would cross a page of the ring, copies the data into it
    // and queues the copy for refreshing. Null when there is no ring or the
    // transfer cannot be placed.
    void GetRenderBuffer(ULONG transferId, ULONG frames, ULONG plane, PUCHAR* buffer, ULONG predecessorId,
                         ULONG predecessorFrames);
    // DISPATCH_LEVEL, when the transfer whose buffer was `destination` is done.
    void RetireRenderCopy(ULONG plane, PUCHAR destination);

    // The USB engine's streaming transitions. At each start: transfer
    // tracking, totals and copy queue reset, not started; a restart of a
    // started engine marks a restart pending (kStreamStatusRestart in the
    // flags of the next start).
    void ResetForStreaming(bool restart);
    // At each stop: the ring cleared to silence, the transfer position back
    // to 0. A failed start also clears the started flag.
    void ResetOutput();
    void ClearStarted();
    bool IsRestartPending() const { return m_RestartPending != 0; }

    void SetStreamManager(IAudioEngineClient* manager) { m_StreamManager = manager; }
    IAudioEngineClient* GetStreamManager() const { return m_StreamManager; }
    void SetStartupDelay(ULONG milliseconds) { m_StartupDelay = milliseconds; }
    ULONG GetStartupDelay() const { return m_StartupDelay; }
    void RequestStreaming(ULONG value) { m_Host->RequestStreaming(value); }
    ULONG GetFrameBytes() const { return m_FrameBytes; }
    bool IsStarted() const { return m_Started != 0; }

private:
    struct RenderCopy {
        ULONG Plane;
        PUCHAR Source;
        ULONG FirstLength;
        PUCHAR PlaneBase;
        ULONG SecondLength;
        PUCHAR Destination;
    };
    static constexpr ULONG kCopyQueueSize = 64;
    static constexpr ULONG kPageBytes = 4096;
    static constexpr ULONG kMaxPatternWords = 64;
    static constexpr ULONG kMaxCaptureBuffers = 32;

    LONG AdvanceLocked(LONG position, LONG frames) const;
    // The current rate's frames per packet, which is also the output lead.
    ULONG PacketFramesLocked() const;
    void RefreshRenderCopies(ULONG position, ULONG frames, ULONG frameBytes);
    void BuildSilencePattern();
    bool HasRing() const { return m_RingLength != 0; }

    KSPIN_LOCK m_ConfigurationLock;
    KSPIN_LOCK m_PeriodLock;
    IAudioEngineClient* m_StreamManager = nullptr;
    DeviceConfiguration m_Configuration{};
    ULONG m_RateIndex = 0;
    ULONG m_Rate = 0;
    PacketMixer m_Ring;
    IAudioEngineHost* m_Host;
    ULONG m_OutputPosition = 0;
    ULONG m_LastTransferId = 0xFFFFFFFF;
    ULONG m_LastTransferFrames = 0;
    ULONG m_LastTransferStart = 0;
    ULONG m_PredecessorId = 0xFFFFFFFF;
    ULONG m_PredecessorFrames = 0;
    ULONG m_PredecessorStart = 0;  // where the remembered predecessor is served
    ULONG m_CapturedTotal = 0;
    ULONG m_SentTotal = 0;
    UCHAR m_Started = 0;
    ULONG m_StartupDelay = 0;
    RenderCopy m_CopyQueue[kCopyQueueSize]{};
    ULONG m_CopyHead = 0;
    ULONG m_CopyTail = 0;
    UCHAR m_RestartPending = 0;
    // Derived from the configuration when it is applied.
    ULONG m_FrameBytes = 0;
    ULONG m_RingLength = 0;  // bytes; 0 without a ring
    ULONG m_RingFrameChannels = 0;
    ULONG m_SilencePattern[kMaxPatternWords]{};
};
