// The stand-in Quillon.dll with the simulated machine loaded in the process: the
// library finds the plugged Selkie from what the machine recorded, and reads and
// sets its parameters through the driver's control filter, follows the filter's
// change events and the device's removal. The test checks the library's answers
// against the filter's own, read through a handle of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <machine/SelkieMachine.h>

#include "Binding/DeviceParams.h"
#include "Binding/QLN_DeviceInterface.h"
#include "ControlRequests.h"
#include "ReportReceiver.h"
#include "TestValues.h"

namespace {

using namespace quillon;
using PanelBinding = QLN_DeviceInterface<wchar_t>;

// The machine, loaded and started once for the program, as a host would.
class MachineLibrary {
public:
    // Looks the export up by name on every call; the double cast goes through void* so that
    // GetProcAddress's result becomes whatever function-pointer type the caller names, written in
    // this file as decltype of the machine header's own declaration so each call's signature
    // follows that header.
    template <class Fn>
    Fn Export(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_Module, name)));
    }

    // The function-local static is built on the first call, and C++ makes that construction
    // thread-safe. It then lives until the program exits, so every test, the fixture and the
    // global environment's teardown share one loaded and started machine.
    static MachineLibrary& Instance() {
        static MachineLibrary machine;
        return machine;
    }

    // False when the module did not load or when Start returned anything but 0; DriverPath::SetUp
    // asserts on it, so no test body runs against a machine that is not running.
    bool IsStarted() const { return m_Started; }

    // Uses two calls: the first, with no buffer, gives the size the text needs, and the second
    // fills it. The code counts a terminating null in that size and trims it off. For example, a
    // 5-character text is reported as 6, written into 6 bytes and cut back to 5, so an empty
    // report compares equal to "".
    std::string Problems() const {
        auto problems = Export<decltype(&SelkieMachine_Problems)>("SelkieMachine_Problems");
        std::string text(problems(nullptr, 0), '\0');
        problems(&text[0], static_cast<uint32_t>(text.size()));
        text.resize(text.size() - 1);
        return text;
    }

private:
    // Loads the module named by the build's SELKIE_MACHINE_DLL and starts it with
    // SELKIE_MACHINE_REAL_TIME. m_Started becomes true only when the module loaded and Start
    // answered 0.
    MachineLibrary() : m_Module(LoadLibraryA(SELKIE_MACHINE_DLL)), m_Started(false) {
        if (m_Module)
            m_Started = Export<decltype(&SelkieMachine_Start)>("SelkieMachine_Start")(SELKIE_MACHINE_REAL_TIME) == 0;
    }

    HMODULE m_Module;
    bool m_Started;
};

// The filter as another client of the driver sees it.
class FilterClient {
public:
    // OpenDevice's status is not checked: m_Handle starts null and stays null unless the machine
    // writes a handle into it, which is what IsOpen reports.
    explicit FilterClient(const char* path) {
        MachineLibrary::Instance().Export<decltype(&SelkieMachine_OpenDevice)>("SelkieMachine_OpenDevice")(path,
                                                                                                           &m_Handle);
    }
    // Only a handle that was actually opened is closed. This matters because the global
    // environment's teardown expects nothing left open in the driver once every test is done.
    ~FilterClient() {
        if (m_Handle)
            MachineLibrary::Instance().Export<decltype(&SelkieMachine_CloseHandle)>("SelkieMachine_CloseHandle")(
                m_Handle);
    }
    bool IsOpen() const { return m_Handle != nullptr; }

    // Wraps the (set, id, flags) triple as a KS property and sends it with IOCTL_KS_PROPERTY; data
    // serves as the buffer of size bytes, for both get and set. The byte count written to returned
    // is ignored, and the machine's status (0 on success) is passed back to the caller.
    int32_t Request(const CTL_SET_ID& set, uint32_t id, uint32_t flags, void* data, uint32_t size) {
        control::Property property = {set, id, flags};
        uint32_t returned = 0;
        return MachineLibrary::Instance().Export<decltype(&SelkieMachine_DeviceIoControl)>(
            "SelkieMachine_DeviceIoControl")(m_Handle, IOCTL_KS_PROPERTY, &property, sizeof property, data, size,
                                             &returned, 64);
    }
    // A failed request is recorded as a non-fatal test failure and the test goes on; in that case
    // the caller receives the starting word rather than a value from the filter.
    uint32_t Get(const CTL_SET_ID& set, uint32_t id) {
        uint32_t word = 0xDEADBEEF;
        EXPECT_EQ(0, Request(set, id, control::kGet, &word, sizeof word));
        return word;
    }

private:
    SelkieMachineHandle m_Handle = nullptr;
};

