/*
 * Holds a copy of the audio engine's device configuration under its own spin lock and forwards
 * applied rates to the owner sink. Construction registers it with the engine, and destruction
 * unregisters it. SelectRate asks the engine for a new rate only while no stream runs. Tick always
 * answers -1.
 */
#include "StreamManager.h"

#include "AudioEngine.h"
#include "StreamingDevice.h"

StreamManager::StreamManager(AudioEngine* engine) : m_Engine(engine) {
    KeInitializeSpinLock(&m_ConfigurationLock);
    m_Engine->SetStreamManager(this);
    // The engine's configuration is copied under the engine's lock, and only then is this lock
    // taken, so the two locks are never held together.
    DeviceConfiguration current;
    m_Engine->CopyConfiguration(&current);
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&m_ConfigurationLock, &handle);
    m_Configuration = current;
    KeReleaseInStackQueuedSpinLock(&handle);
}

StreamManager::~StreamManager() {
    // The pointer is cleared only while it still points here, so a manager registered later keeps
    // its registration.
    if (m_Engine != nullptr && m_Engine->GetStreamManager() == this) {
        m_Engine->SetStreamManager(nullptr);
    }
}

void StreamManager::ApplyConfiguration(const DeviceConfiguration& configuration) {
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&m_ConfigurationLock, &handle);
    m_Configuration = configuration;
    KeReleaseInStackQueuedSpinLock(&handle);
}

LONG StreamManager::Tick(ULONG, PVOID*, ULONG, ULONG, ULONG) {
    return -1;
}

void StreamManager::NotifyRateChange(ULONG generation, ULONG rate) {
    if (m_OwnerSink != nullptr) {
        m_OwnerSink->OnRateApplied(generation, rate);
    }
}

void StreamManager::GetConfiguration(DeviceConfiguration* configuration) {
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&m_ConfigurationLock, &handle);
    *configuration = m_Configuration;
    KeReleaseInStackQueuedSpinLock(&handle);
}

ULONG StreamManager::SelectRate(ULONG rateIndex) {
    ULONG generation = 0;
    ULONG currentIndex = 0;
    if (IsAnyStreamRunning()) {
        return m_Engine->GetRateState(&generation, &currentIndex);
    }
    // The current generation is read first, so SelectRateIndex compares against it. If the index
    // is refused, the engine keeps its rate and returns it.
    m_Engine->GetRateState(&generation, &currentIndex);
    return m_Engine->SelectRateIndex(&generation, rateIndex);
}

bool StreamManager::IsAnyStreamRunning() {
    return m_RunningCount > 0;
}
