#include "audio/AudioEngine.h"

#include <deque>

#include "testing/StreamTestFixture.h"

namespace {

using namespace streamtest;

class AudioEngineTest : public StreamFixture {
protected:
    AudioEngineTest() { m_Manager.SetOwnerSink(&m_Device); }

    LONG Period(ULONG frames, ULONG sent = 0, ULONG flags = 0) {
        m_Capture.assign(frames * 4, 0);
        PUCHAR buffers[1] = {reinterpret_cast<PUCHAR>(m_Capture.data())};
        return m_Engine.ProcessCapturePeriod(0, buffers, frames, flags, sent, 0);
    }

    AudioEngine m_Engine{&m_Usb};
    StreamManager m_Manager{&m_Engine};
    std::vector<SHORT> m_Capture;
};

TEST_F(AudioEngineTest, TicksOnlyOnceTheStartUpThresholdIsCaptured) {
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    ClientOwner client(&m_Manager, 256, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    ASSERT_EQ(client.Start(), S_OK);
    m_Engine.SetStartupDelay(15);
    m_Engine.ResetForStreaming(false);
    // 15 ms at 44100 Hz: 661.5 frames.
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(Period(44), 1) << i;
    }
    EXPECT_EQ(client.Stream->Position, kPositionUnplaced);
    // The first tick places the client's primed output half; then the tick
    // asks to run again when the half is due.
    EXPECT_EQ(Period(44), 44100);
    EXPECT_NE(client.Stream->Position, kPositionUnplaced);
    EXPECT_EQ(Period(44), 256 - 44);

    // Without a running stream the tick asks the USB engine to stop (-1).
    m_Manager.SetClientStreamRunning(client.Stream, false);
    EXPECT_EQ(Period(44), -1);
}

TEST_F(AudioEngineTest, FirstPeriodAfterARestartCarriesTheRestartFlag) {
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    ClientOwner client(&m_Manager, 256, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    ASSERT_EQ(client.Start(), S_OK);
    m_Engine.ResetForStreaming(false);
    Period(44);
    Period(44);
    EXPECT_FALSE(client.RestartPending);

    m_Engine.ResetOutput();
    m_Engine.ResetForStreaming(true);
    EXPECT_TRUE(m_Engine.IsRestartPending());
    Period(44);
    EXPECT_TRUE(client.RestartPending);
    client.RestartPending = false;
    Period(44);
    EXPECT_FALSE(client.RestartPending);
}

TEST_F(AudioEngineTest, ConfigurationIsRefusedWhileStreamingAndEmptyWhenTheRingCannotBeHad) {
    m_Usb.Streaming = true;
    EXPECT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(1)), E_FAIL);
    EXPECT_TRUE(m_Usb.Configurations.empty());
    m_Usb.Streaming = false;

    kernel::FailAllocation(1);
    EXPECT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(2)), kRingAllocationFailed);
    PUCHAR buffer = nullptr;
    m_Engine.GetRenderBuffer(10, 48, 0, &buffer, 9, 48);
    EXPECT_EQ(buffer, nullptr);
    SHORT samples[4 * 48] = {};
    PVOID source[1] = {samples};
    LONG position = 0;
    EXPECT_EQ(m_Engine.WriteRender(2, &position, source, 48, 2, 4, 0), S_OK);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(m_Usb.Configurations, (std::vector<ULONG>{2}));
}

TEST_F(AudioEngineTest, ARingLengthPastTheRangeFromAHugeDelayIsAFailedAllocation) {
    // The delay is read from the registry with no bound of its own.
    const struct {
        ULONG delay;
        HRESULT result;
    } cases[] = {
        {50000, S_OK},
        {50000000, kRingAllocationFailed},
        {0xFFFFFFFF, kRingAllocationFailed},
    };
    ULONG generation = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        m_Usb.CallbackDelay = c.delay;
        EXPECT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(generation++)), c.result);
        PUCHAR buffer = nullptr;
        m_Engine.GetRenderBuffer(10, 48, 0, &buffer, 9, 48);
        EXPECT_EQ(buffer != nullptr, c.result == S_OK);
    }
}

TEST_F(AudioEngineTest, WithoutChannelsThereIsNoRing) {
    DeviceConfiguration configuration = TestConfiguration(1);
    configuration.InputChannels = 0;
    configuration.OutputChannels = 0;
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(configuration), S_OK);
    UCHAR own[512];
    PUCHAR buffer = own;
    m_Engine.GetRenderBuffer(10, 48, 0, &buffer, 9, 48);
    EXPECT_EQ(buffer, nullptr);
    LONG position = 0;
    EXPECT_EQ(m_Engine.WriteRender(1, &position, nullptr, 48, 2, 4, 0), S_OK);
}