// Each test gets a freshly plugged Selkie. SetUp's order matters: the machine's number leads to
// the device id and path, the id is needed to connect the binding, and the path is needed for
// FilterClient.
class DriverPath : public ::testing::Test {
protected:
    void SetUp() override {
        MachineLibrary& machine = MachineLibrary::Instance();
        ASSERT_TRUE(machine.IsStarted());
        ASSERT_EQ(0, machine.Export<decltype(&SelkieMachine_PlugSelkie)>("SelkieMachine_PlugSelkie")(&m_Number));
        ASSERT_EQ(0, machine.Export<decltype(&SelkieMachine_GetDeviceId)>("SelkieMachine_GetDeviceId")(
                         m_Number, m_Device.m_Bytes));
        // The buffer is zero-filled before the machine writes the path into it, and its size is
        // passed along with it.
        char path[260] = {};
        ASSERT_EQ(0, machine.Export<decltype(&SelkieMachine_GetDevicePath)>("SelkieMachine_GetDevicePath")(
                         m_Number, path, sizeof path));
        m_Path = path;
        ASSERT_TRUE(m_Binding.IsLoaded());
        // Reports go to Receiver::Callback with m_Receiver as its context. Waiting for the
        // attached report means the connection's first report has arrived before any test body
        // starts, so later waits and Forget calls start from a known point.
        ASSERT_EQ(0, m_Binding.ConnectDevice(m_Device, Receiver::Callback, &m_Receiver));
        ASSERT_TRUE(m_Receiver.WaitFor(kParamAttached));
    }
    // The binding is disconnected before the Selkie is removed. m_Unplugged stops a second unplug
    // of a device that RemovalIsReportedAndTheFilterLetGo already took out.
    void TearDown() override {
        m_Binding.DisconnectDevice();
        if (!m_Unplugged)
            Unplug();
    }

    int32_t Unplug() {
        // The flag is set before the call, so TearDown does not try again even if this unplug
        // fails.
        m_Unplugged = true;
        return MachineLibrary::Instance().Export<decltype(&SelkieMachine_UnplugSelkie)>("SelkieMachine_UnplugSelkie")(
            m_Number);
    }

    // FindDevices returns the count of devices, and a negative result is clamped to 0. The list
    // holds the ids back to back, so a count of 2 copies 2 * sizeof(DeviceId) bytes.
    std::vector<DeviceId> Listed() {
        Variant list;
        std::vector<DeviceId> ids(std::max<int32_t>(m_Binding.FindDevices(list), 0));
        if (!ids.empty())
            std::memcpy(ids.data(), list.GetData(nullptr), ids.size() * sizeof(DeviceId));
        return ids;
    }
    // Ids are compared byte by byte over the whole DeviceId.
    bool IsListed(const DeviceId& id) {
        for (const DeviceId& listed : Listed()) {
            if (std::memcmp(&listed, &id, sizeof id) == 0)
                return true;
        }
        return false;
    }

    // The receivers outlive the binding, whose destruction ends every report.
    Receiver m_Receiver;
    // Declaration order gives the lifetimes above: members are destroyed in reverse order, so
    // m_Binding goes before m_Receiver.
    PanelBinding m_Binding{nullptr};
    // The machine's own number for the plugged Selkie, used to get its id and path and to unplug
    // it.
    uint32_t m_Number = 0;
    DeviceId m_Device = {};
    std::string m_Path;
    bool m_Unplugged = false;
};

