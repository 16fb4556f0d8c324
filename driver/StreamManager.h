// The per-device hub between the audio engine and the owners of audio
// streams. Reports the first start and last stop of streaming and applied
// rates to the device through IRateChangeSink.
//
// Stand-in until the stream manager proper exists: keeps the configuration
// and answers rate selection; no stream ever runs.
#pragma once

#include <wdm.h>

#include "DeviceConfiguration.h"

class AudioEngine;
class IRateChangeSink;

class StreamManager {
public:
    // Registers itself as the engine's stream manager.
    explicit StreamManager(AudioEngine* engine);
    // Clears the engine's pointer to it first.
    virtual ~StreamManager();
    StreamManager(const StreamManager&) = delete;
    StreamManager& operator=(const StreamManager&) = delete;

    virtual void ApplyConfiguration(const DeviceConfiguration& configuration);              // 0
    virtual LONG Tick(ULONG generation, PVOID* captureBuffers, ULONG frames, ULONG outputPosition,
                      ULONG flags);                                                         // 1
    virtual void NotifyRateChange(ULONG generation, ULONG rate);                            // 2

    void SetOwnerSink(IRateChangeSink* sink) { m_OwnerSink = sink; }
    void GetConfiguration(DeviceConfiguration* configuration);
    // The engine's current rate after the call; unchanged while a stream runs.
    ULONG SelectRate(ULONG rateIndex);
    bool IsAnyStreamRunning();

private:
    IRateChangeSink* m_OwnerSink = nullptr;
    DeviceConfiguration m_Configuration{};
    AudioEngine* m_Engine;
    LONG m_RunningCount = 0;
    KSPIN_LOCK m_ConfigurationLock;
};
