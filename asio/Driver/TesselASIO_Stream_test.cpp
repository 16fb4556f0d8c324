// The stream end to end in the deterministic machine: a workstation stand-in
// drives the driver object through its ASIO interface, the driver object the
// control filter, the kernel driver and a simulated Selkie whose line out is
// looped to its line in; the test moves the machine's time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "Driver/TesselASIO.h"
#include "Extensions/SelectorRecords.h"
#include "Streaming/RealtimeScheduling.h"
#include "Testing/SorrelFixture.h"
#include "Testing/Wait.h"
#include "workstation/AsioHost.h"
#include "workstation/LoopSignal.h"
#include "workstation/MachineDll.h"

namespace sorrel {
namespace {

using testing::Signal;
using workstation::AsioHost;
using workstation::HostOptions;

// The system's device I/O, counting the requests by set and property from
// whatever thread sends them; chosen requests of the device set are refused
// before they reach the device. Closes are counted too, for a test to wait on.
// The next request of a chosen property can be held inside until the test lets
// it go; what a close does to requests is noted: a handle closed while a request
// on it was under way, a request that reached a closed handle. The streaming
// set's requests are noted in order.
class CountingIo final : public IDeviceIo {
public:
    HANDLE Open(const char* path) override {
        const HANDLE handle = SystemDeviceIo().Open(path);
        std::lock_guard<std::mutex> hold(m_CloseLock);
        m_ClosedHandles.erase(handle);  // the system may give a closed value out again
        return handle;
    }
    bool Control(HANDLE handle, DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                 unsigned callerBits) override {
        bool held = false;
        ULONG streaming = kNoHold;
        if (inputLength >= sizeof(KsPropertyHeader)) {
            const auto* header = static_cast<const KsPropertyHeader*>(input);
            const bool device = header->Set == kCtlDeviceSet;
            if ((device || header->Set == kCtlStreamingSet) && header->Id < 32) {
                ++(device ? m_Device : m_Streaming)[header->Id];
                if (device && (m_RefusedDevice.load() & (1u << header->Id)) != 0) {
                    return false;
                }
                ULONG chosen = header->Id | (device ? kDeviceHold : 0);
                held = m_HoldId.compare_exchange_strong(chosen, kNoHold);
                streaming = device ? kNoHold : header->Id;
            }
        }
        {
            std::lock_guard<std::mutex> hold(m_CloseLock);
            ++m_UnderWay[handle];
        }
        if (held) {
            m_Held.Set();
            m_MayGo.Wait();
        }
        bool sent = false;
        {
            std::lock_guard<std::mutex> hold(m_CloseLock);
            sent = m_ClosedHandles.count(handle) == 0;
            m_SentOnClosed += sent ? 0 : 1;
            if (streaming != kNoHold) {
                m_Order.push_back(streaming);  // as it reaches the device
            }
        }
        const bool done =
            sent && SystemDeviceIo().Control(handle, code, input, inputLength, output, outputLength, callerBits);
        std::lock_guard<std::mutex> hold(m_CloseLock);
        --m_UnderWay[handle];
        return done;
    }
    void Close(HANDLE handle) override {
        std::lock_guard<std::mutex> hold(m_CloseLock);
        m_ClosedUnderRequest += m_UnderWay[handle] != 0 ? 1 : 0;
        m_ClosedHandles.insert(handle);
        SystemDeviceIo().Close(handle);
        ++m_Closes;
        m_Closed.notify_all();
    }
    uint32_t Closes() const {
        std::lock_guard<std::mutex> hold(m_CloseLock);
        return m_Closes;
    }
    bool WaitForCloses(uint32_t count) const {
        std::unique_lock<std::mutex> hold(m_CloseLock);
        return m_Closed.wait_for(hold, std::chrono::milliseconds(testing::kGenerousMs),
                                 [&] { return m_Closes >= count; });
    }
    uint32_t Sent(ULONG id) const { return m_Streaming[id].load(); }
    uint32_t SentToDevice(ULONG id) const { return m_Device[id].load(); }
    void RefuseDevice(ULONG id, bool refuse) {
        if (refuse) {
            m_RefusedDevice |= 1u << id;
        } else {
            m_RefusedDevice &= ~(1u << id);
        }
    }
    // The next request of this property (of the streaming set, or the device
    // set), on whatever thread, waits inside before it reaches the device until
    // LetGo.
    void HoldNext(ULONG id, bool deviceSet = false) { m_HoldId = id | (deviceSet ? kDeviceHold : 0); }
    std::vector<ULONG> StreamingOrder() const {
        std::lock_guard<std::mutex> hold(m_CloseLock);
        return m_Order;
    }
    bool WaitForHeld(DWORD ms = testing::kGenerousMs) const { return m_Held.Wait(ms); }
    void LetGo() { m_MayGo.Set(); }
    uint32_t ClosedUnderRequest() const {
        std::lock_guard<std::mutex> hold(m_CloseLock);
        return m_ClosedUnderRequest;
    }
    uint32_t SentOnClosed() const {
        std::lock_guard<std::mutex> hold(m_CloseLock);
        return m_SentOnClosed;
    }

private:
    static constexpr ULONG kNoHold = ~0u;
    static constexpr ULONG kDeviceHold = 0x100;

