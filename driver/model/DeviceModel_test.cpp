/*
 * Checks the Selkie product model against a fixture that plugs a simulated device. Each test swaps
 * the device's event sink for a RecordingSink so the reports the model makes can be compared in
 * order, and teardown restores the device as sink. The cases cover the fixed audio and MIDI
 * configuration, identity and refused operations, the single internal clock, and a clock poll
 * driven by a test-only external clock. They also cover SetConfiguration generations under
 * allocation failure and raised IRQL, rate lookup and latency figures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/AudioEngine.h"
#include "core/PoolObject.h"
#include "model/DeviceModel.h"
#include "model/SelkieDeviceModel.h"
#include "testing/DeviceFixture.h"
#include "usb/UsbEngine.h"

namespace {

// Records what the model reports to the device.
class RecordingSink : public IDeviceEventSink {
public:
    // Each report becomes "clock <state> <rate>", so a start at 48 kHz in state 0 reads "clock 0
    // 48000".
    void OnClockStateChanged(const CTLDEVICE_CLOCK_INFO*, ULONG state, ULONG rate) override {
        calls.push_back("clock " + std::to_string(state) + " " + std::to_string(rate));
    }
    void OnConfigurationChanged() override { calls.push_back("configuration"); }
    void OnRateChanged() override { calls.push_back("rate"); }
    void OnEngineStarted() override { calls.push_back("engine started"); }
    void OnDeviceEvent() override { calls.push_back("device event"); }
    std::vector<std::string> calls;
};

class DeviceModelTest : public DeviceFixture {
protected:
    // Plug must succeed before the model is fetched; the sink is swapped only afterwards, so
    // reports made during plugging are not recorded.
    DeviceModelTest() {
        EXPECT_EQ(Plug(), STATUS_SUCCESS);
        m_Model = Device()->GetModel();
        m_Model->SetEventSink(&m_Sink);
    }
    // Puts the device back as sink so the model keeps no pointer to m_Sink, which is destroyed
    // with the fixture.
    ~DeviceModelTest() override { m_Model->SetEventSink(Device()); }

    DeviceConfiguration Configuration() {
        DeviceConfiguration configuration;
        m_Model->GetConfiguration(&configuration);
        return configuration;
    }

    DeviceModel* m_Model = nullptr;
    RecordingSink m_Sink;
};

TEST_F(DeviceModelTest, TheSelkieConfigurationIsFourLineChannelsEachWayAt48k) {
    DeviceConfiguration c = Configuration();
    // Generation 0 is the default applied while the model was constructed.
    EXPECT_EQ(c.Generation, 0u);
    EXPECT_EQ(m_Model->GetConfigurationGeneration(), 0);
    EXPECT_EQ(c.InputChannels, 4u);
    EXPECT_EQ(c.InputSampleFormat, 2);
    EXPECT_EQ(c.InputChannelsPerBuffer, 4u);
    EXPECT_EQ(c.InputExtraChannelsPerBuffer, 0u);
    EXPECT_EQ(c.InputExtraChannels, 0u);
    EXPECT_EQ(c.OutputChannels, 4u);
    EXPECT_EQ(c.OutputSampleFormat, 2);
    EXPECT_EQ(c.OutputChannelsPerBuffer, 4u);
    EXPECT_EQ(c.InputEndpointCount, 0u);
    EXPECT_EQ(c.OutputEndpointCount, 0u);
    EXPECT_EQ(c.InputEndpointChannels, nullptr);
    EXPECT_EQ(c.OutputEndpointNames, nullptr);
    EXPECT_EQ(c.PassthroughPlane, 0);
    const char16_t* inputs[] = {u"In 1", u"In 2", u"In 3", u"In 4"};
    const char16_t* outputs[] = {u"Out 1", u"Out 2", u"Out 3", u"Out 4"};
    for (int channel = 0; channel < 4; ++channel) {
        // Every channel in both directions carries the same fixed group tag constant.
        EXPECT_EQ(c.InputGroupTags[channel], 0x6C696E65u);
        EXPECT_EQ(c.OutputGroupTags[channel], 0x6C696E65u);
        EXPECT_EQ(std::u16string(c.InputChannelNames[channel]), inputs[channel]);
        EXPECT_EQ(std::u16string(c.OutputChannelNames[channel]), outputs[channel]);
    }
    ASSERT_EQ(c.RateCount, 1u);
    EXPECT_EQ(c.Rates[0], 48000u);
    // One packet size and one minimum buffer size, matching the single listed rate.
    EXPECT_EQ(c.FramesPerPacket[0], 50u);
    EXPECT_EQ(c.MinimumBufferFrames[0], 64u);
    EXPECT_EQ(c.MaximumBufferFrames, 2048u);
    EXPECT_EQ(c.MarginFrames, 512u);
    EXPECT_EQ(m_Model->GetCurrentRate(), 48000u);
}

TEST_F(DeviceModelTest, TheMidiConfigurationIsOnePortEachWaySharingIdentifierZero) {
    MidiConfiguration midi;
    m_Model->GetMidiConfiguration(&midi);
    EXPECT_EQ(midi.Generation, 0u);
    EXPECT_EQ(m_Model->GetMidiConfigurationGeneration(), 0);
    ASSERT_EQ(midi.InputPortCount, 1u);
    ASSERT_EQ(midi.OutputPortCount, 1u);
    EXPECT_EQ(std::u16string(midi.InputPortNames[0]), u"Selkie");
    EXPECT_EQ(std::u16string(midi.OutputPortNames[0]), u"Selkie");
    // Input and output share port id 0.
    EXPECT_EQ(midi.InputPortIds[0], 0);
    EXPECT_EQ(midi.OutputPortIds[0], 0);
    EXPECT_EQ(midi.OutputPortValues[0], 0u);
    MidiConfiguration built;
    m_Model->BuildDefaultMidiConfiguration(5, &built);
    EXPECT_EQ(built.Generation, 5u);
    // Pointer equality: a record built for another generation points at the same static id array
    // instead of a copy.
    EXPECT_EQ(built.InputPortIds, midi.InputPortIds);
}

TEST_F(DeviceModelTest, IdentityAndFixedAnswers) {
    EXPECT_EQ(std::u16string(m_Model->GetHardwareId()), u"USB\\VID_2E9B&PID_0A47&MI_00");
    EXPECT_EQ(m_Model->GetVendorId(), 0x2E9Bu);
    EXPECT_EQ(m_Model->GetProductId(), 0x0A47u);
    EXPECT_EQ(std::u16string(m_Model->GetModelNameW()), u"Selkie");
    EXPECT_STREQ(m_Model->GetModelNameA(), "Selkie");
    EXPECT_EQ(m_Model->GetDescriptionValue(), 512u);
    EXPECT_EQ(m_Model->GetDescriptionTrailer(), 96u);
    ULONG a = 0, b = 0;
    m_Model->GetMaxChannels(&a, &b);
    EXPECT_EQ(a, 4u);
    EXPECT_EQ(b, 4u);
    m_Model->GetMidiPortCounts(&a, &b);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(m_Model->GetBufferGranularity(0), 32u);
    EXPECT_EQ(m_Model->GetPinBufferFrames(), 128u);
    // Model commands, exclusive mode and options are refused with fixed codes.
    EXPECT_EQ(m_Model->RunModelCommand(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_Model->SetPinExclusive(TRUE), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(m_Model->IsReserved());
    EXPECT_FALSE(m_Model->GetEngineFlag());
    EXPECT_EQ(m_Model->SetOption(TRUE, 3), E_FAIL);
    ULONG option = 7;
    // The 7 set beforehand makes the zero written on refusal visible.
    EXPECT_EQ(m_Model->GetOptionValue(&option), E_NOTIMPL);
    EXPECT_EQ(option, 0u);
    // Pre-filled with 0xCC so the zero written to every byte can be seen.
    std::vector<UCHAR> blob(kModelBlobBytes, 0xCC);
    EXPECT_EQ(m_Model->GetBlob(blob.data()), STATUS_SUCCESS);
    EXPECT_EQ(blob, std::vector<UCHAR>(kModelBlobBytes, 0));
    EXPECT_EQ(m_Model->PrepareHardware(nullptr), STATUS_SUCCESS);
    EXPECT_EQ(m_Model->GetEngine(), static_cast<const DeviceModel*>(m_Model)->GetEngine());
}

// ------------------------------------------------------------------ clock

TEST_F(DeviceModelTest, OnlyTheInternalClockExistsAndItIsNeverReselected) {
    // 0 fails because it is already selected; 1 and -1 fail because no such source exists.
    EXPECT_EQ(m_Model->SelectClockSource(0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_Model->SelectClockSource(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m_Model->SelectClockSource(-1), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(m_Model->IsExternalClock());
    EXPECT_EQ(m_Model->PollClockState(), ClockLockedAtEngineRate);
    EXPECT_EQ(m_Model->GetClockState(), ClockLockedAtEngineRate);
    EXPECT_TRUE(m_Sink.calls.empty());
    // No poll timer is armed while the internal clock is selected.
    EXPECT_EQ(kernel::ArmedTimers(), 0u);

    // A nonzero seed shows that every field gets written.
    CTLDEVICE_CLOCK_INFO info{9, 9, 9};
    EXPECT_EQ(m_Model->GetClockInfo(&info), STATUS_SUCCESS);
    EXPECT_EQ(info.Reserved, 0u);
    EXPECT_EQ(info.SourceCount, 1u);
    EXPECT_EQ(info.SelectedSource, 0u);

    UCHAR descriptor[kClockDescriptorBytes];
    std::memset(descriptor, 0xCC, sizeof(descriptor));
    EXPECT_EQ(m_Model->GetClockDescriptor(0, descriptor), STATUS_SUCCESS);
    // The comparison fixes kClockDescriptorBytes at 16 and the descriptor of source 0 at all
    // zeros.
    EXPECT_EQ(std::vector<UCHAR>(descriptor, descriptor + sizeof(descriptor)), std::vector<UCHAR>(16, 0));
    EXPECT_EQ(m_Model->GetClockDescriptor(1, descriptor), STATUS_UNSUCCESSFUL);
}

TEST_F(DeviceModelTest, TheClockSourceBlockNamesTheInternalClock) {
    CTLSTREAMING_CLOCK_SOURCES sources;
    std::memset(&sources, 0xCC, sizeof(sources));
    EXPECT_EQ(m_Model->GetClockSources(&sources), 0);
    EXPECT_EQ(sources.Count, 1u);
    EXPECT_EQ(sources.Sources[0].Index, 0);
    EXPECT_EQ(sources.Sources[0].AssociatedChannel, 0);
    EXPECT_EQ(sources.Sources[0].AssociatedGroup, 0);
    EXPECT_EQ(sources.Sources[0].IsCurrentSource, 1);
    EXPECT_STREQ(sources.Sources[0].Name, "Internal");
    const auto* bytes = reinterpret_cast<const UCHAR*>(&sources);
    // Starts after 16 bytes of Sources[0] fields and the name with its terminator; every later
    // byte must have been zeroed.
    for (size_t offset = offsetof(CTLSTREAMING_CLOCK_SOURCES, Sources) + 16 + sizeof("Internal");
         offset < sizeof(sources); ++offset) {
        ASSERT_EQ(bytes[offset], 0) << offset;
    }
}

TEST_F(DeviceModelTest, StartingTheEngineReselectsTheInternalClockAndReportsTheStart) {
    ASSERT_EQ(m_Model->StartEngine(), STATUS_SUCCESS);
    EXPECT_TRUE(m_Model->IsStarted());
    EXPECT_EQ(m_Model->GetSelectedClockSource(), 0);
    // The start reports a clock change in state 0 at 48000 before OnEngineStarted.
    EXPECT_EQ(m_Sink.calls, (std::vector<std::string>{"clock 0 48000", "engine started"}));
    EXPECT_EQ(kernel::ArmedTimers(), 0u);
    m_Model->StopEngine(StopNormal);
    EXPECT_FALSE(m_Model->IsStarted());
    EXPECT_FALSE(m_Model->GetEngine()->IsStarted());
}

TEST_F(DeviceModelTest, AFailedEngineStartIsReturnedAndReportsNothing) {
    SetEngineStartStatus(STATUS_DEVICE_NOT_CONNECTED);
    // The engine's STATUS_DEVICE_NOT_CONNECTED comes back as STATUS_DEVICE_DATA_ERROR.
    EXPECT_EQ(m_Model->StartEngine(), STATUS_DEVICE_DATA_ERROR);
    EXPECT_FALSE(m_Model->IsStarted());
    EXPECT_TRUE(m_Sink.calls.empty());
}

// A product with an external clock source as well, to run the clock poll.
class ExternalClockModel : public SelkieDeviceModel {
public:
    using SelkieDeviceModel::SelkieDeviceModel;
    // Nonzero indices are stored directly and StartOrStopClockPoll then arms the poll; 0 takes the
    // Selkie path, which succeeds only when switching back from another source.
    NTSTATUS SelectClockSource(LONG index) override {
        if (index == 0) {
            return SelkieDeviceModel::SelectClockSource(0);
        }
        m_SelectedClockSource = index;
        StartOrStopClockPoll();
        return STATUS_SUCCESS;
    }
};

TEST_F(DeviceModelTest, AnExternalClockIsPolledEvery750msUnderTheRemoveLock) {
    // The KS device is started first because the poll works under the remove lock.
    ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    // A second model on the same device context, with capture callback delay 3.
    auto* model = NewPoolObject<ExternalClockModel>(kObjectPoolTag, Device()->GetDeviceContext(), 3u);
    ASSERT_NE(model, nullptr);
    RecordingSink sink;
    model->SetEventSink(&sink);
    ASSERT_EQ(model->SelectClockSource(1), STATUS_SUCCESS);
    EXPECT_TRUE(model->IsExternalClock());
    EXPECT_EQ(kernel::ArmedTimers(), 1u);
    // While an external clock is selected, only the running rate is supported.
    EXPECT_TRUE(model->IsRateSupported(48000));
    EXPECT_FALSE(model->IsRateSupported(44100));

    // 749 ms is one millisecond short of the period, so no poll has run yet.
    kernel::Run(749 * kernel::kMillisecond);
    EXPECT_TRUE(sink.calls.empty());
    kernel::Run(1 * kernel::kMillisecond);
    // The engine gives no clock status: the clock counts as locked at the
    // engine's rate.
    EXPECT_EQ(sink.calls, std::vector<std::string>{"clock 1 48000"});
    EXPECT_EQ(model->GetClockState(), ClockLockedAtEngineRate);
    // A second period with an unchanged clock state reports nothing new.
    kernel::Run(750 * kernel::kMillisecond);
    EXPECT_EQ(sink.calls.size(), 1u);

    // Back to the internal clock: the poll stops and its lock reference goes.
    ASSERT_EQ(model->SelectClockSource(0), STATUS_SUCCESS);
    EXPECT_EQ(kernel::ArmedTimers(), 0u);
    EXPECT_EQ(model->PollClockState(), ClockLockedAtEngineRate);
    // Deleted through the base pointer, relying on the virtual destructor.
    DeletePoolObject(static_cast<DeviceModel*>(model), kObjectPoolTag);
}

// ---------------------------------------------------------- configuration

TEST_F(DeviceModelTest, SetConfigurationRefusesSeveralRatesAndIgnoresTheCurrentGeneration) {
    DeviceConfiguration record;
    m_Model->BuildDefaultConfiguration(4, &record);
    const ULONG twoRates[] = {44100, 48000};
    DeviceConfiguration refused = record;
    refused.RateCount = 2;
    refused.Rates = twoRates;
    // Two rates give E_INVALIDARG and leave generation 0 in force.
    EXPECT_EQ(m_Model->SetConfiguration(refused), E_INVALIDARG);
    EXPECT_EQ(m_Model->GetConfigurationGeneration(), 0);

    DeviceConfiguration same;
    m_Model->BuildDefaultConfiguration(0, &same);
    // Offering generation 0 again returns 1 (S_FALSE) and reports nothing.
    EXPECT_EQ(m_Model->SetConfiguration(same), 1);
    EXPECT_TRUE(m_Sink.calls.empty());

    // Generation 4 is applied, 0 becomes previous, and exactly one configuration report follows.
    EXPECT_EQ(m_Model->SetConfiguration(record), S_OK);
    EXPECT_EQ(m_Model->GetConfigurationGeneration(), 4);
    EXPECT_EQ(m_Model->GetPreviousConfigurationGeneration(), 0);
    EXPECT_EQ(Configuration().Generation, 4u);
    EXPECT_EQ(m_Sink.calls, std::vector<std::string>{"configuration"});
}

TEST_F(DeviceModelTest, WithoutAnOutputRingTheEngineRunsAnEmptyConfigurationOfAnUnheldGeneration) {
    struct Case {
        ULONG generation;
        ULONG applied;  // generation + 0x7FFFFFFF, wrapping at 32 bits
    };
    // 4 + 0x7FFFFFFF = 0x80000003; 0x80000001 + 0x7FFFFFFF = 0x100000000, which wraps to 0.
    const Case cases[] = {{4, 0x80000003}, {0x80000001, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generation);
        m_Sink.calls.clear();
        const LONG before = m_Model->GetConfigurationGeneration();
        DeviceConfiguration record;
        m_Model->BuildDefaultConfiguration(c.generation, &record);
        // A 4096-frame margin needs a bigger ring than the 512-frame default, so the engine must
        // allocate.
        record.MarginFrames = 4096;  // a larger ring than the one held
        // Only allocations with this pool tag fail, so the ring allocation fails while the others
        // succeed.
        kernel::FailAllocationsOfTag(kernel::PoolTag("MmCt"));
        EXPECT_EQ(m_Model->SetConfiguration(record), kRingAllocationFailed);
        kernel::ClearPoolFailures();
        // After the failure an empty configuration of the shifted generation is in force, and the
        // generation held before the call becomes previous.
        EXPECT_EQ(m_Model->GetConfigurationGeneration(), static_cast<LONG>(c.applied));
        EXPECT_EQ(m_Model->GetPreviousConfigurationGeneration(), before);
        const DeviceConfiguration applied = Configuration();
        EXPECT_EQ(applied.Generation, c.applied);
        EXPECT_EQ(applied.InputChannels, 0u);
        EXPECT_EQ(applied.OutputChannels, 0u);
        EXPECT_EQ(applied.InputEndpointCount, 0u);
        EXPECT_EQ(applied.OutputEndpointCount, 0u);
        ASSERT_EQ(applied.RateCount, 1u);
        EXPECT_EQ(applied.Rates[0], 48000u);
        EXPECT_TRUE(m_Sink.calls.empty()) << "nothing to rebuild endpoints from";
    }
    // The record itself, offered again once memory is back, is taken.
    DeviceConfiguration record;
    // With allocations restored, the same generation-4 record succeeds.
    m_Model->BuildDefaultConfiguration(4, &record);
    EXPECT_EQ(m_Model->SetConfiguration(record), S_OK);
    EXPECT_EQ(Configuration().OutputChannels, 4u);
}

// The engine frees the ring it replaces, which the kernel allows at passive
// level only: the model waits for its mutex instead of holding a spin lock.
TEST_F(DeviceModelTest, SetConfigurationRunsAtPassiveLevelOnly) {
    DeviceConfiguration record;
    m_Model->BuildDefaultConfiguration(8, &record);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // At DISPATCH_LEVEL the simulated kernel raises KernelFault and the applied generation stays
    // 0.
    EXPECT_THROW(m_Model->SetConfiguration(record), kernel::KernelFault);
    KeLowerIrql(old);
    EXPECT_EQ(m_Model->GetConfigurationGeneration(), 0);
    EXPECT_EQ(m_Model->SetConfiguration(record), S_OK);
    EXPECT_EQ(m_Model->GetConfigurationGeneration(), 8);
}

// -------------------------------------------------------------------- rates

TEST_F(DeviceModelTest, RatesAreSupportedFromTheListWhileStopped) {
    // Only 48000 is listed, so 44100 is refused while stopped.
    EXPECT_FALSE(m_Model->IsRateSupported(44100));
    EXPECT_TRUE(m_Model->IsRateSupported(48000));
    ULONG generation = 99;
    EXPECT_EQ(m_Model->GetCurrentRateIndex(&generation), 0u);
    EXPECT_EQ(generation, 0u);
    generation = 99;
    // 96000 maps to index 0, the only listed rate, and generation 0 is written back.
    EXPECT_EQ(m_Model->GetNearestRateIndex(96000, &generation), 0u);
    EXPECT_EQ(generation, 0u);
}

struct NearestCase {
    ULONG rate;
    ULONG index;
};

TEST(NearestRateIndex, PicksTheClosestListedRateWithTiesGoingDown) {
    const ULONG rates[] = {44100, 48000, 96000};
    // The midpoints 46050 and 72000 tie and go to the lower rate, one Hz more goes up, and 8000
    // and 192000 clamp to the ends of the list.
    const NearestCase cases[] = {
        {8000, 0},  {44100, 0}, {46000, 0}, {46050, 0}, {46051, 1},
        {48000, 1}, {72000, 1}, {72001, 2}, {96000, 2}, {192000, 2},
    };
    for (const NearestCase& c : cases) {
        EXPECT_EQ(NearestRateIndex(rates, 3, c.rate), c.index) << c.rate;
    }
    // An empty list returns index 0.
    EXPECT_EQ(NearestRateIndex(rates, 0, 48000), 0u);
}

// ---------------------------------------------------------------- latencies

struct LatencyCase {
    const char* name;
    ULONG rate;
    ULONG frames;
    ULONG delay;
    // When set, the engine is first handed a different configuration record.
    bool engineCopyStale;
    ULONG input;
    ULONG output;
};

TEST_F(DeviceModelTest, LatenciesFollowThePacketSizeTheDelayAndTheTable) {
    // At 48000 the table adds 54 input and 55 output frames; delay 3 adds 175 on input where
    // delays 0 and 1 add 75, and output gets 75 in every 48 kHz case. 44100 has no table entry and
    // expects 512 + 150 + 25 and 512 + 75.
    const LatencyCase cases[] = {
        {"48k, delay 3", 48000, 512, 3, false, 512 + 54 + 175, 512 + 55 + 75},
        {"44.1k takes the first listed packet size", 44100, 512, 3, false, 512 + 150 + 25, 512 + 75},
        {"delay 1", 48000, 256, 1, false, 256 + 54 + 75, 256 + 55 + 75},
        {"delay 0", 48000, 256, 0, false, 256 + 54 + 75, 256 + 55 + 75},
        {"44.1k with a stale engine copy", 44100, 512, 3, true, 512 + 92 + 69, 512 + 69},
    };
    for (const LatencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_Model->SetCaptureCallbackDelay(c.delay);
        if (c.engineCopyStale) {
            DeviceConfiguration other;
            m_Model->BuildDefaultConfiguration(77, &other);
            // Gives the engine a generation-77 record the model never applied, which changes the
            // 44100 figures to 92 + 69 and 69.
            m_Model->GetEngine()->SetAudioConfiguration(other);
        }
        ULONG input = 0;
        ULONG output = 0;
        EXPECT_EQ(m_Model->GetLatencies(c.rate, c.frames, &input, &output), STATUS_SUCCESS);
        EXPECT_EQ(input, c.input);
        EXPECT_EQ(output, c.output);
    }
}

}  // namespace
