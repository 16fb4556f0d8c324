#include "audio/StreamManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/LockGuards.h"
#include "testing/StreamTestFixture.h"

namespace {

using namespace streamtest;

class StreamManagerTest : public StreamFixture {
protected:
    StreamManagerTest() {
        m_Manager.SetOwnerSink(&m_Device);
        EXPECT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(1)), S_OK);
        m_Usb.Requests.clear();
    }

    // A capture period of `frames` silent frames.
    LONG Tick(ULONG generation, ULONG frames, ULONG outputPosition, ULONG flags = 0) {
        m_Capture.assign(frames * 4, 0);
        PVOID buffers[1] = {m_Capture.data()};
        return m_Manager.Tick(generation, buffers, frames, outputPosition, flags);
    }

    AudioEngine m_Engine{&m_Usb};
    StreamManager m_Manager{&m_Engine};
    std::vector<SHORT> m_Capture;
};

TEST_F(StreamManagerTest, RunningCountStartsAndStopsTheUsbEngine) {
    ClientOwner first(&m_Manager, 256, 4);
    ClientOwner second(&m_Manager, 256, 4);
    RenderOwner pin(&m_Manager, 4, 0);
    ASSERT_EQ(first.Configure(), S_OK);
    ASSERT_EQ(second.Configure(), S_OK);
    pin.Configure(1);
    pin.Signal.assign(4 * 1024, 0);

    EXPECT_EQ(first.Start(), S_OK);
    EXPECT_EQ(m_Usb.Requests, (std::vector<ULONG>{1}));
    EXPECT_EQ(m_Device.RunningChanges, (std::vector<bool>{true}));

    EXPECT_EQ(second.Start(), S_OK);
    EXPECT_EQ(m_Usb.Requests, (std::vector<ULONG>{1, 2}));

    // A render pin that starts while others run asks for nothing on starting;
    // its unplaced first buffer asks the engine to stream for a tick (2).
    pin.Process(128);
    EXPECT_EQ(m_Usb.Requests, (std::vector<ULONG>{1, 2, 2}));
    EXPECT_EQ(m_Manager.GetRunningCount(), 3);

    EXPECT_EQ(m_Manager.SetClientStreamRunning(second.Stream, false), S_OK);
    EXPECT_EQ(m_Manager.SetClientStreamRunning(first.Stream, false), S_OK);
    EXPECT_EQ(m_Usb.Requests, (std::vector<ULONG>{1, 2, 2}));
    EXPECT_EQ(m_Device.RunningChanges, (std::vector<bool>{true}));
    EXPECT_TRUE(m_Manager.IsAnyStreamRunning());

    EXPECT_EQ(m_Manager.StopPinStream(pin.Stream), S_OK);
    EXPECT_EQ(m_Usb.Requests, (std::vector<ULONG>{1, 2, 2, 0}));
    EXPECT_EQ(m_Device.RunningChanges, (std::vector<bool>{true, false}));
    EXPECT_FALSE(m_Manager.IsAnyStreamRunning());
}