TEST_F(AudioEngineTest, LabelledOutputIsClearedToLabelledSilence) {
    DeviceConfiguration configuration = TestConfiguration(1);
    configuration.OutputSampleFormat = -4;
    configuration.OutputChannels = 2;
    configuration.OutputChannelsPerBuffer = 2;
    configuration.OutputExtraChannels = 1;
    configuration.OutputExtraChannelsPerBuffer = 1;
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(configuration), S_OK);
    PUCHAR data = nullptr;
    m_Engine.GetRenderBuffer(10, 100, 0, &data, 9, 0);
    ASSERT_NE(data, nullptr);
    const UCHAR frame[12] = {0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x80, 0, 0, 0};
    for (int n = 0; n < 100; ++n) {
        ASSERT_EQ(std::memcmp(data + 12 * n, frame, 12), 0) << n;
    }
}

TEST_F(AudioEngineTest, RateSelectionWithAStaleGenerationChangesNothing) {
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(3)), S_OK);
    ULONG generation = 2;
    EXPECT_EQ(m_Engine.SelectRateIndex(&generation, 1), 44100u);
    EXPECT_EQ(generation, 3u);
    EXPECT_EQ(m_Engine.SelectRateIndex(&generation, 2), 44100u);
    EXPECT_TRUE(m_Usb.RateRequests.empty());
    m_Usb.RateStatus = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(m_Engine.SelectRateIndex(&generation, 1), 44100u);
    m_Usb.RateStatus = STATUS_SUCCESS;
    EXPECT_EQ(m_Engine.SelectRateIndex(&generation, 1), 48000u);
    ULONG index = 0;
    EXPECT_EQ(m_Engine.GetRateState(&generation, &index), 48000u);
    EXPECT_EQ(index, 1u);
    // Applying a configuration with one rate clamps the index.
    DeviceConfiguration single = TestConfiguration(4);
    single.RateCount = 1;
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(single), S_OK);
    EXPECT_EQ(m_Engine.GetRateState(&generation, &index), 44100u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(m_Device.RatesApplied.back(), (std::pair<ULONG, ULONG>{4, 44100}));
}

// Where render data may go: not within the margin before the read index, nor
// in the packet at it, which the bus may be sending (too late); not so far
// that it comes within the margin of it from behind (too early).
TEST_F(AudioEngineTest, RenderWritesOutsideTheMarginAreRefused) {
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    std::vector<SHORT> samples(4 * 256, 0x1234);
    PVOID source[1] = {samples.data()};
    const LONG length = m_Engine.AdvancePosition(0, -1) + static_cast<LONG>(m_Engine.GetFrameBytes());
    struct Case {
        LONG startFrames;
        HRESULT expected;
        LONG advancedFrames;
    };
    const Case cases[] = {
        {-10, kRenderTooLate, 256},                                 // being sent
        {-511, kRenderTooLate, 256},      {-512 - 257, S_OK, 256},  // ends at the margin (one byte stays free)
        {-512 - 256, kRenderTooEarly, 0}, {200, S_OK, 256},        {0, kRenderTooLate, 256},
        {45, kRenderTooLate, 256},        {46, S_OK, 256},  // a packet is 46 frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startFrames);
        LONG position = m_Engine.AdvancePosition(0, c.startFrames);
        const LONG start = position;
        EXPECT_EQ(m_Engine.WriteRender(1, &position, source, 256, 2, 4, 0), c.expected);
        EXPECT_EQ(position, (start + c.advancedFrames * static_cast<LONG>(m_Engine.GetFrameBytes())) % length);
    }
    LONG position = 0;
    EXPECT_EQ(m_Engine.WriteRender(2, &position, source, 256, 2, 4, 0), E_PENDING);
}

