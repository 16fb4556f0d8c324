/*
 * Drives ClientStreamBuffer through its capture path with a RecordingOwner whose Completions and
 * Statuses the tests read back. Each test configures a stream, feeds synthetic periods of four
 * 16-bit device channels through CopyCapture, hands destination buffers with SetBuffer and then
 * checks the converted bytes, the completion count, the ring fill and any refused call. The last
 * test goes through an AudioEngine, a StreamManager and a ClientOwner to show which destination
 * half a stopped and restarted stream writes into.
 */
#include "audio/ClientStreamBuffer.h"

#include "testing/StreamTestFixture.h"

namespace {

using namespace streamtest;

// The device's sample of channel c in frame n.
SHORT DeviceSample(ULONG n, ULONG c) {
    // The value differs for every frame and channel, so a misplaced or reordered sample fails its
    // comparison: frame 2, channel 1 gives 2 * 16 + 1 * 3 + 1 = 36. The largest frame used here,
    // 55, stays far below the SHORT limit.
    return static_cast<SHORT>(n * 16 + c * 3 + 1);
}

// One engine period of four 16-bit channels, split into buffers of
// `channelsPerBuffer` channels.
class CapturePeriod {
public:
    // Buffer b holds device channels b * channelsPerBuffer onward, interleaved frame by frame.
    // Frame numbers start at firstFrame, so consecutive periods continue one sample sequence. A
    // channelsPerBuffer of 4, 2 or 1 gives one, two or four equal buffers.
    CapturePeriod(ULONG firstFrame, ULONG frames, ULONG channelsPerBuffer) {
        const ULONG buffers = 4 / channelsPerBuffer;
        m_Data.resize(buffers);
        for (ULONG b = 0; b < buffers; ++b) {
            for (ULONG n = 0; n < frames; ++n) {
                for (ULONG c = 0; c < channelsPerBuffer; ++c) {
                    m_Data[b].push_back(DeviceSample(firstFrame + n, b * channelsPerBuffer + c));
                }
            }
            m_Pointers.push_back(m_Data[b].data());
        }
    }
    // The pointers stay valid for the object's life because no inner vector is resized after
    // construction.
    PVOID* Buffers() { return m_Pointers.data(); }

private:
    std::vector<std::vector<SHORT>> m_Data;
    std::vector<PVOID> m_Pointers;
};

// A stream object in pool memory, as a capture pin keeps one.
class StreamObject {
public:
    // The block is zeroed and InitClientStream is run on it directly, with no constructor call.
    // The destructor tears the stream down before freeing the block.
    explicit StreamObject(IStreamCallback* owner) {
        PVOID block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(ClientStreamBuffer), kTag);
        RtlZeroMemory(block, sizeof(ClientStreamBuffer));
        m_Stream = static_cast<ClientStreamBuffer*>(block);
        m_Stream->InitClientStream(owner);
    }
    ~StreamObject() {
        m_Stream->TeardownClientStream();
        ExFreePoolWithTag(m_Stream, kTag);
    }
    ClientStreamBuffer* operator->() { return m_Stream; }
    ClientStreamBuffer* Get() { return m_Stream; }

private:
    static constexpr ULONG kTag = kernel::PoolTag("Test");
    ClientStreamBuffer* m_Stream;
};

// Destination buffers: one interleaved buffer or one per channel.
struct Destination {
    // Every byte starts as 0xEE, so bytes the stream never writes differ from written zero
    // samples. A per-channel buffer holds `frames` samples, and an interleaved one holds frames
    // times channels.
    Destination(ULONG frames, ULONG channels, ULONG sampleBytes, bool interleaved) {
        const ULONG buffers = interleaved ? 1 : channels;
        const ULONG bytes = frames * sampleBytes * (interleaved ? channels : 1);
        for (ULONG b = 0; b < buffers; ++b) {
            Data.emplace_back(bytes, 0xEE);
            Pointers.push_back(Data.back().data());
        }
    }
    std::vector<std::vector<UCHAR>> Data;
    std::vector<PVOID> Pointers;
};

