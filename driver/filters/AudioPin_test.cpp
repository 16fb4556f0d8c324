// Audio pins through a stand-in of the system's audio stack: render frames
// leave the simulated Selkie's OUT endpoint sample for sample, capture frames
// carry its IN signal, positions and clock, pins opened and closed while
// others stream.
#include <gtest/gtest.h>

#include <selkie/IsochEndpoints.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/PoolTags.h"
#include "filters/AudioPin.h"
#include "testing/AudioEndpointFixture.h"
#include "usb/UsbEngine.h"

namespace {

using selkie::IsochEndpoints;

constexpr char16_t kStereoOut12[] = u"Vantor DJ Selkie Stereo Out 1-2";
constexpr char16_t kStereoOut34[] = u"Vantor DJ Selkie Stereo Out 3-4";
constexpr char16_t kStereoIn34[] = u"Vantor DJ Selkie Stereo In 3-4";
constexpr char16_t kMultiIn[] = u"Vantor DJ Selkie Multi In";

class AudioStreamFixture : public AudioEndpointFixture {
protected:
    // Capture frames hold the device's counter on `channels` device
    // channels from `first` on, frame after frame with no gap.
    static void ExpectCaptured(const std::vector<ks::AudioStackClient::Completed>& frames, ULONG first, ULONG channels,
                               size_t atLeastFrames) {
        std::vector<SHORT> samples;
        for (const auto& frame : frames) {
            EXPECT_EQ(frame.Status, STATUS_SUCCESS);
            const std::vector<SHORT> part = Samples(frame.Data);
            samples.insert(samples.end(), part.begin(), part.end());
        }
        ASSERT_GE(samples.size(), atLeastFrames * channels);
        const uint64_t start = static_cast<uint16_t>(samples[0]) & 0xFFF;
        for (size_t f = 0; f * channels < samples.size(); ++f) {
            for (ULONG c = 0; c < channels; ++c) {
                ASSERT_EQ(samples[f * channels + c], IsochEndpoints::CaptureSample(start + f, first + c))
                    << "captured frame " << f << " channel " << c;
            }
        }
    }

    // A host step that collects the completed capture frames and hands a
    // new frame of `bytes` for each.
    static std::function<void()> Recycle(ks::AudioStackClient& client, ULONG bytes,
                                         std::vector<ks::AudioStackClient::Completed>* done) {
        return [&client, bytes, done] {
            for (auto& frame : client.TakeCompleted()) {
                done->push_back(std::move(frame));
                ASSERT_EQ(client.SubmitCapture(bytes), STATUS_PENDING);
            }
        };
    }
};

class AudioPinTest : public AudioStreamFixture, public testing::WithParamInterface<usbsim::Speed> {
protected:
    AudioPinTest() { m_Speed = GetParam(); }

    // A stereo capture client in RUN with eight frames of 10 ms given.
    void StartStereoCapture(ks::AudioStackClient& client) {
        OpenStream(client, kStereoIn34, ClientRange(2, 16, 16), true);
        ASSERT_EQ(client.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(client.SubmitCapture(480 * 4), STATUS_PENDING);
        }
        ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    }

    // A stereo 16-bit signal, never silent on its first frame.
    static std::vector<SHORT> StereoSignal(ULONG frames, ULONG seed) {
        std::vector<SHORT> signal;
        for (ULONG n = 0; n < frames; ++n) {
            for (ULONG c = 0; c < 2; ++c) {
                signal.push_back(static_cast<SHORT>(((n * 13 + c * 4099 + seed) % 65000) + 100));
            }
        }
        return signal;
    }

    // Submits `signal` in frames of `frameFrames` stereo frames.
    static void SubmitSignal(ks::AudioStackClient& client, const std::vector<SHORT>& signal, ULONG frameFrames) {
        for (size_t at = 0; at < signal.size(); at += frameFrames * 2) {
            const size_t samples = std::min<size_t>(frameFrames * 2, signal.size() - at);
            ASSERT_EQ(client.SubmitRender(&signal[at], static_cast<ULONG>(samples * 2)), STATUS_PENDING);
        }
    }

