// The extension selectors of future against a Selkie in the simulated machine,
// with the test device-parameter library noting the monitor parameters sent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Binding/DeviceParams.h"
#include "Driver/TesselASIO.h"
#include "Extensions/SelectorRecords.h"
#include "Testing/RecordingIo.h"
#include "Testing/SorrelFixture.h"
#include "Testing/Wait.h"

namespace sorrel {
namespace {

constexpr ASIOError kSuccess = 0x3F4847A0;

class Future : public testing::SorrelFixture {
protected:
    void SetUp() override {
        SorrelFixture::SetUp();
        PlugAndList(1);
        m_Object = new TesselASIO(nullptr, SystemDeviceIo(), kProcessForm);
        m_Object->NDAddRef();
        ASSERT_EQ(m_Object->init(nullptr), 1);
        TakeCalls();
    }
    void TearDown() override {
        Release();
        SorrelFixture::TearDown();
    }
    void Release() {
        if (TesselASIO* object = m_Object) {
            m_Object = nullptr;
            object->NDRelease();
        }
    }
    std::vector<DeviceListCall> Sets() {
        std::vector<DeviceListCall> sets;
        for (const DeviceListCall& call : TakeCalls()) {
            if (std::strcmp(call.m_Name, "QLN_SetParamValue") == 0) {
                sets.push_back(call);
            }
        }
        return sets;
    }
    // The sets the worker thread sends, once `count` of them are there.
    std::vector<DeviceListCall> WaitForSets(uint32_t count) {
        EXPECT_TRUE(WaitForCalls("QLN_SetParamValue", count));
        return Sets();
    }

    TesselASIO* m_Object = nullptr;
};

TEST_F(Future, StandardSelectorsAndTheUnknown) {
    struct Case {
        long m_Selector;
        ASIOError m_Result;
    };
    const Case cases[] = {{kAsioEnableTimeCodeRead, kSuccess},
                          {kAsioDisableTimeCodeRead, kSuccess},
                          {4, ASE_NotPresent},
                          {5, ASE_NotPresent},
                          {6, ASE_NotPresent},
                          {7, ASE_NotPresent},
                          {8, ASE_NotPresent},
                          {kAsioCanInputMonitor, kSuccess},
                          {kAsioCanTimeInfo, kSuccess},
                          {kAsioCanTimeCode, kSuccess},
                          {kSelectorPT02, kSuccess},
                          {kSelectorPT03, ASE_InvalidParameter},
                          {kSelectorPT04, ASE_InvalidParameter},
                          {kSelectorPT07, ASE_InvalidParameter},
                          {0x44673039, ASE_NotPresent},
                          {12, ASE_NotPresent}};
    for (const Case& c : cases) {
        EXPECT_EQ(m_Object->future(c.m_Selector, nullptr), c.m_Result) << std::hex << c.m_Selector;
    }
    // Every record selector refuses a null option rather than writing through it.
    for (long selector : {long(kAsioSetInputMonitor), long(kSelectorStatusReads), long(kSelectorRateAndClock),
                          long(kSelectorMonitorGain), long(kSelectorMonitorEnable), long(kSelectorSummary),
                          long(kSelectorSetExtendedStatus), long(kSelectorGetExtendedStatus),
                          long(kSelectorChannelName), long(kSelectorMonitorControl)}) {
        EXPECT_EQ(m_Object->future(selector, nullptr), ASE_InvalidParameter) << std::hex << selector;
    }
    EXPECT_TRUE(Sets().empty());
}

TEST_F(Future, CountersRateAndExtendedStatus) {
    uint32_t reads = 7;
    EXPECT_EQ(m_Object->future(kSelectorStatusReads, &reads), kSuccess);
    EXPECT_EQ(reads, 0u);
    RateAndClockRecord record = {};
    EXPECT_EQ(m_Object->future(kSelectorRateAndClock, &record), kSuccess);
    EXPECT_EQ(record.m_Rate, 48000);
    EXPECT_EQ(record.m_MasterRate, 48000);
    EXPECT_EQ(record.m_ClockSource, 0);
    EXPECT_EQ(record.m_Locked, 1);

    uint32_t value = 0;
    EXPECT_EQ(m_Object->future(kSelectorGetExtendedStatus, &value), kSuccess);
    EXPECT_EQ(value, 0u);
    value = 1;
    EXPECT_EQ(m_Object->future(kSelectorSetExtendedStatus, &value), kSuccess);
    value = 0;
    EXPECT_EQ(m_Object->future(kSelectorGetExtendedStatus, &value), kSuccess);
    EXPECT_EQ(value, 1u);
}

TEST_F(Future, InputMonitorTurnsMonitoringOnAndSendsGains) {
    // State 0: silence on both sides, control and enable on.
    ASIOInputMonitor monitor = {1, 0, 0x20000000, 0, 0};
    EXPECT_EQ(m_Object->future(kAsioSetInputMonitor, &monitor), kSuccess);
    std::vector<DeviceListCall> sets = Sets();
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].m_ParamId, PARAM_ID_MONITOR_CONTROL);
    EXPECT_EQ(sets[0].m_Value, 1);
    EXPECT_EQ(sets[1].m_ParamId, PARAM_ID_MONITOR_ENABLE);
    EXPECT_EQ(sets[1].m_Value, 1);
    EXPECT_EQ(sets[2].m_ParamId, PARAM_ID_MONITOR_GAIN);
    EXPECT_EQ(sets[2].m_Gains[0], -200.0);
    EXPECT_EQ(sets[2].m_Gains[1], -200.0);
    EXPECT_EQ(sets[2].m_Channel, 1);

