// MIDI property requests as any process may send them: the set's items with
// mutated ids, flags, lengths, slots, buffers, lengths and event handles,
// from several handles in both bitnesses, while MIDI flows both ways and
// reads stay pending, complete or are cancelled. Nothing may crash, hang,
// leak or upset the sanitizers. A deterministic seed; the number of requests
// comes from SELKIE_MIDI_FUZZ_REQUESTS (20000 by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "testing/MidiClientFixture.h"

namespace {

long Requests() {
    const char* text = std::getenv("SELKIE_MIDI_FUZZ_REQUESTS");
    const long requests = text != nullptr ? std::atol(text) : 0;
    return requests > 0 ? requests : 20000;
}

class MidiPropertySetFuzzTest : public MidiClientFixture {
protected:
    MidiPropertySetFuzzTest() : m_Random(20261214) { kernel::RecordLockOrder(true); }

    ULONG Pick(ULONG count) { return static_cast<ULONG>(m_Random() % count); }
    bool OneIn(ULONG n) { return Pick(n) == 0; }

    ULONG Slot() { return OneIn(8) ? static_cast<ULONG>(m_Random()) : Pick(3); }
    ULONG Length() {
        static const ULONG kLengths[] = {0, 1, 2, 3, 6, 64, 300, 4096, 5000, 0xFFFFFFFF};
        return kLengths[Pick(10)];
    }
    // A buffer a client may name: its own bytes (MIDI of some kind), nothing,
    // or memory that is not its own.
    ULONG64 Buffer(ULONG length) {
        switch (Pick(8)) {
            case 0:
                return 0;
            case 1:
                return 0x10 + Pick(0x10000);
            case 2:
                return (ULONG64(m_Random()) << 32) | m_Random();
            default: {
                const ULONG bytes = length > 8192 ? 8192 : (length == 0 ? 1 : length);
                UCHAR* block = UserBlock(bytes);
                static const UCHAR kMidi[] = {0x90, 0x3C, 0x64, 0xF0, 0x01, 0x02, 0xF7, 0xB0, 0x07};
                for (ULONG i = 0; i < bytes; ++i) {
                    block[i] = OneIn(3) ? UCHAR(m_Random()) : kMidi[Pick(sizeof(kMidi))];
                }
                return reinterpret_cast<ULONG_PTR>(block);
            }
        }
    }

    void SendOne(ks::UserHandle handle) {
        const ULONG bits = OneIn(3) ? 32 : 64;
        ULONG id = Pick(14);
        ULONG flags = (id <= 1 || (id >= 9 && id <= 12)) ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
        if (OneIn(10)) {
            flags = OneIn(2) ? (flags ^ 3) : static_cast<ULONG>(m_Random());
        }
        if (OneIn(12)) {
            id = OneIn(2) ? Pick(20) : static_cast<ULONG>(m_Random());
        }
        UCHAR request[48] = {};
        ULONG requestLength = id == KSPROPERTY_CTLMIDI_READ ? 48 : 24;
        KSPROPERTY property{KSPROPSETID_CtlMidi, id, flags};
        std::memcpy(request, &property, sizeof(property));
        ULONG dataLength = id == KSPROPERTY_CTLMIDI_WRITE   ? 24
                           : id == KSPROPERTY_CTLMIDI_READ  ? 16
                           : id == KSPROPERTY_CTLMIDI_EVENT ? 8
                                                            : 4;
        UCHAR* data = UserBlock(32);
        if (id == KSPROPERTY_CTLMIDI_READ) {
            KSP_CTLMIDI_READ read{};
            read.Property = {CtlSetId(property.Set), property.Id, property.Flags};
            read.Slot = Slot();
            read.Length = Length();
            read.Buffer = Buffer(read.Length);
            std::memcpy(request, &read, sizeof(read));
        } else if (id == KSPROPERTY_CTLMIDI_WRITE) {
            CTLMIDI_WRITE write{};
            write.Slot = Slot();
            write.Length = Length();
            write.Buffer = Buffer(write.Length);
            std::memcpy(data, &write, sizeof(write));
        } else if (id == KSPROPERTY_CTLMIDI_EVENT) {
            const ULONG64 handle = OneIn(3) ? m_Random() : reinterpret_cast<ULONG_PTR>(m_Events[Pick(2)]);
            std::memcpy(data, &handle, sizeof(handle));
        } else {
            const ULONG value = Slot();
            std::memcpy(data, &value, sizeof(value));
        }
        if (OneIn(10)) {
            requestLength = Pick(49);
        }
        if (OneIn(10)) {
            dataLength = Pick(33);
        }
        if (requestLength < sizeof(KSPROPERTY)) {
            requestLength = sizeof(KSPROPERTY);  // the class driver refuses less before any handler
        }
        Request(handle, request, requestLength, data, dataLength, bits);
    }

    std::mt19937 m_Random;
    HANDLE m_Events[2] = {kernel::CreateEventHandle(NotificationEvent), kernel::CreateEventHandle(NotificationEvent)};
};

TEST_F(MidiPropertySetFuzzTest, MutatedRequestsFromSeveralHandlesWhileMidiFlows) {
    std::vector<ks::UserHandle> handles = {OpenClient(), OpenClient(), OpenClient()};
    const long requests = Requests();
    for (long n = 0; n < requests; ++n) {
        ks::UserHandle& handle = handles[Pick(3)];
        if (OneIn(500)) {
            // A process goes away with its reads pending; another comes.
            CloseClient(handle);
            handle = OpenClient();
        }
        SendOne(handle);
        if (OneIn(20)) {
            m_Selkie.midi().InjectEvent(UCHAR(Pick(3)), 0x09, 0x90, UCHAR(Pick(128)), 0x40);
        }
        if (OneIn(40)) {
            m_Selkie.midi().InjectEvent(UCHAR(Pick(3)), 0x04, 0xF0, 0x01, 0x02);
            m_Selkie.midi().InjectEvent(UCHAR(Pick(3)), 0x06, 0x03, 0xF7);
        }
        if (OneIn(10)) {
            RunFor(1 + Pick(3));
            kernel::RunUntilIdle();
        }
    }
    for (ks::UserHandle handle : handles) {
        CloseClient(handle);
    }
    kernel::RunUntilIdle();
    EXPECT_TRUE(kernel::LockOrderInversions().empty());
}

}  // namespace
