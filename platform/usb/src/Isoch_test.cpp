// The simulated bus's isochronous transfers, with the simulated Selkie
// configured and both streaming interfaces at alternate setting 1.
#include <gtest/gtest.h>
#include <kernel/KernelFixture.h>
#include <selkie/SelkieDevice.h>

#include <memory>
#include <vector>

#include "usbdi.h"
#include "usbsim/Bus.h"

namespace {

using selkie::SelkieDevice;
using usbsim::Bus;
using usbsim::Speed;

// One isochronous URB with its buffer and IRP; records where it completed.
struct Transfer {
    // Sized to hold the packet table that follows the isochronous URB header, which can exceed
    // sizeof(URB).
    std::vector<UCHAR> urbBytes;
    std::vector<UCHAR> buffer;
    PIRP irp = nullptr;
    bool done = false;
    // The bus frame current when OnDone ran, compared in tests against the expected completion
    // frame.
    ULONG doneFrame = 0;
    // True when OnDone had already run before IoCallDriver returned.
    bool insideCall = false;
    Bus* bus = nullptr;

    PURB urb() { return reinterpret_cast<PURB>(urbBytes.data()); }
    _URB_ISOCH_TRANSFER& iso() { return urb()->UrbIsochronousTransfer; }
    ~Transfer() {
        if (irp)
            IoFreeIrp(irp);
    }
};

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion processing, so the IRP stays with the
// test to inspect and, through ~Transfer, to free.
NTSTATUS OnDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    auto* t = static_cast<Transfer*>(context);
    t->done = true;
    t->doneFrame = t->bus->CurrentFrame();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

class BusIsochTest : public kernel::KernelFixture {
protected:
    // Each call replaces the bus. The device is plugged in before any request. Control latency is
    // zero because SubmitSync checks completion right after IoCallDriver, without advancing time.
    void Configure(Speed speed) {
        m_Bus = std::make_unique<Bus>(speed);
        m_Bus->Plug(m_Device);
        m_Bus->SetControlLatency(0);
        std::vector<UCHAR> config = SelkieDevice::ConfigurationDescriptor(speed);
        auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
        USBD_INTERFACE_LIST_ENTRY list[5] = {};
        // Interfaces 0 to 3 are parsed at alternate setting 0. The fifth, zeroed entry ends the
        // list.
        for (LONG i = 0; i < 4; ++i)
            list[i].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, i, 0, -1, -1, -1);
        PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list);
        ASSERT_EQ(SubmitSync(urb), STATUS_SUCCESS);
        USBD_CONFIGURATION_HANDLE handle = urb->UrbSelectConfiguration.ConfigurationHandle;
        ExFreePool(urb);
        // Each streaming interface is then switched to alternate setting 1, and its IN and OUT
        // pipes are kept for the tests.
        for (UCHAR number : {SelkieDevice::kPlaybackInterface, SelkieDevice::kCaptureInterface}) {
            // Room for two pipe entries, and never less than a full URB.
            std::vector<UCHAR> storage(std::max<size_t>(sizeof(URB), GET_SELECT_INTERFACE_REQUEST_SIZE(2)));
            auto* select = reinterpret_cast<PURB>(storage.data());
            select->UrbHeader.Length = USHORT(GET_SELECT_INTERFACE_REQUEST_SIZE(2));
            select->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
            select->UrbSelectInterface.ConfigurationHandle = handle;
            select->UrbSelectInterface.Interface.Length = USHORT(GET_USBD_INTERFACE_SIZE(2));
            select->UrbSelectInterface.Interface.InterfaceNumber = number;
            select->UrbSelectInterface.Interface.AlternateSetting = 1;
            ASSERT_EQ(SubmitSync(select), STATUS_SUCCESS);
            const auto& info = select->UrbSelectInterface.Interface;
            for (ULONG i = 0; i < info.NumberOfPipes; ++i) {
                if (info.Pipes[i].EndpointAddress == SelkieDevice::kInEndpoint)
                    m_In = info.Pipes[i];
                if (info.Pipes[i].EndpointAddress == SelkieDevice::kOutEndpoint)
                    m_Out = info.Pipes[i];
            }
        }
    }

    NTSTATUS SubmitSync(PURB urb) {
        Transfer t;
        t.bus = m_Bus.get();
        t.irp = IoAllocateIrp(CCHAR(m_Bus->pdo()->StackSize + 1), FALSE);
        Send(&t, urb);
        EXPECT_TRUE(t.done);
        return t.irp->IoStatus.Status;
    }

    void Send(Transfer* t, PURB urb) {
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(t->irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = urb;
        IoSetCompletionRoutine(t->irp, &OnDone, t, TRUE, TRUE, TRUE);
        IoCallDriver(m_Bus->pdo(), t->irp);
        // Completion that already happened before IoCallDriver returned is what marks a transfer
        // as completed inside the call.
        t->insideCall = t->done;
    }

    // An isochronous transfer of `packets` packets on a pipe; OUT packets carry
    // `outFrames` frames each.
    std::unique_ptr<Transfer> Submit(const USBD_PIPE_INFORMATION& pipe, ULONG packets, ULONG startFrame,
                                     bool asap = false, ULONG outFrames = 48) {
        auto t = std::make_unique<Transfer>();
        t->bus = m_Bus.get();
        t->irp = IoAllocateIrp(CCHAR(m_Bus->pdo()->StackSize + 1), FALSE);
        t->urbBytes.assign(std::max<size_t>(sizeof(URB), GET_ISO_URB_SIZE(packets)), 0);
        // Each packet gets one max packet of buffer.
        t->buffer.assign(packets * pipe.MaximumPacketSize, 0);
        auto& iso = t->iso();
        iso.Hdr.Length = USHORT(GET_ISO_URB_SIZE(packets));
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = pipe.PipeHandle;
        const bool isIn = (pipe.EndpointAddress & 0x80) != 0;
        // IN transfers also allow short packets, since capture packets vary in length.
        iso.TransferFlags = (isIn ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0) |
                            (asap ? USBD_START_ISO_TRANSFER_ASAP : 0);
        iso.TransferBuffer = t->buffer.data();
        iso.TransferBufferLength = ULONG(t->buffer.size());
        iso.StartFrame = startFrame;
        iso.NumberOfPackets = packets;
        ULONG offset = 0;
        for (ULONG k = 0; k < packets; ++k) {
            // IN packets sit at a max-packet stride, so each one's room is exactly one max packet.
            // OUT packets are packed back to back, each holding outFrames eight-byte frames capped
            // at the max packet. Six frames give 48 bytes.
            iso.IsoPacket[k].Offset = isIn ? k * pipe.MaximumPacketSize : offset;
            iso.IsoPacket[k].Length = isIn ? 0 : std::min<ULONG>(outFrames * 8, pipe.MaximumPacketSize);
            offset += iso.IsoPacket[k].Length;
        }
        // The OUT length is trimmed to the packed total, so the last packet ends exactly at the
        // buffer end.
        if (!isIn)
            iso.TransferBufferLength = offset;
        Send(t.get(), t->urb());
        return t;
    }

    // Frames are one millisecond, so ms milliseconds pass ms frames.
    void RunMs(LONGLONG ms) { kernel::Advance(ms * kernel::kMillisecond); }

    SelkieDevice m_Device;
    std::unique_ptr<Bus> m_Bus;
    USBD_PIPE_INFORMATION m_In{}, m_Out{};
};

