/*
 * Tests the model through its public calls only. The fixture builds the model over a sink that
 * records every changed id, reads parameters expecting kOk, and compares the values with the
 * product's numbers. The set test runs its cases in order against one model, so each case sees the
 * state left by the ones before it. The reads after that loop check what the accepted cases left
 * behind.
 */
#include "SelkieModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "TestValues.h"

namespace quillon {
namespace {

// Checks that every change report names the model's device, and appends the reported ids in the
// order they arrive.
class RecordingSink : public IParamChangeSink {
public:
    void OnParamsChanged(const DeviceId& device, const int32_t* ids, size_t count) override {
        EXPECT_TRUE(std::memcmp(&device, &SelkieModel::Device(), sizeof device) == 0);
        m_Ids.insert(m_Ids.end(), ids, ids + count);
    }
    std::vector<int32_t> m_Ids;
};

class SelkieModelTest : public ::testing::Test {
protected:
    // Declared before m_Model, so the sink is built before the model that keeps a reference to it,
    // and is destroyed after it.
    RecordingSink m_Sink;
    SelkieModel m_Model{m_Sink};
    const DeviceId& m_Device = SelkieModel::Device();

    // If the read does not return kOk, the test fails but the value is still returned; the id is
    // printed with the failure.
    Variant Get(int32_t id) {
        Variant v;
        EXPECT_EQ(kOk, m_Model.GetParam(m_Device, id, v)) << id;
        return v;
    }
};

TEST_F(SelkieModelTest, ListsOneAttachedDevice) {
    const std::vector<DeviceId> devices = m_Model.FindDevices();
    ASSERT_EQ(1u, devices.size());
    EXPECT_TRUE(m_Model.IsAttached(devices[0]));
    DeviceId other = m_Device;
    // Flipping one bit of the last byte gives an identifier the model must not own, so both get
    // and set on it return kFailed.
    other.m_Bytes[31] ^= 1;
    EXPECT_FALSE(m_Model.IsAttached(other));
    Variant v;
    EXPECT_EQ(kFailed, m_Model.GetParam(other, kParamBufferSize, v));
    EXPECT_EQ(kFailed, m_Model.SetParam(other, kParamBufferSize, Int32(256)));
}

TEST_F(SelkieModelTest, ParametersHoldTheProductsValues) {
    struct Case {
        int32_t m_Id;
        int32_t m_Type;
        std::vector<double> m_Items;  // the value itself, or a record list's items
    };
    // Latencies at the default 512 frames are (512 + 229) / 48 ms for input and (512 + 130) / 48
    // ms for output, written here as 741 / 48.0 and 642 / 48.0.
    const Case cases[] = {
        {kParamBufferSizeRange, Variant::kRecordList, {64, 2048, 32}},
        {kParamBufferSize, Variant::kInt32, {512}},
        {kParamSampleRates, Variant::kRecordList, {0, 0, 48000}},
        {kParamSampleRate, Variant::kDouble, {48000}},
        {kParamClockSource, Variant::kInt32, {0}},
        {kParamClockState, Variant::kInt32, {1}},
        {kParamStreaming, Variant::kBool, {0}},
        {kParamAttached, Variant::kBool, {1}},
        {kParamLatencies, Variant::kRecordList, {741 / 48.0, 642 / 48.0}},
        {PARAM_ID_MONITOR_ENABLE, Variant::kBool, {0}},
        {PARAM_ID_MONITOR_CONTROL, Variant::kBool, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Id);
        const Variant v = Get(c.m_Id);
        EXPECT_EQ(c.m_Type, v.GetType());
        if (c.m_Type == Variant::kRecordList) {
            EXPECT_EQ(c.m_Items, Items(v));
        } else {
            EXPECT_EQ(c.m_Items[0], v.ToDouble());
        }
    }
    EXPECT_STREQ("7.0.0.3500", Get(kParamVersion).GetString());
    EXPECT_STREQ("0.12.3.0", Get(kParamVersion + 1).GetString());

    // The clock-source list: one internal source, as a list of two integers.
    const Variant sources = Get(kParamClockSources);
    // Only the outer count is checked here; the nested list is read as a value of its own below.
    ASSERT_EQ(1u, sources.GetListCount());
    Variant source;
    sources.GetListItem(0, source);
    EXPECT_EQ((std::vector<double>{0, 0}), Items(source));
}

TEST_F(SelkieModelTest, SetsAcceptWhatTheDeviceCanDoAndReportChanges) {
    MonitorGain gain = {0.0, -std::numeric_limits<double>::infinity(), 3};
    // badChannel differs in its last field, 4, which the case below calls a fifth input.
    MonitorGain badChannel = {0.0, 0.0, 4};
    struct Case {
        const char* m_Name;
        int32_t m_Id;
        std::function<Variant()> m_Value;
        int32_t m_Result;
        std::vector<int32_t> m_Reported;
    };
    // Order matters here. "same buffer size" repeats the 256 just set and expects no report. The
    // double 1024.0 sets the size that the reads after the loop expect.
    const Case cases[] = {
        {"buffer size", kParamBufferSize, [] { return Int32(256); }, kOk, {kParamBufferSize}},
        {"same buffer size", kParamBufferSize, [] { return Int32(256); }, kOk, {}},
        {"buffer size as a double", kParamBufferSize, [] { return Double(1024.0); }, kOk, {kParamBufferSize}},
        {"buffer size off the step", kParamBufferSize, [] { return Int32(100); }, kValueRefused, {}},
        {"buffer size below the minimum", kParamBufferSize, [] { return Int32(32); }, kValueRefused, {}},
        {"buffer size above the maximum", kParamBufferSize, [] { return Int32(2080); }, kValueRefused, {}},
        {"no value", kParamBufferSize, [] { return Variant(); }, kValueRefused, {}},
        {"the one rate", kParamSampleRate, [] { return Double(48000); }, kOk, {}},
        {"another rate", kParamSampleRate, [] { return Double(44100); }, kValueRefused, {}},
        {"the one clock", kParamClockSource, [] { return Int32(0); }, kOk, {}},
        {"no second clock", kParamClockSource, [] { return Int32(1); }, kValueRefused, {}},
        {"streaming is read-only", kParamStreaming, [] { return Bool(true); }, kReadOnlyParam, {}},
        {"latencies are read-only", kParamLatencies, [] { return Int32(1); }, kReadOnlyParam, {}},
        {"unknown", 11, [] { return Int32(1); }, kUnknownParam, {}},
        {"monitor enable", PARAM_ID_MONITOR_ENABLE, [] { return Bool(true); }, kOk, {PARAM_ID_MONITOR_ENABLE}},
        {"monitor control", PARAM_ID_MONITOR_CONTROL, [] { return Bool(false); }, kOk, {}},
        {"monitor gain",
         PARAM_ID_MONITOR_GAIN,
         [&] {
             Variant v;
             v.SetExternal(&gain, sizeof gain);
             return v;
         },
         kOk,
         {}},
        {"monitor gain of a fifth input",
         PARAM_ID_MONITOR_GAIN,
         [&] {
             Variant v;
             v.SetExternal(&badChannel, sizeof badChannel);
             return v;
         },
         kValueRefused,
         {}},
        {"monitor gain too short for its channel",
         PARAM_ID_MONITOR_GAIN,
         [&] {
             Variant v;
             // 16 bytes is shorter than sizeof gain, so the set is refused.
             v.SetExternal(&gain, 16);
             return v;
         },
         kValueRefused,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        // Cleared before each case, so each case expects only its own reports.
        m_Sink.m_Ids.clear();
        // The value is built here, per case; the gain lambdas capture the local structs by
        // reference.
        EXPECT_EQ(c.m_Result, m_Model.SetParam(m_Device, c.m_Id, c.m_Value()));
        EXPECT_EQ(c.m_Reported, m_Sink.m_Ids);
    }
    EXPECT_EQ(1024, Get(kParamBufferSize).ToInt32());
    // At 1024 frames, input is (1024 + 229) / 48 ms and output is (1024 + 130) / 48 ms, using the
    // same constants as at the default size.
    EXPECT_EQ((std::vector<double>{(1024 + 229) / 48.0, (1024 + 130) / 48.0}), Items(Get(kParamLatencies)));
    // Monitor enable is still true after its case, because no later case sets it back.
    EXPECT_TRUE(Get(PARAM_ID_MONITOR_ENABLE).ToBool());
}

}  // namespace
}  // namespace quillon
