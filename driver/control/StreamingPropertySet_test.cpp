// The streaming property set and the client audio stream from a client's
// side: halves and events registered in both forms, streaming through the
// simulated Selkie, the host's reports, and what the driver must never do to
// memory the client has not (or no longer) registered.
#include <gtest/gtest.h>

#include <ks/PnpDriver.h>

#include <chrono>
#include <thread>

#include "testing/ControlClient.h"

namespace {

constexpr ULONG kChannels = 4;
constexpr ULONG kGuardBytes = 64;
constexpr UCHAR kGuard = 0x5A;

class StreamingTest : public ControlClientFixture {
protected:
    struct Halves {
        ULONG Frames = 0;
        UCHAR* Input[kChannels][2] = {};
        UCHAR* Output[kChannels][2] = {};
    };

    // Halves of `frames` 32-bit samples per channel, each followed by guard bytes.
    Halves MakeHalves(ULONG frames) {
        Halves halves;
        halves.Frames = frames;
        for (ULONG c = 0; c < kChannels; ++c) {
            for (ULONG h = 0; h < 2; ++h) {
                for (UCHAR** half : {&halves.Input[c][h], &halves.Output[c][h]}) {
                    *half = UserBlock(frames * 4 + kGuardBytes);
                    std::memset(*half + frames * 4, kGuard, kGuardBytes);
                }
            }
        }
        return halves;
    }
    static bool GuardsIntact(const Halves& halves) {
        for (ULONG c = 0; c < kChannels; ++c) {
            for (ULONG h = 0; h < 2; ++h) {
                for (UCHAR* half : {halves.Input[c][h], halves.Output[c][h]}) {
                    for (ULONG i = 0; i < kGuardBytes; ++i) {
                        if (half[halves.Frames * 4 + i] != kGuard) {
                            return false;
                        }
                    }
                }
            }
        }
        return true;
    }

    NTSTATUS RegisterBuffers(SelkieMachineHandle client, ULONG id, const Halves& halves, bool input, ULONG bits) {
        KSPROPERTY property{KSPROPSETID_CtlStreaming, id, KSPROPERTY_TYPE_SET};
        if (bits == 32) {
            CTLSTREAMING_BUFFERS32 block{};
            for (ULONG c = 0; c < kChannels; ++c) {
                for (ULONG h = 0; h < 2; ++h) {
                    block.Slots[c][h] = static_cast<ULONG>(
                        reinterpret_cast<ULONG_PTR>(input ? halves.Input[c][h] : halves.Output[c][h]));
                }
            }
            block.BytesPerHalf = halves.Frames * 4;
            return Request(client, &property, sizeof(property), &block, sizeof(block), 32);
        }
        CTLSTREAMING_BUFFERS block{};
        for (ULONG c = 0; c < kChannels; ++c) {
            for (ULONG h = 0; h < 2; ++h) {
                block.Slots[c].Half[h] = reinterpret_cast<ULONG_PTR>(input ? halves.Input[c][h] : halves.Output[c][h]);
            }
        }
        block.BytesPerHalf = halves.Frames * 4;
        return Request(client, &property, sizeof(property), &block, sizeof(block), 64);
    }
    void RegisterHalves(SelkieMachineHandle client, const Halves& halves, ULONG bits = 64) {
        ASSERT_EQ(RegisterBuffers(client, KSPROPERTY_CTLSTREAMING_INPUT_BUFFERS, halves, true, bits), 0);
        ASSERT_EQ(RegisterBuffers(client, KSPROPERTY_CTLSTREAMING_OUTPUT_BUFFERS, halves, false, bits), 0);
    }
    void SetEvents(SelkieMachineHandle client, ULONG bits = 64) {
        m_Events[0] = kernel::CreateEventHandle(NotificationEvent);
        m_Events[1] = kernel::CreateEventHandle(NotificationEvent);
        if (bits == 32) {
            CTLSTREAMING_EVENTS32 events{{static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(m_Events[0])),
                                          static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(m_Events[1]))},
                                         {}};
            ASSERT_EQ(Set(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_EVENTS, events, 32), 0);
        } else {
            CTLSTREAMING_EVENTS events{
                {reinterpret_cast<ULONG_PTR>(m_Events[0]), reinterpret_cast<ULONG_PTR>(m_Events[1])}};
            ASSERT_EQ(Set(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_EVENTS, events, 64), 0);
        }
    }
    PKEVENT Event(int half) { return kernel::EventOfHandle(m_Events[half]); }

    ULONG Get32(SelkieMachineHandle client, const GUID& set, ULONG id) {
        ULONG value = 0xEEEEEEEE;
        EXPECT_EQ(Get(client, set, id, &value), 0);
        return value;
    }
    ULONG64 Position(SelkieMachineHandle client) {
        CTLSTREAMING_POSITION position{};
        EXPECT_EQ(Get(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_POSITION, &position), 0);
        return position.Position;
    }

    // The host: runs the machine a millisecond at a time; when the driver
    // moves on to half k, the other half is reported ready.
    void Host(SelkieMachineHandle client, ULONG milliseconds, std::vector<int>* halves = nullptr,
              ULONG* refused = nullptr) {
        for (ULONG ms = 0; ms < milliseconds; ++ms) {
            kernel::Run(kernel::kMillisecond);
            for (int k = 0; k < 2; ++k) {
                if (KeReadStateEvent(Event(k)) != 0) {
                    KeResetEvent(Event(k));
                    if (halves != nullptr) {
                        halves->push_back(k);
                    }
                    const NTSTATUS status = Streaming(client, KSPROPERTY_CTLSTREAMING_OUTPUT_READY, ULONG(1 - k));
                    if (status != 0 && refused != nullptr) {
                        ++*refused;
                    }
                }
            }
        }
    }

    HANDLE m_Events[2] = {};
};