    std::atomic<uint32_t> m_Streaming[32] = {};
    std::atomic<uint32_t> m_Device[32] = {};
    std::atomic<uint32_t> m_RefusedDevice{0};
    std::atomic<ULONG> m_HoldId{kNoHold};
    Signal m_Held;
    Signal m_MayGo;
    mutable std::mutex m_CloseLock;
    mutable std::condition_variable m_Closed;
    uint32_t m_Closes = 0;
    std::map<HANDLE, uint32_t> m_UnderWay;
    std::set<HANDLE> m_ClosedHandles;
    uint32_t m_ClosedUnderRequest = 0;
    uint32_t m_SentOnClosed = 0;
    std::vector<ULONG> m_Order;
};

// A host for the tests that act inside the driver's calls to it: once inside
// the first buffer switch, inside a reset request. It notes the rates it is
// told and, taking time information, the flags of each switch. ASIO callbacks
// carry no context: one such host at a time.
class ActingHost {
public:
    explicit ActingHost(bool timeInfo = false) : m_Callbacks() {
        m_Callbacks.bufferSwitch = &ActingHost::OnSwitch;
        m_Callbacks.sampleRateDidChange = &ActingHost::OnRate;
        m_Callbacks.asioMessage = timeInfo ? &ActingHost::OnMessageTakingTimeInfo : &ActingHost::OnMessage;
        m_Callbacks.bufferSwitchTimeInfo = timeInfo ? &ActingHost::OnSwitchTimeInfo : nullptr;
        s_Host = this;
    }
    ~ActingHost() { s_Host = nullptr; }

    // One input and one output.
    ASIOError CreateBuffers(IASIO& driver, long frames) {
        m_Infos[0] = {1, 0, {nullptr, nullptr}};
        m_Infos[1] = {0, 0, {nullptr, nullptr}};
        return driver.createBuffers(m_Infos, 2, frames, &m_Callbacks);
    }
    std::vector<double> Rates() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Rates;
    }
    std::vector<unsigned long> TimeFlags() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_TimeFlags;
    }

    // The first buffer switch stays inside the host until m_MayLeaveSwitch is
    // set; m_InSwitch tells that it is there.
    void HoldFirstSwitch() {
        m_InFirstSwitch = [this] {
            m_InSwitch.Set();
            m_MayLeaveSwitch.Wait(3 * testing::kGenerousMs);
        };
    }

