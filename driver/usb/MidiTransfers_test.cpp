#include "usb/MidiTransfers.h"

#include <gtest/gtest.h>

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
};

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