// Assembles a little-endian value byte by byte, so it works at any alignment inside the byte
// vectors.
LONG Read32(const UCHAR* p) {
    return static_cast<LONG>(ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24);
}

SHORT Read16(const UCHAR* p) {
    return static_cast<SHORT>(p[0] | p[1] << 8);
}

class ClientStreamBufferTest : public StreamFixture {};

TEST_F(ClientStreamBufferTest, PeriodBeforeTheFirstBufferCompletesAndWaitsInTheRing) {
    RecordingOwner owner;
    StreamObject stream(&owner);
    // Channels 0 asks for one destination buffer per input channel: four buffers of 64 four-byte
    // samples.
    ASSERT_EQ(stream->ConfigureClientStream(TestConfiguration(1), 64, 4, 0, 0), S_OK);

    CapturePeriod period(0, 48, 4);
    // No buffer is held yet and FilledCount is kNoBuffer, which counts as full. The period is
    // therefore reported as a completion, and all 48 frames wait in the ring.
    EXPECT_EQ(stream->CopyCapture(period.Buffers(), 2, 4, 4, 48), 48);
    EXPECT_EQ(owner.Completions, 1);
    EXPECT_EQ(stream->GetRingFrames(), 48u);

    Destination half(64, 4, 4, false);
    ASSERT_EQ(stream->SetBuffer(half.Pointers.data(), 0), S_OK);
    EXPECT_EQ(stream->FilledCount, 48u);
    EXPECT_EQ(stream->GetRingFrames(), 0u);
    for (ULONG c = 0; c < 4; ++c) {
        for (ULONG n = 0; n < 48; ++n) {
            // Widening 16 to 32 bits puts the sample in the top two bytes: 36 becomes 36 * 65536 =
            // 2359296.
            ASSERT_EQ(Read32(&half.Data[c][n * 4]), LONG(DeviceSample(n, c)) * 65536) << c << " " << n;
        }
    }
    // The half is not full yet: another buffer is refused.
    Destination other(64, 4, 4, false);
    EXPECT_EQ(stream->SetBuffer(other.Pointers.data(), 0), E_FAIL);
    EXPECT_EQ(stream->Buffers, half.Pointers.data());
}

TEST_F(ClientStreamBufferTest, RingHoldingMoreThanABufferFillsTheNextOneAtOnce) {
    RecordingOwner owner;
    StreamObject stream(&owner);
    // Two channels from device channel 1 on, into one interleaved 2-byte buffer of 32 frames.
    ASSERT_EQ(stream->ConfigureClientStream(TestConfiguration(1), 32, 2, 2, 1), S_OK);
    CapturePeriod first(0, 40, 4);
    stream->CopyCapture(first.Buffers(), 2, 4, 4, 40);
    Destination a(32, 2, 2, true);
    // The 40 queued frames fill all 32 of a at once, and 8 stay in the ring.
    ASSERT_EQ(stream->SetBuffer(a.Pointers.data(), 0), S_OK);
    EXPECT_EQ(stream->FilledCount, 32u);
    EXPECT_EQ(owner.Completions, 1);

    CapturePeriod second(40, 16, 4);
    // Buffer a is already full, so this period completes it and adds its 16 frames to the 8 held.
    // Buffer b then receives 24.
    stream->CopyCapture(second.Buffers(), 2, 4, 4, 16);
    EXPECT_EQ(owner.Completions, 2);
    Destination b(32, 2, 2, true);
    ASSERT_EQ(stream->SetBuffer(b.Pointers.data(), 0), S_OK);
    EXPECT_EQ(stream->FilledCount, 24u);
    // Channels 1 and 2 of every device frame, in order across both buffers.
    for (ULONG n = 0; n < 56; ++n) {
        const UCHAR* frame = n < 32 ? &a.Data[0][n * 4] : &b.Data[0][(n - 32) * 4];
        ASSERT_EQ(Read16(frame), DeviceSample(n, 1)) << n;
        ASSERT_EQ(Read16(frame + 2), DeviceSample(n, 2)) << n;
    }
    EXPECT_TRUE(owner.Statuses.empty());
}

