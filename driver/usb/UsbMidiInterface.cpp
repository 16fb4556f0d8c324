#include "usb/UsbMidiInterface.h"

#include "midi/MidiRouter.h"
#include "usb/UsbEngine.h"

UsbMidiInterface::UsbMidiInterface(UsbEngine* engine, DeviceModel* model) : m_Engine(engine), m_Model(model) {
    KeInitializeSpinLock(&m_ConfigurationLock);
    m_Configuration.Generation = ~0u;
}

UsbMidiInterface::~UsbMidiInterface() {
    m_Router = nullptr;
    m_Engine = nullptr;
    m_Model = nullptr;
}

HRESULT UsbMidiInterface::CopyMidiConfiguration(MidiConfiguration* configuration) {
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&m_ConfigurationLock, &handle);
    *configuration = m_Configuration;
    KeReleaseInStackQueuedSpinLock(&handle);
    return S_OK;
}

HRESULT UsbMidiInterface::ApplyMidiConfiguration(const MidiConfiguration& configuration) {
    if (m_Engine->IsMidiRunning()) {
        return E_FAIL;
    }
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&m_ConfigurationLock, &handle);
    m_Configuration = configuration;
    if (m_Router != nullptr) {
        m_Router->OnConfiguration(m_Configuration);
    }
    m_Engine->SetMidiPortConfiguration(m_Configuration);
    KeReleaseInStackQueuedSpinLock(&handle);
    return S_OK;
}

void UsbMidiInterface::OnDeviceGone() {}