    std::function<void()> m_InFirstSwitch;
    std::function<void()> m_InResetRequest;
    Signal m_InSwitch;
    Signal m_MayLeaveSwitch;
    std::atomic<uint32_t> m_Switches{0};
    Signal m_SecondSwitch;

private:
    static void OnSwitch(long half, ASIOBool) {
        ActingHost* host = s_Host;
        if (host == nullptr) {
            return;
        }
        const uint32_t before = host->m_Switches++;
        if (before == 0 && host->m_InFirstSwitch) {
            host->m_InFirstSwitch();
        } else if (before == 1) {
            host->m_SecondSwitch.Set();
        }
    }
    static ASIOTime* OnSwitchTimeInfo(ASIOTime* time, long half, ASIOBool direct) {
        if (ActingHost* host = s_Host) {
            std::lock_guard<std::mutex> guard(host->m_Lock);
            host->m_TimeFlags.push_back(time->timeInfo.flags);
        }
        OnSwitch(half, direct);
        return nullptr;
    }
    static long OnMessageTakingTimeInfo(long selector, long value, void* message, double* option) {
        return selector == kAsioSupportsTimeInfo ? 1 : OnMessage(selector, value, message, option);
    }
    static void OnRate(ASIOSampleRate rate) {
        if (ActingHost* host = s_Host) {
            std::lock_guard<std::mutex> guard(host->m_Lock);
            host->m_Rates.push_back(rate);
        }
    }
    static long OnMessage(long selector, long, void*, double*) {
        ActingHost* host = s_Host;
        if (host != nullptr && selector == kAsioResetRequest && host->m_InResetRequest) {
            host->m_InResetRequest();
        }
        return selector == kAsioResetRequest ? 1 : 0;
    }

    static ActingHost* s_Host;
    ASIOCallbacks m_Callbacks;
    ASIOBufferInfo m_Infos[2];
    std::mutex m_Lock;
    std::vector<double> m_Rates;
    std::vector<unsigned long> m_TimeFlags;
};