TEST_F(ClientStreamBufferTest, PeriodBeyondTheRingReportsAnOverrunAndKeepsWhatFits) {
    RecordingOwner owner;
    StreamObject stream(&owner);
    // Two 32-frame buffers make 64 frames, and the ring keeps one frame fewer. The first 48 fit;
    // after 48 more only 63 are kept, and a single overrun is reported.
    ASSERT_EQ(stream->ConfigureClientStream(TestConfiguration(1), 32, 4, 0, 0), S_OK);
    CapturePeriod first(0, 48, 4);
    stream->CopyCapture(first.Buffers(), 2, 4, 4, 48);
    EXPECT_TRUE(owner.Statuses.empty());
    CapturePeriod second(48, 48, 4);
    stream->CopyCapture(second.Buffers(), 2, 4, 4, 48);
    EXPECT_EQ(owner.Statuses, (std::vector<ULONG>{kStreamStatusOverrun}));
    EXPECT_EQ(stream->GetRingFrames(), 63u);
    EXPECT_EQ(owner.Completions, 2);
}

TEST_F(ClientStreamBufferTest, WithoutInputChannelsHalvesCompleteByCounting) {
    RecordingOwner owner;
    StreamObject stream(&owner);
    DeviceConfiguration configuration = TestConfiguration(1);
    // Without input channels nothing is copied: FrameCount counts frames in place of the ring.
    configuration.InputChannels = 0;
    ASSERT_EQ(stream->ConfigureClientStream(configuration, 64, 4, 0, 0), S_OK);
    PVOID none[1] = {nullptr};
    stream->CopyCapture(none, 2, 4, 4, 48);
    EXPECT_EQ(owner.Completions, 1);
    EXPECT_EQ(stream->GetRingFrames(), 48u);
    ASSERT_EQ(stream->SetBuffer(none, 0), S_OK);
    EXPECT_EQ(stream->FilledCount, 48u);
    // Sixteen of these frames finish the 64-frame half (48 + 16), and the other 32 are counted for
    // the next half.
    stream->CopyCapture(none, 2, 4, 4, 48);
    EXPECT_EQ(owner.Completions, 2);
    EXPECT_EQ(stream->GetRingFrames(), 32u);
}

TEST_F(ClientStreamBufferTest, UnsupportedCaptureLayoutChangesNothing) {
    RecordingOwner owner;
    StreamObject stream(&owner);
    ASSERT_EQ(stream->ConfigureClientStream(TestConfiguration(1), 64, 4, 0, 0), S_OK);
    CapturePeriod period(0, 48, 4);
    // Six channels in buffers of three is neither one interleaved buffer, stereo pairs nor one
    // buffer per channel.
    EXPECT_EQ(stream->CopyCapture(period.Buffers(), 2, 6, 3, 48), E_FAIL);
    EXPECT_EQ(stream->CopyCapture(nullptr, 2, 4, 4, 48), E_FAIL);
    EXPECT_EQ(owner.Completions, 0);
    // A refused call leaves the stream as it was: still without a buffer and with an empty ring.
    EXPECT_EQ(stream->FilledCount, kNoBuffer);
    EXPECT_EQ(stream->GetRingFrames(), 0u);
}

