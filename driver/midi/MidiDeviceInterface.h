// The two sides of the boundary between the MIDI router and the device's
// USB-MIDI interface (which lives with the USB engine): what the interface
// and the USB transport's input path ask of the router, and what the router
// asks of the interface.
#pragma once

#include <wdm.h>

#include "core/DeviceConfiguration.h"
#include "midi/MidiOutQueue.h"

// The router as the USB side sees it. Slots in order.
class IMidiRouter {
public:
    // Under the interface's configuration lock.
    virtual void OnConfiguration(const MidiConfiguration& configuration) = 0;  // 0
    // One received event packet: byte 0 the code (the USB-MIDI code index,
    // or 0x88 plus the byte count of a raw-byte packet), bytes 1 to 3 the
    // MIDI bytes. 0, or -1 when no port is active or the generation is not
    // the router's. DISPATCH_LEVEL.
    virtual LONG DeliverInput(ULONG generation, LONGLONG time, ULONG cable, const UCHAR packet[4]) = 0;  // 1
    virtual bool IsAnyPortActive() = 0;                                                                  // 2
    virtual void ReleaseBuffer(MidiOutPort* source, const UCHAR* buffer) = 0;                            // 3
    virtual HRESULT AddBufferReferences(MidiOutPort* source, ULONG count, const UCHAR* buffer) = 0;      // 4
    virtual MidiSourceState* GetSourceState(MidiOutPort* source) = 0;                                    // 5

protected:
    ~IMidiRouter() = default;
};

// The device's USB-MIDI interface as the router sees it.
class IMidiDeviceInterface {
public:
    // The router registers itself at construction and clears itself before
    // it goes.
    virtual void SetRouter(IMidiRouter* router) = 0;
    virtual IMidiRouter* GetRouter() = 0;
    virtual HRESULT CopyMidiConfiguration(MidiConfiguration* configuration) = 0;
    // Queues a port's bytes on the output queue of the port index: the
    // answer of MidiOutQueue::QueueOutBytes, or E_PENDING when the generation
    // is not the interface's or the index lies beyond its output ports.
    virtual HRESULT WriteMidi(ULONG generation, ULONG index, LONGLONG time, const UCHAR* bytes, ULONG length,
                              MidiOutPort* source) = 0;
    // Makes sure that the engine's MIDI side runs.
    virtual void Wake() = 0;
    virtual ULONG GetOutputQueueCount() = 0;
    virtual MidiOutQueue* GetOutputQueue(ULONG index) = 0;

protected:
    ~IMidiDeviceInterface() = default;
};