TEST_F(AudioEngineTest, TransferServedAgainWithMoreFramesKeepsItsPlace) {
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    m_Engine.ResetForStreaming(false);
    const ULONG frameBytes = m_Engine.GetFrameBytes();
    PUCHAR first = nullptr;
    m_Engine.GetRenderBuffer(100, 48, 0, &first, 99, 48);
    PUCHAR again = nullptr;
    m_Engine.GetRenderBuffer(100, 49, 0, &again, 99, 48);
    EXPECT_EQ(again, first);
    PUCHAR next = nullptr;
    m_Engine.GetRenderBuffer(101, 48, 0, &next, 100, 49);
    EXPECT_EQ(next, first + 49 * frameBytes);
    // Served out of order: 103 before 102, then 102 at its own place.
    PUCHAR later = nullptr;
    m_Engine.GetRenderBuffer(103, 48, 0, &later, 102, 47);
    EXPECT_EQ(later, next + (48 + 47) * frameBytes);
    PUCHAR predecessor = nullptr;
    m_Engine.GetRenderBuffer(102, 47, 0, &predecessor, 101, 48);
    EXPECT_EQ(predecessor, next + 48 * frameBytes);
    PUCHAR stale = nullptr;
    m_Engine.GetRenderBuffer(90, 48, 0, &stale, 89, 48);
    EXPECT_EQ(stale, nullptr);
}

TEST_F(AudioEngineTest, CopiedTransferIsRefreshedByLateRenderDataUntilItIsDone) {
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    m_Engine.ResetForStreaming(false);
    const ULONG frameBytes = m_Engine.GetFrameBytes();
    // 500 frames of 8 bytes end before the first page boundary; the next
    // transfer crosses it and is copied into the caller's buffer.
    PUCHAR first = nullptr;
    m_Engine.GetRenderBuffer(1, 500, 0, &first, 0, 500);
    std::vector<UCHAR> own(48 * frameBytes, 0xEE);
    PUCHAR buffer = own.data();
    m_Engine.GetRenderBuffer(2, 48, 0, &buffer, 1, 500);
    ASSERT_EQ(buffer, own.data());
    EXPECT_EQ(own, std::vector<UCHAR>(own.size(), 0));

    std::vector<SHORT> samples(4 * 64);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<SHORT>(i + 1);
    }
    PVOID source[1] = {samples.data()};
    LONG position = static_cast<LONG>(520 * frameBytes);
    ASSERT_EQ(m_Engine.WriteRender(1, &position, source, 64, 2, 4, 0), S_OK);
    EXPECT_EQ(std::memcmp(own.data() + 20 * frameBytes, samples.data(), 28 * frameBytes), 0);

    m_Engine.RetireRenderCopy(0, own.data());
    std::fill(own.begin(), own.end(), 0xEE);
    position = static_cast<LONG>(520 * frameBytes);
    ASSERT_EQ(m_Engine.WriteRender(1, &position, source, 64, 2, 4, 0), S_OK);
    EXPECT_EQ(own, std::vector<UCHAR>(own.size(), 0xEE));
}

// Transfers done out of order: the copy retired from the middle of the queue
// is no longer refreshed, the others still are.
TEST_F(AudioEngineTest, CopyRetiredFromTheMiddleOfTheQueueIsNoLongerRefreshed) {
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    const ULONG frameBytes = m_Engine.GetFrameBytes();
    // Moves the read index to frame 454, so that frames 512, 1024 and 1536
    // (the first three page boundaries) can all be written past the packet
    // at the read index (46 frames).
    Period(0, 454);
    m_Engine.ResetForStreaming(false);
    const ULONG sizes[] = {46, 48, 460, 48, 460, 48};  // the 48s cross a page
    std::vector<UCHAR> own[6];
    PUCHAR buffers[6];
    for (ULONG t = 0; t < 6; ++t) {
        own[t].assign(sizes[t] * frameBytes, 0xEE);
        buffers[t] = own[t].data();
        m_Engine.GetRenderBuffer(t + 1, sizes[t], 0, &buffers[t], t, t == 0 ? 0 : sizes[t - 1]);
    }
    for (ULONG t : {1u, 3u, 5u}) {
        ASSERT_EQ(buffers[t], own[t].data()) << t;
    }
    m_Engine.RetireRenderCopy(0, own[3].data());

    std::vector<SHORT> samples(4 * 48, 0x2222);
    PVOID source[1] = {samples.data()};
    for (LONG start : {500, 1008, 1516}) {
        LONG position = static_cast<LONG>(start * frameBytes);
        ASSERT_EQ(m_Engine.WriteRender(1, &position, source, 48, 2, 4, 0), S_OK) << start;
    }
    const std::vector<UCHAR> written(48 * frameBytes, 0x22);
    EXPECT_EQ(own[1], written);
    EXPECT_EQ(own[3], std::vector<UCHAR>(48 * frameBytes, 0));  // as copied when served
    EXPECT_EQ(own[5], written);

    m_Engine.RetireRenderCopy(0, own[1].data());
    m_Engine.RetireRenderCopy(0, own[5].data());
    own[5].assign(own[5].size(), 0xEE);
    LONG position = static_cast<LONG>(1516 * frameBytes);
    ASSERT_EQ(m_Engine.WriteRender(1, &position, source, 48, 2, 4, 0), S_OK);
    EXPECT_EQ(own[5], std::vector<UCHAR>(48 * frameBytes, 0xEE));
}

