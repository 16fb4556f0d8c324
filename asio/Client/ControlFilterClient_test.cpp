// The control-filter client against the driver in the simulated machine, in the
// 64-bit and the 32-bit request form, and its reading of channel names.
#include "Client/ControlFilterClient.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Testing/RecordingIo.h"
#include "Testing/SorrelFixture.h"

namespace sorrel {
namespace {

using testing::RecordingIo;

// Memory below 4 GB, where a 32-bit process's buffers lie.
class LowMemory {
public:
    // Tries each 16 MB step from 0x10000000 up to below 0x80000000 until VirtualAlloc reserves and
    // commits the block there, so any address it returns fits in 32 bits. When every try fails,
    // Bytes() stays null and the caller must check it.
    explicit LowMemory(size_t bytes) {
        for (uintptr_t address = 0x10000000; address < 0x80000000 && m_Block == nullptr; address += 0x01000000) {
            m_Block = VirtualAlloc(reinterpret_cast<void*>(address), bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        }
    }
    ~LowMemory() {
        // MEM_RELEASE takes size 0 and frees the whole reservation made in the constructor.
        if (m_Block != nullptr) {
            VirtualFree(m_Block, 0, MEM_RELEASE);
        }
    }
    unsigned char* Bytes() const { return static_cast<unsigned char*>(m_Block); }

private:
    void* m_Block = nullptr;
};

// Each test runs once per request form on a freshly plugged device, whose control-filter handle is
// opened through the recording I/O whose m_Sent the tests inspect.
class ClientOnMachine : public testing::SorrelFixture, public ::testing::WithParamInterface<RequestForm> {
protected:
    void SetUp() override {
        SorrelFixture::SetUp();
        m_Device = Plug();
        m_Handle = m_Io.Open(Path(m_Device).c_str());
        // A failed ASSERT here skips the test body; TearDown still runs and skips the close for an
        // invalid handle.
        ASSERT_NE(m_Handle, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        if (m_Handle != INVALID_HANDLE_VALUE) {
            m_Io.Close(m_Handle);
        }
        SorrelFixture::TearDown();
    }

    RecordingIo m_Io;
    // m_Io is declared before m_Client, so it is constructed first and the client's reference is
    // to a built object.
    ControlFilterClient m_Client{m_Io, GetParam()};
    uint32_t m_Device = 0;
    HANDLE m_Handle = INVALID_HANDLE_VALUE;
};

INSTANTIATE_TEST_SUITE_P(BothForms, ClientOnMachine, ::testing::Values(RequestForm::k64Bit, RequestForm::k32Bit),
                         [](const ::testing::TestParamInfo<RequestForm>& info) {
                             // Gives each instantiation the suffix Form64 or Form32.
                             return info.param == RequestForm::k64Bit ? "Form64" : "Form32";
                         });

// Every call gets INVALID_HANDLE_VALUE, so the outputs are the defaults the client writes by
// itself, and an empty m_Sent shows nothing was sent.
TEST_P(ClientOnMachine, AClosedHandleFailsEveryRequestWithoutASystemCall) {
    CTLDEVICE_DESCRIPTION description = {};
    uint32_t word = 0;
    EXPECT_FALSE(m_Client.GetDescription(INVALID_HANDLE_VALUE, &description));
    EXPECT_FALSE(m_Client.Start(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(m_Client.GetRunning(INVALID_HANDLE_VALUE, &word));
    EXPECT_EQ(word, 1u);  // preset, never read as "not running"
    char name[32];
    // Preset to 7 so that the 0 afterwards can only come from the client.
    uint32_t group = 7;
    m_Client.GetChannelName(INVALID_HANDLE_VALUE, Direction::kInput, 0, name, &group);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(group, 0u);
    EXPECT_TRUE(m_Io.m_Sent.empty());
}

// The simulated device offers only 48000 Hz with one rate entry, one clock source and buffer sizes
// from 64 to 2048 frames in steps of 32; each refusal below comes back as false.
TEST_P(ClientOnMachine, DeviceQueriesReadTheSelkie) {
    CTLDEVICE_DESCRIPTION description = {};
    ASSERT_TRUE(m_Client.GetDescription(m_Handle, &description));
    EXPECT_EQ(description.InputChannels, 4u);
    EXPECT_EQ(description.OutputChannels, 4u);
    EXPECT_STREQ(description.Name, "Selkie");
    CTLDEVICE_VERSIONS versions = {};
    ASSERT_TRUE(m_Client.GetVersions(m_Handle, &versions));
    EXPECT_EQ(versions.Build, 3500u);
    EXPECT_TRUE(m_Client.SetSampleRate(m_Handle, 48000));
    EXPECT_FALSE(m_Client.SetSampleRate(m_Handle, 44100));
    int32_t rate = 0;
    ASSERT_TRUE(m_Client.GetSampleRate(m_Handle, &rate));
    EXPECT_EQ(rate, 48000);
    CTLDEVICE_RATE_STATE state = {};
    ASSERT_TRUE(m_Client.GetRateState(m_Handle, &state));
    CTLDEVICE_RATE_ENTRY entry = {};
    // The entry at the current index carries the same generation as the rate state just read.
    ASSERT_TRUE(m_Client.GetRateEntry(m_Handle, state.CurrentIndex, &entry));
    EXPECT_EQ(entry.Generation, state.Generation);
    EXPECT_EQ(entry.Rate, 48000u);
    EXPECT_FALSE(m_Client.GetRateEntry(m_Handle, 1, &entry));  // one rate only
    EXPECT_TRUE(m_Client.IsRateSupported(m_Handle, 48000));
    EXPECT_FALSE(m_Client.IsRateSupported(m_Handle, 96000));
    uint32_t frames = 0;
    EXPECT_TRUE(m_Client.SetBufferSize(m_Handle, 256));
    ASSERT_TRUE(m_Client.GetBufferSize(m_Handle, &frames));
    EXPECT_EQ(frames, 256u);
    EXPECT_FALSE(m_Client.SetBufferSize(m_Handle, 100));  // not a candidate size
    CTLSTREAMING_BUFFER_SIZES sizes = {};
    ASSERT_TRUE(m_Client.GetBufferSizes(m_Handle, &sizes));
    EXPECT_EQ(sizes.Minimum, 64u);
    EXPECT_EQ(sizes.Maximum, 2048u);
    EXPECT_EQ(sizes.Granularity, 32u);
    CTLSTREAMING_CLOCK_SOURCES clocks = {};
    ASSERT_TRUE(m_Client.GetClockSources(m_Handle, &clocks));
    ASSERT_EQ(clocks.Count, 1u);
    EXPECT_NE(clocks.Sources[0].IsCurrentSource, 0);
    EXPECT_FALSE(m_Client.SelectClockSource(m_Handle, 0));  // already selected
    // Preset to 1, so reading 0 proves the driver wrote the word and the stream is stopped.
    uint32_t running = 1;
    ASSERT_TRUE(m_Client.GetRunning(m_Handle, &running));
    EXPECT_EQ(running, 0u);
    char name[32];
    uint32_t group = 9;
    // Indices start at 0, so output 3 is the fourth channel; group is preset to 9 so that 0 must
    // have been written.
    m_Client.GetChannelName(m_Handle, Direction::kOutput, 3, name, &group);
    EXPECT_STREQ(name, "Out 4");
    EXPECT_EQ(group, 0u);
    // Index 4 lies past the four input channels, so the failed query leaves an empty name.
    m_Client.GetChannelName(m_Handle, Direction::kInput, 4, name, &group);  // no such channel
    EXPECT_STREQ(name, "");
    // Each recorded request carried the caller width of the form under test.
    for (const testing::SentRequest& sent : m_Io.m_Sent) {
        EXPECT_EQ(sent.m_CallerBits, GetParam() == RequestForm::k64Bit ? 64u : 32u);
    }
}

// Buffers, events and the stream in the form the client sends: the driver takes
// the halves and the events, and the stream runs on them.
TEST_P(ClientOnMachine, HalvesAndEventsRegisterAndTheStreamRuns) {
    constexpr uint32_t kFrames = 256;
    // Two directions, four channels, two halves and kFrames frames of 4 bytes: 2*4*2*256*4 = 16384
    // bytes, all below 0x80000000, where the 32-bit form can address them.
    LowMemory memory(2 * 4 * 2 * kFrames * 4);
    ASSERT_NE(memory.Bytes(), nullptr);
    BufferBlock inputs = {};
    BufferBlock outputs = {};
    unsigned char* next = memory.Bytes();
    // Halves alternate, input then output, each kFrames * 4 = 1024 bytes further on.
    for (uint32_t c = 0; c < 4; ++c) {
        for (int h = 0; h < 2; ++h) {
            inputs.m_Halves[c][h] = next;
            next += kFrames * 4;
            outputs.m_Halves[c][h] = next;
            next += kFrames * 4;
        }
    }
    inputs.m_BytesPerHalf = outputs.m_BytesPerHalf = kFrames * 4;
    // Auto-reset events, created unsignaled.
    const HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                              CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    ASSERT_TRUE(m_Client.SetBufferSize(m_Handle, kFrames));
    // Cleared after the buffer size is set, so index 0 below is the input SetBuffers request.
    m_Io.m_Sent.clear();
    EXPECT_TRUE(m_Client.SetBuffers(m_Handle, Direction::kInput, inputs));
    EXPECT_TRUE(m_Client.SetBuffers(m_Handle, Direction::kOutput, outputs));
    ASSERT_EQ(m_Io.m_Sent.size(), 2u);
    // The block is 328 bytes in the 64-bit form and half that, 164, in the 32-bit form;
    // BufferBlockBytes must match the length actually sent.
    const DWORD blockBytes = GetParam() == RequestForm::k64Bit ? 328 : 164;
    EXPECT_EQ(m_Io.m_Sent[0].m_OutputLength, blockBytes);
    EXPECT_EQ(m_Client.BufferBlockBytes(), blockBytes);
    EXPECT_TRUE(m_Client.SetEvents(m_Handle, events[0], events[1]));
    // The event pair goes as 16 bytes in both forms.
    EXPECT_EQ(m_Io.m_Sent.back().m_OutputLength, 16u);
    ASSERT_TRUE(m_Client.Start(m_Handle));
    // Starting primes the stream: the driver is on half 1 and has set its event.
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0);
    uint32_t running = 0;
    ASSERT_TRUE(m_Client.GetRunning(m_Handle, &running));
    EXPECT_EQ(running, 1u);
    CTLSTREAMING_POSITION position = {};
    EXPECT_TRUE(m_Client.GetPosition(m_Handle, &position));
    EXPECT_TRUE(m_Client.OutputReady(m_Handle, 0));
    // Only halves 0 and 1 exist, so half 2 is refused.
    EXPECT_FALSE(m_Client.OutputReady(m_Handle, 2));
    uint32_t status = 0xFFFF;
    EXPECT_TRUE(m_Client.GetStatus(m_Handle, &status));
    CTLSTREAMING_LATENCIES latencies = {};
    EXPECT_TRUE(m_Client.GetLatencies(m_Handle, &latencies));
    EXPECT_GT(latencies.Input, 0);
    // After Stop, the running word reads 0 again.
    EXPECT_TRUE(m_Client.Stop(m_Handle));
    ASSERT_TRUE(m_Client.GetRunning(m_Handle, &running));
    EXPECT_EQ(running, 0u);
    // Released in the reverse of registration order: events first, then both buffer blocks.
    EXPECT_TRUE(m_Client.ReleaseEvents(m_Handle));
    EXPECT_TRUE(m_Client.ReleaseBuffers(m_Handle, Direction::kInput));
    EXPECT_TRUE(m_Client.ReleaseBuffers(m_Handle, Direction::kOutput));
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

TEST_P(ClientOnMachine, TheNotificationEventIsSetWhenTheSelkieIsPulledOut) {
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(m_Client.SetNotificationEvent(m_Handle, event));
    // The notification event goes as 8 bytes in both forms.
    EXPECT_EQ(m_Io.m_Sent.back().m_OutputLength, 8u);
    // While one event is registered a second is refused; after the release a new registration is
    // accepted.
    EXPECT_FALSE(m_Client.SetNotificationEvent(m_Handle, event));  // one at a time
    EXPECT_TRUE(m_Client.ReleaseNotificationEvent(m_Handle));
    ASSERT_TRUE(m_Client.SetNotificationEvent(m_Handle, event));
    // Unsignaled while the device is present; the Unplug below is what sets it.
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    Unplug(m_Device);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    m_Client.ReleaseNotificationEvent(m_Handle);
    CloseHandle(event);
}

// Device I/O that answers every request with a fixed reply.
class ReplyIo final : public IDeviceIo {
public:
    // Open always fails, so this I/O is used only with handles a test makes up.
    HANDLE Open(const char*) override { return INVALID_HANDLE_VALUE; }
    // Copies at most sizeof(m_Reply) bytes of the fixed reply, even when it reports failure, and
    // counts each call.
    bool Control(HANDLE, DWORD, const void*, DWORD, void* output, DWORD outputLength, unsigned) override {
        ++m_Calls;
        std::memcpy(output, &m_Reply, outputLength < sizeof(m_Reply) ? outputLength : sizeof(m_Reply));
        return m_Succeed;
    }
    void Close(HANDLE) override {}

    CTLSTREAMING_CHANNEL_INFO m_Reply = {};
    bool m_Succeed = true;
    int m_Calls = 0;
};

TEST(ControlFilterClient, ChannelNamesKeepTheLowBytesOfAtMost31Units) {
    ReplyIo io;
    ControlFilterClient client(io);
    // Any value other than INVALID_HANDLE_VALUE makes the client send; ReplyIo ignores the handle.
    const HANDLE device = reinterpret_cast<HANDLE>(0x44);
    // All 32 units carry letters with high byte 0x41; the client keeps the low bytes of the first
    // 31: a to z, then a to e.
    for (int i = 0; i < 32; ++i) {
        io.m_Reply.Name[i] = static_cast<uint16_t>(0x4100 + 'a' + (i % 26));  // high bytes dropped
    }
    io.m_Reply.Group = 3;
    char name[32];
    uint32_t group = 0;
    client.GetChannelName(device, Direction::kInput, 0, name, &group);
    EXPECT_EQ(std::string(name), "abcdefghijklmnopqrstuvwxyzabcde");
    EXPECT_EQ(group, 3u);

    // The same reply is still copied, so the empty name and group 0 come from the client acting on
    // the false result, not from the data.
    io.m_Succeed = false;
    client.GetChannelName(device, Direction::kInput, 0, name, &group);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(group, 0u);
}

TEST(ControlFilterClient, TheThirtyTwoBitFormRefusesHalvesItCannotAddress) {
    ReplyIo io;
    ControlFilterClient client(io, RequestForm::k32Bit);
    BufferBlock block = {};
    // This address needs more than 32 bits, so the 32-bit form refuses the block before any call,
    // even though ReplyIo would have answered true.
    block.m_Halves[0][1] = reinterpret_cast<void*>(static_cast<uintptr_t>(0x123456789ull));
    block.m_BytesPerHalf = 1024;
    EXPECT_FALSE(client.SetBuffers(reinterpret_cast<HANDLE>(0x44), Direction::kOutput, block));
    EXPECT_EQ(io.m_Calls, 0);
}

}  // namespace
}  // namespace sorrel