    // On, pan hard left at unity: only the gain goes out this time.
    monitor = {0, 0, 0x20000000, 1, 0};
    EXPECT_EQ(m_Object->future(kAsioSetInputMonitor, &monitor), kSuccess);
    sets = Sets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].m_Gains[0], 0.0);
    EXPECT_TRUE(std::isinf(sets[0].m_Gains[1]));
    EXPECT_EQ(sets[0].m_Channel, 0);

    // 'Gd01' at unity both sides, on input position 3.
    MonitorGainRecord gains = {3, 8192, 8192};
    EXPECT_EQ(m_Object->future(kSelectorMonitorGain, &gains), kSuccess);
    sets = Sets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].m_Gains[0], 0.0);
    EXPECT_EQ(sets[0].m_Gains[1], 0.0);
    EXPECT_EQ(sets[0].m_Channel, 3);
}

TEST_F(Future, MonitorPositionsOutsideTheInputsAreRefused) {
    for (long input : {-1L, 4L, 79L, 80L, 1000L}) {
        ASIOInputMonitor monitor = {input, 0, 0x20000000, 1, 0};
        EXPECT_EQ(m_Object->future(kAsioSetInputMonitor, &monitor), ASE_InvalidParameter) << input;
        MonitorGainRecord gains = {static_cast<int32_t>(input), 8192, 8192};
        EXPECT_EQ(m_Object->future(kSelectorMonitorGain, &gains), ASE_InvalidParameter) << input;
    }
    for (const DeviceListCall& call : Sets()) {
        EXPECT_NE(call.m_ParamId, PARAM_ID_MONITOR_GAIN);
    }
}

TEST_F(Future, MonitorEnableIsDeferredAndControlIsAtOnce) {
    int32_t on = 1;
    EXPECT_EQ(m_Object->future(kSelectorMonitorControl, &on), kSuccess);
    std::vector<DeviceListCall> sets = Sets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].m_ParamId, PARAM_ID_MONITOR_CONTROL);
    EXPECT_EQ(m_Object->future(kSelectorMonitorControl, &on), kSuccess);  // the same again: nothing sent
    EXPECT_TRUE(Sets().empty());

    EXPECT_EQ(m_Object->future(kSelectorMonitorEnable, &on), kSuccess);
    sets = WaitForSets(1);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].m_ParamId, PARAM_ID_MONITOR_ENABLE);
    EXPECT_EQ(sets[0].m_Value, 1);
}

// Off asked for while the worker still switches on: the host's last word is
// what the device ends with, not the older "on" that the worker finishes.
TEST_F(Future, MonitorEnableEndsAsTheHostLastAskedWhileTheWorkerWasBusy) {
    int32_t on = 1;
    int32_t off = 0;
    HoldSet(PARAM_ID_MONITOR_ENABLE, 1);
    ASSERT_EQ(m_Object->future(kSelectorMonitorEnable, &on), kSuccess);
    ASSERT_NE(HeldThread(), 0u);
    ASSERT_EQ(m_Object->future(kSelectorMonitorEnable, &off), kSuccess);
    LetHeldGo();
    const std::vector<DeviceListCall> sets = WaitForSets(2);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].m_ParamId, PARAM_ID_MONITOR_ENABLE);
    EXPECT_EQ(sets[0].m_Value, 1);
    EXPECT_EQ(sets[1].m_ParamId, PARAM_ID_MONITOR_ENABLE);
    EXPECT_EQ(sets[1].m_Value, 0);
}

