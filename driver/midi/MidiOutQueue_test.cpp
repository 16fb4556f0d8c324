/*
 * Tests the output queue that turns bytes written by a port into four-byte packets whose first
 * byte names the packet kind. The fixture writes through QueueOutBytes and keeps each buffer alive
 * in a deque, because a queued SysEx points into the writer's bytes until the owner is told to
 * release them. Drain then calls NextOutPacket repeatedly until a packet starts with 0xFF, meaning
 * nothing is due. The test owner records buffer releases, wakes and each port's parse state, and
 * the tests check these alongside the packet sequence.
 */
#include "midi/MidiOutQueue.h"

#include <gtest/gtest.h>
#include <kernel/KernelFixture.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "core/PoolTags.h"
#include "testing/MidiQueueOwner.h"

namespace {

using Bytes = std::vector<UCHAR>;
using Packet = std::array<UCHAR, 4>;
using miditest::kPortA;
using miditest::kPortB;

// Queue times are in 100-ns units, so 10000 units make one millisecond; 5 * kMs is 5 ms.
constexpr LONGLONG kMs = 10000;

class MidiOutQueueTest : public kernel::KernelFixture {
protected:
    // Keeps the written bytes alive: queued SysEx refers to them.
    HRESULT Write(Bytes bytes, LONGLONG time = 0, MidiOutPort* source = kPortA) {
        // A deque keeps earlier elements in place on push_back, so addresses already handed to the
        // queue stay valid for later release checks.
        m_Buffers.push_back(std::move(bytes));
        const Bytes& held = m_Buffers.back();
        // The result is 1 when a queued SysEx keeps a reference to the buffer, 0 when the writer
        // may reuse it at once, and an error code on refusal.
        return m_Queue.QueueOutBytes(time, held.data(), ULONG(held.size()), source);
    }
    // The address the owner's release records are matched against.
    const UCHAR* LastBuffer() const { return m_Buffers.back().data(); }
    // Every packet due by `now`, as the scheduler takes them.
    std::vector<Packet> Drain(LONGLONG now = 0) {
        std::vector<Packet> packets;
        // Caps the loop so a queue that never returns the 0xFF marker cannot hang the test.
        for (int guard = 0; guard < 10000; ++guard) {
            Packet p;
            LONGLONG delay = 0;
            EXPECT_EQ(m_Queue.NextOutPacket(now, p.data(), &delay), S_OK);
            // A first byte of 0xFF means nothing is due at `now`; the delay is not examined here.
            if (p[0] == 0xFF)
                break;
            packets.push_back(p);
        }
        return packets;
    }

