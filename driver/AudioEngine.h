// The audio engine, embedded in the USB engine: holds the applied
// configuration and the current rate, and later the device's output ring.
//
// Stand-in until the engine proper exists: applies configurations and
// selects rates without a ring.
#pragma once

#include <wdm.h>

#include "DeviceConfiguration.h"

class StreamManager;
class UsbEngine;

// ApplyEngineConfiguration's answer when the ring cannot be allocated.
constexpr HRESULT kRingAllocationFailed = -3;

class AudioEngine {
public:
    explicit AudioEngine(UsbEngine* engine);
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // 0, kRingAllocationFailed, or E_FAIL while the USB engine streams.
    HRESULT ApplyEngineConfiguration(const DeviceConfiguration& configuration);
    // The current rate; generation and rate index read with it, consistently.
    ULONG GetRateState(ULONG* generation, ULONG* rateIndex);
    // The current rate after the call; a stale generation is overwritten
    // with the current one and nothing changes.
    ULONG SelectRateIndex(ULONG* generation, ULONG rateIndex);
    void CopyConfiguration(DeviceConfiguration* configuration);

    // The USB engine's streaming hooks. The period and render calls run at
    // dispatch level from the transfer completions. Stand-ins until the
    // output ring exists: there is no ring, so transfers get no buffer.
    // At each stream start: transfer tracking, totals and copy queue reset,
    // started cleared; a restart of a started engine is marked pending.
    void ResetForStreaming(bool restart);
    // When streaming stops: the output ring cleared, the output position 0.
    void ResetOutput();
    void ClearStarted() { m_Started = 0; }
    LONG ProcessCapturePeriod(ULONG startFrame, PUCHAR* buffers, ULONG frames, ULONG flags, ULONG sentFrames,
                              ULONG usbLeadFrames);
    void GetRenderBuffer(ULONG transferId, ULONG frames, ULONG plane, PUCHAR* buffer, ULONG predecessorId,
                         ULONG predecessorFrames);
    // A completed OUT transfer hands its buffer back: its queued copy goes.
    void RetireRenderCopy(ULONG plane, PUCHAR buffer);
    bool IsRestartPending() const { return m_RestartPending != 0; }

    void SetStreamManager(StreamManager* manager) { m_StreamManager = manager; }
    StreamManager* GetStreamManager() const { return m_StreamManager; }
    void SetStartupDelay(ULONG milliseconds) { m_StartupDelay = milliseconds; }
    ULONG GetStartupDelay() const { return m_StartupDelay; }

private:
    KSPIN_LOCK m_ConfigurationLock;
    StreamManager* m_StreamManager = nullptr;
    DeviceConfiguration m_Configuration{};
    ULONG m_RateIndex = 0;
    ULONG m_Rate = 0;
    UsbEngine* m_Engine;
    ULONG m_StartupDelay = 0;
    UCHAR m_Started = 0;
    UCHAR m_RestartPending = 0;
};
