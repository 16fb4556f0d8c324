#include "usb/UsbEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/PoolTags.h"
#include "model/DeviceModel.h"
#include "testing/DeviceFixture.h"
#include "testing/UsbMidiFixture.h"

namespace {

class UsbEngineTest : public DeviceFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(Plug(), STATUS_SUCCESS);
        ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
        // No stream owner runs in these tests; a start-up delay longer than
        // any test keeps the audio engine from ticking the empty stream
        // manager, whose answer would stop streaming.
        Engine()->GetAudioEngine()->SetStartupDelay(1000000);
        m_Selkie.ClearLog();
    }
    UsbEngine* Engine() { return Device()->GetModel()->GetEngine(); }
    ULONG Generation() {
        DeviceConfiguration configuration;
        Engine()->GetConfiguration(&configuration);
        return configuration.Generation;
    }
    size_t RateRequests() {
        size_t n = 0;
        for (const auto& r : m_Selkie.log()) {
            n += r.setup.bmRequestType == 0x22 && r.setup.bRequest == 0x01;
        }
        return n;
    }
    // Runs at dispatch level, as completion routines and spin-locked callers do.
    template <class F>
    auto AtDispatch(F f) {
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        auto result = f();
        KeLowerIrql(irql);
        return result;
    }
    void Later(LONGLONG milliseconds) { kernel::Advance(milliseconds * kernel::kMillisecond); }
};

TEST_F(UsbEngineTest, StartOfAStartedEngineTouchesNothing) {
    EXPECT_EQ(Engine()->Start(), STATUS_SUCCESS);
    EXPECT_TRUE(m_Selkie.log().empty());
}

TEST_F(UsbEngineTest, StreamingStartsAndStopsThroughRequestStreaming) {
    EXPECT_FALSE(Engine()->IsStreaming());
    Engine()->RequestStreaming(kStreamingRequestStart);
    EXPECT_TRUE(Engine()->IsStreaming());
    EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
    EXPECT_EQ(RateRequests(), 0u) << "the rate is already set";
    Later(200);
    Engine()->RequestStreaming(kStreamingRequestStop);
    EXPECT_FALSE(Engine()->IsStreaming());
    EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
}

TEST_F(UsbEngineTest, ControlStreamingAnswersFollowTheState) {
    struct Step {
        const char* what;
        ULONG kind;
        bool keep;
        LONGLONG after;  // milliseconds passed before the step
        LONG answer;
        bool streaming;
    } const steps[] = {
        {"stop while stopped", StreamingStop, false, 0, kStreamingNothingToDo, false},
        {"restart while stopped", StreamingRestart, false, 0, kStreamingNothingToDo, false},
        {"start", StreamingStart, false, 0, kStreamingDone, true},
        {"start again", StreamingStart, false, 0, kStreamingNothingToDo, true},
        {"stop right after the start", StreamingStop, false, 50, kStreamingTooSoon, true},
        {"stop with keep at once", StreamingStop, true, 0, kStreamingDone, true},
        {"restart", StreamingRestart, false, 0, kStreamingDone, true},
        {"stop 90 ms after the start", StreamingStop, false, 90, kStreamingTooSoon, true},
        {"stop 130 ms after the start", StreamingStop, false, 40, kStreamingDone, false},
    };
    for (const Step& s : steps) {
        Later(s.after);
        EXPECT_EQ(Engine()->ControlStreaming(s.kind, s.keep), s.answer) << s.what;
        EXPECT_EQ(Engine()->IsStreaming(), s.streaming) << s.what;
    }
}

TEST_F(UsbEngineTest, RequestsFromDispatchLevelAreDeferredToOneWorkItem) {
    Engine()->RequestStreaming(kStreamingRequestStart);
    Later(200);
    EXPECT_EQ(AtDispatch([&] { return Engine()->ControlStreaming(StreamingRestart, false); }), kStreamingQueued);
    EXPECT_EQ(AtDispatch([&] { return Engine()->ControlStreaming(StreamingRestart, false); }), kStreamingAlreadyQueued);
    EXPECT_EQ(AtDispatch([&] { return Engine()->ControlStreaming(StreamingStop, false); }), kStreamingQueued);
    EXPECT_EQ(AtDispatch([&] { return Engine()->ControlStreaming(StreamingStop, false); }), kStreamingAlreadyQueued);
    EXPECT_EQ(kernel::PendingWorkItems(), 2u);
    EXPECT_TRUE(Engine()->IsStreaming()) << "nothing happens at dispatch level";
    kernel::RunWorkItems();
    // The restart ran first (and restarted the streams), then the stop: a
    // restart as after a stream error renews no grace after the start.
    EXPECT_FALSE(Engine()->IsStreaming());
    EXPECT_EQ(kernel::PendingWorkItems(), 0u);
}