    miditest::MidiQueueOwner m_Owner;
    MidiNodePool m_Pool;
    MidiOutQueue m_Queue{&m_Owner, &m_Pool};
    std::deque<Bytes> m_Buffers;
};

// Byte streams in one write and the packets they give, real-time packets
// first (they are served before the main part).
TEST_F(MidiOutQueueTest, ByteStreamsBecomePackets) {
    // One write and the exact packets it must produce, named for SCOPED_TRACE.
    struct Case {
        const char* what;
        Bytes in;
        std::vector<Packet> out;
    } const cases[] = {
        {"note on", {0x90, 0x3C, 0x64}, {{0x09, 0x90, 0x3C, 0x64}}},
        {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x00}, {{0x09, 0x90, 0x3C, 0x64}, {0x09, 0x90, 0x3E, 0x00}}},
        {"note off", {0x80, 0x40, 0x00}, {{0x08, 0x80, 0x40, 0x00}}},
        {"key pressure", {0xA1, 0x3C, 0x10}, {{0x0A, 0xA1, 0x3C, 0x10}}},
        {"control change", {0xB2, 0x07, 0x7F}, {{0x0B, 0xB2, 0x07, 0x7F}}},
        {"program change", {0xC0, 0x05}, {{0x0C, 0xC0, 0x05, 0x00}}},
        {"channel pressure", {0xD3, 0x40}, {{0x0D, 0xD3, 0x40, 0x00}}},
        {"pitch bend", {0xEF, 0x00, 0x40}, {{0x0E, 0xEF, 0x00, 0x40}}},
        {"time code", {0xF1, 0x20}, {{0x02, 0xF1, 0x20, 0x00}}},
        {"song position", {0xF2, 0x01, 0x02}, {{0x03, 0xF2, 0x01, 0x02}}},
        {"song select", {0xF3, 0x05}, {{0x02, 0xF3, 0x05, 0x00}}},
        {"tune request", {0xF6}, {{0x05, 0xF6, 0x00, 0x00}}},
        {"real-time",
         {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF},
         {{0x0F, 0xF8, 0, 0},
          {0x0F, 0xFA, 0, 0},
          {0x0F, 0xFB, 0, 0},
          {0x0F, 0xFC, 0, 0},
          {0x0F, 0xFE, 0, 0},
          {0x0F, 0xFF, 0, 0}}},
        {"SysEx of six", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {{0x04, 0xF0, 0x7E, 0x7F}, {0x07, 0x09, 0x01, 0xF7}}},
        {"SysEx of three", {0xF0, 0x01, 0xF7}, {{0x07, 0xF0, 0x01, 0xF7}}},
        {"empty SysEx", {0xF0, 0xF7}, {{0x06, 0xF0, 0xF7, 0x00}}},
        {"SysEx of five", {0xF0, 0x01, 0x02, 0x03, 0xF7}, {{0x04, 0xF0, 0x01, 0x02}, {0x06, 0x03, 0xF7, 0x00}}},
        {"SysEx of four", {0xF0, 0x01, 0x02, 0xF7}, {{0x04, 0xF0, 0x01, 0x02}, {0x05, 0xF7, 0x00, 0x00}}},
        {"real-time inside SysEx",
         {0xF0, 0x01, 0xF8, 0x02, 0xF7},
         {{0x0F, 0xF8, 0, 0}, {0x04, 0xF0, 0x01, 0x02}, {0x05, 0xF7, 0x00, 0x00}}},
        {"real-time inside a note", {0x90, 0xF8, 0x3C, 0x64}, {{0x0F, 0xF8, 0, 0}, {0x09, 0x90, 0x3C, 0x64}}},
        {"real-time keeps running status",
         {0x90, 0x3C, 0x64, 0xFE, 0x3E, 0x00},
         {{0x0F, 0xFE, 0, 0}, {0x09, 0x90, 0x3C, 0x64}, {0x09, 0x90, 0x3E, 0x00}}},
        {"a status byte drops a partial message", {0x90, 0x3C, 0x80, 0x40, 0x00}, {{0x08, 0x80, 0x40, 0x00}}},
        {"a status byte ends a SysEx",
         {0xF0, 0x01, 0x02, 0x03, 0x04, 0x90, 0x3C, 0x64},
         {{0x04, 0xF0, 0x01, 0x02}, {0x06, 0x03, 0x04, 0x00}, {0x09, 0x90, 0x3C, 0x64}}},
        {"lone data byte", {0x3C}, {{0x0F, 0x3C, 0x00, 0x00}}},
        {"system common clears running status",
         {0x90, 0x3C, 0x64, 0xF6, 0x3E},
         {{0x09, 0x90, 0x3C, 0x64}, {0x05, 0xF6, 0, 0}, {0x0F, 0x3E, 0, 0}}},
        {"a lone F7 swallows its data bytes", {0xF7, 0x3C, 0x3D, 0x90, 0x3C, 0x64}, {{0x09, 0x90, 0x3C, 0x64}}},
        {"undefined system common swallows its data",
         {0xF4, 0x01, 0x02, 0xF5, 0x03, 0x90, 0x3C, 0x64},
         {{0x09, 0x90, 0x3C, 0x64}}},
        {"undefined real-time bytes are dropped", {0x90, 0xF9, 0x3C, 0xFD, 0x64}, {{0x09, 0x90, 0x3C, 0x64}}},
        {"undefined bytes inside SysEx are not sent",
         {0xF0, 0x01, 0xF9, 0x02, 0xF7},
         {{0x04, 0xF0, 0x01, 0x02}, {0x05, 0xF7, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case writes at time 0 on port A, so each packet is due when drained at 0.
        Write(c.in);
        EXPECT_EQ(Drain(), c.out);
        LONGLONG delay = 0;
        Packet p;
        // A further call after the drain must report kNothingDue as its delay, which shows no
        // packet was held back for a later time.
        m_Queue.NextOutPacket(0, p.data(), &delay);
        EXPECT_EQ(delay, kNothingDue) << "everything was sent";
        // The owner keeps parse state per port; dropping it stops running status or an open SysEx
        // from one case leaking into the next.
        m_Owner.states.clear();  // every case starts without running status
    }
}

TEST_F(MidiOutQueueTest, ALongSysExGoesOutThreeBytesAPacketInOrder) {
    // F0, 200 data bytes and F7 make 202 bytes: 67 packets of three, then F7 alone in a code 5
    // packet.
    Bytes sysex = {0xF0};
    for (int i = 0; i < 200; ++i)
        sysex.push_back(UCHAR(i & 0x7F));
    sysex.push_back(0xF7);
    EXPECT_EQ(Write(sysex), 1) << "queued SysEx refers to the buffer";
    Bytes out;
    for (const Packet& p : Drain()) {
        // Codes 4 and 7 carry three bytes, code 6 carries two, and any other code here carries
        // one.
        const ULONG n = p[0] == 4 || p[0] == 7 ? 3 : p[0] == 6 ? 2 : 1;
        out.insert(out.end(), p.begin() + 1, p.begin() + 1 + n);
    }
    EXPECT_EQ(out, sysex);
    // The buffer is released exactly once, after its last byte has been taken.
    EXPECT_EQ(m_Owner.ReleasesOf(LastBuffer()), 1);
}

TEST_F(MidiOutQueueTest, ASysExWrittenInTwoPartsContinuesAndGivesEachBufferBack) {
    // Two bytes fill no packet, so they wait in the carry area and the writer gets its buffer back
    // straight away.
    EXPECT_EQ(Write({0xF0, 0x01}), 1);
    const UCHAR* first = LastBuffer();
    EXPECT_TRUE(Drain().empty()) << "an open SysEx waits for three bytes";
    EXPECT_EQ(m_Owner.ReleasesOf(first), 1) << "its bytes moved into the carry area";
    EXPECT_EQ(Write({0x02, 0xF7}), 1);
    // The carried F0 01 joins the new 02 to fill one packet, and F7 follows alone.
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x04, 0xF0, 0x01, 0x02}, {0x05, 0xF7, 0x00, 0x00}}));
    EXPECT_EQ(m_Owner.ReleasesOf(LastBuffer()), 1);
    // The count stays at one: the carried bytes do not release the first buffer a second time.
    EXPECT_EQ(m_Owner.ReleasesOf(first), 1);
}