ActingHost* ActingHost::s_Host = nullptr;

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

    // Machine milliseconds that take a stream of `frames` a buffer through a
    // first switch, and a little more.
    static uint32_t PeriodMs(long frames) { return 2 * static_cast<uint32_t>(frames) / 48 + 2; }

    TesselASIO& Create(bool init = true) {
        m_Object = new TesselASIO(nullptr, m_Io, kProcessForm);
        m_Object->NDAddRef();
        if (!init) {
            return *m_Object;
        }
        EXPECT_EQ(m_Object->init(nullptr), 1);
        // Positions from the driver let the test know how many halves it completed.
        EXPECT_EQ(m_Object->future(kSelectorDriverPosition, nullptr), 0x3F4847A0);
        return *m_Object;
    }
    void Destroy() {
        if (TesselASIO* object = m_Object) {
            m_Object = nullptr;
            object->NDRelease();
        }
    }
    // Moves the machine's time on in 1 ms steps.
    void Advance(uint32_t milliseconds) {
        for (uint32_t ms = 0; ms < milliseconds; ++ms) {
            ASSERT_EQ(m_Machine.AdvanceTime(10000), 0);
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
    // One output-ready report a period, from the host's outputReady or after its
    // callback; a stop that comes while the last callback runs leaves out the
    // report that would follow it.
    const uint32_t reports = m_Io.Sent(KSPROPERTY_CTLSTREAMING_OUTPUT_READY);
    EXPECT_LE(reports, switches);
    EXPECT_GE(reports + (GetParam().m_CallOutputReady ? 0 : 1), switches);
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
        {"the same input twice", {{1, 2, {}}, {0, 0, {}}, {1, 2, {}}}, frames},
        {"the same output twice", {{0, 1, {}}, {0, 1, {}}}, frames},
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
    // A refused set leaves the one in place as it was.
    const uint32_t sizesSent = m_Io.SentToDevice(KSPROPERTY_CTLDEVICE_BUFFER_SIZE);
    ASIOBufferInfo twice[] = {{1, 3, {}}, {1, 3, {}}};
    EXPECT_EQ(asio.createBuffers(twice, 2, frames, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ(twice[0].buffers[0], nullptr);
    EXPECT_EQ(m_Io.SentToDevice(KSPROPERTY_CTLDEVICE_BUFFER_SIZE), sizesSent);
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
    // Stopped: no streaming thread is left to call the host, and the driver
    // signals nothing it could wake for.
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 0u);
    const uint32_t before = host.Switches();
    const uint32_t positions = m_Io.Sent(KSPROPERTY_CTLSTREAMING_POSITION);
    ASSERT_EQ(m_Machine.AdvanceTime(50 * 10000), 0);
    EXPECT_EQ(host.Switches(), before);
    EXPECT_EQ(m_Io.Sent(KSPROPERTY_CTLSTREAMING_POSITION), positions);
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
    const uint32_t closes = m_Io.Closes();
    Unplug(m_Device);
    EXPECT_TRUE(host.WaitForMessages(3, testing::kGenerousMs));
    const std::vector<long> messages = host.Messages();
    EXPECT_EQ(messages, (std::vector<long>{kAsioSupportsTimeInfo, kAsioResetRequest, 207}));
    // The notification thread stopped the stream and closed the device.
    EXPECT_TRUE(m_Io.WaitForCloses(closes + 1));
    EXPECT_EQ(asio.Record(0).m_Handle.Current(), INVALID_HANDLE_VALUE);
    long in = 0, out = 0;
    EXPECT_EQ(asio.getLatencies(&in, &out), ASE_HWMalfunction);
    EXPECT_EQ(asio.start(), ASE_HWMalfunction);
    EXPECT_EQ(asio.stop(), ASE_HWMalfunction);
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
    // Nothing to create buffers on any more: no empty success.
    EXPECT_EQ(host.CreateBuffers(2, 2, 512), ASE_HWMalfunction);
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

// ---- a close, a dispose or a second request beside a request under way ------

// A device event closes the devices (CloseDevices, as the notification thread
// calls it) while another thread's request is inside the device I/O: the
// handle is closed only once that request has its answer, and no request
// reaches the handle after.
struct HeldRequestCase {
    const char* m_Name;
    ULONG m_Held;      // the streaming property held
    bool m_Streaming;  // the streaming thread sends it; else a host's thread, by `m_Request`
    ASIOError (*m_Request)(TesselASIO& asio);
};

ASIOError AskLatencies(TesselASIO& asio) {
    long in = 0, out = 0;
    return asio.getLatencies(&in, &out);
}

ASIOError AskPosition(TesselASIO& asio) {
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    return asio.getSamplePosition(&position, &stamp);
}

class HeldRequests : public Streaming, public ::testing::WithParamInterface<HeldRequestCase> {};

INSTANTIATE_TEST_SUITE_P(
    Requests, HeldRequests,
    ::testing::Values(HeldRequestCase{"HostLatencies", KSPROPERTY_CTLSTREAMING_LATENCIES, false, &AskLatencies},
                      HeldRequestCase{"HostPosition", KSPROPERTY_CTLSTREAMING_POSITION, false, &AskPosition},
                      HeldRequestCase{"StreamingThreadPosition", KSPROPERTY_CTLSTREAMING_POSITION, true, nullptr}),
    [](const ::testing::TestParamInfo<HeldRequestCase>& info) { return info.param.m_Name; });

TEST_P(HeldRequests, TheCloseComesAfterTheRequestUnderWay) {
    TesselASIO& asio = Create();
    ActingHost host;
    const long preferred = Preferred();
    const uint32_t period = PeriodMs(preferred);
    Signal firstSwitch;
    if (GetParam().m_Streaming) {
        host.m_InFirstSwitch = [&] { firstSwitch.Set(); };
        ASSERT_EQ(host.CreateBuffers(asio, preferred), ASE_OK);
        ASSERT_EQ(asio.start(), ASE_OK);
        Advance(period);
        ASSERT_TRUE(firstSwitch.Wait());
    }
    m_Io.HoldNext(GetParam().m_Held);
    ASIOError answer = ASE_OK;
    std::unique_ptr<testing::OtherThread> requester;
    if (GetParam().m_Streaming) {
        Advance(period);  // a switch asks the position
    } else {
        requester.reset(new testing::OtherThread([&] { answer = GetParam().m_Request(asio); }));
    }
    ASSERT_TRUE(m_Io.WaitForHeld());
    const uint32_t closes = m_Io.Closes();
    asio.CloseDevices();  // returns at once: the close waits for nothing
    EXPECT_EQ(m_Io.ClosedUnderRequest(), 0u);
    m_Io.LetGo();
    if (requester) {
        EXPECT_TRUE(requester->Join());
        EXPECT_EQ(answer, ASE_OK);  // asked of the device before its close
    }
    EXPECT_TRUE(m_Io.WaitForCloses(closes + 1));
    EXPECT_EQ(m_Io.ClosedUnderRequest(), 0u);
    EXPECT_EQ(m_Io.SentOnClosed(), 0u);
    EXPECT_EQ(AskLatencies(asio), ASE_HWMalfunction);
    if (GetParam().m_Streaming) {
        EXPECT_EQ(asio.stop(), ASE_HWMalfunction);
        EXPECT_EQ(RealtimeScheduling::ThreadCount(), 0u);
        EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
    }
    EXPECT_EQ(m_Io.SentOnClosed(), 0u);
}

// The host is inside the reset request that a device event brought when its
// other thread disposes of the buffers: disposeBuffers returns only once that
// callback has returned.
TEST_F(Streaming, DisposeBuffersWaitsForTheResetRequestUnderWay) {
    TesselASIO& asio = Create();
    ActingHost host;
    ASSERT_EQ(host.CreateBuffers(asio, Preferred()), ASE_OK);
    Signal inReset;
    Signal mayReturn;
    std::atomic<bool> returned{false};
    host.m_InResetRequest = [&] {
        inReset.Set();
        mayReturn.Wait();
        returned = true;
    };
    Unplug(m_Device);
    ASSERT_TRUE(inReset.Wait());
    Signal disposed;
    std::atomic<bool> afterTheCallback{false};
    testing::OtherThread disposer([&] {
        EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
        afterTheCallback = returned.load();
        disposed.Set();
    });
    // A disposeBuffers that does not wait returns long before this.
    const bool early = disposed.Wait(100);
    mayReturn.Set();
    EXPECT_TRUE(disposer.Join());
    EXPECT_FALSE(early) << "disposeBuffers returned while the host's callback ran";
    EXPECT_TRUE(afterTheCallback);
    EXPECT_TRUE(m_Io.WaitForCloses(1));
}

// A host whose reset handler waits on its own UI thread while that thread
// disposes of the buffers: the disposal gives up waiting, and both go on.
TEST_F(Streaming, DisposeBuffersGivesUpOnAResetRequestThatWaitsForIt) {
    TesselASIO& asio = Create();
    ActingHost host;
    ASSERT_EQ(host.CreateBuffers(asio, Preferred()), ASE_OK);
    Signal inReset;
    Signal disposed;
    Signal left;
    std::atomic<bool> sawDisposal{false};
    host.m_InResetRequest = [&] {
        inReset.Set();
        sawDisposal = disposed.Wait();
        left.Set();
    };
    Unplug(m_Device);
    ASSERT_TRUE(inReset.Wait());
    // Waits out the bounded wait for the callback (real seconds).
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
    disposed.Set();
    ASSERT_TRUE(left.Wait());
    EXPECT_TRUE(sawDisposal) << "disposeBuffers waited until the callback gave up";
    EXPECT_TRUE(m_Io.WaitForCloses(1));
}

// On the first period the host calls outputReady from its own thread while the
// streaming thread, not yet told that the host calls it, reports the half
// itself: the device gets one output-ready request for the half.
TEST_F(Streaming, OutputReadyBesideTheStreamingThreadsOwnReportSendsOneForTheHalf) {
    TesselASIO& asio = Create();
    ActingHost host;
    const long preferred = Preferred();
    ASSERT_EQ(host.CreateBuffers(asio, preferred), ASE_OK);
    m_Io.HoldNext(KSPROPERTY_CTLSTREAMING_OUTPUT_READY);  // the first: after the first switch
    ASSERT_EQ(asio.start(), ASE_OK);
    Advance(PeriodMs(preferred));
    ASSERT_TRUE(m_Io.WaitForHeld());  // the streaming thread's own report
    EXPECT_EQ(asio.outputReady(), ASE_OK);
    m_Io.LetGo();
    ASSERT_EQ(asio.stop(), ASE_OK);  // the streaming thread has ended
    EXPECT_EQ(m_Io.Sent(KSPROPERTY_CTLSTREAMING_OUTPUT_READY), 1u);
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
}

// The host sets the rate on one thread while another stops the stream: the
// rate change restarts the device only if the stream still runs, so the stop
// is not undone.
TEST_F(Streaming, ARateChangeBesideAStopLeavesTheDeviceStopped) {
    TesselASIO& asio = Create();
    ActingHost host;
    ASSERT_EQ(host.CreateBuffers(asio, Preferred()), ASE_OK);
    ASSERT_EQ(asio.start(), ASE_OK);
    m_Io.HoldNext(KSPROPERTY_CTLSTREAMING_START);
    ASIOError changed = ASE_NotPresent;
    testing::OtherThread changer([&] { changed = asio.setSampleRate(48000.0); });
    ASSERT_TRUE(m_Io.WaitForHeld());  // the change restarts the stream it found running
    Signal stopped;
    testing::OtherThread stopper([&] {
        EXPECT_EQ(asio.stop(), ASE_OK);
        stopped.Set();
    });
    // A stop that does not wait for the change has returned long before this.
    const bool early = stopped.Wait(100);
    m_Io.LetGo();
    EXPECT_TRUE(changer.Join());
    EXPECT_TRUE(stopper.Join());
    EXPECT_FALSE(early) << "the stop ran inside the rate change";
    EXPECT_EQ(changed, ASE_OK);
    std::vector<ULONG> order;
    for (ULONG id : m_Io.StreamingOrder()) {
        if (id == KSPROPERTY_CTLSTREAMING_START || id == KSPROPERTY_CTLSTREAMING_STOP) {
            order.push_back(id);
        }
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), static_cast<ULONG>(KSPROPERTY_CTLSTREAMING_STOP));
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 0u);
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
}

// A host stays in its buffer switch past the stop's wait: createBuffers, like
// start, is refused while that thread runs, and changes nothing under it;
// once the callback has returned, buffers are made again.
TEST_F(Streaming, CreateBuffersIsRefusedWhileAStreamingThreadItCouldNotEndRuns) {
    TesselASIO& asio = Create();
    ActingHost host;
    const long preferred = Preferred();
    ASSERT_EQ(host.CreateBuffers(asio, preferred), ASE_OK);
    host.HoldFirstSwitch();
    ASSERT_EQ(asio.start(), ASE_OK);
    Advance(PeriodMs(preferred));
    ASSERT_TRUE(host.m_InSwitch.Wait());
    const uint32_t sizes = m_Io.SentToDevice(KSPROPERTY_CTLDEVICE_BUFFER_SIZE);
    // Waits out the bounded wait for the streaming thread (a real second).
    EXPECT_EQ(host.CreateBuffers(asio, preferred / 2), ASE_HWMalfunction);
    EXPECT_EQ(m_Io.SentToDevice(KSPROPERTY_CTLDEVICE_BUFFER_SIZE), sizes);
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 1u);
    host.m_MayLeaveSwitch.Set();
    EXPECT_EQ(host.CreateBuffers(asio, preferred), ASE_OK);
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
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 0u);
    const uint32_t before = host.Switches();
    ASSERT_EQ(m_Machine.AdvanceTime(50 * 10000), 0);
    EXPECT_EQ(host.Switches(), before);
}

