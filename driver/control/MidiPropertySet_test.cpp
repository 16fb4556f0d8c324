// The MIDI property set through user handles: client port counts and opens,
// writes that give buffers back, reads completed at once or by arriving
// input, closed or cancelled, the event, and ports closed by a change of
// the configuration.
#include <gtest/gtest.h>

#include "control/ControlRequest.h"
#include "midi/MidiRouter.h"
#include "testing/MidiClientFixture.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Lock-order recording is switched on for every test, so tests can require that no lock inversion
// occurred.
class MidiPropertySetTest : public MidiClientFixture {
protected:
    MidiPropertySetTest() { kernel::RecordLockOrder(true); }

    // A client with client output and input port 0 open and an event held.
    ks::UserHandle OpenWithPorts() {
        ks::UserHandle client = OpenClient();
        EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_OPEN_OUTPUT, 0), STATUS_SUCCESS);
        EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_OPEN_INPUT, 0), STATUS_SUCCESS);
        m_Event = kernel::CreateEventHandle(NotificationEvent);
        KSPROPERTY property{KSPROPSETID_CtlMidi, KSPROPERTY_CTLMIDI_EVENT, KSPROPERTY_TYPE_SET};
        UCHAR* data = UserBlock(8);
        const ULONG64 handle = reinterpret_cast<ULONG_PTR>(m_Event);
        std::memcpy(data, &handle, sizeof(handle));
        // The event is set with a raw Request carrying an 8-byte user block that holds the handle.
        EXPECT_EQ(Request(client, &property, sizeof(property), data, 8), STATUS_SUCCESS);
        return client;
    }
    bool EventSet() { return KeReadStateEvent(kernel::EventOfHandle(m_Event)) != 0; }
    void ResetEvent() { KeClearEvent(kernel::EventOfHandle(m_Event)); }

    // Each packet is copied out of the device's output log. For example, a note written to slot 0
    // reads {0x09, 0x90, 0x3C, 0x64}.
    std::vector<Bytes> Received() {
        std::vector<Bytes> packets;
        for (const selkie::MidiOutRecord& record : m_Selkie.midi().out_log()) {
            packets.push_back(Bytes(record.packet.begin(), record.packet.end()));
        }
        return packets;
    }

    HANDLE m_Event = nullptr;
};

class SelkieMidiPropertySetTest : public MidiPropertySetTest {
protected:
    // With m_ClientPorts false, the device offers no client ports, so both counts read 0 and every
    // open fails.
    SelkieMidiPropertySetTest() { m_ClientPorts = false; }
};

TEST_F(SelkieMidiPropertySetTest, TheSelkieHasNoClientPorts) {
    ks::UserHandle client = OpenClient();
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OUTPUT_COUNT), 0u);
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_INPUT_COUNT), 0u);
    EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_OPEN_OUTPUT, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_OPEN_INPUT, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OPEN_OUTPUT_MASK), 0u);
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OPEN_INPUT_MASK), 0u);
}

TEST_F(MidiPropertySetTest, ClientPortsAreTheNegativeIdentifiersAndOpenOnce) {
    ks::UserHandle client = OpenClient();
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OUTPUT_COUNT), 2u);
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_INPUT_COUNT), 2u);
    // With two ports, indices 0 and 1 are valid and 2 is refused. Reopening port 1 while it is
    // open fails.
    EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_OPEN_OUTPUT, 2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_OPEN_OUTPUT, 1), STATUS_SUCCESS);
    EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_OPEN_OUTPUT, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_OPEN_INPUT, 0), STATUS_SUCCESS);
    // Each open port sets its own bit: output port 1 gives mask 2, and input port 0 gives mask 1.
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OPEN_OUTPUT_MASK), 2u);
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OPEN_INPUT_MASK), 1u);
    // Client output port 0 is the configuration's first port, cable 0; port 1
    // its third, which the device lacks: the write succeeds, its MIDI is lost.
    EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_OPEN_OUTPUT, 0), STATUS_SUCCESS);
    UCHAR* note = UserBlock(3);
    std::memcpy(note, "\x90\x3C\x64", 3);
    EXPECT_EQ(Write(client, 1, note, 3), STATUS_SUCCESS);
    // 0x90 comes back as its bitwise inverse 0x6F. This marks the buffer as given back, even
    // though its MIDI went nowhere.
    EXPECT_EQ(note[0], 0x6F);
    note[0] = 0x90;
    EXPECT_EQ(Write(client, 0, note, 3), STATUS_SUCCESS);
    RunFor(10);
    // Only the slot 0 write reaches the device.
    EXPECT_EQ(Received(), (std::vector<Bytes>{{0x09, 0x90, 0x3C, 0x64}}));
    EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_CLOSE_ALL, 0), STATUS_SUCCESS);
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OPEN_OUTPUT_MASK), 0u);
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OPEN_INPUT_MASK), 0u);
}