TEST_F(MidiOutQueueTest, ASysExWrittenByteByByteWithTicksBetweenKeepsItsOrder) {
    const Bytes sysex = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    Bytes out;
    for (UCHAR byte : sysex) {
        Write({byte});
        for (const Packet& p : Drain()) {
            const ULONG n = p[0] == 4 || p[0] == 7 ? 3 : p[0] == 6 ? 2 : 1;
            out.insert(out.end(), p.begin() + 1, p.begin() + 1 + n);
        }
    }
    EXPECT_EQ(out, sysex);
    // Each one-byte buffer is released exactly once, whether its byte was carried or sent
    // directly.
    for (const Bytes& buffer : m_Buffers)
        EXPECT_EQ(m_Owner.ReleasesOf(buffer.data()), 1);
}

TEST_F(MidiOutQueueTest, RunningStatusCarriesOverToTheNextWrite) {
    Write({0x90, 0x3C, 0x64});
    // 3E 00 has no status byte and reuses the running status 0x90 left by the previous write on
    // the same port.
    EXPECT_EQ(Write({0x3E, 0x00}), 0) << "short messages keep no reference";
    Write({0x90, 0x40});  // unfinished: waits for its second byte
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x09, 0x90, 0x3C, 0x64}, {0x09, 0x90, 0x3E, 0x00}}));
    Write({0x7F});
    // The 7F completes the 90 40 that was held over from the earlier write.
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x09, 0x90, 0x40, 0x7F}}));
}