// ---- a careless host --------------------------------------------------------

TEST_F(Streaming, StartWhileRunningChangesNothing) {
    TesselASIO& asio = Create();
    AsioHost& host = Host();
    ASSERT_EQ(host.CreateBuffers(2, 2, Preferred()), ASE_OK);
    ASSERT_EQ(asio.start(), ASE_OK);
    ASSERT_TRUE(Run(40));
    const uint32_t switches = host.Switches();
    EXPECT_EQ(asio.start(), ASE_OK);
    EXPECT_EQ(m_Io.Sent(KSPROPERTY_CTLSTREAMING_EVENTS), 1u);
    EXPECT_EQ(m_Io.Sent(KSPROPERTY_CTLSTREAMING_START), 1u);
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 1u);
    // The stream goes on as before.
    ASSERT_TRUE(Run(100));
    EXPECT_GE(host.Switches(), switches + 100 * 48 / static_cast<uint32_t>(Preferred()));
    EXPECT_EQ(asio.stop(), ASE_OK);
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
}

// The host changes the rate from another thread while the streaming thread is
// inside a switch: the change is told in the next switch, not cleared with the
// flags of the one that was already running.
TEST_F(Streaming, ARateChangeDuringATimeInfoSwitchIsToldInTheNextSwitch) {
    TesselASIO& asio = Create();
    ActingHost host(true);
    const long preferred = Preferred();
    ASSERT_EQ(host.CreateBuffers(asio, preferred), ASE_OK);
    host.HoldFirstSwitch();
    ASSERT_EQ(asio.start(), ASE_OK);
    const uint32_t period = PeriodMs(preferred);
    Advance(period);
    ASSERT_TRUE(host.m_InSwitch.Wait());
    EXPECT_EQ(asio.setSampleRate(48000.0), ASE_OK);
    host.m_MayLeaveSwitch.Set();
    Advance(period);
    ASSERT_TRUE(host.m_SecondSwitch.Wait());
    ASSERT_EQ(asio.stop(), ASE_OK);
    const std::vector<unsigned long> flags = host.TimeFlags();
    ASSERT_GE(flags.size(), 2u);
    EXPECT_EQ(flags[0] & kSampleRateChanged, 0u);
    EXPECT_EQ(flags[1] & kSampleRateChanged, static_cast<unsigned long>(kSampleRateChanged));
    for (size_t i = 2; i < flags.size(); ++i) {
        EXPECT_EQ(flags[i] & kSampleRateChanged, 0u) << "switch " << i;  // told once
    }
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
}

