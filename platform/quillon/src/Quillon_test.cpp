// The stand-in Quillon.dll through the binding, called the way the control panel
// (wide paths, a callback under its own critical section) and the ASIO driver
// (narrow paths, an empty callback, the monitor parameters) call it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "Binding/CriticalSectionLock.h"
#include "Binding/DeviceParams.h"
#include "Binding/QLN_DeviceInterface.h"
#include "ReportReceiver.h"
#include "TestValues.h"

namespace {

using PanelBinding = QLN_DeviceInterface<wchar_t>;
using AsioBinding = QLN_DeviceInterface<char>;

// Expects the list to be a kBytes value holding exactly one DeviceId's worth of bytes. If the data
// is missing or too short, the id stays zeroed and the caller's connect fails instead of reading
// past the list.
DeviceId FirstDevice(PanelBinding& binding) {
    Variant list;
    EXPECT_GE(binding.FindDevices(list), 1);
    DeviceId id = {};
    size_t size = 0;
    const void* data = list.GetData(&size);
    EXPECT_EQ(Variant::kBytes, list.GetType());
    EXPECT_EQ(sizeof id, size);
    if (data && size >= sizeof id)
        std::memcpy(&id, data, sizeof id);
    return id;
}

// GetModuleHandleW takes no reference on Quillon.dll and finds it only while a binding in the
// process has it loaded; otherwise the lookup gives null.
template <class Fn>
Fn Export(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"Quillon.dll"), name)));
}

// Every test starts connected to the first device, with reports going to m_Receiver. m_Second
// takes the reports of a later connection, so a new connection's reports are never mixed with
// those still counted on m_Receiver.
class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Binding.IsLoaded());
        m_Device = FirstDevice(m_Binding);
        ASSERT_EQ(0, m_Binding.ConnectDevice(m_Device, Receiver::Callback, &m_Receiver));
    }

    // The receivers outlive the binding, whose destruction ends every report.
    Receiver m_Receiver;
    Receiver m_Second;
    PanelBinding m_Binding{nullptr};
    DeviceId m_Device;
};

// The attached report comes as a kBool value on a thread other than the test's, which is the
// library's reporting thread.
TEST_F(Panel, ConnectsAndHearsTheHardwareAttachedOnTheLibrarysThread) {
    EXPECT_TRUE(m_Binding.IsDeviceConnected());
    DeviceId connected;
    EXPECT_EQ(0, m_Binding.GetConnectedDevice(connected));
    EXPECT_EQ(0, std::memcmp(&m_Device, &connected, sizeof connected));
    Variant attached;
    DWORD thread = 0;
    ASSERT_TRUE(m_Receiver.WaitFor(kParamAttached, &attached, &thread));
    EXPECT_EQ(Variant::kBool, attached.GetType());
    EXPECT_TRUE(attached.ToBool());
    EXPECT_NE(GetCurrentThreadId(), thread);
}

// These are the machine's defaults: sizes from 64 to 2048 in steps of 32, and a current size of
// 512. The latencies are 741 = 512 + 229 and 642 = 512 + 130, so each one follows the buffer size
// with a fixed offset.
TEST_F(Panel, ReadsEveryParameterOfTheTable) {
    ExpectReads(m_Binding, {
                               {kParamBufferSizeRange, {64, 2048, 32}},
                               {kParamBufferSize, {512}},
                               {kParamSampleRates, {0, 0, 48000}},
                               {kParamSampleRate, {48000}},
                               {kParamClockSource, {0}},
                               {kParamClockState, {1}},
                               {kParamStreaming, {0}},
                               {kParamAudioStatus, {0}},
                               {kParamAttached, {1}},
                               {kParamLatencies, {741 / 48.0, 642 / 48.0}},
                           });
    Variant version;
    EXPECT_EQ(0, m_Binding.GetParamValue(kParamVersion, version));
    EXPECT_EQ(Variant::kString, version.GetType());
    Variant sources;
    EXPECT_EQ(0, m_Binding.GetParamValue(kParamClockSources, sources));
    EXPECT_EQ(1u, sources.GetListCount());
    EXPECT_GT(0, m_Binding.GetParamValue(11, version));
}

