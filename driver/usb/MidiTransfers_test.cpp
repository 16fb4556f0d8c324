#include "usb/MidiTransfers.h"

#include <gtest/gtest.h>
#include <kernel/KernelFixture.h>

#include <atomic>
#include <thread>

#include "core/PoolTags.h"
#include "testing/UsbMidiFixture.h"

namespace {

using miditest::Bytes;
using miditest::Packet;

class MidiTransfersTest : public UsbMidiFixture {
protected:
    NTSTATUS QueueAtDispatch(Packet packet, ULONG cable) {
        return AtDispatch([&] { return Transfers().QueueMidiOutPacket(packet.data(), cable); });
    }
    NTSTATUS FlushAtDispatch() {
        return AtDispatch([&] { return Transfers().FlushMidiOut(); });
    }
    PipeContext* InPipe() {
        UsbTransport* transport = Engine()->GetTransport();
        for (ULONG i = 0; i < transport->GetPipeCount(); ++i) {
            PipeContext* pipe = transport->GetPipe(i);
            if (MidiTransfers::IsMidiPipe(pipe) && pipe->Format.IsIn)
                return pipe;
        }
        return nullptr;
    }
    // Events that fill one full-speed transfer (16 packets) and `more` beyond it.
    void InjectNotes(int more) {
        for (int i = 0; i < 16 + more; ++i)
            Endpoints().InjectEvent(0, 0x09, 0x90, UCHAR(i), 0x40);
    }
    size_t ReadAll(MidiInPort* port) {
        size_t n = 0;
        while (!Read(port).bytes.empty())
            ++n;
        return n;
    }
};

// The IN completion sends its transfer again; the bus carries that out and
// completes it before IofCallDriver returns, with what the device has left.
// The inner completion must treat the transfer as any other.
TEST_F(MidiTransfersTest, InTransfersCompletedInsideTheirResubmissionKeepCirculating) {
    struct Case {
        const char* what;
        int more;         // events beyond the first transfer's 16
        bool zeroLength;  // the device then sends a zero-length packet
    } const cases[] = {
        {"more events", 1, false},
        {"a zero-length packet", 0, true},
    };
    MidiInPort* port = OpenIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            m_Bus->CompleteInsideCall(selkie::SelkieDevice::kMidiInEndpoint, 1);
            InjectNotes(c.more);
            if (c.zeroLength)
                Endpoints().SendZeroLengthIn();
            Later(2);
            EXPECT_EQ(m_Bus->pending_bulk(), 2u) << "both IN transfers wait for the device again";
            EXPECT_EQ(ReadAll(port), size_t(16 + c.more));
        }
    }
}

// Real threads: the completion that sent its transfer again is held just
// after the bus completed that resubmission inside the call, while a stop
// runs and frees the transfers. Once let go it must touch none of them
// (ASan: use after free).
TEST_F(MidiTransfersTest, AStopWhileTheSenderOfAnEarlyCompletionIsHeldFreesNothingInUse) {
    OpenIn();
    PipeContext* pipe = InPipe();
    ASSERT_NE(pipe, nullptr);
    kernel::Gate returning;
    m_Bus->SetInsideCallReturnHook([&] { returning.Enter(); });
    m_Bus->CompleteInsideCall(selkie::SelkieDevice::kMidiInEndpoint, 1);
    InjectNotes(1);
    kernel::SetThreaded(true);
    EXPECT_TRUE(returning.AwaitEntered());
    kernel::WaitWatch watch;
    std::thread stop([&] {
        Transfers().StopMidiInPipe(pipe);
        watch.Ended();
    });
    watch.AwaitBlocked();  // ended, or waiting for what the held thread still owes
    returning.Open();
    stop.join();
    kernel::SetThreaded(false);
    m_Bus->SetInsideCallReturnHook(nullptr);
    EXPECT_EQ(m_Bus->pending_bulk(), 0u);
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
}

// Real threads: the stop runs while the completion inside a resubmission is
// held in the input callback. The stop must wait for it, and free nothing
// that completion or its sender still touches (ASan, TSan).
TEST_F(MidiTransfersTest, AStopWhileAResubmissionCompletesInsideTheCallFreesNothingInUse) {
    OpenIn();
    PipeContext* pipe = InPipe();
    ASSERT_NE(pipe, nullptr);
    struct Held {
        kernel::Gate gate;
        std::atomic<int> calls{0};
        static void Input(PVOID context, const UCHAR*, ULONG) {
            auto* self = static_cast<Held*>(context);
            if (++self->calls == 2)  // the inner completion
                self->gate.Enter();
        }
    } held;
    Transfers().SetInputCallback(&Held::Input, &held);
    m_Bus->CompleteInsideCall(selkie::SelkieDevice::kMidiInEndpoint, 1);
    InjectNotes(1);
    kernel::SetThreaded(true);
    EXPECT_TRUE(held.gate.AwaitEntered());
    kernel::WaitWatch watch;
    std::thread stop([&] {
        Transfers().StopMidiInPipe(pipe);
        watch.Ended();
    });
    EXPECT_TRUE(watch.AwaitBlocked()) << "the stop waits for the held completion";
    held.gate.Open();
    stop.join();
    kernel::SetThreaded(false);
    EXPECT_EQ(m_Bus->pending_bulk(), 0u);
    EXPECT_EQ(pipe->MidiSlots[0], nullptr);
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
    EXPECT_EQ(held.calls, 2);
}