// Each case expects completion at start + frames - 1 + lag. For example, 16 high-speed packets
// span 2 frames, so with a lag of 5 the transfer completes at start + 6. IN packets hold 48
// eight-byte frames per full-speed frame, or 6 per high-speed microframe.
TEST_F(BusIsochTest, TransferCompletesItsLagAfterItsLastFrame) {
    struct Case {
        Speed speed;
        ULONG packets;
        uint32_t lag;
        ULONG frames;
    };
    for (const Case& c : {Case{Speed::Full, 1, 1, 1}, Case{Speed::Full, 4, 3, 4}, Case{Speed::High, 8, 1, 1},
                          Case{Speed::High, 16, 5, 2}}) {
        SCOPED_TRACE(c.packets);
        Configure(c.speed);
        m_Bus->SetIsochCompletionLag(c.lag);
        const ULONG start = m_Bus->CurrentFrame() + 5;
        auto t = Submit(m_In, c.packets, start);
        EXPECT_FALSE(t->done);
        EXPECT_EQ(m_Bus->pending_isoch(), 1u);
        RunMs(20);
        ASSERT_TRUE(t->done);
        EXPECT_EQ(t->doneFrame, start + c.frames - 1 + c.lag);
        EXPECT_EQ(t->irp->IoStatus.Status, STATUS_SUCCESS);
        EXPECT_EQ(t->iso().Hdr.Status, USBD_STATUS_SUCCESS);
        for (ULONG k = 0; k < c.packets; ++k) {
            EXPECT_EQ(t->iso().IsoPacket[k].Status, USBD_STATUS_SUCCESS);
            EXPECT_EQ(t->iso().IsoPacket[k].Length, (c.speed == Speed::High ? 6u : 48u) * 8);
        }
        m_Bus.reset();
    }
}