// Only the last set, 256 (64 + 6 × 32), is expected to succeed. With it the latencies become (256
// + 229) / 48 and (256 + 130) / 48, the same offsets as at 512.
TEST_F(Panel, SetsAreAnsweredAndChangesReported) {
    ExpectSets(m_Binding, {
                              {kParamBufferSize, Int32(100), false},
                              {kParamBufferSize, Variant(), false},
                              {kParamSampleRate, Double(44100), false},
                              {kParamSampleRate, Double(48000), true},
                              {kParamClockSource, Int32(1), false},
                              {kParamClockSource, Int32(0), true},
                              {kParamStreaming, Bool(true), false},
                              {kParamVersion, Int32(1), false},
                              {-3, Int32(1), false},
                              {kParamBufferSize, Int32(256), true},
                          });
    Variant reported;
    ASSERT_TRUE(m_Receiver.WaitFor(kParamBufferSize, &reported));
    EXPECT_EQ(256, reported.ToInt32());
    Variant read;
    EXPECT_EQ(0, m_Binding.GetParamValue(kParamBufferSize, read));
    EXPECT_EQ(256, read.ToInt32());
    EXPECT_EQ(0, m_Binding.GetParamValue(kParamLatencies, read));
    EXPECT_EQ((std::vector<double>{(256 + 229) / 48.0, (256 + 130) / 48.0}), Items(read));
}

TEST_F(Panel, RequestedValuesArriveInOrder) {
    ASSERT_TRUE(m_Receiver.WaitFor(kParamAttached));
    // After the attached report has been waited for and forgotten, only the requested reports are
    // left to count.
    m_Receiver.Forget();
    EXPECT_EQ(0, m_Binding.RequestParamValues(0, kParamCount));
    // Asking for ids 0 to kParamCount - 1 gives one report for each id in ascending order. Waiting
    // for the last one is enough, because they arrive in order.
    ASSERT_TRUE(m_Receiver.WaitFor(kParamCount - 1));
    std::vector<int32_t> expected;
    for (int32_t id = 0; id < kParamCount; ++id)
        expected.push_back(id);
    EXPECT_EQ(expected, m_Receiver.Ids());
    // No range is too wide to ask for.
    EXPECT_EQ(0, m_Binding.RequestParamValues(INT32_MIN, INT32_MAX));
    // A start above the end is also answered with 0.
    EXPECT_EQ(0, m_Binding.RequestParamValues(5, 0));
}

// Adapts the std::function that FinishesInTime passes by address to the thread entry signature
// CreateThread expects.
DWORD WINAPI RunFunction(void* f) {
    (*static_cast<std::function<void()>*>(f))();
    return 0;
}

// Runs `body` on a thread and tells whether it finished in time.
bool FinishesInTime(std::function<void()> body) {
    HANDLE thread = CreateThread(nullptr, 0, RunFunction, &body, 0, nullptr);
    // The wait is bounded by kPatience, so a deadlock shows up as a false result rather than a
    // hung test run.
    const bool finished = WaitForSingleObject(thread, kPatience) == WAIT_OBJECT_0;
    if (finished)
        CloseHandle(thread);
    return finished;  // a thread that hangs is left behind: the test has failed
}

// The hook signals each report as it reaches the receiver, before the receiver takes its section.
TEST_F(Panel, ReportsNeverHoldALockThatGetAndSetTake) {
    ASSERT_TRUE(m_Receiver.WaitFor(kParamAttached));
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_Receiver.SetBefore([&](int32_t) { SetEvent(entered); });
    // As the panel fills its cache: the engine's section held around the library's
    // calls while a report waits for that section on the library's thread.
    const bool finished = FinishesInTime([&] {
        // Once the event fires, the library's thread is stuck on a report that waits for this
        // section. If the library held one of its own locks across that callback, the gets and
        // sets below would wait on it and the thread would never finish.
        CriticalSectionLock lock(m_Receiver.m_Section);
        EXPECT_EQ(0, m_Binding.SetParamValue(kParamBufferSize, Int32(128)));
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, kPatience));
        Variant value;
        for (int32_t id = 0; id < kParamCount; ++id)
            EXPECT_EQ(0, m_Binding.GetParamValue(id, value));
        EXPECT_EQ(0, m_Binding.SetParamValue(kParamBufferSize, Int32(1024)));
        EXPECT_TRUE(m_Binding.IsDeviceConnected());
    });
    ASSERT_TRUE(finished);
    Variant reported;
    // After the lock is released, the held-up reporting continues and buffer-size reports get
    // through.
    EXPECT_TRUE(m_Receiver.WaitFor(kParamBufferSize, &reported));
    CloseHandle(entered);
}

