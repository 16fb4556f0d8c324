#include "midi/MidiRouter.h"

#include "usb/UsbMidiInterface.h"

MidiRouter::MidiRouter(UsbMidiInterface* midiInterface) : m_Interface(midiInterface) {
    KeInitializeSpinLock(&m_ConfigurationLock);
    m_Configuration.Generation = ~0u;
    m_Interface->SetRouter(this);
    MidiConfiguration copy;
    if (SUCCEEDED(m_Interface->CopyMidiConfiguration(&copy))) {
        KLOCK_QUEUE_HANDLE handle;
        KeAcquireInStackQueuedSpinLock(&m_ConfigurationLock, &handle);
        m_Configuration = copy;
        KeReleaseInStackQueuedSpinLock(&handle);
    }
}

MidiRouter::~MidiRouter() {
    if (m_Interface != nullptr && m_Interface->GetRouter() == this) {
        m_Interface->SetRouter(nullptr);
    }
}

// Called by the interface under its configuration lock.
void MidiRouter::OnConfiguration(const MidiConfiguration& configuration) {
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&m_ConfigurationLock, &handle);
    m_Configuration = configuration;
    KeReleaseInStackQueuedSpinLock(&handle);
}

void MidiRouter::GetConfiguration(MidiConfiguration* configuration) {
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&m_ConfigurationLock, &handle);
    *configuration = m_Configuration;
    KeReleaseInStackQueuedSpinLock(&handle);
}