// Every expected value that the filter can answer for itself is read from the filter through a
// second handle, rather than written into the test.
TEST_F(DriverPath, ReadsTheDriversValuesThroughTheControlFilter) {
    EXPECT_TRUE(IsListed(m_Device));
    EXPECT_TRUE(m_Binding.IsDeviceConnected());
    FilterClient filter(m_Path.c_str());
    ASSERT_TRUE(filter.IsOpen());
    control::BufferSizes sizes = {};
    ASSERT_EQ(0, filter.Request(control::kStreamingSet, control::kBufferSizes, control::kGet, &sizes, sizeof sizes));
    control::Latencies latencies = {};
    ASSERT_EQ(0,
              filter.Request(control::kStreamingSet, control::kLatencies, control::kGet, &latencies, sizeof latencies));

    // The buffer size range comes as minimum, maximum and granularity. The sample rate list is
    // current, locked, then the rates, so {0, 0, 48000} has one rate. The latencies expected are
    // the filter's counts divided by 48.0.
    ExpectReads(m_Binding, {
                               {kParamBufferSizeRange,
                                {double(sizes.Minimum), double(sizes.Maximum), double(sizes.Granularity)}},
                               {kParamBufferSize, {double(filter.Get(control::kDeviceSet, control::kBufferSize))}},
                               {kParamSampleRates, {0, 0, 48000}},
                               {kParamSampleRate, {48000}},
                               {kParamClockSource, {0}},
                               {kParamClockState, {1}},
                               {kParamStreaming, {0}},
                               {kParamAudioStatus, {0}},
                               {kParamAttached, {1}},
                               {kParamLatencies, {latencies.Input / 48.0, latencies.Output / 48.0}},
                           });
    // GetParamValue overwrites the same Variant on each call. The clock source list holds one
    // item, which is itself a list of two numbers, and id 11 must be refused with a negative
    // result.
    Variant value;
    ASSERT_EQ(0, m_Binding.GetParamValue(kParamVersion, value));
    EXPECT_STREQ("7.0.0.3500", value.GetString());
    ASSERT_EQ(0, m_Binding.GetParamValue(kParamClockSources, value));
    ASSERT_EQ(1u, value.GetListCount());
    Variant internal;
    value.GetListItem(0, internal);
    EXPECT_EQ((std::vector<double>{0, 0}), Items(internal));
    EXPECT_GT(0, m_Binding.GetParamValue(11, value));
}

TEST_F(DriverPath, SetsReachTheDriverAndComeBackAsReports) {
    FilterClient filter(m_Path.c_str());
    ASSERT_TRUE(filter.IsOpen());
    control::BufferSizes sizes = {};
    ASSERT_EQ(0, filter.Request(control::kStreamingSet, control::kBufferSizes, control::kGet, &sizes, sizeof sizes));
    // A granularity of 0 would make the step below pick the size the driver already holds.
    ASSERT_GT(sizes.Granularity, 0u);
    const uint32_t before = filter.Get(control::kDeviceSet, control::kBufferSize);
    // Picks a valid size that differs from the current one. For example, with a minimum of 64 and
    // a granularity of 32, a current size of 64 gives 96, and any other current size gives 64.
    const int32_t size = int32_t(before == sizes.Minimum ? sizes.Minimum + sizes.Granularity : sizes.Minimum);

    // Each entry is an id, a value and whether the set should succeed. Minimum + 1 lies off the
    // granularity, and the empty Variant and -64 are also expected to be refused. Of the rates,
    // only 48000, the one rate in the list, is accepted. The ids -3 and kParamLatencies are
    // refused.
    ExpectSets(m_Binding, {
                              {kParamBufferSize, Int32(int32_t(sizes.Minimum) + 1), false},
                              {kParamBufferSize, Variant(), false},
                              {kParamBufferSize, Int32(-64), false},
                              {kParamSampleRate, Double(44100), false},
                              {kParamSampleRate, Double(48000), true},
                              {kParamClockSource, Int32(1), false},
                              {kParamClockSource, Int32(0), true},
                              {kParamStreaming, Bool(true), false},
                              {kParamLatencies, Int32(1), false},
                              {-3, Int32(1), false},
                              {PARAM_ID_MONITOR_ENABLE, Bool(true), true},
                          });
    // None of the refused buffer-size sets reached the driver.
    EXPECT_EQ(before, filter.Get(control::kDeviceSet, control::kBufferSize));

    // Set while the receiver holds its section, as the panel does around its calls.
    {
        // SetParamValue has to return while this thread holds the receiver's section. The report
        // it causes comes on the library's thread and can only be handled once this scope ends.
        CriticalSectionLock lock(m_Receiver.m_Section);
        EXPECT_EQ(0, m_Binding.SetParamValue(kParamBufferSize, Int32(size)));
    }
    // The filter already holds the new size when SetParamValue returns, before any report is seen.
    EXPECT_EQ(uint32_t(size), filter.Get(control::kDeviceSet, control::kBufferSize));
    DWORD thread = 0;
    EXPECT_TRUE(m_Receiver.WaitForValue(
        kParamBufferSize, [&](const Variant& v) { return v.ToInt32() == size; }, nullptr, &thread));
    EXPECT_NE(GetCurrentThreadId(), thread);
    // The monitor enable set made in the ExpectSets list is reported back as true.
    EXPECT_TRUE(m_Receiver.WaitForValue(PARAM_ID_MONITOR_ENABLE, [](const Variant& v) { return v.ToBool(); }));
}

