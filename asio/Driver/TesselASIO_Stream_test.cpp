// The stream end to end in the deterministic machine: a workstation stand-in
// drives the driver object through its ASIO interface, the driver object the
// control filter, the kernel driver and a simulated Selkie whose line out is
// looped to its line in; the test moves the machine's time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "Driver/TesselASIO.h"
#include "Extensions/SelectorRecords.h"
#include "Streaming/RealtimeScheduling.h"
#include "Testing/SorrelFixture.h"
#include "workstation/AsioHost.h"
#include "workstation/LoopSignal.h"
#include "workstation/MachineDll.h"

namespace sorrel {
namespace {

using workstation::AsioHost;
using workstation::HostOptions;

// The system's device I/O, counting the streaming requests by property from
// whatever thread sends them.
class CountingIo final : public IDeviceIo {
public:
    HANDLE Open(const char* path) override { return SystemDeviceIo().Open(path); }
    bool Control(HANDLE handle, DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                 unsigned callerBits) override {
        if (inputLength >= sizeof(KsPropertyHeader)) {
            const auto* header = static_cast<const KsPropertyHeader*>(input);
            if (IsEqualGUID(header->Set, kCtlStreamingSet) && header->Id < 32) {
                ++m_Streaming[header->Id];
            }
        }
        return SystemDeviceIo().Control(handle, code, input, inputLength, output, outputLength, callerBits);
    }
    void Close(HANDLE handle) override { SystemDeviceIo().Close(handle); }
    uint32_t Sent(ULONG id) const { return m_Streaming[id].load(); }

private:
    std::atomic<uint32_t> m_Streaming[32] = {};
};

class Streaming : public testing::SorrelFixture {
protected:
    void SetUp() override {
        SorrelFixture::SetUp();
        ASSERT_TRUE(m_Machine.Load());
        m_Device = PlugAndList(1)[0];
        ASSERT_EQ(m_Machine.SetLoopback(m_Device, true), 0);
    }
    void TearDown() override {
        m_Host.reset();
        Destroy();
        SorrelFixture::TearDown();
    }

    TesselASIO& Create() {
        m_Object = new TesselASIO(nullptr, m_Io, kProcessForm);
        m_Object->NDAddRef();
        EXPECT_EQ(m_Object->init(nullptr), 1);
        // Positions from the driver let the test know how many halves it completed.
        EXPECT_EQ(m_Object->future(kSelectorDriverPosition, nullptr), 0x3F4847A0);
        return *m_Object;
    }
    void Destroy() {
        if (m_Object != nullptr) {
            m_Object->NDRelease();
            m_Object = nullptr;
        }
    }
    AsioHost& Host(HostOptions options = HostOptions()) {
        m_Host.reset(new AsioHost(*m_Object, options));
        return *m_Host;
    }
    long Preferred() {
        long minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        EXPECT_EQ(m_Object->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
        return preferred;
    }
    bool Run(uint32_t milliseconds) { return workstation::RunDeterministic(m_Machine, *m_Host, milliseconds); }

    workstation::MachineDll m_Machine;
    CountingIo m_Io;
    uint32_t m_Device = 0;
    TesselASIO* m_Object = nullptr;
    std::unique_ptr<AsioHost> m_Host;
};

struct HostCase {
    const char* m_Name;
    bool m_TimeInfo;
    bool m_CallOutputReady;
};

class StreamingHosts : public Streaming, public ::testing::WithParamInterface<HostCase> {};

INSTANTIATE_TEST_SUITE_P(Hosts, StreamingHosts,
                         ::testing::Values(HostCase{"TimeInfoWithOutputReady", true, true},
                                           HostCase{"TimeInfoWithoutOutputReady", true, false},
                                           HostCase{"PlainSwitches", false, true}),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.m_Name; });

TEST_P(StreamingHosts, TheSignalComesBackBitExactThroughTheLoop) {
    TesselASIO& asio = Create();
    HostOptions options;
    options.m_TimeInfo = GetParam().m_TimeInfo;
    options.m_CallOutputReady = GetParam().m_CallOutputReady;
    AsioHost& host = Host(options);
    long inputs = 0, outputs = 0;
    ASSERT_EQ(asio.getChannels(&inputs, &outputs), ASE_OK);
    ASSERT_GT(inputs, 1);
    ASSERT_EQ(inputs, outputs);
    const long frames = Preferred();
    ASSERT_EQ(host.CreateBuffers(inputs, outputs, frames), ASE_OK);
    for (const ASIOBufferInfo& info : host.Buffers()) {
        EXPECT_NE(info.buffers[0], nullptr);
        EXPECT_EQ(static_cast<char*>(info.buffers[1]) - static_cast<char*>(info.buffers[0]), frames * 4);
    }
    ASSERT_EQ(asio.start(), ASE_OK);
    ASSERT_TRUE(Run(400));
    ASSERT_EQ(asio.stop(), ASE_OK);

    // 48 frames a millisecond, less the stream's start-up: the first half as
    // the stream starts, then every completed half, each once and in turn.
    const uint32_t switches = host.Switches();
    EXPECT_GE(switches, 300u * 48 / frames);
    EXPECT_LE(switches, 400u * 48 / frames + 1);
    const std::vector<workstation::SwitchRecord> records = host.SwitchRecords();
    ASSERT_EQ(records.size(), switches);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].m_Half, static_cast<long>(i % 2)) << "switch " << i;
        if (GetParam().m_TimeInfo) {
            // The driver's position as the half arrived: where the half lies in the stream.
            EXPECT_EQ(records[i].m_SamplePosition, i * static_cast<uint64_t>(frames)) << "switch " << i;
            // Nanoseconds of the counter, high word first: just before the host's own reading.
            EXPECT_LE(records[i].m_SystemTime, records[i].m_HostNanoseconds);
            EXPECT_LT(records[i].m_HostNanoseconds - records[i].m_SystemTime, 1000000000u);
        }
    }
    for (long c = 0; c < inputs; ++c) {
        const workstation::LoopResult loop = workstation::AnalyseLoop(host.Captured(static_cast<uint32_t>(c)),
                                                                      static_cast<uint32_t>(c), host.FramesPlayed());
        EXPECT_TRUE(loop.m_Returned) << "input " << c;
        EXPECT_TRUE(loop.m_BitExact) << "input " << c << ": " << loop.m_Mismatches << " of " << loop.m_Compared;
        EXPECT_GT(loop.m_DelayFrames, frames);
        EXPECT_GT(loop.m_Compared, static_cast<uint64_t>(frames));
    }
    // One output-ready report a period, from the host's outputReady or after its callback.
    EXPECT_EQ(m_Io.Sent(KSPROPERTY_CTLSTREAMING_OUTPUT_READY), switches);
    // The host was asked whether it takes time information, and nothing else.
    EXPECT_EQ(host.Messages(), std::vector<long>{kAsioSupportsTimeInfo});
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
}

