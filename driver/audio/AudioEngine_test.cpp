#include "audio/AudioEngine.h"

#include <deque>

#include "testing/StreamTestFixture.h"

namespace {

using namespace streamtest;

class AudioEngineTest : public StreamFixture {
protected:
    AudioEngineTest() { Manager.SetOwnerSink(&Device); }

    LONG Period(ULONG frames, ULONG sent = 0, ULONG flags = 0) {
        Capture.assign(frames * 4, 0);
        PUCHAR buffers[1] = {reinterpret_cast<PUCHAR>(Capture.data())};
        return Engine.ProcessCapturePeriod(0, buffers, frames, flags, sent, 0);
    }

    AudioEngine Engine{&Usb};
    StreamManager Manager{&Engine};
    std::vector<SHORT> Capture;
};

TEST_F(AudioEngineTest, TicksOnlyOnceTheStartUpThresholdIsCaptured) {
    ASSERT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    ClientOwner client(&Manager, 256, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    ASSERT_EQ(client.Start(), S_OK);
    Engine.SetStartupDelay(15);
    Engine.ResetForStreaming(false);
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
    Manager.SetClientStreamRunning(client.Stream, false);
    EXPECT_EQ(Period(44), -1);
}

TEST_F(AudioEngineTest, FirstPeriodAfterARestartCarriesTheRestartFlag) {
    ASSERT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    ClientOwner client(&Manager, 256, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    ASSERT_EQ(client.Start(), S_OK);
    Engine.ResetForStreaming(false);
    Period(44);
    Period(44);
    EXPECT_FALSE(client.RestartPending);

    Engine.ResetOutput();
    Engine.ResetForStreaming(true);
    EXPECT_TRUE(Engine.IsRestartPending());
    Period(44);
    EXPECT_TRUE(client.RestartPending);
    client.RestartPending = false;
    Period(44);
    EXPECT_FALSE(client.RestartPending);
}

TEST_F(AudioEngineTest, ConfigurationIsRefusedWhileStreamingAndEmptyWhenTheRingCannotBeHad) {
    Usb.Streaming = true;
    EXPECT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(1)), E_FAIL);
    EXPECT_TRUE(Usb.Configurations.empty());
    Usb.Streaming = false;

    kernel::FailAllocation(1);
    EXPECT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(2)), kRingAllocationFailed);
    PUCHAR buffer = nullptr;
    Engine.GetRenderBuffer(10, 48, 0, &buffer, 9, 48);
    EXPECT_EQ(buffer, nullptr);
    SHORT samples[4 * 48] = {};
    PVOID source[1] = {samples};
    LONG position = 0;
    EXPECT_EQ(Engine.WriteRender(2, &position, source, 48, 2, 4, 0), S_OK);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(Usb.Configurations, (std::vector<ULONG>{2}));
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
        Usb.CallbackDelay = c.delay;
        EXPECT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(generation++)), c.result);
        PUCHAR buffer = nullptr;
        Engine.GetRenderBuffer(10, 48, 0, &buffer, 9, 48);
        EXPECT_EQ(buffer != nullptr, c.result == S_OK);
    }
}

TEST_F(AudioEngineTest, WithoutChannelsThereIsNoRing) {
    DeviceConfiguration configuration = TestConfiguration(1);
    configuration.InputChannels = 0;
    configuration.OutputChannels = 0;
    ASSERT_EQ(Engine.ApplyEngineConfiguration(configuration), S_OK);
    UCHAR own[512];
    PUCHAR buffer = own;
    Engine.GetRenderBuffer(10, 48, 0, &buffer, 9, 48);
    EXPECT_EQ(buffer, nullptr);
    LONG position = 0;
    EXPECT_EQ(Engine.WriteRender(1, &position, nullptr, 48, 2, 4, 0), S_OK);
}