TEST_F(BusIsochTest, StartFrameOutsideTheWindowIsRefused) {
    struct Case {
        LONG ahead;  // start frame - current frame
        ULONG packets;
        USBD_STATUS urb;
        ULONG latePackets;
    };
    // A single packet at ahead 0 is refused because its only frame has begun. Four packets at
    // ahead -1 pass with two late. At ahead -100 all four frames are past.
    const Case cases[] = {
        {1024, 1, USBD_STATUS_SUCCESS, 0},      {1025, 1, USBD_STATUS_BAD_START_FRAME, 1},
        {0, 1, USBD_STATUS_BAD_START_FRAME, 1}, {-100, 4, USBD_STATUS_BAD_START_FRAME, 4},
        {-1, 4, USBD_STATUS_SUCCESS, 2},        {1, 4, USBD_STATUS_SUCCESS, 0},
    };
    Configure(Speed::Full);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        // A negative ahead wraps in ULONG, but the bus's signed difference recovers it.
        auto t = Submit(m_In, c.packets, m_Bus->CurrentFrame() + ULONG(c.ahead));
        if (c.urb == USBD_STATUS_BAD_START_FRAME) {
            // A refused start frame completes before IoCallDriver returns.
            EXPECT_TRUE(t->insideCall);
            EXPECT_EQ(t->irp->IoStatus.Status, STATUS_UNSUCCESSFUL);
        }
        // Long enough to reach the completion of the case starting 1024 frames ahead.
        RunMs(1100);
        ASSERT_TRUE(t->done);
        EXPECT_EQ(t->iso().Hdr.Status, c.urb);
        ULONG late = 0;
        for (ULONG k = 0; k < c.packets; ++k)
            late += USBD_ERROR(t->iso().IsoPacket[k].Status) ? 1 : 0;
        EXPECT_EQ(late, c.latePackets);
        EXPECT_EQ(t->iso().ErrorCount, c.latePackets);
    }
}

TEST_F(BusIsochTest, AsSoonAsPossibleAppendsAfterTheLastQueuedFrame) {
    Configure(Speed::High);
    const ULONG now = m_Bus->CurrentFrame();
    // The OUT pipe has nothing queued, so ASAP picks the next frame.
    auto idle = Submit(m_Out, 8, 0, true);
    EXPECT_EQ(idle->iso().StartFrame, now + 1);
    // Sixteen high-speed packets occupy frames now+10 and now+11.
    auto explicitStart = Submit(m_Out, 16, now + 10);
    auto appended = Submit(m_Out, 8, 0, true);
    EXPECT_EQ(appended->iso().StartFrame, now + 12);
    auto other = Submit(m_In, 8, 0, true);  // queues are per pipe
    EXPECT_EQ(other->iso().StartFrame, now + 1);
    RunMs(20);
    EXPECT_TRUE(appended->done);
    // The OUT transfers carry 8 + 16 + 8 packets, and all of them reached the device.
    EXPECT_EQ(m_Device.isoch().out_packets(), 32u);
}