TEST_F(MidiTransfersTest, TheMidiSideKeepsTwoInTransfersPendingOnTheBulkEndpoint) {
    EXPECT_EQ(m_Bus->pending_bulk(), 0u);
    OpenIn();
    EXPECT_TRUE(Transfers().IsRunning());
    EXPECT_EQ(m_Bus->pending_bulk(), 2u) << "both wait while the device has nothing";
    Later(50);
    EXPECT_EQ(m_Bus->pending_bulk(), 2u);
}

TEST_F(MidiTransfersTest, ControllerEventsReachTheInputPortStampedOnArrival) {
    MidiInPort* port = OpenIn();
    const LONGLONG before = MidiTimeNow();
    Endpoints().InjectEvent(0, 0x09, 0x90, 0x3C, 0x64);
    Endpoints().InjectEvent(0, 0x0B, 0xB0, 0x07, 0x7F);
    Endpoints().InjectEvent(1, 0x09, 0x90, 0x3C, 0x64);  // no port of cable 1
    Later(2);
    miditest::Delivery d = Read(port);
    EXPECT_EQ(d.bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(d.complete, 1u);
    // Stamped when the transfer completed, less the input offset of 2 ms.
    EXPECT_GE(d.time, before - 2 * kernel::kMillisecond);
    EXPECT_LE(d.time, MidiTimeNow() - 2 * kernel::kMillisecond);
    EXPECT_EQ(Read(port).bytes, (Bytes{0xB0, 0x07, 0x7F}));
    EXPECT_TRUE(Read(port).bytes.empty());
    EXPECT_EQ(m_Bus->pending_bulk(), 2u) << "the transfer went back to the device";
}

TEST_F(MidiTransfersTest, ZeroLengthAndPartialTransfersDeliverOnlyWholePackets) {
    MidiInPort* port = OpenIn();
    Endpoints().SendZeroLengthIn(3);
    Later(5);
    EXPECT_FALSE(port->HasData());
    EXPECT_EQ(m_Bus->pending_bulk(), 2u) << "zero-length transfers are resubmitted";
    Endpoints().Inject({0x09, 0x90, 0x3C, 0x64, 0x08, 0x80});  // a packet and a half
    Later(2);
    EXPECT_EQ(Read(port).bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_TRUE(Read(port).bytes.empty()) << "the half packet is dropped, not read past";
}

// A failed completion's bytes are not input, whatever its buffer holds.
TEST_F(MidiTransfersTest, AFailedInTransferDeliversNothing) {
    MidiInPort* port = OpenIn();
    m_Bus->FailBulkTransfers(selkie::SelkieDevice::kMidiInEndpoint, 1, STATUS_DEVICE_DATA_ERROR,
                             USBD_STATUS_DATA_OVERRUN);
    Endpoints().InjectEvent(0, 0x09, 0x90, 0x3C, 0x64);
    Later(2);
    EXPECT_FALSE(port->HasData());
    EXPECT_EQ(port->GetReceivedCount(), 0);
    EXPECT_EQ(m_Bus->pending_bulk(), 2u) << "a transient failure resubmits";
    Endpoints().InjectEvent(0, 0x09, 0x90, 0x3D, 0x64);
    Later(2);
    EXPECT_EQ(Read(port).bytes, (Bytes{0x90, 0x3D, 0x64}));
}

TEST_F(MidiTransfersTest, StallsAndCancelsRetireInTransfers) {
    MidiInPort* port = OpenIn();
    Endpoints().StallIn(1);
    Later(2);
    EXPECT_EQ(m_Bus->pending_bulk(), 1u) << "a stall ends that transfer";
    Endpoints().GarbleIn(1);
    Later(2);
    EXPECT_EQ(m_Bus->pending_bulk(), 0u);
    EXPECT_FALSE(port->HasData());
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 2u) << "kept for the stop";
}

TEST_F(MidiTransfersTest, AnInTransferThatKeepsFailingRetiresInsteadOfSpinning) {
    OpenIn();
    m_Bus->FailBulkTransfers(selkie::SelkieDevice::kMidiInEndpoint, 1000, STATUS_DEVICE_DATA_ERROR,
                             USBD_STATUS_DATA_OVERRUN);
    for (int i = 0; i < 40; ++i) {
        Endpoints().InjectEvent(0, 0x0F, 0xF8);
        Later(1);
    }
    EXPECT_EQ(m_Bus->pending_bulk(), 0u);
}

TEST_F(MidiTransfersTest, SixteenPacketsFillOneFullSpeedTransferAndTheSixteenthSendsIt) {
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(QueueAtDispatch({0x09, 0x90, UCHAR(i), 0x40}, 0), STATUS_SUCCESS);
    EXPECT_EQ(QueueAtDispatch({0x09, 0x90, 15, 0x40}, 0), 1);
    EXPECT_EQ(QueueAtDispatch({0x0F, 0xF8, 0, 0}, 2), STATUS_SUCCESS);
    EXPECT_EQ(FlushAtDispatch(), STATUS_PENDING);
    EXPECT_EQ(FlushAtDispatch(), STATUS_SUCCESS) << "nothing left to send";
    Later(2);
    EXPECT_EQ(Endpoints().out_transfer_lengths(), (std::vector<uint32_t>{64, 4}));
    const std::vector<Packet> arrived = Arrived();
    ASSERT_EQ(arrived.size(), 17u);
    EXPECT_EQ(arrived[15], (Packet{0x09, 0x90, 15, 0x40}));
    EXPECT_EQ(arrived[16], (Packet{0x2F, 0xF8, 0, 0})) << "cable 2 in the high nibble";
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
}

TEST_F(MidiTransfersTest, AFailedOutTransferIsDroppedWithItsPackets) {
    Endpoints().StallOut(1);
    QueueAtDispatch({0x09, 0x90, 0x3C, 0x64}, 0);
    FlushAtDispatch();
    Later(2);
    QueueAtDispatch({0x08, 0x80, 0x3C, 0x00}, 0);
    FlushAtDispatch();
    Later(2);
    EXPECT_EQ(Arrived(), (std::vector<Packet>{{0x08, 0x80, 0x3C, 0x00}}));
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
}

TEST_F(MidiTransfersTest, APassiveSendWaitsForItsCompletion) {
    QueueAtDispatch({0x09, 0x90, 0x3C, 0x64}, 0);
    EXPECT_EQ(Transfers().FlushMidiOut(), STATUS_SUCCESS);
    EXPECT_EQ(Arrived().size(), 1u);
}

// The sender gives up after 500 ms and cancels; the completion that follows
// still finds the transfer, which goes only when both are done with it.
TEST_F(MidiTransfersTest, APassiveSendThatTimesOutCancelsWithoutUsingFreedMemory) {
    Endpoints().NeverCompleteOut(true);
    QueueAtDispatch({0x09, 0x90, 0x3C, 0x64}, 0);
    const LONGLONG start = kernel::Now();
    EXPECT_EQ(Transfers().FlushMidiOut(), STATUS_IO_TIMEOUT);
    EXPECT_EQ(kernel::Now() - start, 500 * kernel::kMillisecond);
    EXPECT_EQ(m_Bus->pending_bulk(), 0u) << "cancelled";
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
    EXPECT_TRUE(Arrived().empty());
}

// An OUT transfer the bus completes inside the call: the completion frees it
// before the send returns, at dispatch level with nothing left for the
// sender, at passive level after the sender's own hold.
TEST_F(MidiTransfersTest, OutTransfersCompletedInsideTheCallArriveAndAreFreedOnce) {
    struct Case {
        const char* what;
        bool dispatch;
        NTSTATUS sent;
    } const cases[] = {
        {"from the scheduler", true, STATUS_PENDING},
        {"from passive level", false, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Endpoints().ClearRecords();
        m_Bus->CompleteInsideCall(selkie::SelkieDevice::kMidiOutEndpoint, 1);
        QueueAtDispatch({0x09, 0x90, 0x3C, 0x64}, 0);
        EXPECT_EQ(c.dispatch ? FlushAtDispatch() : Transfers().FlushMidiOut(), c.sent);
        EXPECT_EQ(Arrived(), (std::vector<Packet>{{0x09, 0x90, 0x3C, 0x64}})) << "before the send returned";
        EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
    }
}

// A device whose MIDI endpoints cannot carry a whole event packet: they are
// left unused rather than written past their buffers.
class MidiTransfersOnABrokenDeviceTest : public UsbMidiFixture {
protected:
    void SetUp() override {
        std::vector<uint8_t> config = selkie::SelkieDevice::ConfigurationDescriptor(usbsim::Speed::Full);
        for (size_t at = 0; at + 6 <= config.size() && config[at] >= 2; at += config[at]) {
            const uint8_t address = config[at + 2];
            if (config[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && (address & 0x7F) == 0x03) {
                config[at + 4] = 2;  // wMaxPacketSize
                config[at + 5] = 0;
            }
        }
        m_Selkie.ServeDescriptors({{}, {config}});
        UsbMidiFixture::SetUp();
    }
};

TEST_F(MidiTransfersOnABrokenDeviceTest, EndpointsTooSmallForAPacketAreNotUsed) {
    MidiInPort* in = OpenIn();
    EXPECT_EQ(m_Bus->pending_bulk(), 0u);
    EXPECT_EQ(Transfers().FindOutPipe(), nullptr);
    Send(OpenOut(), {0x90, 0x3C, 0x64});
    Endpoints().InjectEvent(0, 0x09, 0x90, 0x3C, 0x64);
    Later(3);
    EXPECT_TRUE(Arrived().empty());
    EXPECT_FALSE(in->HasData());
}

}  // namespace