TEST_F(Streaming, BuffersAreCheckedBeforeAnyIsMade) {
    TesselASIO& asio = Create();
    AsioHost& host = Host();
    EXPECT_EQ(asio.start(), ASE_NotPresent);  // no buffers yet
    ASIOCallbacks callbacks = {};
    const long frames = Preferred();
    struct Case {
        const char* m_Name;
        std::vector<ASIOBufferInfo> m_Infos;
        long m_Frames;
    };
    const Case cases[] = {
        {"five inputs of four", {{1, 0, {}}, {1, 1, {}}, {1, 2, {}}, {1, 3, {}}, {1, 0, {}}}, frames},
        {"an input past the last", {{1, 0, {}}, {1, 4, {}}}, frames},
        {"a negative output", {{0, -1, {}}}, frames},
        {"a size the device does not take", {{0, 0, {}}}, 100},
        {"no size", {{0, 0, {}}}, 0},
    };
    for (const Case& c : cases) {
        std::vector<ASIOBufferInfo> infos = c.m_Infos;
        EXPECT_EQ(asio.createBuffers(infos.data(), static_cast<long>(infos.size()), c.m_Frames, &callbacks),
                  ASE_InvalidParameter)
            << c.m_Name;
        for (const ASIOBufferInfo& info : infos) {
            EXPECT_EQ(info.buffers[0], nullptr) << c.m_Name;
        }
    }
    ASIOBufferInfo one = {1, 0, {}};
    EXPECT_EQ(asio.createBuffers(&one, 1, frames, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(asio.createBuffers(nullptr, 1, frames, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ(asio.start(), ASE_NotPresent);

    // Buffers created twice: the first set goes, the second streams.
    ASSERT_EQ(host.CreateBuffers(1, 1, frames), ASE_OK);
    ASSERT_EQ(host.CreateBuffers(2, 2, frames), ASE_OK);
    ASIOChannelInfo info = {};
    info.channel = 1;
    info.isInput = 1;
    ASSERT_EQ(asio.getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, 1);
    ASSERT_EQ(asio.start(), ASE_OK);
    ASSERT_TRUE(Run(60));
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);  // stops too
    ASSERT_EQ(asio.getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, 0);
}

TEST_F(Streaming, StopAndStartAgainKeepsTheHalvesInTurn) {
    TesselASIO& asio = Create();
    AsioHost& host = Host();
    ASSERT_EQ(host.CreateBuffers(2, 2, Preferred()), ASE_OK);
    for (int round = 0; round < 3; ++round) {
        host.ClearRecords();
        ASSERT_EQ(asio.start(), ASE_OK);
        ASSERT_TRUE(Run(100));
        ASSERT_EQ(asio.stop(), ASE_OK);
        const std::vector<workstation::SwitchRecord> records = host.SwitchRecords();
        ASSERT_GE(records.size(), 5u) << "round " << round;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].m_Half, static_cast<long>(i % 2));
        }
    }
    // Stopped: time passes and the host hears nothing.
    const uint32_t before = host.Switches();
    ASSERT_EQ(m_Machine.AdvanceTime(50 * 10000), 0);
    Sleep(20);
    EXPECT_EQ(host.Switches(), before);
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
}