class StreamingBitsTest : public StreamingTest, public testing::WithParamInterface<ULONG> {};

TEST_P(StreamingBitsTest, HalvesAndEventsRegisteredAStartedStreamSwitchesHalvesAndCounts) {
    const ULONG bits = GetParam();
    if (bits == 32 && !ArenaBelow4GB()) {
        GTEST_SKIP() << "no user memory below 4 GB to stand for a 32-bit process's";
    }
    SelkieMachineHandle client = Open();
    SelkieMachineHandle bystander = Open();
    const Halves halves = MakeHalves(512);
    RegisterHalves(client, halves, bits);
    SetEvents(client, bits);
    ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_START, 1, bits), 0);
    // Priming: the engine works on half 1, the host on half 0.
    EXPECT_EQ(KeReadStateEvent(Event(1)), 1);
    EXPECT_EQ(KeReadStateEvent(Event(0)), 0);
    EXPECT_EQ(Get32(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_RUNNING), 1u);
    EXPECT_EQ(Get32(bystander, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_RUNNING), 0u);
    EXPECT_EQ(Get32(bystander, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_STREAM_RUNNING), 1u);
    CTLDEVICE_RATE_STATE state;
    ASSERT_EQ(Get(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_RATE_STATE, &state), 0);
    EXPECT_EQ(state.RunningIndex, 0);

    kernel::RunWorkItems();
    std::vector<int> switched;
    ULONG refused = 0;
    Host(client, 400, &switched, &refused);
    ASSERT_GE(switched.size(), 30u);
    for (size_t i = 0; i < switched.size(); ++i) {
        EXPECT_EQ(switched[i], int((i + 1) % 2)) << i;  // half 1 was the primed one
    }
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(Get32(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_STATUS), 0u);
    const ULONG64 position = Position(client);
    EXPECT_EQ(position % 512, 0u);
    // Every half after the primed one is counted.
    EXPECT_EQ(position, 512u * (switched.size() - 1));
    // The device's capture arrived in the input halves.
    bool captured = false;
    for (ULONG i = 0; i < 512 * 4 && !captured; ++i) {
        captured = halves.Input[0][0][i] != 0;
    }
    EXPECT_TRUE(captured);
    EXPECT_TRUE(GuardsIntact(halves));

    ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_STOP, 1, bits), 0);
    EXPECT_EQ(Get32(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_RUNNING), 0u);
    EXPECT_EQ(Position(client), 0u);
    for (ULONG id : {KSPROPERTY_CTLSTREAMING_RELEASE_EVENTS, KSPROPERTY_CTLSTREAMING_RELEASE_INPUT_BUFFERS,
                     KSPROPERTY_CTLSTREAMING_RELEASE_OUTPUT_BUFFERS}) {
        EXPECT_EQ(Streaming(client, id, 1, bits), 0);
    }
    EXPECT_EQ(kernel::ObjectReferences(Event(0)), 0);
    kernel::RunUntilIdle();
    EXPECT_FALSE(Instance(client)->IsClientStreamRunning());
}

INSTANTIATE_TEST_SUITE_P(Callers, StreamingBitsTest, testing::Values(64u, 32u),
                         [](const testing::TestParamInfo<ULONG>& info) {
                             return info.param == 64 ? "Process64" : "Process32";
                         });