// Requests to stream made at dispatch level go to work items, which worker
// threads run in any order. A stop and then a start (a capture stream's
// restart), or a start and then a stop, leave the engine as the later one
// asked whichever work item runs first. Here the first is held on its worker
// thread while the second runs, and runs itself 200 ms later, past the grace
// after a start.
TEST_F(UsbEngineTest, StreamingRequestsAtDispatchLevelStandInTheOrderMadeWhateverOrderTheirWorkItemsRun) {
    const struct Case {
        const char* what;
        ULONG first;
        ULONG second;
        bool streaming;  // as the second asks
    } cases[] = {
        {"a stop, then a start", kStreamingRequestStop, kStreamingRequestStart, true},
        {"a start, then a stop", kStreamingRequestStart, kStreamingRequestStop, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine()->RequestStreaming(kStreamingRequestStart);
        Later(200);
        ASSERT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
        AtDispatch([&] {
            Engine()->RequestStreaming(c.first);
            Engine()->RequestStreaming(c.second);
            return 0;
        });
        ASSERT_EQ(kernel::PendingWorkItems(), 2u);
        kernel::Gate firstTaken;
        std::atomic<int> taken{0};
        kernel::SetWorkItemTakenHook([&] {
            if (taken++ == 0) {
                firstTaken.Enter();
            }
        });
        std::thread worker([] { kernel::RunWorkItems(); });
        EXPECT_TRUE(firstTaken.AwaitEntered());
        EXPECT_EQ(kernel::RunWorkItems(), 1u) << "the second request's work item";
        Later(200);
        firstTaken.Open();
        worker.join();
        kernel::SetWorkItemTakenHook(nullptr);
        EXPECT_EQ(Engine()->IsStreaming(), c.streaming);
        EXPECT_EQ(Engine()->GetTransport()->AreStreamsRunning(), c.streaming);
        Engine()->RequestStreaming(kStreamingRequestStop);
        ASSERT_FALSE(Engine()->IsStreaming());
    }
}

// Streams that meet an error while their start still sends the first
// transfers (a completion's resubmission scheduled too late, as when the
// starting thread was preempted) stop and queue a restart. The start fails,
// yet streaming stays wanted: the restart would otherwise find nothing to
// restart, and a client stream would run with the engine stopped for good.
// Here the first transfer completes inside its submission, and its
// resubmission inside its own: a stream error.
TEST_F(UsbEngineTest, AStartWhoseStreamsFailAsTheyStartLeavesStreamingToTheirRestart) {
    const struct Case {
        const char* what;
        bool streamingBefore;
        std::function<void()> start;
    } cases[] = {
        {"a first start", false, [&] { Engine()->RequestStreaming(kStreamingRequestStart); }},
        {"a restart", true, [&] { Engine()->ControlStreaming(StreamingRestart, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.streamingBefore) {
            Engine()->RequestStreaming(kStreamingRequestStart);
            Later(200);
        }
        m_Bus->CompleteInsideCall(selkie::SelkieDevice::kInEndpoint, 2);
        c.start();
        EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
        EXPECT_TRUE(Engine()->IsStreaming()) << "left to the restart";
        EXPECT_EQ(kernel::PendingWorkItems(), 1u) << "the restart";
        kernel::RunWorkItems();
        EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
        EXPECT_TRUE(Engine()->IsStreaming());
        Later(200);
        Engine()->RequestStreaming(kStreamingRequestStop);
        ASSERT_FALSE(Engine()->IsStreaming());
    }
}

TEST_F(UsbEngineTest, StreamingRequestedAtDispatchLevelRunsFromTheWorkItem) {
    AtDispatch([&] {
        Engine()->RequestStreaming(kStreamingRequestAgain);
        return 0;
    });
    EXPECT_FALSE(Engine()->IsStreaming());
    kernel::RunWorkItems();
    EXPECT_TRUE(Engine()->IsStreaming());
}

TEST_F(UsbEngineTest, ADeviceStopKeepsStreamingWantedAndTheNextStartResumesIt) {
    Engine()->RequestStreaming(kStreamingRequestStart);
    ks::StopDevice(m_KsDevice);
    EXPECT_FALSE(Engine()->IsStarted());
    EXPECT_TRUE(Engine()->IsStreaming()) << "kept for the next start";
    EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
    m_Selkie.ClearLog();
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    // The start sets the rate again and starts the streams from a work item.
    EXPECT_EQ(RateRequests(), 2u);
    EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
    kernel::RunWorkItems();
    EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
    EXPECT_TRUE(Engine()->IsStreaming());
}

TEST_F(UsbEngineTest, AWorkItemThatFindsTheDeviceStoppedLeavesNoPendingFlagBehind) {
    // A restart queued from a completion routine, then the device stops
    // before the work item runs.
    Engine()->RequestStreaming(kStreamingRequestStart);
    EXPECT_EQ(AtDispatch([&] { return Engine()->ControlStreaming(StreamingRestart, false); }), kStreamingQueued);
    ks::StopDevice(m_KsDevice);
    kernel::RunWorkItems();
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    kernel::RunWorkItems();  // the resumed start
    EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
    EXPECT_EQ(AtDispatch([&] { return Engine()->ControlStreaming(StreamingRestart, false); }), kStreamingQueued)
        << "a later restart is queued again";
    kernel::RunWorkItems();

    // A deferred stream start that finds the device stopped.
    Later(200);
    ks::StopDevice(m_KsDevice);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);  // resumes: the start waits in a work item
    ks::StopDevice(m_KsDevice);
    kernel::RunWorkItems();
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    kernel::RunWorkItems();
    Engine()->RequestStreaming(kStreamingRequestStart);
    kernel::RunWorkItems();
    EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning()) << "streaming can start again";
}

TEST_F(UsbEngineTest, TheRateIsSentOnlyWhenItChangesOrAfterAStart) {
    const ULONG generation = Generation();
    EXPECT_EQ(Engine()->SetSampleRate(generation, 0), STATUS_SUCCESS);
    EXPECT_EQ(RateRequests(), 0u);
    EXPECT_EQ(Engine()->SetSampleRate(generation + 1, 0), STATUS_UNSUCCESSFUL) << "an outdated generation";
    EXPECT_EQ(Engine()->SetSampleRate(generation, 1), STATUS_UNSUCCESSFUL) << "no second rate";
    Device()->GetModel()->StopEngine(StopNormal);
    ASSERT_EQ(Device()->GetModel()->StartEngine(), STATUS_SUCCESS);
    ASSERT_EQ(RateRequests(), 2u);
    const auto requests = m_Selkie.class_requests();
    EXPECT_EQ(usbsim::Describe(requests[0].setup), "22 01 0100 0001 3");
    EXPECT_EQ(usbsim::Describe(requests[1].setup), "22 01 0100 0082 3");
}

TEST_F(UsbEngineTest, ARateRequestAtDispatchLevelIsSentFromAWorkItem) {
    Device()->GetModel()->StopEngine(StopNormal);
    ASSERT_EQ(Engine()->Start(), STATUS_SUCCESS);  // forces the next rate request
    m_Selkie.ClearLog();
    const ULONG generation = Generation();
    EXPECT_EQ(AtDispatch([&] { return Engine()->SetSampleRate(generation, 0); }), STATUS_SUCCESS);
    EXPECT_EQ(RateRequests(), 0u);
    kernel::RunWorkItems();
    EXPECT_EQ(RateRequests(), 2u);
}

TEST_F(UsbEngineTest, AFailedRateRequestOnTheOutEndpointSkipsTheInEndpoint) {
    Device()->GetModel()->StopEngine(StopNormal);
    ASSERT_EQ(Engine()->Start(), STATUS_SUCCESS);
    m_Selkie.ClearLog();
    m_Selkie.StallRequests([](const usbsim::Setup& s) { return s.bmRequestType == 0x22 && s.wIndex == 0x01; });
    EXPECT_EQ(Engine()->SetSampleRate(Generation(), 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(RateRequests(), 1u);
    // The failed request is not taken for a set rate: a stream start sends it
    // again, and when it fails again the start fails and queues nothing.
    m_Selkie.StallRequests([](const usbsim::Setup& s) { return s.bmRequestType == 0x22 && s.wIndex == 0x01; });
    Engine()->RequestStreaming(kStreamingRequestStart);
    EXPECT_EQ(RateRequests(), 2u);
    EXPECT_EQ(kernel::PendingWorkItems(), 0u);
    EXPECT_FALSE(Engine()->IsStreaming());
    Engine()->RequestStreaming(kStreamingRequestStart);
    EXPECT_EQ(RateRequests(), 4u) << "OUT, then IN";
    kernel::RunWorkItems();
    EXPECT_TRUE(Engine()->IsStreaming());
}

// Removal begins while the rate goes to the device: the deferred stream start
// cannot be queued, so the start must fail rather than leave streaming
// marked as running with no streams behind it.
TEST_F(UsbEngineTest, AStreamStartThatCannotBeDeferredDuringRemovalFails) {
    Device()->GetModel()->StopEngine(StopNormal);
    ASSERT_EQ(Engine()->Start(), STATUS_SUCCESS);  // forces the next rate request
    m_Selkie.ClearLog();
    StreamingDevice* device = Device();
    PKSDEVICE ksDevice = m_KsDevice;
    std::thread remover;
    kernel::SetBlockingWaits(true);
    m_Selkie.StallRequests([&](const usbsim::Setup& s) {
        if (s.bmRequestType == 0x22 && s.wIndex == 0x82 && !remover.joinable()) {
            remover = std::thread([ksDevice] { ksDevice->Descriptor->Dispatch->Remove(ksDevice, nullptr); });
            while (device->AcquireRemoveLock()) {  // until the lock refuses new holders
                device->ReleaseRemoveLock();
                std::this_thread::yield();
            }
        }
        return false;
    });
    Engine()->ControlStreaming(StreamingStart, false);
    ASSERT_TRUE(remover.joinable());
    remover.join();
    kernel::SetBlockingWaits(false);
    EXPECT_EQ(RateRequests(), 2u);
    EXPECT_EQ(kernel::PendingWorkItems(), 0u);
    EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
    EXPECT_FALSE(Engine()->IsStreaming()) << "nothing streams";
    Unplug();
}

TEST_F(UsbEngineTest, IdentityAndFirmwareComeFromTheDeviceDescriptor) {
    EXPECT_EQ(Engine()->GetUsbVendorId(), 0x2E9B);
    EXPECT_EQ(Engine()->GetUsbProductId(), 0x0A47);
    ULONG major, minor, sub, fourth;
    Engine()->GetFirmwareVersion(FALSE, &major, &minor, &sub, &fourth);
    EXPECT_EQ((std::vector<ULONG>{major, minor, sub, fourth}), (std::vector<ULONG>{0, 12, 3, 0}));
    Engine()->GetFirmwareVersion(TRUE, &major, &minor, &sub, &fourth);
    EXPECT_EQ((std::vector<ULONG>{major, minor, sub, fourth}), (std::vector<ULONG>{1, 2, 3, 0}));
    Device()->GetModel()->GetFirmwareVersion(&major, &minor, &sub, &fourth);
    EXPECT_EQ(minor, 12u);
}

// A control-parameter request: KSPROPERTY (24 bytes), selector, the class
// request record, padding to 96 bytes.
std::vector<UCHAR> ParameterRequest(ULONG selector, UCHAR request, USHORT value, USHORT index, ULONG length) {
    std::vector<UCHAR> r(96, 0);
    std::memcpy(&r[24], &selector, 4);
    r[28] = request;
    std::memcpy(&r[30], &value, 2);
    std::memcpy(&r[32], &index, 2);
    std::memcpy(&r[36], &length, 4);
    return r;
}

TEST_F(UsbEngineTest, ClassParametersPassThroughUnchanged) {
    UCHAR data[128] = {};
    auto get = ParameterRequest(0x1000, 0x82, 0x0203, 0x0500, 2);
    EXPECT_EQ(Engine()->GetClassParameter(get.data(), data), STATUS_SUCCESS);
    EXPECT_EQ(usbsim::Describe(m_Selkie.log().back().setup), "A1 82 0203 0500 2");
    EXPECT_EQ(data[0] | data[1] << 8, 0xC400);

    data[0] = 0x00;
    data[1] = 0xFB;
    auto set = ParameterRequest(0x1000, 0x01, 0x0203, 0x0500, 2);
    EXPECT_EQ(Engine()->SetClassParameter(set.data(), data), STATUS_SUCCESS);
    EXPECT_EQ(m_Selkie.control_value(2, 3), -0x0500);

    struct Refused {
        const char* what;
        std::vector<UCHAR> request;
        bool nullData;
        NTSTATUS status;
    } const refused[] = {
        {"selector 0x1001", ParameterRequest(0x1001, 0x82, 0x0203, 0x0500, 2), false, STATUS_UNSUCCESSFUL},
        {"129 bytes", ParameterRequest(0x1000, 0x82, 0x0203, 0x0500, 129), false, STATUS_INVALID_PARAMETER},
        {"no data", ParameterRequest(0x1000, 0x82, 0x0203, 0x0500, 2), true, STATUS_INVALID_PARAMETER},
    };
    m_Selkie.ClearLog();
    for (const Refused& r : refused) {
        EXPECT_EQ(Engine()->GetClassParameter(const_cast<UCHAR*>(r.request.data()), r.nullData ? nullptr : data),
                  r.status)
            << r.what;
    }
    EXPECT_EQ(Engine()->GetClassParameter(nullptr, data), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(m_Selkie.log().empty()) << "nothing was sent";

    // A request the device does not know fails as the device answers it.
    auto unknown = ParameterRequest(0x1000, 0x81, 0x0209, 0x0500, 2);
    EXPECT_EQ(Engine()->GetClassParameter(unknown.data(), data), STATUS_UNSUCCESSFUL);
    // No data stage for a length of 0.
    auto empty = ParameterRequest(0x1000, 0x81, 0x0201, 0x0500, 0);
    Engine()->GetClassParameter(empty.data(), data);
    EXPECT_EQ(usbsim::Describe(m_Selkie.log().back().setup), "A1 81 0201 0500 0");
}

TEST_F(UsbEngineTest, AStreamErrorRestartsStreamingFromAWorkItem) {
    Engine()->RequestStreaming(kStreamingRequestStart);
    Later(200);
    // A late schedule: the streams stop in a completion routine and ask for a
    // restart, which the engine defers; a second error meanwhile adds nothing.
    m_Bus->FailIsochTransfers(selkie::SelkieDevice::kInEndpoint, 1, USBD_STATUS_BAD_START_FRAME);
    Later(20);
    EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
    EXPECT_TRUE(Engine()->IsStreaming()) << "still wanted";
    EXPECT_EQ(AtDispatch([&] { return Engine()->ControlStreaming(StreamingRestart, false); }), kStreamingAlreadyQueued);
    EXPECT_EQ(kernel::PendingWorkItems(), 1u);
    kernel::RunWorkItems();
    EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
    Later(100);
    EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
}

// Stream errors that keep coming (a machine that falls behind now and then)
// restart the streams each time. A client's stop still ends the streaming:
// a restart after an error renews no grace after a start.
TEST_F(UsbEngineTest, RestartsAfterStreamErrorsDoNotHoldOffAStop) {
    Engine()->RequestStreaming(kStreamingRequestStart);
    Later(200);
    for (int error = 0; error < 4; ++error) {
        SCOPED_TRACE(error);
        m_Bus->FailIsochTransfers(selkie::SelkieDevice::kInEndpoint, 1, USBD_STATUS_BAD_START_FRAME);
        Later(20);
        ASSERT_EQ(kernel::RunWorkItems(), 1u) << "the error's restart";
        ASSERT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
        Later(30);  // past the restart's first transfers, which no failure stops
    }
    Engine()->RequestStreaming(kStreamingRequestStop);
    EXPECT_FALSE(Engine()->IsStreaming());
    EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
}

// A device that fails every start at once, as one in trouble that is still
// enumerated, or one whose cable was pulled before its removal is noticed,
// may: each isochronous IN submission is answered inside IoCallDriver,
// rejected with a bad start frame or completed there. The failures end after
// kFailures submissions, so that starts retried back to back end the test
// instead of hanging it. Every start attempt clears the IN endpoint's halt
// once, early on: the device notes the time it sees each attempt.
enum class FailedStart { Rejected, CompletedInsideTheCall };

class UsbEngineFailingStartTest : public UsbEngineTest, public testing::WithParamInterface<FailedStart> {
protected:
    static constexpr uint32_t kFailures = 1000;
    static constexpr LONGLONG kSecond = 1000 * kernel::kMillisecond;
    // The device sees an attempt a few frames after it begins, the frame
    // boundary moving that by up to a frame.
    static constexpr LONGLONG kSeenSecond = kSecond - kernel::kMillisecond;
    void SetUp() override {
        UsbEngineTest::SetUp();
        m_Selkie.StallRequests(
            [this](const usbsim::Setup& s) {
                if (s.bmRequestType == 0x02 && s.bRequest == USB_REQUEST_CLEAR_FEATURE &&
                    s.wIndex == selkie::SelkieDevice::kInEndpoint) {
                    m_Attempts.push_back(kernel::Now());
                }
                return false;
            },
            UINT32_MAX);
    }
    void FailEveryStart(bool on) {
        const uint32_t count = on ? kFailures : 0;
        m_Bus->CompleteInsideCall(selkie::SelkieDevice::kInEndpoint, count);
        if (GetParam() == FailedStart::Rejected) {
            m_Bus->FailIsochTransfers(selkie::SelkieDevice::kInEndpoint, count, USBD_STATUS_BAD_START_FRAME);
        }
    }
    // The client asks to stream; the retries that follow at once run.
    void StartClient() {
        Engine()->RequestStreaming(kStreamingRequestStart);
        kernel::RunWorkItems();
    }
    // Millisecond by millisecond, worker threads idle, until `until` holds or
    // `limit` has passed; false when it never held.
    bool RunUntil(LONGLONG limit, const std::function<bool()>& until) {
        const LONGLONG end = kernel::Now() + limit;
        while (!until()) {
            if (kernel::Now() >= end) {
                return false;
            }
            kernel::Run(kernel::kMillisecond);
        }
        return true;
    }
    void RunFor(LONGLONG duration) {
        RunUntil(duration, [] { return false; });
    }
    size_t AttemptsIn(LONGLONG from, LONGLONG to) const {
        size_t n = 0;
        for (LONGLONG t : m_Attempts) {
            n += t >= from && t < to;
        }
        return n;
    }
    bool StreamsRun() { return Engine()->GetTransport()->AreStreamsRunning(); }
    // "attempts at 0 22 44 ... ms" from the first.
    std::string AttemptTimes() const {
        std::string times = "attempts at";
        for (LONGLONG t : m_Attempts) {
            times += " " + std::to_string((t - m_Attempts.front()) / kernel::kMillisecond);
        }
        return times + " ms";
    }
    std::vector<LONGLONG> m_Attempts;
};

INSTANTIATE_TEST_SUITE_P(Ways, UsbEngineFailingStartTest,
                         testing::Values(FailedStart::Rejected, FailedStart::CompletedInsideTheCall),
                         [](const testing::TestParamInfo<FailedStart>& info) {
                             return info.param == FailedStart::Rejected ? "Rejected" : "CompletedInsideTheCall";
                         });

// At most three quick retries, then at most ten attempts in any second, and
// three once the failures have gone on for two seconds; never giving up while
// the client streams.
TEST_P(UsbEngineFailingStartTest, RetriesArePacedWhileTheClientStreamsAndStreamingResumesOnceTheDeviceAnswers) {
    FailEveryStart(true);
    StartClient();
    ASSERT_FALSE(m_Attempts.empty());
    const LONGLONG first = m_Attempts.front();
    RunFor(3 * kSecond);
    ASSERT_FALSE(StreamsRun()) << "the device fails every start; " << m_Attempts.size() << " attempts";
    EXPECT_TRUE(Engine()->IsStreaming()) << "still wanted";
    SCOPED_TRACE(AttemptTimes());
    // A quick retry follows the attempt before it at once (an attempt takes
    // a few tens of milliseconds); the others wait their turn.
    size_t quick = 0;
    for (size_t i = 1; i < m_Attempts.size(); ++i) {
        quick += m_Attempts[i] - m_Attempts[i - 1] < 50 * kernel::kMillisecond;
    }
    EXPECT_GE(quick, 1u) << "a failure is retried at once";
    EXPECT_LE(quick, 3u);
    for (LONGLONG t : m_Attempts) {
        const LONGLONG ms = (t - first) / kernel::kMillisecond;
        EXPECT_LE(AttemptsIn(t, t + kSeenSecond), 10u) << "in the second from " << ms << " ms";
        if (t >= first + 2 * kSecond) {
            EXPECT_LE(AttemptsIn(t, t + kSeenSecond), 3u) << "in the second from " << ms << " ms";
        }
    }
    EXPECT_GE(AttemptsIn(first + kSecond, first + 2 * kSecond), 5u) << "still retrying";
    EXPECT_GE(AttemptsIn(first + 2 * kSecond, first + 3 * kSecond), 2u) << "still retrying";

    FailEveryStart(false);
    EXPECT_TRUE(RunUntil(kSecond, [&] { return StreamsRun(); })) << "within a second of the device answering";
    EXPECT_TRUE(Engine()->IsStreaming());
    Later(200);
    Engine()->RequestStreaming(kStreamingRequestStop);
    EXPECT_FALSE(Engine()->IsStreaming());
}

// A client's stop ends the streaming and the retries, also one made within
// the grace after a start whose streams failed right away. Nothing else would
// end them: no capture period comes to find the engine idle.
TEST_P(UsbEngineFailingStartTest, AClientsStopEndsTheRetries) {
    const struct Case {
        const char* what;
        bool startRuns;  // the device fails right after the start, not at it
        LONGLONG after;  // milliseconds after the start
        bool atDispatch;
    } cases[] = {
        {"40 ms after a start that ran, at dispatch level", true, 40, true},
        {"1 s after a start that failed", false, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Attempts.clear();
        FailEveryStart(!c.startRuns);
        StartClient();
        ASSERT_EQ(StreamsRun(), c.startRuns);
        FailEveryStart(true);
        const auto stop = [&] {
            EXPECT_FALSE(StreamsRun()) << "the device fails every start; " << m_Attempts.size() << " attempts";
            EXPECT_GE(m_Attempts.size(), 2u) << "the start and a retry";
            Engine()->RequestStreaming(kStreamingRequestStop);
        };
        if (c.atDispatch) {
            // Due while the retries that follow at once wait on the device.
            kernel::ScheduleAt(kernel::Now() + c.after * kernel::kMillisecond, stop);
            RunFor(c.after * kernel::kMillisecond);
        } else {
            RunFor(c.after * kernel::kMillisecond);
            stop();
        }
        EXPECT_TRUE(RunUntil(kSecond, [&] { return !Engine()->IsStreaming(); })) << "streaming still wanted";
        const size_t attempts = m_Attempts.size();
        RunFor(2 * kSecond);
        EXPECT_EQ(m_Attempts.size(), attempts) << "a start after the stop";
        EXPECT_FALSE(Engine()->IsStreaming());
        FailEveryStart(false);
    }
}

// The device stops, or is surprise-removed, while a paced retry waits:
// nothing stays armed or queued, and no remove-lock reference is left (the
// removal at the end waits for every one). A client still streaming has its
// streams resumed by the next start.
TEST_P(UsbEngineFailingStartTest, ADeviceStopOrRemovalWhileARetryWaitsLeavesNothingBehind) {
    const struct Case {
        const char* what;
        std::function<void()> end;
        bool startsAgain;
    } cases[] = {
        {"a device stop", [&] { ks::StopDevice(m_KsDevice); }, true},
        {"a surprise removal", [&] { ks::SurpriseRemoveDevice(m_KsDevice); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (m_KsDevice == nullptr) {
            ASSERT_EQ(Plug(), STATUS_SUCCESS);
            ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
            Engine()->GetAudioEngine()->SetStartupDelay(1000000);
        }
        m_Attempts.clear();
        FailEveryStart(true);
        StartClient();
        RunFor(150 * kernel::kMillisecond);
        ASSERT_FALSE(StreamsRun()) << "the device fails every start; " << m_Attempts.size() << " attempts";
        const size_t attempts = m_Attempts.size();
        c.end();
        EXPECT_EQ(kernel::ArmedTimers(), 0u);
        EXPECT_EQ(kernel::PendingDpcs(), 0u);
        EXPECT_EQ(kernel::PendingWorkItems(), 0u);
        RunFor(kSecond);
        EXPECT_EQ(m_Attempts.size(), attempts) << "a start while the device is stopped";
        FailEveryStart(false);
        if (c.startsAgain) {
            ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
            EXPECT_TRUE(RunUntil(kSecond, [&] { return StreamsRun(); })) << "streaming resumed";
            EXPECT_TRUE(Engine()->IsStreaming());
            Later(200);
            Engine()->RequestStreaming(kStreamingRequestStop);
            EXPECT_FALSE(Engine()->IsStreaming());
        }
        Unplug();
    }
}

// Every way the engine restarts its streams. Until the streams run again the
// engine must look streaming: callers that do not take its mutex (rate and
// configuration changes, the clock poll) would otherwise let a rate in under
// streams about to start. A look runs every 10 us of machine time (so inside
// every wait of the restart and of a start deferred behind the rate request),
// whenever a work item comes back to passive level, and between the restart
// and the work items.
class UsbEngineRestartTest : public UsbEngineTest {
protected:
    static constexpr ULONG kOtherRate = 96000;
    void SetUp() override {
        UsbEngineTest::SetUp();
        // A second listed rate: an idle engine takes any listed rate, a
        // streaming one only the rate it runs at (the first).
        static const ULONG rates[] = {48000, kOtherRate};
        static const ULONG framesPerPacket[] = {50, 98};
        static const ULONG minimumBufferFrames[] = {64, 128};
        DeviceConfiguration configuration;
        Device()->GetModel()->BuildDefaultConfiguration(Generation() + 1, &configuration);
        configuration.RateCount = 2;
        configuration.Rates = rates;
        configuration.FramesPerPacket = framesPerPacket;
        configuration.MinimumBufferFrames = minimumBufferFrames;
        ASSERT_EQ(Engine()->GetAudioEngine()->ApplyEngineConfiguration(configuration), S_OK);
        ASSERT_TRUE(Device()->GetModel()->IsRateSupported(kOtherRate)) << "idle: any listed rate";
    }
    // The look takes spin locks itself: it does not look again from inside.
    void Look() {
        if (m_Looking) {
            return;
        }
        m_Looking = true;
        m_Looks += 1;
        m_IdleLooks += Engine()->IsStreaming() ? 0 : 1;
        m_OtherRateTaken += Device()->GetModel()->IsRateSupported(kOtherRate) ? 1 : 0;
        m_Looking = false;
    }
    void StartLooking() {
        kernel::SetWorkItemPassiveHook([this] { Look(); });
        ScheduleLook(kernel::Now());
    }
    void StopLooking() {
        kernel::SetWorkItemPassiveHook({});
        kernel::CancelScheduled(m_NextLook);
    }
    void ScheduleLook(LONGLONG time) {
        m_NextLook = kernel::ScheduleAt(time, [this] {
            Look();
            ScheduleLook(kernel::Now() + 100);
        });
    }
    bool m_Looking = false;
    int m_Looks = 0;
    int m_IdleLooks = 0;
    int m_OtherRateTaken = 0;
    kernel::EventId m_NextLook = 0;
};

TEST_F(UsbEngineRestartTest, EveryRestartKeepsTheEngineStreamingUntilItsStreamsRun) {
    const struct Case {
        const char* what;
        bool deferredStart;  // the streams start from a work item, after the rate request
        std::function<void()> restart;
    } cases[] = {
        {"a restart with the rate already set", false,
         [&] { EXPECT_EQ(Engine()->ControlStreaming(StreamingRestart, false), kStreamingDone); }},
        {"a stream error's restart from a work item", false,
         [&] {
             EXPECT_EQ(AtDispatch([&] { return Engine()->ControlStreaming(StreamingRestart, false); }),
                       kStreamingQueued);
         }},
        {"the device stops and starts again", true,
         [&] {
             ks::StopDevice(m_KsDevice);
             EXPECT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
         }},
        {"a stream error's restart that runs after the engine started again", true,
         [&] {
             EXPECT_EQ(AtDispatch([&] { return Engine()->ControlStreaming(StreamingRestart, false); }),
                       kStreamingQueued);
             // The engine stops and starts before the work item runs: the
             // queued restart stands in for the resume, and the start forces
             // the rate to be sent again.
             Device()->GetModel()->StopEngine(StopNormal);
             EXPECT_EQ(Engine()->Start(), STATUS_SUCCESS);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine()->RequestStreaming(kStreamingRequestStart);
        kernel::RunWorkItems();
        ASSERT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
        Later(200);
        m_Looks = m_IdleLooks = m_OtherRateTaken = 0;
        m_Selkie.ClearLog();
        StartLooking();
        c.restart();
        Look();
        kernel::RunWorkItems();
        Look();
        StopLooking();
        EXPECT_EQ(RateRequests() != 0, c.deferredStart);
        EXPECT_GE(m_Looks, 4);
        EXPECT_EQ(m_IdleLooks, 0) << "of " << m_Looks << " looks";
        EXPECT_EQ(m_OtherRateTaken, 0) << "of " << m_Looks << " looks";
        EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
        EXPECT_TRUE(Engine()->IsStreaming());
        Later(200);
        Engine()->RequestStreaming(kStreamingRequestStop);
        ASSERT_FALSE(Engine()->IsStreaming());
    }
}

// A start deferred behind the rate request that then fails ends streaming:
// an engine left wanting streams that never run would ignore every later
// request to stream.
TEST_F(UsbEngineRestartTest, ADeferredStartThatFailsEndsStreaming) {
    Engine()->RequestStreaming(kStreamingRequestStart);
    Later(200);
    ks::StopDevice(m_KsDevice);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    ASSERT_EQ(kernel::PendingWorkItems(), 1u) << "the start waits in a work item";
    kernel::FailAllocationsOfTag(kTransferPoolTag);  // no transfer for the streams
    kernel::RunWorkItems();
    kernel::ClearPoolFailures();
    EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
    EXPECT_FALSE(Engine()->IsStreaming());
    Engine()->RequestStreaming(kStreamingRequestStart);
    kernel::RunWorkItems();
    EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
    EXPECT_TRUE(Engine()->IsStreaming());
}

TEST_F(UsbEngineTest, CapturePeriodsWithoutARunningStreamStopStreaming) {
    Engine()->GetAudioEngine()->SetStartupDelay(0);
    Engine()->RequestStreaming(kStreamingRequestStart);
    Later(200);
    EXPECT_EQ(kernel::PendingWorkItems(), 1u) << "one stop, queued from the first period";
    kernel::RunWorkItems();
    EXPECT_FALSE(Engine()->IsStreaming());
    EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
}

// A stream that starts after a period found none asks to stream while the
// engine still streams; the stop queued before it must not end its streaming.
TEST_F(UsbEngineTest, AStartAfterAnIdlePeriodKeepsStreaming) {
    Engine()->GetAudioEngine()->SetStartupDelay(0);
    Engine()->RequestStreaming(kStreamingRequestStart);
    Later(200);
    ASSERT_EQ(kernel::PendingWorkItems(), 1u) << "one stop, queued from the first period";
    Engine()->RequestStreaming(kStreamingRequestStart);
    kernel::RunWorkItems();
    EXPECT_TRUE(Engine()->IsStreaming());
    EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
}

TEST_F(UsbEngineTest, TheDeviceLeavingWhileStreamingEndsCleanly) {
    Engine()->RequestStreaming(kStreamingRequestStart);
    Later(50);
    ASSERT_GT(m_Bus->pending_isoch(), 0u);
    m_Bus->Unplug();
    Later(10);
    EXPECT_EQ(m_Bus->pending_isoch(), 0u);
    EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
    ks::SurpriseRemoveDevice(m_KsDevice);
    EXPECT_FALSE(Engine()->IsStarted());
    EXPECT_EQ(Device()->GetPnpState(), DevicePnpState::Halted);
}

class HighSpeedUsbEngineTest : public UsbEngineTest {
protected:
    void SetUp() override {
        m_Speed = usbsim::Speed::High;
        UsbEngineTest::SetUp();
    }
};

TEST_F(HighSpeedUsbEngineTest, ControlRequestsWhileStreamingFollowAnIsochronousCompletion) {
    Engine()->RequestStreaming(kStreamingRequestStart);
    Later(20);
    ASSERT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
    UCHAR data[128] = {};
    auto get = ParameterRequest(0x1000, 0x81, 0x0201, 0x0500, 2);
    // Mid-frame, with control transfers that complete at once: only the
    // pacing wait lets time pass.
    m_Bus->SetControlLatency(0);
    kernel::Advance(kernel::kMillisecond / 4);
    const LONGLONG before = kernel::Now();
    EXPECT_EQ(Engine()->GetClassParameter(get.data(), data), STATUS_SUCCESS);
    // Held until the next master completion (within a frame), never for the
    // whole 15 ms of the pacing wait.
    EXPECT_GT(kernel::Now() - before, 0);
    EXPECT_LE(kernel::Now() - before, kernel::kMillisecond);
    EXPECT_TRUE(Engine()->GetTransport()->AreStreamsRunning());
}

TEST_F(UsbEngineTest, ANewConfigurationStopsStreaming) {
    Engine()->RequestStreaming(kStreamingRequestStart);
    Later(200);
    DeviceConfiguration configuration;
    Engine()->GetConfiguration(&configuration);
    configuration.Generation += 1;
    Engine()->SetAudioConfiguration(configuration);
    EXPECT_FALSE(Engine()->IsStreaming());
    EXPECT_EQ(Generation(), configuration.Generation);
}

TEST_F(UsbEngineTest, ChannelCountsThatDoNotMatchTheConfigurationRefuseTheStart) {
    DeviceConfiguration configuration;
    Engine()->GetConfiguration(&configuration);
    configuration.Generation += 1;
    configuration.InputChannels = 2;
    Engine()->SetAudioConfiguration(configuration);
    Engine()->RequestStreaming(kStreamingRequestStart);
    EXPECT_FALSE(Engine()->IsStreaming());
    EXPECT_FALSE(Engine()->GetTransport()->AreStreamsRunning());
}

// ---- the MIDI side: start, stop and the output scheduler --------------------

class UsbEngineMidiTest : public UsbMidiFixture {
protected:
    bool MidiSideStopped() {
        return Engine()->GetMidiState() == MidiStopped && !Engine()->IsMidiTimerActive() &&
               m_Bus->pending_bulk() == 0 && !Transfers().IsRunning();
    }
    // 90 00 40, 90 01 40 ... in running status.
    static miditest::Bytes HundredNotes() {
        miditest::Bytes notes = {0x90};
        for (int i = 0; i < 100; ++i) {
            notes.push_back(UCHAR(i));
            notes.push_back(0x40);
        }
        return notes;
    }
    // The packets that arrived in each frame that had any.
    std::vector<size_t> PacketsPerFrame() {
        std::vector<size_t> counts;
        uint32_t frame = 0;
        for (const selkie::MidiOutRecord& r : Endpoints().out_log()) {
            if (counts.empty() || r.frame != frame)
                counts.push_back(0);
            frame = r.frame;
            ++counts.back();
        }
        return counts;
    }
};

TEST_F(UsbEngineMidiTest, TheFirstActivePortStartsTheMidiSideAndATickWithoutOneStopsIt) {
    EXPECT_TRUE(MidiSideStopped());
    MidiInPort* in = OpenIn();
    EXPECT_EQ(Engine()->GetMidiState(), MidiRunning);
    EXPECT_TRUE(Engine()->IsMidiTimerActive());
    EXPECT_EQ(m_Bus->pending_bulk(), 2u);
    Router()->SetInPortActive(in, false);
    kernel::Advance(2 * kernel::kMillisecond);
    EXPECT_EQ(Engine()->GetMidiState(), MidiStopping) << "the tick found no active port";
    kernel::RunWorkItems();
    EXPECT_TRUE(MidiSideStopped());
    MidiOutPort* out = OpenOut();
    EXPECT_EQ(Send(out, {0x90, 0x3C, 0x64}), 0);
    EXPECT_EQ(Engine()->GetMidiState(), MidiRunning) << "the first send starts it again";
    Later(3);
    EXPECT_EQ(Arrived(), (std::vector<miditest::Packet>{{0x09, 0x90, 0x3C, 0x64}}));
}

TEST_F(UsbEngineMidiTest, AStartAskedForAtDispatchLevelRunsFromAWorkItem) {
    MidiInPort* in = Router()->CreateInPort(&m_In, 0);
    m_InPorts.push_back(in);
    AtDispatch([&] { Router()->SetInPortActive(in, true); });
    EXPECT_EQ(Engine()->GetMidiState(), MidiStarting);
    EXPECT_FALSE(Engine()->IsMidiTimerActive());
    kernel::RunWorkItems();
    EXPECT_EQ(Engine()->GetMidiState(), MidiRunning);
    EXPECT_EQ(m_Bus->pending_bulk(), 2u);
}

// A start that could not be queued must not leave the state at "starting",
// where every later start would be ignored.
TEST_F(UsbEngineMidiTest, AStartThatCannotBeQueuedCanBeAskedForAgain) {
    MidiOutPort* out = OpenOut();
    kernel::FailAllocationsOfTag(kUsbWorkPoolTag);
    AtDispatch([&] { Send(out, {0x90, 0x3C, 0x64}); });
    kernel::ClearPoolFailures();
    EXPECT_EQ(Engine()->GetMidiState(), MidiStopped);
    AtDispatch([&] { Send(out, {0xF8}); });  // the earliest of its part: a wake
    EXPECT_EQ(Engine()->GetMidiState(), MidiStarting);
    Later(3);
    EXPECT_EQ(Engine()->GetMidiState(), MidiRunning);
    EXPECT_EQ(Arrived(), (std::vector<miditest::Packet>{{0x0F, 0xF8, 0, 0}, {0x09, 0x90, 0x3C, 0x64}}));
}

// A passive start or stop waits (the start lets the endpoints settle, the
// stop waits for an OUT transfer the device never takes); a request at
// dispatch level changes the state meanwhile and queues its work item. The
// passive side must not overwrite that change, or the work item finds its
// request gone and one start or stop is lost.
TEST_F(UsbEngineMidiTest, ARequestAtDispatchLevelDuringAPassiveStartOrStopStands) {
    struct Case {
        const char* what;
        ULONG passive;      // what the passive call asks for
        ULONG dispatch;     // what the dispatch-level request asks for
        LONG afterPassive;  // the state when the passive call returns
        LONG afterWork;     // ... and once the queued work item has run
    } const cases[] = {
        {"a start during a passive stop", 0, 1, MidiStarting, MidiRunning},
        {"a stop during a passive start", 1, 0, MidiStopping, MidiStopped},
    };
    MidiOutPort* out = OpenOut();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Engine()->GetMidiState(), MidiStopped);
        if (c.passive == 0) {
            Send(out, {0x90, 0x3C, 0x64});  // starts the MIDI side
            Endpoints().NeverCompleteOut(true);
            Later(3);
            ASSERT_EQ(Engine()->GetMidiState(), MidiRunning);
        }
        // Due while the passive call waits: run there, at dispatch level.
        kernel::ScheduleAt(kernel::Now() + 5 * kernel::kMillisecond,
                           [&] { Engine()->SetMidiRunning(c.dispatch, false); });
        Engine()->SetMidiRunning(c.passive, false);
        EXPECT_EQ(Engine()->GetMidiState(), c.afterPassive);
        EXPECT_EQ(kernel::RunWorkItems(), 1u);
        EXPECT_EQ(Engine()->GetMidiState(), c.afterWork);
        Endpoints().NeverCompleteOut(false);
        Engine()->SetMidiRunning(0, false);
        EXPECT_TRUE(MidiSideStopped());
    }
}

TEST_F(UsbEngineMidiTest, OutputLeavesInTimeOrderNoEarlierThanTheLookAhead) {
    OpenIn();
    MidiOutPort* out = OpenOut();
    const uint32_t start = m_Bus->CurrentFrame();
    Send(out, {0x90, 0x01, 0x01}, 8);
    Send(out, {0x90, 0x02, 0x02}, 2);
    Send(out, {0x90, 0x03, 0x03}, 0);
    Later(12);
    const std::vector<selkie::MidiOutRecord> log = Endpoints().out_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].packet, (miditest::Packet{0x09, 0x90, 0x03, 0x03}));
    EXPECT_EQ(log[1].packet, (miditest::Packet{0x09, 0x90, 0x02, 0x02}));
    EXPECT_EQ(log[2].packet, (miditest::Packet{0x09, 0x90, 0x01, 0x01}));
    // Due within the next 2 ms: sent by the first tick, in the next frame.
    EXPECT_LE(log[1].frame - start, 2u);
    // Due in 8 ms: taken by the tick 2 ms ahead of it, not before.
    EXPECT_GE(log[2].frame - start, 6u);
    EXPECT_LE(log[2].frame - start, 8u);
}

TEST_F(UsbEngineMidiTest, ATickSendsAtMostFourFullTransfersAndLeavesTheRestForTheNext) {
    OpenIn();
    MidiOutPort* out = OpenOut();
    Send(out, HundredNotes());
    Later(4);
    EXPECT_EQ(PacketsPerFrame(), (std::vector<size_t>{64, 36}));
    EXPECT_EQ(Endpoints().out_transfer_lengths(), (std::vector<uint32_t>{64, 64, 64, 64, 64, 64, 16}));
    const std::vector<miditest::Packet> arrived = Arrived();
    ASSERT_EQ(arrived.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(arrived[i], (miditest::Packet{0x09, 0x90, UCHAR(i), 0x40})) << i;
}

TEST_F(UsbEngineMidiTest, EachTickStartsAtThePortAfterTheOneServedLast) {
    static const WCHAR* const names[] = {u"A", u"B", u"C"};
    static const LONG ids[] = {0, 0, 0};
    static const ULONG values[] = {0, 0, 0};
    MidiConfiguration three = {1, 3, names, ids, 3, names, ids, values};
    ASSERT_EQ(Device()->GetModel()->SetMidiConfiguration(three), S_OK);
    EXPECT_EQ(Engine()->GetLastServedMidiPort(), 2u) << "the next tick starts at port 0";
    OpenIn();
    Later(1);
    EXPECT_EQ(Engine()->GetLastServedMidiPort(), 2u) << "every port served, the last one last";
    MidiOutPort* out = OpenOut();
    Send(out, HundredNotes());
    kernel::Advance(kernel::kMillisecond);
    EXPECT_EQ(Engine()->GetLastServedMidiPort(), 0u) << "port 0 filled four transfers; 1 and 2 waited";
    kernel::Advance(kernel::kMillisecond);
    EXPECT_EQ(Engine()->GetLastServedMidiPort(), 0u) << "1 and 2 first, then 0 again";
    Later(2);
    EXPECT_EQ(PacketsPerFrame(), (std::vector<size_t>{64, 36}));
}

TEST_F(UsbEngineMidiTest, ADeviceStopKeepsTheMidiSideAndTheNextStartResumesIt) {
    OpenIn();
    ks::StopDevice(m_KsDevice);
    EXPECT_EQ(Engine()->GetMidiState(), MidiRunning) << "kept for the next start";
    EXPECT_FALSE(Engine()->IsMidiTimerActive());
    EXPECT_EQ(m_Bus->pending_bulk(), 0u);
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    EXPECT_TRUE(Engine()->IsMidiTimerActive());
    EXPECT_EQ(m_Bus->pending_bulk(), 2u);
}

// The tick asked for a stop and its work item has not run when the device
// stops: the stop carries it out, so that neither the timer (with its remove
// lock) nor the IN transfers outlive the transport.
TEST_F(UsbEngineMidiTest, ADeviceStopCarriesOutADeferredMidiStop) {
    MidiInPort* in = OpenIn();
    Router()->SetInPortActive(in, false);
    kernel::Advance(2 * kernel::kMillisecond);
    ASSERT_EQ(Engine()->GetMidiState(), MidiStopping);
    ks::StopDevice(m_KsDevice);
    EXPECT_TRUE(MidiSideStopped());
    kernel::RunWorkItems();
    EXPECT_EQ(Engine()->GetMidiState(), MidiStopped);
}

TEST_F(UsbEngineMidiTest, OutTransfersThatNeverCompleteAreAbortedByTheStop) {
    MidiInPort* in = OpenIn();
    MidiOutPort* out = OpenOut();
    Endpoints().NeverCompleteOut(true);
    Send(out, {0x90, 0x3C, 0x64});
    Later(3);
    EXPECT_EQ(m_Bus->pending_bulk(), 3u);
    Router()->SetInPortActive(in, false);
    Router()->DeactivateOutPort(out);
    const LONGLONG before = kernel::Now();
    Later(2);
    EXPECT_TRUE(MidiSideStopped());
    EXPECT_GE(kernel::Now() - before, 1000 * kernel::kMillisecond) << "waited 1 s, then aborted the pipe";
    EXPECT_EQ(kernel::PoolBlocks(kTransferPoolTag), 0u);
}

TEST_F(UsbEngineMidiTest, TheDeviceGoneDropsQueuedSysExAndKeepsNotes) {
    OpenIn();
    MidiOutPort* out = OpenOut();
    Send(out, {0x90, 0x3C, 0x64}, 1000);
    Send(out, {0xF0, 0x7E, 0x7F, 0x09, 0x01}, 1000);
    const UCHAR* sysex = m_Buffers.Last();
    m_Bus->Unplug();
    Later(2);
    EXPECT_EQ(m_Bus->pending_bulk(), 0u);
    ks::SurpriseRemoveDevice(m_KsDevice);
    EXPECT_EQ(m_Out.ReleasesOf(sysex), 1);
    miditest::Packet p;
    LONGLONG delay;
    Engine()->GetMidiInterface()->GetOutputQueue(0)->NextOutPacket(MidiTimeNow() + 2000 * kernel::kMillisecond,
                                                                   p.data(), &delay);
    EXPECT_EQ(p, (miditest::Packet{0x09, 0x90, 0x3C, 0x64}));
    EXPECT_TRUE(MidiSideStopped() || Engine()->GetMidiState() == MidiRunning);
    EXPECT_FALSE(Engine()->IsMidiTimerActive());
}

// MIDI started once removal has begun: the timer cannot take the remove lock
// and is never armed, yet the process-wide 1 ms resolution was asked for. The
// stop gives it back.
TEST_F(UsbEngineMidiTest, AStopDuringRemovalGivesTheTimerResolutionBack) {
    Device()->GetModel()->StopEngine(StopNormal);
    ASSERT_EQ(Engine()->Start(), STATUS_SUCCESS);
    m_KsDevice->Descriptor->Dispatch->Remove(m_KsDevice, nullptr);  // the remove lock refuses from here
    OpenIn();
    ASSERT_EQ(Engine()->GetMidiState(), MidiRunning);
    ASSERT_FALSE(Engine()->IsMidiTimerActive());
    ASSERT_NE(kernel::Problems().find("timer resolution"), std::string::npos) << "the start asked for it";
    Device()->GetModel()->StopEngine(StopDeviceGone);
    EXPECT_EQ(kernel::Problems().find("timer resolution"), std::string::npos) << kernel::Problems();
    TearDown();
    Unplug();
}

// Real threads: controller input keeps arriving while the MIDI side stops
// (the output tick finds no active port and a work item stops it) and starts
// again from this thread. The input completions read the state and the
// stopping flag that the stop and the start change on the other threads.
TEST_F(UsbEngineMidiTest, InputKeepsArrivingWhileTheMidiSideStopsAndStartsAgain) {
    MidiInPort* in = OpenIn();
    kernel::SetThreaded(true);
    const auto stateBecomes = [&](LONG state) {
        return kernel::WaitForMachine([&] { return Engine()->GetMidiState() == state; });
    };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 16; ++i) {
            Endpoints().InjectEvent(0, 0x09, 0x90, UCHAR(i), 0x40);
        }
        Router()->SetInPortActive(in, false);
        ASSERT_TRUE(stateBecomes(MidiStopped));
        for (int i = 0; i < 16; ++i) {
            Endpoints().InjectEvent(0, 0x09, 0x80, UCHAR(i), 0x40);
        }
        Router()->SetInPortActive(in, true);
        ASSERT_TRUE(stateBecomes(MidiRunning));
    }
    kernel::SetThreaded(false);
}

// Real threads: a power-up resumes the MIDI side with no port active. The
// resumed timer's tick asks for a stop while the start lets the endpoints
// settle; the stop's work item must wait for the start, or it finds the IN
// transfers not yet marked running, leaves them circulating and says
// "stopped", and the device's removal waits for them for ever.
TEST_F(UsbEngineMidiTest, AStopAskedForWhileAPowerUpResumesTheMidiSideStopsIt) {
    MidiInPort* in = OpenIn();
    ks::SetPower(m_KsDevice, PowerDeviceD3);
    ASSERT_EQ(Engine()->GetMidiState(), MidiRunning) << "kept for the power-up";
    Router()->SetInPortActive(in, false);
    kernel::SetThreaded(true);
    ks::SetPower(m_KsDevice, PowerDeviceD0);
    EXPECT_TRUE(kernel::WaitForMachine([&] { return MidiSideStopped(); }, std::chrono::seconds(20)))
        << "state " << Engine()->GetMidiState() << ", " << m_Bus->pending_bulk() << " IN transfers at the bus";
    kernel::SetThreaded(false);
}

// A late tick of the output timer may still run on one processor as the next
// runs on another. A stop waits for every tick under way, not only for the
// one that ended last. Here the first tick is held inside the send of what it
// took, and the next runs to its end beside it.
TEST_F(UsbEngineMidiTest, AStopWaitsForEveryTickUnderWay) {
    OpenIn();
    MidiOutPort* out = OpenOut();
    Send(out, {0x90, 0x3C, 0x64});
    kernel::SetBlockingWaits(true);
    kernel::Gate sending;
    m_Bus->SetInsideCallReturnHook([&] { sending.Enter(); });
    m_Bus->CompleteInsideCall(selkie::SelkieDevice::kMidiOutEndpoint, 1);
    std::thread late([] { kernel::Advance(kernel::kMillisecond); });
    EXPECT_TRUE(sending.AwaitEntered()) << "the tick sent nothing";
    kernel::Advance(kernel::kMillisecond);  // the next tick, on this thread

    kernel::WaitWatch watch;
    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        Engine()->SetMidiRunning(0, false);
        stopped = true;
        watch.Ended();
    });
    EXPECT_TRUE(watch.AwaitBlocked()) << "the stop returned with a tick under way";
    EXPECT_FALSE(stopped.load());
    sending.Open();
    stopping.join();
    late.join();
    m_Bus->SetInsideCallReturnHook(nullptr);
    kernel::SetBlockingWaits(false);
    EXPECT_TRUE(MidiSideStopped());
    EXPECT_EQ(Arrived(), (std::vector<miditest::Packet>{{0x09, 0x90, 0x3C, 0x64}}));
}

// Real threads: ticks run while the device stops. Every packet a tick took
// arrives whole; what it did not take stays queued.
TEST_F(UsbEngineMidiTest, AStopDuringTicksWaitsForTheTickToFlush) {
    OpenIn();
    MidiOutPort* out = OpenOut();
    constexpr int kNotes = 3000;
    miditest::Bytes notes;
    for (int i = 0; i < kNotes; ++i) {
        notes = {0x90, UCHAR(i % 128), UCHAR(i / 128 % 128)};
        Send(out, notes, i / 20);
    }
    kernel::SetThreaded(true);
    // Stop once the ticks have begun to deliver, however long the machine takes.
    Endpoints().WaitForOut(std::chrono::minutes(1));
    ks::StopDevice(m_KsDevice);
    kernel::SetThreaded(false);
    EXPECT_EQ(m_Bus->pending_bulk(), 0u);
    const std::vector<miditest::Packet> arrived = Arrived();
    ASSERT_FALSE(arrived.empty()) << "no tick ran";
    for (size_t i = 0; i < arrived.size(); ++i)
        ASSERT_EQ(arrived[i], (miditest::Packet{0x09, 0x90, UCHAR(i % 128), UCHAR(i / 128 % 128)})) << i;
    size_t queued = 0;
    MidiOutQueue* queue = Engine()->GetMidiInterface()->GetOutputQueue(0);
    for (;;) {
        miditest::Packet p;
        LONGLONG delay;
        queue->NextOutPacket(kNothingDue - 1, p.data(), &delay);
        if (p[0] == 0xFF)
            break;
        ++queued;
    }
    EXPECT_EQ(arrived.size() + queued, size_t(kNotes));
}

}  // namespace
