// Stand-ins around the MIDI router for its tests: the USB engine and the
// product model as the USB-MIDI interface sees them, and recording owners of
// input and output ports.
#pragma once

#include <wdm.h>

#include <array>
#include <vector>

#include "midi/MidiPorts.h"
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

}  // namespace miditest