TEST_F(Panel, NoReportAfterDisconnectReturns) {
    ASSERT_TRUE(m_Receiver.WaitFor(kParamAttached));
    LONG inside = 0;
    LONG startedAfterDisconnect = 0;
    LONG disconnected = 0;
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The hook counts reports in progress and notes any that start after DisconnectDevice has
    // returned. Its 20 ms sleep keeps a report running while the disconnect is made.
    m_Receiver.SetBefore([&](int32_t) {
        InterlockedIncrement(&inside);
        if (InterlockedCompareExchange(&disconnected, 0, 0))
            InterlockedIncrement(&startedAfterDisconnect);
        SetEvent(entered);
        Sleep(20);  // still reporting when the disconnect comes
        InterlockedDecrement(&inside);
    });
    // Queues a run of reports, so that more are still pending when the disconnect comes.
    EXPECT_EQ(0, m_Binding.RequestParamValues(PARAM_ID_MONITOR_CONTROL, 262));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, kPatience));
    EXPECT_EQ(0, m_Binding.DisconnectDevice());
    InterlockedExchange(&disconnected, 1);
    // A count of zero means DisconnectDevice waited for the running report to end before
    // returning.
    EXPECT_EQ(0, InterlockedCompareExchange(&inside, 0, 0));  // the report in progress had ended
    EXPECT_FALSE(m_Binding.IsDeviceConnected());
    // A second disconnect is refused.
    EXPECT_GT(0, m_Binding.DisconnectDevice());

    // Whatever was still queued for the old connection would come before the
    // reports of a new one.
    ASSERT_EQ(0, m_Binding.ConnectDevice(m_Device, Receiver::Callback, &m_Second));
    // Any report still queued for the old connection would come before this one, so once it is
    // seen, the old connection's reports have all either run or been dropped.
    EXPECT_TRUE(m_Second.WaitFor(kParamAttached));
    EXPECT_EQ(0, startedAfterDisconnect);
    CloseHandle(entered);
}

TEST_F(Panel, NoReportAfterReleaseAllReturns) {
    ASSERT_TRUE(m_Receiver.WaitFor(kParamAttached));
    LONG finishedReports = 0;
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Counts only the reports that have finished their 20 ms hook.
    m_Receiver.SetBefore([&](int32_t) {
        SetEvent(entered);
        Sleep(20);
        InterlockedIncrement(&finishedReports);
    });
    EXPECT_EQ(0, m_Binding.RequestParamValues(0, kParamCount));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, kPatience));
    // Called while a report is inside the hook; it must wait for that report to end.
    Export<QLN_ReleaseAllFn>("QLN_ReleaseAll")();
    const LONG atReturn = InterlockedCompareExchange(&finishedReports, 0, 0);
    EXPECT_GE(atReturn, 1);  // the report in progress had ended
    // Reports still queued get 100 ms to show up; the count must not move, so none ran after
    // ReleaseAll returned.
    Sleep(100);
    EXPECT_EQ(atReturn, InterlockedCompareExchange(&finishedReports, 0, 0));
    EXPECT_FALSE(m_Binding.IsDeviceConnected());
    CloseHandle(entered);
}