TEST_F(Streaming, InitWhileRunningEndsTheStreamAndAStartStreamsAgain) {
    TesselASIO& asio = Create();
    AsioHost& host = Host();
    ASSERT_EQ(host.CreateBuffers(2, 2, Preferred()), ASE_OK);
    ASSERT_EQ(asio.start(), ASE_OK);
    ASSERT_TRUE(Run(40));
    EXPECT_EQ(asio.init(nullptr), 1);
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 0u);
    EXPECT_EQ(m_Io.Sent(KSPROPERTY_CTLSTREAMING_STOP), 1u);
    const uint32_t before = host.Switches();
    ASSERT_EQ(m_Machine.AdvanceTime(50 * 10000), 0);
    EXPECT_EQ(host.Switches(), before);
    // The next start hands the driver one new pair of events and streams.
    ASSERT_EQ(asio.start(), ASE_OK);
    EXPECT_EQ(m_Io.Sent(KSPROPERTY_CTLSTREAMING_EVENTS), 2u);
    ASSERT_TRUE(Run(40));
    EXPECT_GT(host.Switches(), before);
    EXPECT_EQ(asio.stop(), ASE_OK);
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
}

TEST_F(Streaming, BuffersAndStartBeforeInitAreRefused) {
    TesselASIO& asio = Create(false);
    AsioHost& host = Host();
    EXPECT_EQ(host.CreateBuffers(2, 2, 512), ASE_NotPresent);
    EXPECT_EQ(host.Buffers()[0].buffers[0], nullptr);
    EXPECT_EQ(asio.start(), ASE_NotPresent);
    EXPECT_EQ(m_Io.SentToDevice(KSPROPERTY_CTLDEVICE_BUFFER_SIZE), 1u);  // only the read at opening
    EXPECT_EQ(m_Io.Sent(KSPROPERTY_CTLSTREAMING_EVENTS), 0u);
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 0u);
}