// Real threads: the host reports each half ready from its own thread once the
// driver moved on from it, while the period tick runs on the machine's. What a
// report reads and writes (the ready flags, the current half, the status
// word, the stream's output state) the tick changes at the same time.
TEST_F(StreamingTest, AHostOnItsOwnThreadReportsHalvesBesideTheTick) {
    SelkieMachineHandle client = Open();
    const Halves halves = MakeHalves(128);  // short halves: many switches
    RegisterHalves(client, halves);
    SetEvents(client);
    ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_START), 0);
    kernel::SetThreaded(true);
    constexpr int kSwitches = 300;
    int switches = 0;
    ULONG status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (switches < kSwitches && status == 0 && std::chrono::steady_clock::now() < deadline) {
        bool signalled = false;
        // Both halves may be found signalled in one look: stop at the count.
        for (int k = 0; k < 2 && switches < kSwitches; ++k) {
            if (KeReadStateEvent(Event(k)) != 0) {
                KeResetEvent(Event(k));
                Streaming(client, KSPROPERTY_CTLSTREAMING_OUTPUT_READY, ULONG(1 - k));
                ++switches;
                signalled = true;
            }
        }
        if (!signalled) {
            status = Get32(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_STATUS);
        }
        std::this_thread::yield();
    }
    kernel::SetThreaded(false);
    // A machine that falls behind real time loses the engine frames: the stream
    // then reports a stream error, which a host answers with a restart, and
    // waits for it. Anything else must keep the halves coming.
    if (status == 0) {
        EXPECT_EQ(switches, kSwitches);
    } else {
        EXPECT_EQ(status, CTLSTREAMING_STATUS_STREAM_ERROR) << "after " << switches << " switches";
    }
    EXPECT_TRUE(GuardsIntact(halves));
    EXPECT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_STOP), 0);
}

TEST_F(StreamingTest, ABufferSizeLargerThanTheHalvesIsMovedInHalvesOnly) {
    SelkieMachineHandle client = Open();
    SetEvents(client);  // binds: the size set next is the instance's own
    ASSERT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, ULONG(512)), 0);
    const Halves halves = MakeHalves(256);
    RegisterHalves(client, halves);
    // Registered halves cap what can be asked for afterwards.
    EXPECT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, ULONG(512)), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_START), 0);
    kernel::RunWorkItems();
    Host(client, 200);
    EXPECT_GT(Position(client), 0u);
    EXPECT_EQ(Position(client) % 256, 0u);
    EXPECT_TRUE(GuardsIntact(halves));
}

// The Selkie's sizes run from 64 to 2048 frames in steps of 32; registered
// halves lower the maximum, and a running stream knows only its own size.
TEST_F(StreamingTest, TheNearestBufferSizeFollowsTheCandidatesAndTheHalves) {
    SelkieMachineHandle client = Open();
    ClientAudioStream& stream = Instance(client)->AudioStream();
    struct Case {
        ULONG HalfFrames;  // 0: nothing registered
        ULONG Frames;
        ULONG Nearest;
    };
    const Case cases[] = {
        {0, 100, 96},
        {0, 80, 96},
        {0, 30, 64},
        {0, 64, 64},
        {0, 96, 96},
        {0, 2047, 2048},
        {0, 5000, 2048},
        {256, 1000, 256},
        {256, 250, 256},
        {256, 224, 224},
        // Above the last candidate, below a maximum that is not one.
        {250, 240, 0},
        {250, 250, 250},
        {250, 200, 192},
    };
    ULONG registered = 0;
    Halves halves;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.HalfFrames << " frames per half, asked " << c.Frames);
        if (c.HalfFrames != registered) {
            ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_RELEASE_INPUT_BUFFERS), 0);
            ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_RELEASE_OUTPUT_BUFFERS), 0);
            halves = MakeHalves(c.HalfFrames);
            RegisterHalves(client, halves);
            registered = c.HalfFrames;
        }
        EXPECT_EQ(stream.NearestBufferSize(c.Frames), c.Nearest);
    }
    SetEvents(client);
    ASSERT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, ULONG(128)), 0);
    ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_START), 0);
    EXPECT_EQ(stream.NearestBufferSize(96), 128u);
    ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_STOP), 0);
    EXPECT_EQ(stream.NearestBufferSize(96), 96u);
}