TEST_F(Panel, ReleaseTwiceThenConnectAgain) {
    auto releaseAll = Export<QLN_ReleaseAllFn>("QLN_ReleaseAll");
    ASSERT_NE(nullptr, releaseAll);
    // A second ReleaseAll with nothing left to release is harmless. After it the connection is
    // gone and gets are refused, yet the same binding can connect again.
    releaseAll();
    releaseAll();
    EXPECT_FALSE(m_Binding.IsDeviceConnected());
    Variant value;
    EXPECT_GT(0, m_Binding.GetParamValue(kParamBufferSize, value));

    ASSERT_EQ(0, m_Binding.ConnectDevice(m_Device, Receiver::Callback, &m_Second));
    EXPECT_TRUE(m_Second.WaitFor(kParamAttached));
    EXPECT_TRUE(m_Binding.IsDeviceConnected());
}

TEST_F(Panel, CallbackMayDisconnectOrReleaseFromInside) {
    ASSERT_TRUE(m_Receiver.WaitFor(kParamAttached));
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // DisconnectDevice is called from inside a report, on the library's thread. Waiting for the
    // event below shows that it returns there instead of waiting on the report it is running in.
    m_Receiver.SetBefore([&](int32_t id) {
        if (id == kParamBufferSize) {
            m_Binding.DisconnectDevice();
            SetEvent(done);
        }
    });
    EXPECT_EQ(0, m_Binding.SetParamValue(kParamBufferSize, Int32(2048)));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, kPatience));
    EXPECT_FALSE(m_Binding.IsDeviceConnected());

    ResetEvent(done);
    auto releaseAll = Export<QLN_ReleaseAllFn>("QLN_ReleaseAll");
    // ReleaseAll is likewise called from inside the new connection's attached report.
    m_Receiver.SetBefore([&](int32_t id) {
        if (id == kParamAttached) {
            releaseAll();
            SetEvent(done);
        }
    });
    ASSERT_EQ(0, m_Binding.ConnectDevice(m_Device, Receiver::Callback, &m_Receiver));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, kPatience));
    EXPECT_FALSE(m_Binding.IsDeviceConnected());
    // Clearing the hook stops the next connection's attached report from releasing everything
    // again.
    m_Receiver.SetBefore(nullptr);

    ASSERT_EQ(0, m_Binding.ConnectDevice(m_Device, Receiver::Callback, &m_Second));
    EXPECT_TRUE(m_Second.WaitFor(kParamAttached));
    CloseHandle(done);
}

TEST(Quillon, TwoBindingsUseTheirOwnIdentifiers) {
    PanelBinding known(nullptr);
    PanelBinding unknown(nullptr);
    const DeviceId device = FirstDevice(known);
    DeviceId other = device;
    // Flipping every bit of the first byte guarantees an id that differs from the listed device.
    other.m_Bytes[0] ^= 0xFF;
    EXPECT_EQ(0, known.ConnectDevice(device, nullptr, nullptr));
    // Each binding keeps its own identifier and state: the refused connect of unknown leaves known
    // connected.
    EXPECT_GT(0, unknown.ConnectDevice(other, nullptr, nullptr));
    Variant value;
    EXPECT_EQ(0, known.GetParamValue(kParamSampleRate, value));
    EXPECT_GT(0, unknown.GetParamValue(kParamSampleRate, value));
    EXPECT_TRUE(known.IsDeviceConnected());
    EXPECT_FALSE(unknown.IsDeviceConnected());
}