TEST_F(Streaming, RatesWithoutAWholeHertzIn32BitsAreRefusedAndNothingIsSentOrTold) {
    TesselASIO& asio = Create();
    ActingHost host;
    ASSERT_EQ(host.CreateBuffers(asio, Preferred()), ASE_OK);
    ASSERT_EQ(asio.start(), ASE_OK);
    const uint32_t asked = m_Io.Sent(KSPROPERTY_CTLSTREAMING_RATE_SUPPORTED);
    const uint32_t stops = m_Io.Sent(KSPROPERTY_CTLSTREAMING_STOP);
    const uint32_t sets = m_Io.SentToDevice(KSPROPERTY_CTLDEVICE_SAMPLE_RATE);
    // 2^32 + 48000 would wrap to a rate the device has.
    for (double rate : {4295015296.0, 4294967296.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(asio.canSampleRate(rate), ASE_NoClock) << rate;
        EXPECT_EQ(asio.setSampleRate(rate), ASE_NoClock) << rate;
    }
    EXPECT_EQ(m_Io.Sent(KSPROPERTY_CTLSTREAMING_RATE_SUPPORTED), asked);
    EXPECT_EQ(m_Io.Sent(KSPROPERTY_CTLSTREAMING_STOP), stops);
    EXPECT_EQ(m_Io.SentToDevice(KSPROPERTY_CTLDEVICE_SAMPLE_RATE), sets);
    EXPECT_TRUE(host.Rates().empty());
    ASIOSampleRate rate = 0;
    EXPECT_EQ(asio.getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);

    // A rate the device refuses while running: the stream goes on, the host
    // hears of no new rate.
    m_Io.RefuseDevice(KSPROPERTY_CTLDEVICE_SAMPLE_RATE, true);
    EXPECT_EQ(asio.setSampleRate(48000.0), ASE_NoClock);
    EXPECT_TRUE(host.Rates().empty());
    m_Io.RefuseDevice(KSPROPERTY_CTLDEVICE_SAMPLE_RATE, false);
    EXPECT_EQ(asio.setSampleRate(48000.0), ASE_OK);
    EXPECT_EQ(host.Rates(), std::vector<double>{48000.0});
    EXPECT_EQ(asio.disposeBuffers(), ASE_OK);
}

// ---- a host that lets the driver go from the driver's own threads ----------

// The driver object's release, on whatever thread it happens, is noted.
class Releasing : public Streaming {
public:
    void LetGo() {
        Destroy();
        m_Released.Set();
    }
    // The object of Create counts among the live ones until its last thread
    // has ended.
    bool FreedAtLast() {
        return WaitForLiveObjects(m_LiveBefore, testing::kGenerousMs);
    }

    LONG m_LiveBefore = LiveObjectCount();
    Signal m_Released;
};

TEST_F(Releasing, InsideTheResetRequestTheReleaseReturns) {
    TesselASIO& asio = Create();
    ActingHost host;
    ASSERT_EQ(host.CreateBuffers(asio, Preferred()), ASE_OK);
    ASSERT_EQ(asio.start(), ASE_OK);
    host.m_InResetRequest = [this] { LetGo(); };
    Unplug(m_Device);  // the notification thread asks the host to reset
    ASSERT_TRUE(m_Released.Wait());
    EXPECT_TRUE(FreedAtLast());
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 0u);
}