TEST_F(MidiOutQueueTest, MessagesLeaveInTimeOrderWithWritesOfEqualTimeInTheirOrder) {
    Write({0x90, 0x01, 0x01}, 30 * kMs);
    Write({0x90, 0x02, 0x02}, 10 * kMs);
    Write({0x90, 0x03, 0x03}, 10 * kMs);
    Write({0xF8}, 20 * kMs);
    // Nothing is due at 5 ms, because the earliest write is due at 10 ms.
    EXPECT_TRUE(Drain(5 * kMs).empty());
    Packet p;
    LONGLONG delay = 0;
    m_Queue.NextOutPacket(5 * kMs, p.data(), &delay);
    // The delay is relative: 10 ms due minus 5 ms now.
    EXPECT_EQ(delay, 5 * kMs) << "the first message is due 5 ms later";
    // GetNextDueTime, unlike the delay, is the absolute due time.
    EXPECT_EQ(m_Queue.GetNextDueTime(), 10 * kMs);
    // F8 is due at 20 ms yet comes out first, because real-time packets are served before the main
    // part. The two 10 ms notes keep their write order.
    EXPECT_EQ(Drain(40 * kMs),
              (std::vector<Packet>{
                  {0x0F, 0xF8, 0, 0}, {0x09, 0x90, 0x02, 0x02}, {0x09, 0x90, 0x03, 0x03}, {0x09, 0x90, 0x01, 0x01}}));
}

TEST_F(MidiOutQueueTest, AnEmptyQueueReportsNothingDueWithoutOverflowingItsDueTime) {
    Packet p;
    LONGLONG delay = 0;
    // Now is far from zero, yet the delay comes back as kNothingDue itself and not as a difference
    // from now.
    EXPECT_EQ(m_Queue.NextOutPacket(123 * kMs, p.data(), &delay), S_OK);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(delay, kNothingDue);
    EXPECT_EQ(m_Queue.GetNextDueTime(), kNothingDue);
}

TEST_F(MidiOutQueueTest, ASysExHoldsTheCableButRealTimeStillPasses) {
    // Six bytes without F7 make two full packets and leave the SysEx open on the cable.
    Write({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05});  // open
    // Port B's note is due at once but has to wait until port A's SysEx ends.
    Write({0x90, 0x3C, 0x64}, 0, kPortB);
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x04, 0xF0, 0x01, 0x02}, {0x04, 0x03, 0x04, 0x05}}));
    Write({0xF8}, 0, kPortB);
    // Real-time from the other port is not held back by the open SysEx.
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x0F, 0xF8, 0, 0}})) << "the note waits for the SysEx's end";
    Write({0xF7});
    // F7 closes the SysEx, and only then does the waiting note go out.
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x05, 0xF7, 0, 0}, {0x09, 0x90, 0x3C, 0x64}}));
}

TEST_F(MidiOutQueueTest, WakesTheOwnerWhenAMessageBecomesTheEarliest) {
    Write({0x90, 0x3C, 0x64}, 10 * kMs);
    Write({0x90, 0x3C, 0x64}, 20 * kMs);
    Write({0x90, 0x3C, 0x64}, 5 * kMs);
    Write({0xF8}, 20 * kMs);
    // The 10 ms and 5 ms writes each become the earliest and wake the owner, while the 20 ms note
    // does not; the total of three means the 20 ms F8 wakes the owner too.
    EXPECT_EQ(m_Owner.wakes, 3);
}

TEST_F(MidiOutQueueTest, BadCallsAreRefusedAndQueueNothing) {
    const UCHAR note[] = {0x90, 0x3C, 0x64};
    EXPECT_EQ(m_Queue.QueueOutBytes(0, note, 3, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_Queue.QueueOutBytes(0, nullptr, 3, kPortA), E_INVALIDARG);
    // A port for which the owner holds no parse state is refused.
    EXPECT_EQ(m_Queue.QueueOutBytes(0, note, 3, miditest::kUnknownPort), E_INVALIDARG) << "no parse state";
    MidiOutQueue orphan(nullptr, &m_Pool);
    // A queue with no owner refuses every write.
    EXPECT_EQ(orphan.QueueOutBytes(0, note, 3, kPortA), E_INVALIDARG);
    EXPECT_TRUE(Drain().empty());
}

// Two SysEx messages of one write need a reference record. Without one the
// write fails whole instead of having its buffer released under the second.
TEST_F(MidiOutQueueTest, AWriteWhoseReferencesCannotBeRecordedQueuesNothing) {
    // F0 01 02 fills one packet and 03 stays carried, so the next write continues this SysEx.
    Write({0xF0, 0x01, 0x02, 0x03});  // an open SysEx continued below
    const UCHAR* earlier = LastBuffer();
    m_Owner.failReferences = true;
    // The write continues and ends the open SysEx and then starts a second one, so it needs a
    // reference record; when that record fails, the whole write is refused with E_OUTOFMEMORY.
    EXPECT_EQ(Write({0x04, 0xF7, 0x90, 0x3C, 0x64, 0xF0, 0x05, 0xF7}), E_OUTOFMEMORY);
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(m_Owner.ReleasesOf(LastBuffer()), 0) << "no reference was counted for it";
    EXPECT_EQ(m_Owner.ReleasesOf(earlier), 1) << "the continued SysEx gave its buffer back";
    m_Owner.failReferences = false;
    EXPECT_EQ(Write({0x90, 0x3C, 0x64}), 0);
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x09, 0x90, 0x3C, 0x64}})) << "the writer starts afresh";
}