TEST_F(StreamManagerTest, StartAndStopAnswerForTheStateTheyFind) {
    ClientOwner small(&m_Manager, 32, 4);
    ASSERT_EQ(small.Configure(), S_OK);
    EXPECT_EQ(m_Manager.SetClientStreamRunning(small.Stream, true), E_FAIL);
    EXPECT_EQ(m_Manager.SetClientStreamRunning(small.Stream, false), kAlreadyInState);
    EXPECT_EQ(m_Manager.GetRunningCount(), 0);
    EXPECT_TRUE(m_Usb.Requests.empty());

    ClientOwner client(&m_Manager, 64, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    EXPECT_EQ(client.Start(), S_OK);
    EXPECT_EQ(m_Manager.SetClientStreamRunning(client.Stream, true), kAlreadyInState);
    EXPECT_EQ(client.Stream->ConfigureClientStream(TestConfiguration(1), 64, 4, 0, 0), E_FAIL);
    EXPECT_EQ(m_Manager.GetRunningCount(), 1);

    RenderOwner pin(&m_Manager, 4, 0);
    EXPECT_EQ(m_Manager.StopPinStream(pin.Stream), kAlreadyInState);
}

TEST_F(StreamManagerTest, TickWithoutRunningStreamOrWithStaleGenerationTouchesNothing) {
    ClientOwner client(&m_Manager, 256, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    EXPECT_EQ(Tick(1, 48, 0), -1);
    ASSERT_EQ(client.Start(), S_OK);
    const int completions = client.Completions;
    EXPECT_EQ(Tick(2, 48, 0, kStreamStatusCaptureError), -1);
    EXPECT_EQ(client.Completions, completions);
    EXPECT_TRUE(client.Statuses.empty());
    EXPECT_EQ(client.Stream->Position, kPositionUnplaced);
}

TEST_F(StreamManagerTest, ConfigurationChangeReachesRunningStreamsOfAnotherGeneration) {
    ClientOwner running(&m_Manager, 256, 4);
    ClientOwner stopped(&m_Manager, 256, 4);
    RenderOwner pin(&m_Manager, 4, 0);
    ASSERT_EQ(running.Configure(), S_OK);
    ASSERT_EQ(stopped.Configure(), S_OK);
    pin.Configure(1);
    pin.Signal.assign(4 * 1024, 0);
    ASSERT_EQ(running.Start(), S_OK);
    pin.Process(128);
    Tick(1, 48, 800);
    ASSERT_NE(pin.Stream->Position, kPositionUnplaced);

    EXPECT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(2)), S_OK);

    EXPECT_EQ(running.ConfigurationChanges, (std::vector<ULONG>{2}));
    EXPECT_EQ(pin.ConfigurationChanges, (std::vector<ULONG>{2}));
    EXPECT_TRUE(stopped.ConfigurationChanges.empty());
    EXPECT_EQ(pin.Stream->Position, kPositionUnplaced);
    EXPECT_EQ(pin.Stream->AheadCount, 0);
    // The client stopped and set itself up for the new generation.
    EXPECT_FALSE(running.Stream->Running);
    EXPECT_EQ(running.Stream->Generation, 2u);

    // A render stream still set up for the old generation hears it again
    // from the tick, and is neither written nor completed.
    const int completions = pin.Completions;
    Tick(2, 48, 0);
    EXPECT_EQ(pin.ConfigurationChanges, (std::vector<ULONG>{2, 2}));
    EXPECT_EQ(pin.Completions, completions);
}

// A stopped stream hears nothing of a configuration change; started
// afterwards, it hears it from the tick, and its owner may stop it there.
TEST_F(StreamManagerTest, StreamStartedWithAnOldGenerationHearsOfTheChangeFromTheTick) {
    ClientOwner client(&m_Manager, 256, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    EXPECT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(2)), S_OK);
    EXPECT_TRUE(client.ConfigurationChanges.empty());
    ASSERT_EQ(client.Start(), S_OK);

    EXPECT_EQ(Tick(2, 48, 0), 44100);
    EXPECT_EQ(client.ConfigurationChanges, (std::vector<ULONG>{2}));
    EXPECT_FALSE(client.Stream->Running);
    EXPECT_EQ(client.Stream->Generation, 2u);
    EXPECT_EQ(m_Manager.GetRunningCount(), 0);
}

TEST_F(StreamManagerTest, RestartFlagMarksRenderStreamsWithoutSubmitting) {
    RenderOwner pin(&m_Manager, 4, 0);
    ClientOwner client(&m_Manager, 256, 4);
    pin.Configure(1);
    pin.Signal.assign(4 * 1024, 0);
    ASSERT_EQ(client.Configure(), S_OK);
    ASSERT_EQ(client.Start(), S_OK);
    Tick(1, 48, 0);  // places the client's output
    pin.Process(128);
    ASSERT_TRUE(pin.InFlight);

    Tick(1, 48, 800, kStreamStatusRestart);
    EXPECT_EQ(pin.Stream->RestartRequested, 1);
    EXPECT_EQ(pin.Completions, 0);
    EXPECT_EQ(pin.Stream->Position, kPositionUnplaced);
    EXPECT_TRUE(client.RestartPending);
}