TEST_F(Releasing, InsideABufferSwitchTheReleaseReturns) {
    TesselASIO& asio = Create();
    ActingHost host;
    const long preferred = Preferred();
    ASSERT_EQ(host.CreateBuffers(asio, preferred), ASE_OK);
    host.m_InFirstSwitch = [this] { LetGo(); };
    ASSERT_EQ(asio.start(), ASE_OK);
    // The first switch may come at once and free the object: nothing here may
    // ask it anything after the start.
    Advance(PeriodMs(preferred));  // a period and more
    ASSERT_TRUE(m_Released.Wait());
    EXPECT_TRUE(FreedAtLast());
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 0u);
    EXPECT_EQ(host.m_Switches, 1u);
}

TEST_F(Releasing, FromAnotherThreadWhileACallbackRunsNothingIsFreedUnderIt) {
    TesselASIO& asio = Create();
    ActingHost host;
    ASSERT_EQ(host.CreateBuffers(asio, Preferred()), ASE_OK);
    host.HoldFirstSwitch();
    ASSERT_EQ(asio.start(), ASE_OK);
    Advance(PeriodMs(Preferred()));
    ASSERT_TRUE(host.m_InSwitch.Wait());

    // The host's other thread lets go while its callback still runs.
    struct Releaser {
        static DWORD WINAPI Main(void* self) {
            static_cast<Releasing*>(self)->LetGo();
            return 0;
        }
    };
    HANDLE releaser = CreateThread(nullptr, 0, &Releaser::Main, static_cast<Releasing*>(this), 0, nullptr);
    ASSERT_NE(releaser, nullptr);
    const bool released = m_Released.Wait();
    // The callback still runs on the object's thread: the object is not freed.
    EXPECT_EQ(LiveObjectCount(), m_LiveBefore + 1);
    host.m_MayLeaveSwitch.Set();
    EXPECT_TRUE(released);
    EXPECT_EQ(WaitForSingleObject(releaser, testing::kGenerousMs), WAIT_OBJECT_0);
    CloseHandle(releaser);
    EXPECT_TRUE(FreedAtLast());
    EXPECT_EQ(RealtimeScheduling::ThreadCount(), 0u);
    EXPECT_EQ(host.m_Switches, 1u);  // no host call after the release
}

}  // namespace
}  // namespace sorrel
