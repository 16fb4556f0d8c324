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

#include "core/DeviceConfiguration.h"
#include "audio/PacketMixer.h"

class StreamManager;
class UsbEngine;

// ApplyEngineConfiguration's answer when the ring cannot be allocated.
constexpr HRESULT kRingAllocationFailed = -3;

// What the audio engine asks of the USB engine that embeds it.
class IAudioEngineHost {
public:
    virtual bool IsStreaming() = 0;
    virtual void SetAudioConfiguration(const DeviceConfiguration& configuration) = 0;
    virtual NTSTATUS SetSampleRate(ULONG generation, ULONG rateIndex) = 0;
    virtual void RequestStreaming(ULONG value) = 0;
    virtual ULONG GetGuardFrames() = 0;
    virtual ULONG GetCaptureCallbackDelay() = 0;
};

class AudioEngine {
public:
    // The USB engine's own construction.
    explicit AudioEngine(UsbEngine* engine);
    // Any other host (a test's).
    explicit AudioEngine(IAudioEngineHost* host);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Passive level. 0, kRingAllocationFailed (the ring is then empty), or
    // E_FAIL while the USB engine streams.
    HRESULT ApplyEngineConfiguration(const DeviceConfiguration& configuration);
    // Mixes a render stream's frames into the ring at *position: 0 written
    // (position advanced); -1 too early (nothing changes); -2 too late
    // (nothing written, position advanced); E_PENDING for another
    // generation; 0 with nothing done when there is no ring. `channels` is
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
    // the next tick, 1 before the engine counts as started, -1 without a
    // stream manager or running stream.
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
    // started engine marks a restart pending (flag 0x100 at the next start).
    void ResetForStreaming(bool restart);
    // At each stop: the ring cleared to silence, the transfer position back
    // to 0. A failed start also clears the started flag.
    void ResetOutput();
    void ClearStarted();
    bool IsRestartPending() const { return m_RestartPending != 0; }

    void SetStreamManager(StreamManager* manager) { m_StreamManager = manager; }
    StreamManager* GetStreamManager() const { return m_StreamManager; }
    void SetStartupDelay(ULONG milliseconds) { m_StartupDelay = milliseconds; }
    ULONG GetStartupDelay() const { return m_StartupDelay; }
    void RequestStreaming(ULONG value) { m_Host->RequestStreaming(value); }
    ULONG GetFrameBytes() const { return m_FrameBytes; }
    bool IsStarted() const { return m_Started != 0; }

private:
    // Forwards to the USB engine's virtual operations.
    class UsbEngineHost : public IAudioEngineHost {
    public:
        explicit UsbEngineHost(UsbEngine* engine) : m_Engine(engine) {}
        bool IsStreaming() override;
        void SetAudioConfiguration(const DeviceConfiguration& configuration) override;
        NTSTATUS SetSampleRate(ULONG generation, ULONG rateIndex) override;
        void RequestStreaming(ULONG value) override;
        ULONG GetGuardFrames() override;
        ULONG GetCaptureCallbackDelay() override;

    private:
        UsbEngine* m_Engine;
    };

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

    void Initialize();
    LONG AdvanceLocked(LONG position, LONG frames) const;
    void RefreshRenderCopies(ULONG position, ULONG frames, ULONG frameBytes);
    void BuildSilencePattern();
    bool HasRing() const { return m_RingLength != 0; }

    KSPIN_LOCK m_ConfigurationLock;
    KSPIN_LOCK m_PeriodLock;
    StreamManager* m_StreamManager = nullptr;
    DeviceConfiguration m_Configuration{};
    ULONG m_RateIndex = 0;
    ULONG m_Rate = 0;
    PacketMixer m_Ring;
    UsbEngineHost m_UsbHost;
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
