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
};