    // The samples the OUT endpoint sent on device channels `first` and
    // `first` + 1 after the leading silence match `signal` from its start.
    void ExpectSentOnChannels(const std::vector<SHORT>& signal, ULONG first, size_t atLeastFrames) {
        const std::vector<SHORT> sent = SentSamples();
        size_t start = 0;
        while (start * 4 < sent.size() && sent[start * 4 + first] == 0 && sent[start * 4 + first + 1] == 0) {
            ++start;
        }
        size_t frames = 0;
        for (size_t f = start; f * 4 < sent.size() && frames * 2 < signal.size(); ++f, ++frames) {
            for (ULONG c = 0; c < 2; ++c) {
                ASSERT_EQ(sent[f * 4 + first + c], signal[frames * 2 + c]) << "sent frame " << f << " channel " << c;
            }
        }
        EXPECT_GE(frames, atLeastFrames);
    }

    bool EngineStreaming() { return Device()->GetModel()->GetEngine()->IsStreaming(); }
};

TEST_P(AudioPinTest, IntersectionAnswersSizeFormatAndNoMatch) {
    PlugAndStart();
    ks::AudioStackClient client;
    ASSERT_EQ(client.Open(PathOf(kMultiIn)), STATUS_SUCCESS);

    ULONG size = 0;
    const KSDATARANGE_AUDIO wide = ClientRange(8, 16, 32, 8000, 192000);
    EXPECT_EQ(ks::IntersectDataRange(client.Filter(), 0, &wide.DataRange, nullptr, 0, &size), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 104u);
    const KSDATARANGE_AUDIO dsound = ClientRange(2, 16, 16, 48000, 48000, KSDATAFORMAT_SPECIFIER_DSOUND);
    EXPECT_EQ(ks::IntersectDataRange(client.Filter(), 0, &dsound.DataRange, nullptr, 0, &size), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 112u);
    UCHAR small[64];
    EXPECT_EQ(ks::IntersectDataRange(client.Filter(), 0, &wide.DataRange, small, sizeof(small), &size),
              STATUS_BUFFER_TOO_SMALL);

    std::vector<ULONGLONG> format;
    ASSERT_EQ(client.Intersect(0, wide, &format), STATUS_SUCCESS);
    const auto* result = reinterpret_cast<const WaveFormat*>(format.data());
    EXPECT_EQ(result->Header.FormatSize, 104u);
    EXPECT_EQ(result->Wave.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(result->Wave.Format.nChannels, 4);  // the endpoint's channels
    EXPECT_EQ(result->Wave.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(result->Wave.Format.wBitsPerSample, 32);
    EXPECT_EQ(result->Wave.Samples.wValidBitsPerSample, 24);
    EXPECT_EQ(result->Wave.Format.nBlockAlign, 16);
    EXPECT_EQ(result->Wave.Format.nAvgBytesPerSec, 16u * 48000);
    EXPECT_EQ(result->Wave.dwChannelMask, 0u);

    // No match: a 24-bit-only client (the container would be 32), or rates
    // that do not meet.
    const KSDATARANGE_AUDIO cases[] = {ClientRange(8, 24, 24, 8000, 192000), ClientRange(2, 16, 16, 8000, 44100)};
    for (const KSDATARANGE_AUDIO& range : cases) {
        EXPECT_EQ(client.Intersect(0, range, &format), STATUS_NO_MATCH);
    }
}

TEST_P(AudioPinTest, PinsRefuseFormatsTheyCannotStream) {
    PlugAndStart();
    ks::AudioStackClient client;
    ASSERT_EQ(client.Open(PathOf(kStereoOut12)), STATUS_SUCCESS);
    struct Case {
        const char* What;
        WaveFormat Format;
    };
    std::vector<Case> cases = {
        {"packed 24-bit", PcmFormat(2, 24)},
        {"one channel", PcmFormat(1, 16)},
        {"a rate the device does not run", PcmFormat(2, 16, 44100)},
        {"eight bits", PcmFormat(2, 8)},
    };
    // A block align the channels and samples do not make would size copies
    // past the client's buffers.
    cases.push_back({"an inflated block align", PcmFormat(2, 16)});
    cases.back().Format.Wave.Format.nBlockAlign = 64;
    cases.back().Format.Wave.Format.nAvgBytesPerSec = 64 * 48000;
    // An extensible format cut short of its extension.
    cases.push_back({"a truncated format", PcmFormat(2, 16)});
    cases.back().Format.Header.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    for (const Case& c : cases) {
        EXPECT_EQ(client.CreatePin(0, &c.Format.Header, false), STATUS_NO_MATCH) << c.What;
    }
    const WaveFormat good = PcmFormat(2, 16);
    EXPECT_EQ(client.CreatePin(1, &good.Header, false), STATUS_NO_MATCH) << "the bridge pin";
    ASSERT_EQ(client.CreatePin(0, &good.Header, false), STATUS_SUCCESS);
    // One instance per endpoint.
    PKSPIN second = nullptr;
    EXPECT_EQ(ks::CreatePin(client.Filter(), 0, &good.Header, nullptr, &second), STATUS_DEVICE_BUSY);
    // Formats change only in the stop state.
    const WaveFormat wide = PcmFormat(2, 32);
    ASSERT_EQ(client.SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(ks::SetPinFormat(client.Pin(), &wide.Header), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(client.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(ks::SetPinFormat(client.Pin(), &wide.Header), STATUS_SUCCESS);
}

TEST_P(AudioPinTest, ProposedFormatsAreCheckedAgainstTheDevice) {
    PlugAndStart();
    ks::AudioStackClient client;
    ASSERT_EQ(client.Open(PathOf(kStereoOut12)), STATUS_SUCCESS);
    struct Case {
        const char* What;
        WaveFormat Format;
        NTSTATUS Expected;
    };
    std::vector<Case> cases = {
        {"16-bit stereo at the rate", PcmFormat(2, 16), STATUS_SUCCESS},
        {"32-bit stereo", PcmFormat(2, 32), STATUS_SUCCESS},
        {"24 bits", PcmFormat(2, 24), STATUS_NO_MATCH},
        {"another rate", PcmFormat(2, 16, 44100), STATUS_NO_MATCH},
        {"four channels on a stereo pin", PcmFormat(4, 16), STATUS_NO_MATCH},
    };
    cases.push_back({"plain PCM with extra bytes", PcmFormat(2, 16), STATUS_NO_MATCH});
    cases.back().Format.Wave.Format.wFormatTag = WAVE_FORMAT_PCM;
    cases.back().Format.Wave.Format.cbSize = 2;
    cases.push_back({"a byte rate that does not add up", PcmFormat(2, 16), STATUS_NO_MATCH});
    cases.back().Format.Wave.Format.nAvgBytesPerSec += 1;
    cases.push_back({"compressed on the PCM pin", PcmFormat(2, 16), STATUS_NO_MATCH});
    cases.back().Format.Header.SubFormat = KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL;
    for (Case& c : cases) {
        KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT, KSPROPERTY_TYPE_SET}, 0, 0};
        ULONG returned = 0;
        EXPECT_EQ(ks::Property(client.Filter(), &request, sizeof(request), &c.Format, sizeof(c.Format), &returned),
                  c.Expected)
            << c.What;
    }
}

TEST_P(AudioPinTest, RenderFramesLeaveTheOutEndpointSampleExact) {
    m_Selkie.isoch().SetDriftPpm(-120);
    PlugAndStart();
    ks::AudioStackClient client;
    OpenStream(client, kStereoOut34, ClientRange(2, 16, 16));
    // 2000-frame buffers go out in pieces of at most the margin.
    const std::vector<SHORT> signal = StereoSignal(48000, 7);
    ASSERT_EQ(client.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    SubmitSignal(client, signal, 2000);
    ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<ks::AudioStackClient::Completed> done;
    RunFor(1300, [&] {
        for (auto& frame : client.TakeCompleted()) {
            done.push_back(std::move(frame));
        }
    });
    ASSERT_EQ(done.size(), 24u);
    for (const auto& frame : done) {
        EXPECT_EQ(frame.Status, STATUS_SUCCESS);
    }
    ExpectSentOnChannels(signal, 2, 48000);
    KSAUDIO_POSITION position{};
    ASSERT_EQ(client.GetPosition(&position), STATUS_SUCCESS);
    EXPECT_EQ(position.WriteOffset, 48000u * 4);
    EXPECT_EQ(position.PlayOffset, 48000u * 4);

    ASSERT_EQ(client.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    kernel::RunUntilIdle();
    EXPECT_FALSE(EngineStreaming());
}

// A period notice that finds the submission still pending (the engine asked
// for another tick to place it) counts nothing: the render pin must keep the
// frame and the buffer slot until the engine has written them, or the next
// processing completes frames the engine still reads.
TEST_P(AudioPinTest, ARenderSubmissionLeftPendingKeepsItsFrames) {
    PlugAndStart();
    ks::AudioStackClient client;
    OpenStream(client, kStereoOut12, ClientRange(2, 16, 16));
    ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    const std::vector<SHORT> signal = StereoSignal(4800, 5);
    SubmitSignal(client, signal, 480);
    AudioPin* pin = AudioPin::FromKsPin(client.Pin());
    size_t completed = 0;
    for (int ms = 0; ms < 30; ++ms) {
        RunFor(1);
        completed += client.TakeCompleted().size();
        pin->OnPeriodComplete(nullptr);
        KsPinAttemptProcessing(client.Pin(), FALSE);
        EXPECT_TRUE(client.TakeCompleted().empty()) << "a frame completed unwritten at " << ms << " ms";
    }
    RunFor(200, [&] { completed += client.TakeCompleted().size(); });
    EXPECT_EQ(completed, 10u);
    ExpectSentOnChannels(signal, 0, 4800);
    ASSERT_EQ(client.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_P(AudioPinTest, CaptureFramesCarryTheInSignalWithClockTimes) {
    PlugAndStart();
    ks::AudioStackClient client;
    ASSERT_NO_FATAL_FAILURE(StartStereoCapture(client));
    std::vector<ks::AudioStackClient::Completed> done;
    RunFor(300, Recycle(client, 480 * 4, &done));
    ASSERT_GE(done.size(), 25u);
    ExpectCaptured(done, 2, 2, 25 * 480);
    LONGLONG last = -1;
    for (const auto& frame : done) {
        EXPECT_EQ(frame.Data.size(), 480u * 4);
        EXPECT_TRUE(frame.Header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
        EXPECT_GT(frame.Header.PresentationTime.Time, last);
        last = frame.Header.PresentationTime.Time;
    }
    KSAUDIO_POSITION position{};
    ASSERT_EQ(client.GetPosition(&position), STATUS_SUCCESS);
    EXPECT_EQ(position.PlayOffset, done.size() * 480u * 4);
    EXPECT_EQ(position.WriteOffset, (done.size() + 8) * 480u * 4);

    // The stop hands the waiting frames back empty.
    ASSERT_EQ(client.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    for (const auto& frame : client.TakeCompleted()) {
        EXPECT_TRUE(frame.Data.empty());
    }
    EXPECT_EQ(client.Outstanding(), 0u);
}

// After a restart of the device's stream the pin's stream stops and starts
// again; it must, even when every frame the client gave is in hand already.
TEST_P(AudioPinTest, ACaptureStreamGoesOnAfterARestartWithEveryFrameInHand) {
    PlugAndStart();
    ks::AudioStackClient client;
    ASSERT_NO_FATAL_FAILURE(StartStereoCapture(client));
    std::vector<ks::AudioStackClient::Completed> done;
    RunFor(50, Recycle(client, 480 * 4, &done));
    ASSERT_FALSE(done.empty());
    // Every frame given is held by the pin; processing (a timer's, a
    // submission's) finds the restart asked for.
    AudioPin* pin = AudioPin::FromKsPin(client.Pin());
    pin->OnStatus(nullptr, kStreamStatusRestart);
    KsPinAttemptProcessing(client.Pin(), FALSE);
    const size_t before = done.size();
    RunFor(300, Recycle(client, 480 * 4, &done));
    EXPECT_GE(done.size(), before + 25);
    EXPECT_TRUE(pin->IsStreamRunning());
    ASSERT_EQ(client.SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_P(AudioPinTest, CaptureFramesBelowTheMinimumFillFromTheScratchBuffer) {
    PlugAndStart();
    ks::AudioStackClient client;
    OpenStream(client, kMultiIn, ClientRange(4, 16, 16));
    ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // Without frames the pin polls every millisecond; the first frames to
    // arrive start it.
    RunFor(5);
    EXPECT_EQ(kernel::ArmedTimers() > 0, true);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(client.SubmitCapture(24 * 8), STATUS_PENDING);
    }
    std::vector<ks::AudioStackClient::Completed> done;
    RunFor(200, Recycle(client, 24 * 8, &done));
    ASSERT_GE(done.size(), 100u);
    ExpectCaptured(done, 0, 4, 100 * 24);
}

TEST_P(AudioPinTest, PinsOpenAndCloseWhileOthersStream) {
    PlugAndStart();
    ks::AudioStackClient capture;
    OpenStream(capture, kStereoIn34, ClientRange(2, 16, 16));
    ASSERT_EQ(capture.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(capture.SubmitCapture(480 * 4), STATUS_PENDING);
    }
    ASSERT_EQ(capture.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<ks::AudioStackClient::Completed> captured;
    const std::function<void()> keepCapturing = Recycle(capture, 480 * 4, &captured);
    RunFor(100, keepCapturing);

    // A render pin comes and goes twice, once closed in the middle of its frames.
    for (int round = 0; round < 2; ++round) {
        ks::AudioStackClient render;
        OpenStream(render, kStereoOut12, ClientRange(2, 16, 16));
        const std::vector<SHORT> signal = StereoSignal(9600, round);
        ASSERT_EQ(render.SetState(KSSTATE_RUN), STATUS_SUCCESS);
        SubmitSignal(render, signal, 960);
        RunFor(round == 0 ? 300 : 90, keepCapturing);
        EXPECT_EQ(render.TakeCompleted().size() == 10u, round == 0);
    }
    RunFor(100, keepCapturing);
    EXPECT_TRUE(EngineStreaming());
    ExpectCaptured(captured, 2, 2, 500 * 48);

    capture.Close();
    kernel::RunUntilIdle();
    EXPECT_FALSE(EngineStreaming());
    EXPECT_FALSE(Device()->IsAnyAudioPinActive());
}

TEST_P(AudioPinTest, ARenderFrameEndingInPartOfABlockStillCompletes) {
    PlugAndStart();
    ks::AudioStackClient client;
    OpenStream(client, kStereoOut12, ClientRange(2, 16, 16));
    const std::vector<SHORT> signal = StereoSignal(960, 3);
    ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // 960 frames and two stray bytes, then a frame with only a stray byte.
    std::vector<UCHAR> first(960 * 4 + 2, 0x11);
    std::memcpy(first.data(), signal.data(), 960 * 4);
    ASSERT_EQ(client.SubmitRender(first.data(), static_cast<ULONG>(first.size())), STATUS_PENDING);
    const UCHAR stray = 0x22;
    ASSERT_EQ(client.SubmitRender(&stray, 1), STATUS_PENDING);
    ASSERT_EQ(client.SubmitRender(signal.data(), 960 * 4), STATUS_PENDING);
    RunFor(200);
    const auto done = client.TakeCompleted();
    EXPECT_EQ(done.size(), 3u);
    std::vector<SHORT> both(signal);
    both.insert(both.end(), signal.begin(), signal.end());
    ExpectSentOnChannels(both, 0, 1920);
}

TEST_P(AudioPinTest, PinsOfASurpriseRemovedDeviceHandTheirFramesBack) {
    PlugAndStart();
    ks::AudioStackClient capture;
    ks::AudioStackClient render;
    OpenStream(capture, kMultiIn, ClientRange(4, 16, 16));
    OpenStream(render, kStereoOut12, ClientRange(2, 16, 16));
    ASSERT_EQ(capture.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(capture.SubmitCapture(480 * 8), STATUS_PENDING);
    }
    ASSERT_EQ(capture.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(render.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    SubmitSignal(render, StereoSignal(9600, 1), 960);
    RunFor(25);
    ks::SurpriseRemoveDevice(m_KsDevice);
    RunFor(25);
    // Whatever the pins held comes back when the stack stops them.
    EXPECT_EQ(capture.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(render.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    capture.TakeCompleted();
    render.TakeCompleted();
    EXPECT_EQ(capture.Outstanding(), 0u);
    EXPECT_EQ(render.Outstanding(), 0u);
    EXPECT_FALSE(Device()->IsAnyAudioPinActive());
    capture.Close();
    render.Close();
    Unplug();
}

TEST_P(AudioPinTest, ClosingAPollingCapturePinWaitsForItsTimer) {
    PlugAndStart();
    ks::AudioStackClient client;
    OpenStream(client, kStereoIn34, ClientRange(2, 16, 16));
    ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // The timer fires and leaves its tick queued as a work item.
    kernel::Advance(kernel::kMillisecond * 3);
    ASSERT_GT(kernel::PendingWorkItems(), 0u);
    client.Close();
    kernel::RunUntilIdle();
    EXPECT_EQ(kernel::ArmedTimers(), 0u);
}

// A format request on one filter asks whether any pin of the device streams,
// reading every listed pin's stream under its filter's pin lock, while a pin
// of another filter stops or closes on another thread. The stopping thread
// is held just after the pin's stream went back to the pool: the request
// must not find the pin still pointing at it (a read of freed pool, which
// AddressSanitizer reports in the native build).
using AudioPinStopTest = AudioStreamFixture;

TEST_F(AudioPinStopTest, AFormatRequestBesideAPinStoppingReadsNoFreedStream) {
    struct Case {
        const char* What;
        const char16_t* Endpoint;
        bool Capture;
        size_t StreamBytes;
        bool Close;
    };
    const Case cases[] = {
        {"a render pin stops", kStereoOut12, false, sizeof(PinStream), false},
        {"a render pin closes", kStereoOut12, false, sizeof(PinStream), true},
        {"a capture pin stops", kStereoIn34, true, sizeof(ClientStreamBuffer), false},
        {"a capture pin closes", kStereoIn34, true, sizeof(ClientStreamBuffer), true},
    };
    PlugAndStart();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ks::AudioStackClient stopping;
        OpenStream(stopping, c.Endpoint, ClientRange(2, 16, 16));
        ASSERT_EQ(stopping.SetState(KSSTATE_RUN), STATUS_SUCCESS);
        const std::vector<SHORT> block(480 * 2, 1000);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(c.Capture ? stopping.SubmitCapture(480 * 4) : stopping.SubmitRender(block.data(), 480 * 4),
                      STATUS_PENDING);
        }
        RunFor(5);
        ks::AudioStackClient asking;
        ASSERT_EQ(asking.Open(PathOf(kMultiIn)), STATUS_SUCCESS);

        kernel::Gate freed;
        std::mutex stopperLock;
        std::thread::id stopper;
        kernel::SetPoolFreeHook([&](PVOID, ULONG tag, SIZE_T bytes) {
            {
                std::lock_guard<std::mutex> hold(stopperLock);
                if (std::this_thread::get_id() != stopper || tag != kObjectPoolTag || bytes != c.StreamBytes) {
                    return;
                }
            }
            freed.Enter();
        });
        std::thread stop([&] {
            {
                std::lock_guard<std::mutex> hold(stopperLock);
                stopper = std::this_thread::get_id();
            }
            if (c.Close) {
                stopping.Close();
            } else {
                EXPECT_EQ(stopping.SetState(KSSTATE_STOP), STATUS_SUCCESS);
            }
        });
        EXPECT_TRUE(freed.AwaitEntered());
        std::vector<ULONGLONG> format;
        EXPECT_EQ(asking.Intersect(0, ClientRange(8, 16, 32), &format), STATUS_SUCCESS);
        freed.Open();
        stop.join();
        kernel::SetPoolFreeHook(nullptr);
        stopping.Close();
        asking.Close();
        kernel::RunUntilIdle();
    }
}

// A capture pin with no frame polls on its timer, whose tick asks the class
// driver for processing from a worker thread. The client closes the pin on
// another thread while a tick is inside that call: the close must not return,
// and the class driver free the pin, before the tick is out of it.
TEST_F(AudioPinStopTest, ACloseWaitsForATimerTickInsideItsCallback) {
    PlugAndStart();
    ks::AudioStackClient capture;
    OpenStream(capture, kStereoIn34, ClientRange(2, 16, 16), true);
    ASSERT_EQ(capture.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    const PKSPIN pin = capture.Pin();
    kernel::Advance(kernel::kMillisecond);
    ASSERT_GE(kernel::PendingWorkItems(), 1u) << "the timer's tick";

    kernel::SetBlockingWaits(true);
    kernel::Gate inside;
    ks::SetProcessingAttemptHook([&](PKSPIN attempted) {
        if (attempted == pin) {
            inside.Enter();
        }
    });
    std::string fault;
    std::thread ticking([&] {
        try {
            kernel::RunWorkItems();
        } catch (const kernel::KernelFault& f) {
            fault = f.what();
        }
    });
    ASSERT_TRUE(inside.AwaitEntered());
    kernel::WaitWatch watch;
    std::atomic<bool> closed{false};
    std::thread closing([&] {
        capture.Close();
        closed = true;
        watch.Ended();
    });
    EXPECT_TRUE(watch.AwaitBlocked()) << "the close returned with the tick inside its callback";
    EXPECT_FALSE(closed.load());
    inside.Open();
    closing.join();
    ticking.join();
    ks::SetProcessingAttemptHook(nullptr);
    kernel::SetBlockingWaits(false);
    EXPECT_EQ(fault, "") << "the tick reached a closed pin";
    kernel::RunUntilIdle();
}

// The machine's own threads run timers, completions and processing in real
// time while a capture client and a render client feed their pins from two
// threads, then close them.
using AudioPinThreadedTest = AudioStreamFixture;

TEST_F(AudioPinThreadedTest, CaptureAndRenderPinsStreamBesideEachOtherInRealTime) {
    PlugAndStart();
    ks::AudioStackClient capture;
    ks::AudioStackClient render;
    OpenStream(capture, kStereoIn34, ClientRange(2, 16, 16), true);
    OpenStream(render, kStereoOut12, ClientRange(2, 16, 16));
    ASSERT_EQ(capture.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(capture.SubmitCapture(96 * 4), STATUS_PENDING);
    }
    kernel::SetThreaded(true);
    // Counts, not rates: each client waits for its own frames, however long
    // a loaded host takes to stream them.
    constexpr size_t kCaptures = 60;
    constexpr size_t kRenders = 12;
    constexpr std::chrono::minutes kGenerous(1);
    std::vector<ks::AudioStackClient::Completed> captured;
    size_t rendered = 0;
    std::thread capturing([&] {
        ASSERT_EQ(capture.SetState(KSSTATE_RUN), STATUS_SUCCESS);
        const std::function<void()> recycle = Recycle(capture, 96 * 4, &captured);
        while (captured.size() < kCaptures) {
            ASSERT_TRUE(capture.WaitForCompleted(kGenerous)) << captured.size() << " captured";
            recycle();
        }
        capture.Close();
    });
    std::thread rendering([&] {
        ASSERT_EQ(render.SetState(KSSTATE_RUN), STATUS_SUCCESS);
        const std::vector<SHORT> block(480 * 2, 1000);
        while (rendered < kRenders) {
            while (render.Outstanding() < 4) {
                ASSERT_EQ(render.SubmitRender(block.data(), 480 * 4), STATUS_PENDING);
            }
            ASSERT_TRUE(render.WaitForCompleted(kGenerous)) << rendered << " rendered";
            for (const auto& frame : render.TakeCompleted()) {
                EXPECT_EQ(frame.Status, STATUS_SUCCESS);
                ++rendered;
            }
        }
        render.Close();
    });
    capturing.join();
    rendering.join();
    kernel::SetThreaded(false);
    EXPECT_GE(rendered, kRenders);
    ASSERT_GE(captured.size(), kCaptures);
    // In real time the bus drops the IN data of a frame that finds no
    // transfer queued, so only the channels are checked here; the samples'
    // order is the deterministic tests' concern.
    for (const auto& frame : captured) {
        ASSERT_EQ(frame.Status, STATUS_SUCCESS);
        const std::vector<SHORT> samples = Samples(frame.Data);
        ASSERT_EQ(samples.size(), 96u * 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(static_cast<USHORT>(samples[i]) >> 12, 2 + i % 2) << "sample " << i;
        }
    }
    EXPECT_FALSE(Device()->IsAnyAudioPinActive());
}

INSTANTIATE_TEST_SUITE_P(Speeds, AudioPinTest, testing::Values(usbsim::Speed::Full, usbsim::Speed::High),
                         [](const testing::TestParamInfo<usbsim::Speed>& info) {
                             return info.param == usbsim::Speed::Full ? "FullSpeed" : "HighSpeed";
                         });

}  // namespace
