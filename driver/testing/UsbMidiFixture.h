// Test fixture for the MIDI side of a started device: the driver over a
// simulated Selkie, with helpers to open router ports, send MIDI due at a
// time from now, read what arrived, and look at the device's MIDI endpoints.
#pragma once

#include <vector>

#include "midi/MidiRouter.h"
#include "midi/UsbMidiCodec.h"
#include "model/DeviceModel.h"
#include "testing/DeviceFixture.h"
#include "testing/MidiFixture.h"
#include "usb/UsbEngine.h"

class UsbMidiFixture : public DeviceFixture {
protected:
    void SetUp() override {
        kernel::RecordLockOrder(true);  // the teardown fails on an inversion
        PlugAndStart();
        // No stream owner runs here; the audio engine must not tick.
        Engine()->GetAudioEngine()->SetStartupDelay(1000000);
    }
    void TearDown() override {
        if (m_KsDevice != nullptr) {
            for (MidiOutPort* port : m_OutPorts)
                Router()->DestroyOutPort(port);
            for (MidiInPort* port : m_InPorts)
                Router()->DestroyInPort(port);
        }
        m_OutPorts.clear();
        m_InPorts.clear();
    }

    UsbEngine* Engine() { return Device()->GetModel()->GetEngine(); }
    MidiRouter* Router() { return Device()->GetMidiRouter(); }
    MidiTransfers& Transfers() { return Engine()->GetTransport()->GetMidi(); }
    selkie::MidiEndpoints& Endpoints() { return m_Selkie.midi(); }

    MidiOutPort* OpenOut(ULONG index = 0) {
        MidiOutPort* port = Router()->CreateOutPort(&m_Out, index);
        m_OutPorts.push_back(port);
        return port;
    }
    // An active input port; the first active port starts the MIDI side.
    MidiInPort* OpenIn(ULONG index = 0) {
        MidiInPort* port = Router()->CreateInPort(&m_In, index);
        Router()->SetInPortActive(port, true);
        m_InPorts.push_back(port);
        return port;
    }
    // Sends bytes due `afterMs` from now.
    HRESULT Send(MidiOutPort* port, miditest::Bytes bytes, LONGLONG afterMs = 0) {
        return m_Buffers.Send(port, std::move(bytes), MidiTimeNow() + afterMs * kernel::kMillisecond);
    }
    miditest::Delivery Read(MidiInPort* port) { return miditest::ReadEvent(port); }
    // Runs at dispatch level, as the scheduler's tick and the completions do.
    template <class F>
    auto AtDispatch(F f) {
        struct Raised {
            Raised() { KeRaiseIrql(DISPATCH_LEVEL, &old); }
            ~Raised() { KeLowerIrql(old); }
            KIRQL old;
        } raised;
        return f();
    }
    // The event packets that reached the device.
    std::vector<miditest::Packet> Arrived() {
        std::vector<miditest::Packet> packets;
        for (const selkie::MidiOutRecord& r : Endpoints().out_log())
            packets.push_back(r.packet);
        return packets;
    }
    void Later(LONGLONG milliseconds) { kernel::Run(milliseconds * kernel::kMillisecond); }

    miditest::InOwner m_In;
    miditest::OutOwner m_Out;
    std::vector<MidiOutPort*> m_OutPorts;
    std::vector<MidiInPort*> m_InPorts;
    miditest::HeldBuffers m_Buffers;
};
