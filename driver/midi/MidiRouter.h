// The per-device MIDI router: lists of open ports, delivery of incoming
// packets, the count of active ports.
//
// Stand-in until the MIDI side exists: registers with the interface and
// keeps its copy of the MIDI configuration.
#pragma once

#include <wdm.h>

#include "core/DeviceConfiguration.h"

class UsbMidiInterface;

class MidiRouter {
public:
    // Registers itself as the interface's router.
    explicit MidiRouter(UsbMidiInterface* midiInterface);
    // Clears the interface's pointer to it first.
    virtual ~MidiRouter();
    MidiRouter(const MidiRouter&) = delete;
    MidiRouter& operator=(const MidiRouter&) = delete;

    virtual void OnConfiguration(const MidiConfiguration& configuration);  // 0

    void GetConfiguration(MidiConfiguration* configuration);

private:
    MidiConfiguration m_Configuration{};
    UsbMidiInterface* m_Interface;
    KSPIN_LOCK m_ConfigurationLock;
};
