// Client streams started and stopped from two handles on two threads, with
// the machine's own threads running timers, completions and work items in
// real time: whatever the interleaving, once the clients are done the USB
// engine streams exactly when a client stream runs. The number of rounds
// comes from SELKIE_STRESS_ROUNDS (a few by default).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "device/StreamingDevice.h"
#include "testing/ControlClient.h"

namespace {

int Rounds() {
    const char* text = std::getenv("SELKIE_STRESS_ROUNDS");
    const int rounds = text != nullptr ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 4;
}

class ClientStreamStressTest : public ControlClientFixture {
protected:
    void Prepare(SelkieMachineHandle client) {
        CTLSTREAMING_BUFFERS block{};
        for (ULONG c = 0; c < 4; ++c) {
            for (ULONG h = 0; h < 2; ++h) {
                block.Slots[c].Half[h] = reinterpret_cast<ULONG_PTR>(UserBlock(512 * 4));
            }
        }
        block.BytesPerHalf = 512 * 4;
        KSPROPERTY input{KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_INPUT_BUFFERS, KSPROPERTY_TYPE_SET};
        ASSERT_EQ(Request(client, &input, sizeof(input), &block, sizeof(block)), 0);
        KSPROPERTY output{KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_OUTPUT_BUFFERS, KSPROPERTY_TYPE_SET};
        ASSERT_EQ(Request(client, &output, sizeof(output), &block, sizeof(block)), 0);
    }
    // A request of one thread: its request and data in memory of its own.
    NTSTATUS Send(SelkieMachineHandle client, UCHAR* memory, ULONG id) {
        KSPROPERTY property{KSPROPSETID_CtlStreaming, id, KSPROPERTY_TYPE_SET};
        std::memcpy(memory, &property, sizeof(property));
        const ULONG value = 1;
        std::memcpy(memory + 64, &value, sizeof(value));
        uint32_t returned = 0;
        return SelkieMachine_DeviceIoControl(client, IOCTL_KS_PROPERTY, memory, sizeof(property), memory + 64,
                                             sizeof(value), &returned, 64);
    }
    UsbEngine* Engine(SelkieMachineHandle client) {
        return StreamingDevice::FromKsDevice(KsFilterGetDevice(Filter(client)))->GetModel()->GetEngine();
    }
    StreamManager* Manager(SelkieMachineHandle client) {
        return StreamingDevice::FromKsDevice(KsFilterGetDevice(Filter(client)))->GetStreamManager();
    }
    // The engine settles: a start deferred behind the rate request may still
    // run after the last stop, and a stop within the grace after a start is
    // left to the next capture periods, which find no stream running.
    bool Settles(SelkieMachineHandle client, bool streaming) {
        return kernel::WaitForMachine(
            [&] { return Engine(client)->IsStreaming() == streaming && kernel::PendingWorkItems() == 0; });
    }
    // What a failure reports of the engine.
    std::string Describe(SelkieMachineHandle client) {
        UsbEngine* engine = Engine(client);
        return "streaming wanted " + std::to_string(engine->IsStreaming()) + ", streams running " +
               std::to_string(engine->GetTransport()->AreStreamsRunning()) + ", frame position " +
               std::to_string(engine->GetFramePosition()) + ", work items queued " +
               std::to_string(kernel::PendingWorkItems()) + ", client streams running " +
               std::to_string(Manager(client)->GetRunningCount());
    }
    static constexpr ULONGLONG kHoldMilliseconds = 300;
    static constexpr ULONGLONG kFramesPerMillisecond = 48;
    // A settled engine stays as it is: a streaming one through the capture
    // periods of 300 ms of stream (each of them would ask for the stop of an
    // engine that no client stream needs, and the grace after a start is
    // 100 ms); an idle one has no streams and no work left that could start
    // them. A machine under load falls behind now and then, and the stream
    // error restarts the streams, their position from 0: the frames streamed
    // are added up across restarts.
    bool Stays(SelkieMachineHandle client, bool streaming) {
        UsbEngine* engine = Engine(client);
        if (!streaming) {
            return !engine->IsStreaming() && !engine->GetTransport()->AreStreamsRunning() &&
                   kernel::PendingWorkItems() == 0;
        }
        ULONGLONG last = engine->GetFramePosition();
        ULONGLONG streamed = 0;
        const bool ranOn = kernel::WaitForMachine([&] {
            const ULONGLONG position = engine->GetFramePosition();
            streamed += position >= last ? position - last : position;
            last = position;
            return !engine->IsStreaming() ||
                   (streamed >= kHoldMilliseconds * kFramesPerMillisecond &&
                    engine->GetTransport()->AreStreamsRunning() && kernel::PendingWorkItems() == 0);
        });
        return ranOn && engine->IsStreaming();
    }
};

TEST_F(ClientStreamStressTest, TheUsbEngineStreamsExactlyWhenAClientStreamRuns) {
    SelkieMachineHandle clients[2] = {Open(), Open()};
    for (SelkieMachineHandle client : clients) {
        Prepare(client);
    }
    UCHAR* memory[2] = {UserBlock(256), UserBlock(256)};
    kernel::SetThreaded(true);
    std::mt19937 random(12);
    for (int round = 0; round < Rounds(); ++round) {
        SCOPED_TRACE(round);
        // How each client ends the round: both stopped, one running, both running.
        const bool endRunning[2] = {round % 3 == 1 || round % 3 == 2, round % 3 == 2};
        const unsigned seeds[2] = {unsigned(random()), unsigned(random())};
        auto client = [&](int index) {
            std::mt19937 own(seeds[index]);
            for (int step = 0; step < 40; ++step) {
                Send(clients[index], memory[index],
                     own() % 2 ? KSPROPERTY_CTLSTREAMING_START : KSPROPERTY_CTLSTREAMING_STOP);
                if (own() % 4 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(own() % 500));
                }
            }
            Send(clients[index], memory[index],
                 endRunning[index] ? KSPROPERTY_CTLSTREAMING_START : KSPROPERTY_CTLSTREAMING_STOP);
        };
        std::thread first(client, 0);
        std::thread second(client, 1);
        first.join();
        second.join();
        const bool running = endRunning[0] || endRunning[1];
        EXPECT_EQ(Manager(clients[0])->IsAnyStreamRunning(), running);
        ASSERT_TRUE(Settles(clients[0], running))
            << "the engine does not stream as the clients left it: " << Describe(clients[0]);
        EXPECT_TRUE(Stays(clients[0], running))
            << "the engine did not stay as the clients left it: " << Describe(clients[0]);
    }
    for (int index = 0; index < 2; ++index) {
        Send(clients[index], memory[index], KSPROPERTY_CTLSTREAMING_STOP);
    }
    EXPECT_TRUE(Settles(clients[0], false));
    kernel::SetThreaded(false);
}

