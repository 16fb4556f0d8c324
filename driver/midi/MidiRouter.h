// The per-device MIDI router: lists of open ports, delivery of incoming
// packets, the count of active ports.
//
// Stand-in until the MIDI side exists: registers with the interface and
// keeps its copy of the MIDI configuration.
#pragma once

#include <wdm.h>

#include "core/DeviceConfiguration.h"
#include "usb/UsbMidiInterface.h"

class MidiRouter : public IMidiRouter {
public:
    // Registers itself as the interface's router.
    explicit MidiRouter(UsbMidiInterface* midiInterface);
    // Clears the interface's pointer to it first.
    virtual ~MidiRouter();
    MidiRouter(const MidiRouter&) = delete;
    MidiRouter& operator=(const MidiRouter&) = delete;

    void OnConfiguration(const MidiConfiguration& configuration) override;  // 0

    void GetConfiguration(MidiConfiguration* configuration);

private:
    MidiConfiguration m_Configuration{};
    UsbMidiInterface* m_Interface;
    KSPIN_LOCK m_ConfigurationLock;
};
