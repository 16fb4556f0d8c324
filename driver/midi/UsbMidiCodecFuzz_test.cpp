// Deterministic fuzzing of the USB-MIDI codec in both directions, through an
// output port, its queue, the packets it gives, the router and an input
// port's ring: random byte streams and random packets must neither crash nor
// upset the sanitizers or the buffer bookkeeping, and every well-formed
// message stream, written in random pieces with running status and real-time
// bytes anywhere, must come back message for message.
//
// SELKIE_MIDI_FUZZ_ROUNDS sets the number of rounds per test (default 200).
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "testing/MidiFixture.h"

namespace {

using miditest::Bytes;
using miditest::Packet;

int Rounds() {
    const char* text = std::getenv("SELKIE_MIDI_FUZZ_ROUNDS");
    const int rounds = text != nullptr ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 200;
}

UCHAR RandomRealTime(std::mt19937& rng) {
    static const UCHAR kRealTime[] = {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
    return kRealTime[rng() % 6];
}

// A well-formed stream: messages as they are meant (each with its status),
// and the bytes that carry them, with running status where it may be used
// and real-time bytes between any two bytes.
struct Stream {
    std::vector<Bytes> messages;  // non-real-time messages, SysEx whole
    Bytes realTime;               // real-time bytes in order
    Bytes bytes;
};

Stream WellFormed(std::mt19937& rng, int count) {
    Stream s;
    UCHAR running = 0;
    auto put = [&](UCHAR byte) {
        if (rng() % 8 == 0) {
            const UCHAR rt = RandomRealTime(rng);
            s.bytes.push_back(rt);
            s.realTime.push_back(rt);
        }
        s.bytes.push_back(byte);
    };
    auto data = [&] { return UCHAR(rng() % 0x80); };
    for (int i = 0; i < count; ++i) {
        Bytes m;
        switch (rng() % 6) {
            case 0:
            case 1:
            case 2: {  // channel message
                const UCHAR status = UCHAR(0x80 + (rng() % 7) * 0x10 + rng() % 16);
                m = {status, data()};
                if (status < 0xC0 || status >= 0xE0)
                    m.push_back(data());
                if (status != running || rng() % 3 == 0)
                    put(status);
                for (size_t k = 1; k < m.size(); ++k)
                    put(m[k]);
                running = status;
                break;
            }
            case 3: {  // system common
                static const UCHAR kCommon[] = {0xF1, 0xF2, 0xF3, 0xF6};
                const UCHAR status = kCommon[rng() % 4];
                m = {status};
                const size_t extra = status == 0xF2 ? 2 : status == 0xF6 ? 0 : 1;
                for (size_t k = 0; k < extra; ++k)
                    m.push_back(data());
                for (UCHAR byte : m)
                    put(byte);
                running = 0;
                break;
            }
            case 4: {  // SysEx
                m = {0xF0};
                const size_t length = rng() % 4 == 0 ? rng() % 400 : rng() % 12;
                for (size_t k = 0; k < length; ++k)
                    m.push_back(data());
                m.push_back(0xF7);
                for (UCHAR byte : m)
                    put(byte);
                running = 0;
                break;
            }
            default: {  // real-time on its own
                const UCHAR rt = RandomRealTime(rng);
                s.bytes.push_back(rt);
                s.realTime.push_back(rt);
                continue;
            }
        }
        s.messages.push_back(m);
    }
    return s;
}

class MidiCodecFuzz : public miditest::RouterFixture {
protected:
    MidiCodecFuzz() : m_OutPort(m_Router->CreateOutPort(&m_Out, 0)), m_InPort(OpenIn()) {}
    ~MidiCodecFuzz() override {
        m_Router->DestroyOutPort(m_OutPort);
        m_Router->DestroyInPort(m_InPort);
    }

    // Sends the bytes in random pieces; between pieces the scheduler may take
    // packets out, which go straight to the input side.
    void SendInPieces(std::mt19937& rng, const Bytes& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % 24);
            const HRESULT result = Send(m_OutPort, Bytes(bytes.begin() + at, bytes.begin() + at + n));
            ASSERT_TRUE(result == 0 || result == 1) << std::hex << result;
            m_Referenced.push_back(result == 1);
            at += n;
            if (rng() % 3 == 0)
                Pump(rng() % 8);
        }
    }
    // Takes up to `limit` packets (all with a negative limit) and delivers
    // them; the input port is read often enough that its ring never fills.
    void Pump(int limit = -1) {
        MidiOutQueue* queue = m_Interface.GetOutputQueue(0);
        for (int n = 0; limit < 0 || n < limit; ++n) {
            Packet p;
            LONGLONG delay = 0;
            ASSERT_EQ(queue->NextOutPacket(0, p.data(), &delay), S_OK);
            if (p[0] == 0xFF)
                return;
            ASSERT_GE(p[0], 2) << "a code index that carries bytes";
            ASSERT_LE(p[0], 15);
            m_Router->DeliverInput(0, 0, 0, p.data());
            if (m_InPort->GetHeldEvents() > 200)
                ReadAll();
        }
    }
    // Every event the input port holds, split back into messages.
    void ReadAll() {
        for (int guard = 0; guard < 100000; ++guard) {
            UCHAR buffer[64];
            const ULONG maximum = 3 + m_ReadRng() % 40;
            LONGLONG time;
            ULONG complete = 0;
            const LONG n = m_InPort->ReadEvent(&time, buffer, maximum, &complete);
            ASSERT_GE(n, 0);
            ASSERT_LE(ULONG(n), maximum);
            if (n == 0 && !m_InPort->HasData())
                break;
            if (complete) {
                if (n == 1 && buffer[0] >= 0xF8)
                    m_RealTime.push_back(buffer[0]);
                else
                    m_Messages.emplace_back(buffer, buffer + n);
                continue;
            }
            for (LONG i = 0; i < n; ++i) {
                m_SysEx.push_back(buffer[i]);
                if (buffer[i] == 0xF7) {
                    m_Messages.push_back(m_SysEx);
                    m_SysEx.clear();
                }
            }
        }
    }
    void Forget() {
        m_Pieces.clear();
        m_Referenced.clear();
        m_Out.released.clear();
        m_Messages.clear();
        m_RealTime.clear();
        m_SysEx.clear();
    }

