/*
 * Drives a MidiRouter through a fixture that supplies the device interface, the owners m_In and
 * m_Out, a buffer helper and a fake engine, then checks the results on the owners and queues.
 * Input tests feed USB MIDI packets through DeliverInput and read what an owner takes directly or
 * what the port's ring holds. Output tests send through ports and pull packets from the
 * interface's output queues to watch when buffers are released. Each test destroys the ports it
 * opens.
 */
#include "midi/MidiRouter.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/PoolTags.h"
#include "testing/MidiFixture.h"

namespace {

using miditest::Bytes;
using miditest::Packet;

using miditest::Configuration;
using miditest::Delivery;
using miditest::FakeEngine;

class MidiRouterTest : public miditest::RouterFixture {
protected:
    // Stamps generation 0, the one the fixture's router holds in these tests, as the 0 results
    // below show; 7 is only a default time.
    LONG Deliver(ULONG cable, Packet packet, LONGLONG time = 7) {
        return m_Router->DeliverInput(0, time, cable, packet.data());
    }
    Delivery Read(MidiInPort* port, ULONG maximum = 64) { return miditest::ReadEvent(port, maximum); }
};

TEST_F(MidiRouterTest, AWaitingOwnerTakesAPacketWithoutTheRing) {
    MidiInPort* port = OpenIn();
    m_In.takes = true;
    EXPECT_EQ(Deliver(0, {0x09, 0x90, 0x3C, 0x64}, 1234), 0);
    ASSERT_EQ(m_In.taken.size(), 1u);
    EXPECT_EQ(m_In.taken[0].time, 1234);
    EXPECT_EQ(m_In.taken[0].bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(m_In.taken[0].complete, 1u);
    EXPECT_FALSE(port->HasData());
    EXPECT_EQ(m_In.available, 0);
    EXPECT_EQ(port->GetReceivedCount(), 1);
    EXPECT_EQ(port->GetBusyCount(), 0);
    m_Router->DestroyInPort(port);
}

TEST_F(MidiRouterTest, AnOwnerThatRefusesFindsThePacketInTheRing) {
    MidiInPort* port = OpenIn();
    // Without m_In.takes the owner refuses each packet, so both go into the ring in arrival order.
    Deliver(0, {0x09, 0x90, 0x3C, 0x64});
    Deliver(0, {0x08, 0x80, 0x3C, 0x00});
    EXPECT_EQ(m_In.available, 1) << "only when the ring became readable";
    EXPECT_EQ(Read(port, 2).bytes.size(), 0u) << "too small: the message stays";
    Delivery d = Read(port);
    EXPECT_EQ(d.bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(d.complete, 1u);
    EXPECT_EQ(Read(port).bytes, (Bytes{0x80, 0x3C, 0x00}));
    d = Read(port);
    EXPECT_TRUE(d.bytes.empty());
    EXPECT_EQ(d.time, 0);
    EXPECT_EQ(d.complete, 0u);
    m_Router->DestroyInPort(port);
}

TEST_F(MidiRouterTest, PacketsReachOnlyActivePortsOfTheirCableAndGeneration) {
    EXPECT_EQ(Deliver(0, {0x09, 0x90, 0x3C, 0x64}), -1) << "no active port";
    MidiInPort* port0 = OpenIn(0);
    // CreateInPort leaves the port inactive.
    MidiInPort* idle = m_Router->CreateInPort(&m_In, 1);
    // Returns 0 because port0 keeps a port active, though no active port listens on cable 1.
    EXPECT_EQ(Deliver(1, {0x09, 0x90, 0x3C, 0x64}), 0);
    EXPECT_EQ(m_Router->DeliverInput(5, 0, 0, Packet{0x09, 0x90, 0x3C, 0x64}.data()), -1) << "another generation";
    EXPECT_FALSE(port0->HasData());
    EXPECT_FALSE(idle->HasData()) << "an inactive port receives nothing";
    // Codes 0 and 1 are accepted with 0 yet hand nothing on.
    EXPECT_EQ(Deliver(0, {0x00, 0x90, 0x3C, 0x64}), 0);
    EXPECT_EQ(Deliver(0, {0x01, 0x90, 0x3C, 0x64}), 0);
    EXPECT_FALSE(port0->HasData()) << "reserved codes carry nothing";
    m_Router->DestroyInPort(idle);
    m_Router->DestroyInPort(port0);
}

TEST_F(MidiRouterTest, ASysExOverThreePacketsIsOneEntryReadInPieces) {
    MidiInPort* port = OpenIn();
    Deliver(0, {0x0C, 0xC0, 0x05, 0x00}, 1);  // an older entry waits
    Deliver(0, {0x04, 0xF0, 0x7E, 0x7F}, 2);
    Deliver(0, {0x04, 0x09, 0x01, 0x02}, 3);
    Deliver(0, {0x06, 0x03, 0xF7, 0x00}, 4);
    // The program change and the whole SysEx make two entries: the SysEx's three packets join one
    // entry.
    EXPECT_EQ(port->GetHeldEvents(), 2u);
    EXPECT_EQ(Read(port).bytes, (Bytes{0xC0, 0x05}));
    // A 4-byte read takes the first half of the 8 SysEx bytes, marked incomplete and timed by its
    // first packet; the second read takes the rest up to 0xF7 and retires the entry.
    Delivery d = Read(port, 4);
    EXPECT_EQ(d.bytes, (Bytes{0xF0, 0x7E, 0x7F, 0x09}));
    EXPECT_EQ(d.complete, 0u);
    EXPECT_EQ(d.time, 2) << "the packet that opened the entry";
    d = Read(port, 4);
    EXPECT_EQ(d.bytes, (Bytes{0x01, 0x02, 0x03, 0xF7}));
    EXPECT_EQ(d.complete, 0u);
    EXPECT_EQ(port->GetHeldEvents(), 0u) << "retired with its end";
    m_Router->DestroyInPort(port);
}

// Code 5 is a one-byte message when no SysEx is open and ends one when it is; complete stays 0 for
// SysEx bytes even when they include the end.
TEST_F(MidiRouterTest, CodeFiveIsAMessageUnlessItEndsASysEx) {
    MidiInPort* port = OpenIn();
    Deliver(0, {0x05, 0xF6, 0x00, 0x00});
    Deliver(0, {0x04, 0xF0, 0x01, 0x02});
    Deliver(0, {0x05, 0xF7, 0x00, 0x00});
    Delivery d = Read(port);
    EXPECT_EQ(d.bytes, (Bytes{0xF6}));
    EXPECT_EQ(d.complete, 1u);
    d = Read(port);
    EXPECT_EQ(d.bytes, (Bytes{0xF0, 0x01, 0x02, 0xF7}));
    EXPECT_EQ(d.complete, 0u);
    m_Router->DestroyInPort(port);
}

// Every code index number and the MIDI bytes its packet hands on; whatever
// the unused bytes of a packet hold is not read.
TEST_F(MidiRouterTest, EveryCodeIndexHandsOnItsBytes) {
    // Each case gives the bytes expected to be handed on and the complete flag; 0xEE fills bytes
    // the code index leaves unused.
    struct Case {
        Packet packet;
        Bytes bytes;  // empty: the packet is dropped
        ULONG complete;
    } const cases[] = {
        {{0x00, 0x90, 0x3C, 0x64}, {}, 0},  // reserved
        {{0x01, 0xF1, 0x20, 0x00}, {}, 0},  // reserved (cable events)
        {{0x02, 0xF1, 0x20, 0xEE}, {0xF1, 0x20}, 1},
        {{0x03, 0xF2, 0x01, 0x02}, {0xF2, 0x01, 0x02}, 1},
        {{0x04, 0xF0, 0x7E, 0x7F}, {0xF0, 0x7E, 0x7F}, 0},
        {{0x05, 0xF6, 0xEE, 0xEE}, {0xF6}, 1},
        {{0x05, 0xF7, 0xEE, 0xEE}, {0xF7}, 0},
        {{0x06, 0x01, 0xF7, 0xEE}, {0x01, 0xF7}, 0},
        {{0x07, 0x01, 0x02, 0xF7}, {0x01, 0x02, 0xF7}, 0},
        {{0x08, 0x80, 0x3C, 0x00}, {0x80, 0x3C, 0x00}, 1},
        {{0x09, 0x91, 0x3C, 0x64}, {0x91, 0x3C, 0x64}, 1},
        {{0x0A, 0xA2, 0x3C, 0x10}, {0xA2, 0x3C, 0x10}, 1},
        {{0x0B, 0xB3, 0x07, 0x7F}, {0xB3, 0x07, 0x7F}, 1},
        {{0x0C, 0xC4, 0x05, 0xEE}, {0xC4, 0x05}, 1},
        {{0x0D, 0xD5, 0x40, 0xEE}, {0xD5, 0x40}, 1},
        {{0x0E, 0xE6, 0x00, 0x40}, {0xE6, 0x00, 0x40}, 1},
        {{0x0F, 0xF8, 0xEE, 0xEE}, {0xF8}, 1},
        {{0x0F, 0x3C, 0xEE, 0xEE}, {0x3C}, 1},  // a single byte
    };
    MidiInPort* port = OpenIn();
    m_In.takes = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.packet[0]));
        m_In.taken.clear();
        EXPECT_EQ(Deliver(0, c.packet), 0);
        if (c.bytes.empty()) {
            EXPECT_TRUE(m_In.taken.empty());
            continue;
        }
        ASSERT_EQ(m_In.taken.size(), 1u);
        EXPECT_EQ(m_In.taken[0].bytes, c.bytes);
        EXPECT_EQ(m_In.taken[0].complete, c.complete);
    }
    // 18 cases minus the 2 reserved codes that are dropped gives 16 received packets.
    EXPECT_EQ(port->GetReceivedCount(), LONG(std::size(cases) - 2));
    m_Router->DestroyInPort(port);
}