// A restart (after a stream error) stops the streams and starts them again
// under the engine mutex. Whoever asks meanwhile (a rate or configuration
// change, the clock poll) must find the engine streaming: an engine that looks
// idle for the restart's duration lets a rate change in under running streams.
// An event due at once runs inside the restart's first wait, on the virtual
// clock, so the look comes from inside the restart every run.
TEST_F(ClientStreamStressTest, ARestartKeepsTheEngineStreamingThroughout) {
    SelkieMachineHandle client = Open();
    Prepare(client);
    UCHAR* memory = UserBlock(256);
    ASSERT_EQ(Send(client, memory, KSPROPERTY_CTLSTREAMING_START), 0);
    kernel::Run(50 * kernel::kMillisecond);
    UsbEngine* engine = Engine(client);
    ASSERT_TRUE(engine->IsStreaming());

    // The look repeats every 10 us of machine time, so every wait of the
    // restart (the streams draining, the interface selected again) runs one.
    int looks = 0;
    int idleLooks = 0;
    kernel::EventId next = 0;
    std::function<void()> look = [&] {
        looks += 1;
        idleLooks += engine->IsStreaming() ? 0 : 1;
        next = kernel::ScheduleAt(kernel::Now() + 100, look);
    };
    next = kernel::ScheduleAt(kernel::Now(), look);
    EXPECT_EQ(engine->ControlStreaming(StreamingRestart, false), kStreamingDone);
    kernel::CancelScheduled(next);
    EXPECT_GE(looks, 2) << "the looks did not come from inside the restart";
    EXPECT_EQ(idleLooks, 0) << "the engine looked idle during its restart";
    EXPECT_TRUE(engine->IsStreaming());
    kernel::Run(50 * kernel::kMillisecond);
    EXPECT_TRUE(engine->IsStreaming());
    EXPECT_TRUE(Manager(client)->IsAnyStreamRunning());

    ASSERT_EQ(Send(client, memory, KSPROPERTY_CTLSTREAMING_STOP), 0);
    kernel::Run(500 * kernel::kMillisecond);
    EXPECT_FALSE(engine->IsStreaming());
}

}  // namespace