TEST_F(DriverPath, FollowsChangesThatOtherClientsMake) {
    FilterClient filter(m_Path.c_str());
    ASSERT_TRUE(filter.IsOpen());
    control::BufferSizes sizes = {};
    ASSERT_EQ(0, filter.Request(control::kStreamingSet, control::kBufferSizes, control::kGet, &sizes, sizeof sizes));
    const uint32_t before = filter.Get(control::kDeviceSet, control::kBufferSize);
    // The target differs from the current size whenever the minimum and maximum differ.
    uint32_t size = before == sizes.Maximum ? sizes.Minimum : sizes.Maximum;
    // Another client's new default size reaches every open filter as a change event.
    ASSERT_EQ(0, filter.Request(control::kDeviceSet, control::kBufferSize, control::kSet, &size, sizeof size));
    Variant reported;
    EXPECT_TRUE(m_Receiver.WaitForValue(
        kParamBufferSize, [&](const Variant& v) { return v.ToInt32() == int32_t(size); }, &reported));
    // The binding's read agrees with the filter's new size.
    Variant read;
    ASSERT_EQ(0, m_Binding.GetParamValue(kParamBufferSize, read));
    EXPECT_EQ(int32_t(size), read.ToInt32());
}

TEST_F(DriverPath, RemovalIsReportedAndTheFilterLetGo) {
    // Drops the attached report from SetUp, so the next WaitFor can only see the report the
    // removal causes.
    m_Receiver.Forget();
    ASSERT_EQ(0, Unplug());
    Variant attached;
    ASSERT_TRUE(m_Receiver.WaitFor(kParamAttached, &attached));
    EXPECT_EQ(Variant::kBool, attached.GetType());
    EXPECT_FALSE(attached.ToBool());
    // After the removal, the attached parameter can still be read and is false, while the driver's
    // parameters are refused for both get and set.
    EXPECT_FALSE(m_Binding.IsDeviceConnected());
    Variant value;
    ASSERT_EQ(0, m_Binding.GetParamValue(kParamAttached, value));
    EXPECT_FALSE(value.ToBool());
    EXPECT_GT(0, m_Binding.GetParamValue(kParamBufferSize, value));
    EXPECT_GT(0, m_Binding.SetParamValue(kParamBufferSize, Int32(256)));
    EXPECT_FALSE(IsListed(m_Device));

    // A Selkie plugged in later is found.
    uint32_t next = 0;
    // The new Selkie is plugged in under its own number. It is unplugged here because TearDown
    // only unplugs m_Number, which is already flagged as unplugged.
    ASSERT_EQ(
        0, MachineLibrary::Instance().Export<decltype(&SelkieMachine_PlugSelkie)>("SelkieMachine_PlugSelkie")(&next));
    DeviceId nextId;
    MachineLibrary::Instance().Export<decltype(&SelkieMachine_GetDeviceId)>("SelkieMachine_GetDeviceId")(
        next, nextId.m_Bytes);
    EXPECT_TRUE(IsListed(nextId));
    EXPECT_EQ(0, MachineLibrary::Instance().Export<decltype(&SelkieMachine_UnplugSelkie)>("SelkieMachine_UnplugSelkie")(
                     next));
}

// After every test has released the library: nothing left open in the driver.
class MachineLeftClean : public ::testing::Environment {
public:
    // Runs once, after all tests. If the machine never started there is nothing to check;
    // otherwise Stop must return 0 and the machine's problem text must then be empty.
    void TearDown() override {
        MachineLibrary& machine = MachineLibrary::Instance();
        if (!machine.IsStarted())
            return;
        EXPECT_EQ(0, machine.Export<decltype(&SelkieMachine_Stop)>("SelkieMachine_Stop")());
        EXPECT_EQ("", machine.Problems());
    }
};
// Registration happens during static initialization, before the tests run; gtest takes ownership
// of the environment, and the pointer is kept only so the call has somewhere to go.
const auto* const g_MachineLeftClean = ::testing::AddGlobalTestEnvironment(new MachineLeftClean);

}  // namespace