    MidiOutPort* m_OutPort;
    MidiInPort* m_InPort;
    std::deque<Bytes>& m_Pieces = m_Buffers.All();
    std::vector<bool> m_Referenced;
    std::mt19937 m_ReadRng{7};
    // What the input port gave back.
    std::vector<Bytes> m_Messages;
    Bytes m_RealTime;
    Bytes m_SysEx;  // an unfinished SysEx
};

TEST_F(MidiCodecFuzz, WellFormedMessagesSurviveTheRoundTrip) {
    const int rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::mt19937 rng(round);
        const Stream s = WellFormed(rng, 1 + rng() % 40);
        SendInPieces(rng, s.bytes);
        if (HasFatalFailure())
            return;
        Pump();
        ReadAll();
        ASSERT_EQ(m_Messages, s.messages);
        ASSERT_EQ(m_RealTime, s.realTime);
        ASSERT_TRUE(m_SysEx.empty());
        // Every buffer the queue held on to has been given back.
        for (size_t i = 0; i < m_Pieces.size(); ++i)
            ASSERT_EQ(m_Out.ReleasesOf(m_Pieces[i].data()) > 0, bool(m_Referenced[i])) << "piece " << i;
        Forget();
    }
}

TEST_F(MidiCodecFuzz, RandomByteStreamsAndPacketsLeaveNothingBehind) {
    const int rounds = Rounds();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::mt19937 rng(1000003u * round + 17);
        Bytes bytes(rng() % 300);
        for (UCHAR& b : bytes)
            b = UCHAR(rng() % 4 == 0 ? 0x80 + rng() % 0x80 : rng() % 0x100);
        SendInPieces(rng, bytes);
        if (HasFatalFailure())
            return;
        Pump();
        // Random packets from a misbehaving device, raw-byte ones included.
        m_In.takes = rng() % 2 == 0;
        for (int i = 0; i < 200; ++i) {
            Packet p;
            for (UCHAR& b : p)
                b = UCHAR(rng());
            if (rng() % 4 == 0)
                p[0] = UCHAR(0x89 + rng() % 3);
            m_Router->DeliverInput(0, i, p[0] >> 4, Packet{UCHAR(p[0] & 0x0F), p[1], p[2], p[3]}.data());
            if (rng() % 5 == 0)
                m_Router->DeliverInput(0, i, 0, p.data());
            ASSERT_LE(m_InPort->GetHeldEvents(), 255u);
        }
        for (int guard = 0; guard < 100000 && m_InPort->HasData(); ++guard) {
            UCHAR buffer[8];
            LONGLONG time;
            ULONG complete;
            ASSERT_LE(m_InPort->ReadEvent(&time, buffer, 1 + rng() % 8, &complete), 8);
        }
        // Closing the writer's stream gives back every buffer it referred to.
        Send(m_OutPort, {0xF7, 0x90, 0x00, 0x00});
        Pump();
        for (size_t i = 0; i + 1 < m_Pieces.size(); ++i)
            ASSERT_EQ(m_Out.ReleasesOf(m_Pieces[i].data()) > 0, bool(m_Referenced[i])) << "piece " << i;
        // What the input port keeps (an unended SysEx from the random
        // packets) goes before the next round.
        m_Router->DestroyInPort(m_InPort);
        m_InPort = OpenIn();
        Forget();
        m_In.takes = false;
    }
}

}  // namespace