TEST(Quillon, ExportsRefuseMissingArgumentsAndUnconnectedDevices) {
    PanelBinding binding(nullptr);
    const DeviceId device = FirstDevice(binding);
    Variant value;
    // Every call must give a negative result. The first group passes null pointers; the second
    // uses the listed device, which this binding has found but never connected.
    const std::vector<std::function<int32_t()>> calls = {
        [] { return Export<QLN_FindDevicesFn>("QLN_FindDevices")(nullptr); },
        [] { return Export<QLN_ConnectDeviceFn>("QLN_ConnectDevice")(nullptr, nullptr, nullptr); },
        [] { return Export<QLN_RequestParamValuesFn>("QLN_RequestParamValues")(nullptr, 0, 1); },
        [] { return Export<QLN_GetParamValueFn>("QLN_GetParamValue")(nullptr, 3, nullptr); },
        [&] { return Export<QLN_GetParamValueFn>("QLN_GetParamValue")(&device, 3, nullptr); },
        [&] { return Export<QLN_SetParamValueFn>("QLN_SetParamValue")(&device, 3, nullptr); },
        [] { return Export<QLN_DisconnectDeviceFn>("QLN_DisconnectDevice")(nullptr); },
        [] { return Export<QLN_IsDeviceConnectedFn>("QLN_IsDeviceConnected")(nullptr); },
        // Known device, not connected yet.
        [&] { return Export<QLN_GetParamValueFn>("QLN_GetParamValue")(&device, 3, &value); },
        [&] { return Export<QLN_RequestParamValuesFn>("QLN_RequestParamValues")(&device, 0, 1); },
        [&] { return Export<QLN_DisconnectDeviceFn>("QLN_DisconnectDevice")(&device); },
        [&] { return Export<QLN_IsDeviceConnectedFn>("QLN_IsDeviceConnected")(&device); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        // Tags any failure with the index of the call that made it.
        SCOPED_TRACE(i);
        EXPECT_GT(0, calls[i]());
    }
}

// Does nothing, matching the callback the ASIO driver passes.
void __cdecl EmptyCallback(void*, int32_t, int32_t, Variant*) {}

// The ASIO driver: one binding per device record and a probe, narrow paths, an
// empty callback, and the monitor parameters sent off at opening.
TEST(Quillon, AsioDriverSendsMonitorParameters) {
    // All four records exist before the probe finds the device; only the first connects.
    std::unique_ptr<AsioBinding> records[4];
    for (auto& record : records)
        record.reset(new AsioBinding(nullptr));
    Variant list;
    {
        // The probe is destroyed at the end of this scope, while the list it filled stays with the
        // test.
        AsioBinding probe(nullptr);
        ASSERT_GE(probe.FindDevices(list), 1);
    }
    DeviceId device;
    std::memcpy(&device, list.GetData(nullptr), sizeof device);
    ASSERT_EQ(0, records[0]->ConnectDevice(device, EmptyCallback, nullptr));

    // The monitor parameters are sent in the same order as at opening, and the enable value reads
    // back as true.
    EXPECT_EQ(0, records[0]->SetParamValue(PARAM_ID_MONITOR_ENABLE, Bool(false)));
    EXPECT_EQ(0, records[0]->SetParamValue(PARAM_ID_MONITOR_CONTROL, Bool(false)));
    EXPECT_EQ(0, records[0]->SetParamValue(PARAM_ID_MONITOR_CONTROL, Bool(true)));
    EXPECT_EQ(0, records[0]->SetParamValue(PARAM_ID_MONITOR_ENABLE, Bool(true)));
    Variant value;
    EXPECT_EQ(0, records[0]->GetParamValue(PARAM_ID_MONITOR_ENABLE, value));
    EXPECT_TRUE(value.ToBool());

    // The gain record travels as external data of 24 bytes; pan 0 at unity gain
    // gives 0 dB left and minus infinity right.
    MonitorGain gain = {0.0, -std::numeric_limits<double>::infinity(), 2};
    // SetExternal makes a kExternal value around the gain record.
    Variant wrapped;
    wrapped.SetExternal(&gain, sizeof gain);
    EXPECT_EQ(Variant::kExternal, wrapped.GetType());
    EXPECT_EQ(0, records[0]->SetParamValue(PARAM_ID_MONITOR_GAIN, wrapped));
    // The second set, made after the channel is changed to 20, is refused.
    gain.m_Channel = 20;
    EXPECT_GT(0, records[0]->SetParamValue(PARAM_ID_MONITOR_GAIN, wrapped));

    // Records that found no device send too; the library refuses them.
    EXPECT_GT(0, records[1]->SetParamValue(PARAM_ID_MONITOR_ENABLE, Bool(false)));
    // The records are released from the last to the first.
    for (int slot = 3; slot >= 0; --slot)
        records[slot].reset();
}

}  // namespace