TEST_F(BusIsochTest, CapturePacketsFollowTheDeviceClock) {
    for (int32_t ppm : {0, 2000, -2000}) {
        SCOPED_TRACE(ppm);
        Configure(Speed::Full);
        m_Device.isoch().SetDriftPpm(ppm);
        std::vector<std::unique_ptr<Transfer>> transfers;
        const ULONG start = m_Bus->CurrentFrame() + 1;
        // One hundred back-to-back transfers of four packets cover 400 consecutive frames with no
        // gap.
        for (ULONG i = 0; i < 100; ++i)
            transfers.push_back(Submit(m_In, 4, start + 4 * i));
        RunMs(500);
        uint64_t frames = 0;
        int sizes[3] = {};
        int next = -1;
        for (auto& t : transfers) {
            ASSERT_TRUE(t->done);
            for (ULONG k = 0; k < 4; ++k) {
                const auto& p = t->iso().IsoPacket[k];
                // Eight bytes per audio frame. With drift, a packet holds 47 to 49 frames.
                const ULONG n = p.Length / 8;
                ASSERT_GE(n, 47u);
                ASSERT_LE(n, 49u);
                ++sizes[n - 47];
                frames += n;
                auto* samples = reinterpret_cast<const int16_t*>(t->buffer.data() + p.Offset);
                for (ULONG f = 0; f < n; ++f) {
                    // The low 12 bits of the first sample count up by one per audio frame, modulo
                    // 4096. The sequence must continue across packets and transfers, so no frame
                    // is lost or repeated.
                    const int v = samples[f * 4] & 0xFFF;
                    if (next >= 0) {
                        ASSERT_EQ(v, next);
                    }
                    next = (v + 1) & 0xFFF;
                    // The top four bits of the fourth sample must be 3 in every frame.
                    ASSERT_EQ(uint16_t(samples[f * 4 + 3]) >> 12, 3);
                }
            }
        }
        // The expected total is 400 × 48 = 19200 frames, scaled by the drift. At +2000 ppm that is
        // 19238.4, within one frame.
        EXPECT_NEAR(double(frames), 400 * 48 * (1 + ppm / 1e6), 1.0);
        // Positive drift must produce some 49-frame packets and negative drift some 47-frame
        // packets. With no drift, all 400 packets hold 48 frames.
        if (ppm > 0) {
            EXPECT_GT(sizes[2], 0);
        } else if (ppm < 0) {
            EXPECT_GT(sizes[0], 0);
        } else {
            EXPECT_EQ(sizes[1], 400);
        }
        m_Bus.reset();
    }
}

// Eight high-speed OUT packets of six frames, 48 bytes each, all fall in frame start, one per
// microframe 0 to 7.
TEST_F(BusIsochTest, PlaybackPacketsAreRecordedPerFrame) {
    Configure(Speed::High);
    const ULONG start = m_Bus->CurrentFrame() + 2;
    auto t = Submit(m_Out, 8, start, false, 6);
    // The buffer is filled after submission, so the data stage reads it only when the frame
    // arrives, not at submit.
    for (ULONG i = 0; i < t->buffer.size(); ++i)
        t->buffer[i] = UCHAR(i);
    RunMs(5);
    ASSERT_TRUE(t->done);
    const auto& log = m_Device.isoch().out_log();
    ASSERT_EQ(log.size(), 8u);
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(log[k].frame, start);
        EXPECT_EQ(log[k].microframe, k);
        ASSERT_EQ(log[k].bytes.size(), 48u);
        // Each byte holds its buffer index, so packet k begins with byte 48·k modulo 256.
        EXPECT_EQ(log[k].bytes[0], UCHAR(48 * k));
    }
}

