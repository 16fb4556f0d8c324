// Stand-ins around the MIDI router for its tests: the USB engine and the
// product model as the USB-MIDI interface sees them, recording owners of
// input and output ports, and a router over a USB-MIDI interface without a
// device for the tests of the MIDI layer alone.
#pragma once

#include <wdm.h>

#include <gtest/gtest.h>
#include <kernel/KernelFixture.h>

#include <array>
#include <deque>
#include <vector>

#include "midi/MidiPorts.h"
#include "midi/MidiRouter.h"
#include "usb/UsbEngine.h"
#include "usb/UsbMidiInterface.h"

namespace miditest {

using Bytes = std::vector<UCHAR>;
using Packet = std::array<UCHAR, 4>;

// The USB engine and product model as the interface sees them.
class FakeEngine final : public IUsbMidiEngine, public IUsbEngineModel {
public:
    bool IsMidiRunning() override { return running; }
    void SetMidiPortConfiguration(const MidiConfiguration&) override {}
    void EnsureMidiRunning(ULONG) override { ++ensures; }
    bool IsExternalClock() override { return false; }
    ULONG GetCurrentRateIndex(ULONG* generation) override { return *generation = 0; }
    DeviceServices* GetDevice() override { return nullptr; }
    void GetMidiPortCounts(ULONG* inputs, ULONG* outputs) override { *inputs = *outputs = 2; }

    bool running = false;
    int ensures = 0;
};

struct Delivery {
    LONGLONG time;
    Bytes bytes;
    ULONG complete;
};

class InOwner final : public IMidiInPortOwner {
public:
    LONG TryDeliver(MidiInPort*, LONGLONG time, const UCHAR* bytes, ULONG count, ULONG complete) override {
        if (!takes)
            return 1;
        taken.push_back({time, Bytes(bytes, bytes + count), complete});
        return 0;
    }
    void OnDataAvailable(MidiInPort*) override { ++available; }
    void OnPortConfigurationChanged(MidiInPort*, ULONG generation) override { changes.push_back(generation); }

    bool takes = false;
    std::vector<Delivery> taken;
    int available = 0;
    std::vector<ULONG> changes;
};

class OutOwner final : public IMidiOutPortOwner {
public:
    void OnBufferReleased(MidiOutPort*, const UCHAR* buffer) override { released.push_back(buffer); }
    void OnPortConfigurationChanged(MidiOutPort*, ULONG generation) override { changes.push_back(generation); }
    int ReleasesOf(const UCHAR* buffer) const {
        int n = 0;
        for (const UCHAR* b : released)
            n += b == buffer;
        return n;
    }
    std::vector<const UCHAR*> released;
    std::vector<ULONG> changes;
};

// Two ports each way, all served by MIDI filters.
inline MidiConfiguration Configuration(ULONG generation, ULONG ports) {
    static const LONG ids[] = {0, 0};
    MidiConfiguration c{};
    c.Generation = generation;
    c.InputPortCount = ports;
    c.InputPortIds = ids;
    c.OutputPortCount = ports;
    c.OutputPortIds = ids;
    return c;
}

// The oldest event the port holds: its time, bytes and whether it was a
// short message (complete starts at 9, so that a read that leaves it shows).
inline Delivery ReadEvent(MidiInPort* port, ULONG maximum = 64) {
    Delivery d{0, Bytes(maximum), 9};
    const LONG n = port->ReadEvent(&d.time, d.bytes.data(), maximum, &d.complete);
    d.bytes.resize(n > 0 ? size_t(n) : 0);
    return d;
}

// Written bytes kept alive: queued SysEx refers to them until released.
class HeldBuffers {
public:
    HRESULT Send(MidiOutPort* port, Bytes bytes, LONGLONG time) {
        m_Buffers.push_back(std::move(bytes));
        const Bytes& held = m_Buffers.back();
        return port->Send(time, held.data(), ULONG(held.size()));
    }
    const UCHAR* Last() const { return m_Buffers.back().data(); }
    std::deque<Bytes>& All() { return m_Buffers; }

private:
    std::deque<Bytes> m_Buffers;
};

// A router over a USB-MIDI interface with two ports each way, generation 0,
// whose engine only counts wakes. Spin-lock order is recorded, so that an
// inversion fails the test.
class RouterFixture : public kernel::KernelFixture {
protected:
    RouterFixture() {
        kernel::RecordLockOrder(true);
        m_Interface.ApplyMidiConfiguration(Configuration(0, 2));
        m_Router = new MidiRouter(&m_Interface);
    }
    ~RouterFixture() override { delete m_Router; }

    // An active input port.
    MidiInPort* OpenIn(ULONG index = 0) {
        MidiInPort* port = m_Router->CreateInPort(&m_In, index);
        m_Router->SetInPortActive(port, true);
        return port;
    }
    HRESULT Send(MidiOutPort* port, Bytes bytes, LONGLONG time = 0) {
        return m_Buffers.Send(port, std::move(bytes), time);
    }
    // Every packet of the queue due by `now`, as the scheduler takes them.
    std::vector<Packet> Drain(ULONG queue = 0, LONGLONG now = 0) {
        std::vector<Packet> packets;
        for (int guard = 0; guard < 100000; ++guard) {
            Packet p;
            LONGLONG delay = 0;
            EXPECT_EQ(m_Interface.GetOutputQueue(queue)->NextOutPacket(now, p.data(), &delay), S_OK);
            if (p[0] == 0xFF)
                break;
            packets.push_back(p);
        }
        return packets;
    }

    FakeEngine m_Engine;
    UsbMidiInterface m_Interface{&m_Engine, &m_Engine};
    MidiRouter* m_Router;
    InOwner m_In;
    OutOwner m_Out;
    HeldBuffers m_Buffers;
};

}  // namespace miditest