TEST_F(MidiRouterTest, AFullRingDropsItsOldestEntry) {
    MidiInPort* port = OpenIn();
    // 256 single-byte packets, data bytes 0 to 127 twice, go into a ring holding 255 entries: the
    // entry for i = 0 is overwritten, so the oldest left holds byte 1.
    for (int i = 0; i < 256; ++i)
        Deliver(0, {0x0F, UCHAR(i & 0x7F), 0, 0});
    EXPECT_EQ(port->GetHeldEvents(), 255u);
    EXPECT_EQ(Read(port).bytes, (Bytes{1})) << "the first one is lost";
    m_Router->DestroyInPort(port);
}

// Raw-byte packets (0x88 plus the byte count) go through the byte parser;
// a status byte ends what it interrupts and nothing grows past a message.
TEST_F(MidiRouterTest, RawBytesAreParsedIntoMessagesAndPieces) {
    // Each case lists raw byte groups, one packet each, and the messages and pieces expected in
    // order; e.g. 0x3E 0x00 after a note-on reuses 0x90 as running status, and 0xF8 inside a SysEx
    // splits it into a piece before and a piece after the real-time byte.
    struct Case {
        const char* what;
        std::vector<Bytes> packets;
        std::vector<Delivery> out;  // time unused
    } const cases[] = {
        {"running status",
         {{0x90, 0x3C, 0x64}, {0x3E, 0x00}},
         {{0, {0x90, 0x3C, 0x64}, 1}, {0, {0x90, 0x3E, 0x00}, 1}}},
        {"real-time inside SysEx",
         {{0xF0, 0x01, 0xF8}, {0x02, 0xF7}},
         {{0, {0xF0, 0x01}, 0}, {0, {0xF8}, 1}, {0, {0x02, 0xF7}, 0}}},
        {"a status byte drops a partial message", {{0x90, 0x3C, 0x80}, {0x40, 0x00}}, {{0, {0x80, 0x40, 0x00}, 1}}},
        {"a status byte ends a SysEx",
         {{0xF0, 0x01, 0x02}, {0xC0, 0x05}},
         {{0, {0xF0, 0x01, 0x02}, 0}, {0, {0xC0, 0x05}, 1}}},
        {"undefined system common and stray data are dropped",
         {{0xF4, 0x01, 0x02}, {0xF5, 0x03}, {0xF6}},
         {{0, {0xF6}, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiInPort* port = OpenIn();
        m_In.takes = true;
        m_In.taken.clear();
        for (const Bytes& raw : c.packets) {
            // The first byte is 0x88 plus the count, e.g. 0x8B for three raw bytes, which
            // GetCodeIndexByteCount maps to 0x8B & 3 = 3; the rest of the packet is zero-filled.
            Packet p = {UCHAR(0x88 + raw.size()), 0, 0, 0};
            std::copy(raw.begin(), raw.end(), p.begin() + 1);
            Deliver(0, p);
        }
        ASSERT_EQ(m_In.taken.size(), c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(m_In.taken[i].bytes, c.out[i].bytes) << i;
            EXPECT_EQ(m_In.taken[i].complete, c.out[i].complete) << i;
        }
        m_Router->DestroyInPort(port);
    }
}

TEST_F(MidiRouterTest, ASysExThatNeverEndsStopsGrowingButItsEndStillArrives) {
    MidiInPort* port = OpenIn();
    Deliver(0, {0x04, 0xF0, 0x01, 0x02});
    // 2 + 30,000 × 3 data bytes far exceed SysExBuffer::kMaxBytes; bytes past the limit are
    // dropped but the closing 0xF7 is still added, so the whole read is kMaxBytes + 1 bytes from
    // 0xF0 to 0xF7.
    for (int i = 0; i < 30000; ++i)
        Deliver(0, {0x04, 0x10, 0x11, 0x12});
    Deliver(0, {0x05, 0xF7, 0, 0});
    Bytes all;
    // Reads 4096 bytes at a time until an empty read shows the entry is gone.
    for (;;) {
        Delivery d = Read(port, 4096);
        if (d.bytes.empty())
            break;
        all.insert(all.end(), d.bytes.begin(), d.bytes.end());
    }
    EXPECT_EQ(all.size(), SysExBuffer::kMaxBytes + 1);
    EXPECT_EQ(all.front(), 0xF0);
    EXPECT_EQ(all.back(), 0xF7);
    EXPECT_EQ(port->GetHeldEvents(), 0u);
    m_Router->DestroyInPort(port);
}

TEST_F(MidiRouterTest, ActivityStartsTheMidiSideAndOutPortsActivateAtTheirFirstSend) {
    MidiInPort* in = m_Router->CreateInPort(&m_In, 0);
    MidiOutPort* out = m_Router->CreateOutPort(&m_Out, 0);
    EXPECT_FALSE(m_Router->IsAnyPortActive());
    // The sum of active ports leaves 0, so Wake runs and the engine's ensure count becomes 1;
    // repeating the call changes nothing and returns 0.
    EXPECT_EQ(m_Router->SetInPortActive(in, true), 1);
    EXPECT_EQ(m_Engine.ensures, 1);
    EXPECT_EQ(m_Router->SetInPortActive(in, true), 0);
    EXPECT_FALSE(m_Router->IsPortActive(out));
    // The first Send activates the out port; the sum goes from 1 to 2, so the extra ensure comes
    // from the queued note rather than from SetActive.
    EXPECT_EQ(Send(out, {0x90, 0x3C, 0x64}), 0);
    EXPECT_TRUE(m_Router->IsPortActive(out));
    EXPECT_EQ(m_Engine.ensures, 2) << "the queued note woke it; the count did not leave 0";
    EXPECT_EQ(m_Router->SetInPortActive(in, false), 1);
    // 0 when the port did go inactive, 1 on the second call; only this change brings the sum to 0
    // and adds a wake.
    EXPECT_EQ(m_Router->DeactivateOutPort(out), 0);
    EXPECT_EQ(m_Router->DeactivateOutPort(out), 1);
    EXPECT_EQ(m_Engine.ensures, 3) << "the count returned to 0";
    EXPECT_FALSE(m_Router->IsAnyPortActive());
    m_Router->DestroyOutPort(out);
    m_Router->DestroyInPort(in);
}

TEST_F(MidiRouterTest, AStaleGenerationOrAPortBeyondTheConfigurationQueuesNothing) {
    MidiOutPort* beyond = m_Router->CreateOutPort(&m_Out, 2);
    // Index 2 lies beyond what the configuration allows, so the interface answers E_PENDING.
    EXPECT_EQ(Send(beyond, {0x90, 0x3C, 0x64}), E_PENDING);
    m_Router->DestroyOutPort(beyond);
    MidiOutPort* out = m_Router->CreateOutPort(&m_Out, 1);
    // The port was created under generation 0; once generation 1 is applied its writes are stale
    // and queue 1 gets nothing.
    m_Interface.ApplyMidiConfiguration(Configuration(1, 2));
    EXPECT_EQ(Send(out, {0x90, 0x3C, 0x64}), E_PENDING);
    EXPECT_TRUE(Drain(1).empty());
    m_Router->DestroyOutPort(out);
    EXPECT_EQ(m_Router->CreateOutPort(nullptr, 0), nullptr);
}

TEST_F(MidiRouterTest, AConfigurationChangeIsReportedToActivePorts) {
    MidiInPort* in = OpenIn();
    MidiOutPort* out = m_Router->CreateOutPort(&m_Out, 0);
    // A single real-time byte makes the out port active, so both owners hear generation 3.
    Send(out, {0xF8});
    m_Interface.ApplyMidiConfiguration(Configuration(3, 2));
    EXPECT_EQ(m_In.changes, (std::vector<ULONG>{3}));
    EXPECT_EQ(m_Out.changes, (std::vector<ULONG>{3}));
    MidiConfiguration c;
    m_Router->GetConfiguration(&c);
    EXPECT_EQ(c.Generation, 3u);
    m_Engine.running = true;
    // Applying a configuration while the engine runs fails with E_FAIL.
    EXPECT_EQ(m_Interface.ApplyMidiConfiguration(Configuration(4, 2)), E_FAIL);
    m_Router->DestroyOutPort(out);
    m_Router->DestroyInPort(in);
}

TEST_F(MidiRouterTest, ABufferOfThreeSysExMessagesIsReleasedAfterTheThird) {
    MidiOutPort* out = m_Router->CreateOutPort(&m_Out, 0);
    EXPECT_EQ(Send(out, {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0xF7}), 1);
    const UCHAR* three = m_Buffers.Last();
    EXPECT_EQ(Send(out, {0xF0, 0x04, 0xF7}), 1);
    const UCHAR* one = m_Buffers.Last();
    Packet p;
    LONGLONG delay;
    // Each of the three 3-byte SysEx messages fills one packet; the buffer's release waits for the
    // third, matching its reference count of 3.
    for (int sent = 1; sent <= 3; ++sent) {
        m_Interface.GetOutputQueue(0)->NextOutPacket(0, p.data(), &delay);
        EXPECT_EQ(m_Out.ReleasesOf(three), sent == 3 ? 1 : 0) << sent;
    }
    EXPECT_EQ(m_Out.ReleasesOf(one), 0);
    // A buffer holding a single message has no reference record, so its one packet releases it.
    m_Interface.GetOutputQueue(0)->NextOutPacket(0, p.data(), &delay);
    EXPECT_EQ(m_Out.ReleasesOf(one), 1) << "one reference is released at once";
    m_Router->DestroyOutPort(out);
}

TEST_F(MidiRouterTest, AWriteWhoseReferenceRecordCannotBeHadFailsAndKeepsItsBuffer) {
    MidiOutPort* warm = m_Router->CreateOutPort(&m_Out, 0);
    Send(warm, {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7});
    Drain();  // the pool now has the records the write below needs
    MidiOutPort* out = m_Router->CreateOutPort(&m_Out, 0);
    // The new port has no recycled reference records of its own, so a multi-message write needs a
    // kObjectPoolTag allocation, which now fails.
    kernel::FailAllocationsOfTag(kObjectPoolTag);
    EXPECT_EQ(Send(out, {0xF0, 0x03, 0xF7, 0xF0, 0x04, 0xF7}), E_OUTOFMEMORY);
    kernel::ClearPoolFailures();
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(m_Out.ReleasesOf(m_Buffers.Last()), 0) << "never released while nothing refers to it";
    m_Router->DestroyOutPort(out);
    m_Router->DestroyOutPort(warm);
}

TEST_F(MidiRouterTest, DestroyingAPortMidSysExReleasesItsBuffersAndStillSendsItsNote) {
    MidiOutPort* out = m_Router->CreateOutPort(&m_Out, 0);
    Send(out, {0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7});
    const UCHAR* sysex = m_Buffers.Last();
    Send(out, {0x90, 0x3C, 0x64});
    Packet p;
    LONGLONG delay;
    // Only the first 3 SysEx bytes leave before the port is destroyed, so the rest is dropped and
    // its buffer released once; the complete note queued after it is still sent.
    m_Interface.GetOutputQueue(0)->NextOutPacket(0, p.data(), &delay);
    EXPECT_EQ(p, (Packet{0x04, 0xF0, 0x01, 0x02}));
    m_Router->DestroyOutPort(out);
    EXPECT_EQ(m_Out.ReleasesOf(sysex), 1);
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x09, 0x90, 0x3C, 0x64}}));
}