// A write that only adds a real-time byte to an open SysEx leaves no byte of
// its buffer queued: the writer may reuse it at once.
TEST_F(MidiOutQueueTest, AWriteThatAddsNoSysExByteKeepsNoReference) {
    Write({0xF0, 0x01, 0x02, 0x03, 0x04});
    // F8 adds no SysEx byte, so the writer's buffer is not referenced and 0 comes back.
    EXPECT_EQ(Write({0xF8}), 0);
    // F0 01 02 can go out, but 03 04 waits for a third byte.
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x0F, 0xF8, 0, 0}, {0x04, 0xF0, 0x01, 0x02}}));
    // 05 fills the waiting packet, so this buffer is referenced until F7 is sent.
    EXPECT_EQ(Write({0x05, 0xF7}), 1);
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x04, 0x03, 0x04, 0x05}, {0x05, 0xF7, 0x00, 0x00}}));
}

TEST_F(MidiOutQueueTest, WithoutMemoryTheRestOfAWriteIsDroppedCleanly) {
    kernel::FailAllocationsOfTag(kObjectPoolTag);
    // The note and the SysEx are both lost, yet the call still returns 0, which tells the writer
    // its buffer holds no reference.
    EXPECT_EQ(Write({0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7}), 0);
    kernel::ClearPoolFailures();
    EXPECT_TRUE(Drain().empty());
    // A message record but no chunk for the SysEx: neither the SysEx nor any
    // of its data bytes on their own go out.
    m_Pool.ReleaseMessage(m_Pool.AllocMessage());
    kernel::FailAllocationsOfTag(kObjectPoolTag);
    // The SysEx is dropped along with the note that follows it in the same write.
    EXPECT_EQ(Write({0xF0, 0x01, 0x02, 0xF7, 0x90, 0x3C, 0x64}), 0);
    kernel::ClearPoolFailures();
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(Write({0x90, 0x3C, 0x64}), 0);
    // Once allocations succeed again, a later write is queued normally.
    EXPECT_EQ(Drain().size(), 1u);
}

// Without a chunk for its next buffer an open SysEx ends as far as it got
// instead of holding the cable for ever.
TEST_F(MidiOutQueueTest, ASysExThatCannotContinueEndsAndFreesTheCable) {
    // F0 01 02 fills a packet and leaves 03 04 carried while the SysEx stays open.
    Write({0xF0, 0x01, 0x02, 0x03, 0x04});
    kernel::FailAllocationsOfTag(kObjectPoolTag);
    EXPECT_EQ(Write({0x05, 0xF7}), 0) << "its bytes were dropped";
    kernel::ClearPoolFailures();
    Write({0x90, 0x3C, 0x64});
    // The SysEx ends with its carried 03 04 in a code 6 packet, with no F7, and the note that was
    // waiting goes out behind it.
    EXPECT_EQ(Drain(),
              (std::vector<Packet>{{0x04, 0xF0, 0x01, 0x02}, {0x06, 0x03, 0x04, 0x00}, {0x09, 0x90, 0x3C, 0x64}}));
}