TEST_F(AudioEngineTest, LabelledOutputIsClearedToLabelledSilence) {
    DeviceConfiguration configuration = TestConfiguration(1);
    configuration.OutputSampleFormat = -4;
    configuration.OutputChannels = 2;
    configuration.OutputChannelsPerBuffer = 2;
    configuration.OutputExtraChannels = 1;
    configuration.OutputExtraChannelsPerBuffer = 1;
    ASSERT_EQ(Engine.ApplyEngineConfiguration(configuration), S_OK);
    PUCHAR data = nullptr;
    Engine.GetRenderBuffer(10, 100, 0, &data, 9, 0);
    ASSERT_NE(data, nullptr);
    const UCHAR frame[12] = {0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x80, 0, 0, 0};
    for (int n = 0; n < 100; ++n) {
        ASSERT_EQ(std::memcmp(data + 12 * n, frame, 12), 0) << n;
    }
}

TEST_F(AudioEngineTest, RateSelectionWithAStaleGenerationChangesNothing) {
    ASSERT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(3)), S_OK);
    ULONG generation = 2;
    EXPECT_EQ(Engine.SelectRateIndex(&generation, 1), 44100u);
    EXPECT_EQ(generation, 3u);
    EXPECT_EQ(Engine.SelectRateIndex(&generation, 2), 44100u);
    EXPECT_TRUE(Usb.RateRequests.empty());
    Usb.RateStatus = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(Engine.SelectRateIndex(&generation, 1), 44100u);
    Usb.RateStatus = STATUS_SUCCESS;
    EXPECT_EQ(Engine.SelectRateIndex(&generation, 1), 48000u);
    ULONG index = 0;
    EXPECT_EQ(Engine.GetRateState(&generation, &index), 48000u);
    EXPECT_EQ(index, 1u);
    // Applying a configuration with one rate clamps the index.
    DeviceConfiguration single = TestConfiguration(4);
    single.RateCount = 1;
    ASSERT_EQ(Engine.ApplyEngineConfiguration(single), S_OK);
    EXPECT_EQ(Engine.GetRateState(&generation, &index), 44100u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(Device.RatesApplied.back(), (std::pair<ULONG, ULONG>{4, 44100}));
}

// Where render data may go: not before the margin ahead of the read index
// (too late), not so far that it comes within the margin of it from behind
// (too early).
TEST_F(AudioEngineTest, RenderWritesOutsideTheMarginAreRefused) {
    ASSERT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    std::vector<SHORT> samples(4 * 256, 0x1234);
    PVOID source[1] = {samples.data()};
    const LONG length = Engine.AdvancePosition(0, -1) + static_cast<LONG>(Engine.GetFrameBytes());
    struct Case {
        LONG startFrames;
        HRESULT expected;
        LONG advancedFrames;
    };
    const Case cases[] = {
        {-10, kRenderTooLate, 256},                                 // being sent
        {-511, kRenderTooLate, 256},      {-512 - 257, S_OK, 256},  // ends at the margin (one byte stays free)
        {-512 - 256, kRenderTooEarly, 0}, {200, S_OK, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startFrames);
        LONG position = Engine.AdvancePosition(0, c.startFrames);
        const LONG start = position;
        EXPECT_EQ(Engine.WriteRender(1, &position, source, 256, 2, 4, 0), c.expected);
        EXPECT_EQ(position, (start + c.advancedFrames * static_cast<LONG>(Engine.GetFrameBytes())) % length);
    }
    LONG position = 0;
    EXPECT_EQ(Engine.WriteRender(2, &position, source, 256, 2, 4, 0), E_PENDING);
}

TEST_F(AudioEngineTest, TransferServedAgainWithMoreFramesKeepsItsPlace) {
    ASSERT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    Engine.ResetForStreaming(false);
    const ULONG frameBytes = Engine.GetFrameBytes();
    PUCHAR first = nullptr;
    Engine.GetRenderBuffer(100, 48, 0, &first, 99, 48);
    PUCHAR again = nullptr;
    Engine.GetRenderBuffer(100, 49, 0, &again, 99, 48);
    EXPECT_EQ(again, first);
    PUCHAR next = nullptr;
    Engine.GetRenderBuffer(101, 48, 0, &next, 100, 49);
    EXPECT_EQ(next, first + 49 * frameBytes);
    // Served out of order: 103 before 102, then 102 at its own place.
    PUCHAR later = nullptr;
    Engine.GetRenderBuffer(103, 48, 0, &later, 102, 47);
    EXPECT_EQ(later, next + (48 + 47) * frameBytes);
    PUCHAR predecessor = nullptr;
    Engine.GetRenderBuffer(102, 47, 0, &predecessor, 101, 48);
    EXPECT_EQ(predecessor, next + 48 * frameBytes);
    PUCHAR stale = nullptr;
    Engine.GetRenderBuffer(90, 48, 0, &stale, 89, 48);
    EXPECT_EQ(stale, nullptr);
}

