/*
 * Keeps the applied device configuration, the selected rate index and the current rate under one
 * queued spin lock, so GetRateState and SelectRateIndex see generation, index and rate together.
 * Configuration and rate changes update this state inside the lock and hand the configuration to
 * the stream manager there, then call the USB engine and the stream manager's rate notification
 * after release. The streaming hooks only track started and restart-pending flags. A capture
 * period fails without a stream manager, and render transfers get no buffer.
 */
#include "AudioEngine.h"

#include "StreamManager.h"
#include "UsbEngine.h"

namespace {

// Holds the queue handle that an in-stack queued spin lock needs for as long as the lock is held,
// releasing on scope exit. Copying is deleted so the handle stays at one address.
class ConfigurationLockGuard {
public:
    explicit ConfigurationLockGuard(PKSPIN_LOCK lock) { KeAcquireInStackQueuedSpinLock(lock, &m_Handle); }
    ~ConfigurationLockGuard() { KeReleaseInStackQueuedSpinLock(&m_Handle); }
    ConfigurationLockGuard(const ConfigurationLockGuard&) = delete;
    ConfigurationLockGuard& operator=(const ConfigurationLockGuard&) = delete;

private:
    KLOCK_QUEUE_HANDLE m_Handle;
};

}  // namespace

AudioEngine::AudioEngine(UsbEngine* engine) : m_Engine(engine) {
    KeInitializeSpinLock(&m_ConfigurationLock);
    // m_Configuration starts zeroed with RateCount 0, so SelectRateIndex refuses every index until
    // a configuration is applied, whatever generation the caller passes.
    m_Configuration.Generation = ~0u;
}

HRESULT AudioEngine::ApplyEngineConfiguration(const DeviceConfiguration& configuration) {
    // While streaming, the configuration is refused before any state changes.
    if (m_Engine->IsStreaming()) {
        return E_FAIL;
    }
    bool rateChanged = false;
    ULONG rate = 0;
    {
        ConfigurationLockGuard guard(&m_ConfigurationLock);
        m_Configuration = configuration;
        // Keeps the old index when it still fits, otherwise clamps it: index 5 under a new
        // RateCount of 3 becomes 2. With no rates the index stays and the rate becomes 0.
        if (m_Configuration.RateCount != 0 && m_RateIndex >= m_Configuration.RateCount) {
            m_RateIndex = m_Configuration.RateCount - 1;
        }
        rate = m_Configuration.RateCount != 0 ? m_Configuration.Rates[m_RateIndex] : 0;
        rateChanged = rate != m_Rate;
        m_Rate = rate;
        if (m_StreamManager != nullptr) {
            m_StreamManager->ApplyConfiguration(m_Configuration);
        }
    }
    // The caller's configuration goes to the USB engine after the lock is released, and the rate
    // change is announced after that with the new generation.
    m_Engine->SetAudioConfiguration(configuration);
    if (rateChanged && m_StreamManager != nullptr) {
        m_StreamManager->NotifyRateChange(configuration.Generation, rate);
    }
    return S_OK;
}

ULONG AudioEngine::GetRateState(ULONG* generation, ULONG* rateIndex) {
    ConfigurationLockGuard guard(&m_ConfigurationLock);
    *generation = m_Configuration.Generation;
    *rateIndex = m_RateIndex;
    return m_Rate;
}

ULONG AudioEngine::SelectRateIndex(ULONG* generation, ULONG rateIndex) {
    bool selected = false;
    ULONG rate = 0;
    {
        ConfigurationLockGuard guard(&m_ConfigurationLock);
        // All three conditions must hold, and SetSampleRate runs under the spin lock, so at raised
        // IRQL. On refusal the caller's generation is replaced with the current one so it can read
        // the state again and retry.
        if (*generation == m_Configuration.Generation && rateIndex < m_Configuration.RateCount &&
            NT_SUCCESS(m_Engine->SetSampleRate(*generation, rateIndex))) {
            m_RateIndex = rateIndex;
            m_Rate = m_Configuration.Rates[rateIndex];
            selected = true;
        } else {
            *generation = m_Configuration.Generation;
        }
        rate = m_Rate;
    }
    if (selected && m_StreamManager != nullptr) {
        m_StreamManager->NotifyRateChange(*generation, rate);
    }
    return rate;
}

void AudioEngine::CopyConfiguration(DeviceConfiguration* configuration) {
    ConfigurationLockGuard guard(&m_ConfigurationLock);
    *configuration = m_Configuration;
}

void AudioEngine::ResetForStreaming(bool restart) {
    // A restart is marked pending only if a capture period had already started the engine.
    if (restart && m_Started) {
        m_RestartPending = 1;
    }
    m_Started = 0;
}

void AudioEngine::ResetOutput() {}

// Fails with -1 until a stream manager is set, otherwise marks the engine started.
LONG AudioEngine::ProcessCapturePeriod(ULONG, PUCHAR*, ULONG, ULONG, ULONG, ULONG) {
    if (m_StreamManager == nullptr) {
        return -1;
    }
    m_Started = 1;
    return 1;
}

void AudioEngine::GetRenderBuffer(ULONG, ULONG, ULONG, PUCHAR* buffer, ULONG, ULONG) {
    *buffer = nullptr;
}

void AudioEngine::RetireRenderCopy(ULONG, PUCHAR) {}
