// Audio end to end inside the driver: the simulated Selkie on a simulated
// bus, the USB engine with its isochronous streams, the audio engine and the
// stream manager of a started device, and stream owners that behave as the
// control filter's client stream and a render pin do.
#include "model/DeviceModel.h"
#include "testing/DeviceFixture.h"
#include "testing/StreamTestFixture.h"
#include "usb/UsbEngine.h"
#include "usb/UsbTransport.h"

namespace {

using namespace streamtest;
using selkie::IsochEndpoints;

class AudioEndToEndTest : public DeviceFixture, public testing::WithParamInterface<usbsim::Speed> {
protected:
    AudioEndToEndTest() {
        kernel::RecordLockOrder(true);
        m_Speed = GetParam();
    }

    void SetUpDevice(int32_t driftPpm) {
        m_Selkie.isoch().SetDriftPpm(driftPpm);
        PlugAndStart();
        m_Manager = Device()->GetStreamManager();
    }

    // Runs the machine a millisecond at a time; `host` runs between.
    template <class Host>
    void Run(ULONG milliseconds, Host host) {
        for (ULONG ms = 0; ms < milliseconds; ++ms) {
            kernel::Run(kernel::kMillisecond);
            host();
        }
    }

    // Every frame the OUT endpoint received, in order.
    std::vector<SHORT> SentFrames() {
        std::vector<SHORT> frames;
        for (const selkie::OutPacketRecord& packet : m_Selkie.isoch().out_log()) {
            for (size_t i = 0; i + 1 < packet.bytes.size(); i += 2) {
                frames.push_back(static_cast<SHORT>(packet.bytes[i] | packet.bytes[i + 1] << 8));
            }
        }
        return frames;
    }

    // The sent frames are silence, then `signal` unchanged and in order for
    // at least `atLeast` frames (the last ones may still be on their way).
    static void ExpectSignalSent(const std::vector<SHORT>& sent, const std::vector<SHORT>& signal, size_t atLeast) {
        size_t start = 0;
        while (start * 4 < sent.size() && sent[start * 4] == 0 && sent[start * 4 + 1] == 0 &&
               sent[start * 4 + 2] == 0 && sent[start * 4 + 3] == 0) {
            ++start;
        }
        size_t frames = 0;
        for (size_t f = start; f * 4 < sent.size() && frames * 4 < signal.size(); ++f, ++frames) {
            for (ULONG c = 0; c < 4; ++c) {
                ASSERT_EQ(sent[f * 4 + c], signal[frames * 4 + c])
                    << "sent frame " << f << " channel " << c << " (signal frame " << frames << ")";
            }
        }
        EXPECT_GE(frames, atLeast);
    }

    StreamManager* m_Manager = nullptr;
};

// A client stream registered and started: the device's capture signal
// arrives in the client's 32-bit halves sample for sample and in order, and
// what the client renders leaves the OUT endpoint unchanged and in order,
// with the device's clock off by 300 ppm, over many laps of the output ring.
TEST_P(AudioEndToEndTest, ClientStreamCapturesAndRendersThroughTheDevice) {
    SetUpDevice(300);
    constexpr ULONG kHalf = 256;
    ClientOwner client(m_Manager, kHalf, 4);
    ASSERT_NE(client.Stream, nullptr);
    ASSERT_EQ(client.Configure(), S_OK);

    std::vector<SHORT> rendered;
    auto fillOutput = [&](int half) {
        for (ULONG n = 0; n < kHalf; ++n) {
            const ULONG m = static_cast<ULONG>(rendered.size() / 4);
            for (ULONG c = 0; c < 4; ++c) {
                const SHORT value = static_cast<SHORT>(((m * 29 + c * 7919) % 65535) + 1 - 32768);
                client.Output[half][c][n] = LONG(value) * 65536;
                rendered.push_back(value);
            }
        }
    };
    fillOutput(1);
    ASSERT_EQ(client.Start(), S_OK);
    fillOutput(0);
    client.OutputReady(0);
    kernel::RunWorkItems();

    std::vector<LONG> received;
    Run(3000, [&] { client.HostProcess(&received, fillOutput); });
    EXPECT_TRUE(Device()->GetModel()->GetEngine()->IsStreaming());
    EXPECT_EQ(client.StatusWord, 0u);

    // Capture: the device's counter, one frame after the other.
    ASSERT_GT(received.size(), 4u * 140000);
    const ULONG first = static_cast<ULONG>(received[0] >> 16) & 0xFFF;
    for (size_t f = 0; f * 4 < received.size(); ++f) {
        for (ULONG c = 0; c < 4; ++c) {
            ASSERT_EQ(received[f * 4 + c], LONG(IsochEndpoints::CaptureSample(first + f, c)) * 65536)
                << "frame " << f << " channel " << c;
        }
    }
    ExpectSignalSent(SentFrames(), rendered, 140000);

    ASSERT_EQ(m_Manager->SetClientStreamRunning(client.Stream, false), S_OK);
    kernel::RunUntilIdle();
    EXPECT_FALSE(Device()->GetModel()->GetEngine()->IsStreaming());
}

// A render pin's signal leaves the OUT endpoint unchanged and in order, with
// the device's clock slow by 250 ppm.
TEST_P(AudioEndToEndTest, RenderPinSignalLeavesTheOutEndpointUnchanged) {
    SetUpDevice(-250);
    DeviceConfiguration configuration;
    m_Manager->GetConfiguration(&configuration);
    RenderOwner pin(m_Manager, 4, 0);
    pin.Configure(configuration.Generation);
    for (ULONG n = 0; n < 48000 * 2; ++n) {
        for (ULONG c = 0; c < 4; ++c) {
            pin.Signal.push_back(static_cast<SHORT>(((n * 13 + c * 4099) % 65535) + 1 - 32768));
        }
    }
    pin.Process(480);
    kernel::RunWorkItems();
    Run(2100, [&] { pin.Process(480); });
    EXPECT_TRUE(pin.Statuses.empty());
    EXPECT_EQ(pin.Offset, 48000u * 2);
    ExpectSignalSent(SentFrames(), pin.Signal, 48000 * 2);

    ASSERT_EQ(m_Manager->StopPinStream(pin.Stream), S_OK);
    kernel::RunUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(Speeds, AudioEndToEndTest, testing::Values(usbsim::Speed::Full, usbsim::Speed::High),
                         [](const testing::TestParamInfo<usbsim::Speed>& info) {
                             return info.param == usbsim::Speed::Full ? "FullSpeed" : "HighSpeed";
                         });

}  // namespace
