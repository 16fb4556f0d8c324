#include "midi/MidiRouter.h"

#include "core/LockGuards.h"

MidiRouter::MidiRouter(UsbMidiInterface* midiInterface) : m_Interface(midiInterface) {
    KeInitializeSpinLock(&m_ConfigurationLock);
    m_Configuration.Generation = ~0u;
    m_Interface->SetRouter(this);
    MidiConfiguration copy;
    if (SUCCEEDED(m_Interface->CopyMidiConfiguration(&copy))) {
        QueuedSpinLockGuard guard(&m_ConfigurationLock);
        m_Configuration = copy;
    }
}

MidiRouter::~MidiRouter() {
    if (m_Interface != nullptr && m_Interface->GetRouter() == this) {
        m_Interface->SetRouter(nullptr);
    }
}

// Called by the interface under its configuration lock.
void MidiRouter::OnConfiguration(const MidiConfiguration& configuration) {
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    m_Configuration = configuration;
}

void MidiRouter::GetConfiguration(MidiConfiguration* configuration) {
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    *configuration = m_Configuration;
}