// Every capture layout into every destination layout, sample for sample.
TEST_F(ClientStreamBufferTest, ConvertsEveryCaptureLayoutIntoTheDestination) {
    // Each case crosses a capture layout with interleaved or per-channel destinations at 2, 3 and
    // 4 bytes per sample.
    struct Case {
        ULONG channelsPerBuffer;
        ULONG channels;  // 0: one 32-bit buffer per device channel
        ULONG firstChannel;
        ULONG sampleBytes;
    };
    const Case cases[] = {
        {4, 0, 0, 4}, {2, 0, 0, 4}, {1, 0, 0, 4}, {4, 2, 2, 2}, {2, 2, 2, 2},
        {1, 2, 2, 3}, {4, 4, 0, 3}, {2, 4, 0, 4}, {1, 3, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channelsPerBuffer << " per buffer, " << c.channels << " from "
                                        << c.firstChannel);
        RecordingOwner owner;
        StreamObject stream(&owner);
        ASSERT_EQ(stream->ConfigureClientStream(TestConfiguration(1), 40, c.sampleBytes, c.channels, c.firstChannel),
                  S_OK);
        const bool interleaved = c.channels != 0;
        const ULONG channels = interleaved ? c.channels : 4;
        Destination half(40, channels, c.sampleBytes, interleaved);
        // Accepted at once because a stream without a buffer counts as full.
        ASSERT_EQ(stream->SetBuffer(half.Pointers.data(), 0), S_OK);
        // Two periods: the second completes the half and leaves 8 in the ring.
        CapturePeriod first(0, 24, c.channelsPerBuffer);
        CapturePeriod second(24, 24, c.channelsPerBuffer);
        stream->CopyCapture(first.Buffers(), 2, 4, c.channelsPerBuffer, 24);
        stream->CopyCapture(second.Buffers(), 2, 4, c.channelsPerBuffer, 24);
        EXPECT_EQ(owner.Completions, 1);
        EXPECT_EQ(stream->GetRingFrames(), 8u);
        Destination next(40, channels, c.sampleBytes, interleaved);
        ASSERT_EQ(stream->SetBuffer(next.Pointers.data(), 0), S_OK);

        for (ULONG n = 0; n < 48; ++n) {
            const Destination& d = n < 40 ? half : next;
            const ULONG frame = n % 40;
            for (ULONG ch = 0; ch < channels; ++ch) {
                const UCHAR* p = interleaved ? &d.Data[0][(frame * channels + ch) * c.sampleBytes]
                                             : &d.Data[ch][frame * c.sampleBytes];
                // The 16-bit device sample lands in the top bytes of the destination sample: for 3
                // bytes, 36 becomes 36 << 8 = 9216.
                const LONG expected = LONG(DeviceSample(n, c.firstChannel + ch)) << (8 * (c.sampleBytes - 2));
                LONG got = 0;
                for (ULONG i = 0; i < c.sampleBytes; ++i) {
                    got |= LONG(p[i]) << (8 * i);
                }
                // Shifting up and back down sign-extends a 2- or 3-byte sample to 32 bits, so
                // negative expected values compare correctly.
                got = (got << (8 * (4 - c.sampleBytes))) >> (8 * (4 - c.sampleBytes));
                ASSERT_EQ(got, expected) << "frame " << n << " channel " << ch;
            }
        }
    }
}

TEST_F(ClientStreamBufferTest, StoppedStreamTakesTheNextBufferWhateverWasFilled) {
    AudioEngine engine(&m_Usb);
    StreamManager manager(&engine);
    ASSERT_EQ(engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
    ClientOwner client(&manager, 64, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    ASSERT_EQ(client.Start(), S_OK);
    CapturePeriod period(0, 16, 4);
    client.Stream->CopyCapture(period.Buffers(), 2, 4, 4, 16);
    // Only 16 of 64 frames are written, so the half is partly filled; SetBuffer alone would refuse
    // a new buffer now.
    ASSERT_EQ(client.Stream->FilledCount, 16u);

    ASSERT_EQ(manager.SetClientStreamRunning(client.Stream, false), S_OK);
    // Stopping drops the held frames along with the fill count.
    EXPECT_EQ(client.Stream->GetRingFrames(), 0u);
    // Restarting primes half 1 again: the stream must write there, not into
    // the half it was filling when it stopped.
    ASSERT_EQ(client.Start(), S_OK);
    EXPECT_EQ(client.Stream->Buffers, client.InputPointers[1]);
    EXPECT_EQ(client.Stream->FilledCount, 0u);
}

}  // namespace
