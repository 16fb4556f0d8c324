// The USB-MIDI interface embedded in the USB engine: holds the device's MIDI
// configuration and, later, one output queue per port.
//
// Stand-in until the MIDI side exists: keeps the configuration and the router.
#pragma once

#include <wdm.h>

#include "core/DeviceConfiguration.h"

class DeviceModel;
class MidiRouter;
class UsbEngine;

class UsbMidiInterface {
public:
    UsbMidiInterface(UsbEngine* engine, DeviceModel* model);
    ~UsbMidiInterface();
    UsbMidiInterface(const UsbMidiInterface&) = delete;
    UsbMidiInterface& operator=(const UsbMidiInterface&) = delete;

    HRESULT CopyMidiConfiguration(MidiConfiguration* configuration);
    // E_FAIL while the engine's MIDI side runs.
    HRESULT ApplyMidiConfiguration(const MidiConfiguration& configuration);
    // The device is gone (stop reason 6).
    void OnDeviceGone();

    void SetRouter(MidiRouter* router) { m_Router = router; }
    MidiRouter* GetRouter() const { return m_Router; }

private:
    KSPIN_LOCK m_ConfigurationLock;
    MidiRouter* m_Router = nullptr;
    MidiConfiguration m_Configuration{};
    UsbEngine* m_Engine;
    DeviceModel* m_Model;
};