TEST_F(StreamingTest, ALargeBufferIsMovedInSubBlocksOfTheMargin) {
    SelkieMachineHandle client = Open();
    SetEvents(client);
    ASSERT_EQ(Set(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_BUFFER_SIZE, ULONG(2048)), 0);
    const Halves halves = MakeHalves(2048);
    RegisterHalves(client, halves);
    ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_START), 0);
    kernel::RunWorkItems();
    std::vector<int> switched;
    Host(client, 600, &switched);
    const ULONG64 position = Position(client);
    EXPECT_EQ(position % 512, 0u);
    // Four sub-blocks of 512 frames make a half, and only a half sets an
    // event (the first one at the start, which primes the halves).
    ASSERT_GE(switched.size(), 4u);
    EXPECT_GE(position, 2048u * (switched.size() - 1));
    EXPECT_LT(position, 2048u * switched.size());
    EXPECT_TRUE(GuardsIntact(halves));
}

TEST_F(StreamingTest, ReleasingUnderARunningStreamStopsItFirst) {
    for (ULONG release : {KSPROPERTY_CTLSTREAMING_RELEASE_INPUT_BUFFERS, KSPROPERTY_CTLSTREAMING_RELEASE_OUTPUT_BUFFERS,
                          KSPROPERTY_CTLSTREAMING_RELEASE_EVENTS}) {
        SCOPED_TRACE(release);
        SelkieMachineHandle client = Open();
        const Halves halves = MakeHalves(512);
        RegisterHalves(client, halves);
        SetEvents(client);
        ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_START), 0);
        kernel::RunWorkItems();
        Host(client, 30);
        ASSERT_EQ(Streaming(client, release), 0);
        EXPECT_EQ(Get32(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_RUNNING), 0u);
        EXPECT_EQ(Get32(client, KSPROPSETID_CtlDevice, KSPROPERTY_CTLDEVICE_STREAM_RUNNING), 0u);
        // Nothing of the stream reaches the client any more.
        KeResetEvent(Event(0));
        KeResetEvent(Event(1));
        kernel::Run(50 * kernel::kMillisecond);
        kernel::RunUntilIdle();
        if (release != KSPROPERTY_CTLSTREAMING_RELEASE_EVENTS) {
            EXPECT_EQ(KeReadStateEvent(Event(0)) + KeReadStateEvent(Event(1)), 0);
        }
        EXPECT_TRUE(GuardsIntact(halves));
        Close(client);
    }
}

TEST_F(StreamingTest, TheHostsReportsAndTheStatusWord) {
    SelkieMachineHandle client = Open();
    EXPECT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_OUTPUT_READY, 0), STATUS_UNSUCCESSFUL);  // not running
    EXPECT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_START), STATUS_UNSUCCESSFUL);            // no halves
    const Halves halves = MakeHalves(512);
    RegisterHalves(client, halves);
    SetEvents(client);
    ASSERT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_START), 0);
    EXPECT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_OUTPUT_READY, 2), STATUS_UNSUCCESSFUL);
    // A status refuses the next report; reading the word clears it.
    Instance(client)->AudioStream().OnStatus(nullptr, CTLSTREAMING_STATUS_OVERRUN);
    EXPECT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_OUTPUT_READY, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Get32(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_STATUS), CTLSTREAMING_STATUS_OVERRUN);
    EXPECT_EQ(Get32(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_STATUS), 0u);
    // The engine's restart is never stored: the next report of half 1 starts the stream anew.
    Instance(client)->AudioStream().OnStatus(nullptr, CTLSTREAMING_STATUS_RESTART);
    EXPECT_EQ(Get32(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_STATUS), 0u);
    KeResetEvent(Event(1));
    EXPECT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_OUTPUT_READY, 1), 0);
    EXPECT_EQ(KeReadStateEvent(Event(1)), 1);  // primed again
    EXPECT_EQ(Get32(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_RUNNING), 1u);
}