TEST_F(MidiOutQueueTest, RemovingAPortsMessagesKeepsItsCompleteShortMessages) {
    Write({0x90, 0x3C, 0x64});
    Write({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05});
    const UCHAR* sysex = LastBuffer();
    Write({0x90, 0x40, 0x40}, 0, kPortB);
    Write({0xB0, 0x07}, 0, kPortB);  // unfinished
    Packet p;
    LONGLONG delay;
    // Taking two packets by hand leaves the SysEx open on the cable.
    m_Queue.NextOutPacket(0, p.data(), &delay);
    EXPECT_EQ(p, (Packet{0x09, 0x90, 0x3C, 0x64}));
    m_Queue.NextOutPacket(0, p.data(), &delay);
    EXPECT_EQ(p, (Packet{0x04, 0xF0, 0x01, 0x02})) << "the SysEx is half sent";
    // Port A's new note queues behind its own half-sent SysEx.
    Write({0x90, 0x3C, 0x00});  // waits behind the SysEx
    // Removing port B's messages keeps its complete note but discards the partial B0 07.
    m_Queue.RemoveSourceMessages(kPortB);
    // Removing port A's messages discards the half-sent SysEx and releases its buffer, but A's
    // complete note remains queued.
    m_Queue.RemoveSourceMessages(kPortA);
    EXPECT_EQ(m_Owner.ReleasesOf(sysex), 1);
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x09, 0x90, 0x40, 0x40}, {0x09, 0x90, 0x3C, 0x00}}));
    // The running status B0 survives the removal, so 40 7F become a full control change.
    EXPECT_EQ(Write({0x40, 0x7F}, 0, kPortB), 0);
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x0B, 0xB0, 0x40, 0x7F}})) << "the partial B0 07 was removed";
}

TEST_F(MidiOutQueueTest, TheDeviceGoneDropsSysExAndItsPendingState) {
    Write({0x90, 0x3C, 0x64});
    Write({0xF0, 0x01, 0x02, 0x03, 0x04});  // left pending for the next write
    const UCHAR* sysex = LastBuffer();
    m_Queue.DropSysExMessages();
    EXPECT_EQ(m_Owner.ReleasesOf(sysex), 1);
    // The carried part of the open SysEx is forgotten along with it.
    EXPECT_EQ(m_Owner.states[kPortA].Pending, nullptr);
    // With no SysEx open, 05 is a lone data byte, F7 is dropped, and 80 3C 00 is a complete note
    // off.
    EXPECT_EQ(Write({0x05, 0xF7, 0x80, 0x3C, 0x00}), 0) << "nothing continues the freed SysEx";
    EXPECT_EQ(Drain(), (std::vector<Packet>{{0x09, 0x90, 0x3C, 0x64}, {0x0F, 0x05, 0, 0}, {0x08, 0x80, 0x3C, 0x00}}));
}

TEST_F(MidiOutQueueTest, TeardownReleasesEveryBufferStillQueued) {
    {
        // A local queue, so its destructor runs at the closing brace.
        MidiOutQueue queue(&m_Owner, &m_Pool);
        m_Buffers.push_back({0xF0, 0x01, 0x02, 0x03});
        queue.QueueOutBytes(0, m_Buffers.back().data(), 4, kPortA);
    }
    // Destroying the queue with the open SysEx still queued releases the buffer once.
    EXPECT_EQ(m_Owner.ReleasesOf(LastBuffer()), 1);
}

// The codec's steps on their own.
TEST(MidiOutCodecSteps, TakeSysExBytesTakesAllOrNothingAndSkipsRealTime) {
    const UCHAR a[] = {0xF0, 0x01, 0xF8, 0x02};
    const UCHAR b[] = {0x03, 0xF7};
    SysExChunk second = {b, 0, 0, 2, nullptr};
    SysExChunk first = {a, 0, 0, 4, &second};
    UCHAR out[4] = {};
    // Counts across both chunks and skips F8: F0 01 02 from the first chunk plus 03 F7 from the
    // second gives 5.
    EXPECT_EQ(CountSysExBytes(&first, 10), 5u);
    // Asking for 6 when only 5 are there takes nothing.
    EXPECT_EQ(TakeSysExBytes(&first, out, 6), 0u);
    EXPECT_EQ(first.Position, 0u) << "nothing moves when too few are there";
    EXPECT_EQ(TakeSysExBytes(&first, out, 0), 0u);
    // Four bytes are taken across the chunk boundary, with F8 skipped.
    EXPECT_EQ(TakeSysExBytes(&first, out, 4), 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xF0, 0x01, 0x02, 0x03}));
    // Only F7 remains to be taken.
    EXPECT_EQ(CountSysExBytes(&first, 10), 1u);
}

}  // namespace
