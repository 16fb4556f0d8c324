// The run-time MIDI filter: one filter factory per device MIDI port, or per
// input and output port sharing a port identifier, whose descriptor (render,
// capture and bridge pins, synthesizer nodes, topology) is built for its
// type; the instances opened on it and the pins they list.
#pragma once

#include <ks.h>

#include "filters/MidiHost.h"

// Filter types.
constexpr ULONG kMidiFilterInput = 0;
constexpr ULONG kMidiFilterOutput = 1;
constexpr ULONG kMidiFilterBoth = 2;

// The MIDI filter descriptors' reference GUID, the same for every MIDI filter.
DEFINE_GUID(MidiFilterReferenceGuid, 0x7D3E9A41, 0x2C85, 0x4F0B, 0xB6, 0xD1, 0x5E, 0x8A, 0x0C, 0x3F, 0x2B, 0x97);

class MidiFilter {
public:
    MidiFilter(LONG inputIndex, LONG outputIndex);
    // Frees the descriptor blocks.
    virtual ~MidiFilter();
    MidiFilter(const MidiFilter&) = delete;
    MidiFilter& operator=(const MidiFilter&) = delete;

    // Null when both indexes are -1 or memory is short; otherwise the filter,
    // whatever its build reported (it lives in its factory's bag once the
    // factory exists).
    static MidiFilter* CreateMidiFilter(PKSDEVICE device, ULONG type, LONG inputIndex, LONG outputIndex);
    // The factory's MidiFilter when it is a MIDI factory, else null.
    static MidiFilter* FromFactory(PKSFILTERFACTORY factory);
    static MidiFilter* FromKsFilter(PKSFILTER filter);

    // 0, or E_FAIL when the descriptor or the factory's interfaces fail.
    HRESULT BuildMidiFilter(PKSDEVICE device, ULONG type);

    LONG InputIndex() const { return m_InputIndex; }
    LONG OutputIndex() const { return m_OutputIndex; }
    PKSFILTERFACTORY Factory() const { return m_Factory; }
    const KSFILTER_DESCRIPTOR* Descriptor() const { return m_Descriptor; }

    static NTSTATUS Create(PKSFILTER filter, PIRP irp);
    static NTSTATUS Close(PKSFILTER filter, PIRP irp);

private:
    NTSTATUS BuildMidiPins(ULONG type);

    PKSFILTERFACTORY m_Factory = nullptr;
    LONG m_InputIndex;
    LONG m_OutputIndex;
    KSFILTER_DESCRIPTOR* m_Descriptor = nullptr;
    KSPIN_DESCRIPTOR_EX* m_Pins = nullptr;
    ULONG m_PinCount = 0;
};

// The context of an open MIDI filter: its capture (in) and render (out) pins
// under the pin-list lock.
class MidiFilterInstance {
public:
    MidiFilterInstance();
    virtual ~MidiFilterInstance();
    MidiFilterInstance(const MidiFilterInstance&) = delete;
    MidiFilterInstance& operator=(const MidiFilterInstance&) = delete;

    static MidiFilterInstance* FromKsFilter(PKSFILTER filter) {
        return filter != nullptr ? static_cast<MidiFilterInstance*>(filter->Context) : nullptr;
    }

    // STATUS_INSUFFICIENT_RESOURCES when the node cannot be allocated.
    NTSTATUS AddPin(PKSPIN pin, bool capture);
    void RemovePin(PKSPIN pin);
    // When the capture pin is listed (`listed`), its BeginWork under the lock.
    MidiInPort* BeginCaptureWork(PKSPIN pin, bool* listed);
    LONG OpenPins() const { return ReadAcquire(&m_OpenPins); }

private:
    struct Node {
        Node* Next;
        PKSPIN Pin;
    };
    static void FreeList(Node* head);

    volatile LONG m_OpenPins = 0;
    Node* m_InPins = nullptr;
    Node* m_OutPins = nullptr;
    KSPIN_LOCK m_PinListLock;
};

// Builds the MIDI factories of the router's configuration: one per output
// port identifier of 0 or more (with the first input port of the same
// identifier), then one per such input identifier that no output has.
void BuildMidiFilterFactories(PKSDEVICE device);

NTSTATUS IntersectMidiFormat(PVOID context, PIRP irp, KSP_PIN* pin, PKSDATARANGE callerRange,
                             PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, PULONG dataSize);