// The worker is inside the library switching monitoring on when the host lets
// the driver go: the release waits for it only within its bound, and the device
// still ends with both monitor parameters off, after that "on".
TEST_F(Future, AReleaseWhileTheWorkerSwitchesMonitoringOnEndsWithMonitoringOff) {
    int32_t on = 1;
    ASSERT_EQ(m_Object->future(kSelectorMonitorControl, &on), kSuccess);
    HoldSet(PARAM_ID_MONITOR_ENABLE, 1);
    ASSERT_EQ(m_Object->future(kSelectorMonitorEnable, &on), kSuccess);
    ASSERT_NE(HeldThread(), 0u);
    const LONG live = LiveObjectCount();
    Release();
    EXPECT_TRUE(IsHeld());  // the release did not wait for the library
    LetHeldGo();
    EXPECT_TRUE(WaitForLiveObjects(live - 1, testing::kGenerousMs));
    std::vector<std::string> seen;
    for (const DeviceListCall& call : Sets()) {
        seen.push_back(std::to_string(call.m_ParamId) + "=" + std::to_string(call.m_Value));
    }
    const std::vector<std::string> expected = {"-251=1", "-250=1", "-250=0", "-251=0"};
    EXPECT_EQ(seen, expected);
}

// A Selkie that is found but describes no channels opens nothing, so no
// deferred-call worker runs: a monitor enable goes out at once, and the same
// value asked for again is not sent twice.
class UnopenedFuture : public testing::SorrelFixture {};

TEST_F(UnopenedFuture, MonitorEnableWithoutTheWorkerIsSentAtOnce) {
    const std::vector<uint32_t> devices = PlugAndList(1);
    testing::RecordingIo io;
    io.RefuseDevice(Path(devices[0]), KSPROPERTY_CTLDEVICE_DESCRIPTION);
    auto* object = new TesselASIO(nullptr, io, kProcessForm);
    object->NDAddRef();
    ASSERT_FALSE(object->IsOpened());
    TakeCalls();
    int32_t on = 1;
    EXPECT_EQ(object->future(kSelectorMonitorEnable, &on), kSuccess);
    EXPECT_EQ(object->future(kSelectorMonitorEnable, &on), kSuccess);
    std::vector<std::string> seen;
    for (const DeviceListCall& call : TakeCalls()) {
        if (std::strcmp(call.m_Name, "QLN_SetParamValue") == 0) {
            seen.push_back(std::to_string(call.m_ParamId) + "=" + std::to_string(call.m_Value));
        }
    }
    EXPECT_EQ(seen, std::vector<std::string>{"-250=1"});
    object->NDRelease();
}

TEST_F(Future, SummaryAndChannelNamesAskTheSizeFirst) {
    SummaryRequest request = {0, nullptr, 0, 0};
    EXPECT_EQ(m_Object->future(kSelectorSummary, &request), ASE_InvalidParameter);
    EXPECT_EQ(request.m_One, 1u);
    unsigned char bytes[64];
    request = {0, bytes, sizeof(DeviceSummary) - 1, 0};
    EXPECT_EQ(m_Object->future(kSelectorSummary, &request), ASE_NoMemory);
    EXPECT_EQ(request.m_One, 1u);  // written before the size is checked
    std::memset(bytes, 0xEE, sizeof(bytes));
    request = {0, bytes, sizeof(bytes), 0};
    EXPECT_EQ(m_Object->future(kSelectorSummary, &request), kSuccess);
    DeviceSummary summary;
    std::memcpy(&summary, bytes, sizeof(summary));
    EXPECT_EQ(summary.m_One, 1u);
    EXPECT_STREQ(summary.m_Name, "Selkie");

    ChannelNameRequest name = {0, 1, nullptr, 0};
    EXPECT_EQ(m_Object->future(kSelectorChannelName, &name), ASE_NoMemory);
    EXPECT_EQ(name.m_Capacity, 5u);  // "In 1" and its zero
    char text[8];
    name = {0, 1, text, 0};
    EXPECT_EQ(m_Object->future(kSelectorChannelName, &name), ASE_InvalidParameter);
    name = {0, 1, text, 3};
    EXPECT_EQ(m_Object->future(kSelectorChannelName, &name), ASE_NoMemory);
    EXPECT_EQ(name.m_Capacity, 5u);
    name = {0, 1, text, 5};
    EXPECT_EQ(m_Object->future(kSelectorChannelName, &name), kSuccess);
    EXPECT_STREQ(text, "In 1");
    name = {9, 1, text, 5};
    EXPECT_EQ(m_Object->future(kSelectorChannelName, &name), ASE_InvalidParameter);
}

}  // namespace
}  // namespace sorrel
