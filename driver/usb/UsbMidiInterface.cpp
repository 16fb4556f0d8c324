#include "usb/UsbMidiInterface.h"

#include "core/LockGuards.h"

UsbMidiInterface::UsbMidiInterface(IUsbMidiEngine* engine, IUsbEngineModel* model) : m_Engine(engine), m_Model(model) {
    KeInitializeSpinLock(&m_ConfigurationLock);
    m_Configuration.Generation = ~0u;
}

UsbMidiInterface::~UsbMidiInterface() {
    m_Router = nullptr;
    m_Engine = nullptr;
    m_Model = nullptr;
}

HRESULT UsbMidiInterface::CopyMidiConfiguration(MidiConfiguration* configuration) {
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    *configuration = m_Configuration;
    return S_OK;
}

HRESULT UsbMidiInterface::ApplyMidiConfiguration(const MidiConfiguration& configuration) {
    if (m_Engine->IsMidiRunning()) {
        return E_FAIL;
    }
    QueuedSpinLockGuard guard(&m_ConfigurationLock);
    m_Configuration = configuration;
    if (m_Router != nullptr) {
        m_Router->OnConfiguration(m_Configuration);
    }
    m_Engine->SetMidiPortConfiguration(m_Configuration);
    return S_OK;
}

void UsbMidiInterface::OnDeviceGone() {}