TEST_F(AudioEngineTest, CopiedTransferIsRefreshedByLateRenderDataUntilItIsDone) {
    ASSERT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    Engine.ResetForStreaming(false);
    const ULONG frameBytes = Engine.GetFrameBytes();
    // 500 frames of 8 bytes end before the first page boundary; the next
    // transfer crosses it and is copied into the caller's buffer.
    PUCHAR first = nullptr;
    Engine.GetRenderBuffer(1, 500, 0, &first, 0, 500);
    std::vector<UCHAR> own(48 * frameBytes, 0xEE);
    PUCHAR buffer = own.data();
    Engine.GetRenderBuffer(2, 48, 0, &buffer, 1, 500);
    ASSERT_EQ(buffer, own.data());
    EXPECT_EQ(own, std::vector<UCHAR>(own.size(), 0));

    std::vector<SHORT> samples(4 * 64);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<SHORT>(i + 1);
    }
    PVOID source[1] = {samples.data()};
    LONG position = static_cast<LONG>(520 * frameBytes);
    ASSERT_EQ(Engine.WriteRender(1, &position, source, 64, 2, 4, 0), S_OK);
    EXPECT_EQ(std::memcmp(own.data() + 20 * frameBytes, samples.data(), 28 * frameBytes), 0);

    Engine.RetireRenderCopy(0, own.data());
    std::fill(own.begin(), own.end(), 0xEE);
    position = static_cast<LONG>(520 * frameBytes);
    ASSERT_EQ(Engine.WriteRender(1, &position, source, 64, 2, 4, 0), S_OK);
    EXPECT_EQ(own, std::vector<UCHAR>(own.size(), 0xEE));
}