TEST_F(BusIsochTest, InjectedFaults) {
    Configure(Speed::Full);
    // A whole transfer fails.
    m_Bus->FailIsochTransfers(SelkieDevice::kInEndpoint, 1);
    // The one armed failure on the IN endpoint is consumed by this transfer.
    auto failed = Submit(m_In, 2, m_Bus->CurrentFrame() + 2);
    // Empty and garbled capture packets.
    m_Device.isoch().SendEmptyInPackets(1);
    m_Device.isoch().GarbleInPackets(1);
    // The garble reaches packet 0 and the empty reply reaches packet 1. Packet 2 is normal.
    auto faulty = Submit(m_In, 3, m_Bus->CurrentFrame() + 4);
    // A completion inside IoCallDriver, after one more submission.
    m_Bus->CompleteIsochInsideCall(1);
    // This transfer takes the submission the armed count waits for, so only the next one completes
    // inside the call.
    auto later = Submit(m_Out, 1, m_Bus->CurrentFrame() + 8);
    auto inside = Submit(m_Out, 1, m_Bus->CurrentFrame() + 9);
    EXPECT_FALSE(later->insideCall);
    EXPECT_TRUE(inside->insideCall);
    EXPECT_EQ(inside->iso().Hdr.Status, USBD_STATUS_SUCCESS);
    // One that fails, chosen by endpoint.
    m_Bus->FailIsochTransfers(SelkieDevice::kOutEndpoint, 1);
    // Both a failure and an inside-call completion are armed on the OUT endpoint, so the failure
    // shows as soon as IoCallDriver returns.
    m_Bus->CompleteInsideCall(SelkieDevice::kOutEndpoint, 1);
    auto insideFailed = Submit(m_Out, 1, m_Bus->CurrentFrame() + 10);
    EXPECT_TRUE(insideFailed->insideCall);
    EXPECT_EQ(insideFailed->irp->IoStatus.Status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(insideFailed->iso().Hdr.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
    RunMs(20);

    EXPECT_EQ(failed->irp->IoStatus.Status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(failed->iso().Hdr.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
    // The fault zeroes IN packet lengths even though no data stage ran.
    EXPECT_EQ(failed->iso().IsoPacket[1].Length, 0u);
    EXPECT_EQ(faulty->irp->IoStatus.Status, STATUS_SUCCESS);
    EXPECT_EQ(faulty->iso().IsoPacket[0].Status, USBD_STATUS_XACT_ERROR);  // the garble comes first
    EXPECT_EQ(faulty->iso().IsoPacket[0].Length, 0u);
    EXPECT_EQ(faulty->iso().IsoPacket[1].Status, USBD_STATUS_SUCCESS);
    // An empty reply is still an acknowledged packet, so it counts as success with length 0 and
    // stays out of ErrorCount.
    EXPECT_EQ(faulty->iso().IsoPacket[1].Length, 0u);
    EXPECT_EQ(faulty->iso().IsoPacket[2].Length, 48u * 8);
    EXPECT_EQ(faulty->iso().ErrorCount, 1u);
}

TEST_F(BusIsochTest, PendingTransfersEndWithCancelAndUnplug) {
    Configure(Speed::Full);
    auto cancelled = Submit(m_In, 1, m_Bus->CurrentFrame() + 10);
    auto gone = Submit(m_Out, 1, m_Bus->CurrentFrame() + 10);
    // Cancelling completes the IRP at once, without advancing time.
    IoCancelIrp(cancelled->irp);
    ASSERT_TRUE(cancelled->done);
    EXPECT_EQ(cancelled->irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(cancelled->iso().Hdr.Status, USBD_STATUS_CANCELED);
    // Unplugging completes the transfers still queued with device-gone status.
    m_Bus->Unplug();
    ASSERT_TRUE(gone->done);
    EXPECT_EQ(gone->irp->IoStatus.Status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(gone->iso().Hdr.Status, USBD_STATUS_DEVICE_GONE);
    // A transfer submitted after unplugging completes inside the call, and nothing remains
    // pending.
    auto after = Submit(m_In, 1, m_Bus->CurrentFrame() + 2);
    EXPECT_TRUE(after->insideCall);
    EXPECT_EQ(after->iso().Hdr.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(m_Bus->pending_isoch(), 0u);
}

TEST_F(BusIsochTest, MalformedTransfersAreRefused) {
    Configure(Speed::High);
    struct Case {
        const char* name;
        void (*spoil)(_URB_ISOCH_TRANSFER& iso);
    };
    const Case cases[] = {
        {"direction", [](_URB_ISOCH_TRANSFER& iso) { iso.TransferFlags = 0; }},
        {"packets not a multiple of 8", [](_URB_ISOCH_TRANSFER& iso) { iso.NumberOfPackets = 7; }},
        {"no packets", [](_URB_ISOCH_TRANSFER& iso) { iso.NumberOfPackets = 0; }},
        {"offset past the buffer", [](_URB_ISOCH_TRANSFER& iso) { iso.IsoPacket[3].Offset = 100000; }},
        {"no buffer", [](_URB_ISOCH_TRANSFER& iso) { iso.TransferBuffer = nullptr; }},
        {"unknown pipe", [](_URB_ISOCH_TRANSFER& iso) { iso.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Build a valid IN transfer, spoil it, and send it again with a fresh IRP.
        auto t = Submit(m_In, 8, m_Bus->CurrentFrame() + 900);
        auto spoiled = std::make_unique<Transfer>();
        spoiled->bus = m_Bus.get();
        spoiled->urbBytes = t->urbBytes;
        spoiled->buffer = t->buffer;
        // The copied URB still points at the original's buffer, so it is pointed at the copy.
        spoiled->iso().TransferBuffer = spoiled->buffer.data();
        c.spoil(spoiled->iso());
        spoiled->irp = IoAllocateIrp(CCHAR(m_Bus->pdo()->StackSize + 1), FALSE);
        Send(spoiled.get(), spoiled->urb());
        EXPECT_TRUE(spoiled->insideCall);
        EXPECT_EQ(spoiled->irp->IoStatus.Status, STATUS_INVALID_PARAMETER);
        // The valid transfer is cancelled so it does not stay queued into the next case.
        IoCancelIrp(t->irp);
    }
}

}  // namespace
