// A stand-in for the owner of MIDI output queues (the USB-MIDI interface and
// the router behind it): parse states per source, a record of every buffer
// release and wake, and reference records that can be made to fail.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <map>
#include <vector>

#include "midi/MidiOutQueue.h"

namespace miditest {

// Sources are only compared, never followed.
inline MidiOutPort* const kPortA = reinterpret_cast<MidiOutPort*>(uintptr_t(0xA000));
inline MidiOutPort* const kPortB = reinterpret_cast<MidiOutPort*>(uintptr_t(0xB000));
inline MidiOutPort* const kUnknownPort = reinterpret_cast<MidiOutPort*>(uintptr_t(0xDEAD));

class MidiQueueOwner final : public IMidiOutQueueOwner {
public:
    void Wake() override { ++wakes; }
    void ReleaseBuffer(MidiOutPort*, const UCHAR* buffer) override { releases.push_back(buffer); }
    MidiSourceState* GetSourceState(MidiOutPort* source, const UCHAR*, ULONG) override {
        return source == kUnknownPort ? nullptr : &states[source];
    }
    // As the router does: one reference needs no record.
    HRESULT AddBufferReferences(MidiOutPort*, ULONG count, const UCHAR*) override {
        return count > 1 && failReferences ? E_OUTOFMEMORY : S_OK;
    }

    int ReleasesOf(const UCHAR* buffer) const {
        int n = 0;
        for (const UCHAR* released : releases)
            n += released == buffer;
        return n;
    }

    int wakes = 0;
    bool failReferences = false;
    std::vector<const UCHAR*> releases;
    std::map<MidiOutPort*, MidiSourceState> states;
};

}  // namespace miditest