// ---- the audio path through the engine ------------------------------------------------------
//
// Stands in for the isochronous streams: ten 1 ms slots in flight, each OUT
// transfer taking its buffer from the engine when it is submitted and read by
// the device when it completes, its size following the sizes the device sent
// on IN ten periods before; every IN completion is a capture period whose
// size drifts around 48 frames.
class AudioPathTest : public StreamFixture {
protected:
    static constexpr ULONG kSlots = 10;
    static constexpr ULONG kLead = 3 * 50;

    AudioPathTest() {
        m_Manager.SetOwnerSink(&m_Device);
        EXPECT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
        ULONG generation = 1;
        EXPECT_EQ(m_Engine.SelectRateIndex(&generation, 1), 48000u);
        m_Engine.SetStartupDelay(15);
    }

    static ULONG CapturedFrames(ULONG t) { return 48 + (t % 7 == 3) - (t % 11 == 5); }
    static SHORT InputSample(ULONG n, ULONG c) { return static_cast<SHORT>((n * 37 + c * 1000) ^ (n >> 5)); }

    struct Transfer {
        ULONG Id;
        ULONG Frames;
        std::vector<UCHAR> Own;
        PUCHAR Data;
    };

    void Submit(ULONG t) {
        Transfer transfer{t, t >= kSlots ? CapturedFrames(t - kSlots) : 48, {}, nullptr};
        transfer.Own.assign(transfer.Frames * 8, 0);
        transfer.Data = transfer.Own.data();
        const ULONG previousFrames = m_InFlight.empty() ? 48 : m_InFlight.back().Frames;
        m_Engine.GetRenderBuffer(t, transfer.Frames, 0, &transfer.Data, t - 1, previousFrames);
        ASSERT_NE(transfer.Data, nullptr);
        if (transfer.Data != transfer.Own.data()) {
            ++m_Direct;
        } else {
            ++m_Copied;
        }
        m_InFlight.push_back(std::move(transfer));
    }

    // One millisecond: the OUT transfer of the slot completes (the device
    // reads it), then the IN transfer, whose period runs the tick; then the
    // slot is submitted again.
    void Millisecond(ULONG t) {
        Transfer& done = m_InFlight.front();
        const SHORT* frames = reinterpret_cast<const SHORT*>(done.Data);
        m_Sent.insert(m_Sent.end(), frames, frames + done.Frames * 4);
        m_Engine.RetireRenderCopy(0, done.Own.data());
        const ULONG sent = done.Frames;
        m_InFlight.pop_front();

        const ULONG captured = CapturedFrames(t);
        std::vector<SHORT> in(captured * 4);
        for (ULONG n = 0; n < captured; ++n) {
            for (ULONG c = 0; c < 4; ++c) {
                in[n * 4 + c] = InputSample(m_DeviceFrames + n, c);
            }
        }
        m_DeviceFrames += captured;
        PUCHAR buffers[1] = {reinterpret_cast<PUCHAR>(in.data())};
        m_Engine.ProcessCapturePeriod(t, buffers, captured, 0, sent, kLead);
        Submit(t + kSlots);
    }

    void Start() {
        m_Engine.ResetForStreaming(false);
        for (ULONG t = 0; t < kSlots; ++t) {
            Submit(t);
        }
    }

    // Index of the first frame of `sent` equal to frame 0 of `signal`; the
    // frames before it must be silence.
    static size_t FindStart(const std::vector<SHORT>& sent, const std::vector<SHORT>& signal) {
        for (size_t f = 0; f * 4 < sent.size(); ++f) {
            if (sent[f * 4] != 0 || sent[f * 4 + 1] != 0 || sent[f * 4 + 2] != 0 || sent[f * 4 + 3] != 0) {
                EXPECT_EQ(std::memcmp(&sent[f * 4], signal.data(), 8), 0) << "first sound at frame " << f;
                return f;
            }
        }
        ADD_FAILURE() << "nothing was sent";
        return 0;
    }