// Transfers done out of order: the copy retired from the middle of the queue
// is no longer refreshed, the others still are.
TEST_F(AudioEngineTest, CopyRetiredFromTheMiddleOfTheQueueIsNoLongerRefreshed) {
    ASSERT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    const ULONG frameBytes = Engine.GetFrameBytes();
    // Moves the read index to frame 500, so that frames 512, 1024 and 1536
    // (the first three page boundaries) can all be written.
    Period(0, 500);
    Engine.ResetForStreaming(false);
    const ULONG sizes[] = {48, 460, 48, 460, 48};  // the 48s cross a page
    std::vector<UCHAR> own[5];
    PUCHAR buffers[5];
    for (ULONG t = 0; t < 5; ++t) {
        own[t].assign(sizes[t] * frameBytes, 0xEE);
        buffers[t] = own[t].data();
        Engine.GetRenderBuffer(t + 1, sizes[t], 0, &buffers[t], t, t == 0 ? 0 : sizes[t - 1]);
    }
    for (ULONG t : {0u, 2u, 4u}) {
        ASSERT_EQ(buffers[t], own[t].data()) << t;
    }
    Engine.RetireRenderCopy(0, own[2].data());

    std::vector<SHORT> samples(4 * 48, 0x2222);
    PVOID source[1] = {samples.data()};
    for (LONG start : {500, 1008, 1516}) {
        LONG position = static_cast<LONG>(start * frameBytes);
        ASSERT_EQ(Engine.WriteRender(1, &position, source, 48, 2, 4, 0), S_OK) << start;
    }
    const std::vector<UCHAR> written(48 * frameBytes, 0x22);
    EXPECT_EQ(own[0], written);
    EXPECT_EQ(own[2], std::vector<UCHAR>(48 * frameBytes, 0));  // as copied when served
    EXPECT_EQ(own[4], written);

    Engine.RetireRenderCopy(0, own[0].data());
    Engine.RetireRenderCopy(0, own[4].data());
    own[4].assign(own[4].size(), 0xEE);
    LONG position = static_cast<LONG>(1516 * frameBytes);
    ASSERT_EQ(Engine.WriteRender(1, &position, source, 48, 2, 4, 0), S_OK);
    EXPECT_EQ(own[4], std::vector<UCHAR>(48 * frameBytes, 0xEE));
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
        Manager.SetOwnerSink(&Device);
        EXPECT_EQ(Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
        ULONG generation = 1;
        EXPECT_EQ(Engine.SelectRateIndex(&generation, 1), 48000u);
        Engine.SetStartupDelay(15);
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
        const ULONG previousFrames = InFlight.empty() ? 48 : InFlight.back().Frames;
        Engine.GetRenderBuffer(t, transfer.Frames, 0, &transfer.Data, t - 1, previousFrames);
        ASSERT_NE(transfer.Data, nullptr);
        if (transfer.Data != transfer.Own.data()) {
            ++Direct;
        } else {
            ++Copied;
        }
        InFlight.push_back(std::move(transfer));
    }

    // One millisecond: the OUT transfer of the slot completes (the device
    // reads it), then the IN transfer, whose period runs the tick; then the
    // slot is submitted again.
    void Millisecond(ULONG t) {
        Transfer& done = InFlight.front();
        const SHORT* frames = reinterpret_cast<const SHORT*>(done.Data);
        Sent.insert(Sent.end(), frames, frames + done.Frames * 4);
        Engine.RetireRenderCopy(0, done.Own.data());
        const ULONG sent = done.Frames;
        InFlight.pop_front();

        const ULONG captured = CapturedFrames(t);
        std::vector<SHORT> in(captured * 4);
        for (ULONG n = 0; n < captured; ++n) {
            for (ULONG c = 0; c < 4; ++c) {
                in[n * 4 + c] = InputSample(DeviceFrames + n, c);
            }
        }
        DeviceFrames += captured;
        PUCHAR buffers[1] = {reinterpret_cast<PUCHAR>(in.data())};
        Engine.ProcessCapturePeriod(t, buffers, captured, 0, sent, kLead);
        Submit(t + kSlots);
    }

    void Start() {
        Engine.ResetForStreaming(false);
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

    AudioEngine Engine{&Usb};
    StreamManager Manager{&Engine};
    std::deque<Transfer> InFlight;
    std::vector<SHORT> Sent;
    ULONG DeviceFrames = 0;
    ULONG Direct = 0;
    ULONG Copied = 0;
};

// A client stream of 4 inputs and 4 outputs for two seconds: the device's
// input reaches the client's halves converted to 32 bits, sample for sample
// and in order, and the client's output halves leave the OUT endpoint
// unchanged and in order, through drift and many laps of the ring.
TEST_F(AudioPathTest, ClientStreamCaptureAndRenderArriveWholeAndInOrder) {
    constexpr ULONG kHalf = 256;
    ClientOwner client(&Manager, kHalf, 4);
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
    EXPECT_GT(Copied, 0u);
    EXPECT_GT(Direct, 0u);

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
    const size_t start = FindStart(Sent, output);
    EXPECT_GT(CompareSent(Sent, start, output), 90000u);
}

// A render pin's blocks leave the OUT endpoint unchanged and in order.
TEST_F(AudioPathTest, RenderPinSignalLeavesTheEndpointWholeAndInOrder) {
    RenderOwner pin(&Manager, 4, 0);
    pin.Configure(1);
    for (ULONG n = 0; n < 48000 * 2; ++n) {
        for (ULONG c = 0; c < 4; ++c) {
            pin.Signal.push_back(static_cast<SHORT>(((n * 13 + c * 4099) % 65535) + 1 - 32768));
        }
    }
    // A capture stream keeps the engine streaming before the pin starts.
    ClientOwner client(&Manager, 256, 4);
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
    const size_t start = FindStart(Sent, pin.Signal);
    EXPECT_GT(CompareSent(Sent, start, pin.Signal), 80000u);
}

}  // namespace