TEST_F(StreamingTest, BlocksAndRegistrationsThatAreRefusedOrIgnored) {
    SelkieMachineHandle client = Open();
    const Halves halves = MakeHalves(128);
    // A 64-bit block must hold the slots and the bytes per half.
    KSPROPERTY property{KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_INPUT_BUFFERS, KSPROPERTY_TYPE_SET};
    UCHAR shortBlock[323] = {};
    EXPECT_EQ(Request(client, &property, sizeof(property), shortBlock, sizeof(shortBlock)), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Request(client, &property, sizeof(property), shortBlock, 163), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(RegisterBuffers(client, KSPROPERTY_CTLSTREAMING_INPUT_BUFFERS, halves, true, 64), 0);
    EXPECT_EQ(RegisterBuffers(client, KSPROPERTY_CTLSTREAMING_INPUT_BUFFERS, halves, true, 64), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(RegisterBuffers(client, KSPROPERTY_CTLSTREAMING_OUTPUT_BUFFERS, halves, false, 64), 0);
    EXPECT_EQ(RegisterBuffers(client, KSPROPERTY_CTLSTREAMING_OUTPUT_BUFFERS, halves, false, 64), 0);
    // A half that cannot be probed is skipped; the rest stands.
    Close(client);
    client = Open();
    CTLSTREAMING_BUFFERS block{};
    block.Slots[0].Half[0] = 0x10;  // not the client's memory
    block.Slots[1].Half[0] = reinterpret_cast<ULONG_PTR>(halves.Input[1][0]);
    block.BytesPerHalf = 512;
    EXPECT_EQ(Request(client, &property, sizeof(property), &block, sizeof(block)), 0);
    EXPECT_EQ(kernel::PoolBlocks(kernel::PoolTag("Mdl ")), 1u);
    Close(client);
    EXPECT_EQ(kernel::PoolBlocks(kernel::PoolTag("Mdl ")), 0u);
}

TEST_F(StreamingTest, ChannelsClockSourcesRatesAndLatencies) {
    SelkieMachineHandle client = Open();
    CTLSTREAMING_CHANNEL_INFO info;
    std::memset(&info, 0xCC, sizeof(info));
    ASSERT_EQ(GetIndexed(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_INPUT_CHANNEL, 0, &info), 0);
    EXPECT_EQ(std::u16string(info.Name), u"In 1");
    EXPECT_EQ(info.Name[63], 0);
    EXPECT_EQ(info.Group, 0u);
    ASSERT_EQ(GetIndexed(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_OUTPUT_CHANNEL, 3, &info), 0);
    EXPECT_EQ(std::u16string(info.Name), u"Out 4");
    EXPECT_EQ(GetIndexed(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_INPUT_CHANNEL, 4, &info),
              STATUS_UNSUCCESSFUL);

    CTLSTREAMING_CLOCK_SOURCES sources{};
    ASSERT_EQ(Get(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_CLOCK_SOURCES, &sources), 0);
    EXPECT_EQ(sources.Count, 1u);
    EXPECT_EQ(sources.Sources[0].IsCurrentSource, 1);
    EXPECT_EQ(Set(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_CLOCK_SOURCES, sources),
              STATUS_UNSUCCESSFUL);  // re-selecting the selected source

    EXPECT_EQ(Set(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_RATE_SUPPORTED, ULONG(48000)), 0);
    EXPECT_EQ(Set(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_RATE_SUPPORTED, ULONG(44100)),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_RESERVED), STATUS_UNSUCCESSFUL);

    CTLSTREAMING_LATENCIES latencies{};
    RequestedSampleRate = 48000;
    ASSERT_EQ(Get(client, KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_LATENCIES, &latencies), 0);
    // The buffer, the product's extra frames and the transfers' own share.
    EXPECT_EQ(latencies.Output, 512 + 55 + 75);
    EXPECT_EQ(latencies.Input, 512 + 54 + 50 * 2 + 75);
}

TEST_F(StreamingTest, AWaitPendsUntilReleasedAndAClosedHandleCancelsItsWaits) {
    SelkieMachineHandle client = Open();
    KSPROPERTY wait{KSPROPSETID_CtlStreaming, KSPROPERTY_CTLSTREAMING_WAIT, KSPROPERTY_TYPE_GET};
    UCHAR* data = UserBlock(kWaitDataBytes);
    uint32_t returned = 0;
    EXPECT_EQ(SelkieMachine_DeviceIoControl(client, IOCTL_KS_PROPERTY, m_Arena, 0, data, kWaitDataBytes, &returned, 64),
              STATUS_INVALID_BUFFER_SIZE);
    std::memcpy(m_Arena, &wait, sizeof(wait));
    EXPECT_EQ(SelkieMachine_DeviceIoControl(client, IOCTL_KS_PROPERTY, m_Arena, sizeof(wait), data, kWaitDataBytes,
                                            &returned, 64),
              STATUS_PENDING);
    EXPECT_EQ(SelkieMachine_DeviceIoControl(client, IOCTL_KS_PROPERTY, m_Arena, sizeof(wait), data, kWaitDataBytes,
                                            &returned, 64),
              STATUS_PENDING);
    EXPECT_EQ(kernel::PoolBlocks(kernel::PoolTag("Irp ")), 2u);
    EXPECT_EQ(Streaming(client, KSPROPERTY_CTLSTREAMING_RELEASE_WAIT), 0);
    EXPECT_EQ(kernel::PoolBlocks(kernel::PoolTag("Irp ")), 1u);
    Close(client);  // the other one is cancelled
    EXPECT_EQ(kernel::PoolBlocks(kernel::PoolTag("Irp ")), 0u);
}

}  // namespace