    // The sent frames from `start` are the signal, unchanged and in order.
    static size_t CompareSent(const std::vector<SHORT>& sent, size_t start, const std::vector<SHORT>& signal) {
        size_t frames = 0;
        for (size_t f = start; f * 4 < sent.size() && frames * 4 < signal.size(); ++f, ++frames) {
            for (ULONG c = 0; c < 4; ++c) {
                if (sent[f * 4 + c] != signal[frames * 4 + c]) {
                    ADD_FAILURE() << "sent frame " << f << " channel " << c << " is " << sent[f * 4 + c]
                                  << ", signal frame " << frames << " is " << signal[frames * 4 + c];
                    return frames;
                }
            }
        }
        return frames;
    }

    AudioEngine m_Engine{&m_Usb};
    StreamManager m_Manager{&m_Engine};
    std::deque<Transfer> m_InFlight;
    std::vector<SHORT> m_Sent;
    ULONG m_DeviceFrames = 0;
    ULONG m_Direct = 0;
    ULONG m_Copied = 0;
};

// A client stream of 4 inputs and 4 outputs for two seconds: the device's
// input reaches the client's halves converted to 32 bits, sample for sample
// and in order, and the client's output halves leave the OUT endpoint
// unchanged and in order, through drift and many laps of the ring.
TEST_F(AudioPathTest, ClientStreamCaptureAndRenderArriveWholeAndInOrder) {
    constexpr ULONG kHalf = 256;
    ClientOwner client(&m_Manager, kHalf, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    std::vector<SHORT> output;  // what the host renders, 16-bit frames
    auto fillOutput = [&](int half) {
        for (ULONG n = 0; n < kHalf; ++n) {
            for (ULONG c = 0; c < 4; ++c) {
                const ULONG m = static_cast<ULONG>(output.size() / 4);
                const SHORT value = static_cast<SHORT>(((m * 29 + c * 7919) % 65535) + 1 - 32768);
                client.Output[half][c][n] = LONG(value) * 65536;
                (void)m;
            }
            for (ULONG c = 0; c < 4; ++c) {
                output.push_back(static_cast<SHORT>(client.Output[half][c][n] >> 16));
            }
        }
    };
    fillOutput(1);
    ASSERT_EQ(client.Start(), S_OK);
    fillOutput(0);
    client.OutputReady(0);

    std::vector<LONG> received;  // per frame, 4 channels
    Start();
    for (ULONG t = 0; t < 2000; ++t) {
        Millisecond(t);
        client.HostProcess(&received, fillOutput);
    }
    EXPECT_TRUE(client.Statuses.empty());
    EXPECT_GT(m_Copied, 0u);
    EXPECT_GT(m_Direct, 0u);

    // Capture: a run of the device's frames from the first one copied.
    ASSERT_GT(received.size(), 4u * 90000);
    ULONG first = 0;
    while (first < 1000 && LONG(InputSample(first, 0)) * 65536 != received[0]) {
        ++first;
    }
    ASSERT_LT(first, 1000u);
    for (size_t f = 0; f * 4 < received.size(); ++f) {
        for (ULONG c = 0; c < 4; ++c) {
            ASSERT_EQ(received[f * 4 + c], LONG(InputSample(first + f, c)) * 65536)
                << "frame " << f << " channel " << c;
        }
    }

    // Render: silence, then the host's output.
    const size_t start = FindStart(m_Sent, output);
    EXPECT_GT(CompareSent(m_Sent, start, output), 90000u);
}

// A render pin's blocks leave the OUT endpoint unchanged and in order.
TEST_F(AudioPathTest, RenderPinSignalLeavesTheEndpointWholeAndInOrder) {
    RenderOwner pin(&m_Manager, 4, 0);
    pin.Configure(1);
    for (ULONG n = 0; n < 48000 * 2; ++n) {
        for (ULONG c = 0; c < 4; ++c) {
            pin.Signal.push_back(static_cast<SHORT>(((n * 13 + c * 4099) % 65535) + 1 - 32768));
        }
    }
    // A capture stream keeps the engine streaming before the pin starts.
    ClientOwner client(&m_Manager, 256, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    ASSERT_EQ(client.Start(), S_OK);
    Start();
    for (ULONG t = 0; t < 1900; ++t) {
        Millisecond(t);
        client.HalvesToProcess = 0;
        if (t >= 40) {
            pin.Process(480);
        }
    }
    EXPECT_TRUE(pin.Statuses.empty());
    for (HRESULT result : pin.Results) {
        ASSERT_TRUE(result == S_OK || result == E_PENDING) << std::hex << result;
    }
    const size_t start = FindStart(m_Sent, pin.Signal);
    EXPECT_GT(CompareSent(m_Sent, start, pin.Signal), 80000u);
}

}  // namespace
