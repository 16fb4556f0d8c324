// The USB-MIDI interface embedded in the USB engine: holds the device's MIDI
// configuration and, later, one output queue per port.
//
// Stand-in until the MIDI side exists: keeps the configuration and the router.
#pragma once

#include <wdm.h>

#include "core/DeviceConfiguration.h"

class IUsbEngineModel;

// What the interface asks of the USB engine that embeds it.
class IUsbMidiEngine {
public:
    virtual bool IsMidiRunning() = 0;
    virtual void SetMidiPortConfiguration(const MidiConfiguration& configuration) = 0;

protected:
    ~IUsbMidiEngine() = default;
};

// What the interface calls on the router registered with it. Slots in order.
class IMidiRouter {
public:
    // Under the interface's configuration lock.
    virtual void OnConfiguration(const MidiConfiguration& configuration) = 0;  // 0

protected:
    ~IMidiRouter() = default;
};

class UsbMidiInterface {
public:
    UsbMidiInterface(IUsbMidiEngine* engine, IUsbEngineModel* model);
    ~UsbMidiInterface();
    UsbMidiInterface(const UsbMidiInterface&) = delete;
    UsbMidiInterface& operator=(const UsbMidiInterface&) = delete;

    HRESULT CopyMidiConfiguration(MidiConfiguration* configuration);
    // E_FAIL while the engine's MIDI side runs.
    HRESULT ApplyMidiConfiguration(const MidiConfiguration& configuration);
    // The device is gone (StopDeviceGone).
    void OnDeviceGone();

    void SetRouter(IMidiRouter* router) { m_Router = router; }
    IMidiRouter* GetRouter() const { return m_Router; }

private:
    KSPIN_LOCK m_ConfigurationLock;
    IMidiRouter* m_Router = nullptr;
    MidiConfiguration m_Configuration{};
    IUsbMidiEngine* m_Engine;
    IUsbEngineModel* m_Model;
};