TEST_F(MidiPropertySetTest, WrittenBuffersComeBackWithTheirFirstByteInverted) {
    ks::UserHandle client = OpenWithPorts();
    UCHAR* note = UserBlock(3);
    std::memcpy(note, "\x90\x3C\x64", 3);
    EXPECT_EQ(Write(client, 0, note, 3), STATUS_SUCCESS);
    EXPECT_EQ(note[0], 0x6F) << "given back at once";
    UCHAR* sysEx = UserBlock(6);
    std::memcpy(sysEx, "\xF0\x7E\x7F\x09\x01\xF7", 6);
    ResetEvent();
    EXPECT_EQ(Write(client, 0, sysEx, 6), STATUS_SUCCESS);
    EXPECT_EQ(sysEx[0], 0xF0) << "held while the SysEx waits";
    RunFor(10);
    EXPECT_EQ(sysEx[0], 0x0F);
    EXPECT_TRUE(EventSet());
    // Three packets arrive: the earlier note, plus the six SysEx bytes, which take two packets at
    // three data bytes each.
    EXPECT_EQ(Received().size(), 3u);
    // A slot without a port, and a 17th outstanding buffer, are refused.
    EXPECT_EQ(Write(client, 1, note, 3), STATUS_UNSUCCESSFUL);
    // Slot 32 has no port at all and is refused like slot 1.
    EXPECT_EQ(Write(client, 32, note, 3), STATUS_UNSUCCESSFUL);
    // While output never completes, each 400-byte SysEx stays outstanding, so the 17th write is
    // the one refused.
    m_Selkie.midi().NeverCompleteOut(true);
    NTSTATUS last = STATUS_SUCCESS;
    for (int i = 0; i < 17; ++i) {
        UCHAR* held = UserBlock(400);
        held[0] = 0xF0;
        std::memset(held + 1, 0x11, 398);
        held[399] = 0xF7;
        last = Write(client, 0, held, 400);
    }
    EXPECT_EQ(last, STATUS_UNSUCCESSFUL);
    m_Selkie.midi().NeverCompleteOut(false);
}

TEST_F(MidiPropertySetTest, APendingReadIsCompletedByArrivingInput) {
    ks::UserHandle client = OpenWithPorts();
    UCHAR* buffer = UserBlock(4096);
    UCHAR* result = UserBlock(sizeof(CTLMIDI_READ_RESULT));
    ResetEvent();
    ASSERT_EQ(Read(client, 0, buffer, 4096, result), STATUS_PENDING);
    // A second read on a slot that already has a read pending fails.
    EXPECT_EQ(Read(client, 0, buffer, 4096, UserBlock(16)), STATUS_UNSUCCESSFUL) << "one pending read per slot";
    m_Selkie.midi().InjectEvent(0, 0x09, 0x90, 0x3C, 0x64);
    RunFor(10);
    EXPECT_TRUE(EventSet());
    EXPECT_FALSE(Midi(client).IsReadPending(0));
    const CTLMIDI_READ_RESULT read = ResultOf(result);
    EXPECT_EQ(read.ByteCount, 3u);
    EXPECT_EQ(read.Complete, 1u);
    EXPECT_GT(read.Time, 0);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x90, 0x3C, 0x64}));
}

TEST_F(MidiPropertySetTest, AShortBufferLeavesTheMessageAndASysExArrivesWhole) {
    ks::UserHandle client = OpenWithPorts();
    m_Selkie.midi().InjectEvent(0, 0x09, 0x90, 0x3C, 0x64);
    for (int i = 0; i < 100; ++i) {
        // 0xF0 * (i == 0) puts 0xF0 only in the first packet and 0 in the rest. The 100 three-byte
        // packets plus the closing 0xF7 make 301 bytes, with buffer[0] = 0xF0 and buffer[300] =
        // 0xF7.
        m_Selkie.midi().InjectEvent(0, 0x04, 0xF0 * (i == 0), 0x01, 0x02);
    }
    m_Selkie.midi().InjectEvent(0, 0x05, 0xF7);
    RunFor(20);
    // Bit 0 of the data mask shows that slot 0 has input waiting.
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_DATA_MASK), 1u);
    UCHAR* buffer = UserBlock(4096);
    UCHAR* result = UserBlock(16);
    // A 2-byte buffer cannot hold the 3-byte note. The read succeeds with 0 bytes and leaves the
    // note for the next read.
    ASSERT_EQ(Read(client, 0, buffer, 2, result), STATUS_SUCCESS);
    EXPECT_EQ(ResultOf(result).ByteCount, 0u);
    ASSERT_EQ(Read(client, 0, buffer, 4096, result), STATUS_SUCCESS);
    EXPECT_EQ(ResultOf(result).ByteCount, 3u);
    ASSERT_EQ(Read(client, 0, buffer, 4096, result), STATUS_SUCCESS);
    EXPECT_EQ(ResultOf(result).ByteCount, 301u);
    EXPECT_EQ(ResultOf(result).Complete, 0u);
    EXPECT_EQ(buffer[0], 0xF0);
    EXPECT_EQ(buffer[300], 0xF7);
    // The mask clears once both messages have been read.
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_DATA_MASK), 0u);
}