TEST_F(Streaming, AnotherClientsBufferSizeBecomesOneResetRequest) {
    TesselASIO& asio = Create();
    AsioHost& host = Host();
    const long original = Preferred();
    ASSERT_EQ(host.CreateBuffers(2, 2, original), ASE_OK);
    ASSERT_EQ(asio.start(), ASE_OK);
    ASSERT_TRUE(Run(40));

    // A second client of the same device (a panel, another program) picks another size.
    ControlFilterClient other;
    const HANDLE handle = other.Io().Open(Path(m_Device).c_str());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(other.SetBufferSize(handle, static_cast<uint32_t>(original / 2)));
    ASSERT_TRUE(Run(60));
    EXPECT_EQ(host.ResetRequests(), 1u);  // once, however many periods report it
    uint32_t reads = 0;
    EXPECT_EQ(asio.future(kSelectorStatusReads, &reads), 0x3F4847A0);
    EXPECT_GE(reads, 1u);
    EXPECT_EQ(asio.stop(), ASE_OK);
    // The driver's default size is shared by every client: put it back.
    EXPECT_TRUE(other.SetBufferSize(handle, static_cast<uint32_t>(original)));
    other.Io().Close(handle);
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
}

TEST_F(Streaming, PullingTheSelkieOutWhileStreamingRequestsAResetAndEndsTheStream) {
    TesselASIO& asio = Create();
    AsioHost& host = Host();
    ASSERT_EQ(host.CreateBuffers(2, 2, Preferred()), ASE_OK);
    int32_t off = 0;
    ASSERT_EQ(asio.future(kSelectorMonitorControl, &off), 0x3F4847A0);  // extended mode
    ASSERT_EQ(asio.start(), ASE_OK);
    ASSERT_TRUE(Run(40));

    // No machine time passes after the pull: the request comes within the period.
    Unplug(m_Device);
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (host.Messages().size() < 3 && GetTickCount64() < deadline) {
        Sleep(1);
    }
    const std::vector<long> messages = host.Messages();
    EXPECT_EQ(messages, (std::vector<long>{kAsioSupportsTimeInfo, kAsioResetRequest, 207}));
    // The notification thread stopped the stream and closed the device.
    while (asio.Record(0).m_Handle != INVALID_HANDLE_VALUE && GetTickCount64() < deadline) {
        Sleep(1);
    }
    EXPECT_EQ(asio.Record(0).m_Handle, INVALID_HANDLE_VALUE);
    long in = 0, out = 0;
    EXPECT_EQ(asio.getLatencies(&in, &out), ASE_HWMalfunction);
    EXPECT_EQ(asio.start(), ASE_HWMalfunction);
    EXPECT_EQ(asio.stop(), ASE_HWMalfunction);
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
    // The host follows the request: a new driver object finds nothing to open.
    Destroy();
    TesselASIO& again = *new TesselASIO(nullptr, SystemDeviceIo(), kProcessForm);
    again.NDAddRef();
    EXPECT_EQ(again.init(nullptr), 0);
    again.NDRelease();
}

TEST_F(Streaming, StopEndsTheThreadEvenWithTheMasterClosed) {
    TesselASIO& asio = Create();
    AsioHost& host = Host();
    ASSERT_EQ(host.CreateBuffers(2, 2, Preferred()), ASE_OK);
    ASSERT_EQ(asio.start(), ASE_OK);
    ASSERT_TRUE(Run(30));
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 1u);
    asio.CloseDevices();
    EXPECT_EQ(asio.stop(), ASE_HWMalfunction);
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 0u);
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
}

TEST_F(Streaming, ReleasedWhileStreamingEndsEveryThreadFirst) {
    TesselASIO& asio = Create();
    AsioHost& host = Host();
    ASSERT_EQ(host.CreateBuffers(2, 2, Preferred()), ASE_OK);
    ASSERT_EQ(asio.start(), ASE_OK);
    ASSERT_TRUE(Run(30));
    Destroy();  // no stop, no disposeBuffers
    const uint32_t before = host.Switches();
    ASSERT_EQ(m_Machine.AdvanceTime(50 * 10000), 0);
    Sleep(20);
    EXPECT_EQ(host.Switches(), before);
}

}  // namespace
}  // namespace sorrel
