// The USB-MIDI interface embedded in the USB engine: the device's MIDI
// configuration, one output queue per output port of the product with the
// record pool they share, and the way from the router and the queues to the
// engine. It owns what its queues hold and frees it when it goes.
#pragma once

#include <wdm.h>

#include "core/DeviceConfiguration.h"
#include "midi/MidiDeviceInterface.h"
#include "midi/MidiOutQueue.h"

class IUsbEngineModel;

// What the interface asks of the USB engine that embeds it.
class IUsbMidiEngine {
public:
    virtual bool IsMidiRunning() = 0;
    virtual void SetMidiPortConfiguration(const MidiConfiguration& configuration) = 0;
    // Starts the MIDI side when it is stopped or stopping; the value is not used.
    virtual void EnsureMidiRunning(ULONG value) = 0;

protected:
    ~IUsbMidiEngine() = default;
};

class UsbMidiInterface final : public IMidiOutQueueOwner, public IMidiDeviceInterface {
public:
    // Passive level, from the engine's constructor: one queue per output
    // port that the model reports (none when memory is short).
    UsbMidiInterface(IUsbMidiEngine* engine, IUsbEngineModel* model);
    // Frees the queues with what they hold and the pool.
    ~UsbMidiInterface();
    UsbMidiInterface(const UsbMidiInterface&) = delete;
    UsbMidiInterface& operator=(const UsbMidiInterface&) = delete;

    // IMidiOutQueueOwner; the source is the writing MidiOutPort.
    void Wake() override;
    void ReleaseBuffer(MidiOutPort* source, const UCHAR* buffer) override;
    MidiSourceState* GetSourceState(MidiOutPort* source, const UCHAR* bytes, ULONG length) override;
    HRESULT AddBufferReferences(MidiOutPort* source, ULONG count, const UCHAR* buffer) override;

    // IMidiDeviceInterface
    void SetRouter(IMidiRouter* router) override { m_Router = router; }
    IMidiRouter* GetRouter() override { return m_Router; }
    HRESULT CopyMidiConfiguration(MidiConfiguration* configuration) override;
    HRESULT WriteMidi(ULONG generation, ULONG index, LONGLONG time, const UCHAR* bytes, ULONG length,
                      MidiOutPort* source) override;
    ULONG GetOutputQueueCount() override { return m_QueueCount; }
    MidiOutQueue* GetOutputQueue(ULONG index) override { return index < m_QueueCount ? m_Queues[index] : nullptr; }

    // E_FAIL while the engine's MIDI side runs; otherwise the record goes to
    // the router and the engine.
    HRESULT ApplyMidiConfiguration(const MidiConfiguration& configuration);
    // The device is gone: queued SysEx messages are dropped with their buffer
    // references; short messages stay.
    void OnDeviceGone();

private:
    KSPIN_LOCK m_ConfigurationLock;
    IMidiRouter* volatile m_Router = nullptr;
    MidiConfiguration m_Configuration{};
    MidiOutQueue** m_Queues = nullptr;  // pool tag kMidiQueueArrayPoolTag
    ULONG m_QueueCount = 0;
    IUsbMidiEngine* m_Engine;
    IUsbEngineModel* m_Model;
    MidiNodePool* m_Pool = nullptr;
};