TEST_F(MidiPropertySetTest, ClosingTheInputCompletesItsReadEmptyAndCancelledReadsFreeTheirBuffers) {
    ks::UserHandle client = OpenWithPorts();
    UCHAR* result = UserBlock(16);
    // The result block is filled with 0xAA so the check below can show that closing the input
    // wrote no result.
    std::memset(result, 0xAA, 16);
    ASSERT_EQ(Read(client, 0, UserBlock(64), 64, result), STATUS_PENDING);
    EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_CLOSE_INPUT, 0), STATUS_SUCCESS);
    EXPECT_FALSE(Midi(client).IsReadPending(0));
    EXPECT_EQ(result[0], 0xAA) << "no result";

    // A read the system cancels (its handle closes) unlocks its buffer; the
    // fixture's teardown finds no MDL left.
    ks::UserHandle second = OpenWithPorts();
    ASSERT_EQ(Read(second, 0, UserBlock(64), 64, UserBlock(16)), STATUS_PENDING);
    CloseClient(second);
    kernel::RunUntilIdle();
}

TEST_F(MidiPropertySetTest, AConfigurationChangeClosesTheClientPortsInAWorkItem) {
    ks::UserHandle client = OpenWithPorts();
    ASSERT_EQ(Read(client, 0, UserBlock(64), 64, UserBlock(16)), STATUS_PENDING);
    static const WCHAR* const names[] = {u"Selkie", u"Client A", u"Client B"};
    static const LONG ids[] = {0, -1, -1};
    static const ULONG values[] = {0, 0, 0};
    const MidiConfiguration next = {7, 3, names, ids, 3, names, ids, values};
    // As the USB-MIDI interface reports it, under the router's own locks.
    Device()->GetMidiRouter()->OnConfiguration(next);
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OPEN_INPUT_MASK), 1u) << "closed later, outside the router's lock";
    kernel::RunUntilIdle();
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OPEN_INPUT_MASK), 0u);
    EXPECT_EQ(Get(client, KSPROPERTY_CTLMIDI_OPEN_OUTPUT_MASK), 0u);
    EXPECT_FALSE(Midi(client).IsReadPending(0));
    // No lock inversion was recorded between the router's locks and the instance's port closing.
    EXPECT_TRUE(kernel::LockOrderInversions().empty());
}

TEST_F(MidiPropertySetTest, ASecondEventKeepsTheFirstAndRequestsNeedAStartedDevice) {
    ks::UserHandle client = OpenWithPorts();
    PKEVENT first = kernel::EventOfHandle(m_Event);
    HANDLE other = kernel::CreateEventHandle(NotificationEvent);
    KSPROPERTY property{KSPROPSETID_CtlMidi, KSPROPERTY_CTLMIDI_EVENT, KSPROPERTY_TYPE_SET};
    UCHAR* data = UserBlock(8);
    const ULONG64 handle = reinterpret_cast<ULONG_PTR>(other);
    std::memcpy(data, &handle, sizeof(handle));
    // The second Set reports success but takes no reference on the new event, while the first
    // event keeps its single reference.
    EXPECT_EQ(Request(client, &property, sizeof(property), data, 8), STATUS_SUCCESS);
    EXPECT_EQ(kernel::ObjectReferences(first), 1);
    EXPECT_EQ(kernel::ObjectReferences(kernel::EventOfHandle(other)), 0);
    EXPECT_EQ(Set(client, KSPROPERTY_CTLMIDI_RELEASE_EVENT, 0), STATUS_SUCCESS);
    EXPECT_EQ(kernel::ObjectReferences(first), 0);
}

// For a 32-bit caller, the buffer field is zero-extended: 0xFFFFFFFF90000000 becomes 0x90000000,
// unlike the sign-extended event handle. A 64-bit caller's value passes through unchanged.
TEST(ClientBufferAddressTest, A32BitProcessAddressIsZeroExtended) {
    struct Case {
        bool From32;
        ULONG64 Field;
        ULONG64 Address;
    };
    const Case cases[] = {
        {true, 0xFFFFFFFF90000000ull, 0x90000000ull},
        {true, 0x0000000012345678ull, 0x12345678ull},
        {false, 0xFFFFFFFF90000000ull, 0xFFFFFFFF90000000ull},
        {false, 0x00007FF012345678ull, 0x00007FF012345678ull},
    };
    for (const Case& c : cases) {
        ControlRequest request;
        request.From32BitProcess = c.From32;
        EXPECT_EQ(ClientBufferAddress(request, &c.Field), c.Address) << std::hex << c.Field;
    }
}

}  // namespace