TEST_F(MidiRouterTest, TheDeviceGoneDropsQueuedSysExAndKeepsShortMessages) {
    MidiOutPort* out = m_Router->CreateOutPort(&m_Out, 1);
    Send(out, {0x90, 0x3C, 0x64});
    // An unfinished SysEx, with no 0xF7, stays queued until the device goes.
    Send(out, {0xF0, 0x01, 0x02, 0x03, 0x04});
    const UCHAR* sysex = m_Buffers.Last();
    m_Interface.OnDeviceGone();
    EXPECT_EQ(m_Out.ReleasesOf(sysex), 1);
    // With the SysEx gone, 0x05 0xF7 starts fresh: 0x05 is sent as a single byte with code 0x0F
    // and the unmatched 0xF7 is not sent.
    EXPECT_EQ(Send(out, {0x05, 0xF7}), 0) << "the freed SysEx is not continued";
    EXPECT_EQ(Drain(1), (std::vector<Packet>{{0x09, 0x90, 0x3C, 0x64}, {0x0F, 0x05, 0, 0}}));
    m_Router->DestroyOutPort(out);
}

TEST_F(MidiRouterTest, TheInterfaceFreesWhatItsQueuesStillHold) {
    FakeEngine engine;
    // A real UsbMidiInterface on a fake engine replaces the fixture's, and its router lives in a
    // nested scope.
    auto* midi = new UsbMidiInterface(&engine, &engine);
    midi->ApplyMidiConfiguration(Configuration(0, 2));
    {
        MidiRouter router(midi);
        MidiOutPort* out = router.CreateOutPort(&m_Out, 0);
        m_Buffers.Send(out, {0xF0, 0x01, 0x02, 0x03}, 0);
        const UCHAR* sysex = m_Buffers.Last();
        out->Send(0, sysex, 0);
        router.DestroyOutPort(out);
        EXPECT_EQ(m_Out.ReleasesOf(sysex), 1);
        // This port stays open with a note and an unfinished SysEx queued, so the router's
        // destructor frees the port without callbacks and deleting the interface frees what its
        // queues still hold.
        out = router.CreateOutPort(&m_Out, 1);
        m_Buffers.Send(out, {0x90, 0x3C, 0x64, 0xF0, 0x01}, 0);
    }  // the router goes first, as with the device
    delete midi;
}

}  // namespace