TEST_F(StreamManagerTest, FirstPendingRenderTakesTheTickPositionAndAsksForTheNextPeriod) {
    RenderOwner pin(&m_Manager, 4, 0);
    pin.Configure(1);
    pin.Signal.assign(4 * 2048, 0);
    pin.Process(256);
    ASSERT_EQ(pin.Results, (std::vector<HRESULT>{E_PENDING}));

    const ULONG frameBytes = m_Engine.GetFrameBytes();
    EXPECT_EQ(Tick(1, 48, 200 * frameBytes), 1);
    EXPECT_EQ(pin.Completions, 1);
    EXPECT_EQ(pin.Stream->Position, static_cast<LONG>((200 + 256) * frameBytes));
    // Written at once: the ahead count started at minus the minimum buffer.
    EXPECT_EQ(pin.Stream->AheadCount, 256 - 64 - 48);

    // The next block waits until the data written reaches no more than the
    // minimum buffer beyond the engine's period; the tick asks to be run
    // again when it is due.
    pin.Process(256);
    EXPECT_EQ(pin.Results.back(), E_PENDING);
    EXPECT_EQ(Tick(1, 48, 0), 96);
    EXPECT_EQ(Tick(1, 48, 0), 48);
    EXPECT_EQ(pin.Completions, 1);
    Tick(1, 48, 0);
    EXPECT_EQ(pin.Completions, 2);
    EXPECT_EQ(pin.Stream->Position, static_cast<LONG>((200 + 512) * frameBytes));
    EXPECT_TRUE(pin.Statuses.empty());
}

TEST_F(StreamManagerTest, SecondSubmissionWhilePendingIsRefused) {
    RenderOwner pin(&m_Manager, 4, 0);
    pin.Configure(1);
    pin.Signal.assign(4 * 1024, 0);
    pin.Process(128);
    ASSERT_TRUE(pin.InFlight);
    EXPECT_EQ(m_Manager.SubmitPinStream(pin.Stream), E_FAIL);
}

// A tick whose write the engine leaves pending (its configuration moved on
// before the manager heard of it) writes nothing: the submission stays
// pending for a later tick, and the owner hears of no completed period.
TEST_F(StreamManagerTest, ATickWhoseWriteIsLeftPendingCompletesNoPeriod) {
    RenderOwner pin(&m_Manager, 4, 0);
    pin.Configure(1);
    pin.Signal.assign(4 * 1024, 0);
    pin.Process(128);
    ASSERT_TRUE(pin.InFlight);
    m_Engine.SetStreamManager(nullptr);
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(TestConfiguration(2)), S_OK);
    m_Engine.SetStreamManager(&m_Manager);
    m_Usb.Requests.clear();
    Tick(1, 48, 0);
    EXPECT_EQ(pin.Completions, 0);
    EXPECT_TRUE(pin.Stream->SubmissionPending);
    EXPECT_EQ(m_Usb.Requests, (std::vector<ULONG>{2})) << "the engine is asked for another tick";
}

// Render data that cannot be placed, because its frames are being sent or
// because it would reach the read index from behind, is released unwritten
// and reported; the stream goes on.
TEST_F(StreamManagerTest, RenderDataNotPlacedIsReportedAndTheStreamGoesOn) {
    const LONG cases[] = {-10, -512 - 100};  // frames from the read index (0)
    for (LONG startFrames : cases) {
        SCOPED_TRACE(startFrames);
        RenderOwner pin(&m_Manager, 4, 0);
        pin.Configure(1);
        pin.Signal.assign(4 * 1024, 0);
        pin.Process(128);
        pin.Stream->Position = m_Engine.AdvancePosition(0, startFrames);
        Tick(1, 48, 0);
        EXPECT_EQ(pin.Statuses, (std::vector<ULONG>{kStreamStatusNotPlaced}));
        EXPECT_EQ(pin.Completions, 1);
        EXPECT_TRUE(pin.Stream->Running);
        EXPECT_FALSE(pin.Stream->SubmissionPending);
    }
}

// Once StopPinStream has returned, the render pin releases its buffer: a
// tick running on another processor must not read it afterwards. The
// released buffer is overwritten at once; the ring must never see it.
TEST_F(StreamManagerTest, TickReadsNoRenderBufferAfterItsStreamStopped) {
    RenderOwner pin(&m_Manager, 4, 0);
    pin.Configure(1);
    m_Engine.ResetForStreaming(false);
    PUCHAR ring = nullptr;
    m_Engine.GetRenderBuffer(1, 1, 0, &ring, 0, 0);
    ASSERT_NE(ring, nullptr);
    const ULONG ringBytes = static_cast<ULONG>(m_Engine.AdvancePosition(0, -1)) + m_Engine.GetFrameBytes();
    const ULONG outputPosition = 600 * m_Engine.GetFrameBytes();

    std::atomic<bool> done{false};
    std::mutex tickLock;
    std::condition_variable ticked;
    std::thread dpc([&] {
        std::vector<SHORT> capture(48 * 4, 0);
        PVOID buffers[1] = {capture.data()};
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        while (!done.load()) {
            m_Manager.Tick(1, buffers, 48, outputPosition, 0);
            { std::lock_guard<std::mutex> guard(tickLock); }
            ticked.notify_all();
            // Lets the waiter run where threads take turns (valgrind).
            std::this_thread::yield();
        }
        KeLowerIrql(irql);
    });
    std::vector<SHORT> data(4 * 256);
    SHORT* pointer = data.data();
    int placed = 0;
    for (int i = 0; i < 10000; ++i) {
        std::fill(data.begin(), data.end(), 0);
        pin.Stream->Buffers = reinterpret_cast<PVOID*>(&pointer);
        pin.Stream->Frames = 256;
        if (m_Manager.SubmitPinStream(pin.Stream) != E_PENDING) {
            continue;
        }
        // Stop as soon as a tick has taken the stream in hand. Waiting, not
        // spinning: under valgrind the threads take turns.
        {
            std::unique_lock<std::mutex> guard(tickLock);
            if (ticked.wait_for(guard, std::chrono::seconds(1), [&] {
                    QueuedSpinLockGuard stream(&pin.Stream->Lock);  // the tick places it under this lock
                    return pin.Stream->Position != kPositionUnplaced;
                })) {
                ++placed;
            }
        }
        m_Manager.StopPinStream(pin.Stream);
        std::fill(data.begin(), data.end(), 0x0101);
    }
    done = true;
    dpc.join();
    EXPECT_GT(placed, 0);
    ULONG marked = 0;
    for (ULONG i = 0; i < ringBytes; ++i) {
        marked += ring[i] != 0;
    }
    EXPECT_EQ(marked, 0u) << "released render data reached the ring";
}

// A configuration without inputs, as the model builds one (the input
// channels 0, the buffer layout kept): the client's halves still complete,
// by counting the periods' frames.
TEST_F(StreamManagerTest, ClientHalvesCompleteByCountingWithoutInputs) {
    DeviceConfiguration configuration = TestConfiguration(2);
    configuration.InputChannels = 0;
    ASSERT_EQ(m_Engine.ApplyEngineConfiguration(configuration), S_OK);
    ClientOwner client(&m_Manager, 64, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    ASSERT_EQ(client.Start(), S_OK);
    client.OutputReady(0);
    // Past the packet at the read index, as the engine places the output.
    const ULONG position = 100 * m_Engine.GetFrameBytes();
    Tick(2, 48, position);  // places the output
    int halves = 0;
    for (int period = 0; period < 4; ++period) {
        Tick(2, 48, position);
        for (; client.HalvesToProcess > 0; --client.HalvesToProcess, ++halves) {
            client.OutputReady(1 - client.Half);
        }
    }
    EXPECT_EQ(halves, 3);
    EXPECT_TRUE(client.Statuses.empty());
}

TEST_F(StreamManagerTest, SelectRateChangesNothingWhileAStreamRuns) {
    ClientOwner client(&m_Manager, 256, 4);
    ASSERT_EQ(client.Configure(), S_OK);
    EXPECT_EQ(m_Manager.SelectRate(0), 44100u);
    EXPECT_EQ(m_Manager.SelectRate(1), 48000u);
    EXPECT_EQ(m_Device.RatesApplied.back(), (std::pair<ULONG, ULONG>{1, 48000}));
    ASSERT_EQ(client.Start(), S_OK);
    const size_t requests = m_Usb.RateRequests.size();
    EXPECT_EQ(m_Manager.SelectRate(0), 48000u);
    EXPECT_EQ(m_Usb.RateRequests.size(), requests);
}

TEST_F(StreamManagerTest, RegistrationThatCannotAllocateLeavesTheListsAlone) {
    kernel::FailAllocation(1);
    RecordingOwner owner;
    EXPECT_EQ(m_Manager.RegisterPinStream(&owner), nullptr);
    kernel::FailAllocation(1);
    EXPECT_EQ(m_Manager.RegisterClientStream(&owner), nullptr);
    ClientOwner client(&m_Manager, 256, 4);
    ASSERT_NE(client.Stream, nullptr);
    ASSERT_EQ(client.Configure(), S_OK);
    ASSERT_EQ(client.Start(), S_OK);
    EXPECT_NE(Tick(1, 48, 0), -1);
}

}  // namespace
